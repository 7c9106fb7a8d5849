#include "savefile.h"

#include "signals.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

SaveFailure failed(std::error_code code, std::string step = "") {
  return {std::move(step), code};
}

class SaveCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "save"; }
  std::string message(int e) const override {
    switch (static_cast<SaveErrc>(e)) {
    case SaveErrc::locked:
      return "locked by another process";
    case SaveErrc::noName:
      return "the file behind its link has no name to be replaced by";
    }
    return "unknown failure";
  }
};

// Opens the folder path names, relative to dir. A folder we may search but
// not read still serves every call relative to it, though not a lock.
int openFolder(int dir, const std::string &path) {
  int fd = ::openat(dir, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    fd = ::openat(dir, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The text of the link leaf in dir, read whole whatever size the link
// claims: links under /proc claim 64 bytes, and some filesystems claim 0.
// Gives false with errno EINVAL or ENOENT when leaf is no link.
bool readLink(int dir, const std::string &leaf, std::string &text) {
  for (std::size_t size = 256;; size *= 2) {
    text.resize(size);
    ssize_t n = ::readlinkat(dir, leaf.c_str(), &text[0], size);
    if (n < 0)
      return false;
    if (static_cast<std::size_t>(n) < size) {
      text.resize(static_cast<std::size_t>(n));
      return true;
    }
  }
}

std::error_code writeAll(int fd, const unsigned char *bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return lastError();
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Whether this process writes to the pipe st describes through its
// standard input, output or error: as in "-o /dev/stdout", whose pipe would
// never end while the run itself holds it open.
bool writesToPipe(const struct stat &st) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat own;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
        ::fstat(fd, &own) == 0 && own.st_dev == st.st_dev &&
        own.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// Reads until the record is full or the file ends, which also serves a
// pipe, whose size cannot be told beforehand. A pipe read without waiting
// ends where it holds nothing more.
std::error_code readRecord(int fd, saveData &record) {
  unsigned char bytes[kRecordSize] = {};
  std::size_t got = 0;
  while (got < kRecordSize) {
    ssize_t n = ::read(fd, bytes + got, kRecordSize - got);
    if (n == 0 || (n < 0 && errno == EAGAIN))
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return lastError();
    }
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(&record, bytes, kRecordSize);
  return {};
}

// A fresh name ".Wendrake-XXXXXX", short so that it fits beside any name.
void temporaryName(char (&name)[32]) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // No entropy to be had: any name will do, O_EXCL keeps it ours.
    static unsigned counter = 0;
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    std::memcpy(random, &seed, 4);
  }
  std::strcpy(name, ".Wendrake-");
  for (int k = 0; k < 6; ++k)
    name[10 + k] = kLetters[random[k] % (sizeof kLetters - 1)];
  name[16] = '\0';
}

// Gives a new name in folder to what make creates there (make returns 0
// or fails with errno), and hands it to the signal cleanup at once.
template <typename Make>
std::error_code createTemporary(int folder, TemporarySlot slot,
                                char (&name)[32], Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryName(name);
    FatalSignalsHeld held;
    if (make(name) == 0) {
      holdTemporary(slot, folder, name);
      return {};
    }
    if (errno != EEXIST)
      return lastError();
  }
  return std::error_code(EEXIST, std::generic_category());
}

void removeTemporary(int folder, TemporarySlot slot, const char *name) {
  FatalSignalsHeld held;
  ::unlinkat(folder, name, 0);
  releaseTemporary(slot);
}

// Gives the new file the old one's owner and group where we may, or at
// least its group, and then its permission bits, which a change of owner
// may have cleared.
std::error_code takeOwnerAndMode(int fd, const struct stat *old) {
  mode_t mode;
  if (old) {
    if (::fchown(fd, old->st_uid, old->st_gid) != 0)
      ::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    mode = old->st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ::fchmod(fd, mode) != 0 ? lastError() : std::error_code();
}

// Writes a new file in folder from what fill puts in fd: owner and mode
// taken, synced, and closed. The name is held for the signal cleanup.
template <typename Fill>
SaveFailure writeTemporary(int folder, TemporarySlot slot, char (&name)[32],
                           const struct stat *old, Fill fill) {
  int fd = -1;
  std::error_code ec = createTemporary(folder, slot, name, [&](const char *n) {
    fd = ::openat(folder, n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd < 0 ? -1 : 0;
  });
  if (ec)
    return failed(ec, "cannot create a temporary file in its folder");
  ec = fill(fd);
  if (!ec)
    ec = takeOwnerAndMode(fd, old);
  if (!ec && ::fsync(fd) != 0)
    ec = lastError();
  if (::close(fd) != 0 && !ec)
    ec = lastError();
  if (ec)
    removeTemporary(folder, slot, name);
  return failed(ec);
}

std::error_code copyFile(int from, int to) {
  unsigned char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0)
      return {};
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return lastError();
    }
    if (std::error_code ec = writeAll(to, buffer, static_cast<std::size_t>(n)))
      return ec;
  }
}

