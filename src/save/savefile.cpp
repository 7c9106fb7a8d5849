#include "save/savefile.h"

#include "formats/text.h"
#include "save/tempfile.h"

#include <cstring>
#include <vector>

namespace wendrake {

namespace {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;
using os::kWorkingFolder;

// Makes the names given in the folder durable, where the system keeps an
// order of its own for them.
std::error_code syncFolder(int folder) {
  return host().syncFolder(folder).error();
}

// The status of name in folder where it is there, none where it is not.
ErrorOr<std::optional<FileStatus>> statusIfThere(int folder,
                                                 const std::string &name) {
  auto st = host().status(folder, name, false);
  if (st.error() == std::errc::no_such_file_or_directory)
    return std::optional<FileStatus>();
  if (!st)
    return st.error();
  return std::optional<FileStatus>(*st);
}

// The highest number among the numbered backups of leaf in folder, or ""
// where it has none.
ErrorOr<std::string> highestBackup(int folder, const std::string &leaf) {
  auto names = host().listFolder(folder);
  if (!names)
    return names.error();
  std::string highest;
  for (const std::string &name : *names) {
    std::string_view number = backupNumber(leaf, name);
    if (numberBelow(highest, number))
      highest = number;
  }
  return highest;
}

// A backup made for a replace that has not happened yet: the backup under
// its own name, and the older backup it took the name from, set aside.
// Until replaced(), both are the run's own: a replace that fails, or a run
// that is ended, puts the folder back as it was.
struct PendingBackup {
  PendingBackup(int folder)
      : made(folder, os::TemporarySlot::Backup),
        older(folder, os::TemporarySlot::Older) {}
  ~PendingBackup() { undo(); }

  // The replace is done: the backup stays, and the older one goes.
  std::error_code replaced() {
    made.release();
    return older.discard();
  }

  // The replace failed: the backup goes, and the older one comes back.
  // Gives the names that could not be put back or removed, which are then
  // no longer ours: the older backup above all must stay under the name it
  // was set aside as, which the next run settles, not be removed.
  std::vector<std::string> undo() {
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

  TemporaryFile made;
  TemporaryFile older;
  // The simple backup's name held an older one that could not be set
  // aside, and the backup went by number instead.
  bool olderKept = false;
};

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
    SaveFailure failure =
        failed(made ? make_error_code(SaveErrc::swappedIn) : made.error());
    if (temp.discard()) {
      failure.left.push_back(temp.name());
      temp.release();
    }
    return failure;
  }
  // A descriptor of its own, to read the old file from its start; a FIFO
  // swapped in is not waited on.
  auto opened = host().openFile(folder, leaf, Access::ReadNow);
  if (!opened)
    return failed(opened.error());
  Descriptor source(*opened);
  auto st = host().statusOf(source.get());
  if (!st)
    return failed(st.error());
  if (!os::sameFile(*st, old))
    return failed(SaveErrc::swappedIn);
  return temp.copy(source.get(), old);
}

// Sets the older backup at name aside, so that it can come back, by a
// link or where there is none, a copy. Nothing to do where there is none,
// or where name is no file, which the rename over it will refuse. POSIX
// moves no two names in one step, so a run cut short (SIGKILL, a power cut)
// between this and the replace leaves the older backup set aside: under
// its own name with kSetAside after it, which the next run that writes in
// that save finds and settles (SaveFile::settle) before it reads it.
// Where that name is taken already (EEXIST), by a file that no run of this
// user's left there, nothing is done.
SaveFailure setAside(int folder, const std::string &name,
                     TemporaryFile &aside) {
  auto st = host().status(folder, name, false);
  if (st.error() == std::errc::no_such_file_or_directory)
    return {};
  if (!st)
    return failed(st.error());
  if (st->kind == FileKind::Folder)
    return {};
  std::error_code notLinked =
      aside.createAs(name + kSetAside, [&](const std::string &temp) {
        return host().link(folder, name, temp);
      });
  if (notLinked && notLinked != std::errc::file_exists &&
      st->kind == FileKind::Regular) {
    auto from = host().openFile(folder, name, Access::ReadNow);
    if (!from)
      return failed(from.error());
    Descriptor source(*from);
    auto opened = host().statusOf(source.get());
    if (!opened)
      return failed(opened.error());
    if (!os::sameFile(*opened, *st))
      return failed(SaveErrc::swappedIn);
    if (SaveFailure f = aside.copyAs(name + kSetAside, *from, *st))
      return f;
  } else if (notLinked) {
    return failed(notLinked);
  }
  aside.holdBack(name);
  return {};
}

SaveFailure withStep(SaveFailure failure, const std::string &step) {
  failure.step = step;
  return failure;
}

// Whether policy names a backup by number, given the highest number the
// file's backups have ("" for none).
bool wantsNumbered(const BackupPolicy &policy, const std::string &highest) {
  return policy.method == BackupMethod::Numbered ||
         (policy.method != BackupMethod::Simple && !highest.empty());
}

// Keeps the file leaf of folder under its backup name, as policy names
// it, in pending. A simple backup replaces an older one of its name only
// where replaceOlder is set, and then sets the older one aside; otherwise
// the name must be free, and a numbered one is taken where it is not.
SaveFailure keepBackup(int folder, const std::string &leaf,
                       const FileStatus &old, const BackupPolicy &policy,
                       bool replaceOlder, PendingBackup &pending) {
  const std::string step = "cannot make a backup";
  if (SaveFailure f = copyForBackup(folder, leaf, old, pending.made))
    return f.code == SaveErrc::swappedIn ? f : withStep(f, step);

  // Where the folder cannot be listed, the numbers taken are not known,
  // nor whether numbered backups are wanted.
  std::string highest;
  if (policy.method != BackupMethod::Simple) {
    auto found = highestBackup(folder, leaf);
    if (!found)
      return failed(found.error(), step);
    highest = *found;
  }
  std::error_code error;
  if (!wantsNumbered(policy, highest)) {
    std::string simple = leaf + policy.suffix;
    if (!replaceOlder) {
      error = pending.made.moveTo(simple);
      if (error != std::errc::file_exists)
        return error ? failed(error, step) : SaveFailure{};
    } else {
      SaveFailure f = setAside(folder, simple, pending.older);
      if (f.code != std::errc::file_exists) {
        if (f)
          return withStep(f, step);
        error = pending.made.moveOver(simple);
        return error ? failed(error, step) : SaveFailure{};
      }
      // The older backup cannot be set aside, its set-aside name being
      // another file's: it stays as it is, and the backup is numbered.
      pending.olderKept = true;
    }
    // The simple name is taken, and what it holds is no backup of ours to
    // replace (or cannot be set aside): the first free number.
    auto found = highestBackup(folder, leaf);
    if (!found)
      return failed(found.error(), step);
    highest = *found;
  }
  // Never over a name, so that a number taken meanwhile is passed.
  std::string number = highest;
  do {
    number = nextNumber(number);
    error = pending.made.moveTo(leaf + ".~" + number + "~");
  } while (error == std::errc::file_exists);
  return error ? failed(error, step) : SaveFailure{};
}

// The file leaf of folder, known by its folder's device and inode and its
// name there, as the backups a run made are keyed. A status that fails is
// a failure: another key would take the file for one not yet backed up.
ErrorOr<std::string> identity(int folder, const std::string &leaf) {
  auto st = host().status(folder, ".", true);
  if (!st)
    return st.error();
  return std::to_string(st->device) + ":" + std::to_string(st->inode) + "/" +
         leaf;
}

// The name under which a write would keep the file leaf of folder, a file
// that is no save, as the folder stands now: its simple backup name where
// that is free and numbers are not wanted, the next numbered one
// otherwise.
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

// What the replace of the file leaf of folder, whose status is old,
// refuses before it makes anything.
SaveFailure mayReplace(int folder, const std::string &leaf,
                       const FileStatus &old) {
  // A rename needs only the folder's permission, but a save its user may
  // not write is one they protect: refused as a write in place would be.
  if (std::error_code error = host().mayWrite(folder, leaf))
    return failed(error);
  // In a sticky folder, another user's file can be neither replaced nor
  // linked to and unlinked again: a new file would have to be the run's,
  // and is refused as one whose owner cannot be kept is elsewhere (where
  // the folder's sticky bit is not shown, as under wine, that is how the
  // same save is refused).
  auto where = host().status(folder, ".", true);
  if (!where)
    return failed(where.error());
  std::optional<std::uint32_t> me = host().user();
  if ((where->mode & os::kSticky) && me && *me != 0 && old.owner != *me &&
      where->owner != *me)
    return failed(os::ownerNotKept());
  return {};
}

// How to read the file at path, which may be no regular file. A pipe is
// read until its writers close it, unless the run is one of them: then it
// is read for what it holds now, which may be nothing. A FIFO is never
// waited on to be opened: one that has no writer holds nothing.
Access accessFor(int dir, const std::string &name) {
  auto st = host().status(dir, name, true);
  if (st && st->kind == FileKind::Fifo && host().writesTo(*st))
    return Access::ReadNow;
  return Access::ReadStream;
}

// Reads the record from the open file fd: what it holds, up to a record,
// and zero after that. read, where given, takes the bytes the file held.
SaveFailure readRecord(int fd, saveData &record, std::string *read = nullptr) {
  unsigned char bytes[kRecordSize] = {};
  auto got = os::readUpTo(fd, bytes, kRecordSize);
  if (!got)
    return failed(got.error());
  std::memcpy(&record, bytes, kRecordSize);
  if (read)
    read->assign(bytes, bytes + *got);
  return {};
}

// Reads the record from name in dir. A file that is not there reads as
// all zero.
SaveFailure readFrom(int dir, const std::string &name, Access access,
                     saveData &record, bool missingIsZero = true) {
  std::memset(&record, 0, sizeof record);
  auto opened = host().openFile(dir, name, access);
  if (opened.error() == std::errc::no_such_file_or_directory && missingIsZero)
    return {};
  if (!opened)
    return failed(opened.error());
  Descriptor fd(*opened);
  return readRecord(fd.get(), record);
}

} // namespace

