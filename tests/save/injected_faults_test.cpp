// Every call that a few runs make to the system, made to fail in turn: the
// run is walked in-process on a system that fails its Nth call, for every N
// and for each error a disk, a quota or a permission can give. On Windows
// too, but for the owners and modes that only POSIX keeps.
#include "cli/walk.h"
#include "platform/process.h"
#include "save/savefile.h"
#include "support/faulty_system.h"
#include "support/support.h"
#ifndef _WIN32
#include "platform/linux/linux_system.h"
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace wendrake;

namespace {

// What a name holds, where it is absent.
const std::string kAbsent = "(absent)";

std::string fileOr(const Files &files, const std::string &name) {
  auto found = files.find(name);
  return found == files.end() ? kAbsent : found->second;
}

struct Scenario {
  const char *title;
  std::vector<std::string> args;
  Files before;
  std::string save; // the file it writes
  // What the save may hold after a failure: the states the run passes
  // through, the last being where a run that succeeds leaves it.
  std::vector<std::string> states;
  std::string backup = ""; // the backup it may make, with what that may hold
  std::vector<std::string> backups = {};
  std::string refused = ""; // a kind of call that the file system refuses
};

struct Outcome {
  int status;
  std::string out, err;
  Files files;
  std::optional<struct stat> save; // where it is there
};

#ifndef _WIN32
// Owner, group and mode that the old save has, and a replace must keep.
constexpr mode_t kMode = 0640;
#endif

// Runs the scenario in a scratch folder on system, once arm() has set the
// fault to come.
Outcome attempt(const Scenario &scenario, os::System &system,
                const std::function<void()> &arm) {
  ScratchFolder folder;
  makeFiles(scenario.before);
#ifndef _WIN32
  if (scenario.before.count(scenario.save)) {
    ::chmod(scenario.save.c_str(), kMode);
    if (isRoot())
      ::chown(scenario.save.c_str(), kNobody, kNoGroup);
  }
#endif
  std::vector<std::string> args = {"Wendrake"};
  args.insert(args.end(), scenario.args.begin(), scenario.args.end());
  std::ostringstream out, err;
  arm();
  Outcome outcome;
  {
    SystemInUse use(system);
    outcome.status = wendrake::run(args, out, err);
  }
  outcome.out = out.str();
  outcome.err = err.str();
  outcome.files = filesIn(".");
  struct stat st;
  if (::stat(scenario.save.c_str(), &st) == 0)
    outcome.save = st;
  return outcome;
}

Outcome attempt(const Scenario &scenario, FaultySystem &faulty, std::size_t at,
                int error) {
  return attempt(scenario, faulty, [&] {
    faulty.failAt(at, error);
    faulty.refuseAll(scenario.refused, EPERM);
  });
}

bool among(const std::vector<std::string> &states, const std::string &held) {
  return std::find(states.begin(), states.end(), held) != states.end();
}

// What must hold after any failure of any one call.
void checkAfterFault(const Scenario &scenario, const Outcome &o,
                     const std::string &faulted, int error) {
  std::string save = fileOr(o.files, scenario.save);
  EXPECT_TRUE(among(scenario.states, save)) << "the save holds another state";
  if (!scenario.backup.empty()) {
    EXPECT_TRUE(among(scenario.backups, fileOr(o.files, scenario.backup)))
        << "the backup is neither the old one nor the save as it was";
    // A replace that did not happen takes its backup back with it.
    if (o.status != 0 && save == fileOr(scenario.before, scenario.save)) {
      EXPECT_EQ(fileOr(o.files, scenario.backup), scenario.backups.front())
          << "a failed run changed the backups";
    }
  }
  for (const auto &file : o.files) {
    // Only a name that could not be removed stays, and the user is told:
    // an older backup or the old file, or the lock file, which cannot be
    // told from another's where it cannot be looked at.
    bool told =
        ((faulted == "remove" || faulted == "unlinkat") &&
         o.err.find("is left as " + file.first + ":") != std::string::npos) ||
        o.err.find("cannot remove its lock file " + file.first + ":") !=
            std::string::npos;
    if (told)
      continue;
    EXPECT_NE(file.first.rfind(".Wendrake-", 0), 0u) << "left " << file.first;
    EXPECT_TRUE(scenario.before.count(file.first) ||
                file.first == scenario.save || file.first == scenario.backup)
        << "made " << file.first;
  }
#ifndef _WIN32
  std::string old = fileOr(scenario.before, scenario.save);
  if (save != old && old != kAbsent) {
    ASSERT_TRUE(o.save.has_value());
    EXPECT_EQ(o.save->st_mode & 07777, kMode);
    // A user who may not give a file away makes it theirs (EPERM).
    bool givenAway = faulted == "fchown" && error == EPERM;
    if (isRoot() && !givenAway) {
      EXPECT_EQ(o.save->st_uid, kNobody);
      EXPECT_EQ(o.save->st_gid, kNoGroup);
    }
  }
#else
  (void)error;
#endif
  // A durable step that failed is a failed run.
  if (faulted == "write" || faulted == "sync" || faulted == "syncFolder" ||
      faulted == "rename" || faulted == "renameNoReplace" ||
      faulted == "close written" || faulted == "fsync" ||
      faulted == "renameat") {
    EXPECT_EQ(o.status, 1) << "a failed " << faulted << " passed for success";
  }
  // No other program runs here: a fault is told as what it is.
  for (const char *untrue :
       {"another program saved it", "changed during the run", "moved"})
    EXPECT_EQ(o.err.find(untrue), std::string::npos) << o.err;
  if (o.status == 0) {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(save, scenario.states.back()) << "success, but not saved";
    if (!scenario.backup.empty()) {
      EXPECT_EQ(fileOr(o.files, scenario.backup), scenario.backups.back());
    }
  } else {
    // One line, naming the file; and where an earlier write of the run
    // saved edits that a later one could not add to, one saying which.
    EXPECT_EQ(o.status, 1);
    const bool partly =
        save != scenario.states.front() && save != scenario.states.back();
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), partly ? 2 : 1)
        << o.err;
    if (partly) {
      EXPECT_NE(o.err.find("\nWendrake: " + scenario.save + ": saved "),
                std::string::npos)
          << o.err;
    }
    bool named = o.err.rfind("Wendrake: " + scenario.save + ": ", 0) == 0 ||
                 o.err.rfind("Wendrake: -import: doc.json: ", 0) == 0;
    EXPECT_TRUE(named) << o.err;
  }
}

