// The replace of a regular file by a record: written beside the old file,
// synced, backed up where that is due, and put in the old file's place in
// one step, never over a change the run did not see.
//
// Phases of one replace, each keeping promises of savefile.h:
//   check     the old file, opened without following a link, is the one
//             the run last read or wrote, unchanged, and may be replaced;
//   stage     the record under a temporary name beside it, synced, with
//             the old file's owner, mode and attributes;
//   back up   the backup that is due, durable (backups.h);
//   put       the new file in the old one's place (below);
//   publish   the old file gone, the folder synced, what the next write
//             must find known; or, where put refused,
//   take back every file as it was, and what could not be is told.
//
// States of the put, where the file system swaps two names in one step
// (renameat2's RENAME_EXCHANGE):
//   watching  no one holds the old file open to write, and from here on
//             anyone who opens it, or the new file, to write is held at
//             that open and told (watchWriters); a writer found first is
//             waited for, a moment at most, with the record not yet at the
//             save's name; the old file is then checked again;
//   swapped   the two names exchanged, with the fatal signals held from
//             here to the end; what came out is looked at at once: the old
//             file, unchanged and unwritten, and the put is done;
//   swapping back  anything else came out (a save of another program's,
//             renamed in), or the old file was opened to be written: the
//             names are exchanged again, and what comes out each time is
//             checked to be what went in. Where it is not, a newer save
//             came in meanwhile, and it goes back in, until what comes out
//             is what went in. The new file goes; anything else that comes
//             out last is kept, under a backup's name. Where the new file
//             itself was opened to be written, it stays at the name, for
//             the program that is writing it.
// Elsewhere (FAT, Windows) the new file is renamed over the old one after
// a last look by name, and a save written between the two is lost; a new
// save takes its name only where it is still free.
#ifndef WENDRAKE_SAVE_REPLACE_H
#define WENDRAKE_SAVE_REPLACE_H

#include "platform/system.h"
#include "save/backups.h"
#include "save/failure.h"
#include "save/tempfile.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace wendrake {

// What the run knows of the file it writes: what it last read of it, or
// wrote to it. A write goes ahead only over that file, unchanged.
struct Known {
  bool exists = false;
  os::FileStatus status;
  std::string head; // up to kRecordSize bytes
  // Where the look after the run's last write failed, that failure: the
  // next write cannot know the file it would replace.
  std::error_code unseen;
};

// How long a replace waits for a program that holds the old file open to
// write it, as a game does for a moment while it saves.
constexpr std::chrono::milliseconds kWritersWait{2000};

// What the replace of the file leaf of the open folder, whose status is
// old, refuses before it makes anything: a save its user may not write,
// another user's in a sticky folder.
SaveFailure mayReplace(int folder, const std::string &leaf,
                       const os::FileStatus &old);

// The replace of the file located at place by a record, where the
// run last knew it as known (none: never read), keeping backups.
class Replace {
public:
  Replace(const os::Location &place, const std::optional<Known> &known,
          Backups &backups);

  WriteOutcome run(const unsigned char *bytes);
  // Once run() replaced the file: what the next write must find there.
  const Known &nowKnown() const { return nowKnown_; }

private:
  // A file as the run last looked at it: its status and first bytes.
  struct Held {
    os::FileStatus status;
    std::string head;
  };

  SaveFailure check();
  SaveFailure stage(const unsigned char *bytes);
  SaveFailure backUp();
  SaveFailure watchForWriters();
  SaveFailure waitForNoWriters(os::Writers &writers);
  SaveFailure watchNew(bool watching);
  SaveFailure put(std::string &kept, std::error_code &leftOver);
  SaveFailure swapIn(std::string &kept);
  SaveFailure swapBack(Held came, SaveFailure why, std::string &kept);
  ErrorOr<Held> atTemp();
  ErrorOr<bool> unchanged(const Held &out, const Held &then,
                          const os::Descriptor *watch);
  void outOf(SaveFailure &why, std::string &kept);
  WriteOutcome takeBack(SaveFailure f);
  WriteOutcome publish(const unsigned char *bytes, std::error_code leftOver);

  int folder_;
  const std::string &leaf_;
  const std::string &where_; // the folder as a path, for the words
  const std::optional<Known> &known_;
  Backups &backups_;
  bool throughLink_;
  os::Descriptor oldFile_;
  std::optional<os::FileStatus> old_; // none: the save is new
  std::string oldHead_;               // its first bytes
  os::FileStatus staged_;             // the new file, once written
  std::string newBytes_;              // what it holds
  FileKey key_;                       // for Backups::made
  bool notASave_ = false;             // kept before it is replaced
  bool backedUp_ = false;
  // Descriptors that watch the old file and the new one for writers; an
  // invalid one watches nothing (the system cannot tell).
  os::Descriptor watchOld_, watchNew_;
  Known nowKnown_;
  // Declared last, taken apart first: the pending backup, then the new
  // file, before the old file's descriptors.
  TemporaryFile temp_;
  PendingBackup pending_;
};

} // namespace wendrake

#endif
