// What the program says of itself: the classic help, --help and --version.
#ifndef WENDRAKE_CLI_USAGE_H
#define WENDRAKE_CLI_USAGE_H

#include <ostream>

namespace wendrake {

// The help text shown when the first argument is no option.
void help(std::ostream &out);

// The full usage text of --help: every option, one line each.
void usage(std::ostream &out);

// The version, copyright and license lines of --version.
void version(std::ostream &out);

} // namespace wendrake

#endif
