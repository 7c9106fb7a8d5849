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
//   8. a run reports success only for what is durable.
//
// A SaveFile owns what belongs to one open save: where its real file is
// (location.h), the advisory lock on that folder while the run writes, and
// the temporary files of a replace (tempfile.h). Everything it does to the
// save is done relative to that folder, so any path the system can open
// can be saved.
#ifndef WENDRAKE_SAVE_SAVEFILE_H
#define WENDRAKE_SAVE_SAVEFILE_H

#include "platform/process.h"
#include "platform/system.h"
#include "record/Osl.h"
#include "save/backup.h"
#include "save/failure.h"
#include "save/location.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wendrake {

class TemporaryFile;

// What a replace kept of a file that was no save (longer or shorter than
// one), which the record alone would have lost.
struct KeptFile {
  std::uint64_t size;
  std::string backup; // its name in the folder of the real file
  bool throughLink;   // that folder is the one behind a link
};

// The backups a run keeps, each file once, as the run found it before its
// first write to it: with -backup, of every file it replaces; and,
// whatever is asked, of a file that is no save, under a name that is free.
// A file the run made gets none.
struct Backups {
  BackupPolicy policy;    // the naming; its method None keeps only non-saves
  bool everyFile = false; // -backup was given
  // "device:inode/name" of their folders: each file the run has written.
  std::set<std::string> made;
  std::optional<KeptFile> kept; // set by each replace of a non-save
  // Set by each replace whose simple backup went by number, its name being
  // held by an older backup that could not be set aside.
  struct Numbered {
    std::string backup; // the numbered name, in the folder of the real file
    std::string older;  // the simple one, which the older backup keeps
  };
  std::optional<Numbered> numberedInstead;
};

// What follows the name of an older simple backup set aside while a run
// replaces it ("a.sav~.Wendrake-older"), until the replace is done; found
// and settled by the next run that writes that save where the run was cut
// short.
constexpr const char *kSetAside = ".Wendrake-older";

// What a run found under the set-aside name of the save it writes, and did
// with it, or in a dry run would do. A run settles only a file it could
// have left there itself, and deletes none on an inference.
struct SetAside {
  enum Outcome {
    PutBack, // under its own name again: the save was never replaced
    Kept,    // under a name of its own: whether it is still needed is unknown
    Left,    // left as it is: no backup a run of this user's set aside, or
             // one that could not be moved
  };
  std::string backup; // the backup's name, as a path from the working folder
  Outcome outcome;
  std::string keptAs; // Kept: its new name, as a path from the working folder
  std::string why;    // Left: why
};

// The record as every write leaves it in the file: marked as loaded.
saveData asWritten(saveData record);

// Reads fn as SaveFile::open does, into an all-zero record, but neither
// locks its folder nor holds it: for a save that is only looked at.
// A file that is not there reads as all zero where missingIsZero is set,
// as a save to be made does, and is a failure otherwise.
SaveFailure readSave(const std::string &fn, saveData &record,
                     bool missingIsZero = true);

// The file a write of fn would go to, as the write walks to it: its
// folder's device and inode and its name there, or a device's own, so
// that every name of one file is one key. A failure where the walk fails.
ErrorOr<std::string> fileKey(const std::string &fn);

// What a write of a file would meet, found as the write finds it, with
// nothing written (SaveFile::plan).
struct WritePlan {
  std::string key;                // fileKey's
  std::optional<KeptFile> kept;   // where a file that is no save would go
  std::optional<SetAside> settle; // what would become of one set aside
};

class SaveFile {
public:
  static constexpr std::chrono::milliseconds kLockWait{10000};
  // How long a replace waits for a program that holds the old file open to
  // write it, as a game does for a moment while it saves.
  static constexpr std::chrono::milliseconds kWritersWait{2000};

  // backupSuffix: that of the run's simple backups, by which an older
  // backup set aside (kSetAside) is known for the save it belongs to.
  explicit SaveFile(std::chrono::milliseconds lockWait = kLockWait,
                    std::string backupSuffix = os::kSimpleBackupSuffix)
      : lockWait_(lockWait), backupSuffix_(std::move(backupSuffix)) {}
  ~SaveFile() { leave(); }
  SaveFile(const SaveFile &) = delete;
  SaveFile &operator=(const SaveFile &) = delete;