std::vector<Scenario> scenarios() {
  const std::string sample = bytesOf(sampleRecord());
  auto edited = [&](const std::function<void(saveData &)> &edit) {
    return saved(sampleRecord(), edit);
  };
  auto hp5 = [](saveData &r) { r.playerStats[HP] = 5; };
  const std::string withHp = edited(hp5);
  const std::string withHpAndMp = edited([&](saveData &r) {
    hp5(r);
    r.playerStats[MP] = 6;
  });
  const std::string oldBackup = bytesOf(sampleRecord()).replace(0, 3, "Old");
  // A simple backup's name, as this system gives it.
  const std::string simple = std::string("a.sav") + os::kSimpleBackupSuffix;
  return {
      {"two writes with a listing between",
       {"-o", "a.sav", "-hp", "5", "-list", "-mp", "6"},
       {{"a.sav", sample}},
       "a.sav",
       {sample, withHp, withHpAndMp}},
      {"a backup over an old backup",
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}, {simple, oldBackup}},
       "a.sav",
       {sample, withHp},
       simple,
       {oldBackup, sample}},
      {"a numbered backup",
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}, {"a.sav.~1~", oldBackup}},
       "a.sav",
       {sample, withHp},
       "a.sav.~2~",
       {kAbsent, sample}},
      {"two writes with a numbered backup, which is made once",
       {"-backup", "-o", "a.sav", "-hp", "5", "-list", "-mp", "6"},
       {{"a.sav", sample}, {"a.sav.~1~", oldBackup}},
       "a.sav",
       {sample, withHp, withHpAndMp},
       "a.sav.~2~",
       {kAbsent, sample}},
      {"a backup copied, where the folder takes no links",
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       "a.sav",
       {sample, withHp},
       simple,
       {kAbsent, sample},
       "link"},
      {"an import",
       {"-o", "a.sav", "-import", "doc.json"},
       {{"a.sav", sample}, {"doc.json", R"({"posX": 5})"}},
       "a.sav",
       {sample, edited([](saveData &r) { r.posX = 5; })}},
      {"a new save",
       {"-o", "new.sav", "-hp", "5"},
       {},
       "new.sav",
       {kAbsent, saved(zeroRecord(), hp5)}},
  };
}

