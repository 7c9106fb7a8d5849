// The game beside a run, at every moment: the run is walked on a system in
// memory, and the game acts between every two of its calls (and before the
// first, and after the last), once or more, in every order its actions
// can take. The game saves by rename, saves in place through the save's
// name, opens the save to write and holds it (a save in progress), writes
// and closes what it holds, and makes the save where there is none. Its
// open of a file the run watches for writers waits until the run lets the
// file go, as the kernel holds it, and the game does nothing meanwhile.
// After every interleaving:
//   - the save holds the game's last save, or the run's record made from
//     it: what the game alone would have left there, or the run's edit of
//     that;
//   - the run's words are true: it says it saved only where its record
//     reached the save, that another program saved it only where the game
//     acted, that it is in use only where the game held the save open;
//   - no call of the run's takes the last name of a save of the game's
//     but one it read, to replace it (or a link it made of it, where the
//     game's later save replaced it at the save's name);
//   - a run that saved keeps as its backup what it read; one that did not
//     leaves the backups as they were; and no temporary file is left.
#include "cli/walk.h"
#include "platform/forwarding.h"
#include "platform/memory/memory_system.h"
#include "save/backup_names.h"
#include "save/tempfile.h"
#include "support/faulty_system.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace wendrake;

namespace {

using os::Access;
using os::MemorySystem;

const std::string kSave = "a.sav";
const std::string kAbsent = "(absent)";
// No script saves more often.
constexpr int kMostSaves = 4;

// Of the interleavings, those walked: every one, but for a build with the
// address sanitizer, many times slower, which walks one in so many, a
// different part of each script.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kEvery = 17;
#else
constexpr std::size_t kEvery = 1;
#endif

// What the game does, one step at a time.
enum class Act {
  Rename,     // saves by writing a new file and renaming it over the save
  InPlace,    // saves through the save's name: opened, written, closed
  Open,       // opens the save to write it, and holds it: a save begun
  WriteClose, // writes its save through what it holds, and closes it
};

const char *nameOf(Act act) {
  switch (act) {
  case Act::Rename:
    return "saves by rename";
  case Act::InPlace:
    return "saves in place";
  case Act::Open:
    return "opens the save to write";
  case Act::WriteClose:
    return "writes what it holds and closes it";
  }
  return "";
}

// The game's save number k (1 and up; 0 is the save before it), told from
// every other by its gold.
const std::string &gameSave(int k) {
  static const std::vector<std::string> saves = [] {
    std::vector<std::string> all;
    for (int n = 0; n <= kMostSaves; ++n)
      all.push_back(saved(sampleRecord(), [n](saveData &r) {
        r.playerStats[GOLD] = 1000 + n;
      }));
    return all;
  }();
  return saves.at(static_cast<std::size_t>(k));
}

bool isGames(const std::string &bytes) {
  for (int k = 1; k <= kMostSaves; ++k)
    if (bytes == gameSave(k))
      return true;
  return false;
}

// The game, acting on a system in memory as another program does, beside
// the run: each of its steps at a call of the run's.
class Game {
public:
  Game(MemorySystem &m, std::vector<Act> script)
      : m_(m), script_(std::move(script)) {}

  // Takes the steps due by now. An open of a file the run watches is made
  // at once, but the game then waits until the run lets the file go, as
  // the kernel holds it there: its write, and the steps after it, wait.
  void actUpTo(std::size_t steps) {
    due_ = std::max(due_, steps);
    for (;;) {
      if (waiting())
        return;
      if (writeDue_) {
        writeDue_ = false;
        writeAndClose();
        continue;
      }
      if (done_ == due_)
        return;
      step(script_[done_++]);
    }
  }
  bool acted() const { return acted_; }
  bool held() const { return everHeld_; }

private:
  bool waiting() const { return heldFile_ && m_.watched(*heldFile_); }

  void openSave() {
    auto fd = m_.openFile(os::kWorkingFolder, kSave, Access::Write);
    if (!fd)
      fd = m_.openFile(os::kWorkingFolder, kSave, Access::CreateNew);
    held_ = fd ? *fd : -1;
    heldFile_ = m_.fileAt(kSave);
    everHeld_ = true;
  }
  void write(int fd) {
    std::string bytes = gameSave(++saves_);
    (void)m_.write(fd, bytes.data(), bytes.size());
  }
  void writeAndClose() {
    m_.stamp(kGameStamp);
    if (held_ >= 0) {
      write(held_);
      (void)m_.close(held_);
    }
    held_ = -1;
    heldFile_.reset();
  }

