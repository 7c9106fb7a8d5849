/*
 * Runs the walk over lists of arguments and checks what it prints, what it reports and what the
 * folder holds afterwards. Most tests are tables of rows: from() gives the files that the rows
 * after it start with, until the next from(), and a row names its arguments, the files expected
 * and the text expected. Expected saves come from the sample record or the zero record, changed by
 * a small edit and passed through saved(), which gives the bytes as the editor writes them. The
 * tests of kOptions hold the option table itself to the rules by which the walk reads entries.
 */
#include "cli/options.h"
#include "cli/usage.h"
#include "cli/walk.h"
#include "formats/listing.h"
#include "platform/process.h"
#include "support/support.h"
#include "support/walk_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace wendrake;

namespace {

// The sample before the editor has written it. A write sets isLoaded from 0 to 1, so these bytes
// differ from kWritten even when no other field changed. A row that expects kSample therefore says
// that the file was not written, and one that expects sample() says that it was.
const std::string kSample = bytesOf(sampleRecord());
// The sample as the editor has written it once.
const std::string kWritten = saved(sampleRecord());

// The sample save after an edit.
std::string sample(const std::function<void(saveData &)> &edit = nullptr) {
  // Without an edit this equals kWritten: the file was saved again with its fields as they were.
  return saved(sampleRecord(), edit);
}

// A new save after an edit.
std::string fresh(const std::function<void(saveData &)> &edit = nullptr) {
  // Starts from zeros, as a save does that was not read from a file, so no byte of an older file
  // of the same name may show up in it.
  return saved(zeroRecord(), edit);
}

// A run is made only if the first entry begins with '-' and has more after it. With no entry, an
// empty one, a lone '-' or a bare name, the help is shown and the -hp 5 that follows is not
// carried out.
TEST(Walk, StartTestShowsHelpAndTouchesNothing) {
  std::string helpText;
  // The expected text is taken from the program's own help(), so these rows check when the help is
  // shown, not how it is worded.
  help(helpText);
  Files files = {{"a.sav", kSample}};
  runCases(Rows()
               .from(files)
               .row("no arguments", {}, files, helpText)
               .row("bare file name", {"a.sav", "-hp", "5"}, files, helpText)
               .row("lone dash", {"-", "-hp", "5"}, files, helpText)
               .row("empty first argument", {"", "-hp", "5"}, files, helpText));
}

// An entry that matches no option and is no option's value is passed over with a note, and the run
// goes on. The files keep the bytes of kSample even after -o a.sav, since opening alone writes
// nothing.
TEST(Walk, UnknownOptionsAndValuesAreNotOptions) {
  Files files = {{"a.sav", kSample}};
  // In the second row -foo begins with '-' and so starts a run, which leaves --help and --version
  // too late to be obeyed. These two get a note of their own; -help and -h are treated like any
  // unknown option.
  runCases(Rows()
               .from(files)
               .noted("unknown option", {"-foo"}, files,
                      "Wendrake: note: -foo: matches no option; passed over\n")
               .noted("help words after the first are no options",
                      {"-foo", "--help", "-help", "-h", "--version"}, files,
                      "Wendrake: note: -foo: matches no option; passed "
                      "over\nWendrake: note: --help: read only as the first "
                      "entry; passed over\nWendrake: note: -help: matches no "
                      "option; passed over\nWendrake: note: -h: matches no "
                      "option; passed over\nWendrake: note: --version: read "
                      "only as the first entry; passed over\n")
               .noted("plain values", {"-o", "a.sav", "5", "x"}, files,
                      "Wendrake: note: 5: passed over\nWendrake: note: x: "
                      "passed over\n"));
}

// Until an -o is read, edits go to a record of zeros whose target is un-named.sav. The second row
// starts with a sample save under that name and still expects fresh(): the old file is replaced
// without being read, so none of its fields survive.
TEST(Walk, EditsGoToUnnamedSaveBeforeAnyOpen) {
  runCases(
      Rows()
          .from({})
          .noted(
              "new un-named.sav", {"-hp", "50"},
              {{"un-named.sav",
                fresh([](saveData &r) { r.playerStats[HP] = 50; })}},
              "Wendrake: note: -hp: edits un-named.sav, as no -o came before\n")
          .from({{"un-named.sav", kSample}})
          .noted("un-named.sav is overwritten", {"-hp", "50"},
                 {{"un-named.sav",
                   fresh([](saveData &r) { r.playerStats[HP] = 50; })}},
                 "Wendrake: note: -hp: edits un-named.sav, as no -o came "
                 "before\n"));
}

// The values run from 1 to 19 with none used twice, so an option that set a neighbour's field, or
// two options that shared one, would leave a wrong number somewhere. A new field option needs a
// value of its own here.
TEST(Walk, EveryFieldOptionSetsItsOwnField) {
  runCases(
      Rows()
          .from({{"a.sav", kSample}})
          .row("all fields at once",
               {"-o",     "a.sav",  "-x",   "1",      "-y",    "2",    "-map",
                "3",      "-hp",    "4",    "-maxhp", "5",     "-mp",  "6",
                "-maxmp", "7",      "-str", "8",      "-gold", "9",    "-agi",
                "10",     "-def",   "11",   "-vit",   "12",    "-int", "13",
                "-dex",   "14",     "-exp", "15",     "-expr", "16",   "-lvl",
                "17",     "-event", "18",   "-time",  "19"},
               {{"a.sav", sample([](saveData &r) {
                   r.posX = 1;
                   r.posY = 2;
                   // The enumerators count from 1 in their names and from 0 in their values, so
                   // -map 3 stores LEVEL4.
                   r.curLevel = LEVEL4;
                   r.playerStats[HP] = 4;
                   r.playerStats[MAX_HP] = 5;
                   r.playerStats[MP] = 6;
                   r.playerStats[MAX_MP] = 7;
                   r.playerStats[STR] = 8;
                   r.playerStats[GOLD] = 9;
                   r.playerStats[AGI] = 10;
                   r.playerStats[DEF] = 11;
                   r.playerStats[VIT] = 12;
                   r.playerStats[INT] = 13;
                   r.playerStats[DEX] = 14;
                   r.playerStats[EXP] = 15;
                   // -expr also begins with -exp. With 15 and 16 given in one run, taking -expr
                   // for -exp would leave 16 in EXP and the old number here.
                   r.playerStats[EXP_TO_NEXT] = 16;
                   r.playerStats[LEVEL] = 17;
                   r.curEvent = 18;
                   r.timePlayed = 19;
                 })}}));
}

// An entry is taken as the option whose name it begins with. The exact name gives no note, while a
// longer entry, such as -open for -o, says what it was taken as. Letters must match in case: -HP
// is no option, so its 3 is no value either, both are passed over, and the file is not written.
TEST(Walk, OptionsAreKnownByTheirBeginning) {
  Files before = {{"a.sav", kSample}};
  runCases(
      Rows()
          .from(before)
          .row("-expr sets only EXP_TO_NEXT", {"-o", "a.sav", "-expr", "50"},
               {{"a.sav",
                 sample([](saveData &r) { r.playerStats[EXP_TO_NEXT] = 50; })}})
          .noted("-exprfoo is -expr", {"-o", "a.sav", "-exprfoo", "50"},
                 {{"a.sav", sample([](saveData &r) {
                     // -exprfoo begins with both -exp and -expr; the longer name wins, so EXP
                     // stays as it was.
                     r.playerStats[EXP_TO_NEXT] = 50;
                   })}},
                 "Wendrake: note: -exprfoo: taken as -expr, not -exp\n")
          .row(
              "-exp sets EXP", {"-o", "a.sav", "-exp", "50"},
              {{"a.sav", sample([](saveData &r) { r.playerStats[EXP] = 50; })}})
          .noted("-open and -xpos", {"-open", "a.sav", "-xpos", "3"},
                 {{"a.sav", sample([](saveData &r) { r.posX = 3; })}},
                 "Wendrake: note: -open: taken as -o\nWendrake: note: -xpos: "
                 "taken as -x\n")
          .noted(
              "-hpfoo", {"-o", "a.sav", "-hpfoo", "3"},
              {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 3; })}},
              "Wendrake: note: -hpfoo: taken as -hp\n")
          .noted("case matters", {"-o", "a.sav", "-HP", "3"}, before,
                 "Wendrake: note: -HP: matches no option; passed "
                 "over\nWendrake: note: 3: passed over\n"));
}

