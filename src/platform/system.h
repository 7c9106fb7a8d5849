// The operating system, as the program uses it: the files and folders of
// the save path through System, which a backend implements for one system
// (Linux, Windows, or a system held in memory) and a test may swap at run
// time; the process's own (its command line, console, locale and signals),
// which each backend defines at link time, are in process.h. The rest of
// the program is plain C++ and makes no system call of its own; main.cpp
// alone reads the environment, into the run's settings.
//
// Each operation is done whole, or fails: a failure is a std::error_code,
// returned, and empty on success; an operation that also gives a value
// returns an ErrorOr (error_or.h), which holds the value or the error.
// What a system does not keep (locks, an order of a folder's names) is a
// value the operation gives, never an error to be read by its number, and
// never a success for what was not done. Soft
// errors that a backend can mend (a rename that cannot refuse to replace,
// an owner that cannot be given away) are mended inside it.
#ifndef WENDRAKE_PLATFORM_SYSTEM_H
#define WENDRAKE_PLATFORM_SYSTEM_H

#include "platform/error_or.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wendrake {

namespace os {

// Stands for the working folder where a folder descriptor is asked for.
constexpr int kWorkingFolder = -100;

enum class FileKind { Regular, Folder, Link, Fifo, Device, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint32_t mode = 0; // the permission bits, set-id and sticky included
  std::uint32_t owner = 0, group = 0;
  std::uint64_t device = 0, inode = 0;
  std::uint64_t links = 1; // the names it has, in every folder
  // When its bytes, and when anything of it, last changed: nanoseconds
  // since 1970, or 0 where the system does not tell.
  std::int64_t modified = 0, changed = 0;
};

// Whether a and b are one file, of one kind.
inline bool sameFile(const FileStatus &a, const FileStatus &b) {
  return a.device == b.device && a.inode == b.inode && a.kind == b.kind;
}

// Permission bits the program looks at.
constexpr std::uint32_t kSticky = 01000;

// The file beside a save whose lock every run of Wendrake that writes in
// its folder takes (System::openLockFile), of either build and of every
// wine prefix: a name of its own, so that no lock a game takes on its save
// ever meets it.
constexpr const char *kLockFileName = ".Wendrake-lock";

// Who holds a file open to write, as a watch of it found (watchWriters).
enum class Writers { None, Some, CannotTell };

// What a lock came to.
enum class Lock {
  Taken,   // ours, until its descriptor is closed
  Busy,    // held by another run
  NotKept, // the file system keeps no locks
};

// How a file is opened.
enum class Access {
  Read,    // to read, waiting for a FIFO's writer: a document one names
  ReadNow, // to read what a pipe holds now, without waiting for more
  // To read a save that may be a FIFO or a device: opened without waiting
  // for a writer (a FIFO that has none reads as empty), then read as one
  // writes.
  ReadStream,
  // To write in place: opened without waiting for a FIFO's reader (one
  // that has none is ENXIO), then written as one reads.
  Write,
  CreateNew, // a new file, only for its owner, that must not exist yet
  // As CreateNew, for a file the run renames or removes before it ends:
  // where the system can, it removes the file itself when the process
  // ends first, however it ends. Renamed, it stays.
  CreateTemporary,
};

struct Location;

class System {
public:
  virtual ~System() = default;

  // Files and folders; dir is an open folder or kWorkingFolder, and name
  // is relative to it (or absolute).
  //
  // A file is opened as the system finds it from the working folder, links
  // and all: that is the user's own path. Relative to an open folder, the
  // save path has located the file itself, link by link, and a name that
  // is a link now is opened as none (ELOOP): it was swapped in after the
  // file was located, and is not followed.
  virtual ErrorOr<int> openFile(int dir, const std::string &name,
                                Access access) = 0;
  // A folder to work in, never through a link as its last name. One that
  // may be searched but not read is opened all the same, for the calls
  // relative to it; it takes no lock.
  virtual ErrorOr<int> openFolder(int dir, const std::string &name) = 0;
  [[nodiscard]] virtual std::error_code close(int fd) = 0;
  // A count of bytes, which may be short; retried by the helpers below.
  virtual ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) = 0;
  virtual ErrorOr<std::size_t> write(int fd, const void *bytes,
                                     std::size_t size) = 0;
  // Makes what was written to the file durable, whoever wrote it, through
  // any descriptor of it, one opened to read included. ENOTSUP for a file
  // that holds nothing to sync (a pipe, a terminal).
  [[nodiscard]] virtual std::error_code sync(int fd) = 0;
  // Makes the names given in an open folder durable: true, or false where
  // the system keeps no order of its own for them (Windows writes a
  // folder's names with its files).
  virtual ErrorOr<bool> syncFolder(int fd) = 0;

