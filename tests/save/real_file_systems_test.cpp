// The promises on real file systems, made in images of their own: a power
// cut at a random moment of a run on ext4 and xfs, by the shutdown ioctl
// without flushing the log, after a game's unsynced write; a game that
// saves at a random moment of a run, on ext4, xfs and tmpfs; and every
// kind of backup on FAT cards, through FUSE where the kernel has no
// driver. As root, where loop devices and FUSE can be had; each case says
// why where it cannot run.
#include "cli/walk.h"
#include "platform/linux/linux_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace wendrake;

namespace {

const std::string kSample = bytesOf(sampleRecord());
const std::string kAbsent = "(absent)";

#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
constexpr __u32 kNoLogFlush = 2; // FSOP_GOING_FLAGS_NOLOGFLUSH

bool shell(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool have(const char *program) {
  return shell(std::string("command -v ") + program);
}

// An image file in the working folder, with a file system made on it, and
// mounted at "m" while mounted() holds. It holds the turn to mount for all
// its life (support.h says why).
class Image {
public:
  enum Kind { Ext4, Xfs, ExFat, Fat, Tmpfs };

  // Why the image cannot be had here, or "".
  std::string make(Kind kind) {
    kind_ = kind;
    struct Tools {
      const char *make, *mount;
      const char *size;
    };
    const Tools tools[] = {
        {"mkfs.ext4 -q", "mount -o loop", "64M"},
        {"mkfs.xfs -q", "mount -o loop", "320M"},
        {"mkfs.exfat", "mount.exfat-fuse", "32M"},
        {"mkfs.vfat", "fusefat -o rw+", "32M"},
        {"", "mount -t tmpfs -o size=64M tmpfs", ""},
    };
    const Tools &t = tools[kind];
    if (!isRoot())
      return "loop devices and mounts need root";
    if (kind == Tmpfs) {
      ::mkdir("m", 0755);
      mount_ = t.mount;
      return mount() ? "" : "cannot mount a tmpfs";
    }
    std::string maker =
        std::string(t.make).substr(0, std::strcspn(t.make, " "));
    if (!have(maker.c_str()))
      return maker + " is not installed";
    if (!shell(std::string("truncate -s ") + t.size + " image") ||
        !shell(std::string(t.make) + " image"))
      return std::string("cannot make ") + maker + " on an image";
    ::mkdir("m", 0755);
    mount_ = t.mount;
    if (!mount())
      return std::string("cannot mount the image by ") + t.mount;
    return "";
  }

  bool mount() {
    if (mounted_)
      return true;
    // exFAT through FUSE reads a block device: the image's loop device.
    if (kind_ == ExFat) {
      if (device_.empty()) {
        FILE *p = ::popen("losetup -f --show image", "r");
        char line[64] = {};
        if (!p || !std::fgets(line, sizeof line, p))
          return false;
        ::pclose(p);
        device_ = std::string(line, std::strcspn(line, "\n"));
      }
      mounted_ = shell(mount_ + " " + device_ + " m");
    } else if (kind_ == Tmpfs) {
      mounted_ = shell(mount_ + " m");
    } else {
      mounted_ = shell(mount_ + " image m");
    }
    return mounted_;
  }

  // A file system still busy for a moment (udev looking at its device) is
  // waited for: left mounted, it would be mounted twice by the next mount.
  // One busy for longer is let go lazily, and false is told: the next
  // mount of its image could be that file system again, shut down by a
  // cut, rather than one mounted anew.
  bool unmount() {
    if (!mounted_)
      return true;
    bool done = false;
    for (int k = 0; k < 300 && !done; ++k)
      if (!(done = shell("umount m")))
        ::usleep(100000);
    if (!done)
      shell("umount -l m");
    mounted_ = false;
    return done;
  }

  ~Image() {
    unmount();
    if (!device_.empty())
      shell("losetup -d " + device_);
  }

private:
  MountsTurn turn_; // declared first: let go last, once all is unmounted
  Kind kind_ = Ext4;
  std::string mount_, device_;
  bool mounted_ = false;
};

// What the folder m holds, without the half-made records of a run cut
// short (".Wendrake-XXXXXX") and its empty lock file, which are safe to
// delete.
Files keptIn(const std::string &folder) {
  Files files = filesIn(folder);
  for (auto at = files.begin(); at != files.end();)
    at = (at->first.size() == 16 && at->first.rfind(".Wendrake-", 0) == 0) ||
                 at->first == ".Wendrake-lock"
             ? files.erase(at)
             : ++at;
  return files;
}

std::string heldBy(const Files &files, const std::string &name) {
  auto found = files.find(name);
  return found == files.end() ? kAbsent : found->second;
}

// Writes as a game writes: in place, and never synced.
void writeAsAGame(const std::string &path, const std::string &bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

struct CutCase {
  const char *title;
  Files before;           // written and synced: an earlier run's backups
  std::string save, game; // the file the game then writes, never synced
  std::vector<std::string> args;
  const char *versionControl; // nullptr: unset
  std::string written;        // what the run writes to the save
  Files backups;              // what the backups hold once the save is new
};

TEST(RealFileSystems, APowerCutAfterAGamesUnsyncedWriteKeepsEveryPromise) {
  const std::string older = sampleWithHp(77);
  const std::string notes(3000, 'n');
  const std::string hp5 = sampleWithHp(5);
  const CutCase cases[] = {
      {"-backup over an older backup",
       {{"a.sav~", older}},
       "a.sav",
       kSample,
       {"-backup", "-o", "a.sav", "-hp", "5"},
       nullptr,
       hp5,
       {{"a.sav~", kSample}}},
      {"numbered backups",
       {{"a.sav.~1~", older}},
       "a.sav",
       kSample,
       {"-backup", "-o", "a.sav", "-hp", "5"},
       "numbered",
       hp5,
       {{"a.sav.~1~", older}, {"a.sav.~2~", kSample}}},
      {"a file that is no save",
       {},
       "notes.txt",
       notes,
       {"-o", "notes.txt", "-hp", "5"},
       nullptr,
       saved(recordOf(notes), [](saveData &r) { r.playerStats[HP] = 5; }),
       {{"notes.txt~", notes}}},
      {"a plain edit",
       {},
       "a.sav",
       kSample,
       {"-o", "a.sav", "-hp", "5"},
       nullptr,
       hp5,
       {}},
  };
  const char *given = std::getenv("WENDRAKE_POWER_CUTS");
  const int cuts = given ? std::atoi(given) : 12;
  std::mt19937 random(std::random_device{}());
  for (Image::Kind kind : {Image::Ext4, Image::Xfs}) {
    const char *system = kind == Image::Ext4 ? "ext4" : "xfs";
    SCOPED_TRACE(system);
    ScratchFolder folder;
    Image image;
    std::string why = image.make(kind);
    if (!why.empty()) {
      std::cout << "no power cuts on " << system << ": " << why << "\n";
      continue;
    }
    for (const CutCase &c : cases) {
      SCOPED_TRACE(c.title);
      auto prepare = [&] {
        shell("rm -rf m/* m/.[!.]*");
        for (const auto &file : c.before)
          writeFile("m/" + file.first, file.second);
        ::sync();
        writeAsAGame("m/" + c.save, c.game);
        ::chdir("m");
        if (c.versionControl)
          ::setenv("VERSION_CONTROL", c.versionControl, 1);
      };
      // How long a whole run takes here at most, its syncs on the image
      // included. A run just after a mount takes longer: the cuts fall
      // anywhere up to twice that.
      long took = 0;
      for (int k = 0; k < 3; ++k) {
        prepare();
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runWendrake(c.args).status, 0);
        took = std::max<long>(
            took, std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count());
        ::unsetenv("VERSION_CONTROL");
        ::chdir("..");
      }
      int newSaves = 0;
      for (int cut = 0; cut < cuts; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        ASSERT_TRUE(image.mount());
        prepare();
        int status = -1;
        std::string said;
        std::thread run([&] {
          ProgramRun cutShort = runWendrake(c.args);
          status = cutShort.status;
          said = cutShort.err;
        });
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % (2 * took + 1)));
        int fd = ::open(".", O_RDONLY | O_DIRECTORY);
        __u32 flags = kNoLogFlush;
        ASSERT_EQ(::ioctl(fd, FS_IOC_SHUTDOWN, &flags), 0);
        ::close(fd);
        run.join();
        ::unsetenv("VERSION_CONTROL");
        ::chdir("..");
        ASSERT_TRUE(image.unmount()) << "the image stayed busy after the cut";
        ASSERT_TRUE(image.mount());
        // No other program ran: what the cut did is told as a fault.
        for (const char *untrue :
             {"another program saved it", "changed during the run"})
          EXPECT_EQ(said.find(untrue), std::string::npos) << said;

        Files files = keptIn("m");
        std::string save = heldBy(files, c.save);
        files.erase(c.save);
        // An older backup set aside, which the next run settles.
        const std::string aside = c.save + "~.Wendrake-older";
        std::string setAside = heldBy(files, aside);
        files.erase(aside);
        EXPECT_TRUE(setAside == kAbsent || setAside == older);
        if (save == c.written) {
          ++newSaves;
          EXPECT_EQ(files, c.backups);
        } else {
          // Not replaced: the save as the game left it, which may be less
          // than it wrote where the cut came before the run synced it; and
          // no success told for what did not last.
          EXPECT_NE(status, 0);
          EXPECT_TRUE(save == c.game || save == kAbsent || save.empty())
              << save.size() << " bytes";
          for (const auto &file : files) {
            auto was = c.before.find(file.first);
            if (was != c.before.end() && setAside == kAbsent) {
              EXPECT_EQ(file.second, was->second) << file.first;
            } else if (was == c.before.end()) {
              // a backup made for the replace that did not come
              EXPECT_EQ(file.second, c.game) << file.first;
            }
          }
          for (const auto &file : c.before)
            EXPECT_TRUE(files.count(file.first) || setAside != kAbsent)
                << file.first;
        }

        // The next run that writes the save settles what the cut left set
        // aside, applies its edit, and loses no backup.
        ::chdir("m");
        ProgramRun next = runWendrake({"-o", c.save, "-mp", "1"});
        ::chdir("..");
        EXPECT_EQ(next.status, 0) << next.err;
        Files after = keptIn("m");
        EXPECT_FALSE(after.count(aside)) << next.err;
        std::multiset<std::string> backupsAfter, backupsBefore;
        for (const auto &file : after)
          if (file.first != c.save)
            backupsAfter.insert(file.second);
        for (const auto &file : files)
          backupsBefore.insert(file.second);
        if (setAside != kAbsent)
          backupsBefore.insert(setAside);
        // A backup's name that held the save itself (the cut came before
        // the replace) held nothing that the save does not: the edit asked
        // for no backup of it.
        for (const std::string &backup : backupsBefore) {
          if (backup != save) {
            EXPECT_TRUE(backupsAfter.count(backup)) << "a backup is lost";
          }
        }
      }
      std::cout << system << ", " << c.title << ": " << newSaves << " of "
                << cuts << " cuts left the new save\n";
      image.unmount();
    }
  }
}

