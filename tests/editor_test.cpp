/*
 * Drives the save editor with lists of arguments and compares the resulting files, the two output
 * texts and the exit status with fixed expectations. Each case is a row in a set order: name,
 * arguments, files before, files after, output, error text, status. Expected saves are made by
 * editing a record with a lambda and passing it through saved, so a field that a case does not
 * name must keep its value. Each test sets up its own starting files, so none relies on what
 * another has left.
 */
#include "editor.h"
#include "listing.h"
#include "support.h"
#include "usage.h"
#include "walk_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// The starting bytes of most cases. Where it is also the expected end, the run must not have
// written; a run that writes without changing a value is expected to give sample() instead.
const std::string kSample = bytesOf(sampleRecord());

// The sample save after an edit.
std::string sample(const std::function<void(saveData &)> &edit = nullptr) {
  // Without an edit this gives the sample as a run with nothing to change writes it back.
  return saved(sampleRecord(), edit);
}

// A new save after an edit.
std::string fresh(const std::function<void(saveData &)> &edit = nullptr) {
  // Expected where the target was missing or was not opened first, so that no value of the sample
  // may appear in it.
  return saved(zeroRecord(), edit);
}

TEST(Walk, StartTestShowsHelpAndTouchesNothing) {
  std::ostringstream text;
  help(text);
  // Built by calling help, so a new wording needs no change here. In the three rows with -hp 5 the
  // first argument is no option, and the edit after it must be ignored. The status is 0, as
  // showing the help is no error.
  std::string helpText = text.str();
  Files files = {{"a.sav", kSample}};
  runCases({
      {"no arguments", {}, files, files, helpText, "", 0},
      {"bare file name", {"a.sav", "-hp", "5"}, files, files, helpText, "", 0},
      {"lone dash", {"-", "-hp", "5"}, files, files, helpText, "", 0},
      {"empty first argument", {"", "-hp", "5"}, files, files, helpText, "", 0},
  });
}

TEST(Walk, UnknownOptionsAndValuesAreNotOptions) {
  // An unknown option is passed over with no message and status 0. -foo stands first so that the
  // run gets past the help, and the help words after it are then unknown entries too. In the last
  // row a.sav is opened but not edited, so it must not be written.
  Files files = {{"a.sav", kSample}};
  runCases({
      {"unknown option", {"-foo"}, files, files, "", "", 0},
      {"help words after the first are no options",
       {"-foo", "--help", "-help", "-h", "--version"},
       files,
       files,
       "",
       "",
       0},
      {"plain values", {"-o", "a.sav", "5", "x"}, files, files, "", "", 0},
  });
}

TEST(Walk, EditsGoToUnnamedSaveBeforeAnyOpen) {
  // The second row starts with a full save under the default name. The result must be the same as
  // in the first row, which shows that this file is replaced and not loaded.
  runCases({
      {"new un-named.sav",
       {"-hp", "50"},
       {},
       {{"un-named.sav", fresh([](saveData &r) { r.playerStats[HP] = 50; })}},
       "",
       "",
       0},
      {"un-named.sav is overwritten",
       {"-hp", "50"},
       {{"un-named.sav", kSample}},
       {{"un-named.sav", fresh([](saveData &r) { r.playerStats[HP] = 50; })}},
       "",
       "",
       0},
  });
}

TEST(Walk, EveryFieldOptionSetsItsOwnField) {
  runCases({{"all fields at once",
             {"-o",    "a.sav", "-x",     "1",  "-y",     "2",  "-map",   "3",
              "-hp",   "4",     "-maxhp", "5",  "-mp",    "6",  "-maxmp", "7",
              "-str",  "8",     "-gold",  "9",  "-agi",   "10", "-def",   "11",
              "-vit",  "12",    "-int",   "13", "-dex",   "14", "-exp",   "15",
              "-expr", "16",    "-lvl",   "17", "-event", "18", "-time",  "19"},
             {{"a.sav", kSample}},
             {{"a.sav", sample([](saveData &r) {
                 // No value is used twice, so a mix-up shows by its number: a 9 in AGI would mean
                 // that -gold had reached it. The map number is the stored one, and 3 is expected
                 // to be LEVEL4.
                 r.posX = 1;
                 r.posY = 2;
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
                 r.playerStats[EXP_TO_NEXT] = 16;
                 r.playerStats[LEVEL] = 17;
                 r.curEvent = 18;
                 r.timePlayed = 19;
               })}},
             "",
             "",
             0}});
}

