#include "save/tempfile.h"

namespace wendrake {

using os::host;

SaveFailure
TemporaryFile::write(const std::function<std::error_code(int fd)> &fill,
                     int from, const os::FileStatus *old) {
  os::Descriptor fd;
  std::error_code error = create([&](const std::string &name) {
    auto made = host().openFile(folder_, name, os::Access::CreateNew);
    if (made)
      fd = os::Descriptor(*made);
    return made.error();
  });
  if (error)
    return failed(error, "cannot create a temporary file in its folder");
  error = fill(fd.get());
  if (!error)
    error = host().takeMetadata(fd.get(), from, old);
  if (!error)
    error = host().sync(fd.get());
  std::error_code closed = fd.close();
  if (!error)
    error = closed;
  if (error) {
    discard();
    return failed(error);
  }
  return {};
}

SaveFailure TemporaryFile::copy(int from, const os::FileStatus &old) {
  return write(
      [from](int to) -> std::error_code {
        unsigned char buffer[65536];
        for (;;) {
          auto n = host().read(from, buffer, sizeof buffer);
          if (!n)
            return n.error();
          if (*n == 0)
            return {};
          if (std::error_code error = os::writeAll(to, buffer, *n))
            return error;
        }
      },
      from, &old);
}

void TemporaryFile::installCleanup() {
  static bool installed = (os::installSignalCleanup(), true);
  (void)installed;
}

std::string TemporaryFile::freshName() {
  // Short, so that it fits beside any name.
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  host().randomBytes(random, sizeof random);
  std::string name = ".Wendrake-";
  for (unsigned char byte : random)
    name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

void TemporaryFile::hold(const std::string &name, const std::string &restore) {
  name_ = name;
  restore_ = restore;
  os::holdTemporary(slot_, folder_, name_.c_str(),
                    restore.empty() ? nullptr : restore.c_str());
  held_ = true;
}

std::error_code TemporaryFile::renameTo(const std::string &name) {
  os::FatalSignalsHeld held;
  std::error_code error = host().rename(folder_, name_, name);
  if (!error)
    release();
  return error;
}

std::error_code TemporaryFile::moveTo(const std::string &name) {
  os::FatalSignalsHeld held;
  std::error_code error = host().renameNoReplace(folder_, name_, name);
  if (!error)
    hold(name);
  return error;
}

std::error_code TemporaryFile::moveOver(const std::string &name) {
  os::FatalSignalsHeld held;
  std::error_code error = host().rename(folder_, name_, name);
  if (error)
    return error;
  // A rename onto another name of the same file leaves both names: ours
  // is then one too many.
  host().remove(folder_, name_);
  hold(name);
  return {};
}

void TemporaryFile::holdBack(const std::string &name) {
  os::FatalSignalsHeld held;
  hold(name_, name);
}

void TemporaryFile::restore() {
  if (!held_ || restore_.empty()) {
    discard();
    return;
  }
  os::FatalSignalsHeld held;
  // Back over another name of the same file, the rename does nothing, and
  // ours is left over.
  if (!host().rename(folder_, name_, restore_))
    host().remove(folder_, name_);
  release();
}

void TemporaryFile::release() {
  if (!held_)
    return;
  os::FatalSignalsHeld held;
  os::releaseTemporary(slot_);
  held_ = false;
}

std::error_code TemporaryFile::discard() {
  if (!held_)
    return {};
  os::FatalSignalsHeld held;
  std::error_code error = host().remove(folder_, name_);
  if (error && error != std::errc::no_such_file_or_directory)
    return error;
  os::releaseTemporary(slot_);
  held_ = false;
  return {};
}

} // namespace wendrake
