/*
 * Gives tests a scratch folder to work in, snapshots of folders as maps from name to contents,
 * save records with known values, and a way to run the program and capture its output.
 * ScratchFolder changes the working directory of the whole process, so the bare names given to
 * makeFiles and writeFile land inside it, and filesIn or filesUnder reads the outcome back.
 * runWendrake takes its executable from programPath and calls an optional hook between fork and
 * exec, the place where becomeNobody can run without changing the test process.
 */
#include "support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Stand in for contents in a Files map. makeFiles turns back only the folder marker; the others
// would be written out as the text of a plain file.
const char *const kFolder = "<folder>";
const char *const kFifo = "<fifo>";
const char *const kDevice = "<device>";
const char *const kLink = "<link to>";

ScratchFolder::ScratchFolder() : previous_(fs::current_path()) {
  std::string pattern =
      (fs::temp_directory_path() / "wendrake-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
  if (!::mkdtemp(&pattern[0]))
    throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
  fs::current_path(path_);
}

// Leaves the folder before deleting it. The error_code form of remove_all reports failure without
// throwing, which a destructor must not do.
ScratchFolder::~ScratchFolder() {
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Files filesIn(const std::string &folder) {
  Files files;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Links are tested first because the later tests follow them: a link to a folder would be
    // listed as a folder. A link to "a" gives "<link to>a". FIFOs must be caught before readFile,
    // since opening one to read waits for a writer.
    if (entry.is_symlink())
      files[name] = kLink + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      files[name] = kFolder;
    else if (entry.is_fifo())
      files[name] = kFifo;
    else if (entry.is_character_file() || entry.is_block_file())
      files[name] = kDevice;
    else
      files[name] = readFile(entry.path().string());
  }
  return files;
}

void makeFiles(const Files &files) {
  for (const auto &[name, contents] : files) {
    if (contents == kFolder)
      fs::create_directory(name);
    else
      writeFile(name, contents);
  }
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::string &contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  // The flush brings out errors that the destructor would swallow, such as a full disk. A failed
  // open is caught here too.
  if (!file.flush())
    throw std::runtime_error("cannot write " + path);
}

std::string bytesOf(const saveData &record) {
  std::string bytes(kRecordSize, '\0');
  std::memcpy(&bytes[0], &record, kRecordSize);
  return bytes;
}

// Short input leaves the rest of the record zero; input beyond kRecordSize is dropped.
saveData recordOf(const std::string &bytes) {
  saveData record = zeroRecord();
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), kRecordSize));
  return record;
}

// memset also clears padding between fields, which bytesOf copies along with them.
saveData zeroRecord() {
  saveData record;
  std::memset(&record, 0, sizeof record);
  return record;
}

// Each group of numbers has its own range, so a value that turns up in the wrong field can be
// recognised: stats from 100, items from 1000, equipment from 2000. Chests 0, 3, 6 and so on are
// set.
saveData sampleRecord() {
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "Sample");
  r.posX = 11;
  r.posY = -12;
  r.curLevel = LEVEL4;
  for (int k = 0; k < ATTR_SIZE; ++k)
    r.playerStats[k] = 100 + k;
  r.curEvent = 7;
  for (std::size_t n = 0; n < kItemCount; ++n)
    r.playerItems[n] = 1000 + static_cast<std::int32_t>(n);
  for (int n = 0; n < ITEM_ATTR_SIZE; ++n)
    r.equipedItems[n] = 2000 + n;
  for (std::size_t n = 0; n < kChestCount; ++n)
    r.workingChests[n] = n % 3 == 0;
  r.timePlayed = 123456;
  return r;
}

std::string saved(saveData record,
                  const std::function<void(saveData &)> &edit) {
  if (edit)
    edit(record);
  // Set after the edit, so an edit cannot leave the record marked as not loaded. The caller's
  // record is untouched, being passed by value.
  record.isLoaded = 1;
  return bytesOf(record);
}

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process,
// and that setting survives exec. Only the soft limit moves, so passing the returned value back
// restores it.
rlim_t setFileSizeLimit(rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit current;
  ::getrlimit(RLIMIT_FSIZE, &current);
  rlim_t old = current.rlim_cur;
  current.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &current);
  return old;
}

const char *programPath() {
  // Copied to a folder of its own that every user may enter, so that a
  // child that has become nobody can run it from a checkout that is
  // closed to other users.
  static const std::string path = [] {
    std::string folder =
        (fs::temp_directory_path() / "wendrake-program-XXXXXX").string();
    if (!::mkdtemp(&folder[0]) || ::chmod(folder.c_str(), 0755) != 0)
      throw std::runtime_error("cannot make a folder for the program");
    std::string program = folder + "/Wendrake";
    fs::copy_file(WENDRAKE_BINARY, program);
    fs::permissions(program, fs::perms(0755));
    // A handler for atexit cannot capture, so the name must be static. It is built before the
    // handler is registered, so the handler runs before it is destroyed.
    static const std::string removed = folder;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removed, ignored);
    });
    return program;
  }();
  return path.c_str();
}

Result runWendrake(const std::vector<std::string> &args,
                   const std::string &stdoutPath,
                   const std::function<void()> &inChild) {
  // Everything the child needs is made before fork: a test may have other
  // threads running, and the child must not allocate.
  const char *program = programPath();
  // These pointers borrow from args, which outlives the call. execv needs the closing null.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>("Wendrake"));
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // Pipes, not files, so that a file-size limit in the child does not stop
  // its diagnostics.
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
    throw std::runtime_error("cannot make pipes");
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // No O_CREAT, so stdoutPath must already exist. With a path given, result.out stays empty.
  int out = stdoutPath.empty()
                ? outPipe[1]
                : ::open(stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0)
    throw std::runtime_error("cannot open the child's standard streams");

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // Runs last, so whatever it changes in the process carries over to the program. If exec fails,
    // _exit gives 127 without running the atexit handlers inherited from the parent, one of which
    // deletes the program's folder.
    if (inChild)
      inChild();
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(in);
  // The parent must give up its write ends, or the reads below would never see end of file.
  if (out != outPipe[1])
    ::close(out);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  Result result;
  struct pollfd ends[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *texts[2] = {&result.out, &result.err};
  // Both pipes are drained together: a child blocked on a full stderr pipe would never finish if
  // only stdout were being read. poll skips an entry whose descriptor is -1.
  for (int open = 2; open > 0;) {
    ::poll(ends, 2, -1);
    for (int k = 0; k < 2; ++k) {
      if (ends[k].fd < 0 || ends[k].revents == 0)
        continue;
      char buffer[4096];
      ssize_t n = ::read(ends[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(ends[k].fd);
        ends[k].fd = -1;
        --open;
      }
    }
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  // An exit with code 3 gives status 3 and signal 0; death by signal 9 gives status -1 and signal
  // 9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// The user goes last, because giving up root first would take away the right to change groups.
// Failure ends the process with 126, so this belongs in a child.
void becomeNobody(const std::vector<gid_t> &groups) {
  if (::setgroups(groups.size(), groups.data()) != 0 ||
      ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
    ::_exit(126);
}

// Lists nested entries by relative path, such as "a/b", folders included. Anything that is not a
// folder is read as a file.
Files filesUnder(const std::string &folder) {
  Files files;
  for (const fs::directory_entry &entry :
       fs::recursive_directory_iterator(folder)) {
    std::string name = fs::relative(entry.path(), folder).string();
    files[name] =
        entry.is_directory() ? kFolder : readFile(entry.path().string());
  }
  return files;
}