SaveFailure readSave(const std::string &fn, saveData &record,
                     bool missingIsZero) {
  return readFrom(kWorkingFolder, fn, accessFor(kWorkingFolder, fn), record,
                  missingIsZero);
}

namespace {

// fileKey() of the file the walk to fn found.
ErrorOr<std::string> keyOf(const Location &found, const std::string &fn) {
  if (!found.inPlace)
    return identity(found.folder.get(), found.leaf);
  if (!found.seen)
    return "name " + fn;
  return "file " + std::to_string(found.seen->device) + ":" +
         std::to_string(found.seen->inode);
}

// The failure of a folder's lock, where it is one: a lock another run
// holds, or one the file system keeps not, is none.
SaveFailure lockFailure(const ErrorOr<os::Lock> &lock,
                        const std::string &where) {
  if (lock.error() == std::errc::permission_denied)
    return failed(lock.error(), "cannot lock a folder it may not read");
  if (!lock)
    return failed(lock.error(), "cannot lock its folder " + echoed(where));
  return {};
}

} // namespace

namespace {

// Whether two statuses of one file show no change of its bytes between
// them: the same file, size and time of the last write.
bool sameBytesTime(const FileStatus &a, const FileStatus &b) {
  return os::sameFile(a, b) && a.size == b.size && a.modified == b.modified;
}

// Whether the files a and b of folder hold the same bytes.
ErrorOr<bool> sameContents(int folder, const std::string &a,
                           const std::string &b) {
  Descriptor files[2];
  FileStatus statuses[2];
  const std::string *names[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    auto opened = host().openFile(folder, *names[k], Access::ReadNow);
    if (!opened)
      return opened.error();
    files[k] = Descriptor(*opened);
    auto st = host().statusOf(files[k].get());
    if (!st)
      return st.error();
    statuses[k] = *st;
  }
  if (os::sameFile(statuses[0], statuses[1]))
    return true;
  if (statuses[0].size != statuses[1].size)
    return false;
  for (;;) {
    unsigned char left[4096], right[4096];
    auto l = os::readUpTo(files[0].get(), left, sizeof left);
    auto r = os::readUpTo(files[1].get(), right, sizeof right);
    if (!l || !r)
      return !l ? l.error() : r.error();
    if (*l != *r || std::memcmp(left, right, *l) != 0)
      return false;
    if (*l < sizeof left)
      return true;
  }
}

// What the set-aside name of a save holds, and what is to be done with it.
struct Examined {
  enum Action {
    DropName,    // a second name of the backup: the older one is back already
    PutBack,     // the backup's name is free: the older one takes it again
    PutBackOver, // the backup's name holds the save as it is: the same
    Keep,        // whether it is still needed cannot be told: a name of its own
    Leave,       // no file of a run of this user's: never touched
  };
  Action action;
  std::string why; // Leave: why
};

const char *kindOf(FileKind kind) {
  switch (kind) {
  case FileKind::Folder:
    return "a folder";
  case FileKind::Link:
    return "a link";
  case FileKind::Fifo:
    return "a FIFO";
  case FileKind::Device:
    return "a device";
  default:
    return "no regular file";
  }
}

// Why st, found under the set-aside name, cannot be what a run of this
// user left there, or "" where it can. A run sets an older backup aside
// by a second name of it (the backup's name is then the other) or as a
// copy: a regular file holding a record, with no other name, owned by the
// user who runs, or where root runs, by the save's owner, as root's
// backups are. Anything else may have been put there by another user, to
// be moved into the backup's name and restored over the save.
std::string notOurs(const FileStatus &st, const std::optional<FileStatus> &held,
                    const std::optional<FileStatus> &save) {
  if (st.kind != FileKind::Regular)
    return kindOf(st.kind);
  bool backupToo = held && os::sameFile(*held, st);
  if (st.links > (backupToo ? 2u : 1u))
    return "a file with another name";
  std::optional<std::uint32_t> me = host().user();
  if (me && st.owner != *me && !(*me == 0 && save && st.owner == save->owner))
    return "another user's";
  if (st.size != kRecordSize)
    return "no record: it holds " + std::to_string(st.size) + " bytes";
  return "";
}

// What to do with what a run cut short may have left set aside as aside,
// the older backup of leaf whose backup's name is backup; none where
// nothing is there. Put back only where the backup's name holds nothing of
// its own: nothing, another name of the older backup, or the save as it is
// now (the same file, or the same bytes), which the run never replaced.
// Where the backup differs from the save, either the run replaced the save
// or another program (the game) saved after it was cut short: nothing
// tells which, and the older backup is kept.
std::optional<Examined> examineSetAside(int folder, const std::string &leaf,
                                        const std::string &backup) {
  const std::string aside = backup + kSetAside;
  // Where the name cannot be looked at (a save's name may leave no room
  // for it), nothing is known to be there, and nothing is touched.
  auto there = statusIfThere(folder, aside);
  if (!there || !*there)
    return std::nullopt;
  auto held = statusIfThere(folder, backup);
  auto save = statusIfThere(folder, leaf);
  for (const std::error_code &error : {held.error(), save.error()})
    if (error)
      return Examined{Examined::Leave,
                      "it cannot be looked at: " + error.message()};
  if (std::string why = notOurs(**there, *held, *save); !why.empty())
    return Examined{Examined::Leave, why};
  const std::optional<FileStatus> &backupSt = *held, &saveSt = *save;
  if (!backupSt)
    return Examined{Examined::PutBack, ""};
  if (os::sameFile(*backupSt, **there))
    return Examined{Examined::DropName, ""};
  if (saveSt && saveSt->kind == FileKind::Regular &&
      backupSt->kind == FileKind::Regular) {
    bool same = os::sameFile(*saveSt, *backupSt);
    if (!same) {
      auto contents = sameContents(folder, leaf, backup);
      if (!contents)
        return Examined{Examined::Leave,
                        "it cannot be compared: " + contents.error().message()};
      same = *contents;
    }
    if (same)
      return Examined{Examined::PutBackOver, ""};
  }
  return Examined{Examined::Keep, ""};
}

// Gives from, in folder, the first free numbered name of base's backups
// (base.~N~), never over another file: that name, or the failure.
ErrorOr<std::string> moveToNumbered(int folder, const std::string &from,
                                    const std::string &base) {
  auto highest = highestBackup(folder, base);
  if (!highest)
    return highest.error();
  std::string number = *highest;
  for (;;) {
    number = nextNumber(number);
    std::string name = base + ".~" + number + "~";
    std::error_code error = host().renameNoReplace(folder, from, name);
    if (!error)
      return name;
    if (error != std::errc::file_exists)
      return error;
  }
}

// What settling the set-aside name beside the save leaf of folder would
// come to, as SaveFile::settle tells it, with nothing moved: for a dry run.
std::optional<SetAside> predictSettle(int folder, const std::string &leaf,
                                      const std::string &backup,
                                      const std::string &where) {
  std::optional<Examined> examined = examineSetAside(folder, leaf, backup);
  if (!examined)
    return std::nullopt;
  SetAside told{where + backup, SetAside::PutBack, "", examined->why};
  if (examined->action == Examined::Leave) {
    told.outcome = SetAside::Left;
  } else if (examined->action == Examined::Keep) {
    auto highest = highestBackup(folder, backup);
    if (!highest) {
      told.outcome = SetAside::Left;
      told.why = "it could not be moved: " + highest.error().message();
    } else {
      told.outcome = SetAside::Kept;
      told.keptAs = where + backup + ".~" + nextNumber(*highest) + "~";
    }
  }
  return told;
}

} // namespace

