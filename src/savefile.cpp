#include "savefile.h"

#include <cstring>
#include <thread>

namespace {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;
using os::kWorkingFolder;

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

std::error_code errorOf(std::errc e) { return std::make_error_code(e); }

SaveFailure failed(std::error_code code, std::string step = "") {
  return {std::move(step), code};
}

class SaveCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "save"; }
  std::string message(int e) const override {
    switch (static_cast<SaveErrc>(e)) {
    case SaveErrc::locked:
      return "locked by another process";
    case SaveErrc::noName:
      return "the file behind its link has no name to be replaced by";
    case SaveErrc::plantedLink:
      return "not following a link that another user owns";
    case SaveErrc::tooLarge:
      return "larger than 1 MiB";
    }
    return "unknown failure";
  }
};

// That the file system keeps no such thing, which is no failure.
bool notSupported(std::error_code error) {
  return error == std::errc::not_supported ||
         error == std::errc::operation_not_supported;
}

// A new file in a folder under a fresh name, which the signal cleanup
// knows of: removed when its owner goes, unless it was made the save.
class TemporaryFile {
public:
  TemporaryFile(int folder, os::TemporarySlot slot)
      : folder_(folder), slot_(slot) {}
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Creates it by make(name), trying another name where one is taken.
  template <typename Make> std::error_code create(Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      pickName();
      os::FatalSignalsHeld held;
      std::error_code error = make(std::string(name_));
      if (!error) {
        os::holdTemporary(slot_, folder_, name_);
        held_ = true;
        return {};
      }
      if (error != std::errc::file_exists)
        return error;
    }
    return errorOf(std::errc::file_exists);
  }

  // Renames it to name, which it replaces where replace is set and must
  // not exist otherwise; it is then no longer ours.
  std::error_code renameTo(const std::string &name, bool replace = true) {
    os::FatalSignalsHeld held;
    std::error_code error = replace
                                ? host().rename(folder_, name_, name)
                                : host().renameNoReplace(folder_, name_, name);
    if (!error) {
      os::releaseTemporary(slot_);
      held_ = false;
    }
    return error;
  }

  void discard() {
    if (!held_)
      return;
    os::FatalSignalsHeld held;
    host().remove(folder_, name_);
    os::releaseTemporary(slot_);
    held_ = false;
  }

  int folder() const { return folder_; }
  std::string name() const { return name_; }

private:
  // ".Wendrake-XXXXXX", short so that it fits beside any name.
  void pickName() {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    host().randomBytes(random, sizeof random);
    std::strcpy(name_, ".Wendrake-");
    for (int k = 0; k < 6; ++k)
      name_[10 + k] = kLetters[random[k] % (sizeof kLetters - 1)];
    name_[16] = '\0';
  }

  int folder_;
  os::TemporarySlot slot_;
  char name_[32] = {};
  bool held_ = false;
};

// Carries the extended attributes of the file leaf in folder, POSIX ACLs
// among them, to the open file fd.
std::error_code copyAttributes(int folder, const std::string &leaf, int fd) {
  auto names = host().attributeNames(folder, leaf);
  if (notSupported(names.error) ||
      names.error == std::errc::no_such_file_or_directory)
    return {};
  if (!names)
    return names.error;
  for (const std::string &name : names.value) {
    auto value = host().attribute(folder, leaf, name);
    if (value.error == std::errc::no_message_available) // gone meanwhile
      continue;
    if (!value)
      return value.error;
    std::error_code error = host().setAttribute(fd, name, value.value);
    // Only the ACLs decide who may use the save; an attribute of another
    // kind that this user may not set is no reason to refuse the edit.
    bool acl = name.rfind("system.", 0) == 0;
    if (error && !notSupported(error) &&
        !(error == std::errc::operation_not_permitted && !acl))
      return error;
  }
  return {};
}