TEST(Walk, EveryEntryIsExaminedInItsOwnTurn) {
  // Entry 0 opens the file named by entry 1, which then sets posX. Entry 1
  // is the first argument, and must begin with '-' for a run to be made.
  ScratchFolder folder;
  // The file must exist under this very name: a save name that begins with '-' is accepted only
  // when there is such a file.
  writeFile("-x", kSample);
  std::ostringstream out, err;
  // -o uses up -x as its name, but the walk still comes to -x next and carries it out with 3 as
  // its value. The 3 belongs to -x by then and draws no note.
  EXPECT_EQ(run({"-o", "-x", "3"}, out, err), 0);
  EXPECT_EQ(out.str() + err.str(), "Wendrake: note: -o -x: its value -x is "
                                   "an option too, carried out in its own "
                                   "turn\n");
  EXPECT_EQ(filesIn("."),
            (Files{{"-x", sample([](saveData &r) { r.posX = 3; })}}));

  // A save's name that begins with '-' and names no file is most likely an
  // option whose -o lost its value: refused, before anything is done.
  std::ostringstream slipOut, slipErr;
  // Status 2 stands for a run refused before it starts, unlike 1, which stands for a failure on
  // the way.
  EXPECT_EQ(run({"-o", "-y", "3"}, slipOut, slipErr), 2);
  EXPECT_EQ(slipOut.str() + slipErr.str(),
            "Wendrake: -o -y: a save name that begins with '-'; write ./-y "
            "for such a file\n");
  // Neither a file -y nor an un-named.sav was made, and -x is as the run before left it.
  EXPECT_EQ(filesIn("."),
            (Files{{"-x", sample([](saveData &r) { r.posX = 3; })}}));

  // A switch in entry 0 holds for the whole run, as anywhere else.
  std::ostringstream dryOut, dryErr;
  // The path ./-x does not begin with '-', so it needs no note. The dry run prints 3 -> 5, where 3
  // was stored by the first run above. No line for isLoaded appears, as that run has already set
  // it to 1.
  EXPECT_EQ(run({"-dry", "-o", "./-x", "-x", "5"}, dryOut, dryErr), 0);
  EXPECT_EQ(dryOut.str() + dryErr.str(), "./-x: .posX: 3 -> 5\n");
  EXPECT_EQ(filesIn("."),
            (Files{{"-x", sample([](saveData &r) { r.posX = 3; })}}));

  // Here -5 is read as the value of -hp, and its '-' brings no note. In the second row -x is no
  // number, so HP keeps its value; then -x has its own turn and takes the 4.
  Files before = {{"a.sav", kSample}};
  runCases(
      Rows()
          .from(before)
          .row("a negative value is also an option",
               {"-o", "a.sav", "-hp", "-5"},
               {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = -5; })}})
          .noted("a value that is an option", {"-o", "a.sav", "-hp", "-x", "4"},
                 {{"a.sav", sample([](saveData &r) { r.posX = 4; })}},
                 "Wendrake: note: -hp -x: its value -x is an option too, "
                 "carried out in its own turn\nWendrake: note: -hp -x: holds "
                 "no number; HP is unchanged\n"));
}

