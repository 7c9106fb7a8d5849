// Helpers shared by the tests: scratch folders, files and records built from
// readable values.
#ifndef WENDRAKE_SUPPORT_SUPPORT_H
#define WENDRAKE_SUPPORT_SUPPORT_H

#include "cli/walk.h"
#include "record/Osl.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace wendrake {

// A new empty folder that the test works in, removed with everything in it
// at the end. The working folder is changed to it for the test's lifetime.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
  std::string previous_;
};

// Names and contents of what a folder holds. What is not a regular file
// reads as kFolder, kFifo, kDevice, or kLink followed by the link's text.
using Files = std::map<std::string, std::string>;
extern const char *const kFolder;
extern const char *const kFifo;
extern const char *const kDevice;
extern const char *const kLink;
Files filesIn(const std::string &folder);
// Makes each entry: a regular file, or a folder for kFolder.
void makeFiles(const Files &files);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);

// The 598 bytes of a record, and a record from the first 598 bytes of text.
std::string bytesOf(const saveData &record);
saveData recordOf(const std::string &bytes);

saveData zeroRecord();
// A record whose every field holds a value of its own, so that a field
// written in the wrong place shows.
saveData sampleRecord();
// The sample record's report, as -list prints it.
extern const std::string kSampleListing;
// The bytes that an edit of record writes: the edit applied, then the
// loaded flag set as every save sets it.
std::string saved(saveData record,
                  const std::function<void(saveData &)> &edit = nullptr);
// The bytes that an edit of the sample's HP to hp writes.
std::string sampleWithHp(std::int32_t hp);

// A run of the walk whose reports and diagnostics the test reads from
// streams: what it wrote to each is added to out and err.
int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err, const RunSettings &settings = {});

#ifndef _WIN32
// Sets the soft limit on the size of any file this process writes, with
// SIGXFSZ ignored so that a write past it fails with EFBIG instead of
// killing the process. Returns the soft limit it replaced.
rlim_t setFileSizeLimit(rlim_t limit);

// The real program, copied where every user can run it.
const char *programPath();

// A run of the real program.
struct ProgramRun {
  int status; // the exit status, or -1 when a signal ended it
  std::string out;
  std::string err;
  int signal = 0; // the signal that ended it, if one did
};

// Runs Wendrake with args in the working folder, with no standard input.
// Standard output goes to stdoutPath when one is given. inChild runs in the
// new process just before the program starts.
ProgramRun runWendrake(const std::vector<std::string> &args,
                       const std::string &stdoutPath = "",
                       const std::function<void()> &inChild = nullptr);

// Whether this build runs under AddressSanitizer, which takes the signals of
// faults for its own reports, and whose leak check needs /proc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Opens the FIFO at path to write, once a reader has opened it, waiting up
// to ten seconds for one: a descriptor that blocks, or -1 where none came.
int openFifoToWrite(const std::string &path);

// Held by a test while it has a loop image mounted, or runs a child in a
// mount namespace of its own, so that one test at a time does either,
// across the processes of a parallel run. A namespace made while an image
// is mounted takes a copy of that mount, which keeps its file system alive
// past the image's unmount: mounted again, the image would be that same
// file system, shut down by a power cut or not, rather than one read anew.
// A loop device just let go may also still be looked at by the machine
// (udev), which a test that mounts others at once would meet.
class MountsTurn {
public:
  MountsTurn();
  ~MountsTurn();
  MountsTurn(const MountsTurn &) = delete;
  MountsTurn &operator=(const MountsTurn &) = delete;

private:
  int fd_;
};

// For a test that changes users, which only root may.
bool isRoot();
#define NEEDS_ROOT()                                                           \
  if (!isRoot())                                                               \
  GTEST_SKIP() << "changing users needs root"

// In a child: drops root for the user nobody, with the given groups as its
// supplementary ones, so that permissions hold as for any player.
void becomeNobody(const std::vector<gid_t> &groups = {});
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

#endif

// Every name under folder, with its contents, as "path/name".
Files filesUnder(const std::string &folder);

} // namespace wendrake

#endif
