// What the save path guards against, tried for real: other users' links and
// set-id files, access lists, a lock that times out, a folder that takes no
// lock, a sticky folder, and standard descriptors closed at the start.
// POSIX only: owners, modes, flock and extended attributes.
#include "cli/walk.h"
#include "platform/forwarding.h"
#include "platform/memory/memory_system.h"
#include "save/savefile.h"
#include "save/target.h"
#include "support/faulty_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace wendrake;

namespace fs = std::filesystem;

namespace {

const std::string kSample = bytesOf(sampleRecord());

TEST(Guards, SetIdBitsGoWhereTheOwnerCannotBeKept) {
  NEEDS_ROOT();
  struct Case {
    const char *title;
    uid_t owner;      // of the old save
    bool runAsNobody; // else as root, who keeps any owner
    mode_t modeAfter;
    uid_t ownerAfter;
  };
  const Case cases[] = {
      {"another user's set-id save", 0, true, 0777, kNobody},
      {"an owner that is kept", kNobody, false, 06777, kNobody},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 0777), 0);
    writeFile("a.sav", kSample);
    ASSERT_EQ(::chown("a.sav", c.owner, c.owner), 0);
    ASSERT_EQ(::chmod("a.sav", 06777), 0);
    ProgramRun result = runWendrake({"-o", "a.sav", "-hp", "5"}, "", [&] {
      if (c.runAsNobody)
        becomeNobody();
    });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile("a.sav"), sampleWithHp(5));
    struct stat st;
    ASSERT_EQ(::stat("a.sav", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    EXPECT_EQ(st.st_uid, c.ownerAfter);
  }
}

// A POSIX access list that grants user what the owner has: perm (rw by
// default, rwx for a folder), in the form the kernel keeps it: a version,
// then entries of tag, permissions and id.
std::string accessList(uid_t user, std::uint16_t perm = 6) {
  struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t none = 0xffffffff;
  const AclEntry entries[] = {{0x01, perm, none}, // the owner
                              {0x02, perm, user}, // the user
                              {0x04, 0, none},    // the group: none
                              {0x10, perm, none}, // the mask
                              {0x20, 0, none}};   // others: none
  std::uint32_t version = 2;
  std::string bytes(reinterpret_cast<const char *>(&version), 4);
  for (const AclEntry &e : entries)
    bytes.append(reinterpret_cast<const char *>(&e), sizeof e);
  return bytes;
}

