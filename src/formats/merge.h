// The changes of one record from a base, made on another: how an -import
// with -base keeps a save the game made meanwhile, and how the page keeps
// the player's changes on the game's newer save. One rule for both.
#ifndef WENDRAKE_FORMATS_MERGE_H
#define WENDRAKE_FORMATS_MERGE_H

#include "record/Osl.h"

#include <string>
#include <vector>

namespace wendrake {

// A member that both records changed from the base, each to a value of its
// own: its path, as -diff names it (.playerStats.GOLD), and the three
// values, as -json writes them.
struct Conflict {
  std::string path, base, mine, theirs;
};

// Makes merged theirs with each member (an entry of the table of fields;
// the name whole) that mine changes from base set as mine has it. A member
// that theirs changed too, to another value, is a conflict: it keeps
// theirs, and is named. Where there is none, merged holds every change of
// mine's and of theirs's.
std::vector<Conflict> mergeChanges(const saveData &base, const saveData &mine,
                                   const saveData &theirs, saveData &merged);

} // namespace wendrake

#endif