// The highest number among the numbered backups of leaf in folder, or ""
// where it has none.
std::string highestBackup(int folder, const std::string &leaf) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0)
      ::close(fd);
    return "";
  }
  std::string highest;
  while (struct dirent *entry = ::readdir(dir)) {
    std::string_view number = backupNumber(leaf, entry->d_name);
    if (numberBelow(highest, number))
      highest = number;
  }
  ::closedir(dir);
  return highest;
}

// Keeps the file leaf of folder under its backup name. The old file itself
// is the backup, linked under a temporary name and then moved to its own;
// where the folder takes no links, it is copied.
// Gives the backup's name in kept.
SaveFailure keepBackup(int folder, const std::string &leaf,
                       const struct stat &old, const BackupPolicy &policy,
                       std::string &kept) {
  const TemporarySlot slot = TemporarySlot::Backup;
  char temp[32];
  std::error_code ec = createTemporary(folder, slot, temp, [&](const char *n) {
    return ::linkat(folder, leaf.c_str(), folder, n, 0);
  });
  if (ec) {
    int from = ::openat(folder, leaf.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
      return failed(lastError(), "cannot make a backup");
    SaveFailure copy = writeTemporary(
        folder, slot, temp, &old, [&](int to) { return copyFile(from, to); });
    ::close(from);
    if (copy)
      return failed(copy.code, "cannot make a backup");
  }

  std::string highest =
      policy.method == BackupMethod::Simple ? "" : highestBackup(folder, leaf);
  bool numbered = policy.method == BackupMethod::Numbered || !highest.empty();
  int result;
  if (numbered) {
    // linkat never replaces a name, so a number taken meanwhile is passed.
    std::string number = highest;
    do {
      number = nextNumber(number);
      kept = leaf + ".~" + number + "~";
      result = ::linkat(folder, temp, folder, kept.c_str(), 0);
    } while (result != 0 && errno == EEXIST);
  } else {
    // An older simple backup is replaced at once, never removed first.
    kept = leaf + policy.suffix;
    result = ::renameat(folder, temp, folder, kept.c_str());
  }
  ec = result != 0 ? lastError() : std::error_code();
  // Gone after a rename, unless the old backup was this very file.
  removeTemporary(folder, slot, temp);
  return ec ? failed(ec, "cannot make a backup") : SaveFailure();
}

std::string identity(int folder, const std::string &leaf) {
  struct stat st;
  if (::fstat(folder, &st) != 0)
    return leaf;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
         leaf;
}

// Reads the record at path, or at leaf in *folder where the real file's
// folder is open. A pipe is read until its writers close it, unless the
// run is one of them: then it is read for what it holds now, which may be
// nothing. A file that is not there reads as all zero.
SaveFailure readFrom(const std::string &path, const int *folder,
                     const std::string &leaf, saveData &record) {
  std::memset(&record, 0, sizeof record);
  struct stat st;
  bool ownPipe = !folder && ::stat(path.c_str(), &st) == 0 &&
                 S_ISFIFO(st.st_mode) && writesToPipe(st);
  int fd = folder ? ::openat(*folder, leaf.c_str(), O_RDONLY | O_CLOEXEC)
                  : ::open(path.c_str(),
                           O_RDONLY | O_CLOEXEC | (ownPipe ? O_NONBLOCK : 0));
  if (fd < 0)
    return errno == ENOENT ? SaveFailure() : failed(lastError());
  std::error_code ec = readRecord(fd, record);
  ::close(fd);
  if (ec)
    std::memset(&record, 0, sizeof record);
  return failed(ec);
}

} // namespace