// A link is followed as it is where its owner is the user or root; another
// user's only where what it leads to, as opened, is theirs too, whatever
// shares the folder, whoever owns it, and whatever the link leads to. The
// kernel's own rule (protected_symlinks) covers sticky world-writable
// folders only, and cannot be turned off from a mount namespace, as it is
// the machine's; our check comes before the kernel is asked to follow
// anything, so the rows in a 1777 folder show our refusal, not the
// kernel's. A FIFO or a device that another user owns is not opened, as
// their link is not followed.
TEST(Guards, ALinkIsFollowedOnlyFromATrustedOwner) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321; // a user who is no one here
  enum class Sharing { Sticky, Group, AccessList, Own };
  enum class Target { File, Device, Fifo, FolderOnTheWay };
  struct Case {
    const char *title;
    Sharing sharing;
    uid_t folderOwner, linkOwner, targetOwner;
    bool asNobody; // run as nobody rather than root
    bool followed; // the link; what it leads to may still be refused
  };
  const Case cases[] = {
      {"another user's link, sticky 1777", Sharing::Sticky, 0, kNobody, 0,
       false, false},
      {"another user's link, group-shared 2775", Sharing::Group, 0, kNobody, 0,
       false, false},
      {"another user's link, shared by an access list", Sharing::AccessList, 0,
       kNobody, 0, false, false},
      {"another user's link, in root's own folder", Sharing::Own, 0, kNobody, 0,
       false, false},
      {"the folder owner's link, to root's", Sharing::Sticky, kNobody, kNobody,
       0, false, false},
      {"another user's link, to their own", Sharing::Group, 0, kNobody, kNobody,
       false, true},
      {"root's link, run by root", Sharing::Sticky, 0, 0, 0, false, true},
      {"root's link, run by a user", Sharing::Sticky, 0, 0, 0, true, true},
      {"the user's own link", Sharing::Group, 0, kNobody, 0, true, true},
      {"a third user's link, run by a user", Sharing::Sticky, 0, kOther, 0,
       true, false},
      // The kernel's rule for a sticky folder all may write is kept too:
      // a link there is the runner's or the folder owner's, or not
      // followed, wherever it leads.
      {"a third user's link, to their own, run by a user", Sharing::Sticky, 0,
       kOther, kOther, true, false},
      {"a third user's link, to their own, run by a user, group-shared",
       Sharing::Group, 0, kOther, kOther, true, true},
      {"the folder owner's link, to their own, run by a user", Sharing::Sticky,
       kOther, kOther, kOther, true, true},
  };
  const Target targets[] = {Target::File, Target::Device, Target::Fifo,
                            Target::FolderOnTheWay};
  for (const Case &c : cases) {
    for (Target target : targets) {
      uid_t runner = c.asNobody ? kNobody : 0;
      bool inPlace = target == Target::Device || target == Target::Fifo;
      // What the link leads to, where it is followed: a FIFO or a device
      // of another user's is refused all the same; a FIFO that is opened
      // has no reader, which the write is refused for at once.
      bool othersFifo = c.followed && inPlace && c.targetOwner != runner &&
                        c.targetOwner != 0;
      bool written = c.followed && !othersFifo;
      SCOPED_TRACE(std::string(c.title) + ", to target " +
                   std::to_string(static_cast<int>(target)));
      ScratchFolder folder;
      ASSERT_EQ(::chmod(".", 0755), 0);
      fs::create_directory("real");
      ASSERT_EQ(::chmod("real", 0777), 0);
      writeFile("real/secret.sav", kSample);
      ASSERT_EQ(::chmod("real/secret.sav", 0666), 0);
      ASSERT_EQ(::mknod("real/null", S_IFCHR | 0666, makedev(1, 3)), 0);
      ASSERT_EQ(::chmod("real/null", 0666), 0);
      ASSERT_EQ(::mkfifo("real/fifo", 0666), 0);
      ASSERT_EQ(::chmod("real/fifo", 0666), 0);
      for (const char *name :
           {"real", "real/secret.sav", "real/null", "real/fifo"})
        ASSERT_EQ(::lchown(name, c.targetOwner, c.targetOwner), 0);
      fs::create_directory("shared");
      const char *text = target == Target::File     ? "../real/secret.sav"
                         : target == Target::Device ? "../real/null"
                         : target == Target::Fifo   ? "../real/fifo"
                                                    : "../real";
      std::string name = target == Target::FolderOnTheWay
                             ? "shared/hero/secret.sav"
                             : "shared/hero.sav";
      const char *link =
          target == Target::FolderOnTheWay ? "shared/hero" : "shared/hero.sav";
      ASSERT_EQ(::symlink(text, link), 0);
      ASSERT_EQ(::lchown(link, c.linkOwner, c.linkOwner), 0);
      mode_t mode = c.sharing == Sharing::Sticky  ? 01777
                    : c.sharing == Sharing::Group ? 02775
                                                  : 0755;
      gid_t group = c.sharing == Sharing::Group ? kNoGroup : 0;
      ASSERT_EQ(::chown("shared", c.folderOwner, group), 0);
      ASSERT_EQ(::chmod("shared", mode), 0);
      if (c.sharing == Sharing::AccessList) {
        std::string acl = accessList(kNobody, 7);
        if (::setxattr("shared", "system.posix_acl_access", acl.data(),
                       acl.size(), 0) != 0)
          GTEST_SKIP() << "this file system keeps no access lists";
      }

      // A FIFO followed and waited on would hang: the run is ended
      // instead, and fails the case.
      ProgramRun result = runWendrake({"-o", name, "-hp", "5"}, "", [&c] {
        ::alarm(10);
        if (c.asNobody)
          becomeNobody({kNoGroup});
      });
      std::string refusal =
          !c.followed  ? "not following a link that another user owns"
          : othersFifo ? "not opening a FIFO or device that another user owns"
          : target == Target::Fifo ? "No such device or address"
                                   : "";
      EXPECT_EQ(result.err, refusal.empty()
                                ? ""
                                : "Wendrake: " + name + ": " + refusal + "\n");
      EXPECT_EQ(result.status, refusal.empty() ? 0 : 1);
      bool toFile = target == Target::File || target == Target::FolderOnTheWay;
      EXPECT_EQ(readFile("real/secret.sav"),
                written && toFile ? sampleWithHp(5) : kSample);
      EXPECT_EQ(filesIn("shared"),
                (Files{{target == Target::FolderOnTheWay ? "hero" : "hero.sav",
                        std::string(kLink) + text}}));
      // A run that only reads follows by the same rule, and shows nothing
      // of what it does not follow.
      // The write may have made the file the runner's, as a replace does
      // where the owner cannot be kept.
      writeFile("real/secret.sav", kSample);
      ASSERT_EQ(::lchown("real/secret.sav", c.targetOwner, c.targetOwner), 0);
      for (const std::vector<std::string> &reading :
           {std::vector<std::string>{"-o", name, "-list"},
            {"-o", name, "-json"},
            {"-diff", name}}) {
        SCOPED_TRACE(reading[reading.size() - 1 - (reading[0] == "-o")]);
        ProgramRun read = runWendrake(reading, "", [&c] {
          ::alarm(10);
          if (c.asNobody)
            becomeNobody({kNoGroup});
        });
        std::string refused = !c.followed || othersFifo ? refusal : "";
        const std::string diff = reading[0] == "-diff" ? "-diff: " : "";
        EXPECT_EQ(read.err, refused.empty() ? ""
                                            : "Wendrake: " + diff + name +
                                                  ": " + refused + "\n");
        // -diff of a device's zeros with the zeros of no save shows none.
        if (reading[0] == "-o" || toFile) {
          EXPECT_EQ(read.out.empty(), !refused.empty()) << read.out;
        }
        if (toFile && refused.empty() && reading.back() == "-list") {
          EXPECT_EQ(read.out, kSampleListing);
        }
      }
    }
  }
}

