// Runs of the real program, as a shell would start it.
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace wendrake;

namespace {

// The answer to a bare file name; --help, -help and -h give kUsage instead. The test compares it
// whole, so a change of even one space in the program's text must be repeated here.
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

// A word that is no option opens nothing, even when a file of that name exists. The three bytes
// "old" are no full record, so a write to the file could not go unnoticed.
TEST(EndToEnd, ShowsHelpForABareFileName) {
  ScratchFolder folder;
  writeFile("a.sav", "old");
  ProgramRun result = runWendrake({"a.sav"});
  EXPECT_EQ(result.out, kHelp);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
}

// Adjacent literals join into one string, so a line of the output ends only where \n stands, not
// where a literal ends. The three spellings under "Numbers" are one value: 0xc is 12, and 014 is
// octal, 8 + 4 = 12.
const char kUsage[] =
    "Usage: Wendrake [-o FILE] [-option value]...\n"
    "Edit an Ostrelune save file: the options are carried out from left to "
    "right.\n"
    "\n"
    "  -o FILE              open FILE; later edits are written to it\n"
    "  -list                print a report of the record\n"
    "  -x DECIMAL           set the X position\n"
    "  -y DECIMAL           set the Y position\n"
    "  -map INTEGER         set the current map, counted from 0\n"
    "  -hp INTEGER          set the hit points\n"
    "  -maxhp INTEGER       set the maximum hit points\n"
    "  -mp INTEGER          set the magic points\n"
    "  -maxmp INTEGER       set the maximum magic points\n"
    "  -name WORD           set the save's name to its first word\n"
    "  -str INTEGER         set the strength\n"
    "  -gold INTEGER        set the money\n"
    "  -agi INTEGER         set the agility\n"
    "  -def INTEGER         set the defence\n"
    "  -vit INTEGER         set the vitality\n"
    "  -int INTEGER         set the intelligence\n"
    "  -dex INTEGER         set the dexterity\n"
    "  -exp INTEGER         set the experience\n"
    "  -expr INTEGER        set the experience to the next level\n"
    "  -lvl INTEGER         set the character level\n"
    "  -event INTEGER       set the event index\n"
    "  -time UNSIGNED       set the play time\n"
    "  -item ITEM QUANTITY  set the quantity held of item 0 to 44\n"
    "  -allitems QUANTITY   set the quantity held of every item\n"
    "  -chest CHEST STATUS  mark chest 0 to 24 opened (1) or not opened (0)\n"
    "  -allchests STATUS    mark every chest opened (1) or not opened (0)\n"
    "  -schest CHEST        print whether chest 0 to 24 has been opened\n"
    "  -equip SLOT VALUE    set equipment slot 0 to 14, or WEAPON_SWORD to "
    "ORB\n"
    "  -json                print every field of the record as JSON\n"
    "  -diff FILE           print each field in which the record differs from "
    "FILE\n"
    "  -import FILE         apply a JSON document; FILE - is standard input\n"
    "  -names FILE          name what later options touch from the name table "
    "FILE\n"
    "  -backup              keep each file as the run found it\n"
    "  -dry                 write nothing; print what each write would change\n"
    "\n"
    "Numbers: DECIMAL 12; INTEGER 12, 0xc or 014; UNSIGNED 12, and -1 is "
    "4294967295.\n"
    "Exit status: 0 when no failure was reported on standard error, 1 "
    "otherwise.\n"
    "A name table to fill in: Wendrake --names-template\n"
    "Full documentation: man Wendrake\n";

// The edits beside the help and version options are bait: if -hp 5 were carried out, it would
// write un-named.sav, or a.sav where -o names it, and the folder check would fail.
TEST(EndToEnd, HelpAndVersionTouchNothing) {
  // WENDRAKE_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  const std::string version =
      "Wendrake " WENDRAKE_VERSION "\n"
      "Copyright (C) 2026 the Wendrake developers.\n"
      "License MIT <https://opensource.org/license/mit>: "
      "you are free to change and redistribute it. "
      "There is NO WARRANTY.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-help", "-hp", "5"}, kUsage},
      {{"-h", "-o", "a.sav", "-hp", "5"}, kUsage},
      {{"--version", "-hp", "5"}, version},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    // A new folder for each case, so that a file left by one cannot affect the next.
    ScratchFolder folder;
    writeFile("a.sav", "old");
    ProgramRun result = runWendrake(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
  }
}

