// Looking before writing: -diff, and a dry run (-dry).
#include "cli/options.h"
#include "cli/walk.h"
#include "platform/process.h"
#include "support/support.h"
#include "support/walk_cases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace wendrake;

namespace {

// The sample record after an edit, as it stands in a file: not yet marked
// loaded unless the edit marks it.
std::string sampleWith(const std::function<void(saveData &)> &edit) {
  // The edit works on a fresh copy, so a case can change what it likes and the sample other cases
  // compare against stays as it is.
  saveData record = sampleRecord();
  edit(record);
  return bytesOf(record);
}

// The loaded flag is still 0 here and 1 in kWritten. Which of the two a case starts from decides
// whether a write also reports .isLoaded: 0 -> 1.
const std::string kSample = bytesOf(sampleRecord());
// The sample as the editor has written it once.
const std::string kWritten = saved(sampleRecord());

// Gives two lowercase digits for a byte, high half first: 'x' is 0x78 and becomes "78". This is
// the form .saveNameBytes is expected to print.
std::string hexOf(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable is unsigned because a plain char may be signed, and a byte from 0x80 up
  // would then shift to a negative index into kDigits.
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A diff line puts the value in the file named by -diff on the left and the value in the working
// record on the right, so b.sav's "Old Hero" comes before a.sav's "Sample". A row holds the
// command line, the files expected afterwards and the expected output; .fails and .noted take the
// expected error text before the output. The first row also shows that a run with no edits writes
// nothing: a.sav must keep its unset loaded flag.
TEST(Diff, PrintsEachMemberThatDiffersAsItsPathInTheDocument) {
  std::string other = sampleWith([](saveData &r) {
    std::strcpy(r.saveName, "Old Hero");
    // A negative value must come out with its sign, as -5.
    r.posX = -5;
    r.playerStats[HP] = 50;
    r.playerItems[3] = 0;
    r.equipedItems[ARMOR] = 1;
    r.workingChests[4] = 1;
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so printing this member as
    // signed would turn it negative and fail the row.
    r.timePlayed = 4000000000u;
    r.isLoaded = 1;
  });
  // Byte 20 lies past the terminator that ends "Sample" at byte 6. Compared as C strings the two
  // names would be equal; the difference shows only when the whole field is compared, hence the
  // expected line in hex.
  std::string raw = sampleWith([](saveData &r) { r.saveName[20] = 'x'; });
  // Only the name and the time are set. The two bytes of short.sav, "Hi", then supply the whole
  // name, and the time is the single member left to differ, as 0 -> 9.
  saveData small = zeroRecord();
  std::strcpy(small.saveName, "Hi");
  small.timePlayed = 9;
  const std::string smallBytes = bytesOf(small);
  Files files = {{"a.sav", kSample}, {"b.sav", other}, {"raw.sav", raw}};
  Files smallFiles = {{"a.sav", smallBytes},
                      {"short.sav", "Hi"},
                      {"long.sav", smallBytes + std::string(3000, 'n')},
                      {"dir.sav", kFolder}};
  // What the folder must hold after the row that goes on past dir.sav: -hp 1 is written to a.sav
  // before the second -diff reads it, so HP matches by then and only the loaded flag differs.
  Files smallWithHp = smallFiles;
  smallWithHp["a.sav"] =
      saved(small, [](saveData &r) { r.playerStats[HP] = 1; });
  runCases(
      Rows()
          .from(files)
          .row("nothing differs", {"-o", "a.sav", "-diff", "a.sav"}, files)
          .row("one of each kind of member", {"-o", "a.sav", "-diff", "b.sav"},
               files,
               ".saveName: \"Old Hero\" -> \"Sample\"\n"
               ".posX: -5 -> 11\n"
               ".playerStats.HP: 50 -> 100\n"
               ".playerItems[3]: 0 -> 1003\n"
               ".equipedItems.ARMOR: 1 -> 2011\n"
               ".workingChests[4]: 1 -> 0\n"
               ".timePlayed: 4000000000 -> 123456\n"
               ".isLoaded: 1 -> 0\n")
          .row("a name that is not clean text is compared as bytes",
               {"-o", "raw.sav", "-diff", "a.sav"}, files,
               ".saveNameBytes: \"" + hexOf(kSample.substr(0, kNameSize)) +
                   "\" -> \"" + hexOf(raw.substr(0, kNameSize)) + "\"\n")
          // The file is marked loaded; the working record keeps its flag.
          .row("pending edits are written first",
               {"-o", "a.sav", "-hp", "999", "-diff", "a.sav"},
               {{"a.sav", saved(sampleRecord(),
                                [](saveData &r) { r.playerStats[HP] = 999; })},
                {"b.sav", other},
                {"raw.sav", raw}},
               ".isLoaded: 1 -> 0\n")
          .from(smallFiles)
          // Compared with zeros, a typo would show a believable diff.
          .fails("a missing file is reported, and the run goes on",
                 {"-o", "a.sav", "-diff", "none.sav", "-diff", "short.sav"},
                 smallFiles,
                 "Wendrake: -diff: none.sav: No such file or directory\n",
                 ".timePlayed: 0 -> 9\n")
          .row("a short file fills the front of a zero record",
               {"-o", "a.sav", "-diff", "short.sav"}, smallFiles,
               ".timePlayed: 0 -> 9\n")
          .row("a long file is read for its first record",
               {"-o", "a.sav", "-diff", "long.sav"}, smallFiles)
          .fails(
              "an unreadable file is reported and the run goes on",
              {"-o", "a.sav", "-diff", "dir.sav", "-hp", "1", "-diff", "a.sav"},
              smallWithHp, "Wendrake: -diff: dir.sav: Is a directory\n",
              ".isLoaded: 1 -> 0\n"));
}

// Every case leaves the folder as it found it.
TEST(Dry, TellsWhatEachWriteWouldChangeAndWritesNothing) {
  // The patch names two members, one of them a single array element by its index as a key.
  // Anything else showing up in the expected output would mean the import touched members it was
  // not given.
  const std::string patch = R"({"posX": 5, "playerItems": {"2": 0}})";
  // 598 bytes of record and 3000 more make the 3598 bytes named in the expected message. The front
  // is already marked loaded, so the edit reports HP alone.
  const std::string longFile = kWritten + std::string(3000, 'n');
  // a.sav~ is there so that a backup made by mistake would show: its old text would be replaced
  // and the files would no longer match.
  Files files = {{"a.sav", kWritten},    {"fresh.sav", kSample},
                 {"patch.json", patch},  {"a.sav~", "an old backup"},
                 {"long.sav", longFile}, {"dir.sav", kFolder}};
  const std::string hp = "a.sav: .playerStats.HP: 100 -> 999\n";
  // In the row where each write goes on from the last, HP is reported before the chest status
  // because pending edits are flushed before a report. The later write then tells only MP, 102 ->
  // 5, and after a.sav is opened again -diff prints nothing, since it compares with the pretended
  // file; read from disk it would show HP 100 -> 999 again. In the last row 0x80000000 is
  // 2147483648, one past the signed 32-bit maximum.
  runCases(
      Rows()
          .from(files)
          .row("an edit", {"-dry", "-o", "a.sav", "-hp", "999"}, files, hp)
          .row("-dry anywhere on the line",
               {"-o", "a.sav", "-hp", "999", "-dry"}, files, hp)
          .row("the loaded flag the write would set",
               {"-dry", "-o", "fresh.sav", "-hp", "999"}, files,
               "fresh.sav: .playerStats.HP: 100 -> 999\n"
               "fresh.sav: .isLoaded: 0 -> 1\n")
          .noted("a save written unchanged", {"-dry", "-o", "a.sav", "-hp"},
                 files,
                 "Wendrake: note: -hp: no value follows; nothing is set\n")
          .row("a document to review",
               {"-dry", "-o", "a.sav", "-import", "patch.json"}, files,
               "a.sav: .posX: 11 -> 5\na.sav: .playerItems[2]: 1002 -> 0\n")
          .row("no backup", {"-dry", "-backup", "-o", "a.sav", "-hp", "999"},
               files, hp)
          .noted("a long file is neither cut nor kept, but said to be",
                 {"-dry", "-o", "long.sav", "-hp", "999"}, files,
                 "Wendrake: long.sav: 3598 bytes, longer than a save; a real "
                 "run would replace it by a record, and keep it first as "
                 "long.sav" +
                     std::string(os::kSimpleBackupSuffix) + "\n",
                 "long.sav: .playerStats.HP: 100 -> 999\n")
          .row("two saves, one of them new",
               {"-dry", "-o", "a.sav", "-hp", "999", "-o", "new.sav", "-mp",
                "2"},
               files,
               hp + "new.sav: .playerStats.MP: 0 -> 2\n"
                    "new.sav: .isLoaded: 0 -> 1\n")
          .row("each write goes on from what the last would have left",
               {"-dry", "-o", "a.sav", "-hp", "999", "-schest", "0", "-mp", "5",
                "-o", "new.sav", "-o", "a.sav", "-diff", "a.sav", "-x", "1"},
               files,
               hp + "Chest status: opened\n" +
                   "a.sav: .playerStats.MP: 102 -> 5\n"
                   "a.sav: .posX: 11 -> 1\n")
          .noted("edits before any -o", {"-dry", "-hp", "5"}, files,
                 "Wendrake: note: -hp: edits un-named.sav, as no -o came "
                 "before\n",
                 "un-named.sav: .playerStats.HP: 0 -> 5\n"
                 "un-named.sav: .isLoaded: 0 -> 1\n")
          .fails("a save that cannot be read stops the run",
                 {"-dry", "-o", "dir.sav", "-hp", "1", "-o", "a.sav", "-hp",
                  "999"},
                 files, "Wendrake: dir.sav: Is a directory\n")
          .fails("a report of a value",
                 {"-dry", "-o", "a.sav", "-hp", "0x80000000"}, files,
                 "Wendrake: -hp: 0x80000000: number out of range\n"));
}

#ifndef _WIN32 // runs of the real program
// What a dry run prints is what the real run then does: run from twin
// folders, each file written once, the dry run's lines for a file are the
// -diff of that file from what it was to what the real run left; and the
// dry folder is left as it was.
TEST(Dry, PrintsWhatTheRealRunDoes) {
  // The file named zero holds a record of zeros. It stands for the former state of a save the real
  // run creates, because -diff against a file that does not exist is an error.
  const std::string sample = bytesOf(sampleRecord());
  const Files start = {
      {"a.sav", sample},
      {"b.sav",
       saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 1; })},
      {"doc.json", R"({"posX": 5, "playerItems": {"2": 8}})"},
      {"zero", std::string(kRecordSize, '\0')}};
  // No line here may write one file twice. Two writes would be told as two steps, such as 100 -> 5
  // and 5 -> 7, while a diff from start to end shows 100 -> 7, and the comparison would fail.
  const std::vector<std::vector<std::string>> lines = {
      {"-o", "a.sav", "-hp", "5"},
      {"-o", "a.sav", "-allitems", "9", "-name", "Aster", "-allchests", "1"},
      {"-o", "a.sav", "-import", "doc.json"},
      {"-o", "b.sav", "-hp", "2", "-o", "a.sav", "-gold", "3"},
      {"-o", "new.sav", "-hp", "2", "-time", "60"},
      {"-backup", "-o", "a.sav", "-x", "-4"},
  };
  for (const auto &args : lines) {
    std::string shown;
    for (const std::string &a : args)
      shown += a + " ";
    SCOPED_TRACE(shown);
    // A new pair of folders for each command line keeps the writes of one real run from becoming
    // the start of the next.
    ScratchFolder twins;
    for (const char *side : {"dry", "real"}) {
      ASSERT_EQ(::mkdir(side, 0755), 0);
      for (const auto &file : start)
        writeFile(std::string(side) + "/" + file.first, file.second);
    }
    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "-dry");
    ASSERT_EQ(::chdir("dry"), 0);
    ProgramRun told = runWendrake(dry);
    // Taken while the dry folder is current and before anything else runs, so the check at the end
    // speaks of the dry run alone.
    const Files dryAfter = filesIn(".");
    ASSERT_EQ(::chdir("../real"), 0);
    ProgramRun done = runWendrake(args);
    EXPECT_EQ(done.status, 0);
    // What the real run did, file by file, as -diff tells it.
    std::string did;
    for (const auto &file : filesIn(".")) {
      auto was = start.find(file.first);
      // Backups are passed over because the dry run prints no change lines for them, and a file
      // equal to its start has no change to tell.
      if (file.first.find('~') != std::string::npos ||
          (was != start.end() && was->second == file.second))
        continue;
      // The dry twin still holds the files as they were before the run, so it serves as the old
      // side of the diff.
      std::string from = "../dry/" + (was != start.end() ? file.first : "zero");
      // The old file goes after -diff and the new one after -o, which gives old -> new, the
      // direction the dry run prints.
      ProgramRun diff = runWendrake({"-o", file.first, "-diff", from});
      // Puts the file name before each diff line, so .posX: 11 -> -4 becomes a.sav: .posX: 11 ->
      // -4 as the dry run writes it. The length end - at + 1 keeps the newline.
      std::size_t at = 0;
      for (std::size_t end;
           (end = diff.out.find('\n', at)) != std::string::npos; at = end + 1)
        did += file.first + ": " + diff.out.substr(at, end - at + 1);
    }
    ASSERT_EQ(::chdir(".."), 0);
    // The dry run tells the files in the order it writes them; the files
    // of the folder come in the order of their names.
    auto sorted = [](const std::string &text) {
      // Sorting matters for the line that edits b.sav and then a.sav: the dry run tells b.sav
      // first, the folder gives a.sav first. Repeated lines are kept, so a change told twice still
      // fails.
      std::vector<std::string> all;
      std::size_t at = 0;
      for (std::size_t end; (end = text.find('\n', at)) != std::string::npos;
           at = end + 1)
        all.push_back(text.substr(at, end - at));
      std::sort(all.begin(), all.end());
      return all;
    };
    EXPECT_EQ(sorted(told.out), sorted(did));
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(dryAfter, start);
  }
}