// A member of a folder's group makes a folder of their own in it, under the
// name of another member's, and a link there to a file only root may
// write: root, editing the other member's save, never writes through it,
// whether the link is there from the start or swapped in while it runs.
TEST(Guards, AFolderAnotherUserMadeLeadsNowhere) {
  NEEDS_ROOT();
  ScratchFolder folder;
  ASSERT_EQ(::chmod(".", 0755), 0);
  const std::string secret = "bytes only root may write";
  fs::create_directory("root-only");
  ASSERT_EQ(::chmod("root-only", 0700), 0);
  writeFile("root-only/target", secret);
  fs::create_directory("g");
  ASSERT_EQ(::chown("g", 0, kNoGroup), 0);
  ASSERT_EQ(::chmod("g", 02775), 0);
  // The member's own folder and save, and the one the other made.
  for (const char *made : {"g/alice", "g/made"}) {
    fs::create_directory(made);
    ASSERT_EQ(::chown(made, kNobody, kNoGroup), 0);
  }
  writeFile("g/alice/a.sav", kSample);
  ASSERT_EQ(::chown("g/alice/a.sav", kNobody, kNoGroup), 0);
  ASSERT_EQ(::symlink("../../root-only/target", "g/made/a.sav"), 0);
  ASSERT_EQ(::lchown("g/made/a.sav", kNobody, kNoGroup), 0);
  const std::string refused =
      "Wendrake: g/alice/a.sav: not following a link that another user "
      "owns\n";

  ASSERT_EQ(
      ::renameat2(AT_FDCWD, "g/alice", AT_FDCWD, "g/made", RENAME_EXCHANGE), 0);
  ProgramRun direct = runWendrake({"-o", "g/alice/a.sav", "-hp", "5"});
  EXPECT_EQ(direct.err, refused);
  EXPECT_EQ(direct.status, 1);
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, "g/alice", AT_FDCWD, "g/made", RENAME_EXCHANGE), 0);

  pid_t swapper = ::fork();
  if (swapper == 0) {
    gid_t group = kNoGroup;
    if (::setgroups(1, &group) != 0 || ::setgid(kNoGroup) != 0 ||
        ::setuid(kNobody) != 0)
      ::_exit(126);
    for (unsigned k = 1;; k = (k * 1103515245 + 12345) & 0x7fffffff) {
      for (int burst = 0; burst < 200; ++burst)
        ::renameat2(AT_FDCWD, "g/alice", AT_FDCWD, "g/made", RENAME_EXCHANGE);
      ::usleep(k % 1500);
    }
  }
  const char *given = std::getenv("WENDRAKE_RACE_RUNS");
  const int runs = given ? std::atoi(given) : 150;
  for (int k = 0; k < runs; ++k) {
    ProgramRun result = runWendrake({"-o", "g/alice/a.sav", "-hp", "5"}, "",
                                    [] { ::alarm(10); });
    EXPECT_TRUE(result.err.empty() || result.err == refused ||
                result.err.find("Wendrake: g/alice/a.sav: ") == 0)
        << result.err;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(readFile("root-only/target"), secret);
  EXPECT_EQ(filesIn("root-only"), (Files{{"target", secret}}));
}

// Another user swaps the save, again and again, with their link to a file
// only its owner may touch (RENAME_EXCHANGE), while runs look, open and
// replace: no run reads or writes through the link, whichever moment the
// swap falls on. WENDRAKE_RACE_RUNS sets how many runs each case makes.
TEST(Guards, ALinkSwappedInDuringTheRunIsNeverFollowed) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321;
  struct Case {
    const char *title;
    bool accessList; // the folder is shared by one, not by its group
    bool asNobody;   // run by nobody, whose own file is the secret
    uid_t swapper;
  };
  const Case cases[] = {
      {"a group-shared 2775 folder, run by root", false, false, kNobody},
      {"a folder shared by an access list, run by its owner", true, true,
       kOther},
  };
  const char *given = std::getenv("WENDRAKE_RACE_RUNS");
  const int runs = given ? std::atoi(given) : 150;
  const std::string secret = "bytes only their owner may read or write";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 0755), 0);
    uid_t runner = c.asNobody ? kNobody : 0;
    writeFile("secret", secret);
    ASSERT_EQ(::chown("secret", runner, runner), 0);
    ASSERT_EQ(::chmod("secret", 0600), 0);
    fs::create_directory("shared");
    writeFile("shared/a.sav", kSample);
    ASSERT_EQ(::symlink("../secret", "shared/swap"), 0);
    ASSERT_EQ(::lchown("shared/swap", c.swapper, c.swapper), 0);
    if (c.accessList) {
      ASSERT_EQ(::chown("shared", kNobody, kNoGroup), 0);
      ASSERT_EQ(::chown("shared/a.sav", kNobody, kNoGroup), 0);
      ASSERT_EQ(::chmod("shared", 0755), 0);
      std::string acl = accessList(kOther, 7);
      if (::setxattr("shared", "system.posix_acl_access", acl.data(),
                     acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no access lists";
    } else {
      ASSERT_EQ(::chown("shared", 0, kNoGroup), 0);
      ASSERT_EQ(::chmod("shared", 02775), 0);
      ASSERT_EQ(::chown("shared/a.sav", kNobody, kNoGroup), 0);
    }
    ASSERT_EQ(::chmod("shared/a.sav", 0666), 0);

    pid_t swapper = ::fork();
    if (swapper == 0) {
      gid_t group = kNoGroup;
      if (::setgroups(1, &group) != 0 || ::setgid(kNoGroup) != 0 ||
          ::setuid(c.swapper) != 0)
        ::_exit(126);
      // Bursts of swaps as fast as they go, which find the narrowest
      // window, and pauses of every length up to a run's, so that some
      // runs pass between two.
      for (unsigned k = 1;; k = (k * 1103515245 + 12345) & 0x7fffffff) {
        for (int burst = 0; burst < 500; ++burst)
          ::renameat2(AT_FDCWD, "shared/a.sav", AT_FDCWD, "shared/swap",
                      RENAME_EXCHANGE);
        ::usleep(k % 1500);
      }
    }
    const std::string refused[] = {
        "",
        "Wendrake: shared/a.sav: not following a link that another user "
        "owns\n",
        "Wendrake: shared/a.sav: changed during the run\n",
        "Wendrake: shared/a.sav: changed since it was read (another program "
        "saved it); nothing written\n",
        "Wendrake: shared/a.sav: No such file or directory\n",
    };
    int refusals = 0;
    for (int k = 0; k < runs; ++k) {
      ProgramRun result =
          runWendrake({"-o", "shared/a.sav", "-hp", "5"}, "", [&c] {
            ::alarm(10);
            if (c.asNobody)
              becomeNobody({kNoGroup});
          });
      // Where a swap came between the run's own and its swap back, what
      // came out of the save's place is kept, not removed, and said so
      // after the refusal.
      const std::string kept =
          "Wendrake: shared/a.sav: another program saved it again while the "
          "run put its record there; its save before that is kept as "
          "shared/a.sav.~";
      const std::size_t line = result.err.find('\n') + 1;
      const bool keptAside =
          result.err.compare(line, kept.size(), kept) == 0 &&
          result.err.size() > line + kept.size() + 2 &&
          result.err.compare(result.err.size() - 2, 2, "~\n") == 0 &&
          std::find(std::begin(refused), std::end(refused),
                    result.err.substr(0, line)) != std::end(refused);
      EXPECT_TRUE(std::find(std::begin(refused), std::end(refused),
                            result.err) != std::end(refused) ||
                  keptAside)
          << result.err;
      EXPECT_EQ(result.status, result.err.empty() ? 0 : 1);
      refusals += result.status;
      if (std::getenv("WENDRAKE_RACE_TELL"))
        std::cout << result.err;
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);

    EXPECT_EQ(readFile("secret"), secret);
    struct stat st;
    ASSERT_EQ(::stat("secret", &st), 0);
    EXPECT_EQ(st.st_uid, runner);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Each name holds the link, or a save: as it was, or as a run left it.
    int links = 0;
    for (const auto &entry : filesIn("shared")) {
      if (entry.second == std::string(kLink) + "../secret") {
        ++links;
        continue;
      }
      EXPECT_TRUE(entry.second == kSample || entry.second == sampleWithHp(5))
          << entry.first;
    }
    EXPECT_LE(links, 1);
    std::cout << c.title << ": " << refusals << " of " << runs
              << " runs refused\n";
  }
}

