// Text from a save or a command line, as a terminal and a diagnostic show it.
#include "formats/listing.h"
#include "formats/text.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace wendrake;

namespace {

TEST(Text, VisibleAndQuotedForms) {
  const struct {
    std::string text, visible, quoted;
  } cases[] = {
      {"Hero", "Hero", "Hero"},
      {"", "", "''"},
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
      // Invisible format characters, at the edges of their ranges.
      {"a\u200bb", "a\\342\\200\\213b", "$'a\\342\\200\\213b'"},
      {"\u200f", "\\342\\200\\217", "$'\\342\\200\\217'"},
      {"\u202a\u202e", "\\342\\200\\252\\342\\200\\256",
       "$'\\342\\200\\252\\342\\200\\256'"},
      {"\u2028\u2029", "\\342\\200\\250\\342\\200\\251",
       "$'\\342\\200\\250\\342\\200\\251'"},
      {"\u2060\u2069", "\\342\\201\\240\\342\\201\\251",
       "$'\\342\\201\\240\\342\\201\\251'"},
      {"\ufeff", "\\357\\273\\277", "$'\\357\\273\\277'"},
      // As the Unicode Character Database has them: an Arabic letter mark,
      // the Hangul fillers, a soft hyphen, a Mongolian vowel separator.
      {"\u061c", "\\330\\234", "$'\\330\\234'"},
      {"\u3164\uffa0", "\\343\\205\\244\\357\\276\\240",
       "$'\\343\\205\\244\\357\\276\\240'"},
      {"\u00ad\u180e", "\\302\\255\\341\\240\\216",
       "$'\\302\\255\\341\\240\\216'"},
      // A text that reads as a quoted word is quoted itself.
      {"''", "''", "$'\\'\\''"},
      {"$'x'", "$'x'", "$'$\\'x\\''"},
      // Their neighbours show as they are.
      {"\u200a\u2010\u2027\u2030\u205f\u2070\ufefe\u3165",
       "\u200a\u2010\u2027\u2030\u205f\u2070\ufefe\u3165",
       "\u200a\u2010\u2027\u2030\u205f\u2070\ufefe\u3165"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible(c.text), c.visible);
    EXPECT_EQ(echoed(c.text), c.quoted);
  }
}

TEST(Text, OutsideAUtf8LocaleEveryByteFrom0x80IsEscaped) {
  // The setting outlasts this call and is shared by the whole process, so it must be put back to
  // true before the test ends. The checks between are EXPECTs, which do not return early, so a
  // failed one cannot skip that step.
  setUtf8Locale(false);
  EXPECT_EQ(visible("H\xc3\xa9ros \xe5\xad\x98\n"),
            "H\\303\\251ros \\345\\255\\230\\n");
  EXPECT_EQ(echoed("h\xc3\xa9ros.sav"), "$'h\\303\\251ros.sav'");
  EXPECT_EQ(echoed("plain.sav"), "plain.sav");
  setUtf8Locale(true);
  EXPECT_EQ(echoed("h\xc3\xa9ros.sav"), "h\xc3\xa9ros.sav");
}

TEST(Text, OnlyATerminalGetsTheNameEscaped) {
  saveData r = zeroRecord();
  std::strcpy(r.saveName, "Hero\nGold: 999999\x1b[8m");
  std::string terminal, file;
  list(r, terminal, true);
  list(r, file, false);
  EXPECT_EQ(terminal.substr(0, terminal.find("x: ")),
            "Savename: Hero\\nGold: 999999\\033[8m\n");
  EXPECT_EQ(file.substr(0, file.find("x: ")),
            "Savename: Hero\nGold: 999999\x1b[8m\n");
}

} // namespace
