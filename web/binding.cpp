// The page's door to the core: files put into and taken out of the system
// held in memory, and runs of the walk over them, exactly as the command
// line makes them. Plain C functions, so that the page needs no generated
// glue beyond emscripten's own.
#include "cli/walk.h"
#include "platform/memory/memory_system.h"
#include "platform/system.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace wendrake;

namespace {

// The page's own files live in a folder of their own, "page/", and the
// player's saves in another, "saves/", so that no save's name meets the
// page's.
os::MemorySystem &files() {
  auto &memory = static_cast<os::MemorySystem &>(os::nativeSystem());
  static bool made =
      (memory.makeFolder("page"), memory.makeFolder("saves"), true);
  (void)made;
  return memory;
}

std::string out, err, file; // what the last call gave

} // namespace

extern "C" {

// Makes name (in the working folder) hold size bytes, replacing any file
// of that name.
void wd_put(const char *name, const std::uint8_t *bytes, std::size_t size) {
  files().makeFile(name,
                   std::string(reinterpret_cast<const char *>(bytes), size));
}

// Whether name is there; its bytes are then at wd_file().
int wd_get(const char *name) {
  std::optional<int> found = files().fileAt(name);
  if (!found)
    return 0;
  file = files().bytesNow(*found);
  return 1;
}

void wd_remove(const char *name) {
  files();
  os::host().remove(os::kWorkingFolder, name);
}

// Runs the walk over count arguments, given one after another, each ended
// by a zero byte (the program's name first); terminal as on a terminal,
// where text from a save is shown escaped and the walk's silent rules are
// noted. Gives the exit status; what
// the run printed is at wd_out() and wd_err().
int wd_run(const char *joined, int count, int terminal) {
  std::vector<std::string> args;
  for (int k = 0; k < count; ++k) {
    args.emplace_back(joined);
    joined += args.back().size() + 1;
  }
  std::ostringstream o, e;
  // As on a terminal, the walk's notes too: the page shows them.
  int status = wendrake::run(args, o, e, terminal != 0, terminal != 0);
  out = o.str();
  err = e.str();
  return status;
}

const char *wd_out() { return out.data(); }
std::size_t wd_out_size() { return out.size(); }
const char *wd_err() { return err.data(); }
std::size_t wd_err_size() { return err.size(); }
const char *wd_file() { return file.data(); }
std::size_t wd_file_size() { return file.size(); }

} // extern "C"