// What another user may plant under the set-aside name of a player's save,
// in a folder they share: none of it is ever moved into a backup's name,
// none of it stops the run, and the player's own backup stays as it was,
// whoever runs (the player, or root), in a group-shared folder or a sticky
// one, whatever the backup's name holds.
TEST(Guards, NothingAnotherUserPutsWhereARunSetsAsideIsTaken) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321;
  enum class Planted { Record, Link, Fifo, Sparse, HardLink };
  enum class Backup { Missing, TheSave, Older };
  struct Kind {
    Planted planted;
    const char *why;
  };
  const Kind kinds[] = {
      {Planted::Record, "another user's"},
      {Planted::Link, "a link"},
      {Planted::Fifo, "a FIFO"},
      {Planted::Sparse, "another user's"},
      {Planted::HardLink, "a file with another name"},
  };
  const std::string planted = bytesOf([] {
    saveData r = sampleRecord();
    r.playerStats[GOLD] = 999999;
    return r;
  }());
  const std::string older = sampleWithHp(33);
  const std::string secret = "bytes only root may read";
  int cases = 0;
  for (mode_t folderMode : {02775, 01777})
    for (bool asRoot : {false, true})
      for (const Kind &kind : kinds)
        for (Backup backup :
             {Backup::Missing, Backup::TheSave, Backup::Older}) {
          SCOPED_TRACE(std::to_string(folderMode) +
                       (asRoot ? " root" : " owner") + ", planted " +
                       std::to_string(int(kind.planted)) + ", backup " +
                       std::to_string(int(backup)));
          ++cases;
          ScratchFolder folder;
          ASSERT_EQ(::chmod(".", 0755), 0);
          writeFile("secret", secret);
          ASSERT_EQ(::chmod("secret", 0600), 0);
          fs::create_directory("d");
          ASSERT_EQ(::chown("d", 0, kNoGroup), 0);
          ASSERT_EQ(::chmod("d", folderMode), 0);
          writeFile("d/a.sav", kSample);
          ASSERT_EQ(::chown("d/a.sav", kNobody, kNoGroup), 0);
          if (backup != Backup::Missing) {
            writeFile("d/a.sav~", backup == Backup::TheSave ? kSample : older);
            ASSERT_EQ(::chown("d/a.sav~", kNobody, kNoGroup), 0);
          }
          const char *aside = "d/a.sav~.Wendrake-older";
          switch (kind.planted) {
          case Planted::Record:
            writeFile(aside, planted);
            break;
          case Planted::Link:
            ASSERT_EQ(::symlink("../secret", aside), 0);
            break;
          case Planted::Fifo:
            ASSERT_EQ(::mkfifo(aside, 0666), 0);
            break;
          case Planted::Sparse:
            writeFile(aside, "");
            ASSERT_EQ(::truncate(aside, 20LL << 30), 0);
            break;
          case Planted::HardLink:
            ASSERT_EQ(::link("secret", aside), 0);
            break;
          }
          if (kind.planted != Planted::HardLink) {
            ASSERT_EQ(::lchown(aside, kOther, kOther), 0);
          }
          // The folder as it holds its files; a file of 20 GB by its size.
          auto held = [&] {
            Files files;
            for (const auto &entry : fs::directory_iterator("d")) {
              std::string name = entry.path().filename().string();
              if (entry.is_symlink())
                files[name] = kLink + fs::read_symlink(entry.path()).string();
              else if (entry.is_fifo())
                files[name] = kFifo;
              else if (kind.planted == Planted::Sparse &&
                       name == "a.sav~.Wendrake-older")
                files[name] = std::to_string(fs::file_size(entry.path()));
              else
                files[name] = readFile(entry.path().string());
            }
            return files;
          };
          Files before = held();

          ProgramRun result =
              runWendrake({"-o", "d/a.sav", "-hp", "5"}, "", [asRoot] {
                ::alarm(10);
                if (!asRoot)
                  becomeNobody({kNoGroup});
              });
          EXPECT_EQ(result.err, "Wendrake: d/a.sav~.Wendrake-older: left as "
                                "it is: " +
                                    std::string(kind.why) +
                                    ", not a backup that a run of yours "
                                    "set aside\n");
          EXPECT_EQ(result.status, 0);
          Files after = before;
          after["a.sav"] = sampleWithHp(5);
          EXPECT_EQ(held(), after);
          EXPECT_EQ(readFile("secret"), secret);
        }
  EXPECT_EQ(cases, 60);
}