  void step(Act act) {
    acted_ = true;
    m_.stamp(kGameStamp);
    switch (act) {
    case Act::Rename: {
      (void)m_.remove(os::kWorkingFolder, "game.tmp");
      auto fd = m_.openFile(os::kWorkingFolder, "game.tmp", Access::CreateNew);
      if (fd) {
        write(*fd);
        (void)m_.close(*fd);
        (void)m_.rename(os::kWorkingFolder, "game.tmp", kSave);
      }
      break;
    }
    case Act::InPlace:
      openSave();
      writeDue_ = true;
      break;
    case Act::Open:
      openSave();
      break;
    case Act::WriteClose:
      writeAndClose();
      break;
    }
  }

public:
  static constexpr std::size_t kGameStamp =
      std::numeric_limits<std::size_t>::max();

private:
  MemorySystem &m_;
  std::vector<Act> script_;
  std::size_t done_ = 0, due_ = 0;
  int held_ = -1;
  std::optional<int> heldFile_; // the file its open reached, while held
  bool writeDue_ = false;       // an in-place save's write, still to come
  int saves_ = 0;
  bool acted_ = false, everHeld_ = false;
};

// What the system beside the game cannot do, to show what the run then
// cannot see: tell a file's writers (another user's save, a file system
// without leases), or swap two names (FAT, Windows).
enum class Blind { Nothing, Writers, Swaps };

class Blinded : public os::Forwarding {
public:
  Blinded(MemorySystem &m, Blind blind) : Forwarding(&m), blind_(blind) {}
  ErrorOr<os::Writers> watchWriters(int fd) override {
    if (blind_ == Blind::Writers)
      return os::Writers::CannotTell;
    return Forwarding::watchWriters(fd);
  }
  ErrorOr<bool> exchange(int dir, const std::string &a,
                         const std::string &b) override {
    if (blind_ == Blind::Swaps)
      return false;
    return Forwarding::exchange(dir, a, b);
  }

private:
  Blind blind_;
};

// The run's calls, each after the game's steps that fall before it; and
// what each call did to the files a name held.
class Interleaving : public os::Forwarding {
public:
  Interleaving(MemorySystem &m, Game &game, std::vector<std::size_t> at,
               Blind blind = Blind::Nothing)
      : m_(m), blinded_(m, blind), game_(game), at_(std::move(at)) {
    forwardTo(blinded_);
  }

  std::size_t calls() const { return calls_; }
  // What the run read of a file it opened by the save's name.
  const std::set<std::string> &read() const { return read_; }