const int kErrors[] = {EIO,   ENOSPC, EACCES, EPERM, EXDEV, EMFILE,
#ifdef EDQUOT // which Windows does not have
                       EDQUOT
#endif
};

TEST(InjectedFaults, EveryCallOfARunMayFail) {
  for (const Scenario &scenario : scenarios()) {
    SCOPED_TRACE(scenario.title);
    FaultySystem faulty;
    const Outcome clean = attempt(scenario, faulty, 0, 0);
    ASSERT_EQ(clean.err, "");
    ASSERT_EQ(fileOr(clean.files, scenario.save), scenario.states.back());
    const std::vector<std::string> calls = faulty.calls();
    for (std::size_t at = 1; at <= calls.size(); ++at) {
      for (int error : kErrors) {
        SCOPED_TRACE("call " + std::to_string(at) + " (" + calls[at - 1] +
                     "): " + std::strerror(error));
        Outcome o = attempt(scenario, faulty, at, error);
        checkAfterFault(scenario, o, faulty.faulted(), error);
      }
      // Made again, or finished: the run is as if nothing had happened.
      for (int error : {EINTR, FaultySystem::kShortCount}) {
        SCOPED_TRACE("call " + std::to_string(at) + " (" + calls[at - 1] +
                     "): " + (error ? "EINTR" : "a short count"));
        Outcome o = attempt(scenario, faulty, at, error);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, clean.out);
        EXPECT_EQ(o.files, clean.files);
      }
    }
  }
}

// The folder is synced after the rename: the save is in place, but not yet
// sure to stay there, and a failed sync is reported. (A file system that
// cannot sync a folder is the backend's to excuse, below.)
TEST(InjectedFaults, AFolderThatCannotBeSyncedIsReported) {
  const Scenario edit = {
      "an edit",
      {"-o", "a.sav", "-hp", "5"},
      {{"a.sav", bytesOf(sampleRecord())}},
      "a.sav",
      {saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 5; })}};
  FaultySystem faulty;
  attempt(edit, faulty, 0, 0);
  const std::vector<std::string> &calls = faulty.calls();
  const std::size_t folderSync =
      calls.rend() - std::find(calls.rbegin(), calls.rend(), "syncFolder");
  ASSERT_GT(folderSync, 0u);
  Outcome o = attempt(edit, faulty, folderSync, EIO);
  EXPECT_EQ(faulty.faulted(), "syncFolder");
  EXPECT_EQ(o.err, "Wendrake: a.sav: saved, but its folder could not be "
                   "synced: Input/output error\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.files, (Files{{"a.sav", edit.states.back()}}));
}

// The lock file that cannot be removed once the save is written: the run
// says the save was saved, and what is left.
TEST(InjectedFaults, ALockFileLeftAfterTheSaveIsToldWithTheSave) {
  const Scenario edit = {
      "an edit",
      {"-o", "a.sav", "-hp", "5"},
      {{"a.sav", bytesOf(sampleRecord())}},
      "a.sav",
      {saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 5; })}};
  FaultySystem faulty;
  attempt(edit, faulty, 0, 0);
  const std::vector<std::string> &calls = faulty.calls();
  const std::size_t last =
      calls.rend() - std::find(calls.rbegin(), calls.rend(), "remove");
  ASSERT_GT(last, 0u);
  Outcome o = attempt(edit, faulty, last, EIO);
  EXPECT_EQ(o.err, "Wendrake: a.sav: saved, but cannot remove its lock file "
                   ".Wendrake-lock: Input/output error\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.files,
            (Files{{".Wendrake-lock", ""}, {"a.sav", edit.states.back()}}));
}

