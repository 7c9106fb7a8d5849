// Faults provoked for real against the real program: in every case the old
// save stays whole, no temporary file is left, and the failure is reported.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace wendrake;

namespace {

// In the child: no file may grow.
void noRoomToWrite() { setFileSizeLimit(0); }

void makeDevice(const char *name, unsigned minor) {
  // Major 1 holds /dev/null (minor 3) and /dev/full (minor 7).
  ASSERT_EQ(::mknod(name, S_IFCHR | 0666, makedev(1, minor)), 0) << name;
}

struct FaultCase {
  const char *title;
  std::function<void()> prepare; // fills the scratch folder
  std::vector<std::string> args;
  std::string err;
  int status;
  Files after; // everything the folder holds afterwards
  bool noRoom = false;
  bool needsRoot = false;
};

TEST(Faults, FailuresLeaveTheOldSaveWhole) {
  const std::string old = bytesOf(sampleRecord()) + "and more";
  const std::string link = kLink;
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  auto oldSave = [&] { writeFile("a.sav", old); };
  auto hp5 = [](saveData &r) { r.playerStats[HP] = 5; };

  const FaultCase cases[] = {
      {"a write that fails partway",
       oldSave,
       {"-o", "a.sav", "-hp", "5", "-mp", "6"},
       "Wendrake: a.sav: File too large\n",
       1,
       {{"a.sav", old}},
       true},
      {"a new file that cannot be written",
       nullptr,
       {"-hp", "5"},
       "Wendrake: note: -hp: edits un-named.sav, as no -o came before\n"
       "Wendrake: un-named.sav: File too large\n",
       1,
       {},
       true},
      {"a target in a missing folder",
       oldSave,
       {"-o", "missing/a.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
       "Wendrake: missing/a.sav: its folder missing/: No such file or "
       "directory\n",
       1,
       {{"a.sav", old}}},
      {"a folder as target",
       [] {
         makeFiles({{"un-named.sav", kFolder}});
       },
       {"-hp", "5"},
       "Wendrake: note: -hp: edits un-named.sav, as no -o came before\n"
       "Wendrake: un-named.sav: Is a directory\n",
       1,
       {{"un-named.sav", kFolder}}},
      {"a folder as the file to open",
       [] {
         makeFiles({{"a.sav", kFolder}});
       },
       {"-o", "a.sav", "-hp", "5"},
       "Wendrake: a.sav: Is a directory\n",
       1,
       {{"a.sav", kFolder}}},
      {"a name of 255 bytes",
       nullptr,
       {"-o", longest, "-hp", "5"},
       "",
       0,
       {{longest, saved(zeroRecord(), hp5)}}},
      {"a name of 256 bytes",
       nullptr,
       {"-o", tooLong, "-hp", "5"},
       "Wendrake: " + tooLong + ": File name too long\n",
       1,
       {}},
      {"a target reached through a symbolic link",
       [&] {
         writeFile("real.sav", old);
         ASSERT_EQ(::symlink("real.sav", "link.sav"), 0);
       },
       {"-o", "link.sav", "-hp", "5"},
       "Wendrake: link.sav: 606 bytes, longer than a save; the old file is "
       "kept as real.sav~ beside the file it links to\n",
       0,
       {{"link.sav", link + "real.sav"},
        {"real.sav", saved(sampleRecord(), hp5)},
        {"real.sav~", old}}},
      {"a device that takes every write",
       [] { makeDevice("null.sav", 3); },
       {"-o", "null.sav", "-hp", "5"},
       "",
       0,
       {{"null.sav", kDevice}},
       false,
       true},
      {"a device that takes no write",
       [] { makeDevice("full.sav", 7); },
       {"-o", "full.sav", "-hp", "5", "-o", "a.sav", "-hp", "5"},
       "Wendrake: full.sav: No space left on device\n",
       1,
       {{"full.sav", kDevice}},
       false,
       true},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.title);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.title << '\n';
      continue;
    }
    ScratchFolder folder;
    if (c.prepare)
      c.prepare();
    ProgramRun result =
        runWendrake(c.args, "", c.noRoom ? noRoomToWrite : nullptr);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(filesIn("."), c.after);
  }
}