TEST(Walk, OptionsAreKnownByTheirBeginning) {
  // An entry counts as an option when it begins with the option's name, so -open is -o and -xpos
  // is -x. -expr begins with -exp too, but must set EXP_TO_NEXT alone. The comparison of letters
  // is exact, so -HP sets nothing and the file is not written.
  Files before = {{"a.sav", kSample}};
  runCases({
      {"-expr sets only EXP_TO_NEXT",
       {"-o", "a.sav", "-expr", "50"},
       before,
       {{"a.sav",
         sample([](saveData &r) { r.playerStats[EXP_TO_NEXT] = 50; })}},
       "",
       "",
       0},
      {"-exprfoo is -expr",
       {"-o", "a.sav", "-exprfoo", "50"},
       before,
       {{"a.sav",
         sample([](saveData &r) { r.playerStats[EXP_TO_NEXT] = 50; })}},
       "",
       "",
       0},
      {"-exp sets EXP",
       {"-o", "a.sav", "-exp", "50"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerStats[EXP] = 50; })}},
       "",
       "",
       0},
      {"-open and -xpos",
       {"-open", "a.sav", "-xpos", "3"},
       before,
       {{"a.sav", sample([](saveData &r) { r.posX = 3; })}},
       "",
       "",
       0},
      {"-hpfoo",
       {"-o", "a.sav", "-hpfoo", "3"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 3; })}},
       "",
       "",
       0},
      {"case matters", {"-o", "a.sav", "-HP", "3"}, before, before, "", "", 0},
  });
}

TEST(Walk, EveryEntryIsExaminedInItsOwnTurn) {
  // Entry 0 opens the file named by entry 1, which then sets posX.
  ScratchFolder folder;
  // -x is used twice here: -o takes it as a file name, and in its own turn it is the option that
  // reads 3. A walk that skipped the values it had used would leave posX at 0 and write no file.
  std::ostringstream out, err;
  EXPECT_EQ(run({"-o", "-x", "3"}, out, err), 0);
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_EQ(filesIn("."),
            (Files{{"-x", fresh([](saveData &r) { r.posX = 3; })}}));

  // In the first row -5 gives HP its value and is then passed over as an unknown option. In the
  // second, -hp gets -x, which holds no number, so HP stays while -x sets posX to 4.
  Files before = {{"a.sav", kSample}};
  runCases({
      {"a negative value is also an option",
       {"-o", "a.sav", "-hp", "-5"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = -5; })}},
       "",
       "",
       0},
      {"a value that is an option",
       {"-o", "a.sav", "-hp", "-x", "4"},
       before,
       {{"a.sav", sample([](saveData &r) { r.posX = 4; })}},
       "",
       "",
       0},
  });
}

TEST(Walk, ValuesInEachNumberForm) {
  // Positions are read as decimal, so 0x10 ends at the x and gives 0. Stats also take hex and
  // octal, which makes 010 equal to 8. Play time is unsigned and turns -1 into 4294967295. The map
  // number is stored even if no level has it. A value that is missing or holds no number leaves HP
  // alone, yet the file is rewritten.
  Files before = {{"a.sav", kSample}};
  runCases({
      {"decimal and integer forms",
       {"-o", "a.sav", "-x", "0x10", "-hp", "0x10", "-mp", "010", "-y",
        "12abc"},
       before,
       {{"a.sav", sample([](saveData &r) {
           r.posX = 0;
           r.playerStats[HP] = 16;
           r.playerStats[MP] = 8;
           r.posY = 12;
         })}},
       "",
       "",
       0},
      {"play time from a negative number",
       {"-o", "a.sav", "-time", "-1"},
       before,
       {{"a.sav", sample([](saveData &r) { r.timePlayed = 4294967295u; })}},
       "",
       "",
       0},
      {"map stored as given",
       {"-o", "a.sav", "-map", "-0x80000000"},
       before,
       {{"a.sav", sample([](saveData &r) { r.curLevel = LEVELS(INT32_MIN); })}},
       "",
       "",
       0},
      {"missing value still writes",
       {"-o", "a.sav", "-hp"},
       before,
       {{"a.sav", sample()}},
       "",
       "",
       0},
      {"no number still writes",
       {"-o", "a.sav", "-hp", "abc"},
       before,
       {{"a.sav", sample()}},
       "",
       "",
       0},
  });
}

