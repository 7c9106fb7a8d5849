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

// A call that fails gives its error, and no value; one that succeeds is
// the real one's.
#define FAULT_OR(kind, call)                                                   \
  do {                                                                         \
    if (std::error_code e = next(kind))                                        \
      return e;                                                                \
    return call;                                                               \
  } while (false)

ErrorOr<int> FaultySystem::openFile(int dir, const std::string &name,
                                    os::Access access) {
  if (std::error_code e = next("openFile"))
    return e;
  ErrorOr<int> opened = real_.openFile(dir, name, access);
  if (opened &&
      (access == os::Access::Write || access == os::Access::CreateNew))
    written_.push_back(*opened);
  return opened;
}
ErrorOr<int> FaultySystem::openFolder(int dir, const std::string &name) {
  FAULT_OR("openFolder", real_.openFolder(dir, name));
}
// A close that fails has still closed the descriptor, as on Linux.
std::error_code FaultySystem::close(int fd) {
  auto written = std::find(written_.begin(), written_.end(), fd);
  bool wasWritten = written != written_.end();
  if (wasWritten)
    written_.erase(written);
  std::error_code e = next(wasWritten ? "close written" : "close");
  std::error_code closed = real_.close(fd);
  return e ? e : closed;
}
ErrorOr<std::size_t> FaultySystem::read(int fd, void *bytes, std::size_t size) {
  if (std::error_code e = next("read"))
    return e;
  return real_.read(fd, bytes, shortNow() && size > 1 ? size / 2 : size);
}
ErrorOr<std::size_t> FaultySystem::write(int fd, const void *bytes,
                                         std::size_t size) {
  if (std::error_code e = next("write"))
    return e;
  return real_.write(fd, bytes, shortNow() && size > 1 ? size / 2 : size);
}
std::error_code FaultySystem::sync(int fd) { FAULT_OR("sync", real_.sync(fd)); }
ErrorOr<bool> FaultySystem::syncFolder(int fd) {
  FAULT_OR("syncFolder", real_.syncFolder(fd));
}
ErrorOr<os::FileStatus> FaultySystem::status(int dir, const std::string &name,
                                             bool follow) {
  FAULT_OR("status", real_.status(dir, name, follow));
}
ErrorOr<os::FileStatus> FaultySystem::statusOf(int fd) {
  FAULT_OR("statusOf", real_.statusOf(fd));
}
ErrorOr<std::optional<os::LinkText>>
FaultySystem::readLink(int dir, const std::string &name) {
  FAULT_OR("readLink", real_.readLink(dir, name));
}
ErrorOr<std::optional<std::string>>
FaultySystem::realName(int dir, const std::string &name) {
  FAULT_OR("realName", real_.realName(dir, name));
}
std::error_code FaultySystem::mayWrite(int dir, const std::string &name) {
  FAULT_OR("mayWrite", real_.mayWrite(dir, name));
}
ErrorOr<std::vector<std::string>> FaultySystem::listFolder(int dir) {
  FAULT_OR("listFolder", real_.listFolder(dir));
}
std::error_code FaultySystem::link(int dir, const std::string &from,
                                   const std::string &to) {
  FAULT_OR("link", real_.link(dir, from, to));
}
std::error_code FaultySystem::rename(int dir, const std::string &from,
                                     const std::string &to) {
  FAULT_OR("rename", real_.rename(dir, from, to));
}
std::error_code FaultySystem::renameNoReplace(int dir, const std::string &from,
                                              const std::string &to) {
  FAULT_OR("rename", real_.renameNoReplace(dir, from, to));
}
std::error_code FaultySystem::remove(int dir, const std::string &name) {
  FAULT_OR("remove", real_.remove(dir, name));
}
std::error_code FaultySystem::takeMetadata(int fd, int from,
                                           const os::FileStatus *old) {
  FAULT_OR("takeMetadata", real_.takeMetadata(fd, from, old));
}
std::uint32_t FaultySystem::user() { return real_.user(); }
ErrorOr<os::Lock> FaultySystem::tryLock(int fd) {
  FAULT_OR("tryLock", real_.tryLock(fd));
}

ErrorOr<os::Lock> FaultySystem::tryLockFile(int fd) {
  FAULT_OR("tryLockFile", real_.tryLockFile(fd));
}
bool FaultySystem::writesTo(const os::FileStatus &st) {
  return real_.writesTo(st);
}
void FaultySystem::randomBytes(unsigned char *bytes, std::size_t size) {
  real_.randomBytes(bytes, size);
}

} // namespace wendrake
