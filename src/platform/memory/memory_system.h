// A system held in memory: a tree of folders, files and links, and the
// descriptors open on them, that the save path runs on unchanged where
// there is no disk of its own to write (the browser page), and that tests
// run it on to see what no real disk shows.
//
// It keeps a journal of each change made to it, which the page carries
// out on the player's disk. What a power cut would leave is not its
// business: a test that asks keeps that beside it, from the journal.
//
// One user, one group; no access lists or extended attributes; locks are
// per descriptor, as flock's are.
#ifndef WENDRAKE_PLATFORM_MEMORY_MEMORY_SYSTEM_H
#define WENDRAKE_PLATFORM_MEMORY_MEMORY_SYSTEM_H

#include "platform/link_following.h"
#include "platform/system.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendrake {

namespace os {

class MemorySystem : public LinkFollowing {
public:
  MemorySystem();

  // ---- Setting up, as if on disk already ---------------------------------
  // Each under the working folder, and kept out of the journal. The
  // folder of path must be there and its last name a name ("", "." and ".."
  // are none): a path that is not is a fault of the caller, and asserts.
  void makeFolder(const std::string &path);
  void makeFile(const std::string &path, const std::string &bytes);
  void makeLink(const std::string &path, const std::string &text);
  // Drops every name in the folder at path, as if it had been made empty.
  void empty(const std::string &path);
  // Makes the folder at path the working folder, as chdir does: the one
  // that relative paths here and the system's kWorkingFolder start from.
  void enter(const std::string &path);

  // ---- Looking -----------------------------------------------------------
  // The file a path names now, following links: its number, if any.
  std::optional<int> fileAt(const std::string &path) const;
  std::string bytesNow(int file) const; // also of a file no name holds now
  // The names in the folder at path, now.
  std::vector<std::string> namesIn(const std::string &path) const;
  // Whether an open of the file to write would be held now, as a watch of
  // its writers holds one (watchWriters).
  bool watched(int file) const;
  // The folder at path, as the journal names folders; 0 where there is none.
  int folderAt(const std::string &path) const;
  // Each name in the folder numbered folder (as folderAt gives it), with
  // the file it holds: a file, folder or link, numbered as the journal
  // numbers files.
  std::map<std::string, int> entriesOf(int folder) const;

  // ---- The journal -------------------------------------------------------
  // Each change made to the system, in the order it was made: what the
  // page carries out on a player's disk, and what the crash test proves
  // the promises on.
  struct Change {
    enum Kind {
      Create,
      Write,
      Sync,
      SyncFolder,
      Link,
      Rename,
      Exchange,
      Remove
    };
    Kind kind;
    int folder = 0;   // of the names it touches; a folder's own, for SyncFolder
    std::string name; // the name made, written through, given, or removed
    std::string to;   // Link and Rename: the name given; Exchange: the other
    int file = 0;     // the file that name holds after it (before, Remove)
    std::size_t call = 0; // the stamp of the call that made it (stamp())
    int other = 0;        // Exchange: the file that to holds after it
  };
  const std::vector<Change> &journal() const { return journal_; }
  void clearJournal() { journal_.clear(); }
  // What the changes made from now on are stamped with, until the next
  // stamp: the call of the system that makes them, as a caller counts.
  void stamp(std::size_t call) { stamp_ = call; }
  static const char *kindName(Change::Kind kind);

  // ---- The system --------------------------------------------------------
  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override;
  ErrorOr<int> openFolder(int dir, const std::string &name) override;
  std::error_code close(int fd) override;
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override;
  ErrorOr<std::size_t> write(int fd, const void *bytes,
                             std::size_t size) override;
  std::error_code sync(int fd) override;
  ErrorOr<bool> syncFolder(int fd) override;
  ErrorOr<FileStatus> status(int dir, const std::string &name,
                             bool follow) override;
  ErrorOr<FileStatus> statusOf(int fd) override;
  ErrorOr<std::optional<LinkText>> readLink(int dir,
                                            const std::string &name) override;
  std::error_code mayWrite(int dir, const std::string &name) override;
  ErrorOr<std::vector<std::string>> listFolder(int dir) override;
  std::error_code link(int dir, const std::string &from,
                       const std::string &to) override;
  std::error_code rename(int dir, const std::string &from,
                         const std::string &to) override;
  ErrorOr<bool> exchange(int dir, const std::string &a,
                         const std::string &b) override;
  std::error_code renameNoReplace(int dir, const std::string &from,
                                  const std::string &to) override;
  std::error_code remove(int dir, const std::string &name) override;
  std::error_code takeMetadata(int fd, int from,
                               const FileStatus *old) override;
  // The one user is root's place: every file is theirs to write, as the
  // browser lets the page write every file the player gave it, and no
  // link is another user's. mayWrite asks only that the file be there.
  std::optional<std::uint32_t> user() override { return 0; }
  ErrorOr<Lock> tryLock(int fd) override;
  ErrorOr<int> openLockFile(int folder, bool make) override;
  ErrorOr<Lock> tryLockFile(int fd) override { return tryLock(fd); }
  // Every descriptor open to write counts, whoever opened it: a test may
  // play another program beside the run. An open held by a watch is not
  // held here, but made at once, and told.
  ErrorOr<Writers> watchWriters(int fd) override;
  ErrorOr<bool> writerCame(int fd) override;
  bool writesTo(const FileStatus &) override { return false; }
  void randomBytes(unsigned char *bytes, std::size_t size) override;
  // Time in memory passes only by pauses: a wait for a lock takes none of
  // a test's real time.
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(passed_);
  }
  void pause(std::chrono::milliseconds length) override { passed_ += length; }

private:
  struct Inode {
    FileKind kind = FileKind::Regular;
    std::string bytes;                // a file's
    std::string text;                 // a link's
    std::map<std::string, int> names; // a folder's
    int parent = 0;                   // a folder's
    std::uint32_t mode = 0644, owner = 0, group = 0;
    std::int64_t modified = 0, changed = 0; // by the clock below
  };
  struct Open {
    int node;
    Access access;
    std::size_t at = 0;
    bool locks = false;
    bool watches = false, writerCame = false; // watchWriters's
  };
  // A folder and a name in it, as a call relative to dir names them.
  struct Place {
    int folder;
    std::string name;
  };

  FileStatus statusOfNode(int id, const Inode &node) const;
  int folderOf(int dir) const;
  ErrorOr<int> find(int dir, const std::string &path, bool followLast) const;
  ErrorOr<int> findFrom(int from, const std::string &path, bool followLast,
                        int hops) const;
  ErrorOr<Place> place(int dir, const std::string &path) const;
  int add(Inode node);
  void bind(int folder, const std::string &name, int node);
  void note(Change change);
  // Marks the file node as changed, and its bytes too where bytes is set.
  void touch(int node, bool bytes);
  // A new descriptor of node; one that may write is told to the watches of
  // node.
  int openOn(int node, Access access);
  std::error_code moveName(int dir, const std::string &from,
                           const std::string &to, bool replace);

  std::map<int, Inode> nodes_;
  std::map<int, Open> open_;
  int nextNode_ = 1, nextFd_ = 3;
  int working_; // the working folder's node
  std::vector<Change> journal_;
  std::size_t stamp_ = 0;
  unsigned random_ = 0;
  std::chrono::steady_clock::duration passed_{};
  std::int64_t clock_ = 0; // one tick a change
};

} // namespace os

} // namespace wendrake

#endif
