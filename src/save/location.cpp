#include "save/location.h"

#include <deque>
#include <vector>

namespace wendrake {

namespace {

using os::Descriptor;
using os::FileKind;
using os::host;
using os::kWorkingFolder;

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

// A link is followed only where its owner is the user, root, or the owner
// of the folder that holds it: anyone else who could put a link there
// (through a sticky, a group-shared or an access-listed folder alike) may
// have planted it, to have us write where they may not.
SaveFailure mayFollow(int folder, const os::LinkText &link) {
  std::uint32_t owner = link.owner;
  if (owner == host().user() || owner == 0)
    return {};
  auto where = host().status(folder, ".", true);
  if (!where)
    return failed(where.error());
  if (owner == where->owner)
    return {};
  return failed(SaveErrc::plantedLink);
}

} // namespace

bool sameFolder(int dir, const std::string &path) {
  auto here = host().status(dir, ".", true);
  auto there = host().status(kWorkingFolder, path, true);
  return here && there && here->device == there->device &&
         here->inode == there->inode;
}

SaveFailure locate(const std::string &name, Location &found) {
  found = Location();
  Descriptor dir; // none: the working folder
  auto here = [&] { return dir.valid() ? dir.get() : kWorkingFolder; };
  std::vector<std::string> steps = os::pathSteps(name);
  std::deque<std::string> rest(steps.begin(), steps.end());
  std::string leaf, where;
  bool linked = false, resolved = false;
  for (int hops = 0; !rest.empty();) {
    std::string step = std::move(rest.front());
    rest.pop_front();
    auto text = host().readLink(here(), step);
    if (!text && text.error() != std::errc::no_such_file_or_directory)
      return failed(text.error());
    if (text && *text) {
      if (++hops > kMaxLinkHops)
        return failed(std::errc::too_many_symbolic_link_levels);
      if (SaveFailure f = mayFollow(here(), **text))
        return f;
      // The link's text goes on from the folder that holds the link, or
      // from the root.
      std::vector<std::string> more = os::pathSteps((*text)->text);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (more.front() == "/")
        where.clear();
      linked = true;
      continue;
    }
    if (rest.empty()) {
      // Where the system knows the file by another name (its own case, its
      // long name, the file behind a link it follows itself), the walk goes
      // on from that name, once: the file keeps the name its folder holds.
      if (!resolved) {
        resolved = true;
        auto real = host().realName(here(), step);
        if (!real)
          return failed(real.error());
        if (*real) {
          std::vector<std::string> more = os::pathSteps(**real);
          if (more.size() > 1)
            linked = linked || !sameFolder(here(), more.front());
          rest.insert(rest.begin(), more.begin(), more.end());
          where.clear();
          continue;
        }
      }
      leaf = step;
      break;
    }
    auto next = host().openFolder(here(), step);
    if (!next)
      return failed(next.error());
    dir = Descriptor(*next);
    where += step;
    if (where.back() != '/')
      where += '/';
  }

  // A name with no file after its folder ("saves/"), or one that names a
  // folder: what the system makes of it, as in place.
  std::string fixed = leaf;
  if (leaf.empty() || leaf == "." || leaf == "..") {
    auto given = host().status(kWorkingFolder, name, true);
    if (!given)
      return failed(given.error());
    dir.close();
    fixed = name;
  }
  auto real = host().status(here(), fixed, false);
  if (!real && real.error() != std::errc::no_such_file_or_directory)
    return failed(real.error());
  // A link whose text names no file, as a descriptor link to a pipe
  // ("pipe:[...]") does, leads where the system says.
  if (!real && linked) {
    auto given = host().status(kWorkingFolder, name, true);
    if (!given && given.error() != std::errc::no_such_file_or_directory)
      return failed(given.error());
    if (given && given->kind != FileKind::Regular) {
      dir.close();
      fixed = name;
      real = given;
    }
  }
  // The walk found no link at this name a moment ago: one now was swapped
  // in, and is not followed.
  if (real && real->kind == FileKind::Link && !linked)
    return failed(SaveErrc::changed);
  if (real && real->kind != FileKind::Regular) {
    // Devices and FIFOs are written where they are; making a regular file
    // of them would break whatever reads them.
    found.inPlace = true;
    found.folder = std::move(dir);
    found.leaf = fixed;
    found.seen = *real;
    return {};
  }

  if (!dir.valid()) {
    auto working = host().openFolder(kWorkingFolder, ".");
    if (!working)
      return failed(working.error());
    dir = Descriptor(*working);
  }
  found.folder = std::move(dir);
  found.leaf = leaf;
  found.where = where.empty() ? "./" : where;
  found.linked = linked;
  if (real)
    found.seen = *real;
  return {};
}

} // namespace wendrake
