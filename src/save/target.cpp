#include "save/target.h"

#include "formats/diff.h"
#include "formats/text.h"
#include "platform/system.h"

namespace wendrake {

namespace {

// The path of the backup named backup beside the file at path.
std::string backupPath(const std::string &path, const std::string &backup) {
  std::string::size_type slash = os::lastSeparator(path);
  return slash == std::string::npos ? backup
                                    : path.substr(0, slash + 1) + backup;
}

} // namespace

std::string describe(const std::string &name, const SaveFailure &failure) {
  return shellQuoted(name) + ": " +
         (failure.step.empty() ? "" : failure.step + ": ") +
         failure.code.message();
}

Target::Target(std::ostream &out, bool terminal, bool dry, Backups backups)
    : out_(out), terminal_(terminal), dry_(dry), backups_(std::move(backups)),
      file_(SaveFile::kLockWait, backups_.policy.suffix) {
  file_.target(kUnnamed);
}

SaveFailure Target::open(const std::string &name, saveData &record,
                         bool toWrite) {
  due_ = false;
  if (SaveFailure failure = file_.open(name, record, toWrite && !dry_))
    return failure;
  // A dry run goes on from what a real run would have written there, and
  // until it would write, the file would hold what was just read.
  if (dry_) {
    auto [left, first] = wouldLeave_.emplace(keyOf(name), record);
    if (!first)
      record = left->second;
  }
  return {};
}

SaveFailure Target::read(const std::string &name, saveData &record,
                         bool missingIsZero) const {
  auto left = wouldLeave_.find(keyOf(name));
  if (left == wouldLeave_.end())
    return readSave(name, record, missingIsZero);
  record = left->second;
  return {};
}

SaveFailure Target::commit(const saveData &record) {
  warning_.clear();
  if (!due_)
    return {};
  due_ = false;
  if (dry_)
    return tell(record);
  SaveFailure failure = file_.write(record, &backups_);
  if (const std::optional<KeptFile> &kept = backups_.kept)
    warning_ =
        shellQuoted(name()) + ": " + std::to_string(kept->size) +
        (kept->size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
        " than a save; the old file is kept as " +
        (kept->throughLink
             ? shellQuoted(kept->backup) + " beside the file it links to"
             : shellQuoted(backupPath(name(), kept->backup)));
  return failure;
}

std::string Target::keyOf(const std::string &name) const {
  auto st = os::host().status(os::kWorkingFolder, name, true);
  if (!st)
    return "name " + name;
  return "file " + std::to_string(st->device) + ":" + std::to_string(st->inode);
}

// Instead of writing, a dry run tells what the write would change in the
// file as it stands, or as the run would have left it, and meets what the
// write would meet before it writes: a save its user may not write, a
// file that is no save, which would be kept first.
SaveFailure Target::tell(const saveData &record) {
  saveData left;
  if (SaveFailure failure = read(name(), left))
    return failure;
  const std::string key = keyOf(name());
  bool first = wouldWrite_.insert(key).second;
  // What the real run meets as it takes the file and its folder: a link
  // another user planted, a folder it may not lock. A lock that another
  // run holds now is no failure of this run's.
  if (first) {
    SaveFile probe(std::chrono::milliseconds(0));
    saveData ignored;
    SaveFailure failure = probe.open(name(), ignored, true);
    if (failure && failure.code != make_error_code(SaveErrc::locked))
      return failure;
  }
  auto st = os::host().status(os::kWorkingFolder, name(), true);
  if (st && st->kind == os::FileKind::Regular) {
    if (std::error_code error = os::host().mayWrite(os::kWorkingFolder, name()))
      return failed(error);
    std::optional<std::string> kept =
        first ? wouldKeepAs(name(), *st, backups_.policy) : std::nullopt;
    if (kept)
      warning_ =
          shellQuoted(name()) + ": " + std::to_string(st->size) +
          (st->size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
          " than a save; a real run would replace it by a record, and keep "
          "it first as " +
          shellQuoted(*kept);
  }
  saveData written = asWritten(record);
  writeDiff(left, written, shellQuoted(name()) + ": ", out_, terminal_);
  wouldLeave_[key] = written;
  return {};
}

} // namespace wendrake