// A file system that will not remove an older backup set aside, and,
// where asked, cannot sync the folder once it has refused.
class RefusingSetAside : public FaultySystem {
public:
  explicit RefusingSetAside(bool thenNoSync) : thenNoSync_(thenNoSync) {}

  std::error_code remove(int dir, const std::string &name) override {
    const std::string aside = kSetAside;
    if (name.size() > aside.size() &&
        name.compare(name.size() - aside.size(), aside.size(), aside) == 0) {
      refused_ = true;
      return std::make_error_code(std::errc::operation_not_permitted);
    }
    return FaultySystem::remove(dir, name);
  }
  ErrorOr<bool> syncFolder(int fd) override {
    if (refused_ && thenNoSync_)
      return std::make_error_code(std::errc::io_error);
    return FaultySystem::syncFolder(fd);
  }

private:
  bool thenNoSync_;
  bool refused_ = false;
};

// A run that replaced the save, but could neither remove the older backup
// it had set aside nor sync the folder after: the backup it made stays the
// backup, and the older one stays where it was set aside, told, for the
// next run to settle. Put back, it would take the new backup's name.
TEST(InjectedFaults, AnOlderBackupThatCannotGoTakesNoNewBackupsName) {
  ScratchFolder folder;
  const std::string backup = std::string("a.sav") + os::kSimpleBackupSuffix;
  const std::string older = sampleWithHp(33);
  writeFile("a.sav", bytesOf(sampleRecord()));
  writeFile(backup, older);
  RefusingSetAside refusing(true);
  std::ostringstream out, err;
  int status;
  {
    SystemInUse use(refusing);
    status = wendrake::run({"Wendrake", "-backup", "-o", "a.sav", "-hp", "5"},
                           out, err);
  }
  EXPECT_EQ(err.str(), "Wendrake: a.sav: saved, but its folder could not be "
                       "synced: Input/output error\nWendrake: " +
                           backup + kSetAside +
                           ": left behind: it could not be put back or "
                           "removed\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", sampleWithHp(5)},
                                 {backup, bytesOf(sampleRecord())},
                                 {backup + kSetAside, older}}));
}

// An older backup that cannot go, beside a save in another folder: its
// words name it by its path, as every name a run tells is named.
TEST(InjectedFaults, AnOlderBackupLeftIsNamedByItsPath) {
  ScratchFolder folder;
  const std::string backup = std::string("d/a.sav") + os::kSimpleBackupSuffix;
  ASSERT_TRUE(std::filesystem::create_directory("d"));
  writeFile("d/a.sav", bytesOf(sampleRecord()));
  writeFile(backup, sampleWithHp(33));
  RefusingSetAside refusing(false);
  std::ostringstream out, err;
  int status;
  {
    SystemInUse use(refusing);
    status = wendrake::run({"Wendrake", "-backup", "-o", "d/a.sav", "-hp", "5"},
                           out, err);
  }
  EXPECT_EQ(err.str(), "Wendrake: d/a.sav: saved, but its older backup is "
                       "left as " +
                           backup + kSetAside + ": Operation not permitted\n");
  EXPECT_EQ(status, 1);
}

#ifndef _WIN32
// The system calls of the Linux backend, made to fail one by one. Linux
// only: the calls are its own.
struct Calls {
  static std::vector<std::string> made;
  static std::size_t failAt; // counting from 1; 0 fails none
  static int error;
  // Or every call of these names instead, each with its error.
  static std::map<std::string, int> failing;
  static int fault(const char *call) {
    made.push_back(call);
    if (made.size() == failAt)
      return error;
    auto named = failing.find(call);
    return named == failing.end() ? 0 : named->second;
  }
  // Counts from now on, failing as set.
  static void arm(std::size_t at, int e,
                  std::map<std::string, int> names = {}) {
    made.clear();
    failAt = at;
    error = e;
    failing = std::move(names);
    os::injectSystemCallFaults(fault);
  }
  ~Calls() { os::injectSystemCallFaults(nullptr); }
};
std::vector<std::string> Calls::made;
std::size_t Calls::failAt = 0;
int Calls::error = 0;
std::map<std::string, int> Calls::failing;

