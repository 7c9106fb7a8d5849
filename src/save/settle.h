// What a run cut short (SIGKILL, a power cut) leaves beside a save, and
// the next run that writes there settles before it reads the save: an
// older simple backup set aside under its name and kSetAside, and the
// temporary files of runs ended from outside. POSIX moves no two names in
// one step, so a replace that keeps a simple backup over an older one sets
// the older one aside first, and a run cut short between the two leaves it
// there.
//
// States of a set-aside name, as the next run finds it:
//   absent     nothing to settle;
//   not ours   no file a run of this user's could have left there (another
//              kind of file, another name outside the runs' own, another
//              user's, no record): left as it is, and told;
//   ours       put back under the backup's name where that holds nothing
//              of its own (nothing, another name of it, or the save as it
//              is, which the run never replaced); dropped where the
//              backup's name is another name of it already; otherwise kept
//              under a numbered name, as nothing tells whether it is still
//              needed. A move that fails leaves it, told.
// A run sets aside only what it would settle so (wouldSettle), and deletes
// nothing on an inference.
//
// A temporary file of a dead run is removed only by a run that holds the
// folder's lock file, which no other run then holds: one of the user's,
// with no other name, that no one holds open to write.
#ifndef WENDRAKE_SAVE_SETTLE_H
#define WENDRAKE_SAVE_SETTLE_H

#include "platform/system.h"

#include <cstddef>
#include <optional>
#include <string>

namespace wendrake {

// What a run found under the set-aside name of the save it writes, and did
// with it, or in a dry run would do.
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

// Settles the set-aside name of the simple backup (leaf and suffix) of the
// save leaf in the open folder, at where (Location::where): what was
// there and became of it, or none where nothing was.
std::optional<SetAside> settle(int folder, const std::string &leaf,
                               const std::string &suffix,
                               const std::string &where);
// What settle would come to, with nothing moved: for a dry run.
std::optional<SetAside> predictSettle(int folder, const std::string &leaf,
                                      const std::string &suffix,
                                      const std::string &where);

// Why the file st, an older simple backup of the save leaf in the open
// folder, would not be settled by a later run once set aside; "" where it
// would be, and a failure where the folder cannot be looked at.
ErrorOr<std::string> whyNotSettled(int folder, const std::string &leaf,
                                   const std::string &suffix,
                                   const os::FileStatus &st);

// Removes the temporary files that runs ended from outside left in the
// open folder: how many went. Call only while holding its lock file.
std::size_t sweepLeftovers(int folder);

} // namespace wendrake

#endif
