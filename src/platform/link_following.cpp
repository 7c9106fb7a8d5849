#include "platform/link_following.h"

#include <deque>

namespace wendrake {

namespace os {

namespace {

// Linux gives up on a chain of links after as many.
constexpr int kMaxLinkHops = 40;

} // namespace

// Whose link is followed: the user's, root's, or that of the owner of the
// folder that holds it; anyone else's may have been planted, through a
// sticky, a group-shared or an access-listed folder alike.
std::error_code LinkFollowing::mayFollow(int folder, const LinkText &link) {
  std::optional<std::uint32_t> me = user();
  if (!me || link.owner == *me || link.owner == 0)
    return {};
  auto where = status(folder, ".", true);
  if (!where)
    return where.error();
  return link.owner == where->owner ? std::error_code() : untrustedLink();
}

ErrorOr<Location> LinkFollowing::locate(const std::string &name) {
  Descriptor dir; // none: the working folder
  auto here = [&] { return dir.valid() ? dir.get() : kWorkingFolder; };
  std::vector<std::string> steps = slashSteps(name);
  std::deque<std::string> rest(steps.begin(), steps.end());
  std::string leaf, where;
  bool linked = false;
  for (int hops = 0; !rest.empty();) {
    std::string step = std::move(rest.front());
    rest.pop_front();
    auto text = readLink(here(), step);
    if (!text && text.error() != std::errc::no_such_file_or_directory)
      return text.error();
    if (text && *text) {
      if (++hops > kMaxLinkHops)
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
      if (std::error_code error = mayFollow(here(), **text))
        return error;
      // The link's text goes on from the folder that holds the link, or
      // from the root.
      std::vector<std::string> more = slashSteps((*text)->text);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (more.front() == "/")
        where.clear();
      linked = true;
      continue;
    }
    if (rest.empty()) {
      leaf = step;
      break;
    }
    auto next = openFolder(here(), step);
    if (!next)
      return next.error();
    dir = Descriptor(*next);
    where += step;
    if (where.back() != '/')
      where += '/';
  }

  return walkEnds(std::move(dir), name, leaf, where, linked);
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