ErrorOr<std::string> fileKey(const std::string &fn) {
  Location found;
  if (SaveFailure f = walkTo(fn, found))
    return f.code;
  return keyOf(found, fn);
}

SaveFailure SaveFile::plan(const BackupPolicy &policy, WritePlan &plan) const {
  plan = WritePlan();
  Location found;
  if (SaveFailure f = walkTo(name_, found))
    return f;
  auto key = keyOf(found, name_);
  if (!key)
    return failed(key.error());
  plan.key = *key;
  if (found.inPlace) {
    if (std::error_code error = host().mayWrite(found.dir(), found.leaf))
      return failed(error);
    return {};
  }
  const int folder = found.folder.get();
  if (SaveFailure f = lockFailure(host().tryLock(folder), found.where))
    return f;
  plan.settle = predictSettle(folder, found.leaf, found.leaf + backupSuffix_,
                              pathPrefix(found.where));
  auto old = host().status(folder, found.leaf, false);
  if (old.error() == std::errc::no_such_file_or_directory)
    return {};
  if (!old)
    return failed(old.error());
  if (SaveFailure f = mayReplace(folder, found.leaf, *old))
    return f;
  if (old->size != kRecordSize && old->size) {
    BackupPolicy keeping = policy;
    if (keeping.method == BackupMethod::None)
      keeping.method = BackupMethod::Existing;
    auto name = keptName(folder, found.leaf, keeping);
    if (!name)
      return failed(name.error(), "cannot make a backup");
    plan.kept = KeptFile{old->size, *name, found.linked};
  }
  return {};
}