// Two ways of reading numbers are at work. -x and -y read decimal digits only, while -hp, -mp and
// -map also know hexadecimal and octal. Text after the number is dropped with a note, not refused.
TEST(Walk, ValuesInEachNumberForm) {
  Files before = {{"a.sav", kSample}};
  // The map number is stored without a check of its range, down to the lowest value of 32 bits.
  // The last two rows set nothing and still expect sample(): a field option whose value is missing
  // or holds no number writes the save all the same.
  runCases(
      Rows()
          .from(before)
          .noted("decimal and integer forms",
                 {"-o", "a.sav", "-x", "0x10", "-hp", "0x10", "-mp", "010",
                  "-y", "12abc"},
                 {{"a.sav", sample([](saveData &r) {
                     // Decimal reading of 0x10 stops at the x, which leaves 0; the same text given
                     // to -hp is 16.
                     r.posX = 0;
                     r.playerStats[HP] = 16;
                     // A leading 0 makes 010 octal, which is 8.
                     r.playerStats[MP] = 8;
                     r.posY = 12;
                   })}},
                 "Wendrake: note: -x 0x10: read as 0\nWendrake: note: -mp 010: "
                 "read as 8 (a leading 0 is octal)\nWendrake: note: -y 12abc: "
                 "read as 12\n")
          .row("play time from a negative number",
               {"-o", "a.sav", "-time", "-1"},
               {{"a.sav",
                 sample([](saveData &r) { r.timePlayed = 4294967295u; })}})
          .row("map stored as given", {"-o", "a.sav", "-map", "-0x80000000"},
               {{"a.sav",
                 sample([](saveData &r) { r.curLevel = LEVELS(INT32_MIN); })}})
          .noted("missing value still writes", {"-o", "a.sav", "-hp"},
                 {{"a.sav", sample()}},
                 "Wendrake: note: -hp: no value follows; nothing is set\n")
          .noted(
              "no number still writes", {"-o", "a.sav", "-hp", "abc"},
              {{"a.sav", sample()}},
              "Wendrake: note: -hp abc: holds no number; HP is unchanged\n"));
}

// A number that does not fit is refused, not wrapped. 0xFFFFFFFF is 4294967295 and would turn into
// -1 in a signed field, 2147483648 is one past the highest signed value, and 4294967296 one past
// the highest play time. The field stays as it was, and the run goes on to the next option.
TEST(Walk, NumbersOutOfRangeKeepTheFieldAndAreReported) {
  Files before = {{"a.sav", kSample}};
  // The first row ends with a line of what was saved and what was not, because -x 1 did succeed.
  // The second has no such line: its only edit failed, though the file is still written.
  runCases(
      Rows()
          .from(before)
          .fails("signed field",
                 {"-o", "a.sav", "-hp", "0xFFFFFFFF", "-mp", "2147483648", "-x",
                  "1"},
                 {{"a.sav", sample([](saveData &r) { r.posX = 1; })}},
                 "Wendrake: -hp: 0xFFFFFFFF: number out of range\nWendrake: "
                 "-mp: 2147483648: number out of range\nWendrake: a.sav: saved "
                 "-x 1; not saved: -hp 0xFFFFFFFF -mp 2147483648\n")
          .fails("play time", {"-o", "a.sav", "-time", "4294967296"},
                 {{"a.sav", sample()}},
                 "Wendrake: -time: 4294967296: number out of range\n"));
}

TEST(Walk, ListShowsTheRecordAtItsPlace) {
  std::string edited = kSampleListing;
  // 8 is the length of "HP: 100" with its line break, so the whole line is replaced and the rest
  // of the listing stays.
  edited.replace(edited.find("HP: 100\n"), 8, "HP: 5\n");
  Files before = {{"a.sav", kSample}};
  // -list shows the record at its own place in the entries: the first listing has HP 100, the
  // second has 5. With nothing but a listing in the run, the file keeps its bytes.
  runCases(
      Rows()
          .from(before)
          .row("before and after an edit",
               {"-o", "a.sav", "-list", "-hp", "5", "-list"},
               {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 5; })}},
               kSampleListing + edited)
          .noted("listing writes nothing", {"-o", "a.sav", "-listing"}, before,
                 "Wendrake: note: -listing: taken as -list\n", kSampleListing));
}

// Each -o drops the record held so far and starts again from the file it names, or from zeros if
// there is none. Edits made before it belong to the file that was open then.
TEST(Walk, OpenReplacesTheRecordAndTheTarget) {
  // Five bytes replace five, so the length stays that of a save, and a b.sav that was really read
  // can be told from a record of zeros.
  std::string other = bytesOf(zeroRecord()).replace(0, 5, "Other");
  // In the first row b.sav does not exist, and the expected save has none of the sample's fields:
  // nothing is carried over from a.sav. In the second, -hp 1 goes to a.sav and -mp 5 to b.sav
  // alone. Opening a missing file creates nothing until an edit follows.
  runCases(
      Rows()
          .from({{"a.sav", kSample}})
          .row("first file is read, never written",
               {"-o", "a.sav", "-o", "b.sav", "-mp", "5"},
               {{"a.sav", kSample},
                {"b.sav", fresh([](saveData &r) { r.playerStats[MP] = 5; })}})
          .from({{"a.sav", kSample}, {"b.sav", other}})
          .row("an existing second file",
               {"-o", "a.sav", "-hp", "1", "-o", "b.sav", "-mp", "5"},
               {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 1; })},
                {"b.sav", saved(recordOf(other),
                                [](saveData &r) { r.playerStats[MP] = 5; })}})
          .from({})
          .row("opening a missing file creates nothing", {"-o", "new.sav"}, {})
          .noted("open without a file name", {"-o"}, {},
                 "Wendrake: note: -o: no value follows; nothing is opened\n"));
}

