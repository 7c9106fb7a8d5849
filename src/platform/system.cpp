#include "platform/system.h"

namespace wendrake {

namespace os {
namespace {

std::error_code errorOf(const std::error_code &error) { return error; }
template <typename T> std::error_code errorOf(const ErrorOr<T> &result) {
  return result.error();
}

// Calls f again for as long as a signal interrupts it.
template <typename F> auto retry(F f) {
  for (;;) {
    auto result = f();
    if (errorOf(result) != std::errc::interrupted)
      return result;
  }
}

// The system in use, each call retried where EINTR interrupts it: the one
// place where the program retries.
class Retrying : public System {
public:
  System *inner = nullptr;

  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override {
    return retry([&] { return inner->openFile(dir, name, access); });
  }
  ErrorOr<int> openFolder(int dir, const std::string &name) override {
    return retry([&] { return inner->openFolder(dir, name); });
  }
  // Not made again: an interrupted close has closed the descriptor all the
  // same, and what it held was synced before.
  std::error_code close(int fd) override {
    std::error_code error = inner->close(fd);
    return error == std::errc::interrupted ? std::error_code() : error;
  }
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override {
    return retry([&] { return inner->read(fd, bytes, size); });
  }
  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override {
    return retry([&] { return inner->write(fd, bytes, size); });
  }
  std::error_code sync(int fd) override {
    return retry([&] { return inner->sync(fd); });
  }
  ErrorOr<bool> syncFolder(int fd) override {
    return retry([&] { return inner->syncFolder(fd); });
  }
  ErrorOr<FileStatus> status(int dir, const std::string &name,
                             bool follow) override {
    return retry([&] { return inner->status(dir, name, follow); });
  }
  ErrorOr<FileStatus> statusOf(int fd) override {
    return retry([&] { return inner->statusOf(fd); });
  }
  ErrorOr<std::optional<LinkText>> readLink(int dir,
                                            const std::string &name) override {
    return retry([&] { return inner->readLink(dir, name); });
  }
  ErrorOr<std::optional<std::string>>
  realName(int dir, const std::string &name) override {
    return retry([&] { return inner->realName(dir, name); });
  }
  std::error_code mayWrite(int dir, const std::string &name) override {
    return retry([&] { return inner->mayWrite(dir, name); });
  }
  ErrorOr<std::vector<std::string>> listFolder(int dir) override {
    return retry([&] { return inner->listFolder(dir); });
  }
  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override {
    return retry([&] { return inner->link(dir, from, to); });
  }
  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override {
    return retry([&] { return inner->rename(dir, from, to); });
  }
  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override {
    return retry([&] { return inner->renameNoReplace(dir, from, to); });
  }
  std::error_code remove(int dir, const std::string &name) override {
    return retry([&] { return inner->remove(dir, name); });
  }
  std::error_code takeMetadata(int fd, int from,
                               const FileStatus *old) override {
    return retry([&] { return inner->takeMetadata(fd, from, old); });
  }
  std::uint32_t user() override { return inner->user(); }
  ErrorOr<Lock> tryLock(int fd) override {
    return retry([&] { return inner->tryLock(fd); });
  }
  ErrorOr<Lock> tryLockFile(int fd) override {
    return retry([&] { return inner->tryLockFile(fd); });
  }
  bool writesTo(const FileStatus &st) override { return inner->writesTo(st); }
  void randomBytes(unsigned char *bytes, std::size_t size) override {
    inner->randomBytes(bytes, size);
  }
};

Retrying retrying;

} // namespace

std::error_code inUse() {
  class InUse : public std::error_category {
  public:
    const char *name() const noexcept override { return "in use"; }
    std::string message(int) const override {
      return "in use by another program";
    }
  };
  static InUse category;
  return std::error_code(1, category);
}

namespace {
// The program's own reasons a name cannot be a save.
class NameCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "name"; }
  std::string message(int e) const override {
    switch (e) {
    case 1:
      return "a Windows device name";
    case 2:
      return "the name of a stream of a file, not of a file";
    }
    return "a name Windows takes for no file: it holds one of \" * < > ? | "
           "or a control character";
  }
};
const NameCategory nameCategory;
} // namespace

std::error_code windowsDeviceName() { return std::error_code(1, nameCategory); }

std::error_code attributesNotKept(int reason) {
  class NotKept : public std::error_category {
  public:
    const char *name() const noexcept override { return "attributes"; }
    std::string message(int e) const override {
      return "cannot keep the file's access list: " +
             std::generic_category().message(e);
    }
  };
  static NotKept category;
  return std::error_code(reason, category);
}
std::error_code streamName() { return std::error_code(2, nameCategory); }
std::error_code forbiddenCharacter() {
  return std::error_code(3, nameCategory);
}

System &host() {
  if (!retrying.inner)
    retrying.inner = &nativeSystem();
  return retrying;
}

void useSystem(System &s) { retrying.inner = &s; }

std::vector<std::string> slashSteps(const std::string &path) {
  std::vector<std::string> steps;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '/')
    steps.push_back("/");
  for (;;) {
    while (at < path.size() && path[at] == '/')
      ++at;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) {
      steps.push_back(path.substr(at));
      return steps;
    }
    steps.push_back(path.substr(at, end - at));
    at = end;
  }
}

std::error_code writeAll(int fd, const void *bytes, std::size_t size) {
  const unsigned char *at = static_cast<const unsigned char *>(bytes);
  while (size > 0) {
    ErrorOr<std::size_t> n = host().write(fd, at, size);
    if (!n)
      return n.error();
    if (*n == 0) // no progress, and none to be had
      return std::make_error_code(std::errc::io_error);
    at += *n;
    size -= *n;
  }
  return {};
}

ErrorOr<std::size_t> readUpTo(int fd, void *bytes, std::size_t size) {
  unsigned char *at = static_cast<unsigned char *>(bytes);
  std::size_t got = 0;
  while (got < size) {
    ErrorOr<std::size_t> n = host().read(fd, at + got, size - got);
    // A pipe opened to be read without waiting holds no more.
    if (n.error() == std::errc::resource_unavailable_try_again)
      break;
    if (!n)
      return n.error();
    if (*n == 0)
      break;
    got += *n;
  }
  return got;
}

} // namespace os

} // namespace wendrake
