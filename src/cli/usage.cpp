#include "cli/usage.h"

#include "cli/options.h"
#include "platform/process.h"

#include <algorithm>
#include <string>

#ifndef WENDRAKE_VERSION
#error "the build gives WENDRAKE_VERSION"
#endif

namespace wendrake {

void help(std::ostream &out) {
  out << "Wendrake: Ostrelune save file editor\n"
         "Usage: Wendrake [-parameter] [value], for example: Wendrake -o "
         "Osl0.sav\n"
         "Available parameters:\n"
         " -o, open\n"
         " -x, X position\n"
         " -y, Y position\n"
         " -hp, HP\n"
         " -maxhp, Max HP\n"
         " -mp, MP\n"
         " -maxmp, Max MP\n"
         " -name, save name\n"
         " -str, STR\n"
         " -agi AGI\n"
         " -def, DEF\n"
         " -vit, VIT\n"
         " -int, INT\n"
         " -dex, DEX\n"
         " -exp, EXP\n"
         " -expr, EXP To next lvl\n"
         " -lvl, Total level\n"
         " -item, parameters: <item nro> <quanity>\n"
         " -event, Event index\n"
         " -time, Played time\n"
         " -chest, Chest status modifier\n"
         "\tParameters: <chest nro> <status, 0 not opened, 1 opened>\n"
         " -schest, Chest status check\n"
         "Written by the Wendrake developers.\n"
         "Home page: the README.md of the Wendrake sources.\n";
}

void usage(std::ostream &out) {
  std::size_t width = 0;
  for (const Option &o : kOptions)
    width = std::max(width, o.name.size() + 1 + o.values.size());
  out << "Usage: Wendrake [-o FILE] [-option value]...\n"
         "Edit an Ostrelune save file: the options are carried out from left "
         "to right.\n\n";
  for (const Option &o : kOptions) {
    std::string left = "-" + std::string(o.name);
    if (!o.values.empty())
      left += " " + std::string(o.values);
    out << "  " << left << std::string(width + 3 - left.size(), ' ')
        << o.meaning << '\n';
  }
  out << "\n"
         "Numbers: DECIMAL 12; INTEGER 12, 0xc or 014; UNSIGNED 12, and -1 is "
         "4294967295.\n"
         "Exit status: 0 when no failure was reported on standard error, 1 "
         "otherwise.\n"
         "A name table to fill in: Wendrake --names-template\n"
         "Full documentation: "
      << os::kManual << "\n";
}

void version(std::ostream &out) {
  out << "Wendrake " WENDRAKE_VERSION "\n"
         "Copyright (C) 2026 the Wendrake developers.\n"
         "License MIT <https://opensource.org/license/mit>: you are free to "
         "change and redistribute it. There is NO WARRANTY.\n";
}

} // namespace wendrake