TEST(Walk, FailuresStopTheRun) {
  runCases(
      Rows()
          .from({{"dir.sav", kFolder}, {"a.sav", kSample}})
          .fails("a save that cannot be read",
                 {"-o", "dir.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
                 {{"dir.sav", kFolder}, {"a.sav", kSample}},
                 "Wendrake: dir.sav: Is a directory\n")
          .from({{"a.sav", kSample}})
          .fails("a save that cannot be written",
                 {"-o", "missing/a.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
                 {{"a.sav", kSample}},
                 "Wendrake: missing/a.sav: its folder missing/: No such file "
                 "or directory\n"));
}

// The name is the first word of the value: white space before it is skipped, and what follows the
// word is dropped with a note. An empty or blank value clears the name, while a missing value
// keeps it.
TEST(Walk, NameTakesTheFirstWordOfItsValue) {
  Files before = {{"a.sav", kSample}};
  // The string constructor can repeat only a single byte, and é takes two in UTF-8.
  auto repeated = [](const std::string &text, int times) {
    std::string all;
    for (int k = 0; k < times; ++k)
      all += text;
    return all;
  };
  auto named = [](const std::string &name) {
    return Files{{"a.sav", sample([&](saveData &r) {
                    // The field is cleared before the copy, so the bytes behind a short name must
                    // be 0. The tail of the sample's longer name left there would fail the row.
                    std::memset(r.saveName, 0, kNameSize);
                    std::memcpy(r.saveName, name.data(), name.size());
                  })}};
  };
  // At most 255 bytes are stored, and fewer when a character would be split: 127 é make 254 bytes,
  // and the 255th would be half of the next one. The note gives the number of bytes really kept.
  runCases(
      Rows()
          .from(before)
          .row("one word", {"-o", "a.sav", "-name", "Hero"}, named("Hero"))
          .noted("two words", {"-o", "a.sav", "-name", "Old Hero"},
                 named("Old"),
                 "Wendrake: note: -name: stores \"Old\", the first word\n")
          .noted("white space around",
                 {"-o", "a.sav", "-name", " \t\nBrave\tknight"}, named("Brave"),
                 "Wendrake: note: -name: stores \"Brave\", the first word\n")
          .row("empty value", {"-o", "a.sav", "-name", ""}, named(""))
          .row("only white space", {"-o", "a.sav", "-name", "  "}, named(""))
          .noted("longest name",
                 {"-o", "a.sav", "-name", std::string(300, 'N')},
                 named(std::string(255, 'N')),
                 "Wendrake: note: -name: stores "
                 "\"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
                 "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
                 "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
                 "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
                 "NNNNNNNNNNNNN\", the first 255 bytes\n")
          // 128 é are 256 bytes: the 128th would be cut in two.
          .noted("a long UTF-8 name is cut at a whole character",
                 {"-o", "a.sav", "-name", repeated("\xc3\xa9", 128)},
                 named(repeated("\xc3\xa9", 127)),
                 "Wendrake: note: -name: stores "
                 "\"ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé"
                 "ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé"
                 "ééééééé\", the first 254 bytes\n")
          .noted("no value keeps the name", {"-o", "a.sav", "-name"},
                 {{"a.sav", sample()}},
                 "Wendrake: note: -name: no value follows; nothing is set\n"));
}

// Takes an item number, then a quantity, both in decimal, hexadecimal or octal form. An item
// number that holds no number counts as 0, so item 0 is set; a quantity that holds none leaves the
// item alone.
TEST(Walk, ItemSetsTheQuantityOfOneItem) {
  Files before = {{"a.sav", kSample}};
  // Not the same as before: these runs set no item but still write the file, which changes
  // isLoaded.
  Files unchanged = {{"a.sav", sample()}};
  // 0x2c is 44, the last item. Only the item number has a range of its own; the quantity may be
  // negative, as long as it fits in 32 signed bits.
  runCases(
      Rows()
          .from(before)
          .row("item 3", {"-o", "a.sav", "-item", "3", "7"},
               {{"a.sav", sample([](saveData &r) { r.playerItems[3] = 7; })}})
          .row("last item, negative quantity",
               {"-o", "a.sav", "-item", "0x2c", "-5"},
               {{"a.sav", sample([](saveData &r) { r.playerItems[44] = -5; })}})
          .noted("no item number is item 0", {"-o", "a.sav", "-item", "x", "7"},
                 {{"a.sav", sample([](saveData &r) { r.playerItems[0] = 7; })}},
                 "Wendrake: note: -item x: holds no number; taken as 0\n")
          .noted("no quantity still writes", {"-o", "a.sav", "-item", "3"},
                 unchanged,
                 "Wendrake: note: -item 3: its second value is missing; "
                 "nothing is set\n")
          .noted("quantity that holds no number",
                 {"-o", "a.sav", "-item", "3", "y"}, unchanged,
                 "Wendrake: note: -item 3 y: holds no number; item 3 is "
                 "unchanged\n")
          .fails("quantity out of range",
                 {"-o", "a.sav", "-item", "3", "0x80000000"}, unchanged,
                 "Wendrake: -item: 0x80000000: number out of range\n"));
}

// An item number is checked at its full size before it is used as an index. 4294967296 is 2 to the
// power of 32 and would become item 0 if it were cut to 32 bits first. The failure leaves the
// other edits of the run alone: -x 1 is still saved.
TEST(Walk, ItemNumbersOutOfRangeChangeNoByte) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  // In the last row both problems are told: the note that the quantity is missing, then the
  // failure for item 99. A missing quantity does not excuse a wrong number.
  runCases(
      Rows()
          .from(before)
          .fails("just past the last item",
                 {"-o", "a.sav", "-item", "45", "7", "-x", "1"},
                 {{"a.sav", sample([](saveData &r) { r.posX = 1; })}},
                 "Wendrake: -item: 45: no such item (0 to 44)\nWendrake: "
                 "a.sav: saved -x 1; not saved: -item 45 7\n")
          .fails("negative", {"-o", "a.sav", "-item", "-1", "7"}, unchanged,
                 "Wendrake: -item: -1: no such item (0 to 44)\n")
          .fails("too large for 32 bits",
                 {"-o", "a.sav", "-item", "4294967296", "5"}, unchanged,
                 "Wendrake: -item: 4294967296: no such item (0 to 44)\n")
          .fails(
              "with no quantity after it", {"-o", "a.sav", "-item", "99"},
              unchanged,
              "Wendrake: note: -item 99: its second value is missing; nothing "
              "is set\nWendrake: -item: 99: no such item (0 to 44)\n"));
}

// A slot is given by its number, 0 to 14, or by its name in any case; the value after it is an
// integer in the same forms as a quantity. Wrong slots are failures that let the run go on, and
// the file is written even so.
TEST(Walk, EquipSetsOneSlot) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  const std::string noSuch = "no such slot (0 to 14, or WEAPON_SWORD to ORB)";
  // In the third row the first -equip takes 3 and the next -equip as its two values; the second is
  // no number, so slot 3, WEAPON_BOW, keeps its value. That second -equip is then carried out too,
  // with 3 and x. In the row of slots out of range, -1 is looked up as a slot and refused, not
  // taken for an option.
  runCases(
      Rows()
          .from(before)
          .row("by number", {"-o", "a.sav", "-equip", "14", "-3"},
               {{"a.sav",
                 sample([](saveData &r) { r.equipedItems[ORB] = -3; })}})
          .row("by name, in any case",
               {"-o", "a.sav", "-equip", "Potion", "0x10", "-equip",
                "WEAPON_SWORD", "1"},
               {{"a.sav", sample([](saveData &r) {
                   r.equipedItems[POTION] = 16;
                   r.equipedItems[WEAPON_SWORD] = 1;
                 })}})
          .noted(
              "no value, or none that reads",
              {"-o", "a.sav", "-equip", "3", "-equip", "3", "x"}, unchanged,
              "Wendrake: note: -equip 3 -equip: its value -equip is an option "
              "too, carried out in its own turn\nWendrake: note: -equip 3 "
              "-equip: holds no number; WEAPON_BOW is unchanged\nWendrake: "
              "note: -equip 3 x: holds no number; WEAPON_BOW is unchanged\n")
          .fails("a slot out of range",
                 {"-o", "a.sav", "-equip", "15", "1", "-equip", "-1"},
                 unchanged,
                 "Wendrake: -equip: 15: no such slot (0 to 14, or WEAPON_SWORD "
                 "to ORB)\nWendrake: note: -equip -1: its second value is "
                 "missing; nothing is set\nWendrake: -equip: -1: no such slot "
                 "(0 to 14, or WEAPON_SWORD to ORB)\n")
          .fails("an unknown name",
                 {"-o", "a.sav", "-equip", "WEAPON_LANCE", "1"}, unchanged,
                 "Wendrake: -equip: WEAPON_LANCE: " + noSuch + "\n")
          .fails("a value out of range",
                 {"-o", "a.sav", "-equip", "ORB", "0x80000000"}, unchanged,
                 "Wendrake: -equip: 0x80000000: number out of range\n"));
}