TEST(Walk, NumbersOutOfRangeKeepTheFieldAndAreReported) {
  // The limits are those of 32 bits: 2147483647 for a signed field and 4294967295 for the play
  // time, so both 2147483648 and 4294967296 are just past the end. The run goes on after a refused
  // number, and posX still becomes 1, but the status at the end is 1.
  Files before = {{"a.sav", kSample}};
  runCases({
      {"signed field",
       {"-o", "a.sav", "-hp", "0xFFFFFFFF", "-mp", "2147483648", "-x", "1"},
       before,
       {{"a.sav", sample([](saveData &r) { r.posX = 1; })}},
       "",
       "Wendrake: -hp: 0xFFFFFFFF: number out of range\n"
       "Wendrake: -mp: 2147483648: number out of range\n",
       1},
      {"play time",
       {"-o", "a.sav", "-time", "4294967296"},
       before,
       {{"a.sav", sample()}},
       "",
       "Wendrake: -time: 4294967296: number out of range\n",
       1},
  });
}

TEST(Walk, ListShowsTheRecordAtItsPlace) {
  std::string sampleHp = "HP: 100\n";
  std::string editedHp = "HP: 5\n";
  // The listing is written out here and not taken from list, so a change in its wording or order
  // is caught. The stats hold 100 to 113, each once, so two swapped lines would show. Only the HP
  // line is passed in, as it is the one line the edit changes.
  auto listingWith = [](const std::string &hp) {
    std::string text = "Savename: Sample\nx: 11\ny: -12\nMAP = 4\n" + hp;
    return text + "MAX_HP: 101\nMP: 102\nMAX_MP: 103\nSTR: 104\nDEF: 105\n"
                  "AGI: 106\nVIT: 107\nINT: 108\nDEX: 109\nEXP: 110\n"
                  "EXP to next level: 111\nLEVEL: 113\nGold: 112\n"
                  "EventIndex: 7\nTime played: 123456\n";
  };
  Files before = {{"a.sav", kSample}};
  // Each -list shows the record as it is at that point of the walk: HP 100 before the edit and 5
  // after it. Listing by itself must leave the file as it was.
  runCases({
      {"before and after an edit",
       {"-o", "a.sav", "-list", "-hp", "5", "-list"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 5; })}},
       listingWith(sampleHp) + listingWith(editedHp),
       "",
       0},
      {"listing writes nothing",
       {"-o", "a.sav", "-listing"},
       before,
       before,
       listingWith(sampleHp),
       "",
       0},
  });
}

TEST(Walk, OpenReplacesTheRecordAndTheTarget) {
  // Puts a text over the first five bytes without changing the length. b.sav then differs from a
  // new record, so the second row fails if the file is not read.
  std::string other = bytesOf(zeroRecord()).replace(0, 5, "Other");
  // A later -o drops the record in hand and takes up a new target. In the second row HP 1 must be
  // in a.sav and MP 5 in b.sav, with neither value in the other file. Opening a file that does not
  // exist is no error and creates nothing.
  runCases({
      {"first file is read, never written",
       {"-o", "a.sav", "-o", "b.sav", "-mp", "5"},
       {{"a.sav", kSample}},
       {{"a.sav", kSample},
        {"b.sav", fresh([](saveData &r) { r.playerStats[MP] = 5; })}},
       "",
       "",
       0},
      {"an existing second file",
       {"-o", "a.sav", "-hp", "1", "-o", "b.sav", "-mp", "5"},
       {{"a.sav", kSample}, {"b.sav", other}},
       {{"a.sav", sample([](saveData &r) { r.playerStats[HP] = 1; })},
        {"b.sav",
         saved(recordOf(other), [](saveData &r) { r.playerStats[MP] = 5; })}},
       "",
       "",
       0},
      {"opening a missing file creates nothing",
       {"-o", "new.sav"},
       {},
       {},
       "",
       "",
       0},
      {"open without a file name", {"-o"}, {}, {}, "", "", 0},
  });
}

