// The command-line editor: the help text and the walk over the arguments.
#ifndef WENDRAKE_EDITOR_H
#define WENDRAKE_EDITOR_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Writes the help text.
void help(std::ostream &out);

// Carries out the command line args (args[0] is the program's name) on the
// save files of the working folder. Reports go to out, diagnostics to err.
// Returns the exit status: 0, or 1 once anything was written to err.
int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err);

// The name of the option that entry stands for ("expr" for "-exprfoo"),
// or an empty name when it stands for none.
std::string_view optionNamed(std::string_view entry);

#endif
