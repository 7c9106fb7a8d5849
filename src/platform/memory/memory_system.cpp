/*
 * Keeps a file system in memory as numbered nodes, where a folder maps names to node numbers and
 * an open descriptor points at a node. Calls that take a path resolve it either through find, to a
 * node that exists, or through place, to a folder and a last name that may still be free. They
 * then change the nodes with add, bind and touch. Names and bytes changed through the system
 * calls, and the syncs, are noted in a journal in the order they happen, while the set-up methods
 * leave no entry there. Nothing here erases a node, so a file that has lost its last name can
 * still be used through a descriptor or its number.
 */
#include "platform/memory/memory_system.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace wendrake {

namespace os {
namespace {

// Zero has to stay free as a node number, since folderOf returns it for a descriptor that is not
// open.
constexpr int kRoot = 1;
// Links followed in one lookup: the 40th is still followed and the 41st fails, which is also how a
// loop of links ends.
constexpr int kMaxHops = 40;

std::error_code fault(std::errc e) { return std::make_error_code(e); }
template <typename T> ErrorOr<T> failure(std::errc e) { return fault(e); }

// The names of path, without empty ones and ".".
std::vector<std::string> namesOf(const std::string &path) {
  // "/a//./b/" gives a and b. A ".." is kept, because only findFrom knows the parent it leads to.
  std::vector<std::string> names;
  std::size_t at = 0;
  // With at equal to the size, after a trailing slash or for an empty path, one more round finds
  // an empty name and drops it; end + 1 then ends the loop.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos)
      end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".")
      names.push_back(name);
    at = end + 1;
  }
  return names;
}

} // namespace

// The root must be the first node added, so that it gets the number kRoot. It is its own parent,
// which makes ".." at the root stay there.
MemorySystem::MemorySystem() : working_(kRoot) {
  Inode root;
  root.kind = FileKind::Folder;
  root.mode = 0755;
  root.parent = kRoot;
  add(root);
}

// The new node has no name until the caller binds it. Numbers only rise and are not given out
// again, so a number kept in the journal or by a test goes on meaning the same file.
int MemorySystem::add(Inode node) {
  nodes_[nextNode_] = std::move(node);
  return nextNode_++;
}

// An entry already under this name is replaced without a word, so callers that must not replace
// one look first.
void MemorySystem::bind(int folder, const std::string &name, int node) {
  nodes_[folder].names[name] = node;
}

// The clock is a counter that moves on with each call, so a later change has a later time however
// fast the calls follow each other. Without bytes, only the time of change moves, as for a rename
// or a new mode.
void MemorySystem::touch(int node, bool bytes) {
  Inode &inode = nodes_[node];
  inode.changed = ++clock_;
  if (bytes)
    inode.modified = inode.changed;
}

// The table is indexed by the enumerator's value, so its order must match that of Change::Kind,
// and a new kind needs its name here.
const char *MemorySystem::kindName(Change::Kind kind) {
  static const char *const kNames[] = {"create",     "write", "sync",
                                       "syncFolder", "link",  "rename",
                                       "exchange",   "remove"};
  return kNames[kind];
}

// The current stamp_ overwrites whatever call the change came with.
void MemorySystem::note(Change change) {
  change.call = stamp_;
  journal_.push_back(std::move(change));
}

// Gives the node behind dir, or 0 if the descriptor is not open. It does not check that the node
// is a folder; place does so itself, and findFrom does for each name it looks up.
int MemorySystem::folderOf(int dir) const {
  if (dir == kWorkingFolder)
    return working_;
  auto found = open_.find(dir);
  return found == open_.end() ? 0 : found->second.node;
}

ErrorOr<int> MemorySystem::find(int dir, const std::string &path,
                                bool followLast) const {
  int from = folderOf(dir);
  if (!from)
    return failure<int>(std::errc::bad_file_descriptor);
  return findFrom(from, path, followLast, 0);
}

