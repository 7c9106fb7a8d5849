// The Linux backend: every system call the program makes is here, some of
// them Linux's own (renameat2, O_PATH, open file description locks,
// getrandom).
#include "platform/linux/linux_system.h"
#include "platform/link_following.h"
#include "platform/process.h"
#include "platform/system.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace wendrake {

namespace os {
namespace {

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

std::error_code checked(int result) {
  return result == 0 ? std::error_code() : lastError();
}

template <typename T> ErrorOr<T> failure() { return lastError(); }

int folderOf(int dir) { return dir == kWorkingFolder ? AT_FDCWD : dir; }

FileStatus statusFrom(const struct stat &st) {
  FileStatus status;
  if (S_ISREG(st.st_mode))
    status.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    status.kind = FileKind::Folder;
  else if (S_ISLNK(st.st_mode))
    status.kind = FileKind::Link;
  else if (S_ISFIFO(st.st_mode))
    status.kind = FileKind::Fifo;
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    status.kind = FileKind::Device;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.mode = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.links = st.st_nlink;
  status.modified =
      std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.changed =
      std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return status;
}

int (*injectedFault)(const char *call) = nullptr;

// Makes the system call f, named name, unless a test has it fail.
template <typename F, typename... Args>
auto sys(const char *name, F f, Args... args) -> decltype(f(args...)) {
  using Result = decltype(f(args...));
  if (injectedFault)
    if (int error = injectedFault(name)) {
      errno = error;
      if constexpr (std::is_pointer_v<Result>)
        return nullptr;
      else
        return Result(-1);
    }
  return f(args...);
}

// A descriptor goes whatever close says, as on Linux: a fault made here is
// made after it, never in its place, so that no test leaks one.
int closeFd(int fd) {
  int closed = ::close(fd);
  return sys("close", [closed] { return closed; });
}

std::error_code ignoring(std::error_code error,
                         std::initializer_list<int> harmless) {
  for (int e : harmless)
    if (error.value() == e)
      return {};
  return error;
}

// The names of the extended attributes of the open file fd, POSIX ACLs
// among them. Asked of the descriptor, not of a path: /proc, which the
// path calls would need to reach a file relative to its folder, may be
// missing (a chroot, a container).
ErrorOr<std::vector<std::string>> attributeNames(int fd) {
  for (;;) {
    ssize_t size = sys("flistxattr", ::flistxattr, fd, nullptr, 0);
    if (size < 0)
      return failure<std::vector<std::string>>();
    if (size == 0)
      return std::vector<std::string>();
    std::string list(static_cast<std::size_t>(size), '\0');
    size = sys("flistxattr", ::flistxattr, fd, &list[0], list.size());
    if (size < 0 && errno == ERANGE)
      continue; // one was added in between
    if (size < 0)
      return failure<std::vector<std::string>>();
    list.resize(static_cast<std::size_t>(size));
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
      std::size_t end = list.find('\0', at);
      names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
}

ErrorOr<std::string> attribute(int fd, const std::string &name) {
  for (;;) {
    ssize_t size = sys("fgetxattr", ::fgetxattr, fd, name.c_str(), nullptr, 0);
    if (size < 0)
      return failure<std::string>();
    std::string value(static_cast<std::size_t>(size), '\0');
    size = sys("fgetxattr", ::fgetxattr, fd, name.c_str(), &value[0],
               value.size());
    if (size < 0 && errno == ERANGE)
      continue;
    if (size < 0)
      return failure<std::string>();
    value.resize(static_cast<std::size_t>(size));
    return value;
  }
}

// Carries the extended attributes of the open file from, POSIX ACLs among
// them, to the open file fd. A file system that keeps none has none to
// carry; any other failure to read them is one, since the new file would
// lose who may use it.
std::error_code copyAttributes(int from, int fd) {
  auto names = attributeNames(from);
  if (!names && names.error().value() == ENOTSUP)
    return {};
  if (!names)
    return attributesNotKept(names.error().value());
  for (const std::string &name : *names) {
    auto value = attribute(from, name);
    if (value.error().value() == ENODATA) // gone meanwhile
      continue;
    if (!value)
      return attributesNotKept(value.error().value());
    if (sys("fsetxattr", ::fsetxattr, fd, name.c_str(), value->data(),
            value->size(), 0) == 0)
      continue;
    // Only the ACLs decide who may use the save; an attribute of another
    // kind that this user may not set is no reason to refuse the edit.
    bool acl = name.rfind("system.", 0) == 0;
    std::error_code error = ignoring(lastError(), {ENOTSUP});
    if (error && !(error.value() == EPERM && !acl))
      return attributesNotKept(error.value());
  }
  return {};
}

// Whether the owner or mode call that just failed asked what the file
// system does not keep (FAT through FUSE: ENOSYS, EOPNOTSUPP).
bool keepsNoModes() { return errno == ENOSYS || errno == EOPNOTSUPP; }

// Makes to, which must not exist yet, a copy of from in folder, with its
// permission bits, synced; nothing is left of to where it fails, so that a
// copy a signal interrupted is made again whole, as every call is.
std::error_code copyNew(int folder, const std::string &from,
                        const std::string &to) {
  int source = sys("openat", ::openat, folder, from.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0)
    return lastError();
  int target = sys("openat", ::openat, folder, to.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (target < 0) {
    std::error_code error = lastError();
    closeFd(source);
    return error;
  }
  std::error_code error;
  char buffer[65536];
  for (;;) {
    ssize_t n = sys("read", ::read, source, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0)
        error = lastError();
      break;
    }
    for (ssize_t done = 0; !error && done < n;) {
      ssize_t put = sys("write", ::write, target, buffer + done,
                        static_cast<std::size_t>(n - done));
      if (put < 0)
        error = lastError();
      else
        done += put;
    }
    if (error)
      break;
  }
  struct stat st;
  if (!error && sys("fstat", ::fstat, source, &st) != 0)
    error = lastError();
  if (!error && sys("fchmod", ::fchmod, target, st.st_mode & 07777) != 0 &&
      !keepsNoModes())
    error = lastError();
  if (!error && sys("fsync", ::fsync, target) != 0)
    error = lastError();
  if (closeFd(target) != 0 && !error)
    error = lastError();
  closeFd(source);
  if (error)
    sys("unlinkat", ::unlinkat, folder, to.c_str(), 0);
  return error;
}

class Linux : public LinkFollowing {
public:
  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override {
    int flags = O_CLOEXEC;
    // Opened without waiting for a FIFO's other end, then used as opened
    // with waiting: a FIFO at a save's name, or one swapped in, never
    // holds the run at its open.
    bool waitsOnceOpen = false;
    switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::ReadNow:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case Access::ReadStream:
      flags |= O_RDONLY | O_NONBLOCK;
      waitsOnceOpen = true;
      break;
    case Access::Write:
      flags |= O_WRONLY | O_NONBLOCK;
      waitsOnceOpen = true;
      break;
    case Access::CreateNew:
    case Access::CreateTemporary:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    }
    if (dir != kWorkingFolder)
      flags |= O_NOFOLLOW;
    int fd = sys("openat", ::openat, folderOf(dir), name.c_str(), flags, 0600);
    if (fd < 0)
      return failure<int>();
    // O_NONBLOCK is the only status flag it was opened with.
    if (waitsOnceOpen && sys("fcntl(F_SETFL)", ::fcntl, fd, F_SETFL, 0) != 0) {
      std::error_code error = lastError();
      closeFd(fd);
      return error;
    }
    return fd;
  }

  ErrorOr<int> openFolder(int dir, const std::string &name) override {
    int fd = sys("openat", ::openat, folderOf(dir), name.c_str(),
                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
      fd = sys("openat", ::openat, folderOf(dir), name.c_str(),
               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? failure<int>() : ErrorOr<int>(fd);
  }

  std::error_code close(int fd) override { return checked(closeFd(fd)); }

  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override {
    ssize_t n = sys("read", ::read, fd, bytes, size);
    if (n < 0)
      return failure<std::size_t>();
    return static_cast<std::size_t>(n);
  }

  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override {
    ssize_t n = sys("write", ::write, fd, bytes, size);
    if (n < 0)
      return failure<std::size_t>();
    return static_cast<std::size_t>(n);
  }

  // A pipe, a socket or a terminal holds nothing to sync (EINVAL).
  std::error_code sync(int fd) override {
    if (sys("fsync", ::fsync, fd) == 0)
      return {};
    if (errno == EINVAL)
      return std::make_error_code(std::errc::not_supported);
    return lastError();
  }

  // Some file systems keep no order of a folder's names to sync.
  ErrorOr<bool> syncFolder(int fd) override {
    if (sys("fsync", ::fsync, fd) == 0)
      return true;
    if (errno == EINVAL || errno == ENOTSUP)
      return false;
    return failure<bool>();
  }

  ErrorOr<FileStatus> status(int dir, const std::string &name,
                             bool follow) override {
    struct stat st;
    if (sys("fstatat", ::fstatat, folderOf(dir), name.c_str(), &st,
            follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return failure<FileStatus>();
    return statusFrom(st);
  }

  ErrorOr<FileStatus> statusOf(int fd) override {
    struct stat st;
    if (sys("fstat", ::fstat, fd, &st) != 0)
      return failure<FileStatus>();
    return statusFrom(st);
  }

  // A link is opened itself (O_PATH), and its owner and text are read from
  // that one descriptor. Read whole whatever size the link claims: links
  // under /proc claim 64 bytes, and some file systems claim 0. A name that
  // is no link is told by one call, as most names on a path are none; one
  // that becomes a link after it is opened as none (ELOOP).
  ErrorOr<std::optional<LinkText>> readLink(int dir,
                                            const std::string &name) override {
    char probe;
    if (sys("readlinkat", ::readlinkat, folderOf(dir), name.c_str(), &probe,
            1) < 0) {
      if (errno == EINVAL)
        return std::nullopt;
      return failure<std::optional<LinkText>>();
    }
    int fd = sys("openat", ::openat, folderOf(dir), name.c_str(),
                 O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return failure<std::optional<LinkText>>();
    struct stat st;
    ErrorOr<std::optional<LinkText>> result = std::nullopt;
    if (sys("fstat", ::fstat, fd, &st) != 0) {
      result = lastError();
    } else if (S_ISLNK(st.st_mode)) {
      std::string text;
      for (std::size_t size = 256;; size *= 2) {
        text.resize(size);
        ssize_t n = sys("readlinkat", ::readlinkat, fd, "", &text[0], size);
        if (n < 0) {
          result = lastError();
          break;
        }
        if (static_cast<std::size_t>(n) < size) {
          text.resize(static_cast<std::size_t>(n));
          result = LinkText{text, st.st_uid};
          break;
        }
      }
    }
    closeFd(fd);
    return result;
  }

  std::error_code mayWrite(int dir, const std::string &name) override {
    return checked(sys("faccessat", ::faccessat, folderOf(dir), name.c_str(),
                       W_OK, AT_EACCESS));
  }

  ErrorOr<std::vector<std::string>> listFolder(int dir) override {
    int fd = sys("openat", ::openat, folderOf(dir), ".",
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = fd < 0 ? nullptr : sys("fdopendir", ::fdopendir, fd);
    if (!folder) {
      auto result = failure<std::vector<std::string>>();
      if (fd >= 0)
        closeFd(fd);
      return result;
    }
    // readdir tells its end from its failure by errno alone.
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      struct dirent *entry = sys("readdir", ::readdir, folder);
      if (!entry)
        break;
      names.emplace_back(entry->d_name);
    }
    std::error_code error = errno ? lastError() : std::error_code();
    // The stream goes whatever closedir says: a fault made here is made
    // after it, never in its place.
    int closed = ::closedir(folder);
    if (sys("closedir", [closed] { return closed; }) != 0 && !error)
      error = lastError();
    if (error)
      return error;
    return names;
  }

  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override {
    return checked(sys("linkat", ::linkat, folderOf(dir), from.c_str(),
                       folderOf(dir), to.c_str(), 0));
  }

  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override {
    return checked(sys("renameat", ::renameat, folderOf(dir), from.c_str(),
                       folderOf(dir), to.c_str()));
  }

  // A file system that cannot swap names says EINVAL (FAT, and kernels
  // before 3.15 with ENOSYS).
  ErrorOr<bool> exchange(int dir, const std::string &a,
                         const std::string &b) override {
    if (sys("renameat2(RENAME_EXCHANGE)", ::renameat2, folderOf(dir), a.c_str(),
            folderOf(dir), b.c_str(), RENAME_EXCHANGE) == 0)
      return true;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
      return false;
    return failure<bool>();
  }

  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override {
    if (sys("renameat2", ::renameat2, folderOf(dir), from.c_str(),
            folderOf(dir), to.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    if (errno != EINVAL)
      return lastError();
    // A file system that cannot rename so takes a link, which never
    // replaces either; one that takes no links (FAT, exFAT) a copy made
    // under O_EXCL, which never replaces.
    int folder = folderOf(dir);
    if (sys("linkat", ::linkat, folder, from.c_str(), folder, to.c_str(), 0)) {
      if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return lastError();
      if (std::error_code error = copyNew(folder, from, to))
        return error;
    }
    if (sys("unlinkat", ::unlinkat, folder, from.c_str(), 0) == 0)
      return {};
    std::error_code error = lastError();
    sys("unlinkat", ::unlinkat, folder, to.c_str(), 0);
    return error;
  }

  std::error_code remove(int dir, const std::string &name) override {
    return checked(sys("unlinkat", ::unlinkat, folderOf(dir), name.c_str(), 0));
  }

  std::error_code takeMetadata(int fd, int from,
                               const FileStatus *old) override {
    if (!old) {
      // umask cannot fail: no fault of a test stands in for it.
      mode_t mask = ::umask(0);
      ::umask(mask);
      if (sys("fchmod", ::fchmod, fd, 0666 & ~mask) != 0 && !keepsNoModes())
        return lastError();
      return {};
    }
    // Only a user who may not give the file away is excused (EPERM), and a
    // file system that keeps no owners; the new file is then theirs, in the
    // old group where they belong to it.
    mode_t mode = old->mode;
    if (sys("fchown", ::fchown, fd, old->owner, old->group) != 0) {
      if (errno != EPERM && !keepsNoModes())
        return lastError();
      if (sys("fchown", ::fchown, fd, static_cast<uid_t>(-1), old->group) !=
              0 &&
          errno != EPERM && !keepsNoModes())
        return lastError();
      mode &= ~06000;
    }
    if (std::error_code error = copyAttributes(from, fd))
      return error;
    // A file system that keeps no permission bits keeps none of the old
    // file's either.
    if (sys("fchmod", ::fchmod, fd, mode) != 0 && !keepsNoModes())
      return lastError();
    return {};
  }

  // Nor can geteuid.
  std::optional<std::uint32_t> user() override { return ::geteuid(); }

  // A descriptor opened only to search its folder (O_PATH) takes no lock.
  ErrorOr<Lock> tryLock(int fd) override {
    if (sys("flock", ::flock, fd, LOCK_EX | LOCK_NB) == 0)
      return Lock::Taken;
    if (errno == EWOULDBLOCK)
      return Lock::Busy;
    if (errno == EBADF)
      return std::make_error_code(std::errc::permission_denied);
    if (errno == ENOLCK || errno == EINVAL || errno == ENOTSUP ||
        errno == ENOSYS)
      return Lock::NotKept;
    return failure<Lock>();
  }

  // Made under O_EXCL, so that the run knows it made it; a name already
  // there is opened as it is, never followed, and never waited on (a FIFO
  // with no reader is ENXIO). The folder's permission bits, not the
  // umask's, say who else may open it to take its lock; and where root
  // makes it, it is the folder owner's, who may then take it too.
  ErrorOr<int> openLockFile(int folder, bool make) override {
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = -1;
    if (make)
      fd = sys("openat(O_CREAT)", ::openat, folderOf(folder), kLockFileName,
               flags | O_CREAT | O_EXCL, 0600);
    bool made = fd >= 0;
    if (!make || (!made && errno == EEXIST))
      fd = sys("openat", ::openat, folderOf(folder), kLockFileName, flags);
    if (fd < 0)
      return failure<int>();
    struct stat st, where;
    std::error_code error;
    if (sys("fstat", ::fstat, fd, &st) != 0)
      error = lastError();
    else if (!S_ISREG(st.st_mode))
      error = std::make_error_code(std::errc::invalid_argument);
    else if (made && sys("fstat", ::fstat, folderOf(folder), &where) == 0) {
      if (::geteuid() == 0)
        sys("fchown", ::fchown, fd, where.st_uid, where.st_gid);
      sys("fchmod", ::fchmod, fd, where.st_mode & 0666);
    }
    if (error) {
      closeFd(fd);
      if (made)
        sys("unlinkat", ::unlinkat, folderOf(folder), kLockFileName, 0);
      return error;
    }
    return fd;
  }

  // An open file description's lock of its first byte, which wine's
  // byte-range locks meet: wine takes LockFileEx as a POSIX record lock on
  // the Unix file, a write lock where the handle may write.
  ErrorOr<Lock> tryLockFile(int fd) override {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    if (sys("fcntl(F_OFD_SETLK)", ::fcntl, fd, F_OFD_SETLK, &range) == 0)
      return Lock::Taken;
    if (errno == EAGAIN || errno == EACCES)
      return Lock::Busy;
    if (errno == ENOLCK || errno == EINVAL || errno == ENOTSUP ||
        errno == ENOSYS)
      return Lock::NotKept;
    return failure<Lock>();
  }

  // A read lease, had only where no one holds the file open to write
  // (EAGAIN otherwise), and let go when fd is closed. Anyone who opens the
  // file to write meanwhile waits at their open until then (or until the
  // kernel's lease-break-time, 45 s by default, passes), and the lease
  // shows it. That is told to us by a signal that the program never
  // catches and that ends nothing (SIGURG), not by SIGIO, which would end
  // the run.
  ErrorOr<Writers> watchWriters(int fd) override {
    if (sys("fcntl(F_SETSIG)", ::fcntl, fd, F_SETSIG, SIGURG) != 0)
      return Writers::CannotTell;
    if (sys("fcntl(F_SETLEASE)", ::fcntl, fd, F_SETLEASE, F_RDLCK) == 0)
      return Writers::None;
    if (errno == EAGAIN)
      return Writers::Some;
    if (errno == EACCES || errno == EPERM || errno == EINVAL ||
        errno == ENOTSUP || errno == ENOSYS || errno == ENOLCK)
      return Writers::CannotTell;
    return failure<Writers>();
  }

  // A lease that someone's open broke is one the kernel is taking back.
  ErrorOr<bool> writerCame(int fd) override {
    int lease = sys("fcntl(F_GETLEASE)", ::fcntl, fd, F_GETLEASE);
    if (lease < 0)
      return failure<bool>();
    return lease != F_RDLCK;
  }

  bool writesTo(const FileStatus &st) override {
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat own;
      int flags = sys("fcntl(F_GETFL)", ::fcntl, fd, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
          sys("fstat", ::fstat, fd, &own) == 0 && own.st_dev == st.device &&
          own.st_ino == st.inode)
        return true;
    }
    return false;
  }

  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  void pause(std::chrono::milliseconds length) override {
    std::this_thread::sleep_for(length);
  }

  void randomBytes(unsigned char *bytes, std::size_t size) override {
    if (sys("getrandom", ::getrandom, bytes, size, 0u) ==
        static_cast<ssize_t>(size))
      return;
    // No entropy to be had: any bytes will do where O_EXCL keeps a name
    // ours.
    static unsigned counter = 0;
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (std::size_t k = 0; k < size; ++k)
      bytes[k] = static_cast<unsigned char>(seed >> (8 * (k % 4)));
  }
};

// ---- Signals -------------------------------------------------------------

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which cannot be caught. The faults among them (kFaults) are
// cleaned up after only where another process sent them: a fault of the
// program itself ends it as it would, since nothing it holds can be
// trusted then.
const int kFatalSignals[] = {SIGINT,   SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                             SIGALRM,  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                             SIGPROF,  SIGIO,   SIGPWR,  SIGSYS,  SIGTRAP,
                             SIGABRT,  SIGBUS,  SIGSEGV, SIGILL,  SIGFPE,
#ifdef SIGSTKFLT
                             SIGSTKFLT
#endif
};
const int kFaults[] = {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP};

struct Temporary {
  volatile std::sig_atomic_t held;
  int folder;
  char name[256];    // a name in folder; NAME_MAX is 255
  char restore[256]; // where it goes back to, or ""
};

// Written only while the fatal signals are blocked, so a handler always
// sees a whole entry. In the order of the slots, which is the order the
// cleanup takes: a backup still to be replaced goes before an older one
// comes back over its name.
Temporary temporaries[kTemporarySlots];

// The real-time signals, too: their default action ends the process.
sigset_t fatalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals)
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    sigaddset(&set, sig);
  return set;
}

// What each signal did before the cleanup took it, SIGXFSZ's among them,
// while it is installed.
struct sigaction previousActions[NSIG];
bool cleanupInstalled = false;

// Only async-signal-safe calls: sigaction, unlinkat, renameat, signal,
// raise.
extern "C" void removeTemporariesAndDie(int sig, siginfo_t *info, void *) {
  // A fault the kernel raised (si_code > 0) is the program's own: with the
  // action before ours back, the faulting instruction runs again and ends
  // the process as it would have (or a sanitizer reports it).
  for (int fault : kFaults)
    if (sig == fault && info && info->si_code > 0) {
      ::sigaction(sig, &previousActions[sig], nullptr);
      return;
    }
  for (Temporary &temporary : temporaries) {
    if (!temporary.held)
      continue;
    // A rename back over another name of the same file does nothing and
    // leaves ours, which the unlink then takes.
    if (temporary.restore[0])
      ::renameat(temporary.folder, temporary.name, temporary.folder,
                 temporary.restore);
    ::unlinkat(temporary.folder, temporary.name, 0);
  }
  std::signal(sig, SIG_DFL);
  // Delivered once the handler returns, with the default action: the
  // process ends by sig, as whoever sent it expects.
  std::raise(sig);
}

bool inputWasClosed = false;

} // namespace

void injectSystemCallFaults(int (*fault)(const char *call)) {
  injectedFault = fault;
}

const char *const kManual = "man Wendrake";

System &nativeSystem() {
  static Linux system;
  return system;
}

void guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys("fcntl(F_GETFD)", ::fcntl, fd, F_GETFD) >= 0 || errno != EBADF)
      continue;
    if (fd == 0)
      inputWasClosed = true;
    // The lowest free descriptor, which is fd.
    if (sys("open", ::open, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
      break;
  }
}

bool standardInputWasClosed() { return inputWasClosed; }

void installSignalCleanup() {
  if (cleanupInstalled)
    return;
  cleanupInstalled = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = removeTemporariesAndDie;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = fatalSet();
  // One call a signal, which sets the cleanup and gives the action before
  // it. A signal ignored by whoever started us stays ignored, as with
  // nohup: its action is put back, with the signals held meanwhile, and one
  // that came then is dropped as an ignored signal is.
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!sigismember(&action.sa_mask, sig))
      continue;
    struct sigaction &old = previousActions[sig];
    if (::sigaction(sig, &action, &old) == 0 && old.sa_handler == SIG_IGN)
      ::sigaction(sig, &old, nullptr);
  }
  struct sigaction ignored;
  std::memset(&ignored, 0, sizeof ignored);
  ignored.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignored, &previousActions[SIGXFSZ]);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void removeSignalCleanup() {
  if (!cleanupInstalled)
    return;
  sigset_t taken = fatalSet(), before;
  ::sigprocmask(SIG_BLOCK, &taken, &before);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&taken, sig) || sig == SIGXFSZ)
      ::sigaction(sig, &previousActions[sig], nullptr);
  cleanupInstalled = false;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool isTerminal(int fd) { return sys("isatty", ::isatty, fd) == 1; }

// A terminal is the user's own, and stays when the program ends.
bool startedInAWindowOfItsOwn() { return false; }
void waitForAKey() {}

std::optional<std::string> environmentValue(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Told by the names alone, as the C library chooses among them: loading
// the locale costs more than the rest of a short run. Only asked: the
// program itself keeps the C locale, whose rules for spaces and letters a
// save's bytes are read by.
bool localeIsUtf8() {
  for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = std::getenv(variable);
    if (!value || !*value)
      continue;
    std::string name(value);
    for (char &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("utf-8") != std::string::npos ||
           name.find("utf8") != std::string::npos;
  }
  return false;
}

// The signal mask of this thread before its outermost hold, and how many
// of its holds are open: a hold may be made within another, and only the
// last to end lets the signals come.
thread_local sigset_t maskBeforeHolds;
thread_local int holdsOpen = 0;

FatalSignalsHeld::FatalSignalsHeld() {
  if (holdsOpen++ > 0)
    return;
  sigset_t set = fatalSet();
  ::sigprocmask(SIG_BLOCK, &set, &maskBeforeHolds);
}

FatalSignalsHeld::~FatalSignalsHeld() {
  if (--holdsOpen == 0)
    ::sigprocmask(SIG_SETMASK, &maskBeforeHolds, nullptr);
}

void holdTemporary(TemporarySlot slot, int folder, const char *name,
                   const char *restore) {
  Temporary &temporary = temporaries[static_cast<int>(slot)];
  temporary.folder = folder;
  std::strncpy(temporary.name, name, sizeof temporary.name - 1);
  temporary.name[sizeof temporary.name - 1] = '\0';
  std::strncpy(temporary.restore, restore ? restore : "",
               sizeof temporary.restore - 1);
  temporary.restore[sizeof temporary.restore - 1] = '\0';
  temporary.held = 1;
}

void releaseTemporary(TemporarySlot slot) {
  temporaries[static_cast<int>(slot)].held = 0;
}

} // namespace os

} // namespace wendrake
