// What only Windows has: file names in UTF-16, the read-only attribute,
// files that another program holds open and shares with no one, paths past
// 260 characters, and a lock file in place of a lock on the folder.
#include "cli/walk.h"
#include "platform/forwarding.h"
#include "save/savefile.h"
#include "support/faulty_system.h"
#include "support/support.h"
#include "support/windows_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

using namespace wendrake;

namespace fs = std::filesystem;

namespace {

const std::string kSample = bytesOf(sampleRecord());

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
  // On Windows a simple backup ends in ".bak", which "*.sav" never matches.
  EXPECT_EQ(filesIn("."),
            (Files{{name, sampleWithHp(5)}, {name + ".bak", kSample}}));
  result = run({"-o", name + "\\missing\\a.sav", "-hp", "5"});
  EXPECT_EQ(result.err, "Wendrake: " + name + "\\missing\\a.sav: its folder " +
                            name + "\\missing\\: No such file or directory\n");
}

// A save at the root of a drive: the root is a folder like any other.
TEST(Windows, ASaveAtTheRootOfADriveIsEdited) {
  const std::string root = "C:\\wendrake-root-test.sav";
  writeFile(root, kSample);
  Outcome dry = run({"-dry", "-o", root, "-hp", "5"});
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.status, 0);
  Outcome result = run({"-backup", "-o", root, "-hp", "5"});
  std::string saved = readFile(root), backup = readFile(root + ".bak");
  std::remove(root.c_str());
  std::remove((root + ".bak").c_str());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(saved, sampleWithHp(5));
  EXPECT_EQ(backup, kSample);
}

// Windows drops the dots and spaces that end a name: one file under both
// spellings, and one backup of it, of the save as the run found it.
TEST(Windows, ANameEndedByADotIsTheFileWithout) {
  ScratchFolder folder;
  writeFile("Save Slot 1.sav", kSample);
  writeFile("a.sav", kSample);
  Outcome result =
      run({"-backup", "-o", "Save Slot 1.sav", "-hp", "1", "-o",
           "Save Slot 1.sav.", "-hp", "2", "-o", "a.sav. ", "-hp", "3"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"Save Slot 1.sav", sampleWithHp(2)},
                                 {"Save Slot 1.sav.bak", kSample},
                                 {"a.sav", sampleWithHp(3)},
                                 {"a.sav.bak", kSample}}));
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

