// A value as a player types it into one field of a form: the whole text is
// the value of that one entry, a whole number in the entry's range or a
// name, never read in part and never by the command line's silent rules.
// What is refused is said in the player's words, and names the entry as
// the form shows it ("HP: 12abc is not a whole number").
#ifndef WENDRAKE_FORMATS_TYPED_H
#define WENDRAKE_FORMATS_TYPED_H

#include "record/Osl.h"
#include "record/fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrake {

// The entry as a form shows it: a statistic or slot by its name, an entry
// of a list by what one is called and its index ("item 4"), any other
// field by its key.
std::string entryLabel(const FieldEntry &entry);

// The entry with key (a field's JSON key) and index, where index is an
// entry's number or, for a field keyed by name, its name; none where there
// is no such entry.
FieldEntry entryNamed(std::string_view key, std::string_view index);

// A whole number as typed: an optional sign and decimal digits, with white
// space around them, within least and most; else what is wrong with it,
// labelled.
struct Typed {
  std::optional<std::int64_t> value;
  std::string problem;
};
Typed readTyped(std::string_view label, std::string_view text,
                std::int64_t least, std::int64_t most);

// Sets entry from text; the record is left as it was, and the problem is
// returned, where the text is no value for it.
std::optional<std::string> setTyped(saveData &record, const FieldEntry &entry,
                                    std::string_view text);

} // namespace wendrake

#endif
