// A system that passes every call on to another: the base of a system that
// changes how the calls are made (made again where a signal cuts one
// short, made to fail in a test) without making any itself. The interface
// is written out here once, besides the backends that do the work.
#ifndef WENDRAKE_PLATFORM_FORWARDING_H
#define WENDRAKE_PLATFORM_FORWARDING_H

#include "platform/system.h"

#include <functional>
#include <optional>
#include <utility>

namespace wendrake {

namespace os {

class Forwarding : public System {
public:
  explicit Forwarding(System *inner = nullptr) : inner_(inner) {}
  void forwardTo(System &inner) { inner_ = &inner; }
  bool forwarding() const { return inner_ != nullptr; }

  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override {
    return forward("openFile",
                   [&] { return inner_->openFile(dir, name, access); });
  }
  ErrorOr<int> openFolder(int dir, const std::string &name) override {
    return forward("openFolder", [&] { return inner_->openFolder(dir, name); });
  }
  std::error_code close(int fd) override {
    return forward("close", [&] { return inner_->close(fd); });
  }
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override {
    return forward("read", [&] { return inner_->read(fd, bytes, size); });
  }
  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override {
    return forward("write", [&] { return inner_->write(fd, bytes, size); });
  }
  std::error_code sync(int fd) override {
    return forward("sync", [&] { return inner_->sync(fd); });
  }
  ErrorOr<bool> syncFolder(int fd) override {
    return forward("syncFolder", [&] { return inner_->syncFolder(fd); });
  }
  ErrorOr<FileStatus> status(int dir, const std::string &name,
                             bool follow) override {
    return forward("status", [&] { return inner_->status(dir, name, follow); });
  }
  ErrorOr<FileStatus> statusOf(int fd) override {
    return forward("statusOf", [&] { return inner_->statusOf(fd); });
  }
  ErrorOr<Location> locate(const std::string &name) override {
    return forward("locate", [&] { return inner_->locate(name); });
  }
  std::error_code mayWrite(int dir, const std::string &name) override {
    return forward("mayWrite", [&] { return inner_->mayWrite(dir, name); });
  }
  ErrorOr<std::vector<std::string>> listFolder(int dir) override {
    return forward("listFolder", [&] { return inner_->listFolder(dir); });
  }
  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override {
    return forward("link", [&] { return inner_->link(dir, from, to); });
  }
  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override {
    return forward("rename", [&] { return inner_->rename(dir, from, to); });
  }
  ErrorOr<bool> exchange(int dir, const std::string &a,
                         const std::string &b) override {
    return forward("exchange", [&] { return inner_->exchange(dir, a, b); });
  }
  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override {
    return forward("renameNoReplace",
                   [&] { return inner_->renameNoReplace(dir, from, to); });
  }
  std::error_code remove(int dir, const std::string &name) override {
    return forward("remove", [&] { return inner_->remove(dir, name); });
  }
  std::error_code takeMetadata(int fd, int from,
                               const FileStatus *old) override {
    return forward("takeMetadata",
                   [&] { return inner_->takeMetadata(fd, from, old); });
  }
  ErrorOr<Lock> tryLock(int fd) override {
    return forward("tryLock", [&] { return inner_->tryLock(fd); });
  }
  ErrorOr<Writers> watchWriters(int fd) override {
    return forward("watchWriters", [&] { return inner_->watchWriters(fd); });
  }
  ErrorOr<bool> writerCame(int fd) override {
    return forward("writerCame", [&] { return inner_->writerCame(fd); });
  }
  ErrorOr<int> openLockFile(int folder, bool make) override {
    return forward("openLockFile",
                   [&] { return inner_->openLockFile(folder, make); });
  }
  ErrorOr<Lock> tryLockFile(int fd) override {
    return forward("tryLockFile", [&] { return inner_->tryLockFile(fd); });
  }

  // What no system call can refuse is passed on as it is.
  std::optional<std::uint32_t> user() override { return inner_->user(); }
  bool writesTo(const FileStatus &st) override { return inner_->writesTo(st); }
  void randomBytes(unsigned char *bytes, std::size_t size) override {
    inner_->randomBytes(bytes, size);
  }
  std::chrono::steady_clock::time_point now() override { return inner_->now(); }
  void pause(std::chrono::milliseconds length) override {
    inner_->pause(length);
  }

protected:
  // Makes the call of kind ("rename", "sync"), which gives the error it
  // met, as the deriving system would have it made: once, more than once,
  // or not at all (then its error is the call's).
  virtual std::error_code pass(const char *kind,
                               const std::function<std::error_code()> &call) {
    (void)kind;
    return call();
  }
  System &inner() { return *inner_; }

private:
  static std::error_code errorOf(const std::error_code &error) { return error; }
  template <typename T> static std::error_code errorOf(const ErrorOr<T> &r) {
    return r.error();
  }

  template <typename F> auto forward(const char *kind, F f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    std::error_code error = pass(kind, [&] {
      result.emplace(f());
      return errorOf(*result);
    });
    if (!result)
      return error;
    return std::move(*result);
  }

  System *inner_;
};

// A system that numbers the calls it passes on, from 1, one way wherever
// they are counted: the page stamps each change with the number of the
// call that made it, and a call is made to fail by its number, in the
// page as in the tests. A close that fails has still closed its
// descriptor, as on Linux.
class Numbering : public Forwarding {
public:
  using Forwarding::Forwarding;

  std::error_code close(int fd) override {
    std::error_code failed = numbered(++calls_, "close");
    std::error_code closed = inner().close(fd);
    return failed ? failed : closed;
  }

protected:
  // Told of each call, numbered, before it is made; an error makes the call
  // fail with it instead.
  virtual std::error_code numbered(std::size_t number, const char *kind) = 0;
  // The number the next call will get.
  std::size_t nextNumber() const { return calls_ + 1; }
  void numberFromOne() { calls_ = 0; }

private:
  std::error_code pass(const char *kind,
                       const std::function<std::error_code()> &call) final {
    if (std::error_code failed = numbered(++calls_, kind))
      return failed;
    return call();
  }

  std::size_t calls_ = 0;
};

} // namespace os

} // namespace wendrake

#endif
