#include "save/target.h"

#include "formats/text.h"

#include <utility>

namespace wendrake {

std::string describe(const std::string &name, const SaveFailure &failure) {
  return echoed(name) + ": " +
         (failure.step.empty() ? "" : failure.step + ": ") +
         failure.code.message();
}

Target::Target(bool dry, Backups backups)
    : dry_(dry), backups_(std::move(backups)),
      file_(SaveFile::kLockWait, backups_.policy.suffix) {
  file_.switchTo(kUnnamed);
}

SaveFailure Target::open(const std::string &name, saveData &record,
                         bool toWrite) {
  due_ = false;
  if (SaveFailure failure = file_.open(name, record, toWrite && !dry_))
    return failure;
  // A dry run goes on from what a real run would have written there.
  if (dry_) {
    auto left = wouldLeave_.find(fileKey(name));
    if (left != wouldLeave_.end())
      record = left->second;
  }
  return {};
}

SaveFailure Target::read(const std::string &name, saveData &record,
                         bool missingIsZero) const {
  // Only a dry run has left anything anywhere.
  auto left =
      wouldLeave_.empty() ? wouldLeave_.end() : wouldLeave_.find(fileKey(name));
  if (left == wouldLeave_.end())
    return readSave(name, record, missingIsZero);
  record = left->second;
  return {};
}

WriteOutcome Target::commit(const saveData &record) {
  kept_.reset();
  numberedInstead_.reset();
  change_.reset();
  if (!due_)
    return {};
  due_ = false;
  if (dry_) {
    SaveFailure failure = tell(record);
    return failure ? refused(std::move(failure)) : replaced();
  }
  WriteOutcome outcome = file_.write(record, &backups_);
  kept_ = outcome.kept;
  numberedInstead_ = outcome.numberedInstead;
  return outcome;
}

std::optional<SetAside> Target::takeSettled() {
  return dry_ ? std::exchange(wouldSettle_, std::nullopt) : file_.takeSettled();
}

FileKey Target::fileKey(const std::string &name) const {
  auto known = keys_.find(name);
  if (known != keys_.end())
    return known->second;
  auto key = wendrake::fileKey(name);
  return keys_[name] = key ? *key : FileKey{"name " + name};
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
  if (first) {
    kept_ = plan.kept;
    wouldSettle_ = plan.settle;
  }
  saveData written = asWritten(record);
  change_ = Change{left, written};
  wouldLeave_[plan.key] = written;
  return {};
}

} // namespace wendrake
