#include "platform/link_following.h"

#include <deque>

namespace wendrake {

namespace os {

namespace {

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

} // namespace

// Whose link is followed as it is: the user's, and root's. Anyone else
// who could put a link in a folder on the way (a sticky one, one shared by
// its group or an access list) may have planted it, to have us write where
// they may not; so their link is followed only where what it leads to, as
// opened, is theirs too, which they could write themselves. Who owns the
// folder that holds the link tells nothing: a member of a shared folder's
// group can make a folder of their own in it.
bool LinkFollowing::trusted(std::uint32_t owner) {
  std::optional<std::uint32_t> me = user();
  return !me || owner == *me || owner == 0;
}

// The kernel's own rule for links in a sticky folder that all may write
// (fs.protected_symlinks), kept here too, as locating reads each link
// itself and the kernel never follows one: such a link is followed only
// where it is the user's, or the folder owner's.
std::error_code LinkFollowing::stickyRule(int dir, std::uint32_t owner) {
  std::optional<std::uint32_t> me = user();
  if (!me || owner == *me)
    return {};
  auto folder =
      dir == kWorkingFolder ? status(kWorkingFolder, ".", true) : statusOf(dir);
  if (!folder)
    return folder.error();
  const std::uint32_t stickyAndOpen = kSticky | 02;
  if ((folder->mode & stickyAndOpen) == stickyAndOpen && owner != folder->owner)
    return untrustedLink();
  return {};
}

// One route from the working folder to a file, a name at a time, with
// each link read and its text followed in its place.
struct LinkFollowing::Route {
  LinkFollowing &system;
  Descriptor dir; // none: the working folder
  std::deque<std::string> rest;
  std::string leaf, where;
  bool linked = false;
  int hops = 0;
  // The links of others followed, each with the steps left once its text
  // has been followed: where so many are left, the route is where it led.
  struct Owed {
    std::uint32_t owner;
    std::size_t left;
  };
  std::vector<Owed> owed;

  int here() const { return dir.valid() ? dir.get() : kWorkingFolder; }

  // Whether the route, reaching st, has kept what each link of another
  // user's on the way owed: to lead to that user's own.
  std::error_code reached(const FileStatus &st) {
    while (!owed.empty() && owed.back().left == rest.size()) {
      if (st.owner != owed.back().owner)
        return untrustedLink();
      owed.pop_back();
    }
    return {};
  }

  // The link's text goes on from the folder that holds the link, or from
  // the root.
  std::error_code follow(const LinkText &link) {
    if (++hops > kMaxLinkHops)
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (std::error_code error = system.stickyRule(here(), link.owner))
      return error;
    if (!system.trusted(link.owner))
      owed.push_back({link.owner, rest.size()});
    std::vector<std::string> more = slashSteps(link.text);
    rest.insert(rest.begin(), more.begin(), more.end());
    if (more.front() == "/")
      where.clear();
    linked = true;
    return {};
  }

  std::error_code enter(const std::string &step) {
    auto next = system.openFolder(here(), step);
    if (!next)
      return next.error();
    dir = Descriptor(*next);
    if (!owed.empty()) {
      auto folder = system.statusOf(dir.get());
      if (!folder)
        return folder.error();
      if (std::error_code error = reached(*folder))
        return error;
    }
    where += step;
    if (where.back() != '/')
      where += '/';
    return {};
  }
};

ErrorOr<Location> LinkFollowing::locate(const std::string &name) {
  std::vector<std::string> steps = slashSteps(name);
  Route route{*this, {}, {steps.begin(), steps.end()}, "", "", false, 0, {}};
  while (!route.rest.empty()) {
    std::string step = std::move(route.rest.front());
    route.rest.pop_front();
    auto text = readLink(route.here(), step);
    if (!text && text.error() != std::errc::no_such_file_or_directory)
      return text.error();
    std::error_code error;
    if (text && *text)
      error = route.follow(**text);
    else if (route.rest.empty())
      route.leaf = step;
    else
      error = route.enter(step);
    if (error)
      return error;
  }
  auto found = locatedAt(std::move(route.dir), name, route.leaf, route.where,
                         route.linked);
  // What a link of another user's leads to at the end must be there, and
  // theirs: a save to be made through it would be made where they chose.
  if (found && !route.owed.empty()) {
    if (!found->seen)
      return untrustedLink();
    if (std::error_code error = route.reached(*found->seen))
      return error;
  }
  return found;
}

std::vector<std::string> slashSteps(const std::string &path) {
  std::vector<std::string> steps;
  std::size_t at = 0;
  if (!path.empty() && path[0] == '/')
    steps.push_back("/");
  for (;;) {
    while (at < path.size() && path[at] == '/')
      ++at;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) {
      steps.push_back(path.substr(at));
      return steps;
    }
    steps.push_back(path.substr(at, end - at));
    at = end;
  }
}

} // namespace os

} // namespace wendrake
