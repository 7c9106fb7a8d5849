// Where the file a run writes really is: the system's locate of it from the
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

// A file as the save path knows it, whatever name led to it: a file in a
// folder by that folder's device and inode and its name there; a device
// or FIFO, written where it is, by its own. Two names that lead to one
// file have one key.
struct FileKey {
  std::string text;
  friend bool operator<(const FileKey &a, const FileKey &b) {
    return a.text < b.text;
  }
};

// The key of the file leaf of the open folder. A status that fails is a
// failure: another key would take the file for another.
ErrorOr<FileKey> fileKey(int folder, const std::string &leaf);

// A look at a file (its status) that failed, told as the failure it is:
// "cannot look at it: Input/output error", or where the folder moved,
// that.
SaveFailure lookFailed(std::error_code error);

// Whether the folder open as dir is the folder at path.
bool sameFolder(int dir, const std::string &path);

// Locates the real file behind name, one name at a time. A regular file, or the
// name a new one will get, is reached through a descriptor of its folder. On a
// failure, found holds nothing.
SaveFailure locateFile(const std::string &name, Location &found);

} // namespace wendrake

#endif