// A save that another program holds open is never half replaced, with or
// without a backup over an older one: it is replaced whole where Windows
// renames with POSIX semantics (Windows 10 and later), or kept whole and
// reported where it cannot (older Windows, and wine, which these tests run
// under). Once the holder lets go, the folder is as it was, or as the
// replace left it; where a name could not be put back while the save was
// held, the run said so, and the next run of the save settles it, and says
// so.
TEST(Windows, ASaveThatAnotherProgramHoldsIsReportedAndKept) {
  const std::string older = sampleWithHp(33);
  const struct {
    const char *title;
    HeldFile::Sharing sharing;
  } holders[] = {
      {"shared with no one", HeldFile::Nothing},
      {"shared for reading and writing", HeldFile::ReadAndWrite},
      {"shared for its deletion too", HeldFile::Everything},
  };
  for (const auto &holder : holders) {
    for (bool backup : {false, true}) {
      SCOPED_TRACE(std::string(holder.title) + (backup ? ", -backup" : ""));
      ScratchFolder folder;
      writeFile("a.sav", kSample);
      Files before = {{"a.sav", kSample}};
      if (backup) {
        writeFile("a.sav.bak", older);
        before["a.sav.bak"] = older;
      }
      std::vector<std::string> args = {"-o", "a.sav", "-hp", "5"};
      if (backup)
        args.push_back("-backup");
      Outcome held;
      {
        HeldFile game("a.sav", holder.sharing);
        held = run(args);
      }
      Files after = filesIn(".");
      if (held.status == 0) {
        Files replaced = {{"a.sav", sampleWithHp(5)}};
        if (backup)
          replaced["a.sav.bak"] = kSample;
        EXPECT_EQ(after, replaced) << held.err;
        continue;
      }
      EXPECT_TRUE(held.err.find("in use by another program") !=
                  std::string::npos)
          << held.err;
      // Every name it left, it named; the next run of the save settles
      // them, and the folder is as it was but for that run's own edit.
      Outcome next = run({"-o", "a.sav", "-mp", "1"});
      EXPECT_EQ(next.status, 0) << next.err;
      Files settled = filesIn(".");
      Files wanted = before;
      wanted["a.sav"] =
          saved(sampleRecord(), [](saveData &r) { r.playerStats[MP] = 1; });
      EXPECT_EQ(settled, wanted) << held.err << next.err;
      std::cout << holder.title << (backup ? ", -backup: " : ": ") << held.err
                << next.err;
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
  ASSERT_FALSE(readSave(save + ".bak", record));
  EXPECT_EQ(bytesOf(record), newWithHp(5));
}

// A folder's lock is a named mutex: one run at a time holds it, it leaves
// nothing in the folder, and a lock file that another program holds or
// that cannot be opened stops nothing.
TEST(Windows, ALockSerializesRunsAndLeavesNothingInTheFolder) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  {
    HeldFile lockFile(".Wendrake.lock",
                      HeldFile::Nothing); // as a sync tool might hold it
    SaveFile first, second(std::chrono::milliseconds(30));
    saveData record;
    ASSERT_FALSE(first.open("a.sav", record));
    // The same folder under another spelling is the same lock.
    EXPECT_EQ(second.open(".\\A.SAV", record).code,
              make_error_code(SaveErrc::locked));
    EXPECT_FALSE(first.leave());
    EXPECT_FALSE(second.open("a.sav", record));
    record.playerStats[HP] = 5;
    EXPECT_FALSE(second.write(record).failure);
  }
  EXPECT_EQ(filesIn("."),
            (Files{{".Wendrake.lock", ""}, {"a.sav", sampleWithHp(5)}}));
}

// Windows knows one file under many spellings: each is the same file, and
// the replace keeps the name the folder holds. A device's name is no file,
// nor is a stream's.
TEST(Windows, OneFileUnderEverySpellingAndNoDeviceMadeAFile) {
  struct Case {
    const char *title;
    std::vector<std::string> args;
    Files before, after;
    std::string err;
  };
  const std::string device = ": a Windows device name\n";
  const Case cases[] = {
      {"another case",
       {"-o", "A.SAV", "-hp", "5"},
       {{"a.sav", kSample}},
       {{"a.sav", sampleWithHp(5)}},
       ""},
      {"one backup, of the file as it was, under two spellings",
       {"-backup", "-o", "a.sav", "-hp", "1", "-o", "A.Sav", "-hp", "5"},
       {{"a.sav", kSample}},
       {{"a.sav", sampleWithHp(5)}, {"a.sav.bak", kSample}},
       ""},
      {"NUL", {"-o", "NUL", "-hp", "5"}, {}, {}, "Wendrake: NUL" + device},
      {"a device with an extension",
       {"-o", "con.txt", "-hp", "5"},
       {},
       {},
       "Wendrake: con.txt" + device},
      {"a device with trailing dots and spaces",
       {"-o", "COM1 . ", "-hp", "5"},
       {},
       {},
       "Wendrake: COM1 . " + device},
      {"a port with a superscript digit, which Windows keeps too",
       {"-o", "COM\xc2\xb9.sav", "-hp", "5"},
       {},
       {},
       "Wendrake: COM\xc2\xb9.sav" + device},
      {"a device read",
       {"-o", "LPT1.sav", "-list"},
       {},
       {},
       "Wendrake: LPT1.sav" + device},
      {"the device namespace",
       {"-o", "\\\\.\\NUL", "-hp", "5"},
       {},
       {},
       "Wendrake: \\\\.\\NUL" + device},
      {"a device by its long path",
       {"-o", "\\\\?\\NUL", "-hp", "5"},
       {},
       {},
       "Wendrake: \\\\?\\NUL" + device},
      {"the console's own names",
       {"-o", "CONIN$", "-hp", "5", "-o", "conout$.sav", "-list"},
       {},
       {},
       "Wendrake: CONIN$" + device},
      {"characters no Windows name holds",
       {"-o", "a\"b.sav", "-hp", "5"},
       {},
       {},
       "Wendrake: a\"b.sav: a name Windows takes for no file: it holds one "
       "of \" * < > ? | or a control character\n"},
      {"a wildcard",
       {"-o", "a*.sav", "-list"},
       {{"ab.sav", kSample}},
       {{"ab.sav", kSample}},
       "Wendrake: a*.sav: a name Windows takes for no file: it holds one "
       "of \" * < > ? | or a control character\n"},
      {"a stream",
       {"-o", "save.sav:extra", "-hp", "5"},
       {{"save.sav", kSample}},
       {{"save.sav", kSample}},
       "Wendrake: save.sav:extra: the name of a stream of a file, not of a "
       "file\n"},
      {"a folder as the backup's name",
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", kSample}, {"a.sav.bak", kFolder}},
       {{"a.sav", kSample}, {"a.sav.bak", kFolder}},
       "Wendrake: a.sav: cannot make a backup: Is a directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    makeFiles(c.before);
    Outcome result = run(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(filesIn("."), c.after);
  }
}

TEST(Windows, AttributesStay) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  ASSERT_TRUE(setHidden("a.sav"));
  Outcome result = run({"-o", "a.sav", "-hp", "5"});
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(isHidden("a.sav"));
  setReadOnly("a.sav", false);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)}}));
}

