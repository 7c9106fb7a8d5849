#include "save/backups.h"

#include "save/folder_names.h"
#include "save/settle.h"

namespace wendrake {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;

std::error_code PendingBackup::replaced() {
  made.release();
  return older.discard();
}

std::vector<std::string> PendingBackup::undo() {
  std::vector<std::string> left;
  if (made.discard()) {
    left.push_back(made.name());
    made.release();
  }
  if (older.undo()) {
    left.push_back(older.name());
    older.release();
  }
  return left;
}

namespace {

const char kStep[] = "cannot make a backup";

SaveFailure withStep(SaveFailure failure) {
  failure.step = kStep;
  return failure;
}

// Opens the file name of folder to read it from its start, and checks it
// is old: a FIFO swapped in is not waited on.
ErrorOr<int> openAsOld(int folder, const std::string &name,
                       const FileStatus &old) {
  auto opened = host().openFile(folder, name, Access::ReadNow);
  if (!opened)
    return opened.error();
  Descriptor source(*opened);
  auto st = host().statusOf(source.get());
  if (!st)
    return st.error();
  if (!os::sameFile(*st, old))
    return os::swappedIn();
  return source.release();
}

// Makes a copy of the old file leaf of folder, whose status is old, under a
// temporary name: the file itself, linked, or where the folder takes no
// links, its bytes.
SaveFailure copyForBackup(int folder, const std::string &leaf,
                          const FileStatus &old, TemporaryFile &temp) {
  std::error_code error = temp.create(
      [&](const std::string &name) { return host().link(folder, leaf, name); });
  if (!error) {
    // A link is made by name, and the name may have become another file
    // since the old one was opened.
    auto made = host().status(folder, temp.name(), false);
    if (made && os::sameFile(*made, old))
      return {};
    // Another regular file there is another program's save, renamed in.
    // The name goes with the rest of the run's, once the old file is
    // closed: Windows takes no name from a file the run holds open.
    return failed(!made ? made.error()
                  : made->kind == FileKind::Regular
                      ? make_error_code(SaveErrc::overtaken)
                      : os::swappedIn());
  }
  auto source = openAsOld(folder, leaf, old);
  if (!source)
    return failed(source.error());
  Descriptor from(*source);
  return temp.copy(from.get(), old);
}

// Sets the older backup at name aside, so that it can come back, by a
// link or where there is none, a copy: true. False, with nothing done,
// where it cannot be: its set-aside name is taken (EEXIST) by a file that
// no run of this user's left there, or it is nothing a later run would
// settle once set aside (a file of the user's own that holds no record),
// which would then be lost to its name for good. Where name holds nothing,
// or a folder, nothing is to be set aside: true, and the rename over it
// will refuse a folder.
ErrorOr<bool> setAside(int folder, const std::string &leaf,
                       const std::string &suffix, TemporaryFile &aside) {
  const std::string name = leaf + suffix;
  auto st = host().status(folder, name, false);
  if (st.error() == std::errc::no_such_file_or_directory)
    return true;
  if (!st)
    return st.error();
  if (st->kind == FileKind::Folder)
    return true;
  auto why = whyNotSettled(folder, leaf, suffix, *st);
  if (!why)
    return why.error();
  if (!why->empty())
    return false;
  std::error_code notLinked =
      aside.createAs(name + kSetAside, [&](const std::string &temp) {
        return host().link(folder, name, temp);
      });
  if (notLinked == std::errc::file_exists)
    return false;
  if (notLinked) {
    auto source = openAsOld(folder, name, *st);
    if (!source)
      return source.error();
    Descriptor from(*source);
    if (SaveFailure f = aside.copyAs(name + kSetAside, from.get(), *st))
      return f.code;
  }
  aside.holdBack(name);
  return true;
}

// Whether policy names a backup by number, given the highest number the
// file's backups have ("" for none).
bool wantsNumbered(const BackupPolicy &policy, const std::string &highest) {
  return policy.method == BackupMethod::Numbered ||
         (policy.method != BackupMethod::Simple && !highest.empty());
}

// Gives the backup made in pending its simple name, over an older backup
// set aside where replaceOlder is set: done (a failure, or none), or none
// where the simple name is to be passed for a number.
std::optional<SaveFailure> takeSimpleName(int folder, const std::string &leaf,
                                          const BackupPolicy &policy,
                                          bool replaceOlder,
                                          PendingBackup &pending) {
  std::string simple = leaf + policy.suffix;
  if (!replaceOlder) {
    std::error_code error = pending.made.moveTo(simple);
    if (error == std::errc::file_exists)
      return std::nullopt;
    return error ? failed(error, kStep) : SaveFailure{};
  }
  auto asideDone = setAside(folder, leaf, policy.suffix, pending.older);
  if (!asideDone)
    return failed(asideDone.error(), kStep);
  if (!*asideDone) {
    // The older backup stays as it is, and the backup is numbered.
    pending.olderKept = true;
    return std::nullopt;
  }
  std::error_code error = pending.made.moveOver(simple);
  return error ? failed(error, kStep) : SaveFailure{};
}

} // namespace

SaveFailure keepBackup(int folder, const std::string &leaf,
                       const FileStatus &old, const BackupPolicy &policy,
                       bool replaceOlder, PendingBackup &pending) {
  if (SaveFailure f = copyForBackup(folder, leaf, old, pending.made))
    return f.code == os::swappedIn() || f.code == SaveErrc::overtaken
               ? f
               : withStep(f);
  // Where the folder cannot be listed, the numbers taken are not known,
  // nor whether numbered backups are wanted.
  std::string highest;
  if (policy.method != BackupMethod::Simple) {
    auto found = highestBackup(folder, leaf);
    if (!found)
      return failed(found.error(), kStep);
    highest = *found;
  }
  if (!wantsNumbered(policy, highest)) {
    if (std::optional<SaveFailure> done =
            takeSimpleName(folder, leaf, policy, replaceOlder, pending))
      return *done;
    // The simple name is taken, and what it holds is no backup of ours to
    // replace (or cannot be set aside): the first free number.
    auto found = highestBackup(folder, leaf);
    if (!found)
      return failed(found.error(), kStep);
    highest = *found;
  }
  // Never over a name, so that a number taken meanwhile is passed.
  std::string number = highest;
  std::error_code error;
  do {
    number = nextNumber(number);
    error = pending.made.moveTo(leaf + ".~" + number + "~");
  } while (error == std::errc::file_exists);
  return error ? failed(error, kStep) : SaveFailure{};
}

ErrorOr<std::string> keptName(int folder, const std::string &leaf,
                              const BackupPolicy &policy) {
  auto highest = highestBackup(folder, leaf);
  if (!highest)
    return highest.error();
  std::string simple = leaf + policy.suffix;
  if (!wantsNumbered(policy, *highest)) {
    auto st = host().status(folder, simple, false);
    if (st.error() == std::errc::no_such_file_or_directory)
      return simple;
    if (!st)
      return st.error();
  }
  return leaf + ".~" + nextNumber(*highest) + "~";
}

} // namespace wendrake
