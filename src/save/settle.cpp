#include "save/settle.h"

#include "record/Osl.h"
#include "save/backup_names.h"
#include "save/folder_names.h"
#include "save/location.h"
#include "save/tempfile.h"

#include <cstring>

namespace wendrake {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;

namespace {

// What the set-aside name of a save holds, and what is to be done with it.
struct Examined {
  enum Action {
    DropName,    // a second name of the backup: the older one is back already
    PutBack,     // the backup's name is free: the older one takes it again
    PutBackOver, // the backup's name holds the save as it is: the same
    Keep,        // whether it is still needed cannot be told: a name of its own
    Leave,       // no file of a run of this user's: never touched
  };
  Action action;
  std::string why; // Leave: why
};

const char *kindOf(FileKind kind) {
  switch (kind) {
  case FileKind::Folder:
    return "a folder";
  case FileKind::Link:
    return "a link";
  case FileKind::Fifo:
    return "a FIFO";
  case FileKind::Device:
    return "a device";
  default:
    return "no regular file";
  }
}

// Whether the files a and b of folder hold the same bytes.
ErrorOr<bool> sameContents(int folder, const std::string &a,
                           const std::string &b) {
  Descriptor files[2];
  FileStatus statuses[2];
  const std::string *names[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    auto opened = host().openFile(folder, *names[k], Access::ReadNow);
    if (!opened)
      return opened.error();
    files[k] = Descriptor(*opened);
    auto st = host().statusOf(files[k].get());
    if (!st)
      return st.error();
    statuses[k] = *st;
  }
  if (os::sameFile(statuses[0], statuses[1]))
    return true;
  if (statuses[0].size != statuses[1].size)
    return false;
  for (;;) {
    unsigned char left[4096], right[4096];
    auto l = os::readUpTo(files[0].get(), left, sizeof left);
    auto r = os::readUpTo(files[1].get(), right, sizeof right);
    if (!l || !r)
      return !l ? l.error() : r.error();
    if (*l != *r || std::memcmp(left, right, *l) != 0)
      return false;
    if (*l < sizeof left)
      return true;
  }
}

// What to do with what a run cut short may have left set aside beside the
// save leaf, the older backup whose name is leaf and suffix; none where
// nothing is there. Put back only where the backup's name holds nothing of
// its own: nothing, another name of the older backup, or the save as it is
// now (the same file, or the same bytes), which the run never replaced.
// Where the backup differs from the save, either the run replaced the save
// or another program (the game) saved after it was cut short: nothing
// tells which, and the older backup is kept.
std::optional<Examined> examine(int folder, const std::string &leaf,
                                const std::string &suffix) {
  const std::string backup = leaf + suffix;
  // Where the name cannot be looked at (a save's name may leave no room
  // for it), nothing is known to be there, and nothing is touched.
  auto there = statusIfThere(folder, backup + kSetAside);
  if (!there || !*there)
    return std::nullopt;
  auto held = statusIfThere(folder, backup);
  auto save = statusIfThere(folder, leaf);
  for (const std::error_code &error : {held.error(), save.error()})
    if (error)
      return Examined{Examined::Leave,
                      "it cannot be looked at: " + error.message()};
  auto why = whyNotSettled(folder, leaf, suffix, **there);
  if (!why)
    return Examined{Examined::Leave,
                    "it cannot be looked at: " + why.error().message()};
  if (!why->empty())
    return Examined{Examined::Leave, *why};
  const std::optional<FileStatus> &backupSt = *held, &saveSt = *save;
  if (!backupSt)
    return Examined{Examined::PutBack, ""};
  if (os::sameFile(*backupSt, **there))
    return Examined{Examined::DropName, ""};
  if (saveSt && saveSt->kind == FileKind::Regular &&
      backupSt->kind == FileKind::Regular) {
    bool same = os::sameFile(*saveSt, *backupSt);
    if (!same) {
      auto contents = sameContents(folder, leaf, backup);
      if (!contents)
        return Examined{Examined::Leave,
                        "it cannot be compared: " + contents.error().message()};
      same = *contents;
    }
    if (same)
      return Examined{Examined::PutBackOver, ""};
  }
  return Examined{Examined::Keep, ""};
}

} // namespace

// A run sets an older backup aside by a second name of it, or as a copy: a
// regular file holding a record, whose names are all ones that runs give
// beside the save (its own, the backup's, the save's where the backup was
// a link of it), owned by the user who runs, or where root runs, by the
// save's owner, as root's backups are. Anything else may have been put
// there by another user, to be moved into the backup's name and restored
// over the save.
ErrorOr<std::string> whyNotSettled(int folder, const std::string &leaf,
                                   const std::string &suffix,
                                   const FileStatus &st) {
  if (st.kind != FileKind::Regular)
    return std::string(kindOf(st.kind));
  auto runs = runsNamesOf(folder, leaf, suffix, st);
  if (!runs)
    return runs.error();
  if (st.links > *runs)
    return std::string("a file with another name");
  std::optional<std::uint32_t> me = host().user();
  if (me && st.owner != *me) {
    auto save = statusIfThere(folder, leaf);
    if (!save)
      return save.error();
    if (!(*me == 0 && *save && st.owner == (*save)->owner))
      return std::string("another user's");
  }
  if (st.size != kRecordSize)
    return "no record: it holds " + std::to_string(st.size) + " bytes";
  return std::string();
}

std::optional<SetAside> predictSettle(int folder, const std::string &leaf,
                                      const std::string &suffix,
                                      const std::string &where) {
  std::optional<Examined> examined = examine(folder, leaf, suffix);
  if (!examined)
    return std::nullopt;
  const std::string backup = leaf + suffix;
  SetAside told{pathPrefix(where) + backup, SetAside::PutBack, "",
                examined->why};
  if (examined->action == Examined::Leave) {
    told.outcome = SetAside::Left;
  } else if (examined->action == Examined::Keep) {
    auto highest = highestBackup(folder, backup);
    if (!highest) {
      told.outcome = SetAside::Left;
      told.why = "it could not be moved: " + highest.error().message();
    } else {
      told.outcome = SetAside::Kept;
      told.keptAs =
          pathPrefix(where) + backup + ".~" + nextNumber(*highest) + "~";
    }
  }
  return told;
}

// Settled before the save is read: a change this makes to the save's own
// file (a second name of it replaced) is then no change the run did not
// see. Nothing that goes wrong here stops the run, which is told of it.
std::optional<SetAside> settle(int folder, const std::string &leaf,
                               const std::string &suffix,
                               const std::string &where) {
  std::optional<Examined> examined = examine(folder, leaf, suffix);
  if (!examined)
    return std::nullopt;
  const std::string backup = leaf + suffix;
  const std::string aside = backup + kSetAside;
  SetAside told{pathPrefix(where) + backup, SetAside::PutBack, "",
                examined->why};
  std::error_code error;
  switch (examined->action) {
  case Examined::DropName:
    error = host().remove(folder, aside);
    break;
  case Examined::PutBack:
    error = host().renameNoReplace(folder, aside, backup);
    break;
  case Examined::PutBackOver:
    error = host().rename(folder, aside, backup);
    break;
  case Examined::Keep: {
    auto kept = moveToNumbered(folder, aside, backup);
    error = kept.error();
    if (kept) {
      told.outcome = SetAside::Kept;
      told.keptAs = pathPrefix(where) + *kept;
    }
    break;
  }
  case Examined::Leave:
    told.outcome = SetAside::Left;
    return told;
  }
  if (error) {
    told.outcome = SetAside::Left;
    told.why = "it could not be moved: " + error.message();
    return told;
  }
  // The rename over the save that follows syncs the folder again; a
  // settling that a power cut takes back is found by the next run.
  (void)host().syncFolder(folder);
  return told;
}

namespace {

// Whether the temporary file name in folder is a dead run's: a regular
// file of the user's with no other name, that no one holds open to write.
// A file whose writers cannot be told is kept.
bool deadRunsFile(int folder, const std::string &name) {
  auto opened = host().openFile(folder, name, Access::ReadNow);
  if (!opened)
    return false;
  Descriptor fd(*opened);
  auto st = host().statusOf(fd.get());
  std::optional<std::uint32_t> me = host().user();
  if (!st || st->kind != FileKind::Regular || st->links != 1 ||
      (me && st->owner != *me))
    return false;
  auto writers = host().watchWriters(fd.get());
  if (!writers || *writers != os::Writers::None)
    return false;
  // Removed while watched, so that no one opens it to write in between.
  auto named = host().status(folder, name, false);
  return named && os::sameFile(*named, *st) && !host().remove(folder, name);
}

} // namespace

std::size_t sweepLeftovers(int folder) {
  auto names = host().listFolder(folder);
  if (!names)
    return 0;
  std::size_t removed = 0;
  for (const std::string &name : *names)
    if (isTemporaryName(name) && deadRunsFile(folder, name))
      ++removed;
  return removed;
}

} // namespace wendrake
