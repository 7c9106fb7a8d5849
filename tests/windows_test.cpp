// What only Windows has: file names in UTF-16, the read-only attribute,
// files that another program holds open and shares with no one, paths past
// 260 characters, and a lock file in place of a lock on the folder.
#include "editor.h"
#include "savefile.h"
#include "support.h"
#include "windows_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kSample = bytesOf(sampleRecord());

std::string withHp(std::int32_t hp) {
  return saved(sampleRecord(), [hp](saveData &r) { r.playerStats[HP] = hp; });
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "Wendrake");
  std::ostringstream out, err;
  int status = wendrake::run(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Windows, NamesInAnyScriptAreFoundAndWritten) {
  ScratchFolder folder;
  const std::string name = "h\xc3\xa9ros \xe5\xad\x98\xe6\xa1\xa3.sav";
  writeFile(name, kSample);
  Outcome result = run({"-o", name, "-hp", "5", "-backup"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{name, withHp(5)}, {name + "~", kSample}}));
  result = run({"-o", name + "\\missing\\a.sav", "-hp", "5"});
  EXPECT_EQ(result.err, "Wendrake: " + name +
                            "\\missing\\a.sav: No such file "
                            "or directory\n");
}

TEST(Windows, AReadOnlySaveIsRefused) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  ASSERT_TRUE(setReadOnly("a.sav", true));
  Outcome result = run({"-o", "a.sav", "-hp", "5"});
  setReadOnly("a.sav", false);
  EXPECT_EQ(result.err, "Wendrake: a.sav: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
}

// A save that another program holds open is never half replaced: it is
// replaced whole where Windows renames with POSIX semantics (Windows 10
// and later), or kept whole and reported where it cannot (older Windows,
// and wine, which these tests run under).
TEST(Windows, ASaveThatAnotherProgramHoldsIsReportedAndKept) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  {
    HeldFile game("a.sav", false);
    Outcome result = run({"-o", "a.sav", "-hp", "5"});
    EXPECT_EQ(result.err, "Wendrake: a.sav: in use by another program\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
  {
    // Read by the game, and shared with any program.
    HeldFile game("a.sav", true);
    Outcome result = run({"-o", "a.sav", "-hp", "5"});
    if (result.err.empty()) {
      EXPECT_EQ(filesIn("."), (Files{{"a.sav", withHp(5)}}));
    } else {
      EXPECT_EQ(result.err, "Wendrake: a.sav: cannot replace the file in its "
                            "folder: in use by another program\n");
      EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
    }
  }
}

TEST(Windows, PathsLongerThan260CharactersWork) {
  ScratchFolder folder;
  std::string path = ".";
  for (int k = 0; k < 4; ++k) {
    path += "\\" + std::string(100, static_cast<char>('a' + k));
    ASSERT_TRUE(makeLongFolder(path));
  }
  const std::string save = path + "\\a.sav";
  ASSERT_GT(fullPathLength(save), 400u);
  Outcome result = run({"-o", save, "-hp", "5", "-backup", "-list"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  result = run({"-o", save, "-hp", "6", "-backup"});
  EXPECT_EQ(result.err, "");
  // Read back through the program's own calls: the C runtime's file
  // streams stop at 260 characters.
  saveData record;
  auto newWithHp = [](std::int32_t hp) {
    return saved(zeroRecord(), [hp](saveData &r) { r.playerStats[HP] = hp; });
  };
  ASSERT_FALSE(readSave(save, record));
  EXPECT_EQ(bytesOf(record), newWithHp(6));
  ASSERT_FALSE(readSave(save + "~", record));
  EXPECT_EQ(bytesOf(record), newWithHp(5));
}

// A folder's lock is a named mutex: one run at a time holds it, it leaves
// nothing in the folder, and a lock file that another program holds or
// that cannot be opened stops nothing.
TEST(Windows, ALockSerializesRunsAndLeavesNothingInTheFolder) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  {
    HeldFile lockFile(".Wendrake.lock", false); // as a sync tool might hold it
    SaveFile first, second(std::chrono::milliseconds(30));
    saveData record;
    ASSERT_FALSE(first.open("a.sav", record));
    // The same folder under another spelling is the same lock.
    EXPECT_EQ(second.open(".\\A.SAV", record).code,
              make_error_code(SaveErrc::locked));
    first.leave();
    EXPECT_FALSE(second.open("a.sav", record));
    record.playerStats[HP] = 5;
    EXPECT_FALSE(second.write(record));
  }
  EXPECT_EQ(filesIn("."),
            (Files{{".Wendrake.lock", ""}, {"a.sav", withHp(5)}}));
}

} // namespace
