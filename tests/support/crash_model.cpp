/*
 * Keeps two maps of durable state, names by folder and bytes by file, and sets them against the
 * live memory to tell what a power cut would leave. The constructor fills both from the working
 * folder down; after that pass() runs each call, reads what the journal gained, and brings a map
 * entry up to date only on a sync. The queries change nothing.
 */
#include "support/crash_model.h"

#include <algorithm>

namespace wendrake {

namespace {

constexpr std::size_t kSector = 512;

} // namespace

// Starting seen_ at the journal's end keeps earlier changes from being replayed: takeAsDurable
// already covers their outcome.
CrashModel::CrashModel(os::MemorySystem &memory)
    : Forwarding(&memory), memory_(memory), seen_(memory.journal().size()) {
  takeAsDurable(".");
}

void CrashModel::takeAsDurable(const std::string &path) {
  int folder = memory_.folderAt(path);
  const auto &names = durableNames_[folder] = memory_.entriesOf(folder);
  for (const auto &entry : names) {
    std::string at = path + "/" + entry.first;
    // A folder, and not a link to one, which folderAt follows.
    if (memory_.folderAt(at) == entry.second)
      takeAsDurable(at);
    else
      durableBytes_[entry.second] = memory_.bytesNow(entry.second);
  }
}

void CrashModel::neverSynced(const std::string &path) {
  // Only the bytes entry is emptied, so the name stays in durableNames_. The path must name an
  // existing file, as the result of fileAt is dereferenced at once.
  durableBytes_[*memory_.fileAt(path)] = "";
}

std::error_code CrashModel::pass(const char *,
                                 const std::function<std::error_code()> &call) {
  std::error_code error = call();
  const auto &journal = memory_.journal();
  for (; seen_ < journal.size(); ++seen_) {
    const os::MemorySystem::Change &change = journal[seen_];
    if (change.kind == os::MemorySystem::Change::Sync)
      durableBytes_[change.file] = memory_.bytesNow(change.file);
    else if (change.kind == os::MemorySystem::Change::SyncFolder)
      durableNames_[change.folder] = memory_.entriesOf(change.folder);
    if (changed)
      changed(change);
  }
  return error;
}

std::optional<int> CrashModel::boundTo(const std::string &folderPath,
                                       const std::string &name,
                                       bool durable) const {
  int folder = memory_.folderAt(folderPath);
  if (!folder)
    return std::nullopt;
  // Stays empty for a folder with no durable listing, so no name in it is found after a power cut.
  std::map<std::string, int> names;
  if (!durable)
    names = memory_.entriesOf(folder);
  else if (durableNames_.count(folder))
    names = durableNames_.at(folder);
  auto found = names.find(name);
  return found == names.end() ? std::nullopt
                              : std::optional<int>(found->second);
}

// A file made since this model began, and never synced, has no bytes a
// power cut would keep.
std::string CrashModel::bytesDurable(int file) const {
  auto found = durableBytes_.find(file);
  return found == durableBytes_.end() ? "" : found->second;
}

std::vector<std::string> CrashModel::bytesAfterCrash(int file) const {
  const std::string now = bytesNow(file), then = bytesDurable(file);
  if (now == then)
    return {now};
  std::size_t longest = std::max(now.size(), then.size());
  // Rounds up: 513 bytes make 2 sectors, hence 4 mixes. The mixes double with each sector, so this
  // suits files of a few sectors.
  std::size_t sectors = (longest + kSector - 1) / kSector;
  std::vector<std::string> states;
  for (std::size_t size : {now.size(), then.size()}) {
    for (unsigned long mix = 0; mix < (1ul << sectors); ++mix) {
      std::string bytes(size, '\0');
      for (std::size_t k = 0; k < size; ++k) {
        // Bit k / 512 of mix picks the source: with mix 2, byte 600 comes from now and byte 10
        // from then. Past the end of its source a byte is zero.
        const std::string &from = mix >> (k / kSector) & 1 ? now : then;
        bytes[k] = k < from.size() ? from[k] : '\0';
      }
      // Sectors that are equal in both, or lie beyond size, give the same bytes for several mixes.
      if (std::find(states.begin(), states.end(), bytes) == states.end())
        states.push_back(bytes);
    }
  }
  return states;
}

} // namespace wendrake