  ErrorOr<int> openFile(int dir, const std::string &name,
                        Access access) override {
    ErrorOr<int> fd = Forwarding::openFile(dir, name, access);
    if (fd && name == kSave)
      saves_.insert(*fd);
    return fd;
  }
  std::error_code close(int fd) override {
    saves_.erase(fd);
    return Forwarding::close(fd);
  }
  ErrorOr<std::size_t> read(int fd, void *bytes, std::size_t size) override {
    ErrorOr<std::size_t> got = Forwarding::read(fd, bytes, size);
    if (saves_.count(fd))
      if (auto st = m_.statusOf(fd))
        read_.insert(m_.bytesNow(static_cast<int>(st->inode)));
    return got;
  }
  // What each file held that a call of the run's took the last name of,
  // where it held a save of the game's; and whether that name was one the
  // run made by a link of its own, rather than one it took the file out
  // of the save's place to.
  struct Lost {
    std::string bytes;
    bool linked;
  };
  const std::vector<Lost> &lost() const { return lost_; }
  // Each state the save's name held after a call of the run's.
  const std::set<std::string> &atTheName() const { return atTheName_; }
  void finish() { game_.actUpTo(at_.size()); }

protected:
  std::error_code pass(const char *,
                       const std::function<std::error_code()> &call) override {
    // A call made within another (the walk's end, within the walk) is a
    // part of it.
    if (inCall_)
      return call();
    struct Within {
      bool &flag;
      explicit Within(bool &f) : flag(f) { flag = true; }
      ~Within() { flag = false; }
    } within(inCall_);
    std::size_t due = 0;
    while (due < at_.size() && at_[due] <= calls_)
      ++due;
    game_.actUpTo(due);
    const std::size_t changes = m_.journal().size();
    std::map<std::string, int> before = m_.entriesOf(folder_);
    m_.stamp(calls_++);
    std::error_code error = call();
    // Only a change the journal holds moves a name or a byte.
    if (m_.journal().size() == changes)
      return error;
    std::map<std::string, int> after = m_.entriesOf(folder_);
    std::set<int> named;
    for (const auto &entry : after)
      named.insert(entry.second);
    for (const auto &entry : before)
      if (!named.count(entry.second) && isGames(m_.bytesNow(entry.second)))
        lost_.push_back(
            {m_.bytesNow(entry.second), linked_.count(entry.first) > 0});
    for (std::size_t k = changes; k < m_.journal().size(); ++k) {
      const MemorySystem::Change &change = m_.journal()[k];
      if (change.kind == MemorySystem::Change::Link)
        linked_.insert(change.to);
      else if (change.kind == MemorySystem::Change::Rename &&
               linked_.count(change.name))
        linked_.insert(change.to);
      else if (change.kind == MemorySystem::Change::Exchange)
        linked_.erase(change.name), linked_.erase(change.to);
    }
    auto save = after.find(kSave);
    atTheName_.insert(save == after.end() ? kAbsent
                                          : m_.bytesNow(save->second));
    return error;
  }

private:
  MemorySystem &m_;
  Blinded blinded_;
  Game &game_;
  std::vector<std::size_t> at_; // the call before which each step falls
  const int folder_ = m_.folderAt(".");
  std::size_t calls_ = 0;
  bool inCall_ = false;
  std::set<int> saves_; // descriptors opened by the save's name
  std::set<std::string> read_;
  std::vector<Lost> lost_;
  std::set<std::string> linked_; // names the run gave by a link of its own
  std::set<std::string> atTheName_;
};

struct Scenario {
  const char *title;
  std::size_t mostSteps; // the longest script walked with it
  Files before;
  std::vector<std::string> args;
  // The run's record made from what it read: each state its writes leave.
  std::vector<std::function<void(saveData &)>> edits;
  std::string backup = "";       // the name its backup takes, if any
  std::string backupBefore = ""; // what that name holds where none is made
};

void setUp(MemorySystem &m, const Files &files) {
  for (const auto &file : files)
    m.makeFile(file.first, file.second);
}

std::string bytesAt(MemorySystem &m, const std::string &name) {
  std::optional<int> file = m.fileAt(name);
  return file ? m.bytesNow(*file) : kAbsent;
}

// What the save holds once the game alone took its steps.
std::string aloneLeaves(const Scenario &s, const std::vector<Act> &script) {
  MemorySystem m;
  setUp(m, s.before);
  Game game(m, script);
  game.actUpTo(script.size());
  return bytesAt(m, kSave);
}

// What the save may have held when the run read it, where it holds held,
// a state of the run's: each file that the record it read could come
// from. A record of zeros is read from no file as from an empty one.
std::set<std::string> readsOf(const Scenario &s, const std::string &held) {
  std::vector<std::string> found = {bytesOf(zeroRecord())};
  if (s.before.count(kSave))
    found.push_back(s.before.at(kSave));
  for (int k = 1; k <= kMostSaves; ++k)
    found.push_back(gameSave(k));
  std::set<std::string> reads;
  for (const std::string &read : found)
    for (const auto &edit : s.edits)
      if (saved(recordOf(read), edit) == held) {
        reads.insert(read);
        if (read == bytesOf(zeroRecord()))
          reads.insert({kAbsent, ""});
      }
  return reads;
}

// What is wrong with one interleaving, or "".
std::string problemOf(const Scenario &s, const std::vector<Act> &script,
                      const std::vector<std::size_t> &at, Blind blind) {
  MemorySystem m;
  setUp(m, s.before);
  Game game(m, script);
  Interleaving world(m, game, at, blind);
  std::ostringstream out, err;
  std::vector<std::string> args = {"Wendrake"};
  args.insert(args.end(), s.args.begin(), s.args.end());
  int status;
  {
    SystemInUse use(world);
    status = wendrake::run(args, out, err);
  }
  world.finish();
  const std::string words = err.str();
  const std::string last = aloneLeaves(s, script);
  const std::string now = bytesAt(m, kSave);
  std::set<std::string> read;
  for (const std::string &held : world.atTheName())
    if (read.empty())
      read = readsOf(s, held);
  if (now != last && !readsOf(s, now).count(last))
    return "the save holds neither the game's last save nor the run's record "
           "made from it";
  // The old file goes once the run read it, to replace it. So may a link
  // the run made of the save for its backup, found to be another file,
  // where the game's next save took the save's name from that one.
  for (const Interleaving::Lost &gone : world.lost())
    if (!world.read().count(gone.bytes) && !(gone.linked && gone.bytes != last))
      return "a call of the run took the last name of a save of the game's "
             "that it never read";
  bool saved = status == 0 || words.find("saved, but") != std::string::npos;
  if (saved && read.empty())
    return "the run said it saved, and its record never reached the save";
  // The game is all that acts beside the run.
  if (status != 0 && !game.acted())
    return "the run failed, and nothing stood in its way";
  const std::string kept = "is kept as ";
  if (std::size_t at = words.find(kept); at != std::string::npos) {
    std::string name = words.substr(at + kept.size());
    name = name.substr(0, name.find('\n'));
    std::string held = bytesAt(m, name);
    if (!isGames(held) && held != gameSave(0))
      return "the run said it kept a save as " + name + ", which holds none";
  }
  if (words.find("another program saved it") != std::string::npos &&
      !game.acted())
    return "the run said another program saved, and none did";
  if (words.find("in use by another program") != std::string::npos &&
      !game.held())
    return "the run said the save was in use, and no one held it";
  for (const auto &file : m.entriesOf(m.folderAt(".")))
    if ((isTemporaryName(file.first) ||
         file.first.find(kSetAside) != std::string::npos ||
         file.first == os::kLockFileName) &&
        words.find(file.first) == std::string::npos)
      return "left " + file.first + " untold";
  if (s.backup.empty())
    return "";
  const std::string backup = bytesAt(m, s.backup);
  if (saved && !read.count(backup))
    return "the run saved, and its backup is not the save as it read it";
  if (!saved && backup != s.backupBefore)
    return "the run did not save, and its backup changed";
  return "";
}

// Every way of placing n steps at the points 0 to calls, in order: each
// step before the call of that number, or after the last.
void everyPlacing(
    std::size_t n, std::size_t calls,
    const std::function<void(const std::vector<std::size_t> &)> &each) {
  std::vector<std::size_t> at(n, 0);
  for (;;) {
    each(at);
    std::size_t k = n;
    while (k > 0 && at[k - 1] == calls)
      --k;
    if (k == 0)
      return;
    std::size_t next = at[k - 1] + 1;
    for (std::size_t j = k - 1; j < n; ++j)
      at[j] = next;
  }
}

// How many calls the run makes with no game beside it.
std::size_t callsAlone(const Scenario &s) {
  MemorySystem m;
  setUp(m, s.before);
  Game idle(m, {});
  Interleaving world(m, idle, {});
  std::ostringstream out, err;
  std::vector<std::string> args = {"Wendrake"};
  args.insert(args.end(), s.args.begin(), s.args.end());
  SystemInUse use(world);
  wendrake::run(args, out, err);
  return world.calls();
}

const std::vector<std::vector<Act>> &scripts() {
  static const std::vector<std::vector<Act>> all = {
      {Act::Rename},
      {Act::InPlace},
      {Act::Open},
      {Act::Open, Act::WriteClose},
      {Act::Rename, Act::Rename},
      {Act::Rename, Act::InPlace},
      {Act::InPlace, Act::Rename},
      {Act::InPlace, Act::InPlace},
      // A save in progress ends through its descriptor, and the game saves
      // again by its name.
      {Act::Open, Act::WriteClose, Act::Rename},
      {Act::Open, Act::WriteClose, Act::InPlace},
      // A save by rename, and another begun through the name just after.
      {Act::Rename, Act::Open, Act::WriteClose},
  };
  return all;
}

std::string describe(const std::vector<Act> &script,
                     const std::vector<std::size_t> &at) {
  std::string text;
  for (std::size_t k = 0; k < script.size(); ++k)
    text += (k ? ", then " : "the game ") + std::string(nameOf(script[k])) +
            " before call " + std::to_string(at[k] + 1);
  return text;
}

// Walks every interleaving of every script with the scenario: the problems
// found, each once, with the first interleaving that shows it.
std::map<std::string, std::string> walk(const Scenario &s,
                                        Blind blind = Blind::Nothing,
                                        std::size_t every = kEvery,
                                        std::size_t *walked = nullptr) {
  const std::size_t calls = callsAlone(s);
  std::map<std::string, std::string> problems;
  std::size_t count = 0, placing = 0;
  for (const std::vector<Act> &script : scripts()) {
    if (script.size() > s.mostSteps)
      continue;
    everyPlacing(script.size(), calls, [&](const std::vector<std::size_t> &at) {
      if (placing++ % every != 0)
        return;
      ++count;
      std::string problem = problemOf(s, script, at, blind);
      if (!problem.empty() && !problems.count(problem))
        problems[problem] = describe(script, at);
    });
  }
  if (walked)
    *walked = count;
  return problems;
}

std::vector<Scenario> scenarios() {
  const std::string simple = std::string(kSave) + os::kSimpleBackupSuffix;
  const std::string older = std::string(gameSave(0)).replace(0, 5, "Older");
  auto hp5 = [](saveData &r) { r.playerStats[HP] = 5; };
  return {
      {"a save alone",
       3,
       {{kSave, gameSave(0)}},
       {"-o", kSave, "-hp", "5"},
       {hp5}},
      // Twice as many calls: the game steps twice at most.
      {"two writes",
       2,
       {{kSave, gameSave(0)}},
       {"-o", kSave, "-hp", "5", "-list", "-mp", "6"},
       {hp5,
        [&](saveData &r) {
          hp5(r);
          r.playerStats[MP] = 6;
        }}},
      {"a backup over an older one",
       3,
       {{kSave, gameSave(0)}, {simple, older}},
       {"-backup", "-o", kSave, "-hp", "5"},
       {hp5},
       simple,
       older},
      {"numbered backups",
       3,
       {{kSave, gameSave(0)}, {"a.sav.~1~", older}},
       {"-backup", "-o", kSave, "-hp", "5"},
       {hp5},
       "a.sav.~2~",
       kAbsent},
      {"a new save", 3, {}, {"-o", kSave, "-hp", "5"}, {hp5}},
      {"an older backup a run cut short set aside",
       3,
       {{kSave, gameSave(0)}, {simple + kSetAside, older}},
       {"-backup", "-o", kSave, "-hp", "5"},
       {hp5},
       simple,
       older},
  };
}

class EveryInterleaving : public testing::TestWithParam<int> {};

TEST_P(EveryInterleaving, TheGamesLastSaveIsNeverLost) {
  const Scenario s = scenarios()[static_cast<std::size_t>(GetParam())];
  std::size_t walked = 0;
  std::map<std::string, std::string> problems =
      walk(s, Blind::Nothing, kEvery, &walked);
  std::cout << s.title << ": " << walked << " interleavings\n";
  for (const auto &problem : problems)
    ADD_FAILURE() << problem.first << ", where " << problem.second;
}

INSTANTIATE_TEST_SUITE_P(EveryScenario, EveryInterleaving,
                         testing::Range(0,
                                        static_cast<int>(scenarios().size())));

// The checks find what the run cannot see without each safeguard: a save
// the game ends through a descriptor it held, where no one can tell the
// file's writers; a save renamed in after the last look, where no two
// names can be swapped.
TEST(Interleavings, TheChecksFindWhatEachSafeguardCannotSee) {
  // Two steps of the game's show each, walked whole.
  Scenario alone = scenarios()[0];
  alone.mostSteps = 2;
  const std::string lost = "the save holds neither the game's last save nor "
                           "the run's record made from it";
  for (Blind blind : {Blind::Writers, Blind::Swaps}) {
    SCOPED_TRACE(blind == Blind::Writers ? "no watch of writers"
                                         : "no swap of names");
    std::map<std::string, std::string> problems = walk(alone, blind, 1);
    EXPECT_TRUE(problems.count(lost))
        << (problems.empty() ? "no problem found" : problems.begin()->first);
  }
}

} // namespace
