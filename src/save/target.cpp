#include "save/target.h"

#include "formats/diff.h"
#include "formats/text.h"
#include "platform/system.h"

#include <sstream>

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

Target::Target(bool terminal, bool dry, Backups backups)
    : terminal_(terminal), dry_(dry), backups_(std::move(backups)),
      file_(SaveFile::kLockWait, backups_.policy.suffix) {
  file_.target(kUnnamed);
}

SaveFailure Target::open(const std::string &name, saveData &record,
                         bool toWrite) {
  due_ = false;
  if (SaveFailure failure = file_.open(name, record, toWrite && !dry_))
    return failure;
  // A dry run goes on from what a real run would have written there.
  if (dry_) {
    auto left = wouldLeave_.find(keyOf(name));
    if (left != wouldLeave_.end())
      record = left->second;
  }
  return {};
}

SaveFailure Target::read(const std::string &name, saveData &record,
                         bool missingIsZero) const {
  // Only a dry run has left anything anywhere.
  auto left =
      wouldLeave_.empty() ? wouldLeave_.end() : wouldLeave_.find(keyOf(name));
  if (left == wouldLeave_.end())
    return readSave(name, record, missingIsZero);
  record = left->second;
  return {};
}

SaveFailure Target::commit(const saveData &record) {
  warning_.clear();
  diff_.clear();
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
  auto known = keys_.find(name);
  if (known != keys_.end())
    return known->second;
  auto key = fileKey(name);
  return keys_[name] = key ? *key : "name " + name;
}

// Instead of writing, a dry run tells what the write would change in the
// file as it stands, or as the run would have left it, and meets what the
// write would meet before it writes, as the write finds the file: a save
// its user may not write, a folder it may not lock, a file that is no
// save, which would be kept first.
SaveFailure Target::tell(const saveData &record) {
  WritePlan plan;
  if (SaveFailure failure = file_.plan(backups_.policy, plan))
    return failure;
  saveData left;
  if (SaveFailure failure = read(name(), left))
    return failure;
  bool first = wouldWrite_.insert(plan.key).second;
  if (first && plan.kept) {
    const KeptFile &kept = *plan.kept;
    warning_ =
        shellQuoted(name()) + ": " + std::to_string(kept.size) +
        (kept.size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
        " than a save; a real run would replace it by a record, and keep "
        "it first as " +
        (kept.throughLink
             ? shellQuoted(kept.backup) + " beside the file it links to"
             : shellQuoted(backupPath(name(), kept.backup)));
  }
  saveData written = asWritten(record);
  std::ostringstream lines;
  writeDiff(left, written, shellQuoted(name()) + ": ", lines, terminal_);
  diff_ = lines.str();
  wouldLeave_[plan.key] = written;
  return {};
}

} // namespace wendrake
