/*
 * Makes a new file beside a save, then gives it away by rename, holds it under another name, or
 * removes it. The three ways to write one meet in writeNew(), which creates, fills, takes
 * metadata, syncs and closes in that order. What is ours is known twice, in held_ and name_ and in
 * the slot the signal cleanup reads, so each rename or removal and its bookkeeping share one hold
 * of the fatal signals. A failed step leaves the file held, so that the caller or the destructor
 * can still deal with it.
 */
#include "save/tempfile.h"

namespace wendrake {

using os::host;

namespace {

// What writes a copy of the bytes of the open file from, from where it
// stands.
std::function<std::error_code(int fd)> copier(int from) {
  // Only the descriptor's number is captured, so from must stay open until the copy has run.
  return [from](int to) -> std::error_code {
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
  };
}

} // namespace

SaveFailure
TemporaryFile::write(const std::function<std::error_code(int fd)> &fill,
                     int from, const os::FileStatus *old) {
  return writeNew("", fill, from, old);
}

SaveFailure TemporaryFile::copy(int from, const os::FileStatus &old) {
  return writeNew("", copier(from), from, &old);
}

SaveFailure TemporaryFile::copyAs(const std::string &name, int from,
                                  const os::FileStatus &old) {
  return writeNew(name, copier(from), from, &old);
}

SaveFailure
TemporaryFile::writeNew(const std::string &name,
                        const std::function<std::error_code(int fd)> &fill,
                        int from, const os::FileStatus *old) {
  os::Descriptor fd;
  // A file under a fresh name is the run's alone until it is renamed; one
  // under a name of its own may be what the next run must find.
  const os::Access access =
      name.empty() ? os::Access::CreateTemporary : os::Access::CreateNew;
  // create() and createAs() take an unset code as success, and create() takes file_exists as a
  // call for another name.
  auto make = [&](const std::string &made) {
    auto opened = host().openFile(folder_, made, access);
    if (opened)
      fd = os::Descriptor(*opened);
    return opened.error();
  };
  std::error_code error = name.empty() ? create(make) : createAs(name, make);
  if (error)
    return failed(error, "cannot create a temporary file in its folder");
  error = fill(fd.get());
  // After the bytes, since a write can clear set-id bits, and before the sync, which then covers
  // both.
  if (!error)
    error = host().takeMetadata(fd.get(), from, old);
  if (!error)
    error = host().sync(fd.get());
  // Closed even after a failure, but the first error is the one told; some file systems report a
  // failed write only here.
  std::error_code closed = fd.close();
  if (!error)
    error = closed;
  if (error) {
    SaveFailure failure = failed(error);
    if (discard())
      failure.left.push_back(name_);
    return failure;
  }
  return {};
}

void TemporaryFile::installCleanup() { os::installSignalCleanup(); }

namespace {

const char kPrefix[] = ".Wendrake-";
// Short, so that it fits beside any name.
const char kLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;

} // namespace

bool isTemporaryName(std::string_view name) {
  // The size is checked first: 10 characters and 6 make 16, so ".Wendrake-aB3xY9" passes and
  // ".Wendrake-aB3x_9" fails on its underscore.
  const std::string_view prefix(kPrefix);
  return name.size() == prefix.size() + kRandomLetters &&
         name.substr(0, prefix.size()) == prefix &&
         name.find_first_not_of(kLetters, prefix.size()) ==
             std::string_view::npos;
}

std::string TemporaryFile::freshName() {
  unsigned char random[kRandomLetters];
  host().randomBytes(random, sizeof random);
  std::string name = kPrefix;
  // The terminating null is not counted, which leaves 62 letters: byte 200 gives 200 % 62 = 14,
  // the letter O.
  for (unsigned char byte : random)
    name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// Without restore, an earlier name to restore is forgotten, so after moveTo() or moveOver() undo()
// removes the file.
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

std::error_code TemporaryFile::renameToNew(const std::string &name) {
  os::FatalSignalsHeld held;
  std::error_code error = host().renameNoReplace(folder_, name_, name);
  if (!error)
    release();
  return error;
}

// The bookkeeping stays as it was, but name_ now holds the older file, which discard() would
// delete.
ErrorOr<bool> TemporaryFile::exchangeWith(const std::string &name) {
  os::FatalSignalsHeld held;
  return host().exchange(folder_, name_, name);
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
  // is then one too many. One that cannot go stays ours, to be told.
  auto still = host().status(folder_, name_, false);
  if (still) {
    error = host().remove(folder_, name_);
    if (error && error != std::errc::no_such_file_or_directory)
      return error;
  }
  hold(name);
  // The rename is done by now, so name is held even where the old name could not be looked at.
  if (!still && still.error() != std::errc::no_such_file_or_directory)
    return still.error();
  return {};
}

void TemporaryFile::holdBack(const std::string &name) {
  os::FatalSignalsHeld held;
  hold(name_, name);
}

std::error_code TemporaryFile::undo() {
  if (!held_ || restore_.empty())
    return discard();
  os::FatalSignalsHeld held;
  if (std::error_code error = host().rename(folder_, name_, restore_))
    return error;
  // Back over another name of the same file, the rename does nothing, and
  // ours is left over.
  std::error_code error = host().remove(folder_, name_);
  // After a rename that did move the file, finding nothing here is the usual case.
  if (error && error != std::errc::no_such_file_or_directory)
    return error;
  release();
  return {};
}

void TemporaryFile::release() {
  if (!held_)
    return;
  os::FatalSignalsHeld held;
  os::releaseTemporary(slot_);
  held_ = false;
}

// Ignores restore_, so a file held back is removed too; one already gone counts as removed.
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
