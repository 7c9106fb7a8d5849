/*
 * Checks the plain-text listing of a record by comparing whole texts. The listing of the zero
 * record is spelled out once, and the edge cases derive their expected text from it by exchanging
 * one line. A change to one field must therefore show in its own line and nowhere else. The same
 * text also shows that fields outside the listing leave no trace in it.
 */
#include "formats/listing.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace wendrake;

namespace {

// The map is shown as the stored level plus one, so level 0 reads "MAP = 1". The first line keeps
// its space after the colon even when the name is empty.
const std::string kZeroListing = "Savename: \n"
                                 "x: 0\n"
                                 "y: 0\n"
                                 "MAP = 1\n"
                                 "HP: 0\n"
                                 "MAX_HP: 0\n"
                                 "MP: 0\n"
                                 "MAX_MP: 0\n"
                                 "STR: 0\n"
                                 "DEF: 0\n"
                                 "AGI: 0\n"
                                 "VIT: 0\n"
                                 "INT: 0\n"
                                 "DEX: 0\n"
                                 "EXP: 0\n"
                                 "EXP to next level: 0\n"
                                 "LEVEL: 0\n"
                                 "Gold: 0\n"
                                 "EventIndex: 0\n"
                                 "Time played: 0\n";

std::string listing(const saveData &record) {
  std::string out;
  list(record, out);
  return out;
}

// The zero listing with one of its lines changed.
std::string zeroListingWith(const std::string &line, const std::string &by) {
  std::string text = kZeroListing;
  // The newline ties the match to the end of a line, and the replacement leaves it in place. If
  // nothing matches, the failure is noted and replace then throws std::out_of_range.
  std::string::size_type at = text.find(line + "\n");
  EXPECT_NE(at, std::string::npos) << line;
  return text.replace(at, line.size(), by);
}

TEST(List, ShowsTheAllZeroRecord) {
  EXPECT_EQ(listing(zeroRecord()), kZeroListing);
}

TEST(List, ShowsEveryFieldInItsPlace) {
  EXPECT_EQ(listing(sampleRecord()), kSampleListing);
}

struct EdgeCase {
  const char *title;
  void (*edit)(saveData &);
  std::string line; // of the zero listing
  std::string shown;
};

TEST(List, ShowsTheEdgesOfEachField) {
  // A full name has no ending zero, so the listing must stop at kNameSize. Raw bytes are shown
  // unescaped up to the first zero. The last map needs a sum wider than 32 bits: 2147483647 + 1 is
  // 2147483648.
  const EdgeCase cases[] = {
      {"name filling its field",
       [](saveData &r) { std::memset(r.saveName, 'N', kNameSize); },
       "Savename: ", "Savename: " + std::string(kNameSize, 'N')},
      {"name of raw bytes",
       [](saveData &r) { std::memcpy(r.saveName, "\xff\x01 a\0b", 6); },
       "Savename: ", "Savename: \xff\x01 a"},
      {"longest play time", [](saveData &r) { r.timePlayed = 4294967295u; },
       "Time played: 0", "Time played: 4294967295"},
      {"last map", [](saveData &r) { r.curLevel = LEVELS(INT32_MAX); },
       "MAP = 1", "MAP = 2147483648"},
      {"first map", [](saveData &r) { r.curLevel = LEVELS(INT32_MIN); },
       "MAP = 1", "MAP = -2147483647"},
      {"lowest statistic", [](saveData &r) { r.playerStats[GOLD] = INT32_MIN; },
       "Gold: 0", "Gold: -2147483648"},
      {"highest event", [](saveData &r) { r.curEvent = INT32_MAX; },
       "EventIndex: 0", "EventIndex: 2147483647"},
  };
  for (const EdgeCase &c : cases) {
    SCOPED_TRACE(c.title);
    saveData record = zeroRecord();
    c.edit(record);
    EXPECT_EQ(listing(record), zeroListingWith(c.line, c.shown));
  }
}

// Items, equipment, chests and the loaded flag all get values other than zero, yet the text must
// equal that of the zero record.
TEST(List, LeavesOutWhatIsNotReported) {
  saveData record = zeroRecord();
  for (std::size_t n = 0; n < kItemCount; ++n)
    record.playerItems[n] = 5;
  for (int n = 0; n < ITEM_ATTR_SIZE; ++n)
    record.equipedItems[n] = 6;
  std::memset(record.workingChests, 1, kChestCount);
  record.isLoaded = 1;
  EXPECT_EQ(listing(record), kZeroListing);
}

} // namespace
