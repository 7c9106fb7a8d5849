// The backups a run keeps before it replaces a file, made durable before
// the replace can be, and taken back where the replace fails. Their names
// are GNU's (backup_names.h); when each is kept is the replace's
// (replace.h).
//
// States of one pending backup (PendingBackup):
//   none       nothing made;
//   copied     the old file linked (or where the folder takes no links,
//              copied) under a temporary name, checked to be the file the
//              run opened;
//   named      under its backup's name, still the run's: where that name
//              held an older simple backup, the older one is set aside
//              first (kSetAside), and only where a later run would settle
//              it; otherwise the backup goes by number;
//   kept       replaced(): the replace is done, the backup stays, and the
//              older one goes;
//   undone     undo(): the replace failed, the backup goes, and the older
//              one comes back; what cannot is told, and left for the next
//              run to settle.
#ifndef WENDRAKE_SAVE_BACKUPS_H
#define WENDRAKE_SAVE_BACKUPS_H

#include "platform/system.h"
#include "save/backup_names.h"
#include "save/failure.h"
#include "save/location.h"
#include "save/tempfile.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wendrake {

// The backups a run keeps, each file once, as the run found it before its
// first write to it: with -backup, of every file it replaces; and,
// whatever is asked, of a file that is no save, under a name that is free.
// A file the run made gets none.
struct Backups {
  BackupPolicy policy;    // the naming; its method None keeps only non-saves
  bool everyFile = false; // -backup was given
  std::set<FileKey> made; // each file the run has written
};

// A backup made for a replace that has not happened yet: the backup under
// its own name, and the older backup it took the name from, set aside.
// Until replaced(), both are the run's own: a replace that fails, or a run
// that is ended, puts the folder back as it was.
struct PendingBackup {
  explicit PendingBackup(int folder)
      : made(folder, os::TemporarySlot::Backup),
        older(folder, os::TemporarySlot::Older) {}
  ~PendingBackup() { (void)undo(); }
  PendingBackup(const PendingBackup &) = delete;
  PendingBackup &operator=(const PendingBackup &) = delete;

  // The replace is done: the backup stays, and the older one goes.
  [[nodiscard]] std::error_code replaced();
  // The replace failed: the backup goes, and the older one comes back.
  // Gives the names that could not be put back or removed, which are then
  // no longer ours: the older backup above all must stay under the name it
  // was set aside as, which the next run settles, not be removed.
  [[nodiscard]] std::vector<std::string> undo();

  TemporaryFile made;
  TemporaryFile older;
  // The simple backup's name held an older one that could not be set
  // aside, and the backup went by number instead.
  bool olderKept = false;
};

// Keeps the old file leaf of the open folder, whose status is old, under
// its backup name as policy names it, in pending. A simple backup replaces
// an older one of its name only where replaceOlder is set, and then sets
// the older one aside; otherwise the name must be free, and a numbered one
// is taken where it is not. A failure names its step, but for swappedIn:
// the old file's name led to another file meanwhile.
SaveFailure keepBackup(int folder, const std::string &leaf,
                       const os::FileStatus &old, const BackupPolicy &policy,
                       bool replaceOlder, PendingBackup &pending);

// The name under which a write would keep the file leaf of the open
// folder, a file that is no save, as the folder stands now: its simple
// backup name where that is free and numbers are not wanted, the next
// numbered one otherwise.
ErrorOr<std::string> keptName(int folder, const std::string &leaf,
                              const BackupPolicy &policy);

} // namespace wendrake

#endif