  // Of a name, following links where follow is set; of an open file.
  virtual ErrorOr<FileStatus> status(int dir, const std::string &name,
                                     bool follow) = 0;
  virtual ErrorOr<FileStatus> statusOf(int fd) = 0;
  // Where the file a run writes really is, reached from name as the user
  // gave it, from the working folder (see Location). Where the program
  // follows links itself (link_following.h), a link is followed as it is
  // where its owner is the user or root, and another user's only where
  // what it leads to, as opened, is theirs too, in every folder on the way
  // as in the last: anyone else who could put a link there may have planted
  // it, to have us write where they may not (untrustedLink()); and a name
  // found to be a link after it was located was swapped in, and is
  // not followed (swappedIn()). Windows
  // follows its links itself, and says where the file is. Asked of the
  // system in use, whose descriptor the Location holds.
  virtual ErrorOr<Location> locate(const std::string &name) = 0;
  // Whether the user who runs the program may write the file; on Windows,
  // also whether it may be renamed over, which a file another program holds
  // open without sharing its deletion may not (in use).
  [[nodiscard]] virtual std::error_code mayWrite(int dir,
                                                 const std::string &name) = 0;
  virtual ErrorOr<std::vector<std::string>> listFolder(int dir) = 0;

  [[nodiscard]] virtual std::error_code link(int dir, const std::string &from,
                                             const std::string &to) = 0;
  // Replaces to with from, in one step.
  [[nodiscard]] virtual std::error_code rename(int dir, const std::string &from,
                                               const std::string &to) = 0;
  // Swaps the files named a and b, both there, in one step: true; false,
  // with nothing done, where the file system cannot (FAT, Windows).
  virtual ErrorOr<bool> exchange(int dir, const std::string &a,
                                 const std::string &b) = 0;
  // Gives from the name to, which must not exist yet (EEXIST), in one
  // step; where the file system cannot rename so, by a link and the
  // removal of from, and where it takes no links either (FAT, exFAT), by a
  // synced copy made under O_EXCL. A removal of from that fails takes to
  // away again: one file never ends under both names.
  [[nodiscard]] virtual std::error_code
  renameNoReplace(int dir, const std::string &from, const std::string &to) = 0;
  [[nodiscard]] virtual std::error_code remove(int dir,
                                               const std::string &name) = 0;

  // Gives the new file fd what the old file, open as from, has, as old
  // found it: its owner and group, its access lists and other attributes,
  // its permission bits; or, where old is null (and from is -1), a new
  // file's mode. A user who may not give a file away (or a file system
  // that keeps no owners) keeps it, in the old group where they belong to
  // it, and without its set-id bits, which would run it as someone else's.
  // Attributes the file system does not keep are no failure; attributes it
  // keeps but that cannot be read are.
  [[nodiscard]] virtual std::error_code takeMetadata(int fd, int from,
                                                     const FileStatus *old) = 0;
  // The effective user, by the number a file's owner is given in; none
  // where the system keeps no such number (Windows, whose files have access
  // lists): there, the rules of owners (who may plant a link, who may
  // replace a file in a sticky folder) do not apply.
  virtual std::optional<std::uint32_t> user() = 0;

  // An exclusive lock of an open folder, without waiting, freed when the
  // descriptor is closed. A folder that may be searched but not read
  // takes none: EACCES.
  virtual ErrorOr<Lock> tryLock(int fd) = 0;
  // The lock file of the open folder (kLockFileName), opened to be locked:
  // where it is not there, made (where make is set, with the folder's
  // permission bits, so that whoever may write in the folder may take it)
  // or ENOENT. Never followed through a link, and never waited on. A name
  // there that is no regular file is refused (EINVAL).
  virtual ErrorOr<int> openLockFile(int folder, bool make) = 0;
  // An exclusive lock of a lock file open as fd, without waiting, freed
  // when the descriptor is closed: one that Wendrake.exe and the Linux
  // build both take and see, under wine and across its prefixes too, as a
  // folder's lock is not.
  virtual ErrorOr<Lock> tryLockFile(int fd) = 0;

