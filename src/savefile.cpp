#include "savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

std::error_code lastError() {
  return std::error_code(errno, std::generic_category());
}

// The folder part of path, with its trailing "/", or "" for the working
// folder.
std::string folderOf(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

// Follows symbolic links from path to the name of the file they end at, so
// that the file is replaced and the links stay links.
std::error_code followLinks(std::string path, std::string &target) {
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return lastError();
      break; // a missing file, to be created
    }
    if (!S_ISLNK(st.st_mode))
      break;
    if (hop == kMaxLinkHops)
      return std::error_code(ELOOP, std::generic_category());
    std::string link(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
    if (n < 0)
      return lastError();
    link.resize(static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : folderOf(path) + link;
  }
  target = path;
  return {};
}

// Devices and FIFOs are written where they are; making a regular file of
// them would break whatever reads them.
std::error_code writeInPlace(const std::string &target,
                             const unsigned char *bytes) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return lastError();
  std::error_code ec = writeAll(fd, bytes, kRecordSize);
  if (::close(fd) != 0 && !ec)
    ec = lastError();
  return ec;
}

// The rename that ends a replace is only durable once the folder is synced
// too. The new file is in place by then, so a failure here is not reported
// as a failed save.
void syncFolder(const std::string &folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes the bytes to a new file beside target and renames it over target:
// the old file is either whole or replaced, never half written.
std::error_code replaceFile(const std::string &target,
                            const unsigned char *bytes,
                            const struct stat *old) {
  std::string folder = folderOf(target);
  // A short name of our own, so a target near the length limit still works.
  std::string temp = folder + ".Wendrake-XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0)
    return lastError();

  // mkstemp makes the file private; give it the old file's permission bits,
  // or those a newly created file would get.
  mode_t mode;
  if (old) {
    mode = old->st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  std::error_code ec = writeAll(fd, bytes, kRecordSize);
  if (!ec && ::fchmod(fd, mode) != 0)
    ec = lastError();
  if (!ec && ::fsync(fd) != 0)
    ec = lastError();
  if (::close(fd) != 0 && !ec)
    ec = lastError();
  if (!ec && std::rename(temp.c_str(), target.c_str()) != 0)
    ec = lastError();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  syncFolder(folder);
  return {};
}

} // namespace

saveData load(const std::string &fn, std::error_code &ec) {
  ec.clear();
  saveData record;
  std::memset(&record, 0, sizeof record);
  int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT)
      ec = lastError();
    return record;
  }
  // Read until the record is full or the file ends, which also serves a
  // pipe, whose size cannot be told beforehand.
  unsigned char bytes[kRecordSize] = {};
  std::size_t got = 0;
  while (got < kRecordSize) {
    ssize_t n = ::read(fd, bytes + got, kRecordSize - got);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ec = lastError();
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ec)
    std::memcpy(&record, bytes, kRecordSize);
  return record;
}

std::error_code save(const std::string &fn, saveData savefile) {
  savefile.isLoaded = 1;
  unsigned char bytes[kRecordSize];
  std::memcpy(bytes, &savefile, kRecordSize);

  // Devices, FIFOs and terminals are written where they are, whether they
  // are named directly or through links.
  struct stat st;
  bool exists = ::stat(fn.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    return lastError();
  if (exists && !S_ISREG(st.st_mode))
    return writeInPlace(fn, bytes);

  std::string target;
  if (std::error_code ec = followLinks(fn, target))
    return ec;
  return replaceFile(target, bytes, exists ? &st : nullptr);
}
