// The helpers of support.h that only POSIX has: file-size limits, runs of
// the real program as a child, a child that becomes another user, and the
// turn to mount.
#include "support/support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wendrake {

namespace fs = std::filesystem;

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
    static const std::string removed = folder;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removed, ignored);
    });
    return program;
  }();
  return path.c_str();
}

ProgramRun runWendrake(const std::vector<std::string> &args,
                       const std::string &stdoutPath,
                       const std::function<void()> &inChild) {
  // Everything the child needs is made before fork: a test may have other
  // threads running, and the child must not allocate.
  const char *program = programPath();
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
    if (inChild)
      inChild();
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(in);
  if (out != outPipe[1])
    ::close(out);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProgramRun result;
  struct pollfd ends[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *texts[2] = {&result.out, &result.err};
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
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

bool isRoot() { return ::geteuid() == 0; }

int openFifoToWrite(const std::string &path) {
  for (int k = 0; k < 1000; ++k) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    ::usleep(10000);
  }
  return -1;
}

MountsTurn::MountsTurn()
    : fd_(::open("/tmp/wendrake-mounts.lock", O_RDWR | O_CREAT | O_CLOEXEC,
                 0600)) {
  if (fd_ >= 0)
    ::flock(fd_, LOCK_EX);
}

MountsTurn::~MountsTurn() {
  if (fd_ >= 0)
    ::close(fd_);
}

void becomeNobody(const std::vector<gid_t> &groups) {
  if (::setgroups(groups.size(), groups.data()) != 0 ||
      ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
    ::_exit(126);
}

} // namespace wendrake