  // Watches the regular file open as fd (to be read) for writers. None:
  // no one holds it open to be written, through any open file description,
  // the program's own included; from then until fd is closed, anyone who
  // opens it to write is held at that open until fd is closed, and
  // writerCame tells of them. Some: someone holds it open to write.
  // CannotTell: the system cannot say (a file of another owner's, which
  // the user may not ask of; a file system that keeps no such count).
  virtual ErrorOr<Writers> watchWriters(int fd) = 0;
  // Whether anyone opened the file that fd watches (watchWriters gave
  // None) to write since the watch began.
  virtual ErrorOr<bool> writerCame(int fd) = 0;

  // Whether the program writes, through its standard input, output or
  // error, to the file st describes.
  virtual bool writesTo(const FileStatus &st) = 0;

  virtual void randomBytes(unsigned char *bytes, std::size_t size) = 0;

  // A clock that only goes forward, and a pause of about length: what a
  // run waits for another run's lock by.
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void pause(std::chrono::milliseconds length) = 0;
};

// That another program holds a file open and shares it with no one, as
// Windows lets it: "in use by another program".
std::error_code inUse();
// That a name is one Windows keeps for a device (CON, NUL, COM1...) in
// every folder, "a Windows device name"; that it names a stream of a file
// (save.sav:extra), not a file; and that it holds a character no Windows
// file name may hold.
std::error_code windowsDeviceName();
// That the old file's extended attributes, its access lists among them,
// could not be read or given to the new file, for reason (an errno value):
// "cannot keep the file's access list: Input/output error".
std::error_code attributesNotKept(int reason);
std::error_code streamName();
std::error_code forbiddenCharacter();
// That the new file cannot be given the old one's owner, or would let
// someone do more with it than the old one did: "cannot keep the file's
// owner", "cannot keep who may use the file".
std::error_code ownerNotKept();
std::error_code accessNotKept();

// The system in use: the real one, unless a test has put another in, with
// every call that EINTR interrupts made again. Every call of the program
// goes through here.
System &host();
// This build's own: the disk's on Linux and Windows; on the page, the
// system in memory that the page carries out on the player's disk.
System &nativeSystem();
// Makes s the system in use, until it is put back: for a test, and for the
// page's runs that count their calls.
void useSystem(System &s);

// Puts a system in use for its lifetime, and this build's own back after.
class SystemInUse {
public:
  explicit SystemInUse(System &s) { useSystem(s); }
  ~SystemInUse() { useSystem(nativeSystem()); }
  SystemInUse(const SystemInUse &) = delete;
  SystemInUse &operator=(const SystemInUse &) = delete;
};

// ---- Helpers that retry --------------------------------------------------

// Writes all of bytes, however many calls it takes.
std::error_code writeAll(int fd, const void *bytes, std::size_t size);
// Reads until size bytes are in, or the file ends (or, for a pipe opened
// with ReadNow, holds no more); gives how many were read.
ErrorOr<std::size_t> readUpTo(int fd, void *bytes, std::size_t size);

// An open descriptor, closed when its owner goes. Where the close must be
// known to succeed (a file just written), call close() and check it.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  std::error_code close() {
    return fd_ < 0 ? std::error_code() : host().close(release());
  }

private:
  int fd_ = -1;
};

// Where a save's real file is: the folder that holds it, open, and its
// name there. Where the file is written in place through the system's own
// links (a descriptor link to a pipe), no folder is held, and leaf is the
// name as given.
struct Location {
  Descriptor folder;
  std::string leaf;
  std::string where;    // that folder as a path, for messages ("saves/")
  bool inPlace = false; // a device or a FIFO, which is written where it is
  bool linked = false;  // reached through a link
  // The file as it was located, not following a link; none where it was
  // not there. What is opened later must be this file.
  std::optional<FileStatus> seen;

  int dir() const { return folder.valid() ? folder.get() : kWorkingFolder; }
};

// The end of every system's locate of name, shared by its backends: dir is
// the folder it reached (none: the working folder), leaf the last
// name there, where that folder as a path; linked, whether a link led
// there.
ErrorOr<Location> locatedAt(Descriptor dir, const std::string &name,
                            const std::string &leaf, const std::string &where,
                            bool linked);

// Why locate() stopped: a link owned by someone the program does not trust
// there; a name that became a link between two looks.
std::error_code untrustedLink();
std::error_code swappedIn();
// That an open folder is no longer where the run found it, and the system
// cannot say where it went: "its folder was renamed or moved during the
// run".
std::error_code folderMoved();

} // namespace os

} // namespace wendrake

#endif
