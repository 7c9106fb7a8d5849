/*
 * Composes the texts the program gives about itself, each into a string the caller hands in, so
 * that printing is left to the walk. The classic help and the version are fixed text, while the
 * full usage is built from the option table, grouped under headings and aligned in two columns.
 */
#include "cli/usage.h"

#include "cli/options.h"
#include "formats/out.h"
#include "platform/process.h"

#include <algorithm>
#include <string>
#include <string_view>

#ifndef WENDRAKE_VERSION
#error "the build gives WENDRAKE_VERSION"
#endif

namespace wendrake {

// Nothing here is drawn from kOptions: an option added to that table shows up in usage, but not in
// this list.
void help(std::string &into) {
  Out out(into);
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

namespace {

struct Heading {
  Group group;
  const char *title;
};
// The order here is the order of the sections in usage. An option whose group has no entry here
// would be left out of the listing without an error.
constexpr Heading kHeadings[] = {
    {Group::Save, "The save"},
    {Group::Hero, "The hero"},
    {Group::ItemsAndChests, "Items and chests"},
    {Group::Output, "Output"},
    {Group::Run, "Backups and the run"},
};

// What may stand only as the first entry, and what it shows.
constexpr std::string_view kFirstOnly[][2] = {
    {"--help", "show this help"},
    {"--version", "show the version"},
    {"--names-template", "print a name table to fill in"},
};

// The table holds names without their first dash: "dry" gives "-dry", and "-strict" gives
// "--strict".
std::string leftOf(const Option &o) {
  std::string left = "-" + std::string(o.name);
  return o.values.empty() ? left : left + " " + std::string(o.values);
}

} // namespace

void usage(std::string &into) {
  Out out(into);
  // Both tables are measured before any line is printed, since line subtracts a length from this
  // unsigned width.
  std::size_t width = 0;
  for (const Option &o : kOptions)
    width = std::max(width, leftOf(o).size());
  for (const auto &first : kFirstOnly)
    width = std::max(width, first[0].size());
  // With a width of 20, a left part of 5 is followed by 18 spaces and one of 20 by 3, so each
  // meaning starts in the same column.
  auto line = [&](const std::string &left, std::string_view meaning) {
    out << "  " << left << std::string(width + 3 - left.size(), ' ') << meaning
        << '\n';
  };
  out << "Usage: Wendrake [-o FILE] [-option value]...\n"
         "Edit an Ostrelune save file: the options are carried out from left "
         "to right.\n";
  for (const Heading &heading : kHeadings) {
    out << '\n' << heading.title << ":\n";
    for (const Option &o : kOptions)
      if (o.group == heading.group)
        line(leftOf(o), o.meaning);
  }
  out << "\nAs the first entry alone:\n";
  for (const auto &first : kFirstOnly)
    line(std::string(first[0]), first[1]);
  // The suffix is printed from the constant that backupsAsked falls back on, so text and behaviour
  // agree.
  out << "\n"
         "Numbers: DECIMAL 12; INTEGER 12, 0xc or 014; UNSIGNED 12, and -1 is "
         "4294967295.\n"
         "Backups are named as VERSION_CONTROL says (none, numbered, "
         "existing, simple),\n"
         "a simple one with SIMPLE_BACKUP_SUFFIX after the name ("
      << os::kSimpleBackupSuffix
      << " where unset).\n"
         "Exit status: 0 done; 1 failed, with what was saved said in words; 2 "
         "refused\n"
         "before anything was read or written.\n"
         "Full documentation: "
      << os::kManual << "\n";
}

void version(std::string &into) {
  Out out(into);
  // WENDRAKE_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  out << "Wendrake " WENDRAKE_VERSION "\n"
         "Copyright (C) 2026 the Wendrake developers.\n"
         "License MIT <https://opensource.org/license/mit>: you are free to "
         "change and redistribute it. There is NO WARRANTY.\n";
}

} // namespace wendrake
