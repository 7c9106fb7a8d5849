#include "save/location.h"

#include "formats/text.h"
#include "platform/process.h"

namespace wendrake {

using os::host;
using os::kWorkingFolder;

ErrorOr<std::optional<os::FileStatus>> statusIfThere(int folder,
                                                     const std::string &name) {
  auto st = host().status(folder, name, false);
  if (st.error() == std::errc::no_such_file_or_directory)
    return std::optional<os::FileStatus>();
  if (!st)
    return st.error();
  return std::optional<os::FileStatus>(*st);
}

ErrorOr<FileKey> fileKey(int folder, const std::string &leaf) {
  auto st = host().status(folder, ".", true);
  if (!st)
    return st.error();
  return FileKey{std::to_string(st->device) + ":" + std::to_string(st->inode) +
                 "/" + leaf};
}

SaveFailure lookFailed(std::error_code error) {
  return failed(error, error == os::folderMoved() ? "" : "cannot look at it");
}

bool sameFolder(int dir, const std::string &path) {
  auto here = host().status(dir, ".", true);
  auto there = host().status(kWorkingFolder, path, true);
  return here && there && os::sameFile(*here, *there);
}

namespace {

// The step of locating name that failed with error, where it is that the
// folder the name is in is not there: "its folder saves/".
std::string missingFolder(const std::string &name, std::error_code error) {
  std::size_t end = os::lastSeparator(name);
  if (error != std::errc::no_such_file_or_directory || end == std::string::npos)
    return "";
  const std::string folder = name.substr(0, end + 1);
  auto there = host().status(kWorkingFolder, folder, true);
  if (there || there.error() != std::errc::no_such_file_or_directory)
    return "";
  return "its folder " + echoed(folder);
}

} // namespace

SaveFailure locateFile(const std::string &name, Location &found) {
  found = Location();
  auto located = host().locate(name);
  if (!located) {
    std::error_code error = located.error();
    if (error == os::untrustedLink())
      return failed(os::untrustedLink());
    if (error == os::swappedIn())
      return failed(os::swappedIn());
    return failed(error, missingFolder(name, error));
  }
  // A FIFO or device is written where it is, and a FIFO read as its
  // writer writes: another user's may have been put there to have the
  // run wait for ever, or write where they read.
  std::optional<std::uint32_t> me = host().user();
  if (located->inPlace && located->seen && me && located->seen->owner != *me &&
      located->seen->owner != 0)
    return failed(SaveErrc::othersFifo);
  found = std::move(*located);
  return {};
}

} // namespace wendrake