// Gives the new file fd the owner, group, attributes and permission bits
// of the old file leaf, or a new file's mode where there is none. Where
// the owner or the group cannot be kept, the set-id bits go: the file
// would run as someone else's.
std::error_code takeOwnerAndMode(int fd, int folder, const std::string &leaf,
                                 const FileStatus *old) {
  if (!old)
    return host().setMode(fd, 0666 & ~host().creationMask());
  // Only a user who may not give the file away is excused (EPERM); the new
  // file is then theirs, in the old group where they belong to it.
  std::uint32_t mode = old->mode;
  std::error_code error = host().setOwner(fd, old->owner, old->group);
  if (error == std::errc::operation_not_permitted) {
    error = host().setGroup(fd, old->group);
    if (error == std::errc::operation_not_permitted)
      error.clear();
    mode &= ~os::kSetIds;
  }
  if (error)
    return error;
  if ((error = copyAttributes(folder, leaf, fd)))
    return error;
  return host().setMode(fd, mode);
}

// Writes a new file from what fill puts in it, with the old file's owner,
// mode and attributes, synced and closed.
template <typename Fill>
SaveFailure writeTemporary(TemporaryFile &temp, const std::string &leaf,
                           const FileStatus *old, Fill fill) {
  Descriptor fd;
  std::error_code error = temp.create([&](const std::string &name) {
    auto made = host().openFile(temp.folder(), name, Access::CreateNew);
    if (made)
      fd = Descriptor(made.value);
    return made.error;
  });
  if (error)
    return failed(error, "cannot create a temporary file in its folder");
  error = fill(fd.get());
  if (!error)
    error = takeOwnerAndMode(fd.get(), temp.folder(), leaf, old);
  if (!error)
    error = host().sync(fd.get());
  std::error_code closed = fd.close();
  if (!error)
    error = closed;
  if (error) {
    temp.discard();
    return failed(error);
  }
  return {};
}

std::error_code copyFile(int from, int to) {
  unsigned char buffer[65536];
  for (;;) {
    auto n = host().read(from, buffer, sizeof buffer);
    if (!n)
      return n.error;
    if (n.value == 0)
      return {};
    if (std::error_code error = os::writeAll(to, buffer, n.value))
      return error;
  }
}

// The highest number among the numbered backups of leaf in folder, or ""
// where it has none.
os::Result<std::string> highestBackup(int folder, const std::string &leaf) {
  auto names = host().listFolder(folder);
  if (!names)
    return {"", names.error};
  std::string highest;
  for (const std::string &name : names.value) {
    std::string_view number = backupNumber(leaf, name);
    if (numberBelow(highest, number))
      highest = number;
  }
  return {highest, {}};
}

// Keeps the file leaf of folder under its backup name. The old file itself
// is the backup, linked under a temporary name and then moved to its own;
// where the folder takes no links, it is copied.
// Gives the backup's name in kept.
SaveFailure keepBackup(int folder, const std::string &leaf,
                       const FileStatus &old, const BackupPolicy &policy,
                       std::string &kept) {
  const std::string step = "cannot make a backup";
  TemporaryFile temp(folder, os::TemporarySlot::Backup);
  std::error_code linked = temp.create(
      [&](const std::string &name) { return host().link(folder, leaf, name); });
  if (linked) {
    auto from = host().openFile(folder, leaf, Access::Read);
    if (!from)
      return failed(from.error, step);
    Descriptor source(from.value);
    if (SaveFailure copy = writeTemporary(
            temp, leaf, &old, [&](int to) { return copyFile(from.value, to); }))
      return failed(copy.code, step);
  }

  // Where the folder cannot be listed, the numbers taken are not known,
  // nor whether numbered backups are wanted.
  std::string highest;
  if (policy.method != BackupMethod::Simple) {
    auto found = highestBackup(folder, leaf);
    if (!found)
      return failed(found.error, step);
    highest = found.value;
  }
  bool numbered = policy.method == BackupMethod::Numbered || !highest.empty();
  std::error_code error;
  if (numbered) {
    // Never over a name, so that a number taken meanwhile is passed; where
    // the file system cannot rename so, by a link.
    std::string number = highest;
    bool renames = true;
    do {
      number = nextNumber(number);
      kept = leaf + ".~" + number + "~";
      error = renames ? temp.renameTo(kept, false)
                      : errorOf(std::errc::invalid_argument);
      if (error == std::errc::invalid_argument) {
        renames = false;
        error = host().link(folder, temp.name(), kept);
      }
    } while (error == std::errc::file_exists);
  } else {
    // An older simple backup is replaced at once, never removed first.
    kept = leaf + policy.suffix;
    error = host().rename(folder, temp.name(), kept);
  }
  // After a link the temporary name is still there, and so it is after a
  // rename onto an old backup that was this very file.
  temp.discard();
  if (error)
    return failed(error, step);
  return {};
}

