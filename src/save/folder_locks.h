// The locks a run that writes in a folder holds there, from its read of a
// save to its last rename, so that no two runs edit one save at once: the
// folder's own lock, and that of the folder's lock file (kLockFileName),
// which every run of Wendrake that writes there takes, of either build and
// of every wine prefix. Both are waited for under one deadline, and a lock
// still held at its end is told in one form, whichever it is.
//
// States:
//   free      nothing held;
//   waiting   the folder's lock tried, then the lock file's, again and
//             again until the deadline; a wait of more than a second is
//             told once (waiting);
//   held      both held, or as many as the file system keeps; where the
//             lock file is the run's own (made by it, or a leftover of a
//             run of its user's), the cleanup's slot names it;
//   released  the lock file removed where it is the run's, then its lock
//             let go (release()). The folder's own lock is held by the
//             folder's descriptor, and goes when its owner closes it.
#ifndef WENDRAKE_SAVE_FOLDER_LOCKS_H
#define WENDRAKE_SAVE_FOLDER_LOCKS_H

#include "platform/system.h"
#include "save/failure.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace wendrake {

class FolderLocks {
public:
  explicit FolderLocks(std::chrono::milliseconds wait) : wait_(wait) {}
  // A lock file that cannot be removed here is left: the owner who wants
  // to tell it calls release() first.
  ~FolderLocks() { (void)release(); }
  FolderLocks(const FolderLocks &) = delete;
  FolderLocks &operator=(const FolderLocks &) = delete;

  // Takes the locks of the folder open as folder, at where (a path from
  // the working folder, for messages), waiting for another run's. A file
  // system that keeps no locks is edited without them; a lock file that
  // cannot be made or opened (a folder the user may not write) leaves the
  // folder's lock and the checks before the replace: an edit is then
  // refused, never lost. On a failure nothing is held.
  SaveFailure take(int folder, const std::string &where);
  // Whether the lock file's lock is held: then no other run writes in the
  // folder until it is let go.
  bool holdsLockFile() const { return lockFd_.valid(); }
  // Removes the lock file where it is the run's, and lets its lock go. A
  // lock file that cannot be removed is the failure, which names it.
  [[nodiscard]] SaveFailure release();

  // What a dry run meets where a real run would take the locks, each tried
  // once, and nothing made: a lock another run holds now is no failure, a
  // folder that takes none or a lock file that is none is.
  static SaveFailure tryOnce(int folder, const std::string &where);

  // Told once, of a wait that has lasted a second, with the lock it waits
  // for ("its lock file .Wendrake-lock").
  std::function<void(const std::string &which)> waiting;

private:
  std::optional<SaveFailure> tryLockFile(int folder, std::error_code &met);

  std::chrono::milliseconds wait_;
  int folder_ = -1;
  std::string where_;
  os::Descriptor lockFd_;
  os::FileStatus lockFile_;
  bool removes_ = false; // the lock file is the run's to remove
};

// "its lock file saves/.Wendrake-lock", as messages name it; where is the
// folder's path (Location::where).
std::string lockFileNamed(const std::string &where);

} // namespace wendrake

#endif