// A game saves at a random moment of a run, by renaming its new save over
// the old one or by writing it in place: its save is never lost while the
// run says it saved. It lands before the run reads it (the run then keeps
// the game's gold), after the run's replace (the game's then stands), or
// in between, where the run refuses and writes nothing. Where names can be
// swapped in one step, the run swaps its file in and looks at what came
// out; WENDRAKE_RENAME_ALONE has it rename, as where they cannot, and only
// counts what is lost. WENDRAKE_GAME_RACES sets the runs of each case.
TEST(RealFileSystems, AGameSavingDuringARunIsNeverLost) {
  const char *given = std::getenv("WENDRAKE_GAME_RACES");
  const int races = given ? std::atoi(given) : 150;
  const bool renameAlone = std::getenv("WENDRAKE_RENAME_ALONE") != nullptr;
  if (renameAlone)
    os::injectSystemCallFaults([](const char *call) {
      return std::strcmp(call, "renameat2(RENAME_EXCHANGE)") == 0 ? EINVAL : 0;
    });
  std::mt19937 random(std::random_device{}());
  for (Image::Kind kind : {Image::Ext4, Image::Xfs, Image::Tmpfs}) {
    const char *system = kind == Image::Ext4  ? "ext4"
                         : kind == Image::Xfs ? "xfs"
                                              : "tmpfs";
    SCOPED_TRACE(system);
    ScratchFolder folder;
    Image image;
    std::string why = image.make(kind);
    if (!why.empty()) {
      std::cout << "no game races on " << system << ": " << why << "\n";
      continue;
    }
    ::chdir("m");
    auto edit = [] {
      std::ostringstream out, err;
      int status =
          wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5"}, out, err);
      return std::make_pair(status, err.str());
    };
    // How long a run takes here, at most of a few: the game's moment falls
    // anywhere up to half as long again.
    long took = 0;
    for (int k = 0; k < 5; ++k) {
      writeFile("a.sav", kSample);
      auto started = std::chrono::steady_clock::now();
      edit();
      took = std::max<long>(
          took, std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count());
    }
    for (bool byRename : {true, false}) {
      int lost = 0, refused = 0;
      for (int race = 1; race <= races; ++race) {
        SCOPED_TRACE(std::string(byRename ? "by rename" : "in place") +
                     ", race " + std::to_string(race));
        writeFile("a.sav", kSample);
        ::unlink("game.tmp");
        saveData game = sampleRecord();
        game.playerStats[GOLD] = race;
        const std::string bytes = bytesOf(game);
        // The game is running when the run starts, as it tells through a
        // pipe, and waits from then on without sleeping: a run on tmpfs is
        // over in less time than a sleep takes.
        long wait = static_cast<long>(random() % (took * 3 / 2 + 1));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
          ::close(ready[0]);
          auto started = std::chrono::steady_clock::now();
          if (::write(ready[1], "g", 1) != 1)
            ::_exit(1);
          while (std::chrono::steady_clock::now() - started <
                 std::chrono::microseconds(wait)) {
          }
          int fd = ::open(byRename ? "game.tmp" : "a.sav",
                          O_WRONLY | (byRename ? O_CREAT | O_TRUNC : 0), 0644);
          bool written =
              fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
                             static_cast<ssize_t>(bytes.size());
          ::close(fd);
          if (byRename && ::rename("game.tmp", "a.sav") != 0)
            written = false;
          ::_exit(written ? 0 : 1);
        }
        char go;
        ::close(ready[1]);
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        auto [status, err] = edit();
        int saved = -1;
        ::waitpid(pid, &saved, 0);
        ASSERT_TRUE(WIFEXITED(saved) && WEXITSTATUS(saved) == 0);
        saveData left = recordOf(readFile("a.sav"));
        bool kept = left.playerStats[GOLD] == race;
        if (status == 0) {
          EXPECT_EQ(err, "");
          lost += !kept;
        } else {
          ++refused;
          EXPECT_EQ(err, "Wendrake: a.sav: changed since it was read "
                         "(another program saved it); nothing written\n");
          EXPECT_TRUE(kept)
              << "the game's gold is lost: " << left.playerStats[GOLD];
        }
      }
      std::cout << system << " (a run takes up to " << took << " µs)"
                << (byRename ? ", by rename: " : ", in place: ") << lost
                << " of " << races << " game saves lost, " << refused
                << " runs refused" << (renameAlone ? " (rename alone)" : "")
                << "\n";
      if (!renameAlone) {
        EXPECT_EQ(lost, 0);
      }
    }
    ::chdir("..");
  }
  os::injectSystemCallFaults(nullptr);
}