// Follows path from the folder node from, as the kernel does: every link
// on the way, and the last name's where followLast is set.
ErrorOr<int> MemorySystem::findFrom(int from, const std::string &path,
                                    bool followLast, int hops) const {
  // An empty path is an error, but "/" and "." are not: they leave no names to follow, and the
  // starting folder is the answer.
  if (path.empty())
    return failure<int>(std::errc::no_such_file_or_directory);
  // This also serves links whose text begins with a slash, since their text comes back here as a
  // path.
  int at = path[0] == '/' ? kRoot : from;
  std::vector<std::string> names = namesOf(path);
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Checked before each name is looked up, so a file may be the last name but not one on the
    // way.
    const Inode &folder = nodes_.at(at);
    if (folder.kind != FileKind::Folder)
      return failure<int>(std::errc::not_a_directory);
    if (names[k] == "..") {
      // Rests on the parent field, which moveName and exchange must therefore keep right when a
      // folder moves.
      at = folder.parent;
      continue;
    }
    auto entry = folder.names.find(names[k]);
    if (entry == folder.names.end())
      return failure<int>(std::errc::no_such_file_or_directory);
    const Inode &node = nodes_.at(entry->second);
    bool last = k + 1 == names.size();
    if (node.kind == FileKind::Link && (!last || followLast)) {
      if (hops == kMaxHops)
        return failure<int>(std::errc::too_many_symbolic_link_levels);
      // The text goes on from the folder that holds the link.
      std::string rest = node.text;
      // For /a/l/x, where l holds "../b", the rest becomes "../b/x"; followed from a, it leads to
      // /b/x.
      for (std::size_t j = k + 1; j < names.size(); ++j)
        rest += "/" + names[j];
      return findFrom(at, rest, followLast, hops + 1);
    }
    at = entry->second;
  }
  return at;
}

// Splits a path into the folder that holds its last name and that name, which need not exist and
// is not followed if it is a link. So "a/b/c" gives the folder a/b and the name c, and a bare name
// belongs to dir itself.
ErrorOr<MemorySystem::Place>
MemorySystem::place(int dir, const std::string &path) const {
  std::string::size_type slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int folder = folderOf(dir);
  if (slash != std::string::npos) {
    // The slash stays in the part looked up, so that "/c" asks for "/" and not for an empty path,
    // which find refuses.
    ErrorOr<int> found = find(dir, path.substr(0, slash + 1), true);
    if (!found)
      return found.error();
    folder = *found;
  }
  if (!folder)
    return failure<Place>(std::errc::bad_file_descriptor);
  // Needed after find too, which accepts a file as the last name even with a slash behind it.
  if (nodes_.at(folder).kind != FileKind::Folder)
    return failure<Place>(std::errc::not_a_directory);
  // These name a folder itself and not an entry in one. An empty name comes from an empty path or
  // from a trailing slash, as in "a/b/".
  if (name.empty() || name == "." || name == "..")
    return failure<Place>(std::errc::is_a_directory);
  return Place{folder, name};
}

// ---- Setting up and looking ------------------------------------------------

void MemorySystem::makeFolder(const std::string &path) {
  // The folder above must exist already: the result of place is used unchecked, and no folders on
  // the way are made.
  Place at = *place(kWorkingFolder, path);
  Inode node;
  node.kind = FileKind::Folder;
  node.mode = 0755;
  node.parent = at.folder;
  bind(at.folder, at.name, add(node));
}

void MemorySystem::makeFile(const std::string &path, const std::string &bytes) {
  Place at = *place(kWorkingFolder, path);
  Inode node;
  node.bytes = bytes;
  node.modified = node.changed = ++clock_;
  bind(at.folder, at.name, add(node));
}

void MemorySystem::makeLink(const std::string &path, const std::string &text) {
  Place at = *place(kWorkingFolder, path);
  Inode node;
  node.kind = FileKind::Link;
  node.mode = 0777;
  node.text = text;
  bind(at.folder, at.name, add(node));
}

// Only the names go. Descriptors open on what the folder held still work.
void MemorySystem::empty(const std::string &path) {
  nodes_.at(*find(kWorkingFolder, path, true)).names.clear();
}

void MemorySystem::enter(const std::string &path) {
  ErrorOr<int> folder = find(kWorkingFolder, path, true);
  assert(folder && nodes_.at(*folder).kind == FileKind::Folder);
  // Held as a node number, so the working folder stays the same one when it is renamed or moved.
  working_ = *folder;
}

// Gives a node number, not a descriptor, and gives it for a folder too. The number stays with the
// file through renames and is what bytesNow and watched take.
std::optional<int> MemorySystem::fileAt(const std::string &path) const {
  ErrorOr<int> found = find(kWorkingFolder, path, true);
  return found ? std::optional<int>(*found) : std::nullopt;
}