TEST(Walk, FailuresStopTheRun) {
  // The edit of a.sav in the second half of each row would succeed, so its unchanged bytes show
  // that the run ended at the failure. The messages end with the system's own error text.
  // missing/a.sav fails on writing, since opening a path that does not exist is allowed.
  runCases({
      {"a save that cannot be read",
       {"-o", "dir.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
       {{"dir.sav", kFolder}, {"a.sav", kSample}},
       {{"dir.sav", kFolder}, {"a.sav", kSample}},
       "",
       "Wendrake: dir.sav: Is a directory\n",
       1},
      {"a save that cannot be written",
       {"-o", "missing/a.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", kSample}},
       {{"a.sav", kSample}},
       "",
       "Wendrake: missing/a.sav: No such file or directory\n",
       1},
  });
}

} // namespace

namespace {

TEST(Walk, NameTakesTheFirstWordOfItsValue) {
  Files before = {{"a.sav", kSample}};
  auto named = [](const std::string &name) {
    // The field is filled with zeros first, so that nothing of the old name may remain after the
    // new one. The name must be shorter than kNameSize for a closing zero to be left.
    return Files{{"a.sav", sample([&](saveData &r) {
                    std::memset(r.saveName, 0, kNameSize);
                    std::memcpy(r.saveName, name.data(), name.size());
                  })}};
  };
  // The name is the first word of the value, with white space before it skipped. A value without a
  // word gives an empty name, which differs from no value at all, where the old name stays. Of 300
  // letters 255 are kept.
  runCases({
      {"one word",
       {"-o", "a.sav", "-name", "Hero"},
       before,
       named("Hero"),
       "",
       "",
       0},
      {"two words",
       {"-o", "a.sav", "-name", "Old Hero"},
       before,
       named("Old"),
       "",
       "",
       0},
      {"white space around",
       {"-o", "a.sav", "-name", " \t\nBrave\tknight"},
       before,
       named("Brave"),
       "",
       "",
       0},
      {"empty value",
       {"-o", "a.sav", "-name", ""},
       before,
       named(""),
       "",
       "",
       0},
      {"only white space",
       {"-o", "a.sav", "-name", "  "},
       before,
       named(""),
       "",
       "",
       0},
      {"longest name",
       {"-o", "a.sav", "-name", std::string(300, 'N')},
       before,
       named(std::string(255, 'N')),
       "",
       "",
       0},
      {"no value keeps the name",
       {"-o", "a.sav", "-name"},
       before,
       {{"a.sav", sample()}},
       "",
       "",
       0},
  });
}

TEST(Walk, ItemSetsTheQuantityOfOneItem) {
  Files before = {{"a.sav", kSample}};
  // The expected end for a quantity that is missing, unreadable or out of range: no item changes,
  // but the file is written.
  Files unchanged = {{"a.sav", sample()}};
  // 0x2c is 44, the last item. A first value that holds no number counts as item 0, so x 7 sets
  // that item to 7. Only the quantity beyond 32 bits is an error with status 1; an unreadable one
  // passes silently.
  runCases({
      {"item 3",
       {"-o", "a.sav", "-item", "3", "7"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerItems[3] = 7; })}},
       "",
       "",
       0},
      {"last item, negative quantity",
       {"-o", "a.sav", "-item", "0x2c", "-5"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerItems[44] = -5; })}},
       "",
       "",
       0},
      {"no item number is item 0",
       {"-o", "a.sav", "-item", "x", "7"},
       before,
       {{"a.sav", sample([](saveData &r) { r.playerItems[0] = 7; })}},
       "",
       "",
       0},
      {"no quantity still writes",
       {"-o", "a.sav", "-item", "3"},
       before,
       unchanged,
       "",
       "",
       0},
      {"quantity that holds no number",
       {"-o", "a.sav", "-item", "3", "y"},
       before,
       unchanged,
       "",
       "",
       0},
      {"quantity out of range",
       {"-o", "a.sav", "-item", "3", "0x80000000"},
       before,
       unchanged,
       "",
       "Wendrake: -item: 0x80000000: number out of range\n",
       1},
  });
}

