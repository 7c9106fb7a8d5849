#include "save/replace.h"

#include "formats/text.h"
#include "record/Osl.h"
#include "save/folder_names.h"
#include "save/location.h"
#include "save/waiting.h"

#include <vector>

namespace wendrake {

using os::Access;
using os::Descriptor;
using os::FileKind;
using os::FileStatus;
using os::host;

namespace {

// Where another program keeps saving into the file's place while the run
// swaps its record out again, the run gives up after as many swaps.
constexpr int kMostSwaps = 8;

// Whether two statuses of one file show no change of its bytes between
// them: the same file, size and time of the last write.
bool sameBytesTime(const FileStatus &a, const FileStatus &b) {
  return os::sameFile(a, b) && a.size == b.size && a.modified == b.modified;
}

// Whether the file open as fd begins with head, as read from where it
// stands: overtaken where it does not.
SaveFailure headIs(int fd, const std::string &head) {
  unsigned char bytes[kRecordSize];
  auto got = os::readUpTo(fd, bytes, kRecordSize);
  if (!got)
    return failed(got.error());
  if (head != std::string(bytes, bytes + *got))
    return failed(SaveErrc::overtaken);
  return {};
}

} // namespace

SaveFailure mayReplace(int folder, const std::string &leaf,
                       const FileStatus &old) {
  // A rename needs only the folder's permission, but a save its user may
  // not write is one they protect: refused as a write in place would be.
  if (std::error_code error = host().mayWrite(folder, leaf))
    return failed(error);
  // In a sticky folder, another user's file can be neither replaced nor
  // linked to and unlinked again: a new file would have to be the run's,
  // and is refused as one whose owner cannot be kept is elsewhere (where
  // the folder's sticky bit is not shown, as under wine, that is how the
  // same save is refused).
  auto where = host().status(folder, ".", true);
  if (!where)
    return lookFailed(where.error());
  std::optional<std::uint32_t> me = host().user();
  if ((where->mode & os::kSticky) && me && *me != 0 && old.owner != *me &&
      where->owner != *me)
    return failed(os::ownerNotKept());
  return {};
}

namespace {

// Opens the regular file the name leaf of folder holds, if it is there
// (old), without following a link. A program that renames its save over
// this one between the look and the open has saved: the file it left is
// the one to check.
SaveFailure openOld(int folder, const std::string &leaf, Descriptor &fd,
                    std::optional<FileStatus> &old) {
  for (int look = 0;; ++look) {
    auto named = host().status(folder, leaf, false);
    if (named.error() == std::errc::no_such_file_or_directory)
      return {};
    if (!named)
      return lookFailed(named.error());
    if (named->kind != FileKind::Regular)
      return failed(os::swappedIn());
    auto opened = host().openFile(folder, leaf, Access::ReadNow);
    // Gone between the look and the open: changed as much as swapped.
    if (opened.error() == std::errc::no_such_file_or_directory ||
        opened.error() == std::errc::too_many_symbolic_link_levels)
      return failed(os::swappedIn());
    if (!opened)
      return failed(opened.error());
    fd = Descriptor(*opened);
    auto st = host().statusOf(fd.get());
    if (!st)
      return lookFailed(st.error());
    if (os::sameFile(*st, *named)) {
      old = *st;
      return {};
    }
    if (look == 2)
      return failed(os::swappedIn());
  }
}

} // namespace

Replace::Replace(const os::Location &place, const std::optional<Known> &known,
                 Backups &backups)
    : folder_(place.folder.get()), leaf_(place.leaf), where_(place.where),
      known_(known), backups_(backups), throughLink_(place.linked),
      temp_(folder_, os::TemporarySlot::Record), pending_(folder_) {}

// Whether the old file is still the one the run read, and may be replaced
// (promise 3: nothing is done to a file another program saved). Times tell
// a change only to their clock's grain, so the bytes are compared too.
SaveFailure Replace::check() {
  if (SaveFailure f = openOld(folder_, leaf_, oldFile_, old_))
    return f;
  if (known_ && known_->unseen)
    return lookFailed(known_->unseen);
  if (known_ && known_->exists != bool(old_))
    return failed(SaveErrc::overtaken);
  if (old_) {
    unsigned char head[kRecordSize];
    auto got = os::readUpTo(oldFile_.get(), head, kRecordSize);
    if (!got)
      return failed(got.error());
    oldHead_.assign(head, head + *got);
  }
  if (known_ && old_) {
    const FileStatus &then = known_->status;
    if (!sameBytesTime(then, *old_) || then.changed != old_->changed ||
        oldHead_ != known_->head)
      return failed(SaveErrc::overtaken);
  }
  auto key = fileKey(folder_, leaf_);
  if (!key)
    return lookFailed(key.error());
  key_ = *key;
  if (old_)
    if (SaveFailure f = mayReplace(folder_, leaf_, *old_))
      return f;
  return {};
}

// Writes the new record beside the old file, synced, with the old file's
// owner, mode and attributes (promises 1 and 6: whole or nothing left).
SaveFailure Replace::stage(const unsigned char *bytes) {
  newBytes_.assign(bytes, bytes + kRecordSize);
  const bool exists = bool(old_);
  return temp_.write(
      [&](int fd) { return os::writeAll(fd, bytes, kRecordSize); },
      exists ? oldFile_.get() : -1, exists ? &*old_ : nullptr);
}

// Keeps the backup that is due, durable before the replace can be
// (promises 2, 4 and 5). The record is all a save holds; a file of another
// size (an empty one aside, which holds nothing) is something else, and is
// kept before it is replaced, under a name that is free.
SaveFailure Replace::backUp() {
  notASave_ = old_ && old_->size != kRecordSize && old_->size;
  bool asked =
      backups_.everyFile && backups_.policy.method != BackupMethod::None;
  if (!old_ || !(asked || notASave_) || backups_.made.count(key_))
    return {};
  BackupPolicy policy = backups_.policy;
  if (policy.method == BackupMethod::None)
    policy.method = BackupMethod::Existing;
  // The old file's data, which the program that wrote it (a game) may
  // never have synced, is durable before a backup's name can be: a linked
  // backup is that data, and a power cut could otherwise leave the name
  // with no bytes.
  if (std::error_code error = host().sync(oldFile_.get()))
    return failed(error, "cannot make a backup");
  if (SaveFailure f =
          keepBackup(folder_, leaf_, *old_, policy, !notASave_, pending_))
    return f;
  // Durable before the replace can be: otherwise a power cut could leave
  // the new save without the backup of the old.
  if (std::error_code error = host().syncFolder(folder_).error())
    return failed(error, "cannot make a backup");
  backedUp_ = true;
  return {};
}

// Waits until no one holds the old file open to write, a moment at most,
// and watches it and the new file from then on, where the system can.
// Checked once more then: a program that wrote and let go before the
// watch began has saved.
SaveFailure Replace::watchForWriters() {
  auto opened = host().openFile(folder_, leaf_, Access::ReadNow);
  if (opened.error() == std::errc::no_such_file_or_directory)
    return failed(SaveErrc::overtaken);
  if (opened.error() == std::errc::too_many_symbolic_link_levels)
    return failed(os::swappedIn());
  if (!opened)
    return failed(opened.error());
  watchOld_ = Descriptor(*opened);
  auto st = host().statusOf(watchOld_.get());
  if (!st)
    return lookFailed(st.error());
  if (!sameBytesTime(*st, *old_))
    return failed(SaveErrc::overtaken);
  os::Writers writers = os::Writers::CannotTell;
  if (SaveFailure f = waitForNoWriters(writers))
    return f;
  if (writers == os::Writers::None) {
    st = host().statusOf(watchOld_.get());
    if (!st)
      return lookFailed(st.error());
    if (!sameBytesTime(*st, *old_))
      return failed(SaveErrc::overtaken);
    if (SaveFailure f = headIs(watchOld_.get(), oldHead_))
      return f;
  } else {
    // Nothing to watch by; Windows replaces no file held open.
    watchOld_ = Descriptor();
  }
  return watchNew(writers == os::Writers::None);
}

// Waits, a moment at most, until the old file open as watchOld_ has no
// writer, and is watched: what the last watch found, in writers.
SaveFailure Replace::waitForNoWriters(os::Writers &writers) {
  return untilDeadline(
      host().now() + kWritersWait,
      [&]() -> std::optional<SaveFailure> {
        auto found = host().watchWriters(watchOld_.get());
        if (!found)
          return failed(found.error());
        writers = *found;
        if (writers == os::Writers::Some)
          return std::nullopt;
        return SaveFailure{};
      },
      failed(os::inUse()));
}

// Takes the new file's status as it stands before the swap, and where
// watching is set, watches it for writers too: a program that opens the
// save by its name once the swap is made opens the new file.
SaveFailure Replace::watchNew(bool watching) {
  auto mine = host().openFile(folder_, temp_.name(), Access::ReadNow);
  if (!mine)
    return failed(mine.error());
  watchNew_ = Descriptor(*mine);
  auto staged = host().statusOf(watchNew_.get());
  if (!staged)
    return lookFailed(staged.error());
  staged_ = *staged;
  auto found = watching ? host().watchWriters(watchNew_.get())
                        : ErrorOr<os::Writers>(os::Writers::CannotTell);
  if (!found || *found != os::Writers::None)
    watchNew_ = Descriptor();
  return {};
}

// What the temporary name holds now, as a swap left it: its status and
// first bytes, or a failure of the look.
ErrorOr<Replace::Held> Replace::atTemp() {
  auto named = host().status(folder_, temp_.name(), false);
  if (!named)
    return named.error();
  // A link swapped in, or anything else that holds no save, is not read.
  if (named->kind != FileKind::Regular)
    return Held{*named, ""};
  auto opened = host().openFile(folder_, temp_.name(), Access::ReadNow);
  if (!opened)
    return opened.error();
  Descriptor fd(*opened);
  auto st = host().statusOf(fd.get());
  if (!st)
    return st.error();
  unsigned char bytes[kRecordSize];
  auto got = os::readUpTo(fd.get(), bytes, kRecordSize);
  if (!got)
    return got.error();
  return Held{*st, std::string(bytes, bytes + *got)};
}

// Whether out, what a swap took out of the save's place, is then, the file
// that went in, unchanged: the same bytes, and where watch watches it, not
// opened to be written since.
ErrorOr<bool> Replace::unchanged(const Held &out, const Held &then,
                                 const Descriptor *watch) {
  if (!sameBytesTime(out.status, then.status) || out.head != then.head)
    return false;
  if (!watch || !watch->valid())
    return true;
  auto came = host().writerCame(watch->get());
  if (!came)
    return came.error();
  return !*came;
}

// The names were swapped, and what came out (came) is not the old file as
// the run read it: the names are swapped back, and what comes out each
// time is checked to be what went in. Where it is not, a newer save came
// in meanwhile, and goes back in. Where the new file was opened to be
// written, it stays in the save's place, for the program writing it. What
// the temporary name holds at the end is the new file, which the caller
// takes back, or another's (outOf()).
SaveFailure Replace::swapBack(Held came, SaveFailure why, std::string &kept) {
  Held in{staged_, newBytes_}, out = std::move(came);
  for (int swaps = 0; swaps < kMostSwaps; ++swaps) {
    const bool inIsNew = os::sameFile(in.status, staged_);
    if (inIsNew && watchNew_.valid()) {
      auto written = host().writerCame(watchNew_.get());
      if (!written)
        why = lookFailed(written.error());
      if (!written || *written)
        break;
    }
    auto back = temp_.exchangeWith(leaf_);
    if (!back || !*back) {
      why.left.push_back(temp_.name());
      temp_.release();
      return back ? why : failed(back.error(), "cannot put it back");
    }
    auto now = atTemp();
    auto same = now ? unchanged(*now, in, inIsNew ? &watchNew_ : nullptr)
                    : ErrorOr<bool>(false);
    if (!same)
      why = lookFailed(same.error());
    if (!same || *same)
      break;
    // A newer save came in meanwhile, or was written into what went in:
    // it goes back in, and what went out last time is to come out.
    in = std::move(out);
    out = now ? std::move(*now) : Held{};
  }
  outOf(why, kept);
  return why;
}

// What the temporary name holds once the swaps are done: the new file
// stays the run's to take back; a link or anything else swapped in, which
// holds no save, goes; another program's save is kept under a numbered
// backup's name, as a file that is no save is kept, for nothing of
// another program's is removed. What cannot be moved is left, and told.
void Replace::outOf(SaveFailure &why, std::string &kept) {
  auto held = host().status(folder_, temp_.name(), false);
  if (held && os::sameFile(*held, staged_))
    return;
  if (held && held->kind != FileKind::Regular) {
    why = failed(os::swappedIn());
    if (!temp_.discard())
      return;
  } else if (auto name = moveToNumbered(folder_, temp_.name(), leaf_)) {
    kept = *name;
    temp_.release();
    return;
  }
  why.left.push_back(temp_.name());
  temp_.release();
}

// Swaps the new file into the save's place, with the fatal signals held,
// and looks at what came out: the old file, unchanged, and the put is
// done.
SaveFailure Replace::swapIn(std::string &kept) {
  auto swapped = temp_.exchangeWith(leaf_);
  if (!swapped)
    return failed(swapped.error());
  if (!*swapped) {
    if (watchOld_.valid()) {
      auto came = host().writerCame(watchOld_.get());
      if (!came || *came)
        return failed(SaveErrc::overtaken);
    }
    std::error_code error = temp_.renameTo(leaf_);
    return error ? failed(error) : SaveFailure{};
  }
  auto came = atTemp();
  auto same = came ? unchanged(*came, Held{*old_, oldHead_}, &watchOld_)
                   : ErrorOr<bool>(came.error());
  if (same && *same)
    return {};
  SaveFailure why = !same ? lookFailed(same.error())
                    : came->status.kind == FileKind::Regular
                        ? failed(SaveErrc::overtaken)
                        : failed(os::swappedIn());
  return swapBack(came ? std::move(*came) : Held{}, std::move(why), kept);
}

// Puts the new file in the old one's place (promises 1 and 3), and where
// it is done, makes the backup the run's to keep (leftOver: the older
// backup that could not go).
SaveFailure Replace::put(std::string &kept, std::error_code &leftOver) {
  // Windows replaces no file that is held open, even shared; nothing more
  // is read from it.
  oldFile_.close();
  if (old_)
    if (SaveFailure f = watchForWriters())
      return f;
  // The replace, and the backup's becoming the run's to keep, are one step
  // for the cleanup of a fatal signal (promise 7).
  os::FatalSignalsHeld held;
  SaveFailure f;
  if (!old_) {
    std::error_code error = temp_.renameToNew(leaf_);
    f = failed(error == std::errc::file_exists
                   ? make_error_code(SaveErrc::overtaken)
                   : error);
  } else {
    auto now = host().status(folder_, leaf_, false);
    if (!now && now.error() != std::errc::no_such_file_or_directory)
      f = lookFailed(now.error());
    else if (!now || !sameBytesTime(*now, *old_))
      f = failed(SaveErrc::overtaken);
    else
      f = swapIn(kept);
  }
  if (!f)
    leftOver = pending_.replaced();
  return f;
}

// Takes back all the run made (promises 3 and 6), and names what it could
// not.
WriteOutcome Replace::takeBack(SaveFailure f) {
  // Windows takes no name away from a file held open, as the old file is,
  // under the backup's name too.
  oldFile_.close();
  for (const std::string &name : pending_.undo())
    f.left.push_back(name);
  if (temp_.discard()) {
    f.left.push_back(temp_.name());
    temp_.release();
  }
  return refused(std::move(f));
}

// The replace is done: what later writes of the run must know, and what
// must be durable before the run may say it saved (promises 4 and 8).
WriteOutcome Replace::publish(const unsigned char *bytes,
                              std::error_code leftOver) {
  // The old file, where a swap took it out, goes now; a name that cannot
  // go is told, as an older backup's is.
  std::string oldName = temp_.name();
  std::error_code oldLeft = temp_.discard();
  if (oldLeft)
    temp_.release();
  // From here on the file is no longer as the run found it: a later write
  // keeps no backup of the run's own work, whether the file was there or
  // is new; nor of a backup the run made, which holds no one else's work.
  backups_.made.insert(key_);
  if (backedUp_)
    if (auto made = fileKey(folder_, pending_.made.name()))
      backups_.made.insert(*made);
  // What the next write must find: this record, in the file just put in
  // place. Where it cannot be looked at, the next write is refused, with
  // the failure, rather than made over a file unseen.
  auto written = host().status(folder_, leaf_, false);
  nowKnown_ = Known{true, written ? *written : FileStatus(),
                    std::string(bytes, bytes + kRecordSize), written.error()};
  // The older backup that could not go stays where it was set aside, and
  // is told: put back now, it would take the name of the backup just made.
  const std::string older = pending_.older.name();
  if (leftOver)
    pending_.older.release();
  // The rename, and a backup's link, are durable only once the folder is
  // synced too. What is left is told, by the failure's words or as left.
  SaveFailure f;
  if (std::error_code synced = host().syncFolder(folder_).error()) {
    f = failed(synced, "saved, but its folder could not be synced");
  } else if (oldLeft == os::folderMoved() || leftOver == os::folderMoved()) {
    // That the folder moved is told, with each name it took along.
    f = failed(os::folderMoved());
  } else if (oldLeft) {
    f = failed(oldLeft, "saved, but its old file is left as " +
                            pathPrefix(where_) + oldName);
    oldLeft.clear();
  } else if (leftOver) {
    f = failed(leftOver, "saved, but its older backup is left as " +
                             pathPrefix(where_) + older);
    leftOver.clear();
  }
  if (oldLeft)
    f.left.push_back(oldName);
  if (leftOver)
    f.left.push_back(older);
  WriteOutcome outcome = replaced(std::move(f));
  if (backedUp_ && notASave_)
    outcome.kept = KeptFile{old_->size, pending_.made.name(), throughLink_};
  if (backedUp_ && pending_.olderKept)
    outcome.numberedInstead =
        NumberedInstead{pending_.made.name(), leaf_ + backups_.policy.suffix};
  return outcome;
}

// Writes the bytes to a new file beside the old one and puts it in the old
// one's place: the save is either whole or replaced, never half written.
WriteOutcome Replace::run(const unsigned char *bytes) {
  if (SaveFailure f = check())
    return refused(std::move(f));
  if (SaveFailure f = stage(bytes))
    return refused(std::move(f));
  // A failure from here on takes back all the run made.
  if (SaveFailure f = backUp())
    return takeBack(std::move(f));
  std::string keptOthers;
  std::error_code leftOver;
  SaveFailure f = put(keptOthers, leftOver);
  // Anyone held at an open of either file goes on from here.
  watchOld_ = Descriptor();
  watchNew_ = Descriptor();
  if (!f)
    return publish(bytes, leftOver);
  WriteOutcome outcome;
  if (f.code == SaveErrc::overtaken || f.code == os::swappedIn() ||
      !f.step.empty())
    outcome = takeBack(std::move(f));
  else if (f.code == std::errc::device_or_resource_busy)
    outcome = takeBack(failed(f.code, "cannot replace a file that is a mount "
                                      "point of its own"));
  else
    outcome = takeBack(failed(f.code, "cannot replace the file in its folder"));
  outcome.keptOthers = keptOthers;
  return outcome;
}

} // namespace wendrake