std::string identity(int folder, const std::string &leaf) {
  auto st = host().status(folder, ".", true);
  if (!st)
    return leaf;
  return std::to_string(st.value.device) + ":" +
         std::to_string(st.value.inode) + "/" + leaf;
}

// As the kernel does for sticky folders, a link in a folder that others
// may write is followed only where its owner is the user or the folder's
// owner: another user may have planted it, to have us write where they
// may not.
SaveFailure mayFollow(int folder, const std::string &leaf) {
  auto where = host().status(folder, ".", true);
  if (!where)
    return failed(where.error);
  if (!(where.value.mode & os::kOthersWrite))
    return {};
  auto link = host().status(folder, leaf, false);
  if (!link)
    return failed(link.error);
  if (link.value.owner == host().user() ||
      link.value.owner == where.value.owner)
    return {};
  return failed(SaveErrc::plantedLink);
}

// How to read the file at path, which may be no regular file. A pipe is
// read until its writers close it, unless the run is one of them: then it
// is read for what it holds now, which may be nothing.
Access accessFor(const std::string &path) {
  auto st = host().status(kWorkingFolder, path, true);
  if (st && st.value.kind == FileKind::Fifo && host().writesTo(st.value))
    return Access::ReadNow;
  return Access::Read;
}

// Reads the record from name in dir. A file that is not there reads as
// all zero.
SaveFailure readFrom(int dir, const std::string &name, Access access,
                     saveData &record) {
  std::memset(&record, 0, sizeof record);
  auto opened = host().openFile(dir, name, access);
  if (opened.error == std::errc::no_such_file_or_directory)
    return {};
  if (!opened)
    return failed(opened.error);
  Descriptor fd(opened.value);
  unsigned char bytes[kRecordSize] = {};
  auto got = os::readUpTo(fd.get(), bytes, kRecordSize);
  if (!got)
    return failed(got.error);
  std::memcpy(&record, bytes, kRecordSize);
  return {};
}

} // namespace

SaveFailure readSave(const std::string &fn, saveData &record) {
  return readFrom(kWorkingFolder, fn, accessFor(fn), record);
}

SaveFailure readDocument(const std::string &fn, std::size_t limit,
                         std::string &text) {
  Descriptor file;
  int fd = os::kStandardInput;
  if (fn == "-") {
    // A closed standard input was put on the null device at the start;
    // reading it must not pass for an empty document.
    if (os::standardInputWasClosed())
      return failed(errorOf(std::errc::bad_file_descriptor));
  } else {
    auto opened = host().openFile(kWorkingFolder, fn, Access::Read);
    if (!opened)
      return failed(opened.error);
    file = Descriptor(opened.value);
    fd = file.get();
  }
  char buffer[65536];
  for (;;) {
    auto n = host().read(fd, buffer, sizeof buffer);
    if (!n)
      return failed(n.error);
    if (n.value == 0)
      return {};
    text.append(buffer, n.value);
    if (text.size() > limit)
      return failed(SaveErrc::tooLarge);
  }
}