// Needs no descriptor and works after the file's last name is gone; an unknown number throws.
std::string MemorySystem::bytesNow(int file) const {
  return nodes_.at(file).bytes;
}

// A missing path and one that leads to something other than a folder both give 0, which entriesOf
// must not be handed.
int MemorySystem::folderAt(const std::string &path) const {
  ErrorOr<int> folder = find(kWorkingFolder, path, true);
  return folder && nodes_.at(*folder).kind == FileKind::Folder ? *folder : 0;
}

// The names come sorted, in the order of the map. A missing path gives an empty list, just as an
// empty folder does.
std::vector<std::string> MemorySystem::namesIn(const std::string &path) const {
  std::vector<std::string> names;
  ErrorOr<int> folder = find(kWorkingFolder, path, true);
  if (folder)
    for (const auto &entry : nodes_.at(*folder).names)
      names.push_back(entry.first);
  return names;
}

std::map<std::string, int> MemorySystem::entriesOf(int folder) const {
  return nodes_.at(folder).names;
}

// ---- The system ------------------------------------------------------------

ErrorOr<int> MemorySystem::openFile(int dir, const std::string &name,
                                    Access access) {
  int node = 0;
  // Both ways of creating need a free name. As place does not follow the last name, even a link
  // that leads nowhere counts as taken.
  if (access == Access::CreateNew || access == Access::CreateTemporary) {
    ErrorOr<Place> at = place(dir, name);
    if (!at)
      return at.error();
    if (nodes_[at->folder].names.count(at->name))
      return failure<int>(std::errc::file_exists);
    Inode file;
    file.mode = 0600;
    node = add(file);
    touch(node, true);
    bind(at->folder, at->name, node);
    note({Change::Create, at->folder, at->name, "", node, 0});
  } else {
    // Relative to a folder, a link is not followed.
    ErrorOr<int> found = find(dir, name, dir == kWorkingFolder);
    if (!found)
      return found;
    node = *found;
    // Reached only relative to a folder, since from the working folder find has already followed
    // the link.
    if (nodes_[node].kind == FileKind::Link)
      return failure<int>(std::errc::too_many_symbolic_link_levels);
    if (nodes_[node].kind == FileKind::Folder)
      return failure<int>(std::errc::is_a_directory);
  }
  return openOn(node, access);
}

// A descriptor that may write marks each watch on the same node, and the mark outlasts the
// writer's own close. Descriptor numbers are not given out twice, so a closed one fails as bad and
// does not reach another file.
int MemorySystem::openOn(int node, Access access) {
  if (access != Access::Read && access != Access::ReadNow &&
      access != Access::ReadStream)
    for (auto &other : open_)
      if (other.second.node == node && other.second.watches)
        other.second.writerCame = true;
  int fd = nextFd_++;
  open_[fd] = Open{node, access};
  return fd;
}

// The last name is not followed even from the working folder, unlike in openFile; links earlier in
// the path are.
ErrorOr<int> MemorySystem::openFolder(int dir, const std::string &name) {
  ErrorOr<int> found = find(dir, name, false);
  if (!found)
    return found;
  FileKind kind = nodes_[*found].kind;
  if (kind == FileKind::Link)
    return failure<int>(std::errc::too_many_symbolic_link_levels);
  if (kind != FileKind::Folder)
    return failure<int>(std::errc::not_a_directory);
  int fd = nextFd_++;
  open_[fd] = Open{*found, Access::Read};
  return fd;
}

// The read position, the lock and the watch live in the open entry, so closing drops them all.
// This is how a lock is released.
std::error_code MemorySystem::close(int fd) {
  if (!open_.erase(fd))
    return fault(std::errc::bad_file_descriptor);
  return {};
}

ErrorOr<std::size_t> MemorySystem::read(int fd, void *bytes, std::size_t size) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return failure<std::size_t>(std::errc::bad_file_descriptor);
  Open &file = found->second;
  const std::string &held = nodes_[file.node].bytes;
  // Comparing first keeps the unsigned subtraction from wrapping. With 10 bytes held and the
  // position at 8, a read of 4 gives 2, and the next gives 0 for the end.
  std::size_t n =
      file.at < held.size() ? std::min(size, held.size() - file.at) : 0;
  std::memcpy(bytes, held.data() + file.at, n);
  file.at += n;
  return n;
}

