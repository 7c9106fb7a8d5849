// The safe replace against what the system can throw at it: descriptor
// links, other owners, read-only saves, long paths, mount points, signals,
// file-size limits and runs in parallel. Every case runs the real program,
// but for the long wait for a lock, whose seconds pass in memory.
#include "cli/walk.h"
#include "platform/linux/linux_system.h"
#include "platform/memory/memory_system.h"
#include "save/savefile.h"
#include "save/tempfile.h"
#include "support/faulty_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wendrake;

namespace fs = std::filesystem;

namespace {

const std::string kSample = bytesOf(sampleRecord());

struct stat statOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SavePath, EditsTheFileBehindADescriptorLink) {
  // Longer than the 64 bytes that /proc claims for its links.
  const std::string folderName(120, 'H');
  const std::string leaf = std::string(120, 'H') + ".sav.bak";
  struct Case {
    const char *title;
    std::string name; // given to -o
    int fd;           // where the child has the save open
  };
  const Case cases[] = {
      {"/dev/fd/N", "/dev/fd/7", 7},
      {"/proc/self/fd/N", "/proc/self/fd/7", 7},
      {"/dev/stdin", "/dev/stdin", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    fs::create_directory(folderName);
    std::string path = folder.path() + "/" + folderName + "/" + leaf;
    writeFile(path, kSample);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int target = c.fd;
    ProgramRun result = runWendrake({"-o", c.name, "-gold", "11"}, "",
                                    [fd, target] { ::dup2(fd, target); });
    ::close(fd);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(filesUnder("."), (Files{{folderName, kFolder},
                                      {folderName + "/" + leaf,
                                       saved(sampleRecord(), [](saveData &r) {
                                         r.playerStats[GOLD] = 11;
                                       })}}));
  }
}

TEST(SavePath, RefusesADescriptorLinkToADeletedFile) {
  ScratchFolder folder;
  writeFile("gone.sav", kSample);
  int fd = ::open("gone.sav", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink("gone.sav"), 0);
  ProgramRun result =
      runWendrake({"-o", "/dev/fd/7", "-hp", "5"}, "", [fd] { ::dup2(fd, 7); });
  ::close(fd);
  EXPECT_EQ(result.err, "Wendrake: /dev/fd/7: the file behind its link has no "
                        "name to be replaced by\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(filesUnder("."), Files{});
}

// A group that nobody is made a member of, for the shared save.
constexpr gid_t kSharedGroup = 4242;

TEST(SavePath, ReplaceKeepsTheOwnerAndGroup) {
  NEEDS_ROOT();
  struct Case {
    const char *title;
    uid_t owner;
    gid_t group;
    std::function<void()> asUser; // who runs Wendrake
    uid_t ownerAfter;
    gid_t groupAfter;
  };
  const Case cases[] = {
      {"root edits a player's save", kNobody, kNoGroup, nullptr, kNobody,
       kNoGroup},
      {"a member of the save's group edits it", 0, kSharedGroup,
       [] { becomeNobody({kSharedGroup}); }, kNobody, kSharedGroup},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 0777), 0);
    writeFile("a.sav", kSample);
    ASSERT_EQ(::chown("a.sav", c.owner, c.group), 0);
    ASSERT_EQ(::chmod("a.sav", 0660), 0);
    ProgramRun result = runWendrake({"-o", "a.sav", "-hp", "5"}, "", c.asUser);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)}}));
    struct stat st = statOf("a.sav");
    EXPECT_EQ(st.st_uid, c.ownerAfter);
    EXPECT_EQ(st.st_gid, c.groupAfter);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
}