// A dry run fails where the real run fails, and names the file it would
// keep as the real run keeps it: both find the file by the same walk.
TEST(Dry, FailsAndKeepsWhereTheRealRunDoes) {
  const std::string notes(3000, 'n');
  // One situation, set up alike in two folders and run dry in one and for real in the other. The
  // error texts are given apart because a dry run says what would be kept and a real run what is
  // kept; the exit status must be the same for both.
  struct Twin {
    const char *title;
    std::function<void()> prepare; // in each twin's folder
    std::vector<std::string> args;
    // Runs the program as an unprivileged user, which needs the test itself to run as root.
    bool asNobody;
    std::string dryErr, realErr;
    int status;
  };
  const std::string longer = "3000 bytes, longer than a save; ";
  // The case of a new file by two names checks that the dry run knows new.sav and ./new.sav as one
  // file although neither is on disk: -list must show both the HP and the gold edit, as it does
  // after the real run.
  const Twin twins[] = {
      {"a save in a folder that is not there",
       [] {},
       {"-o", "missing/a.sav", "-hp", "5"},
       false,
       "Wendrake: missing/a.sav: its folder missing/: No such file or "
       "directory\n",
       "Wendrake: missing/a.sav: its folder missing/: No such file or "
       "directory\n",
       1},
      {"a file that is no save, reached through a link",
       [&] {
         ::mkdir("sub", 0755);
         // The expected messages name sub/notes.txt~ and not l.sav~, so the backup has to be
         // placed by the link's target.
         writeFile("sub/notes.txt", notes);
         ::symlink("sub/notes.txt", "l.sav");
       },
       {"-o", "l.sav", "-hp", "5"},
       false,
       "Wendrake: l.sav: " + longer +
           "a real run would replace it by a record, and keep it first as "
           "sub/notes.txt~ beside the file it links to\n",
       "Wendrake: l.sav: " + longer +
           "the old file is kept as sub/notes.txt~ beside the file it links "
           "to\n",
       0},
      // What one write kept is not told again of the next, which kept
      // nothing.
      {"a file that is no save, then a save that cannot be written",
       [&] { writeFile("notes.txt", notes); },
       {"-o", "notes.txt", "-hp", "5", "-o", "missing/a.sav", "-hp", "5"},
       false,
       "Wendrake: notes.txt: " + longer +
           "a real run would replace it by a record, and keep it first as "
           "notes.txt~\n"
           "Wendrake: missing/a.sav: its folder missing/: No such file or "
           "directory\n",
       "Wendrake: notes.txt: " + longer +
           "the old file is kept as notes.txt~\n"
           "Wendrake: missing/a.sav: its folder missing/: No such file or "
           "directory\n",
       1},
      {"root's save in a sticky folder, run by another user",
       [] {
         ::chmod(".", 01777);
         // The file can be written by anyone, but in a sticky folder a user who owns neither the
         // file nor the folder may not rename over it. The mode is set by chmod afterwards, as the
         // umask could take bits away at creation.
         writeFile("a.sav", kSample);
         ::chmod("a.sav", 0666);
       },
       {"-o", "a.sav", "-hp", "5"},
       true,
       "Wendrake: a.sav: cannot keep the file's owner\n",
       "Wendrake: a.sav: cannot keep the file's owner\n",
       1},
      {"a new file by two names",
       [] {},
       {"-o", "new.sav", "-hp", "5", "-o", "./new.sav", "-gold", "7", "-list"},
       false,
       "",
       "",
       0},
      {"-diff of a save that is not there",
       [] {},
       {"-o", "missing.sav", "-diff", "missing.sav"},
       false,
       "Wendrake: note: -o missing.sav: no such file; its report is of a "
       "record of zeros, as a new save starts\n"
       "Wendrake: -diff: missing.sav: No such file or directory\n",
       "Wendrake: note: -o missing.sav: no such file; its report is of a "
       "record of zeros, as a new save starts\n"
       "Wendrake: -diff: missing.sav: No such file or directory\n",
       1},
  };
  for (const Twin &twin : twins) {
    SCOPED_TRACE(twin.title);
    // Only root can switch to another user, so elsewhere this case is passed over.
    if (twin.asNobody && !isRoot())
      continue;
    // The folder is then opened to 0755, since a run as another user must be able to pass through
    // it to reach its twin.
    ScratchFolder folder;
    ::chmod(".", 0755);
    ProgramRun runs[2];
    for (int real = 0; real < 2; ++real) {
      const char *side = real ? "real" : "dry";
      ASSERT_EQ(::mkdir(side, 0755), 0);
      ASSERT_EQ(::chdir(side), 0);
      // Runs inside the twin, so its relative names land there, and before any change of user, so
      // the files belong to the user running the test.
      twin.prepare();
      std::vector<std::string> args = twin.args;
      if (!real)
        args.insert(args.begin(), "-dry");
      // The change of user is handed over as a hook and not made here, because the test still has
      // to create and fill the second twin with its own rights.
      runs[real] = runWendrake(args, "", [&twin] {
        if (twin.asNobody)
          becomeNobody();
      });
      ASSERT_EQ(::chdir(".."), 0);
    }
    // Errors are compared whole, but output by its tail: the dry run prints its change lines first
    // and then whatever the real run prints. Taking the smaller of the two sizes keeps the
    // subtraction from wrapping: with 3 bytes dry and 10 real, the start is 0 and the comparison
    // simply fails.
    const ProgramRun &dry = runs[0], &real = runs[1];
    EXPECT_EQ(dry.err, twin.dryErr);
    EXPECT_EQ(real.err, twin.realErr);
    EXPECT_EQ(dry.status, twin.status);
    EXPECT_EQ(real.status, twin.status);
    // What the real run shows, the dry run shows after its own lines.
    EXPECT_EQ(dry.out.substr(dry.out.size() -
                             std::min(dry.out.size(), real.out.size())),
              real.out);
  }
}
#endif

} // namespace
