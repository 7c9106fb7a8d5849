// The record as JSON and back: every byte survives, and a document that
// cannot be applied changes nothing.
#include "cli/walk.h"
#include "formats/json.h"
#include "formats/text.h"
#include "support/support.h"
#include "support/walk_cases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace wendrake;

namespace {

std::string jsonOf(const saveData &record) {
  std::string out;
  writeJson(record, out);
  return out;
}

// Gives the sample record another name, byte for byte. The field is cleared first, so no letter of
// "Sample" is left behind a shorter name, and zeros inside `bytes` are copied like any other byte.
// The copy is capped at kNameSize: a string of 256 bytes fills the field and leaves no ending
// zero.
saveData withName(const std::string &bytes) {
  saveData r = sampleRecord();
  std::memset(r.saveName, 0, kNameSize);
  std::memcpy(r.saveName, bytes.data(), std::min(bytes.size(), kNameSize));
  return r;
}

TEST(Json, ShowsEveryFieldInRecordOrder) {
  saveData r = sampleRecord();
  // 200 is neither 0 nor 1, so a writer that told chests as flags would not match the text below.
  r.workingChests[1] = 200;
  r.isLoaded = 1;
  // Compared as one string, so key order, spacing and the newline after the last brace count too.
  // The 45 items stand ten to a row, four full rows and one of five, while the 25 chests share a
  // single row. curLevel is the stored number, with nothing added to it.
  EXPECT_EQ(jsonOf(r), R"({
  "saveName": "Sample",
  "posX": 11,
  "posY": -12,
  "curLevel": 3,
  "playerStats": {
    "HP": 100,
    "MAX_HP": 101,
    "MP": 102,
    "MAX_MP": 103,
    "STR": 104,
    "DEF": 105,
    "AGI": 106,
    "VIT": 107,
    "INT": 108,
    "DEX": 109,
    "EXP": 110,
    "EXP_TO_NEXT": 111,
    "GOLD": 112,
    "LEVEL": 113
  },
  "curEvent": 7,
  "playerItems": [
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
    1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019,
    1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029,
    1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039,
    1040, 1041, 1042, 1043, 1044
  ],
  "equipedItems": {
    "WEAPON_SWORD": 2000,
    "WEAPON_SPEAR": 2001,
    "WEAPON_AXE": 2002,
    "WEAPON_BOW": 2003,
    "WEAPON_GUN": 2004,
    "WEAPON_CLUB": 2005,
    "WEAPON_STAFF": 2006,
    "WEAPON_DAGGER": 2007,
    "POTION": 2008,
    "WEAPON": 2009,
    "HEAD_GEAR": 2010,
    "ARMOR": 2011,
    "SHIELD": 2012,
    "ACCESSORY": 2013,
    "ORB": 2014
  },
  "workingChests": [
    1, 200, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1
  ],
  "timePlayed": 123456,
  "isLoaded": 1
}
)");
}

