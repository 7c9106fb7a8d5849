// Every call that a few runs make to the system, made to fail in turn: the
// run is walked in-process on a system that fails its Nth call, for every N
// and for each error a disk, a quota or a permission can give. On Windows
// too, but for the owners and modes that only POSIX keeps.
#include "editor.h"
#include "faulty_system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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

Outcome attempt(const Scenario &scenario, FaultySystem &faulty, std::size_t at,
                int error) {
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
  faulty.failAt(at, error);
  faulty.refuseAll(scenario.refused, EPERM);
  Outcome outcome;
  {
    SystemInUse use(faulty);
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
    // Only a name that could not be removed stays, and the user is told.
    bool told = faulted == "remove" &&
                o.err.find("is left as " + file.first + ":") !=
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
    bool givenAway =
        (faulted == "setOwner" || faulted == "setGroup") && error == EPERM;
    if (isRoot() && !givenAway) {
      EXPECT_EQ(o.save->st_uid, kNobody);
      EXPECT_EQ(o.save->st_gid, kNoGroup);
    }
  }
#else
  (void)error;
#endif
  // A durable step that failed is a failed run.
  if (faulted == "write" || faulted == "sync" || faulted == "rename" ||
      faulted == "close written") {
    EXPECT_EQ(o.status, 1) << "a failed " << faulted << " passed for success";
  }
  if (o.status == 0) {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(save, scenario.states.back()) << "success, but not saved";
    if (!scenario.backup.empty()) {
      EXPECT_EQ(fileOr(o.files, scenario.backup), scenario.backups.back());
    }
  } else {
    // One line, naming the file.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    bool named = o.err.rfind("Wendrake: " + scenario.save + ": ", 0) == 0 ||
                 o.err.rfind("Wendrake: doc.json: ", 0) == 0;
    EXPECT_TRUE(named) << o.err;
  }
}

TEST(InjectedFaults, EveryCallOfARunMayFail) {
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
  const std::string oldBackup = "an old backup";
  const Scenario scenarios[] = {
      {"two writes with a listing between",
       {"-o", "a.sav", "-hp", "5", "-list", "-mp", "6"},
       {{"a.sav", sample}},
       "a.sav",
       {sample, withHp, withHpAndMp}},
      {"a backup over an old backup",
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", sample}, {"a.sav~", oldBackup}},
       "a.sav",
       {sample, withHp},
       "a.sav~",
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
       "a.sav~",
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
  const int errors[] = {EIO,   ENOSPC, EACCES, EPERM, EXDEV, EMFILE,
#ifdef EDQUOT // which Windows does not have
                        EDQUOT
#endif
  };
  for (const Scenario &scenario : scenarios) {
    SCOPED_TRACE(scenario.title);
    FaultySystem faulty;
    const Outcome clean = attempt(scenario, faulty, 0, 0);
    ASSERT_EQ(clean.err, "");
    ASSERT_EQ(fileOr(clean.files, scenario.save), scenario.states.back());
    const std::vector<std::string> calls = faulty.calls();
    for (std::size_t at = 1; at <= calls.size(); ++at) {
      for (int error : errors) {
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
// sure to stay there, and only a file system that cannot sync a folder is
// excused.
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
      calls.rend() - std::find(calls.rbegin(), calls.rend(), "sync");
  ASSERT_GT(folderSync, 0u);
  const struct {
    int error;
    std::string err;
  } cases[] = {
      {EIO, "Wendrake: a.sav: saved, but its folder could not be synced: "
            "Input/output error\n"},
      {EINVAL, ""},
      {ENOTSUP, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    Outcome o = attempt(edit, faulty, folderSync, c.error);
    EXPECT_EQ(faulty.faulted(), "sync");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(o.files, (Files{{"a.sav", edit.states.back()}}));
  }
}

} // namespace
