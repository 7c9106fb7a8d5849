// The report that -list prints of a record: its fields in the game's own
// words, a line each. It only writes to the stream it is given.
#ifndef WENDRAKE_FORMATS_LISTING_H
#define WENDRAKE_FORMATS_LISTING_H

#include "record/Osl.h"

#include <cstdint>
#include <string_view>

#include <string>

namespace wendrake {

// On a terminal, the name's control characters are shown as escapes;
// elsewhere its bytes go out as they are, for the scripts that read them.
void list(saveData Data, std::string &out, bool terminal = false);

// The name's bytes before its first zero byte, or all of them: a name read
// from a file need not end within its field.
std::string_view nameBeforeZero(const saveData &Data);

// The map as the game shows it: one past the number the record holds,
// widened so that the last one does not overflow.
std::int64_t shownMap(const saveData &Data);

} // namespace wendrake

#endif
