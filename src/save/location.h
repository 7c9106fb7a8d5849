// Where the file a run writes really is: the system's walk to it from the
// name the user gave (System::locate), as the save path takes it.
#ifndef WENDRAKE_SAVE_LOCATION_H
#define WENDRAKE_SAVE_LOCATION_H

#include "platform/system.h"
#include "save/failure.h"

#include <optional>
#include <string>

namespace wendrake {

using os::Location;

// What goes before a name in the folder at where (Location::where) to
// make it the path from the working folder that messages give: nothing
// for the working folder itself.
inline std::string pathPrefix(const std::string &where) {
  return where == "./" ? "" : where;
}

// The status of name in the open folder, not following a link, where it
// is there; none where it is not.
ErrorOr<std::optional<os::FileStatus>> statusIfThere(int folder,
                                                     const std::string &name);

// The file leaf of the open folder, known by its folder's device and inode
// and its name there, so that every name that leads to one file is one
// key. A status that fails is a failure: another key would take the file
// for another.
ErrorOr<std::string> identity(int folder, const std::string &leaf);

// A look at a file (its status) that failed, told as the failure it is:
// "cannot look at it: Input/output error", or where the folder moved,
// that.
SaveFailure lookFailed(std::error_code error);

// Whether the folder open as dir is the folder at path.
bool sameFolder(int dir, const std::string &path);

// Walks to the real file behind name. A regular file, or the name a new
// one will get, is reached through a descriptor of its folder. On a
// failure, found holds nothing.
SaveFailure walkTo(const std::string &name, Location &found);

} // namespace wendrake

#endif