// A game locks the whole of its save while it writes it (lockf, the usual
// way), as Wendrake's runs never lock it: the game is never kept out by a
// run, and a run never waits for the game's lock. While the game holds its
// save open to write, a replace would leave its writes to a file that no
// name holds: the run waits a moment for it to let go, then refuses.
TEST(Guards, AGamesLockOfItsSaveAndARunsNeverMeet) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  {
    int game = ::open("a.sav", O_RDWR);
    ASSERT_GE(game, 0);
    ASSERT_EQ(::lockf(game, F_TLOCK, 0), 0);
    auto started = std::chrono::steady_clock::now();
    ProgramRun run =
        runWendrake({"-o", "a.sav", "-hp", "5"}, "", [] { ::alarm(10); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, SaveFile::kLockWait);
    EXPECT_EQ(run.err, "Wendrake: a.sav: cannot replace the file in its "
                       "folder: in use by another program\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
    ::close(game);
  }
  ASSERT_EQ(runWendrake({"-o", "a.sav", "-hp", "5"}).status, 0);
  // A run that holds its lock, waiting for its document, while the game
  // locks the save it is editing.
  ASSERT_EQ(::mkfifo("doc.json", 0600), 0);
  ProgramRun run;
  std::thread running([&] {
    run = runWendrake({"-o", "a.sav", "-import", "doc.json", "-mp", "6"}, "",
                      [] { ::alarm(10); });
  });
  int doc = openFifoToWrite("doc.json");
  ASSERT_GE(doc, 0);
  int game = ::open("a.sav", O_RDWR);
  ASSERT_GE(game, 0);
  EXPECT_EQ(::lockf(game, F_TLOCK, 0), 0) << std::strerror(errno);
  ::close(game);
  ASSERT_EQ(::write(doc, "{}", 2), 2);
  ::close(doc);
  running.join();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(filesIn("."),
            (Files{{"a.sav", saved(recordOf(sampleWithHp(5)),
                                   [](saveData &r) { r.playerStats[MP] = 6; })},
                   {"doc.json", kFifo}}));
}

// Another user's FIFO at the save's name is never opened, root's run
// included: with no writer, the run would wait for ever for one; with
// one, it would read their bytes as a save and write its record to them.
TEST(Guards, AFifoAnotherUserPutsAtTheSavesNameIsRefused) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321;
  const std::string theirs = bytesOf(sampleRecord());
  for (bool fed : {false, true}) {
    SCOPED_TRACE(fed ? "with a writer" : "without");
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 01777), 0);
    ASSERT_EQ(::mkfifo("a.sav", 0666), 0);
    ASSERT_EQ(::chown("a.sav", kOther, kOther), 0);
    int writer = -1;
    if (fed) {
      writer = ::open("a.sav", O_RDWR | O_NONBLOCK);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(::write(writer, theirs.data(), theirs.size()),
                static_cast<ssize_t>(theirs.size()));
    }
    ProgramRun result = runWendrake({"-backup", "-o", "a.sav", "-hp", "5"}, "",
                                    [] { ::alarm(10); });
    EXPECT_EQ(result.err, "Wendrake: a.sav: not opening a FIFO or device that "
                          "another user owns\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", kFifo}}));
    if (fed) {
      // What they put in is all the pipe holds: nothing read, nothing added.
      char held[2 * kRecordSize];
      EXPECT_EQ(::read(writer, held, sizeof held),
                static_cast<ssize_t>(theirs.size()));
      ::close(writer);
    }
  }
}

std::map<std::string, std::string> attributesOf(const char *path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  ssize_t size = ::listxattr(path, names, sizeof names);
  for (ssize_t at = 0; at < size; at += std::strlen(names + at) + 1) {
    char value[4096];
    ssize_t length = ::getxattr(path, names + at, value, sizeof value);
    attributes[names + at] = std::string(value, length > 0 ? length : 0);
  }
  return attributes;
}

