// What the Linux build and the page share of a system whose paths are
// POSIX's: '/' alone between the names of a path, "~" ending a simple
// backup's name, and the arguments as the program was given them.
#include "platform/process.h"

namespace wendrake {

namespace os {

std::size_t lastSeparator(const std::string &path) { return path.rfind('/'); }

const char *const kSimpleBackupSuffix = "~";

const bool kNamesFoldCase = false;
bool sameNameIgnoringCase(const std::string &a, const std::string &b) {
  return a == b;
}

std::vector<std::string> commandLine(int argc, char **argv) {
  return std::vector<std::string>(argv, argv + argc);
}

} // namespace os

} // namespace wendrake