// A name table names what the options after it touch: a name where a
// number goes writes what its id would, the lines of -diff and of a dry run
// end with the names they touch, and without -names nothing changes.
TEST(Walk, ANameTableNamesWhatLaterOptionsTouch) {
  // The table holds traps on purpose. Items 7 and 14 have names that differ only in case, so a
  // search that ignores case finds two. Item 20 is called "3", and -item 3 must still mean item 3.
  const std::string table = R"({"items": {"3": "Ether", "7": "potion",
    "14": "Potion", "20": "3"}, "chests": {"2": "Cave chest"},
    "maps": {"3": "Forest", "4": "Castle"},
    "equipment": {"WEAPON_SWORD": {"7": "Bronze sword"}}})";
  // Adds the save and the name table to the other files a row needs. The table has to be listed
  // after the run as well, since the whole folder is compared.
  auto with = [&](std::string save, Files more = {}) {
    more.insert({{"a.sav", save}, {"n.json", table}});
    return more;
  };
  const Files before = with(kSample);
  // Expected by three rows: Ether, ETHER and 3 must all give the same bytes.
  const std::string ether = sample([](saveData &r) { r.playerItems[3] = 5; });
  // Once a table is loaded, a value must be a whole number or a known name: 1up is refused, not
  // read as 1, and a misspelt name does not fall back to item 0 as it does without a table. Such a
  // failure lets the run go on, but a table that cannot be loaded ends it. Columns in the table's
  // errors count from 1: the byte that is not UTF-8 is the 18th of its line, while a bad id or
  // name is placed at its opening quote, 12 or 17. -diff shows the change from the file it names
  // to the open save.
  runCases(
      Rows()
          .from(before)
          .row("a name writes what its id does",
               {"-o", "a.sav", "-names", "n.json", "-item", "Ether", "5"},
               with(ether))
          .row("and its id still does, though a table calls another so",
               {"-o", "a.sav", "-names", "n.json", "-item", "3", "5"},
               with(ether))
          .row("a name in any case",
               {"-o", "a.sav", "-names", "n.json", "-item", "ETHER", "5"},
               with(ether))
          .row("a chest, and a slot's value",
               {"-o", "a.sav", "-names", "n.json", "-chest", "cave chest", "1",
                "-equip", "weapon_sword", "Bronze sword"},
               with(sample([](saveData &r) {
                 // "cave chest" is found as chest 2 in spite of its case.
                 r.workingChests[2] = 1;
                 // The value's name is looked up among those of its own slot, where "Bronze sword"
                 // is 7.
                 r.equipedItems[WEAPON_SWORD] = 7;
               })))
          .fails("a name that two ids share",
                 {"-o", "a.sav", "-names", "n.json", "-item", "Potion", "5"},
                 with(sample()),
                 "Wendrake: -item: Potion: the name table gives this name to "
                 "items 7 and 14\n")
          .fails("a value read in part is no number where names are given",
                 {"-o", "a.sav", "-names", "n.json", "-item", "1up", "4",
                  "-chest", "2nd flor chest", "1"},
                 with(sample()),
                 "Wendrake: -item: 1up: no item has this name in the name "
                 "table\nWendrake: -chest: 2nd flor chest: no chest has this "
                 "name in the name table\n")
          .row("-schest takes a name too",
               {"-o", "a.sav", "-names", "n.json", "-schest", "Cave chest"},
               before, "Chest status: not opened")
          .fails("and refuses one the table does not hold",
                 {"-o", "a.sav", "-names", "n.json", "-schest", "Well"}, before,
                 "Wendrake: -schest: Well: no chest has this name in the "
                 "name table\n")
          .fails("a name the table does not hold, not item 0",
                 {"-o", "a.sav", "-names", "n.json", "-item", "Etehr", "5",
                  "-equip", "WEAPON_SWORD", "Bronze swrod"},
                 with(sample()),
                 "Wendrake: -item: Etehr: no item has this name in the name "
                 "table\nWendrake: -equip: Bronze swrod: no value has this "
                 "name in the name table\n")
          .noted("without -names, a name is no number, as ever",
                 {"-o", "a.sav", "-item", "Ether", "5"},
                 with(sample([](saveData &r) { r.playerItems[0] = 5; })),
                 "Wendrake: note: -item Ether: holds no number; taken as 0\n")
          .noted("a dry run's lines end with the names they touch",
                 {"-dry", "-o", "a.sav", "-names", "n.json", "-item", "Ether",
                  "5", "-map", "4", "-x", "5"},
                 before, "",
                 "a.sav: .posX: 11 -> 5\n"
                 "a.sav: .curLevel: 3 -> 4  # Forest -> Castle\n"
                 "a.sav: .playerItems[3]: 1003 -> 5  # Ether\n"
                 "a.sav: .isLoaded: 0 -> 1\n")
          .from(with(kSample, {{"b.sav", ether}}))
          .row("so do -diff's, comparing two saves",
               {"-o", "a.sav", "-names", "n.json", "-diff", "b.sav"},
               with(kSample, {{"b.sav", ether}}),
               ".playerItems[3]: 5 -> 1003  # Ether\n.isLoaded: 1 -> 0\n")
          .row("and without -names, they end as ever",
               {"-o", "a.sav", "-diff", "b.sav"},
               with(kSample, {{"b.sav", ether}}),
               ".playerItems[3]: 5 -> 1003\n.isLoaded: 1 -> 0\n")
          .from(before)
          .row("-list is the same with names",
               {"-o", "a.sav", "-names", "n.json", "-list"}, before,
               kSampleListing)
          .fails("a table that is not there ends the run",
                 {"-o", "a.sav", "-names", "none.json", "-item", "3", "5"},
                 before,
                 "Wendrake: -names: none.json: No such file or directory (a "
                 "name table; -name sets the save's name)\n")
          .fails("and says what it is to an old script's -name",
                 {"-o", "a.sav", "-names", "Hero"}, before,
                 "Wendrake: -names: Hero: No such file or directory (a name "
                 "table; -name sets the save's name)\n")
          .from(with(kSample, {{"bad.json", "{\"items\": {\"3\": \"\xe9\"}}"}}))
          .fails(
              "as does one that is not UTF-8",
              {"-o", "a.sav", "-names", "bad.json", "-item", "3", "5"},
              with(kSample, {{"bad.json", "{\"items\": {\"3\": \"\xe9\"}}"}}),
              "Wendrake: bad.json:1:18: not UTF-8 (saved as Windows-1252?): "
              "save the document as UTF-8\n")
          .from(with(kSample, {{"bad.json", R"({"items": {"45": "x"}})"}}))
          .fails("or names an id no save holds",
                 {"-o", "a.sav", "-names", "bad.json", "-item", "3", "5"},
                 with(kSample, {{"bad.json", R"({"items": {"45": "x"}})"}}),
                 "Wendrake: bad.json:1:12: items.45: no such item (0 to 44)\n")
          .from(with(kSample, {{"bad.json", R"({"items": {"5": "-hp"}})"}}))
          .fails("or a name that an entry would read as an option",
                 {"-o", "a.sav", "-names", "bad.json", "-item", "-hp", "3"},
                 with(kSample, {{"bad.json", R"({"items": {"5": "-hp"}})"}}),
                 "Wendrake: bad.json:1:17: items.5: -hp: a name may not begin "
                 "with '-'\n"));
}

