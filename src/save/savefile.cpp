#include "save/savefile.h"

#include "formats/text.h"
#include "save/folder_names.h"

#include <cstring>

namespace wendrake {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;
using os::kWorkingFolder;
using os::Location;

namespace {

// Inside the save path a name is the folder's own; each leaves it as a
// path from the working folder, the folder being at where. Names left in
// a folder that moved stay its own: no path leads to them any more.
SaveFailure fromWorkingFolder(SaveFailure failure, const std::string &where) {
  if (!failure.leftInMovedFolder)
    for (std::string &name : failure.left)
      name = pathPrefix(where) + name;
  return failure;
}

WriteOutcome fromWorkingFolder(WriteOutcome outcome, const std::string &where) {
  outcome.failure = fromWorkingFolder(std::move(outcome.failure), where);
  const std::string prefix = pathPrefix(where);
  if (!outcome.keptOthers.empty())
    outcome.keptOthers = prefix + outcome.keptOthers;
  if (outcome.kept)
    outcome.kept->backup = prefix + outcome.kept->backup;
  if (outcome.numberedInstead) {
    outcome.numberedInstead->backup = prefix + outcome.numberedInstead->backup;
    outcome.numberedInstead->older = prefix + outcome.numberedInstead->older;
  }
  return outcome;
}

// Where names fold case, a file whose name differs from the save's only by
// case (two saves that Linux made in one folder, under wine) would be met
// by every name the run gives beside the save, its backups among them:
// refused, with nothing made, naming it.
SaveFailure sharesItsNames(int folder, const std::string &leaf) {
  auto other = otherCaseOf(folder, leaf);
  if (!other)
    return lookFailed(other.error());
  if (other->empty())
    return {};
  return failed(SaveErrc::caseTwin,
                "its folder holds " + echoed(*other) + " too");
}

// How to read the file at name in dir, which may be no regular file. A pipe
// is read until its writers close it, unless the run is one of them: then
// it is read for what it holds now, which may be nothing. A FIFO is never
// waited on to be opened: one that has no writer holds nothing.
Access accessFor(int dir, const std::string &name) {
  auto st = host().status(dir, name, true);
  if (st && st->kind == FileKind::Fifo && host().writesTo(*st))
    return Access::ReadNow;
  return Access::ReadStream;
}

// A name opened without following a link that is one: it was swapped in
// after it was located. Relative to the working folder, links are the
// user's own path, and ELOOP means what it says.
std::error_code changedName(const Location &found, std::error_code error) {
  if (error == std::errc::too_many_symbolic_link_levels &&
      found.dir() != kWorkingFolder)
    return os::swappedIn();
  return error;
}

// Opens the file located without following a link, and checks that
// it is that file (st is its status): where none was located, a
// regular file.
SaveFailure openFound(const Location &found, Access access, Descriptor &fd,
                      FileStatus &st) {
  auto opened = host().openFile(found.dir(), found.leaf, access);
  if (!opened)
    return failed(changedName(found, opened.error()));
  fd = Descriptor(*opened);
  auto status = host().statusOf(fd.get());
  if (!status)
    return lookFailed(status.error());
  bool asFound = found.seen ? os::sameFile(*status, *found.seen)
                            : status->kind == FileKind::Regular;
  if (!asFound)
    return failed(os::swappedIn());
  st = *status;
  return {};
}

// How the file located is opened to be read: a pipe or a device as
// it is; a regular file so that a FIFO swapped in meanwhile is not waited
// on.
Access readAccess(const Location &found) {
  return found.inPlace ? accessFor(found.dir(), found.leaf) : Access::ReadNow;
}

// Opens the file located to read it. A save another program renamed
// over the one located is the one to read: nothing was read yet
// that its save could overtake. A name that became anything but a regular
// file is refused. found holds the file opened from here on.
SaveFailure openToRead(Location &found, Descriptor &fd, FileStatus &st) {
  SaveFailure f = openFound(found, readAccess(found), fd, st);
  for (int look = 0; f.code == os::swappedIn() && !found.inPlace && look < 3;
       ++look) {
    auto now = host().status(found.dir(), found.leaf, false);
    if (!now || now->kind != FileKind::Regular)
      break;
    found.seen = *now;
    f = openFound(found, Access::ReadNow, fd, st);
  }
  return f;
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

// The key of the file located from fn.
ErrorOr<FileKey> fileKey(const Location &found, const std::string &fn) {
  if (!found.inPlace)
    return wendrake::fileKey(found.folder.get(), found.leaf);
  if (!found.seen)
    return FileKey{"name " + fn};
  return FileKey{"file " + std::to_string(found.seen->device) + ":" +
                 std::to_string(found.seen->inode)};
}

} // namespace

saveData asWritten(saveData record) {
  record.isLoaded = 1;
  return record;
}

// A run that only reads locates the file as one that writes does, and
// trusts the links on the way by the same rule: its report would show
// what a link another user planted leads to.
SaveFailure readSave(const std::string &fn, saveData &record,
                     bool missingIsZero) {
  std::memset(&record, 0, sizeof record);
  Location found;
  SaveFailure f = locateFile(fn, found);
  Descriptor fd;
  FileStatus st;
  if (!f)
    f = openToRead(found, fd, st);
  if (f.code == std::errc::no_such_file_or_directory && missingIsZero)
    return {};
  if (f)
    return f;
  return readRecord(fd.get(), record);
}

ErrorOr<FileKey> fileKey(const std::string &fn) {
  Location found;
  if (SaveFailure f = locateFile(fn, found))
    return f.code;
  return fileKey(found, fn);
}

SaveFailure SaveFile::plan(const BackupPolicy &policy, WritePlan &plan) const {
  plan = WritePlan();
  Location found;
  if (SaveFailure f = locateFile(name_, found))
    return f;
  auto key = fileKey(found, name_);
  if (!key)
    return failed(key.error());
  plan.key = *key;
  if (found.inPlace) {
    if (std::error_code error = host().mayWrite(found.dir(), found.leaf))
      return failed(error);
    return {};
  }
  const int folder = found.folder.get();
  if (SaveFailure f = FolderLocks::tryOnce(folder, found.where))
    return f;
  if (SaveFailure f = sharesItsNames(folder, found.leaf))
    return f;
  plan.settle = predictSettle(folder, found.leaf, backupSuffix_, found.where);
  auto old = host().status(folder, found.leaf, false);
  if (old.error() == std::errc::no_such_file_or_directory)
    return {};
  if (!old)
    return lookFailed(old.error());
  if (SaveFailure f = mayReplace(folder, found.leaf, *old))
    return f;
  if (old->size != kRecordSize && old->size) {
    BackupPolicy keeping = policy;
    if (keeping.method == BackupMethod::None)
      keeping.method = BackupMethod::Existing;
    auto name = keptName(folder, found.leaf, keeping);
    if (!name)
      return failed(name.error(), "cannot make a backup");
    plan.kept =
        KeptFile{old->size, pathPrefix(found.where) + *name, found.linked};
  }
  return {};
}

// Whether the file located is the one the name the user gave leads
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
      return lookFailed(given.error());
    auto real = host().status(found.folder.get(), found.leaf, false);
    if (!real && real.error() != std::errc::no_such_file_or_directory)
      return lookFailed(real.error());
    if (real && real->kind == FileKind::Link)
      return failed(os::swappedIn());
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
                      ? os::swappedIn()
                      : os::folderMoved());
  }
}