// FAT keeps a file's times to the second, and no time of change: a game
// that rewrites the save in place within the second the run read it shows
// in no time, and only the bytes tell. The run writes nothing over it.
void gameSavesInTheSameSecond() {
  const std::string game = sampleWithHp(999);
  for (int attempt = 0; attempt < 5; ++attempt) {
    shell("rm -rf m/* m/.[!.]*");
    writeFile("m/a.sav", kSample);
    ::unlink("doc.json");
    ASSERT_EQ(::mkfifo("doc.json", 0600), 0);
    struct stat before, after;
    ASSERT_EQ(::stat("m/a.sav", &before), 0);
    ::chdir("m");
    ProgramRun result;
    std::thread run([&result] {
      result = runWendrake({"-o", "a.sav", "-import", "../doc.json"}, "",
                           [] { ::alarm(10); });
    });
    int doc = openFifoToWrite("../doc.json");
    int save = ::open("a.sav", O_WRONLY);
    bool rewritten = save >= 0 && ::pwrite(save, game.data(), game.size(), 0) ==
                                      static_cast<ssize_t>(game.size());
    ::close(save);
    ::stat("a.sav", &after);
    const std::string text = R"({"posX": 5})";
    if (doc >= 0 && ::write(doc, text.data(), text.size()) < 0)
      rewritten = false;
    ::close(doc);
    run.join();
    ::chdir("..");
    ASSERT_TRUE(doc >= 0 && rewritten) << result.err;
    if (after.st_mtime != before.st_mtime)
      continue; // a second turned between: the time tells, try again
    EXPECT_EQ(result.err, "Wendrake: a.sav: changed since it was read "
                          "(another program saved it); nothing written\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(readFile("m/a.sav"), game);
    return;
  }
  ADD_FAILURE() << "every try crossed a second";
}

struct FatCase {
  const char *title;
  Files before;
  std::vector<std::string> args;
  const char *versionControl;
  Files after;
  std::string err = "";
};

TEST(RealFileSystems, EveryBackupWorksOnAFatCard) {
  const std::string older = "an older backup";
  const std::string notes(3000, 'n');
  const std::string hp5 = sampleWithHp(5);
  const std::vector<std::string> edit = {"-backup", "-o", "a.sav", "-hp", "5"};
  const FatCase cases[] = {
      {"a simple backup",
       {{"a.sav", kSample}},
       edit,
       nullptr,
       {{"a.sav", hp5}, {"a.sav~", kSample}}},
      {"a simple backup over an older one",
       {{"a.sav", kSample}, {"a.sav~", sampleWithHp(77)}},
       edit,
       nullptr,
       {{"a.sav", hp5}, {"a.sav~", kSample}}},
      {"numbered backups",
       {{"a.sav", kSample}, {"a.sav.~1~", older}},
       edit,
       "numbered",
       {{"a.sav", hp5}, {"a.sav.~1~", older}, {"a.sav.~2~", kSample}}},
      {"a file that is no save",
       {{"notes.txt", notes}},
       {"-o", "notes.txt", "-hp", "5"},
       nullptr,
       {{"notes.txt",
         saved(recordOf(notes), [](saveData &r) { r.playerStats[HP] = 5; })},
        {"notes.txt~", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt~\n"},
      {"a new save",
       {},
       {"-o", "new.sav", "-hp", "5"},
       nullptr,
       {{"new.sav",
         saved(zeroRecord(), [](saveData &r) { r.playerStats[HP] = 5; })}}},
  };
  for (Image::Kind kind : {Image::ExFat, Image::Fat}) {
    const char *system = kind == Image::ExFat ? "exFAT" : "FAT";
    SCOPED_TRACE(system);
    ScratchFolder folder;
    Image image;
    std::string why = image.make(kind);
    if (!why.empty()) {
      std::cout << "no edits on " << system << ": " << why << "\n";
      continue;
    }
    for (const FatCase &c : cases) {
      SCOPED_TRACE(c.title);
      shell("rm -rf m/* m/.[!.]*");
      for (const auto &file : c.before)
        writeFile("m/" + file.first, file.second);
      ::chdir("m");
      if (c.versionControl)
        ::setenv("VERSION_CONTROL", c.versionControl, 1);
      ProgramRun result = runWendrake(c.args);
      ::unsetenv("VERSION_CONTROL");
      ::chdir("..");
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(filesIn("m"), c.after);
    }
    if (kind == Image::Fat)
      gameSavesInTheSameSecond();
  }
}

} // namespace