TEST(Walk, ItemNumbersOutOfRangeChangeNoByte) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  // The check has to see the full number: 4294967296 cut to 32 bits would be 0 and would set the
  // first item. The number is refused even when no quantity follows, and the options after it
  // still act, so posX becomes 1 in the first row.
  runCases({
      {"just past the last item",
       {"-o", "a.sav", "-item", "45", "7", "-x", "1"},
       before,
       {{"a.sav", sample([](saveData &r) { r.posX = 1; })}},
       "",
       "Wendrake: -item: 45: no such item (0 to 44)\n",
       1},
      {"negative",
       {"-o", "a.sav", "-item", "-1", "7"},
       before,
       unchanged,
       "",
       "Wendrake: -item: -1: no such item (0 to 44)\n",
       1},
      {"too large for 32 bits",
       {"-o", "a.sav", "-item", "4294967296", "5"},
       before,
       unchanged,
       "",
       "Wendrake: -item: 4294967296: no such item (0 to 44)\n",
       1},
      {"with no quantity after it",
       {"-o", "a.sav", "-item", "99"},
       before,
       unchanged,
       "",
       "Wendrake: -item: 99: no such item (0 to 44)\n",
       1},
  });
}

TEST(Walk, EquipSetsOneSlot) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  const std::string noSuch = "no such slot (0 to 14, or WEAPON_SWORD to ORB)";
  // A slot is given by number or by name in any case, while an unknown name is an error and does
  // not count as slot 0. In the third row the first -equip 3 has the second -equip as its value,
  // which holds no number. In the fourth, both bad slots are reported, the last one with no value
  // after it.
  runCases({
      {"by number",
       {"-o", "a.sav", "-equip", "14", "-3"},
       before,
       {{"a.sav", sample([](saveData &r) { r.equipedItems[ORB] = -3; })}},
       "",
       "",
       0},
      {"by name, in any case",
       {"-o", "a.sav", "-equip", "Potion", "0x10", "-equip", "WEAPON_SWORD",
        "1"},
       before,
       {{"a.sav", sample([](saveData &r) {
           r.equipedItems[POTION] = 16;
           r.equipedItems[WEAPON_SWORD] = 1;
         })}},
       "",
       "",
       0},
      {"no value, or none that reads",
       {"-o", "a.sav", "-equip", "3", "-equip", "3", "x"},
       before,
       unchanged,
       "",
       "",
       0},
      {"a slot out of range",
       {"-o", "a.sav", "-equip", "15", "1", "-equip", "-1"},
       before,
       unchanged,
       "",
       "Wendrake: -equip: 15: " + noSuch + "\nWendrake: -equip: -1: " + noSuch +
           "\n",
       1},
      {"an unknown name",
       {"-o", "a.sav", "-equip", "WEAPON_LANCE", "1"},
       before,
       unchanged,
       "",
       "Wendrake: -equip: WEAPON_LANCE: " + noSuch + "\n",
       1},
      {"a value out of range",
       {"-o", "a.sav", "-equip", "ORB", "0x80000000"},
       before,
       unchanged,
       "",
       "Wendrake: -equip: 0x80000000: number out of range\n",
       1},
  });
}

TEST(Walk, ChestSetsOneChestsOpenedFlag) {
  Files before = {{"a.sav", kSample}};
  // -chest needs two values before it does anything, so the last row expects the bytes as they
  // were and not a rewritten save. An unreadable status counts as 0, and an unreadable chest
  // number as chest 0.
  runCases({
      {"open chest 4",
       {"-o", "a.sav", "-chest", "4", "1"},
       before,
       {{"a.sav", sample([](saveData &r) { r.workingChests[4] = 1; })}},
       "",
       "",
       0},
      {"close the last chest",
       {"-o", "a.sav", "-chest", "24", "0"},
       before,
       {{"a.sav", sample([](saveData &r) { r.workingChests[24] = 0; })}},
       "",
       "",
       0},
      {"status that holds no number closes",
       {"-o", "a.sav", "-chest", "3", "x"},
       before,
       {{"a.sav", sample([](saveData &r) { r.workingChests[3] = 0; })}},
       "",
       "",
       0},
      {"no chest number is chest 0",
       {"-o", "a.sav", "-chest", "x", "0"},
       before,
       {{"a.sav", sample([](saveData &r) { r.workingChests[0] = 0; })}},
       "",
       "",
       0},
      {"one value does nothing",
       {"-o", "a.sav", "-chest", "4"},
       before,
       before,
       "",
       "",
       0},
  });
}