// Whether the file the walk found is the one the name the user gave leads
// to now. A link's text may name another file than the one it leads to,
// as a descriptor link does once its file is deleted. Checked under the
// locks, so that another run's replace in between is no mismatch.
// The file found there now is what found holds from here on.
SaveFailure SaveFile::checkName(Location &found) const {
  // A program that saves by renaming a new file over the old one meanwhile
  // shows as a difference between the two looks, which the next two do not
  // show: only one that stays is told.
  for (int look = 0;; ++look) {
    auto given = host().status(kWorkingFolder, name_, true);
    if (!given && given.error() != std::errc::no_such_file_or_directory)
      return failed(given.error());
    auto real = host().status(found.folder.get(), found.leaf, false);
    if (!real && real.error() != std::errc::no_such_file_or_directory)
      return failed(real.error());
    if (real && real->kind == FileKind::Link)
      return failed(SaveErrc::swappedIn);
    bool same = !given || (real && real->device == given->device &&
                           real->inode == given->inode);
    if (same) {
      found.seen.reset();
      if (real)
        found.seen = *real;
      return {};
    }
    if (look < 2)
      continue;
    if (found.linked)
      return failed(SaveErrc::noName);
    // Where the folder is still the one the name leads to, it was the
    // file that changed.
    return failed(sameFolder(found.folder.get(), found.where)
                      ? SaveErrc::swappedIn
                      : SaveErrc::moved);
  }
}

// Finds the real file behind name_, takes its folder's locks, which are
// then held, and settles what a run cut short left set aside beside it;
// devices and FIFOs take no lock. On any failure, nothing is located.
SaveFailure SaveFile::claim() {
  Location found;
  if (SaveFailure f = walkTo(name_, found))
    return f;
  settled_.reset();
  if (!found.inPlace) {
    if (SaveFailure f = lock(found.folder.get(), found.where))
      return f;
    if (SaveFailure f = lockRuns(found.folder.get()))
      return f;
    // What the walk saw before the locks, another run may have replaced.
    if (SaveFailure f = checkName(found)) {
      if (unlockRuns(found.folder.get(), found.where)) {
        f.leftInMovedFolder =
            f.code == SaveErrc::moved || f.code == os::folderMoved();
        f.left.push_back((f.leftInMovedFolder ? "" : pathPrefix(found.where)) +
                         os::kLockFileName);
      }
      return f;
    }
    settled_ = settle(found);
  }
  place_ = std::move(found);
  located_ = true;
  return {};
}

