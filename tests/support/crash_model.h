// What a power cut would leave of a system in memory: the system every
// call is passed on to, and beside each name and each byte it holds, the
// last state a sync made durable (of the file for its bytes, of its
// folder for its names). It learns of each change from the system's
// journal, at the end of the call that made it.
#ifndef WENDRAKE_TESTS_SUPPORT_CRASH_MODEL_H
#define WENDRAKE_TESTS_SUPPORT_CRASH_MODEL_H

#include "platform/forwarding.h"
#include "platform/memory/memory_system.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendrake {

class CrashModel : public os::Forwarding {
public:
  // Takes all that memory holds now, from its working folder down, as
  // durable.
  explicit CrashModel(os::MemorySystem &memory);

  // The file at path was written and never synced, as games write their
  // saves: its name is durable, but a power cut loses its bytes.
  void neverSynced(const std::string &path);

  // The file that name in the folder at folderPath is bound to, now or as
  // a power cut would find it.
  std::optional<int> boundTo(const std::string &folderPath,
                             const std::string &name, bool durable) const;
  std::string bytesNow(int file) const { return memory_.bytesNow(file); }
  std::string bytesDurable(int file) const;
  // What a power cut may leave of the file's bytes: those last synced,
  // those of now, or any mix of the two by 512-byte sectors, at the size
  // of either.
  std::vector<std::string> bytesAfterCrash(int file) const;

  // Told of each change once this model has taken it.
  std::function<void(const os::MemorySystem::Change &)> changed;

protected:
  std::error_code pass(const char *kind,
                       const std::function<std::error_code()> &call) override;

private:
  void takeAsDurable(const std::string &path);

  os::MemorySystem &memory_;
  std::size_t seen_; // how much of the journal has been taken
  std::map<int, std::map<std::string, int>> durableNames_; // by folder
  std::map<int, std::string> durableBytes_;                // by file
};

} // namespace wendrake

#endif