ErrorOr<std::size_t> MemorySystem::write(int fd, const void *bytes,
                                         std::size_t size) {
  auto found = open_.find(fd);
  if (found == open_.end() || found->second.access == Access::Read ||
      found->second.access == Access::ReadNow ||
      found->second.access == Access::ReadStream)
    return failure<std::size_t>(std::errc::bad_file_descriptor);
  Open &file = found->second;
  std::string &held = nodes_[file.node].bytes;
  // The file grows to where the write ends and does not shrink: 5 bytes held and 4 written at
  // position 3 make 7. Each descriptor has its own position, so two writers of one file overwrite
  // each other's bytes.
  if (held.size() < file.at + size)
    held.resize(file.at + size);
  held.replace(file.at, size, static_cast<const char *>(bytes), size);
  file.at += size;
  touch(file.node, true);
  // The entry names the file, but neither the bytes nor where they went.
  note({Change::Write, 0, "", "", file.node, 0});
  return size;
}

// The bytes are in place already, so the journal entry is the only effect. Its position among the
// writes and renames tells what was synced before what.
std::error_code MemorySystem::sync(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return fault(std::errc::bad_file_descriptor);
  if (nodes_[found->second.node].kind == FileKind::Folder)
    return fault(std::errc::is_a_directory);
  note({Change::Sync, 0, "", "", found->second.node, 0});
  return {};
}

ErrorOr<bool> MemorySystem::syncFolder(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return failure<bool>(std::errc::bad_file_descriptor);
  if (nodes_[found->second.node].kind != FileKind::Folder)
    return failure<bool>(std::errc::not_a_directory);
  note({Change::SyncFolder, found->second.node, "", "", 0, 0});
  return true;
}

// Links are counted by walking the names of every folder, so no stored count can drift from the
// tree. A file removed while still open shows 0.
FileStatus MemorySystem::statusOfNode(int id, const Inode &node) const {
  FileStatus st;
  st.links = 0;
  for (const auto &entry : nodes_)
    for (const auto &name : entry.second.names)
      st.links += name.second == id;
  st.kind = node.kind;
  st.size = node.kind == FileKind::Link ? node.text.size() : node.bytes.size();
  st.mode = node.mode;
  st.owner = node.owner;
  st.group = node.group;
  // All nodes share one device, so the inode alone tells two files apart.
  st.device = 1;
  st.inode = static_cast<std::uint64_t>(id);
  st.modified = node.modified;
  st.changed = node.changed;
  return st;
}

ErrorOr<FileStatus> MemorySystem::status(int dir, const std::string &name,
                                         bool follow) {
  ErrorOr<int> found = find(dir, name, follow);
  if (!found)
    return found.error();
  return statusOfNode(*found, nodes_[*found]);
}

ErrorOr<FileStatus> MemorySystem::statusOf(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return failure<FileStatus>(std::errc::bad_file_descriptor);
  return statusOfNode(found->second.node, nodes_[found->second.node]);
}

// No value means that the name exists but is not a link; a missing name is an error.
ErrorOr<std::optional<LinkText>>
MemorySystem::readLink(int dir, const std::string &name) {
  ErrorOr<int> found = find(dir, name, false);
  if (!found)
    return found.error();
  const Inode &node = nodes_[*found];
  if (node.kind != FileKind::Link)
    return std::nullopt;
  return LinkText{node.text, node.owner};
}

// Asks only whether the name leads to something, through links. The mode plays no part, so a file
// of mode 0444 passes.
std::error_code MemorySystem::mayWrite(int dir, const std::string &name) {
  ErrorOr<int> found = find(dir, name, true);
  return found ? std::error_code() : found.error();
}

ErrorOr<std::vector<std::string>> MemorySystem::listFolder(int dir) {
  int folder = folderOf(dir);
  if (!folder)
    return failure<std::vector<std::string>>(std::errc::bad_file_descriptor);
  // The folder's map holds neither of the two dot names, so they are added here, as readdir gives
  // them too.
  std::vector<std::string> names = {".", ".."};
  for (const auto &entry : nodes_[folder].names)
    names.push_back(entry.first);
  return names;
}

