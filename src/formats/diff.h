// What differs between two records, a line to a member, in the words of
// the JSON form: the report of -diff, and what a dry run says a write would
// change. It only writes to the stream it is given.
#ifndef WENDRAKE_FORMATS_DIFF_H
#define WENDRAKE_FORMATS_DIFF_H

#include "record/Osl.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wendrake {

struct Field;
struct NameTable;

// The path of entry k of field in the JSON document, in jq's syntax:
// ".playerStats.HP", ".playerItems[3]", ".saveName".
std::string memberPath(const Field &field, std::size_t k);

// Writes "PREFIX.PATH: OLD -> NEW" for each member in which now differs
// from was, in the order of the JSON document. PATH is the member's path
// in jq's syntax over that document (.playerStats.HP, .playerItems[3]),
// and each value is written as -json writes it. Records that agree give
// nothing. Where a name table is given, a line that touches what it names
// ends with those names, after "  # ".
// Each member in which now differs from was, in the order of the JSON
// document: its field and entry, and its line as writeDiff writes it, with
// no prefix and no line's end.
struct Difference {
  const Field *field;
  std::size_t entry;
  std::string line;
};
std::vector<Difference> differences(const saveData &was, const saveData &now,
                                    bool terminal = false,
                                    const NameTable *names = nullptr);

void writeDiff(const saveData &was, const saveData &now,
               std::string_view prefix, std::string &out, bool terminal = false,
               const NameTable *names = nullptr);

} // namespace wendrake

#endif
