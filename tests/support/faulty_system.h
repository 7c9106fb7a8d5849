// A system for tests that passes every call to the real one, except the
// call it is told to fail: the Nth call, of any kind, fails with a chosen
// error, or is cut short.
#ifndef WENDRAKE_SUPPORT_FAULTY_SYSTEM_H
#define WENDRAKE_SUPPORT_FAULTY_SYSTEM_H

#include "platform/forwarding.h"

#include <string>
#include <vector>

namespace wendrake {

class FaultySystem : public os::Numbering {
public:
  // In place of an errno value: a read or write of fewer bytes than asked
  // (a call of another kind is then made as it is).
  static constexpr int kShortCount = 0;

  // From now on, the call numbered at (counting from 1) fails with error.
  void failAt(std::size_t at, int error) {
    at_ = at;
    error_ = error;
    calls_.clear();
    numberFromOne();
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

  FaultySystem() : Numbering(&os::nativeSystem()) {}

  // Made here, where a fault is more than an error: the close of a file
  // written is a kind of its own, and a read or write may be cut short.
  ErrorOr<int> openFile(int dir, const std::string &name,
                        os::Access access) override;
  std::error_code close(int fd) override;
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override;
  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override;

protected:
  std::error_code numbered(std::size_t number, const char *kind) override;

private:
  // The size the next read or write asks for: cut short where it is to be.
  std::size_t sizeNow(std::size_t size) const {
    return nextNumber() == at_ && error_ == kShortCount && size > 1 ? size / 2
                                                                    : size;
  }

  std::size_t at_ = 0;
  int error_ = kShortCount;
  std::string refused_;
  int refusedError_ = 0;
  std::vector<std::string> calls_;
  std::vector<int> written_; // descriptors open to be written
  bool closingWritten_ = false;
};

using os::SystemInUse;

} // namespace wendrake

#endif