// Takes a chest number, 0 to 24, then 0 for closed or 1 for opened. Either value counts as 0 when
// it holds no number, so -chest 3 x closes chest 3 where a quantity of x would have changed
// nothing.
TEST(Walk, ChestSetsOneChestsOpenedFlag) {
  Files before = {{"a.sav", kSample}};
  // The last row expects before, not sample(): with its second value missing, -chest does not
  // write at all, unlike -item, which writes the save again.
  runCases(
      Rows()
          .from(before)
          .row("open chest 4", {"-o", "a.sav", "-chest", "4", "1"},
               {{"a.sav", sample([](saveData &r) { r.workingChests[4] = 1; })}})
          .row(
              "close the last chest", {"-o", "a.sav", "-chest", "24", "0"},
              {{"a.sav", sample([](saveData &r) { r.workingChests[24] = 0; })}})
          .noted(
              "status that holds no number closes",
              {"-o", "a.sav", "-chest", "3", "x"},
              {{"a.sav", sample([](saveData &r) { r.workingChests[3] = 0; })}},
              "Wendrake: note: -chest 3 x: holds no number; taken as 0\n")
          .noted(
              "no chest number is chest 0", {"-o", "a.sav", "-chest", "x", "0"},
              {{"a.sav", sample([](saveData &r) { r.workingChests[0] = 0; })}},
              "Wendrake: note: -chest x: holds no number; taken as 0\n")
          .noted("one value does nothing", {"-o", "a.sav", "-chest", "4"},
                 before,
                 "Wendrake: note: -chest 4: its second value is missing; "
                 "nothing is set\n"));
}

// A chest number out of range is a failure, but the run goes on and -chest still writes the file.
// The last row only asks, so there the file keeps its first bytes, and both -schest are reported,
// which shows that the first did not stop the run.
TEST(Walk, ChestNumbersOutOfRangeChangeNoByte) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  // 4294967296 and 0x100000000 are the same number, 2 to the power of 32; cut to 32 bits it would
  // pass for chest 0.
  runCases(
      Rows()
          .from(before)
          .fails("just past the last chest",
                 {"-o", "a.sav", "-chest", "25", "1"}, unchanged,
                 "Wendrake: -chest: 25: no such chest (0 to 24)\n")
          .fails("negative", {"-o", "a.sav", "-chest", "-1", "1"}, unchanged,
                 "Wendrake: -chest: -1: no such chest (0 to 24)\n")
          .fails("too large for 32 bits",
                 {"-o", "a.sav", "-chest", "4294967296", "1"}, unchanged,
                 "Wendrake: -chest: 4294967296: no such chest (0 to 24)\n")
          .fails("checking a chest out of range",
                 {"-o", "a.sav", "-schest", "25", "-schest", "0x100000000"},
                 before,
                 "Wendrake: -schest: 25: no such chest (0 to 24)\n"
                 "Wendrake: -schest: 0x100000000: no such chest (0 to 24)\n"));
}

