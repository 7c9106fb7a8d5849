// A system whose links the program reads and follows itself, one step at a
// time (POSIX, and the system held in memory), so that it can refuse a link
// that someone else planted; Windows follows its links itself, and says
// where a file really is.
#ifndef WENDRAKE_PLATFORM_LINK_FOLLOWING_H
#define WENDRAKE_PLATFORM_LINK_FOLLOWING_H

#include "platform/system.h"

#include <optional>
#include <string>
#include <vector>

namespace wendrake {

namespace os {

// A link, as one look at it found it: its text, and who owns it.
struct LinkText {
  std::string text;
  std::uint32_t owner = 0;
};

class LinkFollowing : public System {
public:
  // The text and the owner of the link name in dir, both of one link
  // (another swapped in between two looks would pass for it otherwise);
  // none where name is no link.
  virtual ErrorOr<std::optional<LinkText>>
  readLink(int dir, const std::string &name) = 0;

  // Locating the real file over this system's own calls: each folder on
  // the way, then the last name, each link read and followed by its text.
  ErrorOr<Location> locate(const std::string &name) final;

private:
  struct Route;
  bool trusted(std::uint32_t owner);
  std::error_code stickyRule(int dir, std::uint32_t owner);
};

// The steps by which locating goes to path from the working folder: each
// folder on the way, then the last name, which is "" where path ends with
// '/'. An absolute path starts with its root ("/").
std::vector<std::string> slashSteps(const std::string &path);

} // namespace os

} // namespace wendrake

#endif