namespace {

// Makes attempt until it is no longer kept waiting by another run's lock
// (it gives none), for up to wait and a little longer each time: what it
// came to, or timedOut.
template <typename Attempt>
SaveFailure whileLocked(std::chrono::milliseconds wait, Attempt attempt,
                        SaveFailure timedOut) {
  auto deadline = host().now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (std::optional<SaveFailure> done = attempt())
      return *done;
    if (host().now() >= deadline)
      return timedOut;
    host().pause(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

} // namespace

// Waits for the folder's lock. Another run that edits a file of the folder
// holds it from its read to its last write, so no edit is lost between
// them. A file system that keeps no locks is edited without one.
SaveFailure SaveFile::lock(int folder, const std::string &where) {
  return whileLocked(
      lockWait_,
      [&]() -> std::optional<SaveFailure> {
        auto lock = host().tryLock(folder);
        if (SaveFailure f = lockFailure(lock, where))
          return f;
        if (*lock == os::Lock::Busy)
          return std::nullopt;
        return SaveFailure{};
      },
      failed(SaveErrc::locked, "its folder " + echoed(where)));
}

namespace {

// Whether the lock file st, in the folder open as folder, is the run's to
// remove when it lets go: an empty file with no other name, made by a run
// of this user's (where root runs, made for the folder's owner).
ErrorOr<bool> lockFileIsOurs(int folder, const FileStatus &st) {
  if (st.size != 0 || st.links != 1)
    return false;
  std::optional<std::uint32_t> me = host().user();
  if (!me || st.owner == *me)
    return true;
  if (*me != 0)
    return false;
  auto where = host().status(folder, ".", true);
  if (!where)
    return where.error();
  return st.owner == where->owner;
}

// The failure where the folder moved while its lock file was being
// taken: the lock file held (held), if it is the run's own, went with it.
SaveFailure movedFromLock(int folder, const ErrorOr<FileStatus> &held) {
  SaveFailure moved = failed(SaveErrc::moved);
  auto ours = held ? lockFileIsOurs(folder, *held) : false;
  if (ours && *ours) {
    moved.left.push_back(os::kLockFileName);
    moved.leftInMovedFolder = true;
  }
  return moved;
}

} // namespace

// Waits for the lock of the folder's lock file, after the folder's own:
// the lock that every run that writes there takes, of either build and of
// every wine prefix (a folder's lock on Linux is the Linux build's alone,
// and a named mutex one prefix's), and that no lock of a game's on its
// save ever meets. It is held until the run leaves the file, through every
// rename. The run that holds it removes its file before it lets go, so a
// run that took the lock checks that the file is still there under its
// name; otherwise it was no one's, and the run takes the lock again. A lock
// file that cannot be made or opened (a folder the user may not write, a
// name another user put there) leaves the folder's lock and the check
// before the replace: an edit is then refused, never lost.
SaveFailure SaveFile::lockRuns(int folder) {
  runLock_ = Descriptor();
  removesLockFile_ = false;
  TemporaryFile::installCleanup();
  // An error met is tried again, as a lock held is, and told if it stays.
  std::error_code met;
  SaveFailure f = whileLocked(
      lockWait_,
      [&]() -> std::optional<SaveFailure> {
        // A lock file made is the cleanup's to remove from the moment it
        // is known to be the run's.
        os::FatalSignalsHeld signals;
        auto opened = host().openLockFile(folder);
        if (!opened)
          return SaveFailure{};
        Descriptor fd(*opened);
        auto lock = host().tryLockFile(fd.get());
        if (lock && *lock == os::Lock::NotKept) {
          // No run can hold it: it goes again at once, where it is ours.
          auto st = host().statusOf(fd.get());
          auto ours = st ? lockFileIsOurs(folder, *st) : st.error();
          if (ours && *ours)
            host().remove(folder, os::kLockFileName);
          return SaveFailure{};
        }
        if (!lock || *lock == os::Lock::Busy) {
          met = lock.error();
          return std::nullopt;
        }
        auto held = host().statusOf(fd.get());
        auto named = statusIfThere(folder, os::kLockFileName);
        met = held ? named.error() : held.error();
        if (met == os::folderMoved())
          return movedFromLock(folder, held);
        // Removed by the run before, or replaced: no one's lock.
        if (met || !*named || !os::sameFile(**named, *held))
          return std::nullopt;
        auto ours = lockFileIsOurs(folder, *held);
        met = ours.error();
        if (met)
          return std::nullopt;
        removesLockFile_ = *ours;
        lockFile_ = *held;
        if (removesLockFile_)
          os::holdTemporary(os::TemporarySlot::Lock, folder, os::kLockFileName);
        runLock_ = std::move(fd);
        return SaveFailure{};
      },
      failed(SaveErrc::locked));
  if (f.code == SaveErrc::locked && met)
    return failed(met, "cannot lock its folder's lock file");
  return f;
}

SaveFailure SaveFile::open(const std::string &fn, saveData &record,
                           bool toWrite) {
  switchTo(fn);
  if (!toWrite)
    return readSave(fn, record);
  std::memset(&record, 0, sizeof record);
  if (SaveFailure f = claim()) {
    // A save in a folder still to be made: the write tells what is wrong.
    if (f.code == std::errc::no_such_file_or_directory) {
      seen_ = Seen();
      return {};
    }
    return f;
  }
  return movedAway(readLocated(record));
}

// Reads the record from the file the walk found, opened without following
// a link and checked to be that file. A file that is not there reads as
// all zero. What was read is what the writes must find.
SaveFailure SaveFile::readLocated(saveData &record) {
  int dir = place_.dir();
  // A pipe or a device is read as it is; a regular file is opened so that
  // a FIFO swapped in meanwhile is not waited on.
  Access access =
      place_.inPlace ? accessFor(dir, place_.leaf) : Access::ReadNow;
  Descriptor fd;
  FileStatus st;
  SaveFailure f = openAsFound(access, walkFound(), fd, st);
  // A save another program renamed over the one the walk found is the one
  // to read: nothing was read yet that its save could overtake. A name
  // that became anything but a regular file is refused.
  for (int look = 0;
       f.code == SaveErrc::swappedIn && !place_.inPlace && look < 3; ++look) {
    auto now = host().status(dir, place_.leaf, false);
    if (!now || now->kind != FileKind::Regular)
      break;
    place_.seen = *now;
    f = openAsFound(access, walkFound(), fd, st);
  }
  if (f.code == std::errc::no_such_file_or_directory) {
    seen_ = Seen();
    return {};
  }
  if (f)
    return f;
  std::string read;
  if (SaveFailure failure = readRecord(fd.get(), record, &read))
    return failure;
  if (!place_.inPlace)
    seen_ = Seen{true, st, std::move(read)};
  return {};
}

// Opens the target without following a link, and checks it is the file
// found before (expected; st is its status): where none was, a regular
// file.
SaveFailure SaveFile::openAsFound(Access access, const FileStatus *expected,
                                  Descriptor &fd, FileStatus &st) const {
  auto opened = host().openFile(place_.dir(), place_.leaf, access);
  if (!opened)
    return failed(changedName(opened.error()));
  fd = Descriptor(*opened);
  auto status = host().statusOf(fd.get());
  if (!status)
    return failed(status.error());
  bool asFound = expected ? os::sameFile(*status, *expected)
                          : status->kind == FileKind::Regular;
  if (!asFound)
    return failed(SaveErrc::swappedIn);
  st = *status;
  return {};
}

void SaveFile::switchTo(const std::string &fn) {
  leave();
  name_ = fn;
}

SaveFailure SaveFile::leave() {
  const bool told = movedTold_;
  SaveFailure failure = movedAway(unlockRuns(place_.folder.get(), place_.where),
                                  {os::kLockFileName});
  // That the folder moved was told with the failure that met it first.
  if (told && failure.leftInMovedFolder)
    failure.code.clear();
  place_ = Location();
  located_ = false;
  saved_ = movedTold_ = false;
  seen_.reset();
  settled_.reset();
  return failure;
}

// Lets go the lock of the lock file of folder (as a path, where), and
// before, while it is held, removes its file where it is the run's: a run
// that waits for it then finds it gone, and takes another. A lock file
// that cannot be removed is the failure.
SaveFailure SaveFile::unlockRuns(int folder, const std::string &where) {
  if (!runLock_.valid())
    return {};
  std::error_code error;
  if (removesLockFile_) {
    auto named = statusIfThere(folder, os::kLockFileName);
    error = named.error();
    if (!error && *named && os::sameFile(**named, lockFile_)) {
      os::FatalSignalsHeld signals;
      error = host().remove(folder, os::kLockFileName);
      if (error == std::errc::no_such_file_or_directory)
        error.clear();
    }
  }
  {
    os::FatalSignalsHeld signals;
    os::releaseTemporary(os::TemporarySlot::Lock);
  }
  runLock_ = Descriptor();
  removesLockFile_ = false;
  if (!error)
    return {};
  return failed(error, "cannot remove its lock file " +
                           echoed(pathPrefix(where) + os::kLockFileName));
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
    if (SaveFailure f = claim())
      return f;
  if (place_.inPlace)
    return writeInPlace(bytes);
  Backups byDefault;
  return movedAway(replace(bytes, backups ? *backups : byDefault));
}

// Whether the save's folder is known to be no longer where its path
// leads: the system says so, or the path leads to no folder or another.
// A folder that cannot be looked at (a disk failing) is not known moved.
bool SaveFile::folderMoved() const {
  auto here = host().status(place_.folder.get(), ".", true);
  if (!here)
    return here.error() == os::folderMoved();
  auto there = host().status(kWorkingFolder, place_.where, true);
  if (!there)
    return there.error() == std::errc::no_such_file_or_directory ||
           there.error() == std::errc::not_a_directory;
  return !os::sameFile(*here, *there);
}

// A failure met once the save's folder was renamed or moved is that,
// whichever step met it: the names the step looked at went with the
// folder, and whatever took the folder's place is no concern of the
// run's. Told as saved where the run had written the save, with the names
// it left (and those of more, ones not in failure), which are in the
// folder that moved.
SaveFailure SaveFile::movedAway(SaveFailure failure,
                                std::vector<std::string> more) {
  if (!failure || !located_ || place_.inPlace || !folderMoved())
    return failure;
  SaveFailure moved = failed(saved_ ? SaveErrc::movedSaved : SaveErrc::moved);
  const std::string prefix = pathPrefix(place_.where);
  for (const std::string &name : failure.left)
    moved.left.push_back(name.rfind(prefix, 0) == 0 ? name.substr(prefix.size())
                                                    : name);
  moved.left.insert(moved.left.end(), more.begin(), more.end());
  moved.leftInMovedFolder = true;
  movedTold_ = true;
  return moved;
}

// Writes the record into the device or FIFO the walk found, through a
// descriptor checked to be that file, and syncs it where it holds anything
// to sync: a block device's write is not done until it is on the device.
SaveFailure SaveFile::writeInPlace(const unsigned char *bytes) {
  Descriptor fd;
  FileStatus st;
  if (SaveFailure f = openAsFound(Access::Write, walkFound(), fd, st))
    return f;
  std::error_code error = os::writeAll(fd.get(), bytes, kRecordSize);
  if (!error) {
    error = host().sync(fd.get());
    if (error == std::errc::not_supported)
      error.clear();
  }
  std::error_code closed = fd.close();
  if (error || closed)
    return failed(error ? error : closed);
  return {};
}

// A name opened without following a link that is one: it was swapped in
// after the walk looked. Relative to the working folder, links are the
// user's own path, and ELOOP means what it says.
std::error_code SaveFile::changedName(std::error_code error) const {
  if (error == std::errc::too_many_symbolic_link_levels &&
      place_.dir() != kWorkingFolder)
    return make_error_code(SaveErrc::swappedIn);
  return error;
}

// Settles what a run cut short left set aside beside the save the walk
// found, before the save is read: a change this makes to the save's own
// file (a second name of it replaced) is then no change the run did not
// see. Nothing that goes wrong here stops the run, which is told of it.
std::optional<SetAside> SaveFile::settle(const Location &found) {
  const int folder = found.folder.get();
  const std::string backup = found.leaf + backupSuffix_;
  std::optional<Examined> examined =
      examineSetAside(folder, found.leaf, backup);
  if (!examined)
    return std::nullopt;
  const std::string aside = backup + kSetAside;
  const std::string where = pathPrefix(found.where);
  SetAside told{where + backup, SetAside::PutBack, "", examined->why};
  std::error_code error;
  switch (examined->action) {
  case Examined::DropName:
    error = host().remove(folder, aside);
    break;
  case Examined::PutBack:
    error = host().renameNoReplace(folder, aside, backup);
    break;
  case Examined::PutBackOver:
    error = host().rename(folder, aside, backup);
    break;
  case Examined::Keep: {
    auto kept = moveToNumbered(folder, aside, backup);
    error = kept.error();
    if (kept) {
      told.outcome = SetAside::Kept;
      told.keptAs = where + *kept;
    }
    break;
  }
  case Examined::Leave:
    told.outcome = SetAside::Left;
    return told;
  }
  if (error) {
    told.outcome = SetAside::Left;
    told.why = "it could not be moved: " + error.message();
    return told;
  }
  // The rename over the save that follows syncs the folder again; a
  // settling that a power cut takes back is found by the next run.
  syncFolder(folder);
  return told;
}

// The names a failure left, as paths from the working folder.
SaveFailure SaveFile::inFolder(SaveFailure failure) const {
  for (std::string &name : failure.left)
    name = pathPrefix(place_.where) + name;
  return failure;
}

// Opens the regular file the walk found at the target, if it is there
// (old), without following a link, and checks it is a regular file still.
SaveFailure SaveFile::openOld(Descriptor &fd,
                              std::optional<FileStatus> &old) const {
  const int folder = place_.folder.get();
  // A program that renames its save over this one between the look and
  // the open has saved: the file it left is the one to check.
  for (int look = 0;; ++look) {
    auto named = host().status(folder, place_.leaf, false);
    if (named.error() == std::errc::no_such_file_or_directory)
      return {};
    if (!named)
      return failed(named.error());
    if (named->kind != FileKind::Regular)
      return failed(SaveErrc::swappedIn);
    FileStatus st;
    SaveFailure f = openAsFound(Access::ReadNow, &*named, fd, st);
    if (f.code == SaveErrc::swappedIn && look < 2)
      continue;
    // Gone between the look and the open: changed as much as swapped.
    if (f.code == std::errc::no_such_file_or_directory)
      return failed(SaveErrc::swappedIn);
    if (f)
      return f;
    old = st;
    return {};
  }
}

// Whether the file, open as fd where it is there (old), is the one the run
// last read or wrote, unchanged: another program (the game) may have saved
// meanwhile, and its save must not be written over unseen. Times tell a
// change only to their clock's grain, so the bytes are compared too.
SaveFailure SaveFile::unchangedSinceRead(int fd,
                                         const std::optional<FileStatus> &old) {
  if (!seen_)
    return {}; // a target the run never read
  if (!seen_->exists || !old)
    return seen_->exists == bool(old) ? SaveFailure{}
                                      : failed(SaveErrc::overtaken);
  const FileStatus &then = seen_->status;
  if (!sameBytesTime(then, *old) || then.changed != old->changed)
    return failed(SaveErrc::overtaken);
  return headUnchanged(fd);
}

// Whether the file open as fd begins with the bytes the run last read or
// wrote there: overtaken where it does not.
SaveFailure SaveFile::headUnchanged(int fd) const {
  unsigned char head[kRecordSize];
  auto got = os::readUpTo(fd, head, kRecordSize);
  if (!got)
    return failed(got.error());
  if (seen_->head != std::string(head, head + *got))
    return failed(SaveErrc::overtaken);
  return {};
}

// Whether what a swap took out of the save's place, now at name, is the
// file the run read (old, and the bytes it saw), unchanged: none, or
// overtaken where another program saved meanwhile, or in use where one
// still holds it open to write. A program (the game) that opened the save
// before the swap may write to it yet, and its write would go to the file
// that goes now: where the system can tell, the run waits until no one
// holds the file open to write, a moment at most, and only then looks at
// its bytes.
SaveFailure SaveFile::checkTakenOut(const std::string &name,
                                    const FileStatus &old) const {
  auto opened = host().openFile(place_.folder.get(), name, Access::ReadNow);
  if (!opened)
    return failed(changedName(opened.error()));
  Descriptor fd(*opened);
  auto st = host().statusOf(fd.get());
  if (!st)
    return failed(st.error());
  if (!os::sameFile(*st, old))
    return failed(st->kind == FileKind::Regular ? SaveErrc::overtaken
                                                : SaveErrc::swappedIn);
  if (!sameBytesTime(*st, old))
    return failed(SaveErrc::overtaken);
  SaveFailure held = whileLocked(
      kWritersWait,
      [&]() -> std::optional<SaveFailure> {
        auto writers = host().openToWriteElsewhere(fd.get());
        if (!writers)
          return failed(writers.error());
        if (*writers && **writers)
          return std::nullopt;
        return SaveFailure{};
      },
      failed(os::inUse()));
  if (held)
    return held;
  st = host().statusOf(fd.get());
  if (!st)
    return failed(st.error());
  if (!sameBytesTime(*st, old))
    return failed(SaveErrc::overtaken);
  if (!seen_ || !seen_->exists)
    return {};
  return headUnchanged(fd.get());
}

// Puts the new file temp in the save's place, the old file being old (none
// for a save the run makes), with the fatal signals held. A new save takes
// a name that must still be free. Where the file system can swap two names
// in one step, the new file is swapped with the old one, and what came out
// is looked at: where another program (the game) saved in between, what
// came out is its save, which is swapped back, and the run refuses
// (overtaken), as it does where the game still holds it open to write
// (in use); otherwise temp holds the old file now, to be discarded.
// Elsewhere the rename is made, and the look by name just before it is the
// last: a save written between the two is lost.
SaveFailure SaveFile::putInPlace(TemporaryFile &temp,
                                 const std::optional<FileStatus> &old) {
  const std::string &leaf = place_.leaf;
  if (!old) {
    std::error_code error = temp.renameToNew(leaf);
    return failed(error == std::errc::file_exists
                      ? make_error_code(SaveErrc::overtaken)
                      : error);
  }
  auto swapped = temp.exchangeWith(leaf);
  if (!swapped)
    return failed(swapped.error());
  if (!*swapped)
    return failed(temp.renameTo(leaf));
  if (SaveFailure f = checkTakenOut(temp.name(), *old)) {
    auto back = temp.exchangeWith(leaf);
    if (back && *back)
      return f;
    // The save holds the run's record, and what another program saved is
    // under the temporary name: it stays, and is told.
    SaveFailure failure = failed(SaveErrc::overtaken);
    failure.left.push_back(temp.name());
    temp.release();
    return failure;
  }
  // What came out is the old file, which temp now holds, until the caller
  // discards it: the replace is done.
  return {};
}

// One replace, from its first look at the old file to its end: what each
// phase found, made, and must take back where a later one fails. Declared
// in the order it is taken apart: the pending backup goes first, then the
// new file, then the old file's descriptor.
struct SaveFile::Replacing {
  Replacing(int folder, const std::string &leaf)
      : folder(folder), leaf(leaf), temp(folder, os::TemporarySlot::Record),
        pending(folder) {}

  int folder;
  const std::string &leaf;
  os::Descriptor oldFile;
  std::optional<os::FileStatus> old; // none: the save is new
  std::string key;                   // the file's identity, for Backups
  bool notASave = false;             // kept before it is replaced
  bool backedUp = false;
  TemporaryFile temp;
  PendingBackup pending;
};

// Checks that the old file is still the one the run read, and may be
// replaced (promise 3: nothing is done to a file another program saved).
SaveFailure SaveFile::check(Replacing &r) {
  if (SaveFailure f = openOld(r.oldFile, r.old))
    return f;
  if (SaveFailure f = unchangedSinceRead(r.oldFile.get(), r.old))
    return f;
  auto key = identity(r.folder, r.leaf);
  if (!key)
    return failed(key.error());
  r.key = *key;
  if (r.old)
    if (SaveFailure f = mayReplace(r.folder, r.leaf, *r.old))
      return f;
  return {};
}

// Writes the new record beside the old file, synced, with the old file's
// owner, mode and attributes (promises 1 and 6: whole or nothing left).
SaveFailure SaveFile::stage(Replacing &r, const unsigned char *bytes) {
  const bool exists = bool(r.old);
  return inFolder(
      r.temp.write([&](int fd) { return os::writeAll(fd, bytes, kRecordSize); },
                   exists ? r.oldFile.get() : -1, exists ? &*r.old : nullptr));
}

// Keeps the backup that is due, durable before the replace can be
// (promises 2, 4 and 5). The record is all a save holds; a file of another
// size (an empty one aside, which holds nothing) is something else, and is
// kept before it is replaced, under a name that is free.
SaveFailure SaveFile::backUp(Replacing &r, Backups &backups) {
  r.notASave = r.old && r.old->size != kRecordSize && r.old->size;
  bool asked = backups.everyFile && backups.policy.method != BackupMethod::None;
  if (!r.old || !(asked || r.notASave) || backups.made.count(r.key))
    return {};
  BackupPolicy policy = backups.policy;
  if (policy.method == BackupMethod::None)
    policy.method = BackupMethod::Existing;
  // The old file's data, which the program that wrote it (a game) may
  // never have synced, is durable before a backup's name can be: a linked
  // backup is that data, and a power cut could otherwise leave the name
  // with no bytes.
  if (std::error_code error = host().sync(r.oldFile.get()))
    return failed(error, "cannot make a backup");
  if (SaveFailure f = wendrake::keepBackup(r.folder, r.leaf, *r.old, policy,
                                           !r.notASave, r.pending))
    return f;
  // Durable before the replace can be: otherwise a power cut could leave
  // the new save without the backup of the old.
  if (std::error_code error = syncFolder(r.folder))
    return failed(error, "cannot make a backup");
  r.backedUp = true;
  return {};
}

// Puts the new file in the old one's place, after a last look by name
// that it is still the file checked (promises 1 and 3); called with the
// fatal signals held. A rename that fails gives its error with no step:
// the caller says what it could not replace.
SaveFailure SaveFile::commit(Replacing &r) {
  // Windows replaces no file that is held open, even shared; nothing more
  // is read from it.
  r.oldFile.close();
  auto now = host().status(r.folder, r.leaf, false);
  if (r.old ? !now || !sameBytesTime(*now, *r.old)
            : now.error() != std::errc::no_such_file_or_directory)
    return failed(SaveErrc::overtaken);
  return putInPlace(r.temp, r.old);
}

// Takes back all the run made (promises 3 and 6), and names what it could
// not.
SaveFailure SaveFile::takeBack(Replacing &r, SaveFailure f) {
  // Windows takes no name away from a file held open, as the old file is,
  // under the backup's name too.
  r.oldFile.close();
  for (const std::string &name : r.pending.undo())
    f.left.push_back(name);
  if (r.temp.discard())
    f.left.push_back(r.temp.name());
  return inFolder(f);
}

// The replace is done: what later writes of the run must know, and what
// must be durable before the run may say it saved (promises 4 and 8).
SaveFailure SaveFile::publish(Replacing &r, const unsigned char *bytes,
                              Backups &backups, std::error_code leftOver) {
  // The old file, where a swap took it out, goes now; a name that cannot
  // go is told, as an older backup's is.
  std::string oldName = r.temp.name();
  std::error_code oldLeft = r.temp.discard();
  if (oldLeft)
    r.temp.release();
  // From here on the file is no longer as the run found it: a later write
  // keeps no backup of the run's own work, whether the file was there or
  // is new; nor of a backup the run made, which holds no one else's work.
  backups.made.insert(r.key);
  if (r.backedUp)
    if (auto made = identity(r.folder, r.pending.made.name()))
      backups.made.insert(*made);
  if (r.backedUp && r.notASave)
    backups.kept = KeptFile{r.old->size, r.pending.made.name(), place_.linked};
  if (r.backedUp && r.pending.olderKept)
    backups.numberedInstead = Backups::Numbered{r.pending.made.name(),
                                                r.leaf + backups.policy.suffix};
  // What the next write must find: this record, in the file just renamed.
  // Where it cannot be looked at, no status matches, and the next write is
  // refused rather than made over a file unseen.
  auto written = host().status(r.folder, r.leaf, false);
  seen_ = Seen{true, written ? *written : os::FileStatus(),
               std::string(bytes, bytes + kRecordSize)};
  // The older backup that could not go stays where it was set aside, and
  // is told: put back now, it would take the name of the backup just made.
  const std::string older = r.pending.older.name();
  if (leftOver)
    r.pending.older.release();
  // The rename, and a backup's link, are durable only once the folder is
  // synced too. What is left is told, by the failure's words or as left.
  SaveFailure f;
  std::vector<std::string> named; // in the failure's words
  if (std::error_code synced = syncFolder(r.folder)) {
    f = failed(synced, "saved, but its folder could not be synced");
  } else if (oldLeft) {
    f = failed(oldLeft, "saved, but its old file is left as " + oldName);
    named.push_back(oldName);
    oldLeft.clear();
  } else if (leftOver) {
    f = failed(leftOver, "saved, but its older backup is left as " + older);
    named.push_back(older);
    leftOver.clear();
  }
  if (oldLeft)
    f.left.push_back(oldName);
  if (leftOver)
    f.left.push_back(older);
  return movedAway(inFolder(f), named);
}

// Writes the bytes to a new file beside the old one and renames it over
// the old one: the save is either whole or replaced, never half written.
// Everything is done to the old file as it was opened, checked against
// what the run read; a backup it keeps first is durable before the replace
// can be, and is taken back where the replace fails.
SaveFailure SaveFile::replace(const unsigned char *bytes, Backups &backups) {
  Replacing r(place_.folder.get(), place_.leaf);
  if (SaveFailure f = check(r))
    return f;
  if (SaveFailure f = stage(r, bytes))
    return f;
  backups.kept.reset();
  backups.numberedInstead.reset();
  // A failure from here on takes back all the run made.
  if (SaveFailure f = backUp(r, backups))
    return takeBack(r, f);
  SaveFailure put;
  std::error_code leftOver;
  {
    // The replace, and the backup's becoming the run's to keep, are one
    // step for the cleanup of a fatal signal (promise 7).
    os::FatalSignalsHeld held;
    put = commit(r);
    if (!put || (put.code == SaveErrc::overtaken && !put.left.empty()))
      leftOver = r.pending.replaced();
  }
  // Swapped in, and what another program saved could not be swapped back:
  // the save is the run's, and its backup stays.
  if (put.code == SaveErrc::overtaken && !put.left.empty()) {
    saved_ = true;
    return inFolder(put);
  }
  if (put.code == SaveErrc::overtaken || put.code == SaveErrc::swappedIn ||
      (put && !put.step.empty()))
    return takeBack(r, put);
  if (put.code == std::errc::device_or_resource_busy)
    return takeBack(r, failed(put.code, "cannot replace a file that is a "
                                        "mount point of its own"));
  if (put)
    return takeBack(r,
                    failed(put.code, "cannot replace the file in its folder"));
  saved_ = true;
  return publish(r, bytes, backups, leftOver);
}

} // namespace wendrake