TEST(SavePath, PermissionsHoldForAPlayer) {
  NEEDS_ROOT();
  struct Case {
    const char *title;
    mode_t folderMode;
    mode_t saveMode;
    std::string err;
    int status;
    bool replaced;
  };
  const Case cases[] = {
      {"a read-only save", 0777, 0444, "Wendrake: a.sav: Permission denied\n",
       1, false},
      {"a folder that takes no new file", 0555, 0666,
       "Wendrake: a.sav: cannot create a temporary file in its folder: "
       "Permission denied\n",
       1, false},
      // No lock can be taken on a folder that cannot be read, and parallel
      // runs would lose edits without one.
      {"a folder that cannot be read", 0333, 0666,
       "Wendrake: a.sav: cannot lock a folder it may not read: Permission "
       "denied\n",
       1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 0755), 0);
    fs::create_directory("saves");
    writeFile("saves/a.sav", kSample);
    ASSERT_EQ(::chown("saves/a.sav", kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod("saves/a.sav", c.saveMode), 0);
    ASSERT_EQ(::chmod("saves", c.folderMode), 0);
    ASSERT_EQ(::chdir("saves"), 0);
    ProgramRun result =
        runWendrake({"-o", "a.sav", "-hp", "5"}, "", [] { becomeNobody(); });
    ASSERT_EQ(::chdir(".."), 0);
    ASSERT_EQ(::chmod("saves", 0755), 0);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(filesIn("saves"),
              (Files{{"a.sav", c.replaced ? sampleWithHp(5) : kSample}}));
  }
}

TEST(SavePath, SavesAnyPathTheSystemCanOpen) {
  ScratchFolder folder;
  // Folders until the whole path of the save is 4,091 bytes long.
  std::string path = folder.path();
  const std::size_t total = 4091;
  const std::string leaf = "a.sav";
  while (path.size() + 1 + leaf.size() < total) {
    std::size_t room = total - path.size() - 1 - leaf.size() - 1;
    path +=
        "/" +
        std::string(std::min<std::size_t>(200, std::max<std::size_t>(room, 1)),
                    'd');
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path.size();
  }
  path += "/" + leaf;
  ASSERT_EQ(path.size(), total);
  ProgramRun result =
      runWendrake({"-o", path, "-hp", "5", "-hp", "6", "-list"}, "/dev/null");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::string folderOfSave = path.substr(0, path.size() - leaf.size() - 1);
  int dir = ::open(folderOfSave.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  int fd = ::openat(dir, leaf.c_str(), O_RDONLY);
  ::close(dir);
  ASSERT_GE(fd, 0);
  char bytes[kRecordSize + 1];
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  EXPECT_EQ(std::string(bytes, n > 0 ? n : 0),
            saved(zeroRecord(), [](saveData &r) { r.playerStats[HP] = 6; }));
}

// For a child: a mount of the file source over target, seen by that child
// alone; it ends with status 125 where no mount namespace can be made. Its
// run is made with the turn to mount held (MountsTurn).
std::function<void()> mountOver(const char *source, const char *target) {
  return [source, target] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source, target, nullptr, MS_BIND, nullptr) != 0)
      ::_exit(125);
  };
}