// The descriptors this process holds open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(InjectedFaults, EverySystemCallOfARunMayFail) {
  Calls calls;
  const std::size_t held = openDescriptors();
  for (const Scenario &scenario : scenarios()) {
    if (!scenario.refused.empty())
      continue; // a refusal is a fault of the operations' own
    SCOPED_TRACE(scenario.title);
    const Outcome clean =
        attempt(scenario, os::nativeSystem(), [] { Calls::arm(0, 0); });
    ASSERT_EQ(clean.err, "");
    const std::vector<std::string> made = Calls::made;
    for (std::size_t at = 1; at <= made.size(); ++at) {
      for (int error : kErrors) {
        SCOPED_TRACE("call " + std::to_string(at) + " (" + made[at - 1] +
                     "): " + std::strerror(error));
        Outcome o = attempt(scenario, os::nativeSystem(),
                            [&] { Calls::arm(at, error); });
        checkAfterFault(scenario, o, made[at - 1], error);
        // Whatever failed, the run let go of every descriptor it opened.
        EXPECT_EQ(openDescriptors(), held);
      }
    }
  }
}

// What a file system or a user cannot do, and the backend mends inside an
// operation: the run goes on as if nothing had happened, or as it must.
TEST(InjectedFaults, SoftErrorsAreMendedInsideTheBackend) {
  Calls calls;
  const std::string sample = bytesOf(sampleRecord());
  const std::string hp5 =
      saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 5; });
  const std::vector<std::string> backup = {"-backup", "-o", "a.sav", "-hp",
                                           "5"};
  struct Case {
    const char *title;
    std::map<std::string, int> faults; // each call of a name fails so
    bool lastOnly; // only the last call of the one name fails
    std::vector<std::string> args;
    Files before, after;
    std::string err = "";
  };
  const Case cases[] = {
      {"a folder that cannot be synced",
       {{"fsync", EINVAL}},
       true,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"a file system that keeps no such order",
       {{"fsync", ENOTSUP}},
       true,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"no rename that refuses to replace: a link",
       {{"renameat2", EINVAL}},
       false,
       backup,
       {{"a.sav", sample}, {"a.sav.~1~", "old"}},
       {{"a.sav", hp5}, {"a.sav.~1~", "old"}, {"a.sav.~2~", sample}}},
      {"a file system that keeps no locks",
       {{"flock", ENOLCK}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"no locks of a file's range either: no lock file is left",
       {{"flock", ENOLCK}, {"fcntl", ENOLCK}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"no names swapped in one step, as on FAT: a rename",
       {{"renameat2(RENAME_EXCHANGE)", EINVAL}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"a folder that may be searched but not read",
       {{"flock", EBADF}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", sample}},
       "Wendrake: a.sav: cannot lock a folder it may not read: Permission "
       "denied\n"},
      {"no extended attributes",
       {{"flistxattr", ENOTSUP}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", hp5}}},
      {"no links either, as on FAT: a synced copy",
       {{"renameat2", EINVAL}, {"linkat", EPERM}},
       false,
       backup,
       {{"a.sav", sample}, {"a.sav.~1~", "old"}},
       {{"a.sav", hp5}, {"a.sav.~1~", "old"}, {"a.sav.~2~", sample}}},
      {"no owners and no modes, as FAT through FUSE keeps",
       {{"fchown", ENOSYS}, {"fchmod", ENOSYS}},
       false,
       backup,
       {{"a.sav", sample}},
       {{"a.sav", hp5}, {"a.sav~", sample}}},
      {"a device whose write does not reach it",
       {{"fsync", EIO}},
       false,
       {"-o", "/dev/null", "-hp", "5"},
       {},
       {},
       "Wendrake: /dev/null: Input/output error\n"},
      {"a device that holds nothing to sync",
       {{"fsync", EINVAL}},
       false,
       {"-o", "/dev/null", "-hp", "5"},
       {},
       {}},
      {"access lists that cannot be read",
       {{"flistxattr", EIO}},
       false,
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", sample}},
       "Wendrake: a.sav: cannot keep the file's access list: Input/output "
       "error\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    Scenario scenario = {c.title, c.args, c.before, "a.sav", {}};
    std::size_t last = 0;
    if (c.lastOnly) {
      attempt(scenario, os::nativeSystem(), [] { Calls::arm(0, 0); });
      for (std::size_t k = 0; k < Calls::made.size(); ++k)
        if (Calls::made[k] == c.faults.begin()->first)
          last = k + 1;
      ASSERT_GT(last, 0u);
    }
    Outcome o = attempt(scenario, os::nativeSystem(), [&] {
      if (c.lastOnly)
        Calls::arm(last, c.faults.begin()->second);
      else
        Calls::arm(0, 0, c.faults);
    });
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(o.files, c.after);
  }

  // A user who may not give the file away keeps it, without its set-id
  // bits.
  if (isRoot()) {
    ScratchFolder folder;
    writeFile("a.sav", sample);
    ASSERT_EQ(::chown("a.sav", kNobody, kNoGroup), 0);
    ASSERT_EQ(::chmod("a.sav", 06755), 0);
    std::ostringstream out, err;
    Calls::arm(0, 0, {{"fchown", EPERM}});
    EXPECT_EQ(wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5"}, out, err),
              0);
    Calls::arm(0, 0);
    struct stat st;
    ASSERT_EQ(::stat("a.sav", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(readFile("a.sav"), hp5);
  }
}

// The game saves at the last moment before the replace, after every look
// the run takes by name: as the run swaps its new file in, or renames it
// over the save where the file system swaps no names. A swap takes out
// what is there, which is then looked at: the game's save is swapped back,
// and the run refuses. A rename cannot tell, and that window is left, but
// for a game that opens the save to write it: the run watches the old file
// for that, and the game's open waits until the run has let it go. A game
// that saves just before the run's last look by name is seen there, where
// nothing else would stop the rename.
struct TheGame {
  static bool byRename, swaps, saved;
  static std::string record;
  static pid_t game;
  // In a process of its own, as the game is: its open of the save may be
  // held until the run lets the file go, and the run goes on meanwhile.
  static void save() {
    saved = true;
    game = ::fork();
    if (game == 0) {
      // The run's descriptors are not the game's: a copy of the one that
      // watches the save would keep the watch alive.
      for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
      int fd = ::open(byRename ? "game.tmp" : "a.sav",
                      O_WRONLY | (byRename ? O_CREAT | O_TRUNC : 0), 0644);
      ::pwrite(fd, record.data(), record.size(), 0);
      ::close(fd);
      if (byRename)
        ::rename("game.tmp", "a.sav");
      ::_exit(0);
    }
    // A save by rename is made at once; one held at its open goes on
    // while the run does.
    for (int tick = 0; tick < 100; ++tick) {
      if (::waitpid(game, nullptr, WNOHANG) == game) {
        game = 0;
        return;
      }
      ::usleep(1000);
    }
  }
  // The game's save, made whole, once the run has let its file go.
  static void done() {
    if (game > 0)
      ::waitpid(game, nullptr, 0);
    game = 0;
  }
  static int atTheReplace(const char *call) {
    std::string name = call;
    if (name == "renameat2(RENAME_EXCHANGE)" && !swaps)
      return EINVAL;
    calls.push_back(name);
    if (!saved && (calls.size() == saveAt ||
                   (saveAt == 0 && (name == "renameat2(RENAME_EXCHANGE)" ||
                                    name == "renameat"))))
      save();
    return 0;
  }
  // Where the game saves just before the run's last look by name, the
  // look of the save's status after its old file is closed: that call's
  // number in a run like it, counted from 1.
  static std::size_t lastLook() {
    std::size_t look = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (calls[k] == "renameat2(RENAME_EXCHANGE)" || calls[k] == "renameat")
        break;
      if (calls[k] == "fstatat")
        look = k + 1;
    }
    return look;
  }
  static std::vector<std::string> calls;
  static std::size_t saveAt; // 0: at the replace
};
bool TheGame::byRename, TheGame::swaps, TheGame::saved;
std::string TheGame::record;
pid_t TheGame::game;
std::vector<std::string> TheGame::calls;
std::size_t TheGame::saveAt;

TEST(InjectedFaults, AGameSavingAtTheLastMomentKeepsItsSave) {
  const std::string sample = bytesOf(sampleRecord());
  TheGame::record =
      saved(sampleRecord(), [](saveData &r) { r.playerStats[GOLD] = 4242; });
  struct Case {
    const char *title;
    bool swaps, byRename, kept;
    bool atTheLook = false; // before the last look by name, not the replace
  };
  const Case cases[] = {
      {"swapped in, the game saving by rename", true, true, true},
      {"swapped in, the game saving in place", true, false, true},
      {"renamed over, where no names are swapped: the window left", false, true,
       false},
      // Only the look by name stands between the game's save and a rename.
      {"renamed over, the game saving just before the last look", false, true,
       true, true},
      {"renamed over, the game saving in place just before the last look",
       false, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    TheGame::saveAt = 0;
    if (c.atTheLook) {
      // The calls of the same run, the game saving at none of them.
      ScratchFolder folder;
      writeFile("a.sav", sample);
      TheGame::swaps = c.swaps;
      TheGame::saved = true;
      TheGame::calls.clear();
      std::ostringstream out, err;
      os::injectSystemCallFaults(TheGame::atTheReplace);
      wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5"}, out, err);
      os::injectSystemCallFaults(nullptr);
      TheGame::saveAt = TheGame::lastLook();
      ASSERT_NE(TheGame::saveAt, 0u);
    }
    ScratchFolder folder;
    writeFile("a.sav", sample);
    TheGame::byRename = c.byRename;
    TheGame::swaps = c.swaps;
    TheGame::saved = false;
    TheGame::calls.clear();
    std::ostringstream out, err;
    os::injectSystemCallFaults(TheGame::atTheReplace);
    int status =
        wendrake::run({"Wendrake", "-o", "a.sav", "-hp", "5"}, out, err);
    os::injectSystemCallFaults(nullptr);
    TheGame::done();
    EXPECT_TRUE(TheGame::saved);
    EXPECT_EQ(err.str(), c.kept ? "Wendrake: a.sav: changed since it was read "
                                  "(another program saved it); nothing "
                                  "written\n"
                                : "");
    EXPECT_EQ(status, c.kept ? 1 : 0);
    EXPECT_EQ(
        filesIn("."),
        (Files{{"a.sav", c.kept ? TheGame::record
                                : saved(recordOf(sample), [](saveData &r) {
                                    r.playerStats[HP] = 5;
                                  })}}));
  }
}
#endif

// A folder renamed between the walk to the save and its lock, with another
// folder of the old name holding a file of the save's name: the run says
// so, and writes neither. On Windows too, where the folder is held by its
// handle, not by the path it was opened by.
TEST(InjectedFaults, AFolderRenamedDuringTheRunIsReportedAsThat) {
  class RenamingSystem : public FaultySystem {
  public:
    ErrorOr<os::Lock> tryLock(int fd) override {
      if (!renamed_) {
        renamed_ = true;
        std::filesystem::rename("saves", "old");
        std::filesystem::create_directory("saves");
        writeFile("saves/a.sav", "another");
      }
      return FaultySystem::tryLock(fd);
    }

  private:
    bool renamed_ = false;
  };
  ScratchFolder folder;
  std::filesystem::create_directory("saves");
  writeFile("saves/a.sav", bytesOf(sampleRecord()));
  RenamingSystem renaming;
  std::ostringstream out, err;
  int status;
  {
    SystemInUse use(renaming);
    status =
        wendrake::run({"Wendrake", "-o", "saves/a.sav", "-hp", "5"}, out, err);
  }
  EXPECT_EQ(err.str(), "Wendrake: saves/a.sav: its folder was renamed or moved "
                       "during the run\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFile("old/a.sav"), bytesOf(sampleRecord()));
  EXPECT_EQ(readFile("saves/a.sav"), "another");
}

} // namespace
