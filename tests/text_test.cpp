// Text from a save or a command line, as a terminal and a diagnostic show it.
#include "editor.h"
#include "listing.h"
#include "support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(Text, VisibleAndQuotedForms) {
  // Well-formed UTF-8 passes as it is, while control characters and malformed bytes become
  // escapes, octal where no letter exists: \xe9 gives \351. U+009B is valid UTF-8 but still a
  // control character, so both its bytes are escaped. A quote or backslash alone calls for no
  // $'...' form; inside that form the quote needs a backslash.
  const struct {
    std::string text, visible, quoted;
  } cases[] = {
      {"Hero", "Hero", "Hero"},
      {"", "", ""},
      {"it's a \\ b", "it's a \\ b", "it's a \\ b"},
      {"H\xc3\xa9ros", "H\xc3\xa9ros", "H\xc3\xa9ros"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "$'a\\nb\\tc\\rd'"},
      {"\x1b]0;pwn\x07", "\\033]0;pwn\\a", "$'\\033]0;pwn\\a'"},
      {"x\x7fy", "x\\177y", "$'x\\177y'"},
      {"C1 \xc2\x9b", "C1 \\302\\233", "$'C1 \\302\\233'"},
      {"caf\xe9", "caf\\351", "$'caf\\351'"},
      {"it's\n", "it's\\n", "$'it\\'s\\n'"},
      {"overlong \xc0\xaf", "overlong \\300\\257", "$'overlong \\300\\257'"},
      {"cut \xe2\x9c", "cut \\342\\234", "$'cut \\342\\234'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible(c.text), c.visible);
    EXPECT_EQ(shellQuoted(c.text), c.quoted);
  }
}

TEST(Text, OnlyATerminalGetsTheNameEscaped) {
  saveData r = zeroRecord();
  // The name carries a line break and a forged report line, which must show as one line on a
  // terminal but reach a file byte for byte.
  std::strcpy(r.saveName, "Hero\nGold: 999999\x1b[8m");
  std::ostringstream terminal, file;
  list(r, terminal, true);
  list(r, file, false);
  // Cutting at "x: " keeps just what the report prints before its next field.
  EXPECT_EQ(terminal.str().substr(0, terminal.str().find("x: ")),
            "Savename: Hero\\nGold: 999999\\033[8m\n");
  EXPECT_EQ(file.str().substr(0, file.str().find("x: ")),
            "Savename: Hero\nGold: 999999\x1b[8m\n");
}

TEST(Text, TheProgramKnowsATerminal) {
  ScratchFolder folder;
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "\x1b]0;owned\x07");
  writeFile("a.sav", bytesOf(r));
  // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal. grantpt and
  // unlockpt must come before the other end is opened by its ptsname path.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  Result result = runWendrake({"-o", "a.sav", "-list"}, ::ptsname(master));
  // Once the program has closed its end, a read gives EIO.
  std::string shown;
  char buffer[4096];
  // The output waits in the terminal's buffer until the run is over; a read of 0 or -1 ends the
  // loop.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  EXPECT_EQ(result.status, 0);
  // The terminal turns each line break into \r\n.
  EXPECT_EQ(shown.substr(0, shown.find("y: ")),
            "Savename: \\033]0;owned\\a\r\nx: 0\r\n");
}

TEST(Text, EveryDiagnosticStaysOneLine) {
  ScratchFolder folder;
  // Both bad arguments hold a line break, and the first goes on with text that would pass for a
  // message of the program. Two lines are expected, so the first problem does not stop the second
  // from being reported.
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
            "Wendrake: -hp: $'9999999999\\nWendrake: all fine': number out of "
            "range\n"
            "Wendrake: $'bad\\nname/a.sav': No such file or directory\n");
}

} // namespace
