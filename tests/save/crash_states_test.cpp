// Every state a power cut could leave, after every change a run makes: the
// run is walked on a system in memory, with a model beside it of what a
// sync made durable of each name and each byte. After each change, each
// name of the save and of its backup may hold what its folder last made
// durable or what it holds now, each file's bytes what were last synced,
// what they are now, or any mix of the two by 512-byte sectors. In every
// one of those states:
//   - the save holds its old bytes or one state the run wrote, whole;
//   - where the save no longer holds its old bytes, the backup holds them;
//   - the backup holds what it held, or the save as the run found it;
// and whenever the run prints, and when it ends with status 0, what it
// has written is what a power cut would leave.
#include "cli/walk.h"
#include "platform/memory/memory_system.h"
#include "platform/process.h"
#include "support/crash_model.h"
#include "support/faulty_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

using namespace wendrake;

namespace {

using os::MemorySystem;

const std::string kAbsent = "(absent)";

// A name to watch: a folder (relative to the working one) and a name in it.
struct Watched {
  std::string folder, name;
};

// The files as the game left them: written, and where synced is not set,
// never synced, as games write their saves.
struct Setup {
  Files files;
  bool synced;
};

struct CrashCase {
  const char *title;
  Setup setUp;
  std::vector<std::string> args;
  Watched save;
  // The states the save passes through, the first being how the run
  // found it and the last where it leaves it.
  std::vector<std::string> states;
  Watched backup = {}; // none where its name is empty
  std::string backupBefore = kAbsent;
  std::string err = "";
};

// What name may hold after a power cut now: each file its name may be
// bound to, with each of that file's possible bytes.
std::vector<std::string> afterCrash(const CrashModel &m, const Watched &w) {
  std::vector<std::string> held;
  for (bool durable : {true, false}) {
    std::optional<int> file = m.boundTo(w.folder, w.name, durable);
    std::vector<std::string> bytes =
        file ? m.bytesAfterCrash(*file) : std::vector<std::string>{kAbsent};
    for (const std::string &b : bytes)
      if (std::find(held.begin(), held.end(), b) == held.end())
        held.push_back(b);
  }
  return held;
}

// What name holds now, and what it would hold once all that is not
// durable is lost.
std::string now(const CrashModel &m, const Watched &w) {
  std::optional<int> file = m.boundTo(w.folder, w.name, false);
  return file ? m.bytesNow(*file) : kAbsent;
}
std::string durable(const CrashModel &m, const Watched &w) {
  std::optional<int> file = m.boundTo(w.folder, w.name, true);
  return file ? m.bytesDurable(*file) : kAbsent;
}

bool among(const std::vector<std::string> &states, const std::string &held) {
  return std::find(states.begin(), states.end(), held) != states.end();
}

// The problems found, each once, by the kind of call after which it was.
class Checker {
public:
  // asFound: what the save may hold after a power cut before the run did
  // anything, which is less than its bytes where its writer never synced.
  Checker(const CrashModel &m, const CrashCase &c,
          std::vector<std::string> asFound)
      : m_(m), c_(c), asFound_(std::move(asFound)) {}

  void afterChange(const char *call) {
    const std::string &old = c_.states.front();
    bool backedUp = !c_.backup.name.empty();
    std::vector<std::string> backups =
        backedUp ? afterCrash(m_, c_.backup) : std::vector<std::string>{};
    const std::vector<std::string> written(c_.states.begin() + 1,
                                           c_.states.end());
    for (const std::string &save : afterCrash(m_, c_.save)) {
      bool replaced = among(written, save) && save != old;
      if (!replaced && !among(asFound_, save))
        found("after " + std::string(call) +
              ": the save may hold what the run never wrote");
      for (const std::string &backup : backups)
        if (replaced && backup != old)
          found("after " + std::string(call) +
                ": the save may be replaced without its backup");
    }
    for (const std::string &backup : backups)
      if (backup != c_.backupBefore && backup != old)
        found("after " + std::string(call) +
              ": the backup may hold what the run wrote");
  }

