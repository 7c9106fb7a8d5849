// Where the file a run writes really is: the walk to it from the name the
// user gave, one step at a time, following each link only where its owner
// may be trusted, in every folder on the way as in the last.
#ifndef WENDRAKE_SAVE_LOCATION_H
#define WENDRAKE_SAVE_LOCATION_H

#include "platform/system.h"
#include "save/failure.h"

#include <optional>
#include <string>

namespace wendrake {

struct Location {
  // The folder of the real file, and its name there. Where the file is
  // written in place through the system's own links (a descriptor link
  // to a pipe), no folder is held, and leaf is the name as given.
  os::Descriptor folder;
  std::string leaf;
  std::string where;    // that folder as a path, for messages ("saves/")
  bool inPlace = false; // a device or a FIFO, which is written where it is
  bool linked = false;  // reached through a link
  // The file as the walk found it, not following a link; none where it was
  // not there. What is opened later must be this file.
  std::optional<os::FileStatus> seen;

  int dir() const { return folder.valid() ? folder.get() : os::kWorkingFolder; }
};

// Whether the folder open as dir is the folder at path.
bool sameFolder(int dir, const std::string &path);

// Walks to the real file behind name. A link is followed only where its
// owner is the user, root, or the owner of the folder that holds it. A
// regular file, or the name a new one will get, is reached through a
// descriptor of its folder. On a failure, found holds nothing.
SaveFailure locate(const std::string &name, Location &found);

} // namespace wendrake

#endif
