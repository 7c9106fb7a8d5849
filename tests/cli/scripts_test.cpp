// What a script meets: each entry the walk reads by one of its silent rules
// is told in a note on standard error, whatever standard error is; --quiet
// holds the notes back and changes nothing else; --strict refuses a run that
// has any, before it reads or writes, with every note said, status 2. Two
// slips are refused in every run. A run that stops, or fails an edit,
// after it saved something says what it saved. And an -import with -base
// applies the document's own changes, onto the save as it is now.
#include "cli/walk.h"
#include "support/support.h"
#include "support/walk_cases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace wendrake;

namespace {

const std::string kSample = bytesOf(sampleRecord());

std::string edited(const std::function<void(saveData &)> &edit) {
  return saved(sampleRecord(), edit);
}

struct ScriptCase {
  const char *title;
  std::vector<std::string> args;
  Files after;     // the folder, which starts as {a.sav: the sample}
  std::string err; // a plain run's, notes and all
  int status;
};

// The lines of err that are no note.
std::string withoutNotes(const std::string &err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Wendrake: note: ", 0) != 0)
      kept += line + "\n";
  return kept;
}

std::string notesOf(const std::string &err) {
  std::istringstream lines(err);
  std::string notes;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Wendrake: note: ", 0) == 0)
      notes += line + "\n";
  return notes;
}

const std::string kStrict =
    "Wendrake: --strict: refused, for the notes above; nothing was read or "
    "written\n";

TEST(Scripts, EachSilentRuleIsToldAndStrictRefusesIt) {
  const Files start = {{"a.sav", kSample}};
  const std::string gold5 =
      saved(zeroRecord(), [](saveData &r) { r.playerStats[GOLD] = 5; });
  const ScriptCase cases[] = {
      {"-o joined to its name by '='",
       {"-o=a.sav", "-hp", "6"},
       start,
       "Wendrake: -o=a.sav: a save name joined to -o; write -o a.sav\n",
       2},
      {"-o run into its name: its value is the next option",
       {"-oa.sav", "-hp", "7"},
       start,
       "Wendrake: -o -hp: a save name that begins with '-'; write ./-hp for "
       "such a file\n",
       2},
      {"an option known by its beginning",
       {"-orb", "3", "-gold", "5"},
       {{"a.sav", kSample}, {"3", gold5}},
       "Wendrake: note: -orb: taken as -o\n",
       0},
      {"a value that is itself an option",
       {"-o", "a.sav", "-chest", "3", "-gold", "9"},
       {{"a.sav", edited([](saveData &r) {
           r.workingChests[3] = 0;
           r.playerStats[GOLD] = 9;
         })}},
       "Wendrake: note: -chest 3 -gold: its value -gold is an option too, "
       "carried out in its own turn\n"
       "Wendrake: note: -chest 3 -gold: holds no number; taken as 0\n",
       0},
      {"a status that holds no number closes every chest",
       {"-o", "a.sav", "-allchests", "abc"},
       {{"a.sav", edited([](saveData &r) {
           std::memset(r.workingChests, 0, sizeof r.workingChests);
         })}},
       "Wendrake: note: -allchests abc: holds no number; taken as 0\n",
       0},
      {"a value missing",
       {"-o", "a.sav", "-hp"},
       {{"a.sav", saved(sampleRecord())}},
       "Wendrake: note: -hp: no value follows; nothing is set\n",
       0},
      {"values read in part, in octal, or not at all",
       {"-o", "a.sav", "-hp", "08", "-x", "1e3", "-y", "0x80000000", "-item",
        "abc", "7"},
       {{"a.sav", edited([](saveData &r) {
           r.playerStats[HP] = 0;
           r.posX = 1;
           r.posY = 0;
           r.playerItems[0] = 7;
         })}},
       "Wendrake: note: -hp 08: read as 0 (a leading 0 is octal)\n"
       "Wendrake: note: -x 1e3: read as 1\n"
       "Wendrake: note: -y 0x80000000: read as 0\n"
       "Wendrake: note: -item abc: holds no number; taken as 0\n",
       0},
      {"the -- forms and the help words after the first entry",
       {"-o", "a.sav", "--hp", "5", "--list", "-V", "-version", "--versio",
        "--help"},
       start,
       "Wendrake: note: --hp: matches no option; passed over (an option "
       "begins with one '-', as -hp does)\n"
       "Wendrake: note: 5: passed over\n"
       "Wendrake: note: --list: matches no option; passed over (an option "
       "begins with one '-', as -list does)\n"
       "Wendrake: note: -V: matches no option; passed over\n"
       "Wendrake: note: -version: matches no option; passed over\n"
       "Wendrake: note: --versio: matches no option; passed over\n"
       "Wendrake: note: --help: read only as the first entry; passed over\n",
       0},
      {"a failed edit between two that are saved",
       {"-o", "a.sav", "-hp", "5", "-item", "45", "1", "-gold", "7"},
       {{"a.sav", edited([](saveData &r) {
           r.playerStats[HP] = 5;
           r.playerStats[GOLD] = 7;
         })}},
       "Wendrake: -item: 45: no such item (0 to 44)\n"
       "Wendrake: a.sav: saved -hp 5 -gold 7; not saved: -item 45 1\n",
       1},
      {"a run stopped after a save",
       {"-o", "a.sav", "-hp", "6", "-chest", "1", "2", "-gold", "8"},
       {{"a.sav", edited([](saveData &r) { r.playerStats[HP] = 6; })}},
       "Wendrake: -chest: 2: chest status must be 0 or 1\n"
       "Wendrake: a.sav: saved -hp 6; stopped at -chest 1 2: the status 2 is "
       "neither 0 nor 1; -gold 8 was not read\n",
       1},
      {"a report of a save that is not there",
       {"-o", "nonexist.sav", "-list"},
       start,
       "Wendrake: note: -o nonexist.sav: no such file; its report is of a "
       "record of zeros, as a new save starts\n",
       0},
      {"a save in a folder that is not there",
       {"-o", "nodir/x.sav", "-hp", "1"},
       start,
       "Wendrake: nodir/x.sav: its folder nodir/: No such file or "
       "directory\n",
       1},
      {"a document's option named with its failure",
       {"-o", "a.sav", "-import", "-hp", "5"},
       start,
       "Wendrake: note: -import -hp: its value -hp is an option too, carried "
       "out in its own turn\n"
       "Wendrake: -import: -hp: No such file or directory\n",
       1},
      {"a name table that is a folder",
       {"-names", ".", "-o", "a.sav", "-list"},
       start,
       "Wendrake: -names: .: Is a directory\n",
       1},
  };
  for (const ScriptCase &c : cases) {
    for (const char *mode : {"", "--quiet", "--strict"}) {
      SCOPED_TRACE(std::string(c.title) + " " + mode);
      ScratchFolder folder;
      makeFiles(start);
      std::vector<std::string> args = c.args;
      if (*mode)
        args.insert(args.begin(), mode);
      std::ostringstream out, err;
      std::vector<Diagnostic> told;
      int status = runWalk(args, out, err, told);
      const std::string notes = notesOf(c.err);
      const bool refused = std::string(mode) == "--strict" && !notes.empty();
      if (refused) {
        EXPECT_EQ(err.str(), notes + kStrict);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(filesIn("."), start);
        continue;
      }
      EXPECT_EQ(err.str(),
                std::string(mode) == "--quiet" ? withoutNotes(c.err) : c.err);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(filesIn("."), c.after);
    }
  }
}

// Three ways to one save: the base a document was made from (what a run's
// -json showed), the document (the base, changed by a script), and the
// save as it is now, which the game may have saved since. Only what the
// document changes from its base is applied; a member that the save
// changed too, to another value, refuses the import, each named.
TEST(Scripts, AnImportWithItsBaseKeepsTheGamesNewerSave) {
  auto json = [](const std::function<void(saveData &)> &edit) {
    saveData record = sampleRecord();
    if (edit)
      edit(record);
    std::ostringstream out;
    ScratchFolder folder;
    writeFile("x.sav", bytesOf(record));
    std::vector<Diagnostic> told;
    runWalk({"-o", "x.sav", "-json"}, out, out, told);
    return out.str();
  };
  auto hp = [](std::int32_t value) {
    return [value](saveData &r) { r.playerStats[HP] = value; };
  };
  auto gold = [](std::int32_t value) {
    return [value](saveData &r) { r.playerStats[GOLD] = value; };
  };
  struct Case {
    const char *title;
    std::function<void(saveData &)> mine, theirs; // of the document; the save
    std::string after, err;
  };
  const Case cases[] = {
      {"no change", nullptr, nullptr, saved(sampleRecord()), ""},
      {"their change", nullptr, gold(20), edited(gold(20)), ""},
      {"ours", hp(5), nullptr, edited(hp(5)), ""},
      {"each its own member", hp(5), gold(20), edited([&](saveData &r) {
         hp(5)(r);
         gold(20)(r);
       }),
       ""},
      {"both the same", hp(5), hp(5), edited(hp(5)), ""},
      {"both different", hp(5), hp(7), bytesOf([&] {
         saveData r = sampleRecord();
         hp(7)(r);
         return r;
       }()),
       "Wendrake: -import: new.json: the save changed, since old.json, what "
       "the document changes too; nothing is applied\n"
       "Wendrake: -import: new.json: .playerStats.HP: 100 in old.json, 7 in "
       "the save, 5 in the document\n"},
  };
  const std::string base = json(nullptr);
  for (const Case &c : cases) {
    for (bool baseFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (baseFirst ? ", -base first" : ""));
      const std::string doc = json(c.mine);
      ScratchFolder folder;
      saveData now = sampleRecord();
      if (c.theirs)
        c.theirs(now);
      writeFile("a.sav", bytesOf(now));
      writeFile("old.json", base);
      writeFile("new.json", doc);
      std::vector<std::string> args =
          baseFirst
              ? std::vector<std::string>{"-o",       "a.sav",   "-base",
                                         "old.json", "-import", "new.json"}
              : std::vector<std::string>{"-o",       "a.sav", "-import",
                                         "new.json", "-base", "old.json"};
      std::ostringstream out, err;
      std::vector<Diagnostic> told;
      int status = runWalk(args, out, err, told);
      EXPECT_EQ(err.str(), c.err);
      EXPECT_EQ(status, c.err.empty() ? 0 : 1);
      EXPECT_EQ(readFile("a.sav"), c.after);
    }
  }
  // A -base with no -import beside it says so.
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  writeFile("old.json", base);
  std::ostringstream out, err;
  std::vector<Diagnostic> told;
  EXPECT_EQ(
      runWalk({"-o", "a.sav", "-base", "old.json", "-list"}, out, err, told),
      0);
  EXPECT_EQ(err.str(),
            "Wendrake: note: -base: no -import beside it; passed over\n");
}

#ifndef _WIN32
// The pipeline of the README, with the game saving between its two runs:
// the game's save keeps what the script did not touch. POSIX: the real
// program, and jq.
TEST(Scripts, APipelineKeepsTheSaveTheGameMadeBetweenItsRuns) {
  if (std::system("command -v jq >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no jq here";
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  const std::string program = programPath();
  ASSERT_EQ(std::system((program + " -o a.sav -json > old.json").c_str()), 0);
  // The game saves, with more gold.
  writeFile("a.sav", bytesOf([] {
              saveData r = sampleRecord();
              r.playerStats[GOLD] = 4242;
              return r;
            }()));
  ASSERT_EQ(std::system("jq '.playerStats.HP = 5' old.json > new.json"), 0);
  ProgramRun second =
      runWendrake({"-o", "a.sav", "-import", "new.json", "-base", "old.json"});
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(readFile("a.sav"), edited([](saveData &r) {
              r.playerStats[HP] = 5;
              r.playerStats[GOLD] = 4242;
            }));
}
#endif

} // namespace