const std::error_category &saveCategory() {
  static SaveCategory category;
  return category;
}

std::error_code make_error_code(SaveErrc e) {
  return std::error_code(static_cast<int>(e), saveCategory());
}

// Finds the real file behind name_: devices and FIFOs are used where they
// are; anything else is reached through a descriptor of its folder, which
// is then locked. On any failure, nothing is located.
SaveFailure SaveFile::locate() {
  auto given = host().status(kWorkingFolder, name_, true);
  if (!given && given.error != std::errc::no_such_file_or_directory)
    return failed(given.error);
  // Checked on the name as given: a link to a pipe, such as /dev/fd/1,
  // has a text ("pipe:[...]") that names no file.
  if (given && given.value.kind != FileKind::Regular) {
    inPlace_ = true;
    located_ = true;
    return {};
  }

  // Each hop opens the folder of the name in hand relative to the folder
  // before it, so no path is ever longer than one link's text.
  Descriptor dir;
  auto here = [&] { return dir.valid() ? dir.get() : kWorkingFolder; };
  std::string path = name_, leaf;
  bool linked = false;
  for (int hop = 0;; ++hop) {
    std::string::size_type slash = os::lastSeparator(path);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) {
      auto next = host().openFolder(here(), path.substr(0, slash + 1));
      if (!next)
        return failed(next.error);
      dir = Descriptor(next.value);
    }
    // "" or "saves/": a name with nothing after its folder, which names
    // no file to create (an existing folder was taken as a target above).
    if (leaf.empty())
      return failed(errorOf(std::errc::no_such_file_or_directory));
    auto text = host().readLink(here(), leaf);
    if (text.error == std::errc::invalid_argument ||
        text.error == std::errc::no_such_file_or_directory)
      break; // the real file, or the name a new one will get
    if (!text)
      return failed(text.error);
    if (hop == kMaxLinkHops)
      return failed(errorOf(std::errc::too_many_symbolic_link_levels));
    if (SaveFailure f = mayFollow(here(), leaf))
      return f;
    path = text.value;
    linked = true;
  }
  if (!dir.valid()) {
    auto working = host().openFolder(kWorkingFolder, ".");
    if (!working)
      return failed(working.error);
    dir = Descriptor(working.value);
  }
  if (SaveFailure f = lock(dir.get()))
    return f;

  // A link's text may name another file than the one it leads to, as a
  // descriptor's link does once its file is deleted. Checked under the
  // lock, so that another run's replace in between is no mismatch.
  given = host().status(kWorkingFolder, name_, true);
  if (!given && given.error != std::errc::no_such_file_or_directory)
    return failed(given.error);
  if (given) {
    auto real = host().status(dir.get(), leaf, false);
    if (!real || real.value.device != given.value.device ||
        real.value.inode != given.value.inode)
      return failed(SaveErrc::noName);
  }
  folder_ = std::move(dir);
  leaf_ = leaf;
  linked_ = linked;
  located_ = true;
  return {};
}