TEST(SavePath, ASaveThatIsAMountPointIsReportedPlainly) {
  NEEDS_ROOT();
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  writeFile("b.sav", "mounted");
  MountsTurn turn;
  ProgramRun result =
      runWendrake({"-o", "a.sav", "-hp", "5"}, "", mountOver("b.sav", "a.sav"));
  if (result.status == 125)
    GTEST_SKIP() << "this machine cannot make a mount namespace";
  EXPECT_EQ(result.err, "Wendrake: a.sav: cannot replace a file that is a "
                        "mount point of its own: Device or resource busy\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}, {"b.sav", "mounted"}}));
}

// The backup is made before the replace is tried; when the replace then
// fails, the older backup comes back, and a numbered one goes again.
TEST(SavePath, AReplaceThatFailsTakesItsBackupBack) {
  NEEDS_ROOT();
  const Files backups[] = {{{"a.sav~", "an older backup"}},
                           {{"a.sav.~1~", "an older backup"}}};
  for (const Files &older : backups) {
    SCOPED_TRACE(older.begin()->first);
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    makeFiles(older);
    MountsTurn turn;
    ProgramRun result = runWendrake({"-backup", "-o", "a.sav", "-hp", "5"}, "",
                                    mountOver("a.sav", "a.sav"));
    if (result.status == 125)
      GTEST_SKIP() << "this machine cannot make a mount namespace";
    EXPECT_EQ(result.err, "Wendrake: a.sav: cannot replace a file that is a "
                          "mount point of its own: Device or resource busy\n");
    EXPECT_EQ(result.status, 1);
    Files expected = older;
    expected["a.sav"] = kSample;
    EXPECT_EQ(filesIn("."), expected);
  }
}

TEST(SavePath, AFileSizeLimitIsAFailedWrite) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  ProgramRun result = runWendrake({"-o", "a.sav", "-hp", "5"}, "", [] {
    // The limit with the default action, as a shell's ulimit -f leaves it.
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit none = {0, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
  });
  EXPECT_EQ(result.err, "Wendrake: a.sav: File too large\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
}

// AddressSanitizer takes SIGSEGV, SIGBUS and SIGFPE for its own reports of
// a fault, which may wait forever on a lock of its allocator when the
// signal comes from outside while the program is in it: not sent there.
bool takenBySanitizer(int sig) {
  return kSanitized && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE);
}

// In a child about to run the program: nothing to read, nothing shown, and
// no core file from a signal that makes one.
void quietChild() {
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// Starts a run that edits a.sav with -backup, in a folder that holds only
// the sample as a.sav and older as its older backup.
pid_t startBackupOverAnOlderOne(const std::string &older) {
  for (const auto &file : filesIn("."))
    ::unlink(file.first.c_str());
  writeFile("a.sav", kSample);
  writeFile("a.sav~", older);
  const char *program = programPath();
  pid_t pid = ::fork();
  if (pid == 0) {
    quietChild();
    ::execl(program, "Wendrake", "-backup", "-o", "a.sav", "-hp", "5", nullptr);
    ::_exit(127);
  }
  return pid;
}

// A fault of the program's own, which the kernel raises, ends it as it
// would have ended without the cleanup, which then trusts nothing it holds:
// its temporary file stays, for the next run to take away. The same signal
// sent by another process is cleaned up after. Each comes while the new
// record is synced under its temporary name.
TEST(SavePath, OnlyASignalSentByAnotherProcessIsCleanedUpAfter) {
  if (takenBySanitizer(SIGSEGV))
    GTEST_SKIP() << "the sanitizer takes the signals of faults";
  struct Fault {
    static int byKernel(const char *call) {
      if (std::strcmp(call, "fsync") == 0)
        *static_cast<volatile int *>(nullptr) = 0;
      return 0;
    }
    static int sent(const char *call) {
      if (std::strcmp(call, "fsync") == 0)
        ::kill(::getpid(), SIGSEGV);
      return 0;
    }
  };
  for (bool byKernel : {true, false}) {
    SCOPED_TRACE(byKernel ? "raised by the kernel" : "sent");
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    pid_t pid = ::fork();
    if (pid == 0) {
      quietChild();
      os::injectSystemCallFaults(byKernel ? Fault::byKernel : Fault::sent);
      std::ostringstream out, err;
      wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5"}, out, err);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    int temporaries = 0;
    for (const auto &file : filesIn("."))
      temporaries += isTemporaryName(file.first);
    EXPECT_EQ(temporaries, byKernel ? 1 : 0);
    EXPECT_EQ(readFile("a.sav"), kSample);
  }
}

TEST(SavePath, FatalSignalsLeaveNoTemporaryFile) {
  ScratchFolder folder;
  // Many writes, each forced by a listing, so that a kill at a random
  // moment often falls inside one.
  std::vector<std::string> args = {"-o", "a.sav"};
  for (int hp = 1; hp <= 400; ++hp)
    args.insert(args.end(), {"-hp", std::to_string(hp), "-list"});
  std::vector<char *> argv = {const_cast<char *>("Wendrake")};
  for (std::string &arg : args)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  const char *program = programPath();
  std::mt19937 random(std::random_device{}());
  for (int sig : {SIGINT,   SIGTERM,      SIGHUP,  SIGPIPE,   SIGQUIT, SIGALRM,
                  SIGUSR1,  SIGUSR2,      SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR,   SIGABRT,      SIGBUS,  SIGSEGV,   SIGILL,  SIGFPE,
                  SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    if (takenBySanitizer(sig))
      continue;
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", round " +
                   std::to_string(round));
      writeFile("a.sav", kSample);
      pid_t pid = ::fork();
      if (pid == 0) {
        quietChild();
        ::execv(program, argv.data());
        ::_exit(127);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      ::kill(pid, sig);
      int status = 0;
      ::waitpid(pid, &status, 0);
      // Ended by the signal, unless it was done before the signal came.
      if (WIFSIGNALED(status))
        EXPECT_EQ(WTERMSIG(status), sig);
      else
        EXPECT_EQ(WEXITSTATUS(status), 0);
      Files files = filesIn(".");
      ASSERT_EQ(files.size(), 1u) << files.rbegin()->first;
      std::string save = files["a.sav"];
      saveData record = recordOf(save);
      std::int32_t hp = record.playerStats[HP];
      EXPECT_TRUE(save == kSample || save == sampleWithHp(hp)) << hp;
    }
  }
}

// Killed at any moment of its first write, a run with -backup leaves the
// save as it was with the older backup, or the new save with the old one
// as its backup: never a backup of the new, and never the older lost. The
// signals of faults count too, when another process sends them.
TEST(SavePath, ARunKilledWhileItKeepsABackupLosesNoBackup) {
  ScratchFolder folder;
  const std::string older = sampleWithHp(77);
  std::mt19937 random(std::random_device{}());
  const int signals[] = {SIGTERM, SIGRTMIN + 1, SIGABRT, SIGBUS,
                         SIGSEGV, SIGILL,       SIGFPE};
  for (int round = 0; round < 210; ++round) {
    int sig = signals[round % std::size(signals)];
    if (takenBySanitizer(sig))
      continue;
    SCOPED_TRACE(std::string(strsignal(sig)) + ", round " +
                 std::to_string(round));
    pid_t pid = startBackupOverAnOlderOne(older);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
    Files files = filesIn(".");
    if (files["a.sav"] == kSample)
      EXPECT_EQ(files, (Files{{"a.sav", kSample}, {"a.sav~", older}}));
    else
      EXPECT_EQ(files,
                (Files{{"a.sav", sampleWithHp(5)}, {"a.sav~", kSample}}));
  }
}

// SIGKILL cannot be caught: a run killed so between setting the older
// backup aside and the replace leaves it under a name of its own, which the
// next run that writes that save settles before it reads it, and whose edit
// it then makes. Where the killed run had replaced the save, what its
// backup holds is the save as that run found it, and the older backup is
// kept under a name of its own: no backup is lost. The killed run's
// temporary files go with the next run, but for a link of the save
// (.Wendrake-XXXXXX), which is another name of it.
TEST(SavePath, AnOlderBackupSetAsideByARunKilledIsSettledByTheNext) {
  ScratchFolder folder;
  const std::string older = sampleWithHp(77);
  std::mt19937 random(std::random_device{}());
  int setAside = 0;
  const std::string cutShort =
      "a run cut short had set this older backup aside";
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = startBackupOverAnOlderOne(older);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    bool wasSetAside = filesIn(".").count("a.sav~.Wendrake-older");
    bool replaced = readFile("a.sav") != kSample;
    setAside += wasSetAside;
    // The killed run's temporary files: those of one name go with the next
    // run, and a link of the save stays.
    std::set<std::string> linked;
    int dead = 0;
    for (const auto &file : filesIn(".")) {
      struct stat st;
      if (!isTemporaryName(file.first) || ::lstat(file.first.c_str(), &st) != 0)
        continue;
      if (st.st_nlink == 1)
        ++dead;
      else
        linked.insert(file.first);
    }

    ProgramRun next = runWendrake({"-o", "a.sav", "-mp", "1"});
    EXPECT_EQ(next.status, 0) << next.err;
    std::string told =
        dead == 0 ? ""
                  : "Wendrake: a.sav: removed " + std::to_string(dead) +
                        (dead == 1 ? " temporary file" : " temporary files") +
                        " that runs ended from outside had left in its "
                        "folder\n";
    told += !wasSetAside ? ""
            : replaced
                ? "Wendrake: a.sav~.Wendrake-older: kept as a.sav~.~1~: " +
                      cutShort +
                      ", and a.sav~ no longer holds the save as it is: whether "
                      "it is still needed cannot be told\n"
                : "Wendrake: a.sav~: put back: " + cutShort +
                      " as a.sav~.Wendrake-older\n";
    EXPECT_EQ(next.err, told);
    Files files = filesIn(".");
    for (auto at = files.begin(); at != files.end();) {
      EXPECT_TRUE(!isTemporaryName(at->first) || linked.count(at->first))
          << at->first << " is left";
      at = linked.count(at->first) ? files.erase(at) : ++at;
    }
    auto mp1 = [](std::string bytes) {
      return saved(recordOf(bytes), [](saveData &r) { r.playerStats[MP] = 1; });
    };
    if (!replaced)
      EXPECT_EQ(files, (Files{{"a.sav", mp1(kSample)}, {"a.sav~", older}}));
    else if (wasSetAside)
      EXPECT_EQ(files, (Files{{"a.sav", mp1(sampleWithHp(5))},
                              {"a.sav~", kSample},
                              {"a.sav~.~1~", older}}));
    else
      EXPECT_EQ(files,
                (Files{{"a.sav", mp1(sampleWithHp(5))}, {"a.sav~", kSample}}));
  }
  std::cout << "older backups found set aside: " << setAside << " of 200\n";
}

// The game saves while a run holds what it read (its -import waits on a
// FIFO): the run writes nothing over the game's save, and says so.
TEST(SavePath, ASaveWrittenByAnotherProgramMeanwhileIsNotWrittenOver) {
  const std::string game = sampleWithHp(999);
  struct Row {
    const char *title;
    std::function<void()> save; // as the game saves
  };
  const Row rows[] = {
      {"replaced, as a careful game saves",
       [&] {
         writeFile("game.tmp", game);
         ASSERT_EQ(::rename("game.tmp", "a.sav"), 0);
       }},
      {"rewritten in place, at the same size",
       [&] {
         int fd = ::open("a.sav", O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, game.data(), game.size(), 0),
                   static_cast<ssize_t>(game.size()));
         ::close(fd);
       }},
      {"rewritten in place, its time of writing put back",
       [&] {
         struct stat before;
         ASSERT_EQ(::stat("a.sav", &before), 0);
         int fd = ::open("a.sav", O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, game.data(), game.size(), 0),
                   static_cast<ssize_t>(game.size()));
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.title);
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    ASSERT_EQ(::mkfifo("doc.json", 0600), 0);
    ProgramRun result;
    std::thread run([&result] {
      result = runWendrake({"-o", "a.sav", "-backup", "-import", "doc.json"},
                           "", [] { ::alarm(10); });
    });
    // Open once the run has read the save and waits on the document; a run
    // that never comes to it fails the case after ten seconds, not hangs.
    int doc = openFifoToWrite("doc.json");
    if (doc < 0) {
      run.join();
      FAIL() << "the run never read its document: " << result.err;
    }
    row.save();
    const std::string text = R"({"posX": 5})";
    ASSERT_EQ(::write(doc, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    ::close(doc);
    run.join();
    EXPECT_EQ(result.err, "Wendrake: a.sav: changed since it was read "
                          "(another program saved it); nothing written\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", game}, {"doc.json", kFifo}}));
  }
}