  // Leaves the file held before, then takes fn and reads its first 598
  // bytes into an all-zero record (a shorter file fills its front). A file
  // that does not exist, or whose folder does not, reads as all zero: that
  // is how a new save starts. Any other failure is returned, and the
  // record is all zero. Where the run will write fn (toWrite), the read is
  // the one its writes build on: its links are followed as a write follows
  // them, and its folder is locked from here on. A run that only reads
  // takes no lock, and keeps none from a run that writes.
  SaveFailure open(const std::string &fn, saveData &record,
                   bool toWrite = true);

  // Leaves the file held before and makes fn the target without reading
  // it; its folder is locked by the first write.
  void switchTo(const std::string &fn);

  // Writes record, marked as loaded, as the 598 bytes of the target. A
  // regular file, or a missing one, is replaced whole through a temporary
  // file in its folder, keeping the old file's mode, owner and group; a
  // failure at any step leaves every file as it was, backups included. A
  // device or FIFO is written in place. A regular file is first kept
  // under its backup name where backups asks for it; without backups,
  // only one that is no save is, named as by default.
  SaveFailure write(saveData record, Backups *backups = nullptr);

  // Lets go the folder's locks, removes the lock file where it is the
  // run's, and forgets the file. A lock file that cannot be removed is the
  // failure, which names it.
  SaveFailure leave();

  // What a write of the target would meet, for a dry run: the walk to it,
  // the lock (tried once: one that another run holds now is no failure),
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

private:
  // What the run last read of the file, or wrote to it: whether it was
  // there, its status, and its first bytes. A write goes ahead only over
  // that file, unchanged.
  struct Seen {
    bool exists = false;
    os::FileStatus status;
    std::string head; // up to kRecordSize bytes
  };

  SaveFailure claim();
  SaveFailure lock(int folder, const std::string &where);
  SaveFailure lockRuns(int folder);
  SaveFailure unlockRuns(int folder, const std::string &where);
  SaveFailure checkName(Location &found) const;
  SaveFailure readLocated(saveData &record);
  SaveFailure openAsFound(os::Access access, const os::FileStatus *expected,
                          os::Descriptor &fd, os::FileStatus &st) const;
  // What the walk found at the target, if anything.
  const os::FileStatus *walkFound() const {
    return place_.seen ? &*place_.seen : nullptr;
  }
  SaveFailure writeInPlace(const unsigned char *bytes);
  SaveFailure openOld(os::Descriptor &fd,
                      std::optional<os::FileStatus> &old) const;
  SaveFailure unchangedSinceRead(int fd,
                                 const std::optional<os::FileStatus> &old);
  SaveFailure headUnchanged(int fd) const;
  // A replace, in its phases (savefile.cpp), each keeping its promises.
  struct Replacing;
  SaveFailure replace(const unsigned char *bytes, Backups &backups);
  SaveFailure check(Replacing &r);
  SaveFailure stage(Replacing &r, const unsigned char *bytes);
  SaveFailure backUp(Replacing &r, Backups &backups);
  SaveFailure commit(Replacing &r);
  SaveFailure takeBack(Replacing &r, SaveFailure f);
  SaveFailure publish(Replacing &r, const unsigned char *bytes,
                      Backups &backups, std::error_code leftOver);
  SaveFailure putInPlace(TemporaryFile &temp,
                         const std::optional<os::FileStatus> &old);
  SaveFailure checkTakenOut(const std::string &name,
                            const os::FileStatus &old) const;
  std::error_code changedName(std::error_code error) const;

  std::optional<SetAside> settle(const Location &found);
  SaveFailure inFolder(SaveFailure failure) const;
  bool folderMoved() const;
  SaveFailure movedAway(SaveFailure failure,
                        std::vector<std::string> more = {});

  std::chrono::milliseconds lockWait_;
  std::string backupSuffix_;
  std::optional<SetAside> settled_;
  std::string name_;         // as the user gave it
  bool located_ = false;     // its folder, or that it is written in place
  Location place_;           // the real file, once located
  std::optional<Seen> seen_; // none for a target never read
  bool saved_ = false;       // the run replaced the file here
  bool movedTold_ = false;   // that its folder moved was told
  // The lock of the folder's lock file, which every Wendrake that writes
  // there takes, from the read of the file to the last rename; and whether
  // its file is the run's to remove when it lets go.
  os::Descriptor runLock_;
  os::FileStatus lockFile_;
  bool removesLockFile_ = false;
};

} // namespace wendrake

#endif
