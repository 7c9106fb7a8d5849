// Runs of the real program, as a shell would start it.
#include "cli/options.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

using namespace wendrake;

namespace {

// The whole help text, compared byte for byte with what the program prints, so a change of a
// comma, a space or the last line break fails the test.
const char kHelp[] =
    "Wendrake: Ostrelune save file editor\n"
    "Usage: Wendrake [-parameter] [value], for example: Wendrake -o Osl0.sav\n"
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

// The first entry decides what a run does: a.sav does not begin with '-', so the help goes to
// standard output, the status is 0 and the file named is not edited.
TEST(EndToEnd, ShowsHelpForABareFileName) {
  ScratchFolder folder;
  writeFile("a.sav", "old");
  ProgramRun result = runWendrake({"a.sav"});
  EXPECT_EQ(result.out, kHelp);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The whole folder is compared, so a new un-named.sav or a backup would fail this as much as a
  // changed a.sav.
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
}

// The form of --help, from the option table: each option on a line of its
// own, once, under its group's heading, its meaning at one column for all;
// then what stands as the first entry alone, and the closing lines.
void checkUsage(const std::string &text) {
  std::istringstream lines(text);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);)
    all.push_back(line);
  // An assertion, not an expectation: all[0] and all.back() are read below and need lines to be
  // there. It leaves checkUsage alone, and the calling test goes on with its own checks.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "Usage: Wendrake [-o FILE] [-option value]...");
  // Stays 0 until the first option line sets it; the option lines after that must start their
  // meaning at the same place.
  std::size_t column = 0;
  std::map<std::string, int> seen;
  std::string heading;
  std::vector<std::string> headings;
  for (const std::string &line : all) {
    // The test for an empty line comes first, as back() and line[0] need a character.
    if (!line.empty() && line.back() == ':' && line[0] != ' ') {
      heading = line;
      headings.push_back(line);
    }
    if (line.rfind("  -", 0) != 0)
      continue;
    // The search starts past the indent of two spaces, so it finds the gap that ends the option
    // and its values. In "  -hp N  Sets", gap is 7, the meaning starts at 9, and left is "-hp N".
    std::size_t gap = line.find("  ", 2);
    ASSERT_NE(gap, std::string::npos) << line;
    std::size_t at = line.find_first_not_of(' ', gap);
    if (column == 0)
      column = at;
    EXPECT_EQ(at, column) << line;
    std::string left = line.substr(2, gap - 2);
    ++seen[left.substr(0, left.find(' '))];
    // Lines such as --help match no entry of the table; they are only counted in seen, and checked
    // after the loop.
    for (const Option &o : kOptions)
      if (left.substr(0, left.find(' ')) == "-" + std::string(o.name)) {
        std::string values = left.find(' ') == std::string::npos
                                 ? ""
                                 : left.substr(left.find(' ') + 1);
        EXPECT_EQ(values, o.values) << line;
        EXPECT_EQ(line.substr(at), o.meaning) << line;
      }
  }
  // Indexing the map adds a count of 0 for an option with no line, so a missing option fails here
  // just as one listed twice does.
  for (const Option &o : kOptions)
    EXPECT_EQ(seen["-" + std::string(o.name)], 1) << o.name;
  for (const char *first : {"--help", "--version", "--names-template"})
    EXPECT_EQ(seen[first], 1) << first;
  EXPECT_EQ(headings,
            (std::vector<std::string>{
                "The save:", "The hero:", "Items and chests:", "Output:",
                "Backups and the run:", "As the first entry alone:"}));
  // Each phrase must stand unbroken in the text; a line wrapped in the middle of one fails.
  for (const char *named : {"VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX",
                            "Exit status: 0 done; 1 failed", "2 refused"})
    EXPECT_NE(text.find(named), std::string::npos) << named;
  EXPECT_EQ(all.back(), "Full documentation: man Wendrake");
}