// A signal that whoever started the run ignores stays ignored, as under
// nohup: hangups while the run waits on its document, its cleanup set up
// by a first write, end nothing, and the edit is written.
TEST(SavePath, ASignalIgnoredByWhoeverStartedTheRunStaysIgnored) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  ASSERT_EQ(::mkfifo("doc.json", 0600), 0);
  ProgramRun result;
  std::thread run([&result] {
    result = runWendrake(
        {"-o", "a.sav", "-hp", "1", "-o", "a.sav", "-import", "doc.json"}, "",
        [] {
          ::signal(SIGHUP, SIG_IGN);
          ::alarm(10);
          writeFile("pid", std::to_string(::getpid()));
        });
  });
  int doc = openFifoToWrite("doc.json");
  if (doc < 0) {
    run.join();
    FAIL() << "the run never read its document: " << result.err;
  }
  pid_t pid = std::stoi(readFile("pid"));
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string text = R"({"posX": 5})";
  ASSERT_EQ(::write(doc, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  ::close(doc);
  run.join();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile("a.sav"), saved(recordOf(kSample), [](saveData &r) {
              r.playerStats[HP] = 1;
              r.posX = 5;
            }));
}

// A run in a process that goes on after it (the page's, a fuzzer's) leaves
// that process's signals as it found them: the actions it had for every
// signal the cleanup takes, and for SIGXFSZ, which a write ignores, and its
// signal mask; for each of two runs that write, one after the other.
extern "C" void wendrakeTestsOwnHandler(int) {}