// A link as the source is not followed: the link itself gets the second name. Folders are refused,
// which keeps each one to a single parent.
std::error_code MemorySystem::link(int dir, const std::string &from,
                                   const std::string &to) {
  ErrorOr<Place> source = place(dir, from), target = place(dir, to);
  if (!source)
    return source.error();
  if (!target)
    return target.error();
  auto &names = nodes_[source->folder].names;
  auto found = names.find(source->name);
  if (found == names.end())
    return fault(std::errc::no_such_file_or_directory);
  if (nodes_[found->second].kind == FileKind::Folder)
    return fault(std::errc::operation_not_permitted);
  if (nodes_[target->folder].names.count(target->name))
    return fault(std::errc::file_exists);
  bind(target->folder, target->name, found->second);
  // The file's count of names has changed, though not its bytes.
  touch(found->second, false);
  note({Change::Link, target->folder, source->name, target->name, found->second,
        0});
  return {};
}

std::error_code MemorySystem::moveName(int dir, const std::string &from,
                                       const std::string &to, bool replace) {
  ErrorOr<Place> source = place(dir, from), target = place(dir, to);
  if (!source)
    return source.error();
  if (!target)
    return target.error();
  auto &sourceNames = nodes_[source->folder].names;
  auto found = sourceNames.find(source->name);
  if (found == sourceNames.end())
    return fault(std::errc::no_such_file_or_directory);
  // Copied out because found is erased before the node is bound, touched and noted.
  int node = found->second;
  auto &targetNames = nodes_[target->folder].names;
  auto old = targetNames.find(target->name);
  // Every refusal comes before the first change, so a failed rename leaves tree and journal as
  // they were.
  if (old != targetNames.end()) {
    // Tested before the case of two names of one file, which therefore fails too when replacing is
    // not allowed.
    if (!replace)
      return fault(std::errc::file_exists);
    // Two names of one file: nothing to do, as rename(2) has it.
    if (old->second == node)
      return {};
    bool folder = nodes_[old->second].kind == FileKind::Folder;
    if (folder && nodes_[node].kind != FileKind::Folder)
      return fault(std::errc::is_a_directory);
  }
  // As on disk, the file renamed, and one that loses a name to it, each
  // change.
  if (old != targetNames.end())
    touch(old->second, false);
  sourceNames.erase(found);
  targetNames[target->name] = node;
  // Without this, ".." inside the moved folder would still lead to its old parent.
  if (nodes_[node].kind == FileKind::Folder)
    nodes_[node].parent = target->folder;
  touch(node, false);
  note({Change::Rename, target->folder, source->name, target->name, node, 0});
  return {};
}

// Swaps the node numbers in the two entries, so neither name is missing at any point: a for node 5
// and b for node 7 become a for 7 and b for 5. Both names must exist.
ErrorOr<bool> MemorySystem::exchange(int dir, const std::string &a,
                                     const std::string &b) {
  ErrorOr<Place> first = place(dir, a), second = place(dir, b);
  if (!first)
    return first.error();
  if (!second)
    return second.error();
  auto &firstNames = nodes_[first->folder].names;
  auto &secondNames = nodes_[second->folder].names;
  auto one = firstNames.find(first->name),
       other = secondNames.find(second->name);
  if (one == firstNames.end() || other == secondNames.end())
    return failure<bool>(std::errc::no_such_file_or_directory);
  std::swap(one->second, other->second);
  for (const Place &at : {*first, *second}) {
    // Read after the swap, so this is the node that has just arrived in this place, and its parent
    // becomes the folder it is now in.
    int node = nodes_[at.folder].names[at.name];
    touch(node, false);
    if (nodes_[node].kind == FileKind::Folder)
      nodes_[node].parent = at.folder;
  }
  // The entry holds both nodes as they stand after the swap: first the one now under the first
  // name, and last the one now under the second.
  note({Change::Exchange, first->folder, first->name, second->name,
        nodes_[first->folder].names[first->name], 0,
        nodes_[second->folder].names[second->name]});
  return true;
}

std::error_code MemorySystem::rename(int dir, const std::string &from,
                                     const std::string &to) {
  return moveName(dir, from, to, true);
}

std::error_code MemorySystem::renameNoReplace(int dir, const std::string &from,
                                              const std::string &to) {
  return moveName(dir, from, to, false);
}

