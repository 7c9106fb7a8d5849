// Runs of the real program, as a shell would start it.
#include "support.h"

#include <gtest/gtest.h>

namespace {

// The help test compares standard output with this text as a whole, so a change to the program's
// help, even to a tab or the last newline, has to be made here too.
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

TEST(EndToEnd, ShowsHelpForABareFileName) {
  ScratchFolder folder;
  writeFile("a.sav", "old");
  // A file name with no parameter before it opens nothing: the help is printed, the status is 0
  // and a.sav keeps its three bytes.
  Result result = runWendrake({"a.sav"});
  EXPECT_EQ(result.out, kHelp);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
}

TEST(EndToEnd, WritesUnnamedSaveInTheWorkingFolder) {
  ScratchFolder folder;
  Result result = runWendrake({"-hp", "50", "-time", "-1"});
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."),
            (Files{{"un-named.sav", saved(zeroRecord(), [](saveData &r) {
                      r.playerStats[HP] = 50;
                      // The program takes -1 for the time and stores it wrapped to 32 unsigned
                      // bits, which gives 4294967295.
                      r.timePlayed = 4294967295u;
                    })}}));
}

TEST(EndToEnd, ExitStatusTellsWhetherAnythingWasReported) {
  ScratchFolder folder;
  writeFile("a.sav", bytesOf(sampleRecord()));
  EXPECT_EQ(runWendrake({"-foo", "-hp", "x"}).status, 0);

  Result range = runWendrake({"-o", "a.sav", "-hp", "99999999999"});
  EXPECT_EQ(range.status, 1);
  EXPECT_EQ(range.err, "Wendrake: -hp: 99999999999: number out of range\n");

  // a.sav is a plain file, so a path that runs through it as if it were a folder fails.
  Result write = runWendrake({"-o", "a.sav/b.sav", "-hp", "1"});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, "Wendrake: a.sav/b.sav: Not a directory\n");
  // The out-of-range HP was reported, yet that run still wrote a.sav with its HP unchanged. The
  // first run, with status 0, left the un-named.sav.
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", saved(sampleRecord())},
                                 {"un-named.sav", saved(zeroRecord())}}));
}

TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
  // The help text, one listing, and listings that overflow any buffer.
  std::vector<std::string> manyListings = {"-list"};
  manyListings.insert(manyListings.end(), 500, "-list");
  for (const auto &args :
       {std::vector<std::string>{}, {"-list"}, manyListings}) {
    SCOPED_TRACE(args.size());
    ScratchFolder folder;
    // Writes to /dev/full fail for lack of space. Short output may wait in a buffer until the
    // final flush, so both short and long output are tried.
    Result result = runWendrake(args, "/dev/full");
    EXPECT_EQ(result.err,
              "Wendrake: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), Files{});
  }
}

} // namespace
