/*
 * Compares folders and finds the file behind a name through the host system, turning its answers
 * into the save path's failures.
 */
#include "save/location.h"

namespace wendrake {

using os::host;
using os::kWorkingFolder;

bool sameFolder(int dir, const std::string &path) {
  auto here = host().status(dir, ".", true);
  auto there = host().status(kWorkingFolder, path, true);
  // An inode number is unique only within its device.
  return here && there && here->device == there->device &&
         here->inode == there->inode;
}

SaveFailure locate(const std::string &name, Location &found) {
  found = Location();
  auto located = host().locate(name);
  if (!located) {
    std::error_code error = located.error();
    // Two system codes become their SaveErrc counterparts; others pass through unchanged.
    if (error == os::untrustedLink())
      return failed(SaveErrc::plantedLink);
    if (error == os::swappedIn())
      return failed(SaveErrc::changed);
    return failed(error);
  }
  found = std::move(*located);
  return {};
}

} // namespace wendrake