// Finds the real file behind name_, takes its folder's locks, which are
// then held, and settles what runs cut short left beside it; devices and
// FIFOs take no lock. On any failure, nothing is located.
SaveFailure SaveFile::claim() {
  Location found;
  if (SaveFailure f = locateFile(name_, found))
    return f;
  settled_.reset();
  swept_ = 0;
  if (!found.inPlace) {
    const int folder = found.folder.get();
    if (SaveFailure f = locks_.take(folder, found.where))
      return f;
    // What was located before the locks, another run may have replaced.
    SaveFailure f = checkName(found);
    if (!f)
      f = sharesItsNames(folder, found.leaf);
    if (f) {
      if (locks_.release()) {
        f.leftInMovedFolder = f.code == os::folderMoved();
        f.left.push_back(os::kLockFileName);
      }
      return fromWorkingFolder(std::move(f), found.where);
    }
    // No other run writes here while the lock file is held: a temporary
    // file of the user's that no one writes is a dead run's.
    if (locks_.holdsLockFile())
      swept_ = sweepLeftovers(folder);
    settled_ = settle(folder, found.leaf, backupSuffix_, found.where);
  }
  place_ = std::move(found);
  located_ = true;
  return {};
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
      known_ = Known();
      return {};
    }
    return f;
  }
  return movedAway(readLocated(record));
}