// A status that is a number but neither 0 nor 1 ends the run, where a wrong chest number would
// not. Edits read before it are still saved, and what comes after is not read.
TEST(Walk, ChestStatusOtherThanZeroOrOneEndsTheRun) {
  Files before = {{"a.sav", kSample}};
  Files hpWritten = {
      {"a.sav", sample([](saveData &r) { r.playerStats[HP] = 9; })}};
  // Where nothing was edited before the bad status, the file is not written. 4294967297 would be
  // cut to 1 in 32 bits and pass for opened, so the full number is checked. In the last row the
  // chest 99 is wrong too, but only the status is reported, as it is looked at first.
  runCases(
      Rows()
          .from(before)
          .fails("status 2", {"-o", "a.sav", "-chest", "4", "2", "-hp", "9"},
                 before, "Wendrake: -chest: 2: chest status must be 0 or 1\n")
          .fails("earlier writes stay",
                 {"-o", "a.sav", "-hp", "9", "-chest", "4", "-1", "-mp", "1",
                  "-list"},
                 hpWritten,
                 "Wendrake: -chest: -1: chest status must be 0 or 1\nWendrake: "
                 "a.sav: saved -hp 9; stopped at -chest 4 -1: the status -1 is "
                 "neither 0 nor 1; -mp 1 -list was not read\n")
          .fails("status too large for 32 bits",
                 {"-o", "a.sav", "-chest", "4", "4294967297", "-hp", "9"},
                 before,
                 "Wendrake: -chest: 4294967297: chest status must be 0 or 1\n")
          .fails("status checked before the chest number",
                 {"-o", "a.sav", "-chest", "99", "5", "-hp", "9"}, before,
                 "Wendrake: -chest: 5: chest status must be 0 or 1\n"));
}

TEST(Walk, SchestReportsChestsOnOneLine) {
  saveData record = sampleRecord();
  record.workingChests[5] = 7; // as another program might have left it
  Files before = {{"a.sav", bytesOf(record)}};
  std::string listed;
  // The expected listing is made from the changed record by list() itself, so this test checks
  // where the listing stands in the output, not its wording.
  list(record, listed);
  // A status ends without a line break, so two of them and the listing after them run together.
  // Asking writes nothing, and a stored 7 counts as opened. Setting that chest replaces the 7 with
  // 1, as the last row shows.
  runCases(
      Rows()
          .from(before)
          .row("opened, not opened, then a listing",
               {"-o", "a.sav", "-schest", "3", "-schest", "4", "-list"}, before,
               "Chest status: openedChest status: not opened" + listed)
          .noted("no chest number is chest 0", {"-o", "a.sav", "-schest", "x"},
                 before,
                 "Wendrake: note: -schest x: holds no number; taken as 0\n",
                 "Chest status: opened")
          .row("any byte but 0 is opened", {"-o", "a.sav", "-schest", "5"},
               before, "Chest status: opened")
          .noted(
              "no value", {"-o", "a.sav", "-schest"}, before,
              "Wendrake: note: -schest: no value follows; nothing is shown\n")
          .row("setting writes exactly 1",
               {"-o", "a.sav", "-chest", "5", "1", "-schest", "5"},
               {{"a.sav",
                 saved(record, [](saveData &r) { r.workingChests[5] = 1; })}},
               "Chest status: opened"));
}

// -allitems gives one quantity to all the items and -allchests one status to all the chests, by
// the same rules as -item and -chest: x as a quantity leaves the items alone, while x as a status
// closes the chests.
TEST(Bulk, AllItemsAndAllChestsSetEveryEntry) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", kWritten}};
  auto items = [](std::int32_t quantity) {
    return Files{{"a.sav", saved(sampleRecord(), [&](saveData &r) {
                    // The reference matters: a copy would leave the record as it was and make the
                    // expected save wrong.
                    for (std::int32_t &item : r.playerItems)
                      item = quantity;
                  })}};
  };
  auto chests = [](Flag opened) {
    return Files{{"a.sav", saved(sampleRecord(), [&](saveData &r) {
                    // A flag is one byte, so filling the bytes sets each chest to the same status.
                    std::memset(r.workingChests, opened, kChestCount);
                  })}};
  };
  const std::string badStatus =
      "Wendrake: -allchests: 2: chest status must be 0 or 1\n";
  // With no value at all the two differ: -allitems writes the save again unchanged, while
  // -allchests leaves the file as it was. A status of 2 ends the run, but the quantities set
  // before it stay saved.
  runCases(
      Rows()
          .from(before)
          .row("every item", {"-o", "a.sav", "-allitems", "99"}, items(99))
          .row("in integer form", {"-o", "a.sav", "-allitems", "-0x10"},
               items(-16))
          .noted("a quantity that holds no number",
                 {"-o", "a.sav", "-allitems", "x"}, unchanged,
                 "Wendrake: note: -allitems x: holds no number; the items are "
                 "unchanged\n")
          .noted(
              "no quantity", {"-o", "a.sav", "-allitems"}, unchanged,
              "Wendrake: note: -allitems: no value follows; nothing is set\n")
          .fails("a quantity out of range",
                 {"-o", "a.sav", "-allitems", "0x80000000"}, unchanged,
                 "Wendrake: -allitems: 0x80000000: number out of range\n")
          .row("every chest opened", {"-o", "a.sav", "-allchests", "1"},
               chests(1))
          .row("every chest closed", {"-o", "a.sav", "-allchests", "0"},
               chests(0))
          .noted("a status that holds no number closes",
                 {"-o", "a.sav", "-allchests", "x"}, chests(0),
                 "Wendrake: note: -allchests x: holds no number; taken as 0\n")
          .noted(
              "no status does nothing", {"-o", "a.sav", "-allchests"}, before,
              "Wendrake: note: -allchests: no value follows; nothing is set\n")
          .fails("a status other than 0 or 1 ends the run",
                 {"-o", "a.sav", "-allchests", "2", "-hp", "9"}, before,
                 badStatus)
          .fails(
              "edits before it stay",
              {"-o", "a.sav", "-allitems", "1", "-allchests", "2", "-hp", "9"},
              items(1),
              "Wendrake: -allchests: 2: chest status must be 0 or 1\nWendrake: "
              "a.sav: saved -allitems 1; stopped at -allchests 2: the status 2 "
              "is neither 0 nor 1; -hp 9 was not read\n")
          .noted("known by their beginning",
                 {"-o", "a.sav", "-allitemsfoo", "99"}, items(99),
                 "Wendrake: note: -allitemsfoo: taken as -allitems\n")
          .row("-item still sets one item", {"-o", "a.sav", "-item", "3", "99"},
               {{"a.sav", saved(sampleRecord(),
                                [](saveData &r) { r.playerItems[3] = 99; })}}));
}

