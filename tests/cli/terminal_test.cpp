// What the program shows on a terminal, and what a diagnostic and a note
// make of the entries it echoes: runs of the program, and of the walk, with
// a pseudo-terminal where one is the point. POSIX only: the terminals are.
#include "cli/walk.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace wendrake;

namespace {

// A pseudo-terminal for a program to write to: the path of its end, and
// all it wrote once it has closed that end (a read then gives EIO).
class PseudoTerminal {
public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)) {
      ::close(master_);
      master_ = -1;
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0)
      ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  bool ready() const { return master_ >= 0; }
  std::string path() const { return ::ptsname(master_); }
  std::string drain() {
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<std::size_t>(n));
    return shown;
  }

private:
  int master_;
};

TEST(Terminal, TheProgramKnowsATerminal) {
  ScratchFolder folder;
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "\x1b]0;owned\x07");
  writeFile("a.sav", bytesOf(r));
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  ProgramRun result = runWendrake({"-o", "a.sav", "-list"}, terminal.path());
  std::string shown = terminal.drain();
  EXPECT_EQ(result.status, 0);
  // The terminal turns each line break into \r\n.
  EXPECT_EQ(shown.substr(0, shown.find("y: ")),
            "Savename: \\033]0;owned\\a\r\nx: 0\r\n");
}

TEST(Terminal, TheProgramKnowsALocaleThatIsNotUtf8) {
  ScratchFolder folder;
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "H\xc3\xa9ros\u202e");
  writeFile("a.sav", bytesOf(r));
  writeFile("h\xc3\xa9ros", "not a folder");
  const char *before = std::getenv("LC_ALL");
  std::string kept = before ? before : "";
  ::setenv("LC_ALL", "C", 1);
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  ProgramRun result =
      runWendrake({"-o", "a.sav", "-list", "-json", "-o", "h\xc3\xa9ros/a.sav"},
                  terminal.path());
  if (before)
    ::setenv("LC_ALL", kept.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  std::string shown = terminal.drain();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Wendrake: $'h\\303\\251ros/a.sav': Not a directory\n");
  EXPECT_EQ(shown.substr(0, shown.find("x: ")),
            "Savename: H\\303\\251ros\\342\\200\\256\r\n");
  EXPECT_NE(shown.find("\"saveName\": \"H\\u00e9ros\\u202e\",\r\n"),
            std::string::npos)
      << shown;
}

TEST(Terminal, EveryDiagnosticStaysOneLine) {
  ScratchFolder folder;
  std::vector<std::string> args = {"Wendrake",
                                   "-hp",
                                   "9999999999\nWendrake: all fine",
                                   "-o",
                                   "bad\nname/a.sav",
                                   "-hp",
                                   "1"};
  std::ostringstream out, err;
  EXPECT_EQ(run(args, out, err), 1);
  EXPECT_EQ(err.str(),
            "Wendrake: note: -hp: edits un-named.sav, as no -o came before\n"
            "Wendrake: -hp: $'9999999999\\nWendrake: all fine': number out of "
            "range\n"
            "Wendrake: $'bad\\nname/a.sav': its folder $'bad\\nname/': No "
            "such file or directory\n");
}