TEST(Windows, ALinkStaysALink) {
  ScratchFolder folder;
  // Through a link, the real file is edited and the link stays one. Wine
  // makes no link that a Windows program can see (and shows a Unix one as
  // the file it leads to), and Windows makes one only with a privilege.
  writeFile("real.sav", kSample);
  if (!makeLink("link.sav", "real.sav") || !fs::is_symlink("link.sav"))
    GTEST_SKIP() << "no symbolic link can be made here";
  Outcome result = run({"-o", "link.sav", "-hp", "6"});
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_symlink("link.sav"));
  EXPECT_EQ(readFile("real.sav"), sampleWithHp(6));
}

// The save is replaced in one step: a reader always finds a whole save,
// and a run ended at any moment leaves one.
TEST(Windows, ASaveIsAlwaysThereAndWhole) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      saveData record;
      SaveFailure failure = readSave("a.sav", record);
      ++reads;
      if (failure)
        ++missing;
      else if (bytesOf(record) != kSample &&
               bytesOf(record) != sampleWithHp(record.playerStats[HP]))
        ++torn;
    }
  });
  std::vector<std::string> args;
  for (int hp = 1; hp <= 100; ++hp)
    args.insert(args.end(), {"-o", "a.sav", "-hp", std::to_string(hp)});
  // Each -o writes the edits before it: 100 replaces.
  run(args);
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load();
  EXPECT_EQ(torn.load(), 0);

  std::mt19937 random(std::random_device{}());
  std::string edits = "-o a.sav";
  for (int hp = 1; hp <= 100; ++hp)
    edits += " -hp " + std::to_string(hp) + " -list";
  for (int round = 0; round < 6; ++round) {
    runAndEnd(WENDRAKE_PROGRAM, edits, 20000 + random() % 150000);
    std::string save = readFile("a.sav");
    saveData record = recordOf(save);
    EXPECT_TRUE(save == kSample || save == sampleWithHp(record.playerStats[HP]))
        << "round " << round;
  }
}

// A temporary file is deleted with its process, however the process is
// ended; a new file made as any other stays. (Wine ends a process so on
// SIGTERM and SIGHUP too.)
TEST(Windows, ATemporaryFileGoesWithAProcessEndedFromOutside) {
  ScratchFolder folder;
  ASSERT_TRUE(endWhenReady(WENDRAKE_HOLDER, ".Wendrake-ended"));
  ASSERT_TRUE(endWhenReady(WENDRAKE_HOLDER, "kept new"));
  EXPECT_EQ(filesIn("."), (Files{{"kept", "held"}}));
}

} // namespace