TEST(SavePath, ARunPutsBackTheSignalActionsItFound) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  struct sigaction own;
  std::memset(&own, 0, sizeof own);
  own.sa_handler = wendrakeTestsOwnHandler;
  const int watched[] = {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGXFSZ};
  struct sigaction before[std::size(watched)];
  for (std::size_t k = 0; k < std::size(watched); ++k)
    ASSERT_EQ(::sigaction(watched[k], &own, &before[k]), 0);
  sigset_t maskBefore, maskAfter;
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &maskBefore), 0);
  for (int hp : {5, 6}) {
    std::ostringstream out, err;
    ASSERT_EQ(wendrake::run({"Wendrake", "-o", "a.sav", "-backup", "-hp",
                             std::to_string(hp)},
                            out, err),
              0)
        << err.str();
    for (int sig : watched) {
      struct sigaction now;
      ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
      EXPECT_EQ(now.sa_handler, wendrakeTestsOwnHandler) << strsignal(sig);
    }
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &maskAfter), 0);
    for (int sig = 1; sig < NSIG; ++sig)
      EXPECT_EQ(sigismember(&maskAfter, sig), sigismember(&maskBefore, sig))
          << strsignal(sig);
  }
  EXPECT_EQ(readFile("a.sav"), sampleWithHp(6));
  for (std::size_t k = 0; k < std::size(watched); ++k)
    ::sigaction(watched[k], &before[k], nullptr);
}