// Takes away one name and does not follow a link, so removing a link leaves its target alone.
// Other names of the file, and descriptors open on it, go on working.
std::error_code MemorySystem::remove(int dir, const std::string &name) {
  ErrorOr<Place> at = place(dir, name);
  if (!at)
    return at.error();
  auto &names = nodes_[at->folder].names;
  auto found = names.find(at->name);
  if (found == names.end())
    return fault(std::errc::no_such_file_or_directory);
  if (nodes_[found->second].kind == FileKind::Folder)
    return fault(std::errc::is_a_directory);
  touch(found->second, false);
  // Copied before the erase, which makes found invalid.
  int node = found->second;
  names.erase(found);
  note({Change::Remove, at->folder, at->name, "", node, 0});
  return {};
}

// Takes mode, owner and group from old, or gives 0644 and zeros where old is null. The bytes are
// unchanged, so only the time of change moves, and the journal gets no entry.
std::error_code MemorySystem::takeMetadata(int fd, int, const FileStatus *old) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return fault(std::errc::bad_file_descriptor);
  Inode &node = nodes_[found->second.node];
  node.mode = old ? old->mode : 0644;
  node.owner = old ? old->owner : 0;
  node.group = old ? old->group : 0;
  touch(found->second.node, false);
  return {};
}

ErrorOr<int> MemorySystem::openLockFile(int folder, bool make) {
  int at = folderOf(folder);
  if (!at)
    return failure<int>(std::errc::bad_file_descriptor);
  auto found = nodes_[at].names.find(kLockFileName);
  int node = 0;
  if (found != nodes_[at].names.end()) {
    node = found->second;
    // A link under this name is refused and not followed, as is a folder.
    if (nodes_[node].kind != FileKind::Regular)
      return failure<int>(std::errc::invalid_argument);
  } else if (!make) {
    return failure<int>(std::errc::no_such_file_or_directory);
  } else {
    Inode file;
    // The folder's mode without its execute bits: 0755 gives 0644, and 0700 gives 0600.
    file.mode = nodes_[at].mode & 0666;
    node = add(file);
    touch(node, true);
    bind(at, kLockFileName, node);
    note({Change::Create, at, kLockFileName, "", node, 0});
  }
  return openOn(node, Access::Write);
}

// If another descriptor on the same file may write, the answer is Some and no watch begins. The
// caller's own descriptor does not count. Otherwise the watch starts afresh, and openOn marks it
// when a writer comes.
ErrorOr<Writers> MemorySystem::watchWriters(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return failure<Writers>(std::errc::bad_file_descriptor);
  for (const auto &other : open_)
    if (other.first != fd && other.second.node == found->second.node &&
        other.second.access != Access::Read &&
        other.second.access != Access::ReadNow &&
        other.second.access != Access::ReadStream)
      return Writers::Some;
  found->second.watches = true;
  found->second.writerCame = false;
  return Writers::None;
}

// The mark stays until watchWriters is called again, so asking does not clear it. A descriptor
// that is not watching gives an error and not false.
ErrorOr<bool> MemorySystem::writerCame(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end() || !found->second.watches)
    return failure<bool>(std::errc::bad_file_descriptor);
  return found->second.writerCame;
}

bool MemorySystem::watched(int file) const {
  for (const auto &open : open_)
    if (open.second.node == file && open.second.watches)
      return true;
  return false;
}

// Does not wait. The lock belongs to the descriptor, so a second one on the same file finds it
// busy even within one program, while the holder may ask again and gets Taken.
ErrorOr<Lock> MemorySystem::tryLock(int fd) {
  auto found = open_.find(fd);
  if (found == open_.end())
    return failure<Lock>(std::errc::bad_file_descriptor);
  for (const auto &other : open_)
    if (other.first != fd && other.second.node == found->second.node &&
        other.second.locks)
      return Lock::Busy;
  found->second.locks = true;
  return Lock::Taken;
}

// The bytes follow from a counter and so repeat from run to run: counts 0, 1 and 2 give 11, 48 and
// 85. The counter goes on from call to call, and as 37 is odd, 256 counts in a row give 256
// different bytes.
void MemorySystem::randomBytes(unsigned char *bytes, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = static_cast<unsigned char>(random_++ * 37 + 11);
}

} // namespace os

} // namespace wendrake
