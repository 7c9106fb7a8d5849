// When a run writes its saves, and the backups it keeps of them.
#include "cli/walk.h"
#include "save/backup_names.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wendrake;

namespace fs = std::filesystem;

namespace {

const std::string kSample = bytesOf(sampleRecord());

// The bytes a file should hold once a run has written record with this HP; the record passed in
// stays as it is.
std::string withHp(const saveData &record, std::int32_t hp) {
  return saved(record, [hp](saveData &r) { r.playerStats[HP] = hp; });
}

// Counts the files renamed into place in the working folder, as the
// kernel reports them: one rename is one replace. A name of our own that a
// file is moved to (the old save, swapped out) is none.
class ReplaceCounter {
public:
  // The watch is on the folder that is current now, so a counter has to be made after the
  // ScratchFolder and after the test's own files are in place. IN_NONBLOCK makes a read of an
  // empty queue fail at once, which is how replaces knows that it has seen all there is.
  ReplaceCounter() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The names moved from, all different, keep the kernel from folding
    // one rename to a name into the next.
    ::inotify_add_watch(fd_, ".", IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~ReplaceCounter() { ::close(fd_); }
  // Reading takes the events out of the queue, so a second call counts only the renames since the
  // first. A file never renamed to has no entry, rather than a count of 0.
  std::map<std::string, int> replaces() {
    std::map<std::string, int> counts;
    // The events are read in place through a pointer to their struct, so the buffer needs that
    // struct's alignment, which a plain char array need not have.
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0)
        return counts;
      for (char *at = buffer; at < buffer + n;) {
        auto *event = reinterpret_cast<struct inotify_event *>(at);
        // rfind with position 0 matches only at the front, so ".Wendrake-" followed by anything is
        // passed over, while "a.sav~.Wendrake-older", which has that text at position 6, would
        // count. IN_MOVED_FROM events end here too, as they are watched only to keep renames
        // apart.
        if (event->len > 0 && (event->mask & IN_MOVED_TO) &&
            std::string(event->name).rfind(".Wendrake-", 0) != 0)
          ++counts[event->name];
        // An event is its fixed part plus len bytes of name, padding included, so the size of the
        // struct alone would land inside the name.
        at += sizeof *event + event->len;
      }
    }
  }

private:
  int fd_;
};

struct Outcome {
  std::string out, err;
  int status;
};

// The walk, in this process, with the backups that this process's
// VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX name, as main gives them.
Outcome runHere(const std::vector<std::string> &args) {
  // The program's name comes first, as in argv.
  std::vector<std::string> all = {"Wendrake"};
  all.insert(all.end(), args.begin(), args.end());
  RunSettings settings;
  // An unset variable leaves the setting as RunSettings made it, while one set to "" is passed on
  // as an empty string. The cases below rely on both.
  if (const char *method = std::getenv("VERSION_CONTROL"))
    settings.versionControl = method;
  if (const char *suffix = std::getenv("SIMPLE_BACKUP_SUFFIX"))
    settings.simpleBackupSuffix = suffix;
  std::ostringstream out, err;
  int status = run(all, out, err, settings);
  return {out.str(), err.str(), status};
}

struct WriteCase {
  const char *title;
  std::vector<std::string> args;
  // Compared as a whole map, so a file replaced without being listed here fails the case, and {}
  // means that no file was replaced.
  std::map<std::string, int> replaces;
  Files after;
};