// Renames the folder "d" to "e" just before the call numbered at (from 1),
// and passes every call on to the real system.
class FolderMover : public os::Forwarding {
public:
  explicit FolderMover(std::size_t at)
      : Forwarding(&os::nativeSystem()), at_(at) {}
  std::size_t calls() const { return calls_; }
  const std::string &movedBefore() const { return kind_; }

protected:
  std::error_code pass(const char *kind,
                       const std::function<std::error_code()> &call) override {
    if (++calls_ == at_) {
      fs::rename("d", "e");
      kind_ = kind;
    }
    return call();
  }

private:
  std::size_t at_;
  std::size_t calls_ = 0;
  std::string kind_;
};

// Wine names an open folder by the path it was opened by, so a run cannot
// follow its folder where it goes. Renamed before any call of a run, the
// folder is told in one way: the save is as it was, or the run says it
// saved; each name it says it left is in the folder where it went, and
// the next run there settles all but its temporary files.
TEST(Windows, AFolderRenamedAtAnyStepIsToldOneWay) {
  const std::string older = sampleWithHp(33);
  const std::vector<std::string> args = {"-o", "d/s.sav", "-hp", "5",
                                         "-backup"};
  std::size_t calls;
  {
    ScratchFolder folder;
    fs::create_directory("d");
    writeFile("d/s.sav", kSample);
    FolderMover counter(0);
    SystemInUse used(counter);
    ASSERT_EQ(run(args).status, 0);
    calls = counter.calls();
  }
  const std::string moved =
      "Wendrake: d/s.sav: its folder was renamed or moved during the run";
  const std::string savedMoved = "Wendrake: d/s.sav: saved, but its folder "
                                 "was renamed or moved during the run";
  const std::string leftIn = ": left behind in the folder that was moved: "
                             "it could not be put back or removed";
  for (std::size_t at = 1; at <= calls; ++at) {
    ScratchFolder folder;
    fs::create_directory("d");
    writeFile("d/s.sav", kSample);
    writeFile("d/s.sav.bak", older);
    FolderMover mover(at);
    Outcome result;
    {
      SystemInUse used(mover);
      result = run(args);
    }
    SCOPED_TRACE("renamed before call " + std::to_string(at) + ", " +
                 mover.movedBefore() + ": " + result.err);
    ASSERT_TRUE(fs::exists("e") && !fs::exists("d"));
    std::istringstream lines(result.err);
    std::string first;
    std::getline(lines, first);
    const bool wrote = result.status == 0 || first == savedMoved;
    if (result.status == 0)
      EXPECT_EQ(result.err, "");
    else if (at == 1) // the save's path leads nowhere from the start
      EXPECT_EQ(first,
                "Wendrake: d/s.sav: its folder d/: No such file or directory");
    else
      EXPECT_TRUE(first == moved || first == savedMoved);
    const Files after = filesIn("e");
    EXPECT_EQ(after.at("s.sav"), wrote ? sampleWithHp(5) : kSample);
    std::vector<std::string> temporary;
    bool olderLeft = false;
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "Wendrake: ";
      ASSERT_TRUE(
          line.rfind(prefix, 0) == 0 && line.size() > leftIn.size() &&
          line.compare(line.size() - leftIn.size(), leftIn.size(), leftIn) == 0)
          << line;
      std::string name = line.substr(
          prefix.size(), line.size() - prefix.size() - leftIn.size());
      EXPECT_EQ(after.count(name), 1u) << name;
      if (name.rfind(".Wendrake-", 0) == 0 && name != ".Wendrake-lock")
        temporary.push_back(name);
      olderLeft = olderLeft || name == "s.sav.bak.Wendrake-older";
    }
    Outcome next = run({"-o", "e/s.sav", "-mp", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
    Files settled = filesIn("e");
    for (const std::string &name : temporary)
      EXPECT_EQ(settled.erase(name), 1u) << name;
    Files wanted = {{"s.sav", saved(sampleRecord(),
                                    [wrote](saveData &r) {
                                      if (wrote)
                                        r.playerStats[HP] = 5;
                                      r.playerStats[MP] = 1;
                                    })},
                    {"s.sav.bak", wrote ? kSample : older}};
    // The older backup a run that saved could not remove is kept.
    if (wrote && olderLeft)
      wanted["s.sav.bak.~1~"] = older;
    EXPECT_EQ(settled, wanted);
  }
}
