/*
 * Checks how a typed text becomes the value of one entry of a save, and the message given when it
 * cannot. entryNamed finds the entry from a key and an index, setTyped stores the text or returns
 * the problem, and the record is then compared byte for byte with what it should be. A refusal
 * must leave the record untouched, and a success may change that entry alone.
 */
#include "formats/typed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace wendrake;

namespace {

struct TypedCase {
  const char *key, *index; // the entry, as the page names it
  std::string text;        // as typed
  const char *problem;     // as said, or nullptr where taken
  std::int64_t value = 0;  // where taken: the entry's value after
};

// Unlike parseNumber, setTyped wants the whole text to be a number, blanks around it aside, and
// does not wrap -1 for an unsigned field. A number too long for 64 bits gets the same range
// message as one that is merely too large. The name with a zero byte is built with its length,
// since a plain literal would end at a.
const TypedCase kCases[] = {
    {"playerStats", "HP", "42", nullptr, 42},
    {"playerStats", "HP", " -7\t", nullptr, -7},
    {"playerStats", "HP", "010", nullptr, 10}, // never octal
    {"playerStats", "HP", "-2147483648", nullptr, INT32_MIN},
    {"playerStats", "HP", "12abc", "HP: 12abc is not a whole number"},
    {"playerStats", "HP", "-", "HP: - is not a whole number"},
    {"playerStats", "HP", "", "HP: (nothing) is not a whole number"},
    {"playerStats", "HP", "12.5", "HP: 12.5 is not a whole number"},
    {"playerStats", "HP", "1e3", "HP: 1e3 is not a whole number"},
    {"playerStats", "HP", "0x10", "HP: 0x10 is not a whole number"},
    {"playerStats", "HP", "1, \"MP\": 5",
     "HP: 1, \"MP\": 5 is not a whole number"},
    {"playerStats", "HP", "70000000000",
     "HP: 70000000000 is out of range (-2147483648 to 2147483647)"},
    {"playerStats", "HP", "99999999999999999999999999",
     "HP: 99999999999999999999999999 is out of range (-2147483648 to "
     "2147483647)"},
    {"playerItems", "4", "99", nullptr, 99},
    {"playerItems", "4", "x", "item 4: x is not a whole number"},
    {"equipedItems", "ARMOR", "3", nullptr, 3},
    {"timePlayed", "", "4294967295", nullptr, 4294967295},
    {"timePlayed", "", "-1",
     "timePlayed: -1 is out of range (0 to 4294967295)"},
    {"workingChests", "24", "1", nullptr, 1},
    {"workingChests", "24", "256", "chest 24: 256 is out of range (0 to 255)"},
    // What the typed text holds is shown escaped.
    {"curEvent", "", "\x1b[31m", "curEvent: \\033[31m is not a whole number"},
    {"saveName", "", "Aster", nullptr, 0},
    {"saveName", "", std::string(300, 'a'), "saveName: 300 bytes, 255 at most"},
    {"saveName", "", std::string("a\0b", 3),
     "saveName: holds a zero byte, which would end the name"},
};

TEST(Typed, AFieldTakesTheWholeTextAsItsValueOrSaysWhyNot) {
  for (const TypedCase &c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.index + " " + c.text);
    saveData record{};
    // A nonzero pattern makes a stray write of zeros show up in the comparison.
    std::memset(&record, 0x5a, sizeof record);
    const saveData before = record;
    FieldEntry entry = entryNamed(c.key, c.index);
    // Ends the test at once on a missing entry, because entry.field is dereferenced below.
    ASSERT_TRUE(entry);
    std::optional<std::string> problem = setTyped(record, entry, c.text);
    if (c.problem) {
      EXPECT_EQ(problem.value_or("taken"), c.problem);
      EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
      continue;
    }
    EXPECT_EQ(problem.value_or(""), "");
    // Only that entry changed, every other byte as it was.
    saveData wanted = before;
    if (entry.field->kind == FieldKind::Text) {
      // The whole name field is cleared first: a short name must leave none of the old bytes
      // behind it.
      std::memset(wanted.saveName, 0, kNameSize);
      std::memcpy(wanted.saveName, c.text.data(), c.text.size());
    } else {
      // The cast keeps the low 32 bits, so -7 is passed as 0xFFFFFFF9.
      storeEntry(wanted, *entry.field, entry.index,
                 static_cast<std::uint32_t>(c.value));
    }
    EXPECT_EQ(std::memcmp(&record, &wanted, sizeof record), 0);
  }
}

TEST(Typed, AnEntryIsNamedAsTheFormNamesIt) {
  // An index must be spelled exactly: in range, without a leading zero, in the right case, and
  // empty for a field that has a single value.
  EXPECT_FALSE(entryNamed("playerItems", "45"));
  EXPECT_FALSE(entryNamed("playerItems", "04"));
  EXPECT_FALSE(entryNamed("playerStats", "hp"));
  EXPECT_FALSE(entryNamed("posX", "0"));
  EXPECT_FALSE(entryNamed("nothing", ""));
  EXPECT_EQ(entryLabel(entryNamed("playerItems", "44")), "item 44");
  EXPECT_EQ(entryLabel(entryNamed("playerStats", "EXP_TO_NEXT")),
            "EXP_TO_NEXT");
  EXPECT_EQ(entryLabel(entryNamed("posX", "")), "posX");
}

} // namespace