TEST(Writes, OneWritePerPointWhereTheRunShowsSomething) {
  saveData sample = sampleRecord();
  // Becomes -o a.sav -hp 1 -hp 2 ... -hp 10 -list. Nothing is shown until -list, so the ten edits
  // make one write, which holds HP 10.
  std::vector<std::string> tenEdits = {"-o", "a.sav"};
  for (int k = 1; k <= 10; ++k)
    tenEdits.insert(tenEdits.end(), {"-hp", std::to_string(k)});
  tenEdits.push_back("-list");
  // An edit is held until the run shows something, opens another file or ends, and repeated edits
  // before that point share a write. A diagnostic is such a point too: -hp 1, a bad -hp, then -hp
  // 2 gives one write before the message and one at the end. Opening the same file again is none,
  // so that case has a single replace. After the bad -chest the run stops: HP 1 is written and the
  // -hp 2 behind it is never applied.
  const WriteCase cases[] = {
      {"ten edits and a listing",
       tenEdits,
       {{"a.sav", 1}},
       {{"a.sav", withHp(sample, 10)}}},
      {"a listing alone", {"-o", "a.sav", "-list"}, {}, {{"a.sav", kSample}}},
      {"edit, list, edit, list",
       {"-o", "a.sav", "-hp", "1", "-list", "-hp", "2", "-list"},
       {{"a.sav", 2}},
       {{"a.sav", withHp(sample, 2)}}},
      {"a chest check between edits",
       {"-o", "a.sav", "-hp", "1", "-schest", "0", "-hp", "2"},
       {{"a.sav", 2}},
       {{"a.sav", withHp(sample, 2)}}},
      {"a diagnostic between edits",
       {"-o", "a.sav", "-hp", "1", "-hp", "99999999999", "-hp", "2"},
       {{"a.sav", 2}},
       {{"a.sav", withHp(sample, 2)}}},
      {"a, then b, then a",
       {"-o", "a.sav", "-hp", "1", "-o", "b.sav", "-hp", "2", "-o", "a.sav",
        "-mp", "3"},
       {{"a.sav", 2}, {"b.sav", 1}},
       {{"a.sav", saved(sample,
                        [](saveData &r) {
                          // HP comes from the first visit to a.sav and MP from the second, so the
                          // file opened again has to hold what the first visit wrote.
                          r.playerStats[HP] = 1;
                          r.playerStats[MP] = 3;
                        })},
        {"b.sav", withHp(zeroRecord(), 2)}}},
      {"the same file opened again",
       {"-o", "a.sav", "-hp", "1", "-o", "a.sav", "-list"},
       {{"a.sav", 1}},
       {{"a.sav", withHp(sample, 1)}}},
      {"an edit before a stop",
       {"-o", "a.sav", "-hp", "1", "-chest", "0", "2", "-hp", "2"},
       {{"a.sav", 1}},
       {{"a.sav", withHp(sample, 1)}}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    // Made after a.sav is written, so only what the run itself does is counted.
    ReplaceCounter counter;
    // The outcome is left unchecked, as some cases end with a diagnostic; here only the writes and
    // the files count.
    runHere(c.args);
    EXPECT_EQ(counter.replaces(), c.replaces);
    EXPECT_EQ(filesIn("."), c.after);
  }
}

TEST(Writes, AFailedWriteShowsAsItWouldAfterEachEdit) {
  // With no room to write, the first write fails where it is made and
  // nothing after it is shown, exactly as when every edit wrote at once.
  struct Case {
    const char *title;
    std::vector<std::string> args;
    std::string err;
  };
  // The write that fails is the one due before the next thing shown, so its message takes the
  // place of the listing or diagnostic behind it. In the third case the diagnostic comes first, as
  // no write is due yet; the refused -hp still leaves one due, and that fails before -list can
  // print.
  const Case cases[] = {
      {"a listing after an edit",
       {"-o", "a.sav", "-hp", "1", "-list", "-hp", "2"},
       "Wendrake: a.sav: File too large\n"},
      {"a diagnostic after an edit",
       {"-o", "a.sav", "-hp", "1", "-hp", "99999999999"},
       "Wendrake: a.sav: File too large\n"},
      {"a diagnostic before an edit",
       {"-o", "a.sav", "-hp", "99999999999", "-list"},
       "Wendrake: -hp: 99999999999: number out of range\n"
       "Wendrake: a.sav: File too large\n"},
      {"another file opened after an edit",
       {"-o", "a.sav", "-hp", "1", "-o", "b.sav", "-list"},
       "Wendrake: a.sav: File too large\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    writeFile("a.sav", kSample);
    // Set once a.sav is there, as writing it needs room, and lifted before the next case writes
    // its own. The run's output goes to strings, so the limit touches only the saves.
    rlim_t usual = setFileSizeLimit(0);
    Outcome outcome = runHere(c.args);
    setFileSizeLimit(usual);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, 1);
    // The failed write leaves the old save whole, with neither a backup nor a new b.sav beside it.
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", kSample}}));
  }
}

TEST(Writes, StandardOutputComesBeforeEachDiagnostic) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  writeFile("both", "");
  // Standard output goes to the file "both", and dup2 points standard error at the same open file.
  // The two then share one position, so the file shows the true order in which the program wrote
  // its bytes.
  ProgramRun result = runWendrake(
      {"-o", "a.sav", "-schest", "1", "-item", "50", "1", "-schest", "0"},
      "both", [] { ::dup2(1, 2); });
  EXPECT_EQ(result.status, 1);
  // The diagnostic starts on a line of its own.
  EXPECT_EQ(readFile("both"), "Chest status: not opened\n"
                              "Wendrake: -item: 50: no such item (0 to 44)\n"
                              "Chest status: opened");
  // Apart, each stream holds only its own bytes.
  ProgramRun apart = runWendrake(
      {"-o", "a.sav", "-schest", "1", "-item", "50", "1", "-schest", "0"});
  // The status text ends without a newline, so with the streams apart the two run together. The
  // line break seen in "both" is there only because a diagnostic follows on the same file.
  EXPECT_EQ(apart.out, "Chest status: not openedChest status: opened");
  EXPECT_EQ(apart.err, "Wendrake: -item: 50: no such item (0 to 44)\n");
  // A -diff that printed nothing leaves the line open, and the diagnostic
  // after it still starts a line of its own.
  writeFile("both", "");
  // a.sav compared with itself has no differences. The open line therefore still comes from
  // -schest, and the silent -diff must not make the program forget it.
  ProgramRun quiet = runWendrake(
      {"-o", "a.sav", "-schest", "1", "-diff", "a.sav", "-item", "50", "1"},
      "both", [] { ::dup2(1, 2); });
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(readFile("both"), "Chest status: not opened\n"
                              "Wendrake: -item: 50: no such item (0 to 44)\n");
}