TEST(EndToEnd, HelpAndVersionTouchNothing) {
  const std::string version =
      "Wendrake " WENDRAKE_VERSION "\n"
      "Copyright (C) 2026 the Wendrake developers.\n"
      "License MIT <https://opensource.org/license/mit>: "
      "you are free to change and redistribute it. "
      "There is NO WARRANTY.\n";
  // The entries after the first are an edit that would write a file if it were carried out, so an
  // untouched folder shows that the first entry ended the run.
  const struct {
    std::vector<std::string> args;
    std::string out; // none: the usage of --help
  } cases[] = {
      {{"--help"}, ""},
      {{"-help", "-hp", "5"}, ""},
      {{"-h", "-o", "a.sav", "-hp", "5"}, ""},
      {{"--version", "-hp", "5"}, version},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchFolder folder;
    writeFile("a.sav", "old");
    ProgramRun result = runWendrake(c.args);
    if (c.out.empty())
      checkUsage(result.out);
    else
      EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
  }
}

TEST(EndToEnd, WritesUnnamedSaveInTheWorkingFolder) {
  ScratchFolder folder;
  ProgramRun result = runWendrake({"-hp", "50", "-time", "-1"});
  // Both streams are joined, so this one check also shows that nothing went to standard output.
  EXPECT_EQ(result.out + result.err,
            "Wendrake: note: -hp: edits un-named.sav, as no -o came before\n"
            "Wendrake: note: -time: edits un-named.sav, as no -o came "
            "before\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."),
            (Files{{"un-named.sav", saved(zeroRecord(), [](saveData &r) {
                      // The play time is unsigned with 32 bits, so -1 wraps to 4294967295.
                      r.playerStats[HP] = 50;
                      r.timePlayed = 4294967295u;
                    })}}));
}

TEST(EndToEnd, ExitStatusTellsWhetherAnythingWasReported) {
  ScratchFolder folder;
  writeFile("a.sav", bytesOf(sampleRecord()));
  // Notes alone leave the status 0. The -hp here sets nothing, as x is no number, yet it writes
  // un-named.sav, which the last check of the folder finds as a record of zeros.
  EXPECT_EQ(runWendrake({"-foo", "-hp", "x"}).status, 0);

  ProgramRun range = runWendrake({"-o", "a.sav", "-hp", "99999999999"});
  EXPECT_EQ(range.status, 1);
  EXPECT_EQ(range.err, "Wendrake: -hp: 99999999999: number out of range\n");

  // a.sav is a file, so no path can lead through it, and the save cannot be written.
  ProgramRun write = runWendrake({"-o", "a.sav/b.sav", "-hp", "1"});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, "Wendrake: a.sav/b.sav: Not a directory\n");
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", saved(sampleRecord())},
                                 {"un-named.sav", saved(zeroRecord())}}));
}

TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
  // The help text, one listing, and listings that overflow any buffer.
  std::vector<std::string> manyListings = {"-list"};
  // Makes 501 listings in all. A short output may fail only when it is flushed at the end, a long
  // one in the middle of the run; both must give the same single message.
  manyListings.insert(manyListings.end(), 500, "-list");
  for (const auto &args : {std::vector<std::string>{},
                           {"--help"},
                           {"--version"},
                           {"-list"},
                           manyListings}) {
    SCOPED_TRACE(args.size());
    ScratchFolder folder;
    // The second argument names where standard output goes; /dev/full refuses each write with "No
    // space left on device".
    ProgramRun result = runWendrake(args, "/dev/full");
    EXPECT_EQ(result.err,
              "Wendrake: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), Files{});
  }
}

// A warning that cannot be told, of a file kept as it was replaced, fails
// the run all the same: the status is all that still reaches the user.
TEST(EndToEnd, StandardErrorThatCannotBeWrittenIsAFailure) {
  ScratchFolder folder;
  const std::string notes(3000, 'n');
  writeFile("notes.txt", notes);
  // 3000 bytes are more than a save holds, so the old file is kept as notes.txt~ and a warning is
  // due, which descriptor 2 can no longer take.
  ProgramRun result = runWendrake({"-o", "notes.txt", "-hp", "5"}, "", [] {
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 2);
  });
  EXPECT_EQ(result.status, 1);
  // The edit is still carried out: the save is made from the start of the notes, and the backup
  // holds all 3000 bytes.
  EXPECT_EQ(
      filesIn("."),
      (Files{{"notes.txt", saved(recordOf(notes),
                                 [](saveData &r) { r.playerStats[HP] = 5; })},
             {"notes.txt~", notes}}));
}

} // namespace