// With no -o the edits go to un-named.sav and start from a zero record. The empty error output
// holds because standard error is no terminal here: on one, or in a dry run, a note would name
// un-named.sav.
TEST(EndToEnd, WritesUnnamedSaveInTheWorkingFolder) {
  ScratchFolder folder;
  ProgramRun result = runWendrake({"-hp", "50", "-time", "-1"});
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."),
            (Files{{"un-named.sav", saved(zeroRecord(), [](saveData &r) {
                      r.playerStats[HP] = 50;
                      // The -1 wraps round to 2^32 - 1, as the usage text promises for UNSIGNED
                      // values.
                      r.timePlayed = 4294967295u;
                    })}}));
}

// The three runs share one folder, and the check at the end covers what all of them left, so their
// order and number matter. The first shows that an unknown option and a value without a number are
// not failures: it returns 0 and still writes un-named.sav.
TEST(EndToEnd, ExitStatusTellsWhetherAnythingWasReported) {
  ScratchFolder folder;
  writeFile("a.sav", bytesOf(sampleRecord()));
  EXPECT_EQ(runWendrake({"-foo", "-hp", "x"}).status, 0);

  // The value does not fit the field, so HP stays as it was, but a.sav is still written and marked
  // loaded. Status 1 therefore does not mean that no file changed.
  ProgramRun range = runWendrake({"-o", "a.sav", "-hp", "99999999999"});
  EXPECT_EQ(range.status, 1);
  EXPECT_EQ(range.err, "Wendrake: -hp: 99999999999: number out of range\n");

  // a.sav is a regular file, so no path can lead through it and the system answers with "Not a
  // directory".
  ProgramRun write = runWendrake({"-o", "a.sav/b.sav", "-hp", "1"});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, "Wendrake: a.sav/b.sav: Not a directory\n");
  // Neither save has a changed value: both differ from their starting records only by the loaded
  // mark that a write sets.
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", saved(sampleRecord())},
                                 {"un-named.sav", saved(zeroRecord())}}));
}

TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
  // The help text, one listing, and listings that overflow any buffer.
  std::vector<std::string> manyListings = {"-list"};
  // Makes 501 listings in all. A short output may sit in a buffer until the program ends and fail
  // only at the final flush, while this one fails in the middle of the run; both must end in a
  // single diagnostic.
  manyListings.insert(manyListings.end(), 500, "-list");
  for (const auto &args : {std::vector<std::string>{},
                           {"--help"},
                           {"--version"},
                           {"-list"},
                           manyListings}) {
    SCOPED_TRACE(args.size());
    ScratchFolder folder;
    // Every write to /dev/full fails with ENOSPC, which gives the expected message.
    ProgramRun result = runWendrake(args, "/dev/full");
    EXPECT_EQ(result.err,
              "Wendrake: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    // Listing without an edit must not create un-named.sav, whether or not the listing could be
    // shown.
    EXPECT_EQ(filesIn("."), Files{});
  }
}

// A warning that cannot be told, of a file kept as it was replaced, fails
// the run all the same: the status is all that still reaches the user.
TEST(EndToEnd, StandardErrorThatCannotBeWrittenIsAFailure) {
  ScratchFolder folder;
  // Longer than a record, so the run replaces the file, keeps the old one and has a warning to
  // give.
  const std::string notes(3000, 'n');
  writeFile("notes.txt", notes);
  ProgramRun result = runWendrake({"-o", "notes.txt", "-hp", "5"}, "", [] {
    // Descriptor 2 now leads to the full device, so the warning is lost while standard output
    // stays as it was.
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 2);
  });
  EXPECT_EQ(result.status, 1);
  // Despite status 1 the work is done and not undone: the first bytes of the notes were taken as a
  // record, given HP 5 and written, and all 3000 old bytes are in notes.txt~.
  EXPECT_EQ(
      filesIn("."),
      (Files{{"notes.txt", saved(recordOf(notes),
                                 [](saveData &r) { r.playerStats[HP] = 5; })},
             {"notes.txt~", notes}}));
}

} // namespace