struct BackupCase {
  const char *title;
  const char *versionControl; // nullptr: unset
  const char *suffix;         // nullptr: unset
  // The whole folder before the run; a case that leaves a.sav out starts with no save.
  Files before;
  std::vector<std::string> args;
  Files after;
  // Empty unless a case says otherwise, so a case that gives no message also checks that the run
  // printed none.
  std::string err = "";
  std::string out = "";
};

TEST(Backups, NamedAsGnuToolsNameThem) {
  // Differs from the sample in HP alone, so setting HP to 5 gives exactly hp5, and a backup of the
  // old file cannot be mistaken for the new save.
  const std::string old = withHp(sampleRecord(), 77);
  const std::string notes(3000, 'n');
  // 15 bytes of text and so no record, unlike olderSave: a run may set a record aside and replace
  // it, but has to leave this where it is.
  const std::string older = "an older backup";
  const std::string hp5 = withHp(sampleRecord(), 5);
  const std::string hp1 = withHp(sampleRecord(), 1);
  const std::vector<std::string> edit = {"-o", "a.sav", "-backup", "-hp", "5"};
  const std::string methods =
      "(none, off, numbered, t, existing, nil, simple, never)";
  // An older backup as a run sets one aside: a record.
  const std::string olderSave = withHp(sampleRecord(), 33);
  // Added to the backup's name, not the save's: the older a.sav~ waits as a.sav~.Wendrake-older
  // while the new backup takes its place.
  const std::string aside = ".Wendrake-older";
  // This and the next two strings are parts of messages that several cases share. The check of the
  // exit status below looks for notOurs, and for words that cutShort holds, so a change of wording
  // has to be made in both places.
  const std::string cutShort =
      "a run cut short had set this older backup aside";
  const std::string unknown = "no longer holds the save as it is: whether it "
                              "is still needed cannot be told";
  const std::string notOurs = "not a backup that a run of yours set aside";
  // No -backup here: a write settles what an earlier run set aside even when it keeps no backup of
  // its own.
  const std::vector<std::string> again = {"-o", "a.sav", "-hp", "1"};
  // Numbers are compared as numbers and only for the save's own name: with ~9~ there, and
  // b.sav.~12~ and a.sav.~x~ beside it, the next is ~10~. A file whose length is not a record's is
  // kept even without -backup and under "none", in a free name, so an existing notes.txt~ stays
  // and ~1~ is used. A backup holds the file as the run found it, however many writes follow. An
  // older backup set aside goes back only where the save still equals its backup, or where there
  // is no backup; otherwise it is kept under a number.
  const BackupCase cases[] = {
      {"the default: simple where no numbered backup exists",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       edit,
       {{"a.sav", hp5}, {"a.sav~", old}}},
      {"the default: numbered where one exists",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav.~3~", older}},
       edit,
       {{"a.sav", hp5}, {"a.sav.~3~", older}, {"a.sav.~4~", old}}},
      {"existing, with only a simple backup",
       "existing",
       nullptr,
       {{"a.sav", old}, {"a.sav~", olderSave}},
       edit,
       {{"a.sav", hp5}, {"a.sav~", old}}},
      // Set aside, it would stay there for good were the run cut short: a
      // later run settles only a record.
      {"an older simple backup that holds no record stays: the backup is "
       "numbered",
       "simple",
       ".bak",
       {{"a.sav", old}, {"a.sav.bak", older}},
       edit,
       {{"a.sav", hp5}, {"a.sav.bak", older}, {"a.sav.~1~", old}},
       "Wendrake: a.sav: its backup is a.sav.~1~, as the older backup "
       "a.sav.bak could not be set aside\n"},
      {"nil",
       "nil",
       nullptr,
       {{"a.sav", old}, {"a.sav.~1~", older}},
       edit,
       {{"a.sav", hp5}, {"a.sav.~1~", older}, {"a.sav.~2~", old}}},
      {"numbered, the first",
       "numbered",
       nullptr,
       {{"a.sav", old}},
       edit,
       {{"a.sav", hp5}, {"a.sav.~1~", old}}},
      {"t, past the highest and not another file's",
       "t",
       nullptr,
       {{"a.sav", old},
        {"a.sav.~9~", older},
        {"b.sav.~12~", older},
        {"a.sav.~x~", older}},
       edit,
       {{"a.sav", hp5},
        {"a.sav.~9~", older},
        {"a.sav.~10~", old},
        {"b.sav.~12~", older},
        {"a.sav.~x~", older}}},
      {"simple, with a suffix, over an older one",
       "simple",
       ".bak",
       {{"a.sav", old}, {"a.sav.bak", olderSave}},
       edit,
       {{"a.sav", hp5}, {"a.sav.bak", old}}},
      {"never, with an empty suffix",
       "never",
       "",
       {{"a.sav", old}},
       edit,
       {{"a.sav", hp5}, {"a.sav~", old}}},
      {"an abbreviation",
       "nu",
       nullptr,
       {{"a.sav", old}},
       edit,
       {{"a.sav", hp5}, {"a.sav.~1~", old}}},
      {"none", "none", nullptr, {{"a.sav", old}}, edit, {{"a.sav", hp5}}},
      {"off", "off", nullptr, {{"a.sav", old}}, edit, {{"a.sav", hp5}}},
      {"no backup without -backup",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", hp5}}},
      {"no backup of a new file",
       nullptr,
       nullptr,
       {},
       {"-o", "a.sav", "-backup", "-hp", "5"},
       {{"a.sav", withHp(zeroRecord(), 5)}}},
      {"no backup in a run that writes nothing",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-backup", "-o", "a.sav"},
       {{"a.sav", old}}},
      {"one backup, of the file before the run's first replace",
       "numbered",
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-backup", "-hp", "1", "-o", "a.sav", "-hp", "5"},
       {{"a.sav", hp5}, {"a.sav.~1~", old}}},
      {"-backup after the edit, which it does not write",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-hp", "5", "-backup"},
       {{"a.sav", hp5}, {"a.sav~", old}}},
      {"-backup between two writes: the file as the run found it",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-hp", "1", "-o", "a.sav", "-backup", "-hp", "5"},
       {{"a.sav", hp5}, {"a.sav~", old}}},
      {"-backup between two edits, written once",
       "numbered",
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-hp", "1", "-backup", "-hp", "5"},
       {{"a.sav", hp5}, {"a.sav.~1~", old}}},
      {"a long file is kept without -backup",
       nullptr,
       nullptr,
       {{"notes.txt", notes}},
       {"-o", "notes.txt", "-hp", "5"},
       {{"notes.txt", withHp(recordOf(notes), 5)}, {"notes.txt~", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt~\n"},
      {"a long file, numbered, even where VERSION_CONTROL is none",
       "none",
       nullptr,
       {{"notes.txt", notes}, {"notes.txt.~1000000009~", older}},
       {"-o", "notes.txt", "-hp", "1", "-o", "notes.txt", "-hp", "5"},
       {{"notes.txt", withHp(recordOf(notes), 5)},
        {"notes.txt.~1000000009~", older},
        {"notes.txt.~1000000010~", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt.~1000000010~\n"},
      {"a long file where VERSION_CONTROL is no method and -backup not given",
       "sometimes",
       ".old",
       {{"notes.txt", notes}},
       {"-o", "notes.txt", "-hp", "5"},
       {{"notes.txt", withHp(recordOf(notes), 5)}, {"notes.txt.old", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt.old\n"},
      {"a long file whose simple name is taken is kept under a free one",
       nullptr,
       nullptr,
       {{"notes.txt", notes}, {"notes.txt~", "unrelated"}},
       {"-o", "notes.txt", "-hp", "5"},
       {{"notes.txt", withHp(recordOf(notes), 5)},
        {"notes.txt~", "unrelated"},
        {"notes.txt.~1~", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt.~1~\n"},
      {"so is one whose simple name is a folder",
       nullptr,
       nullptr,
       {{"notes.txt", notes}, {"notes.txt~", kFolder}},
       {"-o", "notes.txt", "-hp", "5"},
       {{"notes.txt", withHp(recordOf(notes), 5)},
        {"notes.txt~", kFolder},
        {"notes.txt.~1~", notes}},
       "Wendrake: notes.txt: 3000 bytes, longer than a save; the old file is "
       "kept as notes.txt.~1~\n"},
      {"a short file is kept too, even with -backup asking for simple ones",
       "simple",
       nullptr,
       {{"notes.json", "{\"HP\": 5}"}, {"notes.json~", older}},
       {"-o", "notes.json", "-backup", "-hp", "5"},
       {{"notes.json", withHp(recordOf("{\"HP\": 5}"), 5)},
        {"notes.json~", older},
        {"notes.json.~1~", "{\"HP\": 5}"}},
       "Wendrake: notes.json: 9 bytes, shorter than a save; the old file is "
       "kept as notes.json.~1~\n"},
      {"an empty file holds nothing to keep",
       nullptr,
       nullptr,
       {{"a.sav", ""}},
       {"-o", "a.sav", "-hp", "5"},
       {{"a.sav", withHp(zeroRecord(), 5)}}},
      {"a file the run made gets no backup of the run's own write",
       nullptr,
       nullptr,
       {{"a.sav~", older}},
       {"-backup", "-o", "a.sav", "-hp", "1", "-schest", "0", "-hp", "5"},
       {{"a.sav", withHp(zeroRecord(), 5)}, {"a.sav~", older}},
       "",
       "Chest status: not opened"},
      {"each file of the run",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"b.sav", kSample}},
       {"-backup", "-o", "a.sav", "-hp", "1", "-o", "b.sav", "-hp", "5", "-o",
        "a.sav", "-hp", "5"},
       {{"a.sav", hp5}, {"a.sav~", old}, {"b.sav", hp5}, {"b.sav~", kSample}}},
      {"not a method",
       "sometimes",
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-backup", "-hp", "5"},
       {{"a.sav", old}},
       "Wendrake: VERSION_CONTROL: sometimes: not a backup method " + methods +
           "\n"},
      {"an ambiguous abbreviation",
       "n",
       nullptr,
       {{"a.sav", old}},
       {"-o", "a.sav", "-backup", "-hp", "5"},
       {{"a.sav", old}},
       "Wendrake: VERSION_CONTROL: n: not a backup method " + methods + "\n"},
      {"a backup that cannot be made",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~", kFolder}},
       edit,
       {{"a.sav", old}, {"a.sav~", kFolder}},
       "Wendrake: a.sav: cannot make a backup: Is a directory\n"},
      {"no backup of a backup the run made",
       nullptr,
       nullptr,
       {{"a.sav", old}},
       {"-backup", "-o", "a.sav", "-hp", "5", "-o", "a.sav~", "-hp", "6"},
       {{"a.sav", hp5}, {"a.sav~", withHp(recordOf(old), 6)}}},
      // An older backup that a run cut short had set aside, settled by the
      // next write of its save, before the save is read.
      {"set aside before its backup took the name: put back",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~" + aside, olderSave}},
       again,
       {{"a.sav", withHp(recordOf(old), 1)}, {"a.sav~", olderSave}},
       "Wendrake: a.sav~: put back: " + cutShort + " as a.sav~" + aside + "\n"},
      {"set aside, the save not replaced (its backup a copy): put back",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~", old}, {"a.sav~" + aside, olderSave}},
       again,
       {{"a.sav", withHp(recordOf(old), 1)}, {"a.sav~", olderSave}},
       "Wendrake: a.sav~: put back: " + cutShort + " as a.sav~" + aside + "\n"},
      // The run may have replaced the save, or the game saved after it was
      // cut short: nothing tells which, and no backup goes.
      {"set aside, the save differs from its backup: kept",
       nullptr,
       nullptr,
       {{"a.sav", hp5}, {"a.sav~", old}, {"a.sav~" + aside, olderSave}},
       again,
       {{"a.sav", withHp(recordOf(hp5), 1)},
        {"a.sav~", old},
        {"a.sav~.~1~", olderSave}},
       "Wendrake: a.sav~" + aside + ": kept as a.sav~.~1~: " + cutShort +
           ", and a.sav~ " + unknown + "\n"},
      {"set aside, the save gone: kept",
       nullptr,
       nullptr,
       {{"a.sav~", old},
        {"a.sav~" + aside, olderSave},
        {"a.sav~.~1~", olderSave}},
       again,
       {{"a.sav", withHp(zeroRecord(), 1)},
        {"a.sav~", old},
        {"a.sav~.~1~", olderSave},
        {"a.sav~.~2~", olderSave}},
       "Wendrake: a.sav~" + aside + ": kept as a.sav~.~2~: " + cutShort +
           ", and a.sav~ " + unknown + "\n"},
      {"set aside beside another save, or under another suffix: not this "
       "run's",
       nullptr,
       nullptr,
       {{"a.sav", old},
        {"a.sav.bak" + aside, olderSave},
        {"b.sav~" + aside, olderSave}},
       again,
       {{"a.sav", withHp(recordOf(old), 1)},
        {"a.sav.bak" + aside, olderSave},
        {"b.sav~" + aside, olderSave}}},
      {"no record under the set-aside name: left as it is",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~" + aside, notes}},
       again,
       {{"a.sav", withHp(recordOf(old), 1)}, {"a.sav~" + aside, notes}},
       "Wendrake: a.sav~" + aside +
           ": left as it is: no record: it holds 3000 bytes, " + notOurs +
           "\n"},
      {"the set-aside name taken, with -backup: the backup is numbered",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~", olderSave}, {"a.sav~" + aside, notes}},
       {"-backup", "-o", "a.sav", "-hp", "1"},
       {{"a.sav", withHp(recordOf(old), 1)},
        {"a.sav~", olderSave},
        {"a.sav~" + aside, notes},
        {"a.sav.~1~", old}},
       "Wendrake: a.sav~" + aside +
           ": left as it is: no record: it holds 3000 bytes, " + notOurs +
           "\nWendrake: a.sav: its backup is a.sav.~1~, as the older backup "
           "a.sav~ could not be set aside\n"},
      {"a dry run says what a real run would put back",
       nullptr,
       nullptr,
       {{"a.sav", old}, {"a.sav~" + aside, olderSave}},
       {"-o", "a.sav", "-dry", "-hp", "1"},
       {{"a.sav", old}, {"a.sav~" + aside, olderSave}},
       "Wendrake: a.sav~: a real run would put back the older backup a run "
       "cut short had set aside as a.sav~" +
           aside + "\n",
       "a.sav: .playerStats.HP: 77 -> 1\n"},
      {"a dry run says what a real run would keep",
       nullptr,
       nullptr,
       {{"a.sav", hp5}, {"a.sav~", old}, {"a.sav~" + aside, olderSave}},
       {"-o", "a.sav", "-dry", "-hp", "1"},
       {{"a.sav", hp5}, {"a.sav~", old}, {"a.sav~" + aside, olderSave}},
       "Wendrake: a.sav~" + aside +
           ": a real run would keep it as "
           "a.sav~.~1~: " +
           cutShort + ", and a.sav~ " + unknown + "\n",
       "a.sav: .playerStats.HP: 5 -> 1\n"},
  };
  for (const BackupCase &c : cases) {
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    makeFiles(c.before);
    // A null value removes the variable, so that one set in the shell that started the tests
    // cannot change the case.
    auto setOrUnset = [](const char *name, const char *value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    // Set before runHere, which reads both variables on each call, and removed right after it, so
    // later tests start without them.
    setOrUnset("VERSION_CONTROL", c.versionControl);
    setOrUnset("SIMPLE_BACKUP_SUFFIX", c.suffix);
    Outcome outcome = runHere(c.args);
    ::unsetenv("VERSION_CONTROL");
    ::unsetenv("SIMPLE_BACKUP_SUFFIX");
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    // These messages tell of something the run dealt with, so it still succeeds. The first text
    // leaves out "longer" and "shorter" and so matches both; the second is also in the messages of
    // a dry run.
    bool warned =
        c.err.find("than a save; the old file is kept") != std::string::npos ||
        c.err.find("a run cut short") != std::string::npos ||
        c.err.find(notOurs) != std::string::npos ||
        c.err.find("could not be set aside") != std::string::npos;
    // VERSION_CONTROL that names no method refuses the run before it does
    // anything.
    const bool refused = c.err.find("not a backup method") != std::string::npos;
    // Reads as refused, then clean or warned, then the rest. "sometimes" with -backup gives 2, a
    // long file kept as notes.txt~ gives 0, and a folder in the backup's place gives 1. Without
    // -backup, "sometimes" prints no such refusal, and its case gives 0.
    EXPECT_EQ(outcome.status, refused ? 2 : c.err.empty() || warned ? 0 : 1);
    // For a dry run the files after are those before, so it also checks that such a run only tells
    // what it would do.
    EXPECT_EQ(filesIn("."), c.after);
  }
}

// Two runs cut short in a row may leave the backup and its set-aside name
// as names of one file, which may be the save's own too: names a run gives
// are no other names, and the next run settles them. A simple backup then
// takes the simple name again at every run, and no numbered one is made.
TEST(Backups, NamesOfOneFileThatRunsGaveAreSettled) {
  ScratchFolder folder;
  writeFile("a.sav", kSample);
  // With the next link, three names for one file. Renaming one name of a file to another of its
  // names does nothing and leaves both, so a put back that relied on rename alone would leave the
  // set-aside name in the folder.
  ASSERT_EQ(::link("a.sav", "a.sav~"), 0);
  ASSERT_EQ(::link("a.sav", "a.sav~.Wendrake-older"), 0);
  ::setenv("VERSION_CONTROL", "simple", 1);
  // The save and its backup are the same here, so the older one is put back as a.sav~. This run
  // then needs that name for its own backup, and has to take it without falling back to a number.
  Outcome first = runHere({"-o", "a.sav", "-backup", "-gold", "2"});
  Outcome second = runHere({"-o", "a.sav", "-backup", "-gold", "3"});
  ::unsetenv("VERSION_CONTROL");
  EXPECT_EQ(first.err, "Wendrake: a.sav~: put back: a run cut short had set "
                       "this older backup aside as a.sav~.Wendrake-older\n");
  EXPECT_EQ(first.status, 0);
  // The first run left nothing set aside, so the second has nothing to report.
  EXPECT_EQ(second.err, "");
  auto gold = [](std::int32_t gold) {
    return saved(sampleRecord(),
                 [gold](saveData &r) { r.playerStats[GOLD] = gold; });
  };
  // Each run moves the simple backup on by one: the second writes gold 3 and keeps the gold 2 that
  // the first wrote. A leftover set-aside name or an a.sav.~1~ would show here as well.
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", gold(3)}, {"a.sav~", gold(2)}}));
}

TEST(Backups, IsTheOldFileItselfBesideTheRealFile) {
  ScratchFolder folder;
  makeFiles({{"saves", kFolder}, {"saves/real.sav", kSample}});
  ASSERT_EQ(::symlink("saves/real.sav", "link.sav"), 0);
  struct stat before;
  // stat follows links and is called before the run, as the name stands for another file once the
  // save is replaced.
  ASSERT_EQ(::stat("saves/real.sav", &before), 0);
  Outcome outcome = runHere({"-o", "link.sav", "-backup", "-hp", "5"});
  EXPECT_EQ(outcome.err, "");
  // Only the link and the folder: the backup goes beside the file the link leads to, not beside
  // the link.
  EXPECT_EQ(filesIn("."),
            (Files{{"link.sav", std::string(kLink) + "saves/real.sav"},
                   {"saves", kFolder}}));
  // The backup is the old file under a second name, so a save written over in place would have
  // changed it too. That it still holds kSample shows that a new file took the old name.
  EXPECT_EQ(filesIn("saves"), (Files{{"real.sav", withHp(sampleRecord(), 5)},
                                     {"real.sav~", kSample}}));
  // A link to the old file, not a copy of it.
  struct stat backup;
  ASSERT_EQ(::stat("saves/real.sav~", &backup), 0);
  // A copy would have an inode number of its own.
  EXPECT_EQ(backup.st_ino, before.st_ino);
}

TEST(Backups, MethodNamesAndNumbers) {
  // Unset and empty both mean the default. A method may be cut short as long as one meaning is
  // left: "ne" can only be never, which means simple, and "no" only none, while "n" alone fits
  // several and is refused in the cases above. Letters past a full name are refused too.
  EXPECT_EQ(backupMethodNamed(nullptr), BackupMethod::Existing);
  EXPECT_EQ(backupMethodNamed(""), BackupMethod::Existing);
  EXPECT_EQ(backupMethodNamed("ne"), BackupMethod::Simple);
  EXPECT_EQ(backupMethodNamed("no"), BackupMethod::None);
  EXPECT_EQ(backupMethodNamed("ex"), BackupMethod::Existing);
  EXPECT_EQ(backupMethodNamed("numberedx"), std::nullopt);
  EXPECT_EQ(backupSuffix(nullptr), "~");
  // A suffix with a slash would put the backup in another folder, so the default takes its place.
  EXPECT_EQ(backupSuffix("/x"), "~");
  EXPECT_EQ(backupSuffix(".old"), ".old");
  EXPECT_EQ(backupNumber("a.sav", "a.sav.~12~"), "12");
  // Numbers stay strings of digits: these 21 are more than 64 bits can hold, and have to come back
  // unchanged.
  EXPECT_EQ(backupNumber("a.sav", "a.sav.~123456789012345678901~"),
            "123456789012345678901");
  // Each entry breaks one rule: no number at all, no digits, zero, a leading zero, no closing
  // tilde, another file's name, or a letter among the digits. The empty string is the answer for
  // all of them, and nextNumber takes it as "none yet".
  for (const char *entry :
       {"a.sav", "a.sav~", "a.sav.~~", "a.sav.~0~", "a.sav.~01~", "a.sav.~1",
        "b.sav.~1~", "a.sav.~1x~"})
    EXPECT_EQ(backupNumber("a.sav", entry), "") << entry;
  struct Step {
    const char *number, *next;
  };
  // From no number the next is 1. The other steps carry: 9 gains a digit, 1000000009 changes its
  // last two, 4294967295 passes 32 bits, and twenty nines, past 64 bits, become a 1 and twenty
  // zeros.
  for (Step step : {Step{"", "1"},
                    {"1", "2"},
                    {"9", "10"},
                    {"1000000009", "1000000010"},
                    {"4294967295", "4294967296"},
                    {"99999999999999999999", "100000000000000000000"}}) {
    EXPECT_EQ(nextNumber(step.number), step.next);
    // Checked both ways round, so an answer that is the same for any pair would fail.
    EXPECT_TRUE(numberBelow(step.number, step.next)) << step.number;
    EXPECT_FALSE(numberBelow(step.next, step.number)) << step.number;
  }
  // Compared as text, "10" would come before "9"; the shorter number has to count as the lower
  // one.
  EXPECT_TRUE(numberBelow("9", "10"));
  // A number is not below itself.
  EXPECT_FALSE(numberBelow("12", "12"));
}

} // namespace