// Each entry the walk reads by one of its silent rules gets a note, on a
// terminal and a pipe alike, and in a dry run; --quiet holds it back, and
// the output, the files and the status are the same every way.
TEST(Terminal, NotesTellWhatTheWalkMadeOfAnEntry) {
  const std::string sample = bytesOf(sampleRecord());
  struct Case {
    std::vector<std::string> args;
    std::string note;
  };
  const Case cases[] = {
      {{"-o", "a.sav", "-hpmax", "999"}, "-hpmax: taken as -hp"},
      {{"-o", "a.sav", "-exprx", "4"}, "-exprx: taken as -expr, not -exp"},
      {{"-o", "a.sav", "-x", "12.5"}, "-x 12.5: read as 12"},
      {{"-o", "a.sav", "-hp", "099"},
       "-hp 099: read as 0 (a leading 0 is octal)"},
      {{"-o", "a.sav", "-gold", "0500"},
       "-gold 0500: read as 320 (a leading 0 is octal)"},
      {{"-o", "a.sav", "-time", "10h"}, "-time 10h: read as 10"},
      {{"-o", "a.sav", "-hp", "max"},
       "-hp max: holds no number; HP is unchanged"},
      {{"-o", "a.sav", "-item", "3", "many"},
       "-item 3 many: holds no number; item 3 is unchanged"},
      {{"-o", "a.sav", "-chest", "4", "abc"},
       "-chest 4 abc: holds no number; taken as 0"},
      {{"-o", "a.sav", "-name", "Sir Aster"},
       "-name: stores \"Sir\", the first word"},
      {{"-o", "a.sav", "Osl2.sav", "-hp", "1"}, "Osl2.sav: passed over"},
      {{"-o", "a.sav", "-foo"}, "-foo: matches no option; passed over"},
      {{"-hp", "1", "-o", "a.sav"},
       "-hp: edits un-named.sav, as no -o came before"},
      {{"-o", "a.sav", "-equip", "8x", "1"}, "-equip 8x: read as 8"},
      {{"-o", "a.sav", "-equip", "010", "2"},
       "-equip 010: read as 8 (a leading 0 is octal)"},
      {{"-o", "a.sav", "-name", std::string(300, 'a')},
       "-name: stores \"" + std::string(255, 'a') + "\", the first 255 bytes"},
      // Options that lack their values edit nothing, and say so.
      {{"-chest", "1"},
       "-chest 1: its second value is missing; nothing is "
       "set"},
      {{"-allchests"}, "-allchests: no value follows; nothing is set"},
      {{"-o", "a.sav", "-hp"}, "-hp: no value follows; nothing is set"},
      // Two notes, on one entry and on two.
      {{"-o", "a.sav", "-chest", "3", "-gold", "9"},
       "-chest 3 -gold: its value -gold is an option too, carried out in its "
       "own turn\nWendrake: note: -chest 3 -gold: holds no number; taken as "
       "0"},
      {{"-o", "a.sav", "--hp", "5"},
       "--hp: matches no option; passed over (an option begins with one '-', "
       "as -hp does)\nWendrake: note: 5: passed over"},
      {{"-o", "a.sav", "-list", "--help"},
       "--help: read only as the first entry; passed over"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.note);
    const std::string note =
        c.note.empty() ? "" : "Wendrake: note: " + c.note + "\n";
    // A pipe, in a run that writes: the note, as anywhere.
    ScratchFolder piped;
    writeFile("a.sav", sample);
    ProgramRun plain = runWendrake(c.args);
    EXPECT_EQ(plain.err, note);
    EXPECT_EQ(plain.status, 0);
    const Files written = filesIn(".");

    // --quiet: no note, and nothing else changes.
    ScratchFolder quiet;
    writeFile("a.sav", sample);
    std::vector<std::string> quietArgs = c.args;
    quietArgs.insert(quietArgs.begin(), "--quiet");
    ProgramRun hushed = runWendrake(quietArgs);
    EXPECT_EQ(hushed.err, "");
    EXPECT_EQ(hushed.out, plain.out);
    EXPECT_EQ(filesIn("."), written);

    // Standard error a terminal: the note, and nothing else changes.
    ScratchFolder onTerminal;
    writeFile("a.sav", sample);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    std::string slave = terminal.path();
    ProgramRun shown = runWendrake(c.args, "", [&slave] {
      int fd = ::open(slave.c_str(), O_RDWR);
      ::dup2(fd, 2);
    });
    std::string told = terminal.drain();
    for (std::size_t at; (at = told.find('\r')) != std::string::npos;)
      told.erase(at, 1); // the terminal's own line ends
    EXPECT_EQ(told, note);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(filesIn("."), written);

    // A dry run: the note, on any standard error.
    ScratchFolder dry;
    writeFile("a.sav", sample);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-dry");
    ProgramRun dryRun = runWendrake(args);
    EXPECT_EQ(dryRun.err, note);
    EXPECT_EQ(dryRun.status, 0);
    EXPECT_EQ(filesIn("."), (Files{{"a.sav", sample}}));
  }
}

} // namespace
