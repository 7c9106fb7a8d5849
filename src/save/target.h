// Where a run's edits go, and when: the commit rule of the walk as one
// object. The working record reaches the target file before the run shows
// anything, opens another file, stops, or ends, and not between two edits,
// so that a run of edits is written once. A dry target writes nothing: it
// prints what each write would change, and keeps what the run would have
// left in each file, by the file's key (any name of it), for the rest
// of the run.
#ifndef WENDRAKE_SAVE_TARGET_H
#define WENDRAKE_SAVE_TARGET_H

#include "record/Osl.h"
#include "save/savefile.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace wendrake {

class Target {
public:
  // Edits made before any file is opened go to this one.
  static constexpr const char *kUnnamed = "un-named.sav";

  Target(bool dry, Backups backups);

  // Leaves the file before (its pending write must be committed first),
  // and reads name into record: in a dry run, what the run would have
  // left there. toWrite as for SaveFile::open.
  SaveFailure open(const std::string &name, saveData &record, bool toWrite);
  // What name holds, or in a dry run would hold, now. A file that is not
  // there reads as all zero where missingIsZero is set, as a new save.
  SaveFailure read(const std::string &name, saveData &record,
                   bool missingIsZero = true) const;

  // The record is to be written: a write is due.
  void markDue() { due_ = true; }

  // Writes record to the target where a write is due: what the write
  // came to. A write refused leaves every file as it was.
  WriteOutcome commit(const saveData &record);
  // The file that was no save which the last commit kept, or in a dry run
  // would keep, before it wrote a record over it. Not a failure: the old
  // bytes are safe, and the user is told where.
  const std::optional<KeptFile> &kept() const { return kept_; }
  // In a dry run, what the last commit would have changed: the file as it
  // stands, or as the run would have left it, and as it would be written.
  struct Change {
    saveData was, now;
  };
  const std::optional<Change> &change() const { return change_; }

  // What the last open or commit found set aside by a run cut short beside
  // the file, and settled, or in a dry run would settle: told once.
  std::optional<SetAside> takeSettled();
  // Where the last commit's simple backup went by number instead, its name
  // holding an older backup that could not be set aside.
  const std::optional<NumberedInstead> &numberedInstead() const {
    return numberedInstead_;
  }

  // How many temporary files of dead runs the last open or commit removed
  // from the file's folder: told once.
  std::size_t takeSwept() { return file_.takeSwept(); }
  // Told once, of a wait for a lock that has lasted a second.
  void onWaiting(std::function<void(const std::string &which)> told) {
    file_.onWaiting(std::move(told));
  }

  // Leaves the file: lets go its locks, and removes its lock file. A lock
  // file that cannot be removed is the failure.
  [[nodiscard]] SaveFailure leave() { return file_.leave(); }

  const std::string &name() const { return file_.name(); }
  bool dry() const { return dry_; }

private:
  SaveFailure tell(const saveData &record);
  // What a dry run keys the file at name by: the file itself, as a real
  // run's backups are, so that two names of one file are one. Each name is
  // located once.
  FileKey fileKey(const std::string &name) const;

  bool dry_;
  Backups backups_;
  SaveFile file_;
  bool due_ = false;
  std::optional<KeptFile> kept_;
  std::optional<NumberedInstead> numberedInstead_;
  std::optional<SetAside> wouldSettle_; // a dry run's
  std::optional<Change> change_;
  std::map<FileKey, saveData> wouldLeave_;
  mutable std::map<std::string, FileKey> keys_; // fileKey()'s, by name
  std::set<FileKey> wouldWrite_;                // the files it would write
};

// A diagnostic of a failure with the file name: "a.sav: step: reason".
std::string describe(const std::string &name, const SaveFailure &failure);

} // namespace wendrake

#endif