// Each record is written by writeJson, read by a second JSON parser, searched for characters that
// must be escaped, and brought back by applyJson to be compared byte for byte.
TEST(Json, RoundTripKeepsEveryByte) {
  saveData edges = sampleRecord();
  edges.posX = INT32_MIN;
  edges.posY = INT32_MAX;
  // A level outside the game's maps has to come back as well, so applyJson cannot limit curLevel
  // to 0 to 17.
  edges.curLevel = static_cast<LEVELS>(-1);
  edges.playerItems[44] = INT32_MIN;
  edges.equipedItems[ORB] = -7;
  edges.workingChests[24] = 255;
  edges.timePlayed = UINT32_MAX;
  // Neither 0 nor 1, to show that the flag's byte is kept as it stands and not turned into true.
  edges.isLoaded = 9;
  // Two names depend on how they are spelled here. "Hero\0junk" is given its length of 9, or the
  // string would end at the zero. The C1 case splits its literal, or the b would be read as one
  // more digit of \x9b.
  const struct {
    const char *title;
    saveData record;
    // The one key expected to hold the name. saveName serves when the bytes before the first zero
    // are UTF-8 and the rest of the field is zero. Text cannot tell a stray byte such as e9, a
    // field with no ending zero, or bytes behind that zero, so saveNameBytes then gives the whole
    // field in hexadecimal.
    const char *nameKey;
  } cases[] = {
      {"the zero record", zeroRecord(), "saveName"},
      {"every field at its edges", edges, "saveName"},
      {"a name with quotes and a backslash", withName("a\"b\\c"), "saveName"},
      {"a name with UTF-8", withName("H\xc3\xa9ros \xe2\x9c\x93"), "saveName"},
      {"a name with terminal escapes", withName("\x1b]0;pwn\x07\x1b[8m\n\x7f"),
       "saveName"},
      {"a name with a C1 control",
       withName("a\xc2\x9b"
                "b"),
       "saveName"},
      {"a name with invisible format characters",
       withName("a\u202eb\u200bc\ufeffd"), "saveName"},
      // Past U+FFFF, each escaped as a surrogate pair.
      {"a name with tag characters (a flag of England)",
       withName("Hero\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E"
                "\U000E0067\U000E007F"),
       "saveName"},
      {"a name with a tag letter", withName("Hero\U000E0041"), "saveName"},
      {"a name with a variation selector past U+E0100",
       withName("\u845b\U000E0100\u845b\U000E01EF"), "saveName"},
      {"a name with an emoji and a skin tone",
       withName("\U0001F44B\U0001F3FD ok"), "saveName"},
      {"a name with a flag of regional letters",
       withName("\U0001F1EB\U0001F1EE Suomi"), "saveName"},
      {"a name that is not UTF-8", withName("caf\xe9"), "saveNameBytes"},
      {"a name with no ending zero", withName(std::string(256, 'N')),
       "saveNameBytes"},
      {"junk after the ending zero", withName(std::string("Hero\0junk", 9)),
       "saveNameBytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    std::string text = jsonOf(c.record);
    // A document any JSON reader takes, holding no byte that could drive
    // a terminal, and naming the name once.
    nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_TRUE(parsed.contains(c.nameKey));
    EXPECT_EQ(parsed.contains("saveName") + parsed.contains("saveNameBytes"),
              1);
    // Read as unsigned char: where char is signed, bytes from 0x80 up would be negative and fail
    // the comparison with 0x20. The plus makes a failing byte print as a number.
    for (unsigned char byte : text)
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << +byte;
    // Bytes alone do not show an invisible character: U+200B is e2 80 8b, and all three pass the
    // check above. So the text is decoded and judged one character at a time.
    for (std::size_t at = 0; at < text.size();) {
      char32_t point;
      std::size_t length =
          utf8Sequence(std::string_view(text).substr(at), point);
      // This has to end the test and not just note a failure: a length of 0 would leave `at` where
      // it is, and the loop would not finish.
      ASSERT_GT(length, 0u);
      EXPECT_FALSE(isInvisible(point)) << at;
      at += length;
    }
    // Two different starts show that the document sets every field. If posX were left out for the
    // zero record, a zero start would hide it, but the sample would keep its 11.
    for (const saveData &over : {zeroRecord(), sampleRecord()}) {
      saveData back = over;
      EXPECT_EQ(applyJson(text, back), std::nullopt);
      EXPECT_EQ(bytesOf(back), bytesOf(c.record));
    }
  }
}

// Each document is applied to the sample and compared with a sample edited by hand, so a field
// that the document does not name must keep its value. An object in place of a list picks single
// entries by index: {"8": 99, "0": -1} sets two items and leaves the other 43.
TEST(Json, APartialDocumentSetsWhatItNames) {
  // 512 digits stand for the 256 bytes of the name field. The first six become 48 69 0a, which is
  // "Hi" and a line feed, and the rest stay zero.
  std::string hex(512, '0');
  hex.replace(0, 6, "48690a");
  const struct {
    std::string document;
    std::function<void(saveData &)> edit;
  } cases[] = {
      {"{}", [](saveData &) {}},
      {R"({"posX": -5, "curLevel": 17})",
       [](saveData &r) {
         r.posX = -5;
         // Levels count from 0 in the document, so 17 is LEVEL18.
         r.curLevel = LEVEL18;
       }},
      {R"({"playerStats": {"HP": 9, "LEVEL": 99}})",
       [](saveData &r) {
         r.playerStats[HP] = 9;
         r.playerStats[LEVEL] = 99;
       }},
      {R"({"playerItems": {"8": 99, "0": -1}})",
       [](saveData &r) {
         r.playerItems[8] = 99;
         r.playerItems[0] = -1;
       }},
      {R"({"equipedItems": {"ORB": 7, "WEAPON_SWORD": 0}})",
       [](saveData &r) {
         r.equipedItems[ORB] = 7;
         r.equipedItems[WEAPON_SWORD] = 0;
       }},
      {R"({"workingChests": {"24": true, "0": false, "1": 7}})",
       [](saveData &r) {
         // true and false are stored as 1 and 0, and a number as itself, so 7 stays 7.
         r.workingChests[24] = 1;
         r.workingChests[0] = 0;
         r.workingChests[1] = 7;
       }},
      {R"({"saveName": "  Old Hero  "})",
       [](saveData &r) {
         // The spaces at both ends belong to the name and are not trimmed.
         std::memset(r.saveName, 0, kNameSize);
         std::strcpy(r.saveName, "  Old Hero  ");
       }},
      {"{\"saveNameBytes\": \"" + hex + "\"}",
       [](saveData &r) {
         // strcpy writes four bytes here, so without the clearing the "le" of "Sample" would stay
         // at bytes 4 and 5. The comparison thus also checks that applyJson leaves nothing of the
         // old name.
         std::memset(r.saveName, 0, kNameSize);
         std::strcpy(r.saveName, "Hi\n");
       }},
      {R"({"timePlayed": 4294967295, "isLoaded": true})",
       [](saveData &r) {
         r.timePlayed = 4294967295u;
         r.isLoaded = 1;
       }},
      // Whole numbers written as decimals, with or without an exponent.
      {R"({"posX": 1.0, "posY": 10e-1, "curEvent": -2.50e1})",
       [](saveData &r) {
         // The value decides and not the spelling: 10e-1 is 1 and -2.50e1 is -25. Compare 1e-1 in
         // the next test, which is refused as no integer.
         r.posX = 1;
         r.posY = 1;
         r.curEvent = -25;
       }},
      {R"({"posX": 1e2, "posY": -3E+0, "curEvent": 2.5e1, "curLevel": 0e9})",
       [](saveData &r) {
         r.posX = 100;
         r.posY = -3;
         r.curEvent = 25;
         r.curLevel = LEVEL1;
       }},
      {R"({"timePlayed": 4.294967295e9, "workingChests": {"3": 1e0}})",
       [](saveData &r) {
         // 4.294967295e9 is the largest value the field takes, so reading the exponent form must
         // not lose a digit.
         r.timePlayed = 4294967295u;
         r.workingChests[3] = 1;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.document);
    saveData record = sampleRecord();
    EXPECT_EQ(applyJson(c.document, record), std::nullopt);
    saveData expected = sampleRecord();
    c.edit(expected);
    EXPECT_EQ(bytesOf(record), bytesOf(expected));
  }
}

// What stops the reading of a document is told before an unknown key or a wrong value. {"a": 1
// "b": 2} is told for the token "b", though "a" is no known key either, and the overlong
// playerItems list for its number of values, not for missing the 45 entries.
TEST(Json, ABadDocumentChangesNothingAndSaysWhere) {
  // A full set of valid digits, so that giving both forms of the name is the one thing wrong in
  // the case that uses it.
  const std::string zeros(512, '0');
  // 1100 zeros in a list. The object and the list count as values too, so the 1023rd zero is value
  // 1025, the first past the limit of 1024. The zeros start at column 18 and stand two columns
  // apart, which puts that one at 18 + 2 * 1022 = 2062.
  std::string manyZeros = "0";
  for (int k = 1; k < 1100; ++k)
    manyZeros += ",0";
  const struct {
    // A std::string, since some documents hold a NUL byte and need their length given: two objects
    // of 11 bytes with a NUL between them make 23.
    std::string document;
    // Line and column, both from 1, then the path to the place with dots between its parts, then
    // the problem. A bad key is told at the key and a bad value at the value: a second posX at
    // 1:13, but a posX of "1" at 1:10.
    std::string problem;
  } cases[] = {
      {"", "1:1: the document ends too soon"},
      {"{\"posX\": 1", "1:11: the document ends too soon"},
      {"{\"posX\": 1} x", "1:13: 'x' after the end of the document"},
      {"[1, 2]", "1:1: the document is not an object"},
      {"{\"saveName\": \"\xff\"}",
       "1:15: a byte that is not UTF-8 in a string"},
      {"{\"saveName\": \"a\tb\"}",
       "1:16: a control character in a string (write it as \\u0009)"},
      {R"({"saveName": "a\qb"})", "1:16: saveName: a bad escape in a string"},
      {R"({"posX": 1,, "posY": 2})", "1:12: unexpected ','"},
      // A bad token is told by its first byte, and whole.
      {R"({"posX": tru})", "1:10: unexpected 'tru'"},
      {R"({"a" true})", "1:6: unexpected 'true'"},
      {R"({2"b": 0})", "1:2: unexpected '2'"},
      {R"({"posX": 12abc})", "1:10: unexpected '12abc'"},
      {R"({"posX": -})", "1:10: unexpected '-'"},
      {R"({"a": 1 "b": 2})", "1:9: unexpected '\"b\"'"},
      {"[1-2]", "1:2: unexpected '1-2'"},
      {"0123", "1:1: '0123' after the end of the document"},
      {"\"a\"-5", "1:4: '-5' after the end of the document"},
      // What is wrong is the token after a good one, not the good one.
      {R"({"posX": 1.5e0[0]})", "1:15: unexpected '['"},
      {R"({"posX": 7]})", "1:11: unexpected ']'"},
      {"\xef\xbb\xbfnul", "1:4: the document ends too soon"},
      {std::string("nul\0", 4), "1:4: a NUL byte, which no document holds"},
      {"{\"saveName\": \"\xe2\x82\"}",
       "1:15: a byte that is not UTF-8 in a string"},
      {"{\n  \"posX\": 1,\n  \"bogus\": 2\n}", "3:3: bogus: unknown key"},
      {R"({"posX": 1, "posX": 2})", "1:13: posX: duplicate key"},
      {R"({"posX": "1"})", "1:10: posX: not an integer"},
      {R"({"saveName": "\u12"})", "1:15: saveName: a bad escape in a string"},
      {R"({"saveName": "\ud83d"})", "1:15: saveName: a bad escape in a string"},
      {R"({"saveName": "a\ud83d\u0041"})",
       "1:16: saveName: a bad escape in a string"},
      {R"({"saveName": "\ud800\ud800"})",
       "1:15: saveName: a bad escape in a string"},
      {R"({"saveName": "\udc00"})", "1:15: saveName: a bad escape in a string"},
      {R"({"saveName": "\\\q"})", "1:17: saveName: a bad escape in a string"},
      {"{\"saveName\": \"\xc3\xa9\xa9\"}",
       "1:17: a byte that is not UTF-8 in a string"},
      // A bad escape in a name is told at the place that holds it; in a
      // list within a list, at the element being read.
      {R"({"a\qb": 1})", "1:4: a bad escape in a string"},
      {R"({"posX": 1, "a\qb": 2})", "1:15: a bad escape in a string"},
      {R"({"playerStats": {"HP": 1, "a\q": 2}})",
       "1:29: playerStats: a bad escape in a string"},
      {R"({"playerItems": [[0], [1, "\q"]]})",
       "1:28: playerItems.1.1: a bad escape in a string"},
      {R"({"playerItems": [{"a": 0}, {"b": [0, 1e400]}]})",
       "1:38: playerItems.1.b.1: out of range"},
      {"\xef\xbb\xbf{\"posX\": \"a\"}", "1:10: posX: not an integer"},
      {R"({"posX": 1.5e0})", "1:10: posX: not an integer"},
      {R"({"posX": 1e-1})", "1:10: posX: not an integer"},
      {R"({"posX": 1.0000000000000000001e0})", "1:10: posX: not an integer"},
      {R"({"posX": 1e10})",
       "1:10: posX: out of range (-2147483648 to 2147483647)"},
      {R"({"timePlayed": -1e0})",
       "1:16: timePlayed: out of range (0 to 4294967295)"},
      {R"({"posX": 1e30})",
       "1:10: posX: out of range (-2147483648 to 2147483647)"},
      // Past what a double holds.
      {R"({"posX": 1e400})", "1:10: posX: out of range"},
      {R"({"playerStats": {"HP": -1e999}})",
       "1:24: playerStats.HP: out of range"},
      {R"({"playerItems": [0, 1e400]})", "1:21: playerItems.1: out of range"},
      {R"({"posX": 1e400"x"})", "1:10: posX: out of range"},
      // On either side of halfway between the largest double and 2^1024.
      {R"({"posX": 1.7976931348623158e308})",
       "1:10: posX: out of range (-2147483648 to 2147483647)"},
      {R"({"posX": 1.797693134862315808e308})", "1:10: posX: out of range"},
      // A NUL byte ends no document.
      {std::string("{\"posX\": 1}\0{\"posY\": 2}", 23),
       "1:12: a NUL byte, which no document holds"},
      {std::string("{\"saveName\": \"a\0b\"}", 20),
       "1:16: a NUL byte, which no document holds"},
      // Columns count bytes: "é" is two.
      {"{\"saveName\": \"\xc3\xa9\", \"bogus\": 1}",
       "1:20: bogus: unknown key"},
      {R"({"posX": 2147483648})",
       "1:10: posX: out of range (-2147483648 to 2147483647)"},
      {R"({"posY": -2147483649})",
       "1:10: posY: out of range (-2147483648 to 2147483647)"},
      {R"({"curEvent": 123456789012345678901234567890})",
       "1:14: curEvent: out of range (-2147483648 to 2147483647)"},
      {R"({"timePlayed": -1})",
       "1:16: timePlayed: out of range (0 to 4294967295)"},
      {R"({"timePlayed": 4294967296})",
       "1:16: timePlayed: out of range (0 to 4294967295)"},
      {R"({"playerStats": [1]})", "1:17: playerStats: not an object"},
      {R"({"playerStats": {"hp": 1}})", "1:18: playerStats.hp: unknown key"},
      {R"({"playerStats": {"HP": 1, "HP": 2}})",
       "1:27: playerStats.HP: duplicate key"},
      {R"({"playerItems": [1, 2]})",
       "1:17: playerItems: 2 entries where 45 are needed"},
      {R"({"playerItems": {"45": 1}})",
       "1:18: playerItems.45: no such item (0 to 44)"},
      {R"({"playerItems": {"08": 1}})",
       "1:18: playerItems.08: no such item (0 to 44)"},
      {R"({"playerItems": {"8": 1.5}})", "1:23: playerItems.8: not an integer"},
      {R"({"workingChests": {"25": 1}})",
       "1:20: workingChests.25: no such chest (0 to 24)"},
      {R"({"workingChests": {"3": 256}})",
       "1:25: workingChests.3: out of range (0 to 255)"},
      {R"({"isLoaded": null})",
       "1:14: isLoaded: not a byte (0 to 255, true or false)"},
      {"{\"saveName\": \"" + std::string(256, 'x') + "\"}",
       "1:14: saveName: longer than 255 bytes"},
      {R"({"saveName": "a\u0000b"})",
       "1:14: saveName: holds a zero byte (give the name as saveNameBytes)"},
      {R"({"saveName": 5})", "1:14: saveName: not a string"},
      {R"({"saveNameBytes": "zz"})",
       "1:19: saveNameBytes: not 512 hexadecimal digits"},
      {"{\"saveNameBytes\": \"" + std::string(511, '0') + "g\"}",
       "1:19: saveNameBytes: not 512 hexadecimal digits"},
      {"{\"saveName\": \"a\", \"saveNameBytes\": \"" + zeros + "\"}",
       "1:19: saveNameBytes: saveName and saveNameBytes cannot both be given"},
      {"{\"x\": " + std::string(100, '['), "1:22: nested too deeply"},
      {"{\"playerItems\": [" + manyZeros + "]}",
       "1:2062: more values than a save's document holds (1024)"},
      {R"({"posX": 5, "\u001b[8m": 1})", "1:13: $'\\033[8m': unknown key"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.document);
    saveData record = sampleRecord();
    std::optional<InputProblem> wrong = applyJson(c.document, record);
    // "applied" equals none of the expected problems, so a document that is taken by mistake fails
    // with a readable message.
    EXPECT_EQ(wrong ? describeAt(c.document, *wrong) : "applied", c.problem);
    // Some documents begin with a good entry. The posX of 1 that comes before a second posX must
    // not reach the record, which keeps its 11.
    EXPECT_EQ(bytesOf(record), bytesOf(sampleRecord()));
  }
}

// Runs the program on real files. A document that cannot be applied stops the run at that point:
// the -hp 5 before it is saved, its own posX of 1 is not, and the -hp 6 after it is not read.
TEST(Json, ImportIsAnEditAndABadDocumentStopsTheRun) {
  const std::string sample = bytesOf(sampleRecord());
  // The file expected after an HP of 5 is saved. It serves the import that works and also the
  // failed one, where the 5 comes from the -hp before it.
  const std::string hp5 =
      saved(sampleRecord(), [](saveData &r) { r.playerStats[HP] = 5; });
  // Spaces before the closing brace are valid JSON, so size is the only thing wrong: 10 + 1048576
  // + 1 bytes, 11 more than 1 MiB.
  const std::string big = "{\"posX\": 1" + std::string(1 << 20, ' ') + "}";
  const std::string text = R"({"playerStats": {"HP": 5}})";
  // The two byte order marks, ff fe for little-endian and fe ff for big-endian.
  std::string utf16le = "\xff\xfe", utf16be = "\xfe\xff";
  for (char c : text) {
    // The text is ASCII, so each character becomes one unit of two bytes, with the zero second
    // here and first in the big-endian form. The braces matter: with parentheses, std::string
    // would take c as a count of zeros. One further byte, as in the broken case, leaves half a
    // unit at the end.
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
  }
  // Each case gives the arguments, the files before and after the run, the expected output, the
  // expected error text and the exit status. Where the document cannot be read at all, the save
  // must stay as it was, even with an -hp 5 after the -import.
  runCases({
      {"a document applied and written",
       {"-o", "a.sav", "-import", "h.json"},
       {{"a.sav", sample}, {"h.json", R"({"playerStats": {"HP": 5}})"}},
       {{"a.sav", hp5}, {"h.json", R"({"playerStats": {"HP": 5}})"}},
       "",
       "",
       0},
      {"a bad document after an edit",
       {"-o", "a.sav", "-hp", "5", "-import", "h.json", "-hp", "6"},
       {{"a.sav", sample},
        {"h.json", R"({"posX": 1, "playerItems": {"45": 1}})"}},
       {{"a.sav", hp5}, {"h.json", R"({"posX": 1, "playerItems": {"45": 1}})"}},
       "",
       "Wendrake: h.json:1:29: playerItems.45: no such item (0 to 44)\n"
       "Wendrake: a.sav: saved -hp 5; stopped at -import h.json: "
       "playerItems.45: no such item (0 to 44); -hp 6 was not read\n",
       1},
      {"a missing document",
       {"-o", "a.sav", "-import", "none.json", "-hp", "5"},
       {{"a.sav", sample}},
       {{"a.sav", sample}},
       "",
       "Wendrake: -import: none.json: No such file or directory\n",
       1},
      {"a folder as the document",
       {"-o", "a.sav", "-import", "d"},
       {{"a.sav", sample}, {"d", kFolder}},
       {{"a.sav", sample}, {"d", kFolder}},
       "",
       "Wendrake: -import: d: Is a directory\n",
       1},
      {"a document over 1 MiB",
       {"-o", "a.sav", "-import", "big.json"},
       {{"a.sav", sample}, {"big.json", big}},
       {{"a.sav", sample}, {"big.json", big}},
       "",
       "Wendrake: -import: big.json: larger than 1 MiB\n",
       1},
      {"a document in UTF-16, as PowerShell 5.1 saves it",
       {"-o", "a.sav", "-import", "u.json"},
       {{"a.sav", sample}, {"u.json", utf16le}},
       {{"a.sav", hp5}, {"u.json", utf16le}},
       "",
       "",
       0},
      {"a document in big-endian UTF-16",
       {"-o", "a.sav", "-import", "u.json"},
       {{"a.sav", sample}, {"u.json", utf16be}},
       {{"a.sav", hp5}, {"u.json", utf16be}},
       "",
       "",
       0},
      {"broken UTF-16",
       {"-o", "a.sav", "-import", "u.json"},
       {{"a.sav", sample}, {"u.json", utf16le + "x"}},
       {{"a.sav", sample}, {"u.json", utf16le + "x"}},
       "",
       "Wendrake: -import: u.json: broken UTF-16 text; save the document as "
       "UTF-8\n",
       1},
      {"a document in the Windows code page, as Set-Content saves it",
       {"-o", "a.sav", "-import", "w.json"},
       {{"a.sav", sample}, {"w.json", "{\"saveName\": \"H\xe9ros\"}"}},
       {{"a.sav", sample}, {"w.json", "{\"saveName\": \"H\xe9ros\"}"}},
       "",
       "Wendrake: w.json:1:16: not UTF-8 (saved as Windows-1252?): save the "
       "document as UTF-8\n",
       1},
  });
}

// Standard input given to a child: POSIX only.
#ifndef _WIN32
TEST(Json, ImportReadsStandardInputAndJsonWritesNothing) {
  ScratchFolder folder;
  writeFile("a.sav", bytesOf(sampleRecord()));
  writeFile("in.json", R"({"playerItems": {"8": 99}})");
  ProgramRun result =
      runWendrake({"-o", "a.sav", "-import", "-", "-json"}, "", [] {
        // Puts the document on descriptor 0, which "-import -" reads. This belongs in the child,
        // as here it would replace the test's own standard input.
        int in = ::open("in.json", O_RDONLY);
        ::dup2(in, 0);
      });
  saveData expected = sampleRecord();
  expected.playerItems[8] = 99;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The listing shows the record as it stands, before the flag a write sets.
  EXPECT_EQ(result.out, jsonOf(expected));
  // Set only after the output has been compared, because one record serves both checks. The file
  // must hold the imported item as well as the flag, so -json beside an import does not keep the
  // save from being written.
  expected.isLoaded = 1;
  EXPECT_EQ(readFile("a.sav"), bytesOf(expected));
}

#endif

} // namespace