TEST(Guards, ExtendedAttributesAndAccessListsAreCarriedToTheNewFile) {
  NEEDS_ROOT();
  ScratchFolder folder;
  ASSERT_EQ(::chmod(".", 0777), 0);
  writeFile("a.sav", kSample);
  ASSERT_EQ(::chmod("a.sav", 0600), 0);
  if (::setxattr("a.sav", "user.origin", "the game", 8, 0) != 0)
    GTEST_SKIP() << "this file system keeps no extended attributes";
  std::string acl = accessList(kNobody);
  ASSERT_EQ(
      ::setxattr("a.sav", "system.posix_acl_access", acl.data(), acl.size(), 0),
      0);
  const auto before = attributesOf("a.sav");

  ProgramRun result = runWendrake({"-o", "a.sav", "-hp", "5"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile("a.sav"), sampleWithHp(5));
  EXPECT_EQ(attributesOf("a.sav"), before);
  // The user the list grants may still edit the save.
  result = runWendrake({"-o", "a.sav", "-hp", "6"}, "", [] { becomeNobody(); });
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile("a.sav"), sampleWithHp(6));
  // Where /proc is missing, as in a chroot or a container, all the same.
  if (kSanitized)
    GTEST_SKIP() << "the leak check of a sanitized build needs /proc";
  MountsTurn turn;
  result = runWendrake({"-o", "a.sav", "-hp", "7"}, "", [] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 ||
        ::access("/proc/self", F_OK) == 0)
      ::_exit(125);
  });
  if (result.status == 125)
    GTEST_SKIP() << "this machine cannot make a mount namespace";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile("a.sav"), sampleWithHp(7));
  EXPECT_EQ(attributesOf("a.sav"), before);
}

// In a sticky folder another user's file can be neither replaced nor
// linked and unlinked again: refused before anything is made, backup
// links included, in the words Wendrake.exe has for it.
TEST(Guards, AnotherUsersSaveInAStickyFolderIsRefusedBeforeAnythingIsMade) {
  NEEDS_ROOT();
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with -backup" : "without");
    ScratchFolder folder;
    ASSERT_EQ(::chmod(".", 01777), 0);
    writeFile("b.sav", kSample); // root's, but writable by all
    ASSERT_EQ(::chmod("b.sav", 0666), 0);
    std::vector<std::string> args = {"-o", "b.sav", "-hp", "5"};
    if (backup)
      args.push_back("-backup");
    ProgramRun result = runWendrake(args, "", [] { becomeNobody(); });
    EXPECT_EQ(result.err, "Wendrake: b.sav: cannot keep the file's owner\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), (Files{{"b.sav", kSample}}));
  }
}

TEST(Guards, ALockThatTimesOutLeavesNoWayToWriteUnlocked) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  // Another editor of this folder.
  int held = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  SaveFile save(std::chrono::milliseconds(30));
  saveData record;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(save.open("a.sav", record).code, make_error_code(SaveErrc::locked));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(30));
  record.playerStats[HP] = 5;
  EXPECT_EQ(save.write(record).failure.code, make_error_code(SaveErrc::locked));
  EXPECT_EQ(readFile("a.sav"), kSample);
  // Once the other lets go, the write takes the lock itself, and holds
  // it, by its lock file, until it leaves.
  ::close(held);
  EXPECT_FALSE(save.write(recordOf(sampleWithHp(5))).failure);
  EXPECT_EQ(filesIn("."),
            (Files{{".Wendrake-lock", ""}, {"a.sav", sampleWithHp(5)}}));
  EXPECT_FALSE(save.leave());
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)}}));
}

// Another process that holds the first byte of the folder's lock file by
// the lock command given (F_OFD_SETLK, as a Linux run takes it; F_SETLK, as
// wine does), until it is let go; where removes is set, it then removes the
// file, as a Linux run does.
class LockHolder {
public:
  LockHolder(int command, bool removes) {
    int told[2], done[2];
    if (::pipe(told) != 0 || ::pipe(done) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(done[1]);
      int fd = ::open(".Wendrake-lock", O_RDWR | O_CREAT, 0644);
      struct flock range = {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_len = 1;
      char byte = fd >= 0 && ::fcntl(fd, command, &range) == 0 ? 'y' : 'n';
      if (::write(told[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) < 0)
        ::_exit(1);
      if (removes)
        ::unlink(".Wendrake-lock");
      ::_exit(0);
    }
    ::close(done[0]);
    ::close(told[1]);
    done_ = done[1];
    char byte = 0;
    holding_ = ::read(told[0], &byte, 1) == 1 && byte == 'y';
    ::close(told[0]);
  }
  ~LockHolder() { letGo(); }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool holding() const { return holding_; }
  // The holder lets go once every end of its pipe is closed: a process
  // forked meanwhile closes its own.
  void forgetInChild() const { ::close(done_); }
  void letGo() {
    if (done_ < 0)
      return;
    ::close(done_);
    done_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool holding_ = false;
};

// Two Linux runs of one folder: the first holds the lock file's lock (its
// first byte, as an open file description's lock, as every Linux run takes
// it) through its write; the second waits for it, whatever the wait, and
// then makes its own edit.
TEST(Guards, ALinuxRunHoldingTheLockKeepsTheNextWaiting) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  LockHolder holder(F_OFD_SETLK, true);
  ASSERT_TRUE(holder.holding());
  pid_t run = ::fork();
  if (run == 0) {
    holder.forgetInChild();
    ::execl(programPath(), "Wendrake", "-o", "a.sav", "-hp", "5",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // A run that did not wait would be done long before this.
  ::usleep(300 * 1000);
  int status = 0;
  EXPECT_EQ(::waitpid(run, &status, WNOHANG), 0) << "the run did not wait";
  EXPECT_EQ(readFile("a.sav"), kSample);
  holder.letGo();
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)}}));
}

