// The command-line editor: the option table and the walk over the arguments.
#ifndef WENDRAKE_EDITOR_H
#define WENDRAKE_EDITOR_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Carries out the command line args (args[0] is the program's name) on the
// save files of the working folder. Reports go to out, diagnostics to err;
// on a terminal, text from a save is shown with its control characters
// escaped. Returns the exit status: 0, or 1 once a failure was reported on
// err (a warning, such as that of a long file kept, leaves it 0).
namespace wendrake {
int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err, bool terminal = false);
} // namespace wendrake

#endif
