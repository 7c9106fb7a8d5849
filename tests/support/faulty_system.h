// A system for tests that passes every call to the real one, except the
// call it is told to fail: the Nth call, of any kind, fails with a chosen
// error, or is cut short.
#ifndef WENDRAKE_SUPPORT_FAULTY_SYSTEM_H
#define WENDRAKE_SUPPORT_FAULTY_SYSTEM_H

#include "platform/system.h"

#include <string>
#include <vector>

namespace wendrake {

class FaultySystem : public os::System {
public:
  // In place of an errno value: a read or write of fewer bytes than asked
  // (a call of another kind is then made as it is).
  static constexpr int kShortCount = 0;

  // From now on, the call numbered at (counting from 1) fails with error.
  void failAt(std::size_t at, int error) {
    at_ = at;
    error_ = error;
    calls_.clear();
  }
  // Every call of kind fails with error, as on a file system that refuses
  // it (no links, say), besides the one that failAt chooses.
  void refuseAll(const std::string &kind, int error) {
    refused_ = kind;
    refusedError_ = error;
  }
  // The kinds of the calls made since failAt, in order: "rename", "sync";
  // the close of a file opened to be written is "close written".
  const std::vector<std::string> &calls() const { return calls_; }
  // The kind of the call that met the fault, or "" where none did.
  std::string faulted() const {
    return at_ >= 1 && at_ <= calls_.size() ? calls_[at_ - 1] : "";
  }

  ErrorOr<int> openFile(int dir, const std::string &name,
                        os::Access access) override;
  ErrorOr<int> openFolder(int dir, const std::string &name) override;
  std::error_code close(int fd) override;
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override;
  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override;
  std::error_code sync(int fd) override;
  ErrorOr<bool> syncFolder(int fd) override;
  ErrorOr<os::FileStatus> status(int dir, const std::string &name,
                                 bool follow) override;
  ErrorOr<os::FileStatus> statusOf(int fd) override;
  ErrorOr<std::optional<os::LinkText>>
  readLink(int dir, const std::string &name) override;
  ErrorOr<std::optional<std::string>>
  realName(int dir, const std::string &name) override;
  std::error_code mayWrite(int dir, const std::string &name) override;
  ErrorOr<std::vector<std::string>> listFolder(int dir) override;
  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override;
  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override;
  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override;
  std::error_code remove(int dir, const std::string &name) override;
  std::error_code takeMetadata(int fd, int from,
                               const os::FileStatus *old) override;
  std::uint32_t user() override;
  ErrorOr<os::Lock> tryLock(int fd) override;
  ErrorOr<os::Lock> tryLockFile(int fd) override;
  bool writesTo(const os::FileStatus &st) override;
  void randomBytes(unsigned char *bytes, std::size_t size) override;

private:
  // Counts a call of kind; gives the error it is to fail with, if any.
  std::error_code next(const char *kind);
  // Whether the call just counted is to be cut short.
  bool shortNow() const {
    return calls_.size() == at_ && error_ == kShortCount;
  }

  os::System &real_ = os::nativeSystem();
  std::size_t at_ = 0;
  int error_ = kShortCount;
  std::string refused_;
  int refusedError_ = 0;
  std::vector<std::string> calls_;
  std::vector<int> written_; // descriptors open to be written
};

// Puts a system in use for its lifetime, and the real one back after.
class SystemInUse {
public:
  explicit SystemInUse(os::System &s) { os::useSystem(s); }
  ~SystemInUse() { os::useSystem(os::nativeSystem()); }
  SystemInUse(const SystemInUse &) = delete;
  SystemInUse &operator=(const SystemInUse &) = delete;
};

} // namespace wendrake

#endif
