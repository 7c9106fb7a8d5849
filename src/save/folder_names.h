// A save's names in its folder, as a listing of the folder finds them:
// the numbers its backups have taken, how many of a file's names are ones
// a run gives, and another file whose name the system takes for the save's.
#ifndef WENDRAKE_SAVE_FOLDER_NAMES_H
#define WENDRAKE_SAVE_FOLDER_NAMES_H

#include "platform/system.h"

#include <cstdint>
#include <string>

namespace wendrake {

// A name of the open folder other than leaf that the system takes for it
// (one that differs only by case, on Windows), or "" where there is none.
ErrorOr<std::string> otherCaseOf(int folder, const std::string &leaf);

// The highest number among the numbered backups of leaf in the open
// folder, or "" where it has none.
ErrorOr<std::string> highestBackup(int folder, const std::string &leaf);

// Gives from, in the open folder, the first free numbered name of base's
// backups (base.~N~), never over another file: that name, or the failure.
ErrorOr<std::string> moveToNumbered(int folder, const std::string &from,
                                    const std::string &base);

// How many of the names of st, a file of the open folder, are names that
// a run gives beside the save leaf whose simple backups end in suffix
// (isRunsName): a file all of whose names are such is one no one outside
// the runs gave a name.
ErrorOr<std::uint64_t> runsNamesOf(int folder, const std::string &leaf,
                                   const std::string &suffix,
                                   const os::FileStatus &st);

} // namespace wendrake

#endif
