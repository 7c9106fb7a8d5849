// What the program says of itself: the classic help, --help and --version.
#ifndef WENDRAKE_CLI_USAGE_H
#define WENDRAKE_CLI_USAGE_H

#include <string>

namespace wendrake {

// The help text shown when the first argument is no option.
void help(std::string &out);

// The full usage text of --help: every option, one line each.
void usage(std::string &out);

// The version, copyright and license lines of --version.
void version(std::string &out);

} // namespace wendrake

#endif