SaveFailure readSave(const std::string &fn, saveData &record) {
  return readFrom(fn, nullptr, "", record);
}

const std::error_category &saveCategory() {
  static SaveCategory category;
  return category;
}

std::error_code make_error_code(SaveErrc e) {
  return std::error_code(static_cast<int>(e), saveCategory());
}

// Finds the real file behind name_: devices and FIFOs are used where they
// are; anything else is reached through a descriptor of its folder.
SaveFailure SaveFile::locate() {
  struct stat given;
  bool exists = ::stat(name_.c_str(), &given) == 0;
  if (!exists && errno != ENOENT)
    return failed(lastError());
  // Checked on the name as given: a link to a pipe, such as /dev/fd/1,
  // has a text ("pipe:[...]") that names no file.
  inPlace_ = exists && !S_ISREG(given.st_mode);
  if (inPlace_) {
    located_ = true;
    return {};
  }

  // Each hop opens the folder of the name in hand relative to the folder
  // before it, so no path is ever longer than one link's text.
  int dir = AT_FDCWD;
  auto closeDir = [&] {
    if (dir != AT_FDCWD)
      ::close(dir);
  };
  std::string path = name_, leaf;
  for (int hop = 0;; ++hop) {
    std::string::size_type slash = path.rfind('/');
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos) {
      int next = openFolder(dir, path.substr(0, slash + 1));
      std::error_code ec = lastError();
      closeDir();
      dir = next;
      if (dir < 0) {
        dir = AT_FDCWD;
        return failed(ec);
      }
    }
    // "" or "saves/": a name with nothing after its folder, which names
    // no file to create (an existing folder was taken as a target above).
    if (leaf.empty()) {
      closeDir();
      return failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::string text;
    if (!readLink(dir, leaf, text)) {
      if (errno == EINVAL || errno == ENOENT)
        break; // the real file, or the name a new one will get
      std::error_code ec = lastError();
      closeDir();
      return failed(ec);
    }
    if (hop == kMaxLinkHops) {
      closeDir();
      return failed(
          std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    path = text;
    linked_ = true;
  }
  if (dir == AT_FDCWD) {
    dir = openFolder(AT_FDCWD, ".");
    if (dir < 0)
      return failed(lastError());
  }

  folder_ = dir;
  leaf_ = leaf;
  located_ = true;
  if (SaveFailure f = lock())
    return f;

  // A link's text may name another file than the one it leads to, as a
  // descriptor's link does once its file is deleted. Checked under the
  // lock, so that another run's replace in between is no mismatch.
  struct stat real;
  if (::stat(name_.c_str(), &given) == 0 &&
      (::fstatat(folder_, leaf_.c_str(), &real, AT_SYMLINK_NOFOLLOW) != 0 ||
       real.st_dev != given.st_dev || real.st_ino != given.st_ino)) {
    leave();
    return failed(SaveErrc::noName);
  }
  return {};
}

// Waits for the folder's lock. Another run that edits a file of the folder
// holds it from its read to its last write, so no edit is lost between
// them. Where the folder takes no lock, the run goes on without one.
SaveFailure SaveFile::lock() {
  auto deadline = std::chrono::steady_clock::now() + lockWait_;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return failed(SaveErrc::locked);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return {};
}

SaveFailure SaveFile::open(const std::string &fn, saveData &record) {
  target(fn);
  std::memset(&record, 0, sizeof record);
  if (SaveFailure f = locate()) {
    // A save in a folder still to be made: the write tells what is wrong.
    if (f.code == std::errc::no_such_file_or_directory)
      return {};
    return f;
  }
  return readFrom(name_, inPlace_ ? nullptr : &folder_, leaf_, record);
}

void SaveFile::target(const std::string &fn) {
  leave();
  name_ = fn;
}

void SaveFile::leave() {
  if (folder_ >= 0)
    ::close(folder_);
  folder_ = -1;
  leaf_.clear();
  located_ = false;
  inPlace_ = false;
  linked_ = false;
}

SaveFailure SaveFile::write(saveData record, Backups *backups) {
  record.isLoaded = 1;
  unsigned char bytes[kRecordSize];
  std::memcpy(bytes, &record, kRecordSize);
  if (!located_)
    if (SaveFailure f = locate())
      return f;
  if (inPlace_) {
    // Devices and FIFOs are written where they are; making a regular file
    // of them would break whatever reads them.
    int fd = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return failed(lastError());
    std::error_code ec = writeAll(fd, bytes, kRecordSize);
    if (::close(fd) != 0 && !ec)
      ec = lastError();
    return failed(ec);
  }
  Backups byDefault;
  return replace(bytes, backups ? *backups : byDefault);
}

// Writes the bytes to a new file beside the old one and renames it over
// the old one: the save is either whole or replaced, never half written.
SaveFailure SaveFile::replace(const unsigned char *bytes, Backups &backups) {
  struct stat old;
  bool exists =
      ::fstatat(folder_, leaf_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT)
    return failed(lastError());
  // A rename needs only the folder's permission, but a save its user may
  // not write is one they protect: refuse it as a write in place would be.
  if (exists && ::faccessat(folder_, leaf_.c_str(), W_OK, AT_EACCESS) != 0)
    return failed(lastError());

  const TemporarySlot slot = TemporarySlot::Record;
  char temp[32];
  if (SaveFailure f = writeTemporary(
          folder_, slot, temp, exists ? &old : nullptr,
          [&](int fd) { return writeAll(fd, bytes, kRecordSize); }))
    return f;

  // The record is all a save holds; a longer file is something else, and
  // its bytes are kept before they are cut.
  bool longer = exists && old.st_size > static_cast<off_t>(kRecordSize);
  bool asked = backups.everyFile && backups.policy.method != BackupMethod::None;
  backups.kept.reset();
  if (exists && S_ISREG(old.st_mode) && (asked || longer)) {
    std::string key = identity(folder_, leaf_);
    if (!backups.made.count(key)) {
      BackupPolicy policy = backups.policy;
      if (policy.method == BackupMethod::None)
        policy.method = BackupMethod::Existing;
      std::string kept;
      if (SaveFailure f = keepBackup(folder_, leaf_, old, policy, kept)) {
        removeTemporary(folder_, slot, temp);
        return f;
      }
      backups.made.insert(key);
      if (longer)
        backups.kept = LongFileKept{static_cast<std::uint64_t>(old.st_size),
                                    kept, linked_};
    }
  }

  int renamed;
  {
    FatalSignalsHeld held;
    renamed = ::renameat(folder_, temp, folder_, leaf_.c_str());
    if (renamed == 0)
      releaseTemporary(slot);
  }
  if (renamed != 0) {
    std::error_code ec = lastError();
    removeTemporary(folder_, slot, temp);
    if (ec == std::errc::device_or_resource_busy)
      return failed(ec,
                    "cannot replace a file that is a mount point of its own");
    return failed(ec);
  }
  // The rename, and a backup's link, are durable only once the folder is
  // synced too. The new file is in place by then, so a failure here is no
  // failed save.
  ::fsync(folder_);
  return {};
}