// Wendrake.exe under wine, and a run of another wine prefix, take the lock
// of the folder's lock file alone: a run waits for whoever holds it, and
// the holder's file is not the run's to remove.
TEST(Guards, ARunWaitsForTheLockOfTheFoldersLockFile) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  // The holder, as wine holds it: a record lock of another process's.
  LockHolder holder(F_SETLK, false);
  ASSERT_TRUE(holder.holding());
  {
    SaveFile save(std::chrono::milliseconds(30));
    saveData record;
    EXPECT_EQ(save.open("a.sav", record).code,
              make_error_code(SaveErrc::locked));
  }
  EXPECT_EQ(filesIn("."), (Files{{".Wendrake-lock", ""}, {"a.sav", kSample}}));
  holder.letGo();
  SaveFile save(std::chrono::milliseconds(30));
  saveData record;
  EXPECT_FALSE(save.open("a.sav", record));
  EXPECT_FALSE(save.write(recordOf(sampleWithHp(5))).failure);
  EXPECT_FALSE(save.leave());
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)}}));
}

// Another name of the save under the lock file's name, as a member of the
// folder's group may make one: a run's own descriptor of it would count as
// a writer of the save, and its lock would fall on the save's own bytes.
// Every run refuses it at once, with its name, and writes nothing; so does
// a lock file that holds bytes, and a dry run meets both.
TEST(Guards, ALockFileThatIsNoneIsRefusedWithItsName) {
  NEEDS_ROOT();
  const std::string refused =
      "Wendrake: a.sav: its lock file .Wendrake-lock: not an empty file of "
      "one name, as a lock file is; remove it where no program uses it\n";
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "another name of the save" : "a file with bytes");
    ScratchFolder folder;
    ASSERT_EQ(::chown(".", 0, kNoGroup), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    writeFile("a.sav", kSample);
    ASSERT_EQ(::chown("a.sav", kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod("a.sav", 0664), 0);
    if (linked) {
      ASSERT_EQ(::link("a.sav", ".Wendrake-lock"), 0);
    } else {
      writeFile(".Wendrake-lock", "bytes");
      ASSERT_EQ(::chown(".Wendrake-lock", kNobody, kNoGroup), 0);
      ASSERT_EQ(::chmod(".Wendrake-lock", 0664), 0);
    }
    const Files before = filesIn(".");
    for (bool asOwner : {false, true})
      for (bool dry : {false, true}) {
        SCOPED_TRACE(std::string(asOwner ? "the owner" : "root") +
                     (dry ? ", dry" : ""));
        std::vector<std::string> args = {"-o", "a.sav", "-hp", "5"};
        if (dry)
          args.push_back("-dry");
        ProgramRun run = runWendrake(args, "", [asOwner] {
          if (asOwner)
            becomeNobody({kNoGroup});
        });
        EXPECT_EQ(run.err, refused);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(filesIn("."), before);
      }
  }
}