// Reads the record from the file located, opened without following
// a link and checked to be that file. A file that is not there reads as
// all zero. What was read is what the writes must find.
SaveFailure SaveFile::readLocated(saveData &record) {
  Descriptor fd;
  FileStatus st;
  SaveFailure f = openToRead(place_, fd, st);
  if (f.code == std::errc::no_such_file_or_directory) {
    known_ = Known();
    return {};
  }
  if (f)
    return f;
  std::string read;
  if (SaveFailure failure = readRecord(fd.get(), record, &read))
    return failure;
  if (!place_.inPlace)
    known_ = Known{true, st, std::move(read), {}};
  return {};
}

void SaveFile::switchTo(const std::string &fn) {
  (void)leave();
  name_ = fn;
}

SaveFailure SaveFile::leave() {
  const bool told = movedTold_, saved = saved_;
  SaveFailure failure = movedAway(locks_.release(), {os::kLockFileName});
  // That the folder moved was told with the failure that met it first.
  if (told && failure.leftInMovedFolder)
    failure.code.clear();
  if (failure && saved && failure.code != SaveErrc::movedSaved)
    failure.step = "saved, but " + failure.step;
  place_ = Location();
  located_ = false;
  saved_ = movedTold_ = false;
  known_.reset();
  settled_.reset();
  return failure;
}

WriteOutcome SaveFile::write(saveData record, Backups *backups) {
  record = asWritten(record);
  unsigned char bytes[kRecordSize];
  std::memcpy(bytes, &record, kRecordSize);
  if (!located_)
    if (SaveFailure f = claim())
      return refused(std::move(f));
  if (place_.inPlace)
    return writeInPlace(bytes);
  Backups byDefault;
  Replace replace(place_, known_, backups ? *backups : byDefault);
  WriteOutcome outcome = replace.run(bytes);
  if (outcome.saved()) {
    saved_ = true;
    known_ = replace.nowKnown();
  }
  return fromWorkingFolder(movedAway(std::move(outcome)), place_.where);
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
  SaveFailure moved = failed(saved_ ? make_error_code(SaveErrc::movedSaved)
                                    : os::folderMoved());
  moved.left = std::move(failure.left);
  moved.left.insert(moved.left.end(), more.begin(), more.end());
  moved.leftInMovedFolder = true;
  movedTold_ = true;
  return moved;
}

WriteOutcome SaveFile::movedAway(WriteOutcome outcome) {
  outcome.failure = movedAway(std::move(outcome.failure));
  return outcome;
}

// Writes the record into the device or FIFO located, through a
// descriptor checked to be that file, and syncs it where it holds anything
// to sync: a block device's write is not done until it is on the device.
WriteOutcome SaveFile::writeInPlace(const unsigned char *bytes) {
  Descriptor fd;
  FileStatus st;
  if (SaveFailure f = openFound(place_, Access::Write, fd, st))
    return refused(std::move(f));
  std::error_code error = os::writeAll(fd.get(), bytes, kRecordSize);
  if (!error) {
    error = host().sync(fd.get());
    if (error == std::errc::not_supported)
      error.clear();
  }
  std::error_code closed = fd.close();
  if (error || closed)
    return refused(failed(error ? error : closed));
  return replaced();
}

} // namespace wendrake