// A run that only reads takes no lock: neither waits for one, nor holds
// one that a run writing from its output would wait for.
TEST(SavePath, ARunThatOnlyReadsTakesNoLock) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  int held = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ProgramRun result = runWendrake(
      {"-o", "a.sav", "-schest", "1", "-dry", "-o", "a.sav", "-hp", "5"});
  ::close(held);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Chest status: not opened\na.sav: .playerStats.HP: 100 -> 5\n"
            "a.sav: .isLoaded: 0 -> 1\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
}

// A player's round trip through another program, each time: the second
// run locks only once the first has let go of the save it reads.
TEST(SavePath, AnEditThroughAPipeOfItsOwnOutputWorksEveryTime) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  std::string program = programPath();
  for (int gold = 1; gold <= 30; ++gold) {
    SCOPED_TRACE(gold);
    std::string line =
        program + " -o a.sav -json | sed 's/\"GOLD\": [0-9]*/\"GOLD\": " +
        std::to_string(gold) + "/' | " + program + " -o a.sav -import -";
    ASSERT_EQ(std::system(("(" + line + ") </dev/null").c_str()), 0);
    EXPECT_EQ(readFile("a.sav"), saved(sampleRecord(), [gold](saveData &r) {
                r.playerStats[GOLD] = gold;
              }));
  }
}