// Waits for the folder's lock. Another run that edits a file of the folder
// holds it from its read to its last write, so no edit is lost between
// them. A file system that keeps no locks is edited without one; a folder
// that this user may write but not read takes none, and is refused.
SaveFailure SaveFile::lock(int folder) {
  auto deadline = std::chrono::steady_clock::now() + lockWait_;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::error_code error = host().tryLock(folder);
    if (!error)
      return {};
    if (error == std::errc::bad_file_descriptor)
      return failed(errorOf(std::errc::permission_denied),
                    "cannot lock a folder it may not read");
    if (error != std::errc::operation_would_block)
      return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return failed(SaveErrc::locked);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

SaveFailure SaveFile::open(const std::string &fn, saveData &record) {
  target(fn);
  std::memset(&record, 0, sizeof record);
  if (SaveFailure f = locate()) {
    // A save in a folder still to be made: the write tells what is wrong.
    if (f.code == std::errc::no_such_file_or_directory)
      return {};
    return f;
  }
  if (inPlace_)
    return readFrom(kWorkingFolder, name_, accessFor(name_), record);
  // A regular file, as locate() found.
  return readFrom(folder_.get(), leaf_, Access::Read, record);
}

void SaveFile::target(const std::string &fn) {
  leave();
  name_ = fn;
}

void SaveFile::leave() {
  folder_.close();
  leaf_.clear();
  located_ = false;
  inPlace_ = false;
  linked_ = false;
}

saveData asWritten(saveData record) {
  record.isLoaded = 1;
  return record;
}

SaveFailure SaveFile::write(saveData record, Backups *backups) {
  record = asWritten(record);
  unsigned char bytes[kRecordSize];
  std::memcpy(bytes, &record, kRecordSize);
  if (!located_)
    if (SaveFailure f = locate())
      return f;
  if (inPlace_) {
    // Devices and FIFOs are written where they are; making a regular file
    // of them would break whatever reads them.
    auto opened = host().openFile(kWorkingFolder, name_, Access::Write);
    if (!opened)
      return failed(opened.error);
    Descriptor fd(opened.value);
    std::error_code error = os::writeAll(fd.get(), bytes, kRecordSize);
    std::error_code closed = fd.close();
    if (error || closed)
      return failed(error ? error : closed);
    return {};
  }
  Backups byDefault;
  return replace(bytes, backups ? *backups : byDefault);
}

// Writes the bytes to a new file beside the old one and renames it over
// the old one: the save is either whole or replaced, never half written.
SaveFailure SaveFile::replace(const unsigned char *bytes, Backups &backups) {
  const int folder = folder_.get();
  auto old = host().status(folder, leaf_, false);
  bool exists = bool(old);
  if (!exists && old.error != std::errc::no_such_file_or_directory)
    return failed(old.error);
  // A rename needs only the folder's permission, but a save its user may
  // not write is one they protect: refuse it as a write in place would be.
  if (exists)
    if (std::error_code error = host().mayWrite(folder, leaf_))
      return failed(error);

  TemporaryFile temp(folder, os::TemporarySlot::Record);
  if (SaveFailure f = writeTemporary(
          temp, leaf_, exists ? &old.value : nullptr,
          [&](int fd) { return os::writeAll(fd, bytes, kRecordSize); }))
    return f;

  // The record is all a save holds; a longer file is something else, and
  // its bytes are kept before they are cut.
  bool longer = exists && old.value.size > kRecordSize;
  bool asked = backups.everyFile && backups.policy.method != BackupMethod::None;
  backups.kept.reset();
  if (exists && old.value.kind == FileKind::Regular && (asked || longer)) {
    std::string key = identity(folder, leaf_);
    if (!backups.made.count(key)) {
      BackupPolicy policy = backups.policy;
      if (policy.method == BackupMethod::None)
        policy.method = BackupMethod::Existing;
      std::string kept;
      if (SaveFailure f = keepBackup(folder, leaf_, old.value, policy, kept))
        return f;
      backups.made.insert(key);
      if (longer)
        backups.kept = LongFileKept{old.value.size, kept, linked_};
    }
  }

  if (std::error_code error = temp.renameTo(leaf_)) {
    if (error == std::errc::device_or_resource_busy)
      return failed(error,
                    "cannot replace a file that is a mount point of its own");
    return failed(error, "cannot replace the file in its folder");
  }
  // The rename, and a backup's link, are durable only once the folder is
  // synced too; only a file system that cannot sync a folder is excused.
  std::error_code synced = host().sync(folder);
  if (synced && synced != std::errc::invalid_argument && !notSupported(synced))
    return failed(synced, "saved, but its folder could not be synced");
  return {};
}
