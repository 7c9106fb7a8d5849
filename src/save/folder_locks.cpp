#include "save/folder_locks.h"

#include "formats/text.h"
#include "platform/process.h"
#include "save/location.h"
#include "save/tempfile.h"
#include "save/waiting.h"

namespace wendrake {

using os::Descriptor;
using os::FileStatus;
using os::host;

namespace {

using Clock = std::chrono::steady_clock;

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

// Whether the lock file st, in the folder open as folder, is the run's to
// remove when it lets go: made by a run of this user's (where root runs,
// made for the folder's owner, as root makes it).
ErrorOr<bool> lockFileIsOurs(int folder, const FileStatus &st) {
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

// A lock file holds nothing, and has no other name: one that does may be
// a save another user linked there, whose writers the run's own descriptor
// of it would count, or whose bytes a game locks.
bool isLockFile(const FileStatus &st) { return st.size == 0 && st.links <= 1; }

// The failure where the folder moved while its lock file was being
// taken: the lock file held (held), if it is the run's own, went with it.
SaveFailure movedFromLock(int folder, const FileStatus &held) {
  SaveFailure moved = failed(os::folderMoved());
  auto ours = lockFileIsOurs(folder, held);
  if (ours && *ours) {
    moved.left.push_back(os::kLockFileName);
    moved.leftInMovedFolder = true;
  }
  return moved;
}

} // namespace

std::string lockFileNamed(const std::string &where) {
  return "its lock file " + echoed(pathPrefix(where) + os::kLockFileName);
}

// The lock of the folder first: another run that edits a file of the
// folder holds it from its read to its last write, so no edit is lost
// between them. Then the lock file's, which every run that writes there
// takes, of either build and of every wine prefix (a folder's lock on
// Linux is the Linux build's alone, and a named mutex one prefix's), and
// which no lock of a game's on its save ever meets.
SaveFailure FolderLocks::take(int folder, const std::string &where) {
  (void)release();
  const Clock::time_point deadline = host().now() + wait_;
  bool told = false;
  auto tell = [&](const std::string &which) -> std::function<void()> {
    if (!waiting)
      return nullptr;
    return [this, &told, which] {
      if (!std::exchange(told, true))
        waiting(which);
    };
  };
  const std::string folderNamed = "its folder " + echoed(where);
  SaveFailure f = untilDeadline(
      deadline,
      [&]() -> std::optional<SaveFailure> {
        auto lock = host().tryLock(folder);
        if (SaveFailure failure = lockFailure(lock, where))
          return failure;
        if (*lock == os::Lock::Busy)
          return std::nullopt;
        return SaveFailure{};
      },
      failed(SaveErrc::locked, folderNamed), tell(folderNamed));
  if (f)
    return f;
  folder_ = folder;
  where_ = where;
  TemporaryFile::installCleanup();
  // An error met is tried again, as a lock held is, and told if it stays.
  std::error_code met;
  f = untilDeadline(
      deadline, [&] { return tryLockFile(folder, met); },
      failed(SaveErrc::locked, lockFileNamed(where)),
      tell(lockFileNamed(where)));
  if (f.code == SaveErrc::locked && met)
    return failed(met, "cannot lock " + lockFileNamed(where));
  return f;
}

// One try of the lock file's lock: done (a failure, or none), or none
// where it is to be tried again, with the error it met, if any. The run
// that holds the lock removes its file before it lets go, so a run that
// took the lock checks that the file is still there under its name;
// otherwise it was no one's, and the run takes the lock again.
std::optional<SaveFailure> FolderLocks::tryLockFile(int folder,
                                                    std::error_code &met) {
  // A lock file made is the cleanup's to remove from the moment it is
  // known to be the run's.
  os::FatalSignalsHeld signals;
  auto opened = host().openLockFile(folder, true);
  if (!opened)
    return SaveFailure{};
  Descriptor fd(*opened);
  auto st = host().statusOf(fd.get());
  if (!st) {
    met = st.error();
    return std::nullopt;
  }
  // Removed by the run before, which let go meanwhile: no one's lock.
  if (st->links == 0)
    return std::nullopt;
  if (!isLockFile(*st))
    return failed(SaveErrc::notALockFile, lockFileNamed(where_));
  auto lock = host().tryLockFile(fd.get());
  if (lock && *lock == os::Lock::NotKept) {
    // No run can hold it: it goes again at once, where it is ours.
    auto ours = lockFileIsOurs(folder, *st);
    if (ours && *ours)
      (void)host().remove(folder, os::kLockFileName);
    return SaveFailure{};
  }
  if (!lock || *lock == os::Lock::Busy) {
    met = lock.error();
    return std::nullopt;
  }
  auto named = statusIfThere(folder, os::kLockFileName);
  met = named.error();
  if (met == os::folderMoved())
    return movedFromLock(folder, *st);
  // Removed by the run before, or replaced: no one's lock.
  if (met || !*named || !os::sameFile(**named, *st))
    return std::nullopt;
  auto ours = lockFileIsOurs(folder, *st);
  met = ours.error();
  if (met)
    return std::nullopt;
  removes_ = *ours;
  lockFile_ = *st;
  if (removes_)
    os::holdTemporary(os::TemporarySlot::Lock, folder, os::kLockFileName);
  lockFd_ = std::move(fd);
  return SaveFailure{};
}

SaveFailure FolderLocks::release() {
  if (!lockFd_.valid())
    return {};
  std::error_code error;
  if (removes_) {
    auto named = statusIfThere(folder_, os::kLockFileName);
    error = named.error();
    if (!error && *named && os::sameFile(**named, lockFile_)) {
      os::FatalSignalsHeld signals;
      error = host().remove(folder_, os::kLockFileName);
      if (error == std::errc::no_such_file_or_directory)
        error.clear();
    }
  }
  {
    os::FatalSignalsHeld signals;
    os::releaseTemporary(os::TemporarySlot::Lock);
  }
  lockFd_ = Descriptor();
  removes_ = false;
  if (!error)
    return {};
  return failed(error, "cannot remove " + lockFileNamed(where_));
}

SaveFailure FolderLocks::tryOnce(int folder, const std::string &where) {
  if (SaveFailure f = lockFailure(host().tryLock(folder), where))
    return f;
  // A lock file that is not there is made by the run, which a dry run
  // does not do; one that cannot be opened, a real run passes over.
  auto opened = host().openLockFile(folder, false);
  if (!opened)
    return {};
  Descriptor fd(*opened);
  auto st = host().statusOf(fd.get());
  if (st && !isLockFile(*st))
    return failed(SaveErrc::notALockFile, lockFileNamed(where));
  return {};
}

} // namespace wendrake