TEST(SavePath, RunsInParallelKeepEveryEdit) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  const int runs = 12;
  std::vector<std::thread> threads;
  std::vector<ProgramRun> results(runs);
  for (int k = 0; k < runs; ++k)
    threads.emplace_back([&results, k] {
      results[k] =
          runWendrake({"-o", "a.sav", "-item", std::to_string(k), "-1"});
    });
  for (std::thread &t : threads)
    t.join();
  for (const ProgramRun &result : results)
    EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(filesIn("."),
            (Files{{"a.sav", saved(sampleRecord(), [](saveData &r) {
                      for (int k = 0; k < runs; ++k)
                        r.playerItems[k] = -1;
                    })}}));
}

TEST(SavePath, RunsThatOpenSavesInOpposedOrdersDoNotDeadlock) {
  ScratchFolder folder;
  makeFiles({{"A", kFolder},
             {"B", kFolder},
             {"A/a.sav", kSample},
             {"B/b.sav", kSample}});
  // Each run holds one folder's lock at a time, so these never wait on
  // each other for long, and every edit is kept.
  const int pairs = 6;
  std::vector<std::thread> threads;
  std::vector<ProgramRun> results(2 * pairs);
  for (int k = 0; k < pairs; ++k) {
    std::string first = std::to_string(k + 1), second = std::to_string(k + 21);
    threads.emplace_back([&results, k, first] {
      results[2 * k] = runWendrake({"-o", "A/a.sav", "-item", first, "-1", "-o",
                                    "B/b.sav", "-item", first, "-1"});
    });
    threads.emplace_back([&results, k, second] {
      results[2 * k + 1] =
          runWendrake({"-o", "B/b.sav", "-item", second, "-2", "-o", "A/a.sav",
                       "-item", second, "-2"});
    });
  }
  for (std::thread &t : threads)
    t.join();
  for (const ProgramRun &result : results)
    EXPECT_EQ(result.status, 0) << result.err;
  std::string both = saved(sampleRecord(), [](saveData &r) {
    for (int k = 0; k < pairs; ++k) {
      r.playerItems[k + 1] = -1;
      r.playerItems[k + 21] = -2;
    }
  });
  EXPECT_EQ(filesUnder("."), (Files{{"A", kFolder},
                                    {"A/a.sav", both},
                                    {"B", kFolder},
                                    {"B/b.sav", both}}));
}

// Another editor of the folder that does not let go: a run waits ten
// seconds of its system's clock for it, then stops, and writes nothing. In
// memory those seconds pass without the test's waiting for them; on the
// disk, a real lock of the folder keeps a short wait out the same way.
TEST(SavePath, ARunWaitsTenSecondsForTheLock) {
  {
    os::MemorySystem m;
    m.makeFile("a.sav", kSample);
    SystemInUse use(m);
    ErrorOr<int> held = os::host().openFolder(os::kWorkingFolder, ".");
    ASSERT_TRUE(held);
    ASSERT_EQ(*os::host().tryLock(*held), os::Lock::Taken);
    auto start = os::host().now();
    std::ostringstream out, err;
    int status = wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5", "-list"},
                               out, err);
    auto waited = os::host().now() - start;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(
        err.str(),
        "Wendrake: note: a.sav: waiting for another run (its folder ./)\n"
        "Wendrake: a.sav: its folder ./: locked by another program or run\n");
    EXPECT_EQ(status, 1);
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(11));
    EXPECT_EQ(m.namesIn("."), std::vector<std::string>{"a.sav"});
    EXPECT_EQ(m.bytesNow(*m.fileAt("a.sav")), kSample);
  }
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  int held = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    SaveFile save(std::chrono::milliseconds(30));
    saveData record;
    EXPECT_EQ(save.open("a.sav", record, true).code,
              make_error_code(SaveErrc::locked));
  }
  ::close(held);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
}

} // namespace
