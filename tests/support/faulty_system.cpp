/*
 * Records the kind of each numbered call and decides there whether it fails. The overrides supply
 * what a kind alone lacks: openFile remembers descriptors opened to be written, close looks its
 * own up and leaves a flag that numbered() reads, and read and write settle their size before
 * Numbering takes the call.
 */
#include "support/faulty_system.h"

#include <algorithm>
#include <utility>

namespace wendrake {

std::error_code FaultySystem::numbered(std::size_t number, const char *kind) {
  std::string named = kind;
  // The exchange also clears the flag, so it marks one close only.
  if (named == "close" && std::exchange(closingWritten_, false))
    named = "close written";
  calls_.push_back(named);
  if (number == at_ && error_ != kShortCount)
    return std::error_code(error_, std::generic_category());
  if (named == refused_)
    return std::error_code(refusedError_, std::generic_category());
  return {};
}

ErrorOr<int> FaultySystem::openFile(int dir, const std::string &name,
                                    os::Access access) {
  ErrorOr<int> opened = Numbering::openFile(dir, name, access);
  if (opened &&
      (access == os::Access::Write || access == os::Access::CreateNew ||
       access == os::Access::CreateTemporary))
    written_.push_back(*opened);
  return opened;
}

std::error_code FaultySystem::close(int fd) {
  auto written = std::find(written_.begin(), written_.end(), fd);
  closingWritten_ = written != written_.end();
  // Forgotten here because the system may reuse the number for a file opened only to be read.
  if (closingWritten_)
    written_.erase(written);
  return Numbering::close(fd);
}

ErrorOr<std::size_t> FaultySystem::read(int fd, void *bytes, std::size_t size) {
  return Numbering::read(fd, bytes, sizeNow(size));
}

ErrorOr<std::size_t> FaultySystem::write(int fd, const void *bytes,
                                         std::size_t size) {
  return Numbering::write(fd, bytes, sizeNow(size));
}

} // namespace wendrake