// The help names each value an option's action takes, no more and no
// fewer: the walk's notes tell values from options by the action.
TEST(Bulk, TheHelpNamesEveryValueAnOptionTakes) {
  for (const Option &option : kOptions) {
    // Counts the words in the option's values as the help shows them. A word is counted at its
    // first letter, when the character before it was a space or there was none: "A B" counts at A
    // and at B, so 2, and an empty text gives 0.
    std::size_t words = 0;
    bool inWord = false;
    for (char c : option.values) {
      words += c != ' ' && !inWord;
      inWord = c != ' ';
    }
    // An option whose action takes two values but shows one word, or the other way round, fails
    // here under its own name.
    EXPECT_EQ(words, valuesTaken(option.action)) << "-" << option.name;
  }
}

// An edit leaves the edits before it pending, so that a run of edits is
// written once; every option that shows or opens writes them first.
TEST(Bulk, EditsDeferAndShowingWrites) {
  for (const Option &option : kOptions) {
    // A switch for the run, a name table, and the base of an -import,
    // change nothing and show nothing.
    if (option.action == Action::RunWide ||
        option.action == Action::LoadNames || option.action == Action::Base)
      continue;
    // The table states for each option whether earlier edits may stay unwritten, and edits() tells
    // whether the option is an edit; the two must agree. If an option that shows or opens were
    // marked Deferred, it would run while edits before it had not reached the file.
    EXPECT_EQ(option.pending,
              edits(option) ? Pending::Deferred : Pending::Written)
        << "-" << option.name;
  }
}

// An option is known by any entry that begins with its name, so no name
// may begin another but where the longer is meant: -exp and -expr, the one
// such pair the classic options have, and -name and -names. Every option in
// the table is held to it, so that one added later is too.
TEST(Bulk, NoNameBeginsAnotherButTheClassicPair) {
  // Each ordered pair of options is compared, so the order of the table does not matter.
  for (const Option &shorter : kOptions)
    for (const Option &longer : kOptions) {
      // An option is not compared with itself, as each name begins itself. If the first name is
      // the longer one, substr gives the whole of the other, which cannot be equal, so such pairs
      // are skipped as well.
      if (&shorter == &longer ||
          longer.name.substr(0, shorter.name.size()) != shorter.name)
        continue;
      // For exp and expr, the first three letters of expr are exp, so the pair gets this far and
      // is allowed. Any other pair that gets here fails, with both names in the message.
      EXPECT_TRUE((shorter.name == "exp" && longer.name == "expr") ||
                  (shorter.name == "name" && longer.name == "names"))
          << "-" << shorter.name << " begins -" << longer.name;
    }
}

// Each diagnostic comes back as a value too: its kind, its words, and the
// place in a document it names, so that what shows it never reads the
// text back.
TEST(Walk, DiagnosticsAreToldAsValues) {
  using Kind = Diagnostic::Kind;
  // Holds the arguments, the files to start with and the diagnostics expected, in the order in
  // which they are told.
  struct Case {
    const char *title;
    std::vector<std::string> args;
    Files files;
    std::vector<Diagnostic> told;
  };
  // In bad.json the second line has two spaces, then "playerStats": and {"HP": , so 12abc begins
  // at column 25, counted from 1. A diagnostic that concerns no document has an empty file name
  // and 0 for line and column. The words come without the program's name and without "note:". The
  // 600 bytes of big.sav are more than a save holds, which brings the warning.
  const Case cases[] = {
      {"a document's problem, at its line and column",
       {"-o", "a.sav", "-import", "bad.json"},
       {{"a.sav", kSample},
        {"bad.json", "{\n  \"playerStats\": {\"HP\": 12abc}\n}"}},
       {{Kind::Failure, "unexpected '12abc'", "bad.json", 2, 25}}},
      {"a note of an option known by its beginning, then an entry refused",
       {"-dry", "-o", "a.sav", "-hpmax", "7", "-chest", "99", "1"},
       {{"a.sav", kSample}},
       {{Kind::Note, "-hpmax: taken as -hp", "", 0, 0},
        {Kind::Failure, "-chest: 99: no such chest (0 to 24)", "", 0, 0}}},
      {"a warning that leaves the status 0",
       {"-o", "big.sav", "-hp", "5"},
       {{"big.sav", std::string(600, 'x')}},
       {{Kind::Warning,
         std::string("big.sav: 600 bytes, longer than a save; the old file is "
                     "kept as big.sav") +
             os::kSimpleBackupSuffix,
         "", 0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    makeFiles(c.files);
    std::ostringstream out, err;
    std::vector<Diagnostic> told;
    runWalk(c.args, out, err, told);
    // The loop below uses one index for both lists, so their lengths must match first. If they do
    // not, the text on standard error is shown to tell which diagnostic is missing or extra.
    ASSERT_EQ(told.size(), c.told.size()) << err.str();
    for (std::size_t k = 0; k < told.size(); ++k) {
      // Kind and words are compared apart from the place, so a failure shows which part of the
      // diagnostic changed; k tells which one it was.
      EXPECT_EQ(told[k].kind, c.told[k].kind) << k;
      EXPECT_EQ(told[k].words, c.told[k].words);
      EXPECT_EQ(told[k].file, c.told[k].file);
      EXPECT_EQ(told[k].line, c.told[k].line);
      EXPECT_EQ(told[k].column, c.told[k].column);
    }
  }
}

} // namespace
