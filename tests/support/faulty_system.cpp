#include "support/faulty_system.h"

#include <algorithm>

namespace wendrake {

std::error_code FaultySystem::next(const char *kind) {
  calls_.push_back(kind);
  if (calls_.size() == at_ && error_ != kShortCount)
    return std::error_code(error_, std::generic_category());
  if (kind == refused_)
    return std::error_code(refusedError_, std::generic_category());
  return {};
}

std::error_code
FaultySystem::pass(const char *kind,
                   const std::function<std::error_code()> &call) {
  if (std::error_code e = next(kind))
    return e;
  return call();
}

ErrorOr<int> FaultySystem::openFile(int dir, const std::string &name,
                                    os::Access access) {
  if (std::error_code e = next("openFile"))
    return e;
  ErrorOr<int> opened = inner().openFile(dir, name, access);
  if (opened &&
      (access == os::Access::Write || access == os::Access::CreateNew ||
       access == os::Access::CreateTemporary))
    written_.push_back(*opened);
  return opened;
}
// A close that fails has still closed the descriptor, as on Linux.
std::error_code FaultySystem::close(int fd) {
  auto written = std::find(written_.begin(), written_.end(), fd);
  bool wasWritten = written != written_.end();
  if (wasWritten)
    written_.erase(written);
  std::error_code e = next(wasWritten ? "close written" : "close");
  std::error_code closed = inner().close(fd);
  return e ? e : closed;
}
ErrorOr<std::size_t> FaultySystem::read(int fd, void *bytes, std::size_t size) {
  if (std::error_code e = next("read"))
    return e;
  return inner().read(fd, bytes, shortNow() && size > 1 ? size / 2 : size);
}
ErrorOr<std::size_t> FaultySystem::write(int fd, const void *bytes,
                                         std::size_t size) {
  if (std::error_code e = next("write"))
    return e;
  return inner().write(fd, bytes, shortNow() && size > 1 ? size / 2 : size);
}

} // namespace wendrake
