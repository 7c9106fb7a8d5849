// Name tables as players write them: what a table names is taken, an id no
// save can hold is refused where it stands, and an id it leaves out stays
// a number.
#include "formats/json.h"
#include "formats/names.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace wendrake;

namespace {

// A table as one line a part: what it names, in the order a test reads it.
std::string summary(const NameTable &t) {
  std::ostringstream out;
  out << "language " << t.language << "; game " << t.game << ";";
  auto part = [&](const char *title, const NamedIds &names) {
    if (names.empty())
      return;
    out << " " << title;
    for (const auto &[id, name] : names)
      out << " " << id << "=" << name;
    out << ";";
  };
  part("items", t.items);
  part("chests", t.chests);
  part("maps", t.maps);
  part("events", t.events);
  for (std::size_t slot = 0; slot < t.equipment.size(); ++slot)
    part(std::string(kEquipmentNames[slot]).c_str(), t.equipment[slot]);
  return out.str();
}

// The table read, or the problem as a diagnostic tells it; a table that is
// refused leaves the one read before as it was.
std::string taken(const std::string &document) {
  NameTable table;
  table.items[0] = "kept";
  std::optional<InputProblem> wrong = readNameTable(document, table);
  if (wrong)
    return describeAt(document, *wrong) +
           (table.items.at(0) == "kept" ? "" : " (the old table changed)");
  return summary(table);
}

TEST(NameTable, WhatATableNamesIsTakenAndWhatNoSaveHoldsIsRefused) {
  const struct {
    const char *title;
    std::string document;
    std::string result;
  } cases[] = {
      {"a whole table",
       R"({"language": "en", "game": "1.2",
           "items": {"0": "Herb", "14": "Potion", "44": "Elixir"},
           "chests": {"24": "Tower chest"},
           "maps": {"0": "Village", "17": "Keep"},
           "events": {"-1": "None", "2147483647": "Last"},
           "equipment": {"WEAPON_SWORD": {"7": "Bronze sword"},
                         "ORB": {"-3": "Dark orb"}}})",
       "language en; game 1.2; items 0=Herb 14=Potion 44=Elixir; chests "
       "24=Tower chest; maps 0=Village 17=Keep; events -1=None "
       "2147483647=Last; WEAPON_SWORD 7=Bronze sword; ORB -3=Dark orb;"},
      {"every part left out", "{}", "language ; game ;"},
      {"a name left empty is none", R"({"items": {"3": "", "4": "Ether"}})",
       "language ; game ; items 4=Ether;"},
      {"one name for two ids is the table's to give",
       R"({"items": {"3": "Potion", "7": "Potion"}})",
       "language ; game ; items 3=Potion 7=Potion;"},
      {"an invisible character is text, shown escaped",
       "{\"items\": {\"1\": \"Po\xe2\x80\x8btion\"}}",
       "language ; game ; items 1=Po\xe2\x80\x8btion;"},
      {"an item past the last", R"({"items": {"45": "Ghost"}})",
       "1:12: items.45: no such item (0 to 44)"},
      {"a chest past the last", R"({"chests": {"25": "Ghost"}})",
       "1:13: chests.25: no such chest (0 to 24)"},
      {"a map past the last", R"({"maps": {"18": "Ghost"}})",
       "1:11: maps.18: no such map (0 to 17)"},
      {"a negative item", R"({"items": {"-1": "Ghost"}})",
       "1:12: items.-1: no such item (0 to 44)"},
      {"an id written with a leading zero", R"({"items": {"03": "Ghost"}})",
       "1:12: items.03: no such item (0 to 44)"},
      {"an event past 32 bits", R"({"events": {"2147483648": "Ghost"}})",
       "1:13: events.2147483648: not an integer"},
      {"an unknown slot", R"({"equipment": {"WEAPON_LANCE": {}}})",
       "1:16: equipment.WEAPON_LANCE: unknown key"},
      {"an unknown part", R"({"monsters": {}})", "1:2: monsters: unknown key"},
      {"an id given twice", R"({"items": {"3": "Potion", "3": "Ether"}})",
       "1:27: items.3: duplicate key"},
      {"a part given twice", R"({"items": {}, "items": {}})",
       "1:15: items: duplicate key"},
      {"a name that is no string", R"({"items": {"3": 5}})",
       "1:17: items.3: not a string"},
      {"a name with a line break", R"({"items": {"3": "Po\ntion"}})",
       "1:17: items.3: holds a control character"},
      {"a name with an escape sequence",
       R"({"items": {"3": "\u001b[31mPotion"}})",
       "1:17: items.3: holds a control character"},
      {"a name read as an option", R"({"items": {"5": "-hp"}})",
       "1:17: items.5: -hp: a name may not begin with '-'"},
      {"a slot in any case", R"({"equipment": {"orb": {"3": "Dark orb"}}})",
       "language ; game ; ORB 3=Dark orb;"},
      {"a slot named twice in two cases",
       R"({"equipment": {"ORB": {}, "Orb": {}}})",
       "1:27: equipment.Orb: names ORB again"},
      {"a language that is no string", R"({"language": 1})",
       "1:14: language: not a string"},
      {"a table that is not UTF-8", "{\"items\": {\"3\": \"Po\xe7\xf5o\"}}",
       "1:20: a byte that is not UTF-8 in a string"},
      {"a document that is no object", "[]",
       "1:1: the document is not a name table"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(taken(c.document), c.result) << c.title;
}

// A table as players share them: as large as its file may be, with every
// event a game has and many values for a slot.
TEST(NameTable, ATableAsLargeAsItsFileIsTaken) {
  std::string events, orbs;
  for (int k = 0; k < 5000; ++k)
    events += (k ? ", \"" : "\"") + std::to_string(k) + "\": \"Event " +
              std::to_string(k) + "\"";
  for (int k = 0; k < 500; ++k)
    orbs += (k ? ", \"" : "\"") + std::to_string(k) + "\": \"Orb " +
            std::to_string(k) + "\"";
  NameTable table;
  EXPECT_EQ(readNameTable("{\"events\": {" + events +
                              "}, \"equipment\": {\"ORB\": {" + orbs + "}}}",
                          table),
            std::nullopt);
  EXPECT_EQ(table.events.size(), 5000u);
  EXPECT_EQ(table.events.at(4999), "Event 4999");
  EXPECT_EQ(table.equipment[ORB].size(), 500u);
}

// The template is a table that names nothing, and lists every id that a
// table may name by number, and every slot.
TEST(NameTable, TheTemplateListsEveryIdAndNamesNothing) {
  std::string text;
  writeNamesTemplate(text);
  EXPECT_EQ(taken(text), "language ; game ;");
  for (const char *line :
       {"  \"language\": \"\",\n  \"game\": \"\",\n  \"items\": {\n    \"0\": "
        "\"\",\n",
        "    \"44\": \"\"\n  },\n  \"chests\": {\n",
        "    \"24\": \"\"\n  },\n  \"maps\": {\n",
        "    \"17\": \"\"\n  },\n  \"events\": {},\n  \"equipment\": {\n    "
        "\"WEAPON_SWORD\": {},\n",
        "    \"ORB\": {}\n  }\n}\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("\"45\""), std::string::npos);
}

// A line of -diff ends with what the table names: an entry's own name, or
// its old and new values' names, a number where one has none.
TEST(NameTable, TheNamesALineTouches) {
  NameTable t;
  t.items[14] = "Potion";
  t.maps[0] = "Village";
  t.events[5] = "Dragon slain";
  t.equipment[WEAPON_SWORD][7] = "Bronze sword";
  const struct {
    const char *key;
    std::size_t k;
    std::int64_t was, now;
    const char *names;
  } cases[] = {
      {"playerItems", 14, 0, 5, "Potion"},
      {"playerItems", 13, 0, 5, ""},
      {"workingChests", 0, 0, 1, ""},
      {"curLevel", 0, 0, 1, "Village -> 1"},
      {"curLevel", 0, 2, 1, ""},
      {"curEvent", 0, 4, 5, "4 -> Dragon slain"},
      {"equipedItems", WEAPON_SWORD, 7, 0, "Bronze sword -> 0"},
      {"equipedItems", WEAPON_SPEAR, 7, 0, ""},
      {"posX", 0, 14, 5, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(namesTouched(t, fieldNamed(c.key), c.k, c.was, c.now), c.names)
        << c.key << "[" << c.k << "]";
}

} // namespace