TEST(Faults, ReplacedSaveKeepsItsPermissionBits) {
  for (mode_t mode : {0400u, 0640u, 02604u, 04755u}) {
    SCOPED_TRACE(mode);
    // Only root may replace a save that its owner cannot write; others are
    // refused, as the tests of a player's permissions show.
    if (!(mode & S_IWUSR) && ::geteuid() != 0)
      continue;
    ScratchFolder folder;
    writeFile("a.sav", bytesOf(sampleRecord()));
    ASSERT_EQ(::chmod("a.sav", mode), 0);
    ProgramRun result = runWendrake({"-o", "a.sav", "-hp", "5"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(filesIn("."),
              (Files{{"a.sav", saved(sampleRecord(), [](saveData &r) {
                        r.playerStats[HP] = 5;
                      })}}));
    struct stat st;
    ASSERT_EQ(::stat("a.sav", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(Faults, ASaveThatIsTheRunsOwnOutputPipeDoesNotHang) {
  // The run holds the write end of its standard output, so reading that
  // pipe to its end would wait for ever: it holds nothing to read, and
  // reads as the all-zero record.
  ScratchFolder folder;
  writeFile("doc.json", "{\"posX\": 7}");
  ProgramRun result = runWendrake({"-o", "/dev/stdout", "-import", "doc.json"});
  EXPECT_EQ(result.out, saved(zeroRecord(), [](saveData &r) { r.posX = 7; }));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"doc.json", "{\"posX\": 7}"}}));
}

// A FIFO at the save's name is read as its writer writes, and written in
// place; it is never waited on to be opened, so one that no one writes
// holds nothing, and one that no one reads is refused at once.
TEST(Faults, AFifoIsReadAsASaveAndWrittenInPlace) {
  ScratchFolder folder;
  ASSERT_EQ(::mkfifo("pipe.sav", 0600), 0);
  ProgramRun alone =
      runWendrake({"-o", "pipe.sav", "-hp", "5"}, "", [] { ::alarm(10); });
  EXPECT_EQ(alone.err, "Wendrake: pipe.sav: No such device or address\n");
  EXPECT_EQ(alone.status, 1);

  // The other end, as a program that feeds the save in and takes what is
  // written back holds it: open both ways, the save in it already.
  int other = ::open("pipe.sav", O_RDWR);
  ASSERT_GE(other, 0);
  std::string sample = bytesOf(sampleRecord());
  ASSERT_EQ(::write(other, sample.data(), sample.size()),
            static_cast<ssize_t>(sample.size()));
  ProgramRun result = runWendrake(
      {"-o", "pipe.sav", "-hp", "5", "-schest", "0"}, "", [] { ::alarm(10); });
  char written[kRecordSize + 1];
  ssize_t n = ::read(other, written, sizeof written);
  ::close(other);
  EXPECT_EQ(result.out, "Chest status: opened");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::string(written, n > 0 ? n : 0),
            saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 5; }));
  EXPECT_EQ(filesIn("."), (Files{{"pipe.sav", kFifo}}));
}

const std::string kSample = bytesOf(sampleRecord());

// A folder that takes new names but lets none go (chattr +a): the run
// fails, and names each file of its own that it could not take away.
TEST(Faults, WhatAFailureCannotRemoveIsNamed) {
  NEEDS_ROOT();
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  if (std::system("chattr +a . 2>/dev/null") != 0)
    GTEST_SKIP() << "this file system has no append-only folders";
  ProgramRun result = runWendrake({"-backup", "-o", "a.sav", "-hp", "5"});
  Files files = filesIn(".");
  std::system("chattr -a .");
  EXPECT_EQ(result.status, 1);
  // The failure, then each name left, in the order the run took them back.
  std::set<std::string> told = {
      "Wendrake: a.sav: cannot make a backup: Operation not permitted",
      "Wendrake: a.sav: cannot remove its lock file .Wendrake-lock: "
      "Operation not permitted"};
  files.erase("a.sav");
  EXPECT_EQ(files.erase(".Wendrake-lock"), 1u);
  for (const auto &file : files)
    told.insert("Wendrake: " + file.first +
                ": left behind: it could not be put back or removed");
  std::set<std::string> lines;
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);)
    lines.insert(line);
  EXPECT_EQ(lines, told);
  EXPECT_EQ(result.err.rfind("Wendrake: a.sav: cannot make a backup", 0), 0u);
  EXPECT_EQ(files.size(), 2u); // the new record, and the backup's link
  EXPECT_EQ(readFile("a.sav"), kSample);
}

} // namespace