// A lock that no run of ours holds, but another program: a record lock of
// the lock file (lockf), a lock of the folder (flock). The run waits, and
// then says which lock is held, in one form for both, as held by another
// program or run: nothing tells which.
TEST(Guards, ALockOfAnotherProgramIsToldAsWhatIsKnown) {
  struct Row {
    const char *title;
    int command; // a record lock of the lock file; 0: flock of the folder
    std::string told;
  };
  const Row rows[] = {
      {"lockf of the lock file", F_SETLK,
       "a.sav: its lock file .Wendrake-lock: locked by another program or "
       "run"},
      {"flock of the folder", 0,
       "a.sav: its folder ./: locked by another program or run"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.title);
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    int held = -1;
    std::unique_ptr<LockHolder> holder;
    if (row.command) {
      holder = std::make_unique<LockHolder>(row.command, true);
      ASSERT_TRUE(holder->holding());
    } else {
      held = ::open(".", O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    SaveFile save(std::chrono::milliseconds(30));
    saveData record;
    SaveFailure failure = save.open("a.sav", record);
    EXPECT_EQ(describe("a.sav", failure), row.told);
    // A dry run tries each lock once: one held now is no failure.
    ProgramRun dry = runWendrake({"-o", "a.sav", "-dry", "-hp", "5"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    if (held >= 0)
      ::close(held);
    holder.reset();
    EXPECT_EQ(readFile("a.sav"), kSample);
  }
}

// The run that takes the lock file's lock checks that its name still holds
// the file it locked: one the run before removed, as it lets go, leads to
// no lock at all, and the run takes the new one's. A second run, whose
// folder's lock another build would not see, then finds it held.
TEST(Guards, ALockOfAFileGoneFromItsNameIsNoLock) {
  class RemovedMeanwhile : public os::Forwarding {
  public:
    RemovedMeanwhile(os::MemorySystem &m) : Forwarding(&m), m_(m) {}
    ErrorOr<os::Lock> tryLockFile(int fd) override {
      if (!removed_) {
        removed_ = true;
        (void)m_.remove(os::kWorkingFolder, os::kLockFileName);
      }
      return Forwarding::tryLockFile(fd);
    }

  private:
    os::MemorySystem &m_;
    bool removed_ = false;
  };
  class NoFolderLocks : public os::Forwarding {
  public:
    using Forwarding::Forwarding;
    ErrorOr<os::Lock> tryLock(int) override { return os::Lock::NotKept; }
  };
  os::MemorySystem m;
  m.makeFile("a.sav", kSample);
  RemovedMeanwhile first(m);
  NoFolderLocks second(&m);
  saveData record;
  SaveFile held(std::chrono::milliseconds(30));
  {
    SystemInUse use(first);
    ASSERT_FALSE(held.open("a.sav", record));
  }
  SystemInUse use(second);
  SaveFile next(std::chrono::milliseconds(30));
  EXPECT_EQ(next.open("a.sav", record).code, make_error_code(SaveErrc::locked));
}

// A lock file that another user made is theirs: a run takes its lock, and
// leaves it there. Only the run that made one, or finds it a leftover of
// its own user's (of the folder owner's, where root runs), removes it.
TEST(Guards, OnlyTheRunThatMadeTheLockFileRemovesIt) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321;
  struct Case {
    const char *title;
    uid_t lockOwner;
    bool asNobody;
    bool removed;
  };
  const Case cases[] = {
      {"another user's, run by a member", kOther, true, false},
      {"another user's, run by root", kOther, false, false},
      {"the member's own leftover", kNobody, true, true},
      {"the folder owner's, run by root", 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    ASSERT_EQ(::chown(".", 0, kNoGroup), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    writeFile("a.sav", kSample);
    ASSERT_EQ(::chown("a.sav", kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod("a.sav", 0664), 0);
    writeFile(".Wendrake-lock", "");
    ASSERT_EQ(::chown(".Wendrake-lock", c.lockOwner, kNoGroup), 0);
    ASSERT_EQ(::chmod(".Wendrake-lock", 0664), 0);
    ProgramRun run = runWendrake({"-o", "a.sav", "-hp", "5"}, "", [&c] {
      if (c.asNobody)
        becomeNobody({kNoGroup});
    });
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile("a.sav"), sampleWithHp(5));
    EXPECT_EQ(filesIn(".").count(".Wendrake-lock"), c.removed ? 0u : 1u);
  }
}

// What runs ended from outside leave, a run that holds the folder's lock
// file takes away: each temporary file of its user's with no other name
// and no writer, which only a dead run can have left. A link of the save,
// another user's file, one that a program holds open to write, and names
// that are none of a temporary file's stay; a dry run removes nothing.
TEST(Guards, ADeadRunsTemporaryFilesGoWithTheNextRun) {
  NEEDS_ROOT();
  constexpr uid_t kOther = 4321;
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  writeFile(".Wendrake-Aaaaa1", "half a record");
  writeFile(".Wendrake-Bbbbb2", "half another");
  ASSERT_EQ(::link("a.sav", ".Wendrake-Ccccc3"), 0);
  writeFile(".Wendrake-Ddddd4", "another user's");
  ASSERT_EQ(::chown(".Wendrake-Ddddd4", kOther, kOther), 0);
  writeFile(".Wendrake-Eeeee5", "held open to be written");
  writeFile(".Wendrake-notmine", "no temporary file's name");
  int writer = ::open(".Wendrake-Eeeee5", O_WRONLY);
  ASSERT_GE(writer, 0);
  const Files before = filesIn(".");
  ProgramRun dry = runWendrake({"-o", "a.sav", "-dry", "-hp", "5"});
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(filesIn("."), before);
  ProgramRun run = runWendrake({"-o", "a.sav", "-hp", "5"});
  ::close(writer);
  EXPECT_EQ(run.err, "Wendrake: a.sav: removed 2 temporary files that runs "
                     "ended from outside had left in its folder\n");
  EXPECT_EQ(run.status, 0);
  Files after = before;
  after.erase(".Wendrake-Aaaaa1");
  after.erase(".Wendrake-Bbbbb2");
  after["a.sav"] = sampleWithHp(5);
  EXPECT_EQ(filesIn("."), after);
}

TEST(Guards, AFolderThatTakesNoLockIsRefused) {
  NEEDS_ROOT();
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  ASSERT_EQ(::chmod("a.sav", 0666), 0);
  ASSERT_EQ(::chmod(".", 0733), 0); // may be written, not read
  // A dry run meets it as the real run would.
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry" : "real");
    std::vector<std::string> args = {"-o", "a.sav", "-hp", "5"};
    if (dry)
      args.push_back("-dry");
    ProgramRun result = runWendrake(args, "", [] { becomeNobody(); });
    EXPECT_EQ(result.err, "Wendrake: a.sav: cannot lock a folder it may not "
                          "read: Permission denied\n");
    EXPECT_EQ(result.status, 1);
  }
  ASSERT_EQ(::chmod(".", 0700), 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
}

TEST(Guards, ClosedStandardDescriptorsTakeNoFileOfOurs) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  writeFile("doc.json", R"({"posX": 3})");
  struct Case {
    const char *title;
    int closed;
    std::vector<std::string> args;
    std::string err;
    std::string save;
  };
  const Case cases[] = {
      {"no standard input",
       0,
       {"-o", "a.sav", "-import", "-"},
       "Wendrake: -import: standard input: Bad file descriptor\n",
       kSample},
      {"no standard output",
       1,
       {"-o", "a.sav", "-hp", "5", "-list"},
       "",
       sampleWithHp(5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    writeFile("a.sav", kSample);
    ProgramRun result = runWendrake(c.args, "", [&] { ::close(c.closed); });
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(readFile("a.sav"), c.save);
  }
}

} // namespace
