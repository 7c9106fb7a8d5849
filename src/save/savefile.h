// The save a run is editing: the editor's access to its saves and their
// backups (a document it only reads is document.h's), and the save path's
// policy. What it promises, for every run that writes a file:
//   1. at any moment, a power cut included, the file holds its old bytes or
//      one state the run wrote, in order;
//   2. a backup's name is durable before the replace of its file can be;
//   3. a run that fails leaves every file as it was, backups included;
//   4. a backup is the file as it was before the run's first write to it,
//      and a file the run made gets none;
//   5. a file that is no save is kept before it is replaced, under a name
//      that is free;
//   6. a failed step leaves nothing in any folder;
//   7. a fatal signal removes the temporary files (see tempfile.h);
//   8. a run reports success only for what is durable;
//   9. a save another program makes while the run writes is never lost:
//      the newest is in the file when the run ends, whatever it reports,
//      where the file system swaps names in one step (see replace.h).
//
// A SaveFile owns what belongs to one open save: where its real file is
// (location.h), the locks of that folder while the run writes
// (folder_locks.h), and what runs cut short left there, settled
// (settle.h); each write is a replace (replace.h) or a write in place.
// Everything it does to the save is done relative to that folder, so any
// path the system can open can be saved.
//
// States of one SaveFile:
//   unnamed   nothing to write to;
//   named     a target, not yet located (switchTo(): a file never read);
//   held      located: its folder's locks held, what runs cut short left
//             settled, and what the run read of it known; each write
//             replaces it, or writes it in place;
//   left      the locks let go and the lock file removed (leave()), and
//             named again.
#ifndef WENDRAKE_SAVE_SAVEFILE_H
#define WENDRAKE_SAVE_SAVEFILE_H

#include "platform/system.h"
#include "record/Osl.h"
#include "save/backups.h"
#include "save/failure.h"
#include "save/folder_locks.h"
#include "save/location.h"
#include "save/replace.h"
#include "save/settle.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendrake {

// The record as every write leaves it in the file: marked as loaded.
saveData asWritten(saveData record);

// Reads fn as SaveFile::open does, its links followed by the same rule,
// into an all-zero record, but neither locks its folder nor holds it: for
// a save that is only looked at. A file that is not there reads as all
// zero where missingIsZero is set, as a save to be made does, and is a
// failure otherwise.
SaveFailure readSave(const std::string &fn, saveData &record,
                     bool missingIsZero = true);

// The key of the file a write of fn would go to, as the write locates
// it. A failure where locating fails.
ErrorOr<FileKey> fileKey(const std::string &fn);

// What a write of a file would meet, found as the write finds it, with
// nothing written (SaveFile::plan).
struct WritePlan {
  FileKey key;
  std::optional<KeptFile> kept;   // where a file that is no save would go
  std::optional<SetAside> settle; // what would become of one set aside
};

class SaveFile {
public:
  static constexpr std::chrono::milliseconds kLockWait{10000};

  // backupSuffix: that of the run's simple backups, by which an older
  // backup set aside (kSetAside) is known for the save it belongs to.
  explicit SaveFile(std::chrono::milliseconds lockWait = kLockWait,
                    std::string backupSuffix = os::kSimpleBackupSuffix)
      : locks_(lockWait), backupSuffix_(std::move(backupSuffix)) {}
  ~SaveFile() { (void)leave(); }
  SaveFile(const SaveFile &) = delete;
  SaveFile &operator=(const SaveFile &) = delete;

  // Leaves the file held before, then takes fn and reads its first 598
  // bytes into an all-zero record (a shorter file fills its front). A file
  // that does not exist, or whose folder does not, reads as all zero: that
  // is how a new save starts. Any other failure is returned, and the
  // record is all zero. Where the run will write fn (toWrite), the read is
  // the one its writes build on, and its folder is locked from here on. A
  // run that only reads takes no lock, and keeps none from a run that
  // writes.
  SaveFailure open(const std::string &fn, saveData &record,
                   bool toWrite = true);

  // Leaves the file held before and makes fn the target without reading
  // it; its folder is locked by the first write.
  void switchTo(const std::string &fn);

  // Writes record, marked as loaded, as the 598 bytes of the target. A
  // regular file, or a missing one, is replaced whole through a temporary
  // file in its folder (replace.h), keeping a backup where backups asks
  // for one; without backups, only a file that is no save is kept. A
  // device or FIFO is written in place.
  WriteOutcome write(saveData record, Backups *backups = nullptr);

  // Lets go the folder's locks, removes the lock file where it is the
  // run's, and forgets the file. A lock file that cannot be removed is the
  // failure, which names it, and says the file was saved where it was.
  [[nodiscard]] SaveFailure leave();

  // What a write of the target would meet, for a dry run: locating it,
  // the locks (tried once: one that another run holds now is no failure),
  // what the replace refuses, and the name under which a file that is no
  // save would be kept; the failure the write would report, if any.
  // Neither reads nor writes the file.
  SaveFailure plan(const BackupPolicy &policy, WritePlan &plan) const;

  const std::string &name() const { return name_; }
  // What the last open or write found set aside by a run cut short beside
  // the file, and settled (once for each file, before it is read): told
  // once.
  std::optional<SetAside> takeSettled() {
    return std::exchange(settled_, std::nullopt);
  }
  // How many temporary files of dead runs the last open or write removed
  // from the file's folder: told once.
  std::size_t takeSwept() { return std::exchange(swept_, 0); }
  // Told once, of a wait for a lock that has lasted a second, with the
  // lock it waits for.
  void onWaiting(std::function<void(const std::string &which)> told) {
    locks_.waiting = std::move(told);
  }

private:
  SaveFailure claim();
  SaveFailure checkName(os::Location &found) const;
  SaveFailure readLocated(saveData &record);
  WriteOutcome writeInPlace(const unsigned char *bytes);
  bool folderMoved() const;
  SaveFailure movedAway(SaveFailure failure,
                        std::vector<std::string> more = {});
  WriteOutcome movedAway(WriteOutcome outcome);

  FolderLocks locks_;
  std::string backupSuffix_;
  std::optional<SetAside> settled_;
  std::size_t swept_ = 0;
  std::string name_;           // as the user gave it
  bool located_ = false;       // its folder, or that it is written in place
  os::Location place_;         // the real file, once located
  std::optional<Known> known_; // none for a target never read
  bool saved_ = false;         // the run replaced the file here
  bool movedTold_ = false;     // that its folder moved was told
};

} // namespace wendrake

#endif