TEST(Walk, ChestNumbersOutOfRangeChangeNoByte) {
  Files before = {{"a.sav", kSample}};
  Files unchanged = {{"a.sav", sample()}};
  // A refused -chest still leads to a rewritten save, while -schest does not write. 0x100000000 is
  // 2 to the 32nd, which would pass as chest 0 if it were cut to 32 bits. The two -schest errors
  // show that a bad chest number does not end the run.
  runCases({
      {"just past the last chest",
       {"-o", "a.sav", "-chest", "25", "1"},
       before,
       unchanged,
       "",
       "Wendrake: -chest: 25: no such chest (0 to 24)\n",
       1},
      {"negative",
       {"-o", "a.sav", "-chest", "-1", "1"},
       before,
       unchanged,
       "",
       "Wendrake: -chest: -1: no such chest (0 to 24)\n",
       1},
      {"too large for 32 bits",
       {"-o", "a.sav", "-chest", "4294967296", "1"},
       before,
       unchanged,
       "",
       "Wendrake: -chest: 4294967296: no such chest (0 to 24)\n",
       1},
      {"checking a chest out of range",
       {"-o", "a.sav", "-schest", "25", "-schest", "0x100000000"},
       before,
       before,
       "",
       "Wendrake: -schest: 25: no such chest (0 to 24)\n"
       "Wendrake: -schest: 0x100000000: no such chest (0 to 24)\n",
       1},
  });
}

TEST(Walk, ChestStatusOtherThanZeroOrOneEndsTheRun) {
  Files before = {{"a.sav", kSample}};
  // What must be on disk when the bad status stops the run: the HP edit made before it, but not
  // the MP edit after it.
  Files hpWritten = {
      {"a.sav", sample([](saveData &r) { r.playerStats[HP] = 9; })}};
  // Unlike a bad chest number, a bad status stops the walk, so the -hp 9 after it never acts.
  // 4294967297 would be 1 after a cut to 32 bits and has to be refused as given. With chest 99 and
  // status 5 both are wrong, and only the status is reported.
  runCases({
      {"status 2",
       {"-o", "a.sav", "-chest", "4", "2", "-hp", "9"},
       before,
       before,
       "",
       "Wendrake: -chest: 2: chest status must be 0 or 1\n",
       1},
      {"earlier writes stay",
       {"-o", "a.sav", "-hp", "9", "-chest", "4", "-1", "-mp", "1", "-list"},
       before,
       hpWritten,
       "",
       "Wendrake: -chest: -1: chest status must be 0 or 1\n",
       1},
      {"status too large for 32 bits",
       {"-o", "a.sav", "-chest", "4", "4294967297", "-hp", "9"},
       before,
       before,
       "",
       "Wendrake: -chest: 4294967297: chest status must be 0 or 1\n",
       1},
      {"status checked before the chest number",
       {"-o", "a.sav", "-chest", "99", "5", "-hp", "9"},
       before,
       before,
       "",
       "Wendrake: -chest: 5: chest status must be 0 or 1\n",
       1},
  });
}

TEST(Walk, SchestReportsChestsOnOneLine) {
  saveData record = sampleRecord();
  record.workingChests[5] = 7; // as another program might have left it
  Files before = {{"a.sav", bytesOf(record)}};
  // The listing comes from list for the changed record, so the first row checks that it follows
  // the last chest status directly, with no line break between them.
  std::ostringstream listed;
  list(record, listed);
  // Only 0 counts as not opened, so the 7 is shown as opened and is left on disk by -schest.
  // -chest 5 1 then stores exactly 1 in its place. Without a chest number -schest prints nothing,
  // while an unreadable one stands for chest 0.
  runCases({
      {"opened, not opened, then a listing",
       {"-o", "a.sav", "-schest", "3", "-schest", "4", "-list"},
       before,
       before,
       "Chest status: openedChest status: not opened" + listed.str(),
       "",
       0},
      {"no chest number is chest 0",
       {"-o", "a.sav", "-schest", "x"},
       before,
       before,
       "Chest status: opened",
       "",
       0},
      {"any byte but 0 is opened",
       {"-o", "a.sav", "-schest", "5"},
       before,
       before,
       "Chest status: opened",
       "",
       0},
      {"no value", {"-o", "a.sav", "-schest"}, before, before, "", "", 0},
      {"setting writes exactly 1",
       {"-o", "a.sav", "-chest", "5", "1", "-schest", "5"},
       before,
       {{"a.sav", saved(record, [](saveData &r) { r.workingChests[5] = 1; })}},
       "Chest status: opened",
       "",
       0},
  });
}

} // namespace