  // At each report, and at the end of a run that succeeded.
  void allDurable(const char *when) {
    if (durable(m_, c_.save) != now(m_, c_.save))
      found(std::string(when) + ": the save is not durable");
    if (!c_.backup.name.empty() && durable(m_, c_.backup) != now(m_, c_.backup))
      found(std::string(when) + ": the backup is not durable");
  }

  const std::set<std::string> &problems() const { return problems_; }

private:
  void found(const std::string &problem) { problems_.insert(problem); }

  const CrashModel &m_;
  const CrashCase &c_;
  const std::vector<std::string> asFound_;
  std::set<std::string> problems_;
};

// Standard output that tells the checker of each report as it is made.
class Reports : public std::stringbuf {
public:
  explicit Reports(std::function<void()> told) : told_(std::move(told)) {}

protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    told_();
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    told_();
    return std::stringbuf::overflow(c);
  }

private:
  std::function<void()> told_;
};

// How a run is made to fail the checks, to show that they can.
enum class Sabotage {
  None,
  SkipFileSyncs,
  SkipFolderSyncAfterBackup,
  SkipOldFileSync,
  InPlace
};

// A change of the journal as a line: "rename a.sav~ a.sav~.Wendrake-older".
std::string lineOf(const MemorySystem::Change &change) {
  std::string line = MemorySystem::kindName(change.kind);
  if (!change.name.empty())
    line += " " + change.name;
  if (!change.to.empty())
    line += " " + change.to;
  return line;
}

// The system a sabotaged run writes through: the model, with the syncs the
// sabotage names made to do nothing. What is durable is what the syncs
// that reach the model made so, and a skipped one makes nothing.
class Sabotaging : public os::Forwarding {
public:
  Sabotaging(CrashModel &inner, Sabotage sabotage)
      : Forwarding(&inner), sabotage_(sabotage),
        folderSyncsToSkip_(sabotage == Sabotage::SkipFolderSyncAfterBackup) {}

  ErrorOr<int> openFile(int dir, const std::string &name,
                        os::Access access) override {
    ErrorOr<int> fd = Forwarding::openFile(dir, name, access);
    if (fd && (access == os::Access::Read || access == os::Access::ReadNow ||
               access == os::Access::ReadStream))
      readers_.insert(*fd);
    return fd;
  }
  std::error_code close(int fd) override {
    readers_.erase(fd);
    return Forwarding::close(fd);
  }
  // A file's sync: of every file, or of those opened to be read (the old
  // file, which the run did not write).
  std::error_code sync(int fd) override {
    if (sabotage_ == Sabotage::SkipFileSyncs ||
        (sabotage_ == Sabotage::SkipOldFileSync && readers_.count(fd)))
      return {};
    return Forwarding::sync(fd);
  }
  // The first sync of a folder, the one after the backup.
  ErrorOr<bool> syncFolder(int fd) override {
    if (folderSyncsToSkip_ > 0) {
      --folderSyncsToSkip_;
      return true;
    }
    return Forwarding::syncFolder(fd);
  }

private:
  Sabotage sabotage_;
  int folderSyncsToSkip_;
  std::set<int> readers_;
};

