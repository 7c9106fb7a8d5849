// The walk: a command line carried out entry by entry, front to back, on
// the saves it names. Each failure below it comes back as a value, and the
// walk tells it; the program around it tells only what befalls its own
// standard output.
#ifndef WENDRAKE_CLI_WALK_H
#define WENDRAKE_CLI_WALK_H

#include "cli/diagnostic.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace wendrake {

struct NameTable;

// Carries out the command line args (args[0] is the program's name) on the
// save files of the working folder. Reports go to out, diagnostics to err;
// on a terminal (terminal), text from a save is shown with its control
// characters escaped. Where err is a terminal (errTerminal), and in every
// dry run, each entry that the walk reads by one of its silent rules (an
// option known by its beginning, a value read in part) gets a note on err.
// Where out and err are one terminal or file (joined), a diagnostic after a
// report that left its line open (-schest) starts on a line of its own.
// Returns the exit status: 0, or 1 once a failure was reported on err (a
// warning, such as that of a long file kept, and a note leave it 0).
// Where names is given, the run starts with that table, as after a -names
// of its own (the page's, which the player loaded once). Where told is
// given, each diagnostic written on err is also added to it as a value.
int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err, bool terminal = false, bool errTerminal = false,
        bool joined = false, const NameTable *names = nullptr,
        std::vector<Diagnostic> *told = nullptr);

} // namespace wendrake

#endif