// The problems the checks find; where journal is given, it is the run's
// journal, as lines, which the checks were told of each in turn.
std::set<std::string> problemsOf(const CrashCase &c, Sabotage sabotage,
                                 std::vector<std::string> *journal = nullptr) {
  MemorySystem memory;
  for (const auto &file : c.setUp.files)
    if (file.second == kFolder)
      memory.makeFolder(file.first);
    else if (file.second.rfind(kLink, 0) == 0)
      memory.makeLink(file.first,
                      file.second.substr(std::string(kLink).size()));
    else
      memory.makeFile(file.first, file.second);
  CrashModel m(memory);
  if (!c.setUp.synced)
    for (const auto &file : c.setUp.files)
      m.neverSynced(file.first);
  std::optional<int> found = memory.fileAt(c.save.folder + "/" + c.save.name);
  Checker checker(m, c,
                  found ? m.bytesAfterCrash(*found)
                        : std::vector<std::string>{kAbsent});
  std::vector<std::string> told;
  m.changed = [&](const MemorySystem::Change &change) {
    told.push_back(lineOf(change));
    checker.afterChange(MemorySystem::kindName(change.kind));
  };
  Sabotaging sabotaged(m, sabotage);
  Reports reports([&] { checker.allDurable("at a report"); });
  std::ostream out(&reports);
  std::ostringstream err;
  int status;
  {
    SystemInUse use(sabotaged);
    if (sabotage == Sabotage::InPlace) {
      // As an editor that writes the save where it is would.
      auto fd = os::host().openFile(os::kWorkingFolder,
                                    c.save.folder + "/" + c.save.name,
                                    os::Access::Write);
      status =
          !fd ||
          os::writeAll(*fd, c.states.back().data(), c.states.back().size()) ||
          os::host().sync(*fd) || os::host().close(*fd);
    } else {
      std::vector<std::string> args = {"Wendrake"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      status = wendrake::run(args, out, err);
    }
  }
  EXPECT_EQ(err.str(), sabotage == Sabotage::InPlace ? "" : c.err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(now(m, c.save), c.states.back());
  checker.allDurable("at the end");
  if (journal) {
    journal->clear();
    for (const MemorySystem::Change &change : memory.journal())
      journal->push_back(lineOf(change));
    EXPECT_EQ(*journal, told);
  }
  return checker.problems();
}

std::string edited(const std::function<void(saveData &)> &edit) {
  return saved(sampleRecord(), edit);
}

const std::string kSample = bytesOf(sampleRecord());
const std::string kHp5 = edited([](saveData &r) { r.playerStats[HP] = 5; });
// An older backup as a run keeps one: a record.
const std::string kOlder = edited([](saveData &r) { r.playerStats[HP] = 33; });

std::vector<CrashCase> crashCases() {
  auto withSave = [](const Files &files) { return Setup{files, true}; };
  auto unsynced = [](const Files &files) { return Setup{files, false}; };
  const std::string notes(3000, 'n');
  // A simple backup's suffix, as this system gives it.
  const std::string simple = os::kSimpleBackupSuffix;
  // A file that is no save, kept before it is replaced.
  auto notesKept = [&](const char *title, bool synced) {
    return CrashCase{
        title,
        Setup{{{"notes.txt", notes}}, synced},
        {"-o", "notes.txt", "-hp", "5"},
        {".", "notes.txt"},
        {notes,
         saved(recordOf(notes), [](saveData &r) { r.playerStats[HP] = 5; })},
        {".", "notes.txt" + simple},
        kAbsent,
        "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
        "kept as notes.txt" +
            simple + "\n"};
  };
  return {
      {"two writes with a listing between",
       withSave({{"a.sav", kSample}}),
       {"-o", "a.sav", "-hp", "5", "-list", "-mp", "6"},
       {".", "a.sav"},
       {kSample, kHp5, edited([](saveData &r) {
          r.playerStats[HP] = 5;
          r.playerStats[MP] = 6;
        })}},
      {"-backup over an old backup",
       withSave({{"a.sav", kSample}, {"a.sav" + simple, kOlder}}),
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {".", "a.sav"},
       {kSample, kHp5},
       {".", "a.sav" + simple},
       kOlder},
      {"numbered backups",
       withSave({{"a.sav", kSample}, {"a.sav.~1~", kOlder}}),
       {"-backup", "-o", "a.sav", "-hp", "5", "-list", "-hp", "6"},
       {".", "a.sav"},
       {kSample, kHp5, edited([](saveData &r) { r.playerStats[HP] = 6; })},
       {".", "a.sav.~2~"}},
      {"an import",
       withSave({{"a.sav", kSample}, {"doc.json", R"({"posX": 5})"}}),
       {"-o", "a.sav", "-import", "doc.json"},
       {".", "a.sav"},
       {kSample, edited([](saveData &r) { r.posX = 5; })}},
      {"a new save",
       withSave({}),
       {"-o", "new.sav", "-hp", "5"},
       {".", "new.sav"},
       {kAbsent,
        saved(zeroRecord(), [](saveData &r) { r.playerStats[HP] = 5; })}},
      {"a save through a link, with a backup beside the real file",
       withSave({{"saves", kFolder},
                 {"saves/real.sav", kSample},
                 {"link.sav", std::string(kLink) + "saves/real.sav"}}),
       {"-backup", "-o", "link.sav", "-hp", "5"},
       {"saves", "real.sav"},
       {kSample, kHp5},
       {"saves", "real.sav" + simple}},
      notesKept("a file that is no save, kept first", true),
      {"-backup of a save the game never synced",
       unsynced({{"a.sav", kSample}}),
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {".", "a.sav"},
       {kSample, kHp5},
       {".", "a.sav" + simple}},
      {"numbered backups of a save the game never synced",
       unsynced({{"a.sav", kSample}, {"a.sav.~1~", kOlder}}),
       {"-backup", "-o", "a.sav", "-hp", "5"},
       {".", "a.sav"},
       {kSample, kHp5},
       {".", "a.sav.~2~"}},
      notesKept("a file that is no save, never synced, kept first", false),
  };
}

TEST(CrashStates, EveryStateAPowerCutLeavesKeepsThePromises) {
  for (const CrashCase &c : crashCases()) {
    SCOPED_TRACE(c.title);
    std::set<std::string> problems = problemsOf(c, Sabotage::None);
    EXPECT_TRUE(problems.empty()) << *problems.begin();
  }
}

// The checks see each way of writing that a power cut could undo.
TEST(CrashStates, TheChecksCatchEachUnsafeWay) {
  const std::vector<CrashCase> cases = crashCases();
  const CrashCase &twoWrites = cases[0], &backup = cases[1];
  const CrashCase &gameUnsynced = cases[7], &notesUnsynced = cases[9];
  struct Row {
    const char *title;
    const CrashCase &run;
    Sabotage sabotage;
    std::string problem;
  };
  const Row rows[] = {
      {"the temporary file is not synced", twoWrites, Sabotage::SkipFileSyncs,
       "at a report: the save is not durable"},
      {"the folder is not synced after the backup", backup,
       Sabotage::SkipFolderSyncAfterBackup,
       "after exchange: the save may be replaced without its backup"},
      {"the save is written in place", twoWrites, Sabotage::InPlace,
       "after write: the save may hold what the run never wrote"},
      {"the old file is not synced before its backup", gameUnsynced,
       Sabotage::SkipOldFileSync,
       "after exchange: the save may be replaced without its backup"},
      {"a file that is no save is not synced before it is kept", notesUnsynced,
       Sabotage::SkipOldFileSync,
       "after exchange: the save may be replaced without its backup"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.title);
    std::set<std::string> problems = problemsOf(row.run, row.sabotage);
    EXPECT_TRUE(problems.count(row.problem))
        << (problems.empty() ? "no problem found" : *problems.begin());
  }
}

// The journal holds each change in the order the run makes it, the one
// the checks above were walked through, and so the order the page
// carries out: the older backup set aside first, the save last.
TEST(CrashStates, TheJournalIsTheOrderOfTheRun) {
  std::vector<std::string> journal;
  problemsOf(crashCases()[1], Sabotage::None, &journal);
  // A temporary name is random: each is told by the order it came in.
  std::vector<std::string> temporaries;
  for (std::string &line : journal) {
    std::size_t at = line.find(".Wendrake-");
    if (at == std::string::npos ||
        line.find(".Wendrake-lock") != std::string::npos ||
        line.find(".Wendrake-older") != std::string::npos)
      continue;
    std::string name = line.substr(at, line.find(' ', at) - at);
    auto known = std::find(temporaries.begin(), temporaries.end(), name);
    if (known == temporaries.end())
      known = temporaries.insert(known, name);
    line.replace(at, name.size(),
                 "T" + std::to_string(known - temporaries.begin() + 1));
  }
  const std::string simple = os::kSimpleBackupSuffix;
  const std::vector<std::string> expected = {
      "create .Wendrake-lock",
      "create T1",
      "write",
      "sync",
      "sync",
      "link a.sav T2",
      "link a.sav" + simple + " a.sav" + simple + ".Wendrake-older",
      "rename T2 a.sav" + simple,
      "syncFolder",
      "exchange T1 a.sav",
      "remove a.sav" + simple + ".Wendrake-older",
      "remove T1",
      "syncFolder",
      "remove .Wendrake-lock",
  };
  EXPECT_EQ(journal, expected);
}

} // namespace
