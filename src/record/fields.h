// The record's meaning, in one table: every member's JSON key, its place and
// width in the record, its kind, and the option that sets it. The JSON form,
// the options and their help, -equip, and the fuzzers take the record's
// shape from here, and the packed type of Osl.h is checked against it.
#ifndef WENDRAKE_RECORD_FIELDS_H
#define WENDRAKE_RECORD_FIELDS_H

#include "record/Osl.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace wendrake {

// How the bytes of one entry are read.
enum class FieldKind {
  Signed,   // a 32-bit two's complement integer
  Unsigned, // a 32-bit unsigned integer
  Flag,     // one byte that the game reads as true when nonzero
  Text,     // bytes of a name, ended by a zero byte
};

// The names of a field's entries, or of their options; none where the
// entries have none. A count, not a null pointer, tells which: the compiler
// cannot always compare an array's address with null at compile time.
struct Names {
  const std::string_view *first = nullptr;
  std::size_t size = 0;

  template <std::size_t N>
  constexpr Names(const std::string_view (&names)[N]) : first(names), size(N) {}
  constexpr Names() = default;
  constexpr explicit operator bool() const { return size != 0; }
  constexpr std::string_view operator[](std::size_t k) const {
    return first[k];
  }
};

// Which part of a player's name table names a field's entries: by the
// entry's place (an item, a chest), or by the value it holds (a map, an
// event, a slot's equipment). The table itself is the player's
// (formats/names.h); the record only says which part is its.
enum class NamedBy { Nothing, Item, Chest, Map, Event, Equipment };

struct Field {
  std::string_view key; // in the JSON document
  std::size_t offset;   // of its first byte in the record
  std::size_t width;    // of one entry, in bytes
  FieldKind kind;
  std::size_t count = 1; // entries; more than one make an array
  // Where the entries go by name (a JSON object), their names; and where
  // each entry has an option of its own, those.
  Names names = {};
  Names entryOptions = {};
  std::string_view option = {}; // the option that sets the field, if any
  std::string_view entry = {};  // what one entry is called: "item"
  std::size_t perLine = 0;      // entries on a line of -json, where unnamed
  NamedBy namedBy = NamedBy::Nothing;

  constexpr std::size_t size() const { return width * count; }
};

inline constexpr std::string_view kStatNames[ATTR_SIZE] = {
    "HP",  "MAX_HP", "MP",  "MAX_MP", "STR",         "DEF",  "AGI",
    "VIT", "INT",    "DEX", "EXP",    "EXP_TO_NEXT", "GOLD", "LEVEL"};
inline constexpr std::string_view kStatOptions[ATTR_SIZE] = {
    "hp",  "maxhp", "mp",  "maxmp", "str",  "def",  "agi",
    "vit", "int",   "dex", "exp",   "expr", "gold", "lvl"};
inline constexpr std::string_view kEquipmentNames[ITEM_ATTR_SIZE] = {
    "WEAPON_SWORD", "WEAPON_SPEAR", "WEAPON_AXE",    "WEAPON_BOW", "WEAPON_GUN",
    "WEAPON_CLUB",  "WEAPON_STAFF", "WEAPON_DAGGER", "POTION",     "WEAPON",
    "HEAD_GEAR",    "ARMOR",        "SHIELD",        "ACCESSORY",  "ORB"};

// Every member, in record order, which is the order of the JSON document.
// clang-format off
inline constexpr Field kFields[] = {
  // key            offset width kind       count           names            entryOptions  option   entry        perLine namedBy
  {"saveName",      0,     1,    FieldKind::Text,     kNameSize,      {},              {},           "name"},
  {"posX",          256,   4,    FieldKind::Signed,   1,              {},              {},           "x"},
  {"posY",          260,   4,    FieldKind::Signed,   1,              {},              {},           "y"},
  {"curLevel",      264,   4,    FieldKind::Signed,   1,              {},              {},           "map",   {},          0,  NamedBy::Map},
  {"playerStats",   268,   4,    FieldKind::Signed,   ATTR_SIZE,      kStatNames,      kStatOptions, {},      "statistic"},
  {"curEvent",      324,   4,    FieldKind::Signed,   1,              {},              {},           "event", {},          0,  NamedBy::Event},
  {"playerItems",   328,   4,    FieldKind::Signed,   kItemCount,     {},              {},           "item",  "item",      10, NamedBy::Item},
  {"equipedItems",  508,   4,    FieldKind::Signed,   ITEM_ATTR_SIZE, kEquipmentNames, {},           "equip", "slot",      0,  NamedBy::Equipment},
  {"workingChests", 568,   1,    FieldKind::Flag,     kChestCount,    {},              {},           "chest", "chest",     25, NamedBy::Chest},
  {"timePlayed",    593,   4,    FieldKind::Unsigned, 1,              {},              {},           "time"},
  {"isLoaded",      597,   1,    FieldKind::Flag},
};
// clang-format on

// What a player calls each member, and each entry of the members whose
// entries go by name: the words the page labels its fields with, kept
// beside the record's table so that a word and its member never part.
struct FieldWords {
  std::string_view key; // of the field
  std::string_view word;
  Names entries = {}; // a word for each entry, in the order of its names
};
inline constexpr std::string_view kStatWords[ATTR_SIZE] = {
    "Hit points",   "Max hit points",
    "Magic points", "Max magic points",
    "Strength",     "Defence",
    "Agility",      "Vitality",
    "Intelligence", "Dexterity",
    "Experience",   "Experience to next level",
    "Gold",         "Level"};
inline constexpr std::string_view kEquipmentWords[ITEM_ATTR_SIZE] = {
    "Sword",     "Spear",  "Axe",    "Bow",       "Gun",
    "Club",      "Staff",  "Dagger", "Potion",    "Weapon",
    "Head gear", "Armour", "Shield", "Accessory", "Orb"};
inline constexpr FieldWords kFieldWords[] = {
    {"saveName", "Name"},
    {"posX", "X position"},
    {"posY", "Y position"},
    {"curLevel", "Map"},
    {"playerStats", "Statistics", kStatWords},
    {"curEvent", "Event"},
    {"playerItems", "Items"},
    {"equipedItems", "Equipment", kEquipmentWords},
    {"workingChests", "Chests"},
    {"timePlayed", "Play time"},
    {"isLoaded", "Loaded"},
};

// Every member has its words, in the record's order, and a member whose
// entries go by name has a word for each of them.
constexpr bool everyFieldHasItsWords() {
  if (std::size(kFieldWords) != std::size(kFields))
    return false;
  for (std::size_t k = 0; k < std::size(kFields); ++k)
    if (kFields[k].key != kFieldWords[k].key || kFieldWords[k].word.empty() ||
        kFields[k].names.size != kFieldWords[k].entries.size)
      return false;
  return true;
}
static_assert(everyFieldHasItsWords(), "a member without its words");

// What fieldNamed calls for a key that names no field: no constant, so a
// key that names none stops the build where it is asked at compile time.
const Field &noFieldHasThisKey();

// The field with key.
constexpr const Field &fieldNamed(std::string_view key) {
  for (const Field &field : kFields)
    if (field.key == key)
      return field;
  return noFieldHasThisKey();
}

// One entry of a field, or none (found tells, for the reason of Names).
struct FieldEntry {
  const Field *field = nullptr;
  std::size_t index = 0;
  bool found = false;

  constexpr explicit operator bool() const { return found; }
  constexpr std::size_t offset() const {
    return field->offset + field->width * index;
  }
};

// Entry index of field.
constexpr FieldEntry entryAt(const Field &field, std::size_t index) {
  return {&field, index, true};
}

// The entry an option of one entry sets ("hp", "x"), or none.
constexpr FieldEntry entryOfOption(std::string_view option) {
  for (const Field &field : kFields) {
    if (field.count == 1 && field.option == option)
      return entryAt(field, 0);
    if (field.entryOptions)
      for (std::size_t k = 0; k < field.count; ++k)
        if (field.entryOptions[k] == option)
          return entryAt(field, k);
  }
  return {};
}

// The packed record agrees with the table: each member where the table
// puts it, as wide, and one after the other with nothing left over.
#define WENDRAKE_FIELD_IS(member)                                              \
  static_assert(fieldNamed(#member).offset == offsetof(saveData, member) &&    \
                    fieldNamed(#member).size() == sizeof(saveData::member),    \
                #member " is where the table of fields puts it")
WENDRAKE_FIELD_IS(saveName);
WENDRAKE_FIELD_IS(posX);
WENDRAKE_FIELD_IS(posY);
WENDRAKE_FIELD_IS(curLevel);
WENDRAKE_FIELD_IS(playerStats);
WENDRAKE_FIELD_IS(curEvent);
WENDRAKE_FIELD_IS(playerItems);
WENDRAKE_FIELD_IS(equipedItems);
WENDRAKE_FIELD_IS(workingChests);
WENDRAKE_FIELD_IS(timePlayed);
WENDRAKE_FIELD_IS(isLoaded);
#undef WENDRAKE_FIELD_IS

constexpr bool fieldsFillTheRecord() {
  std::size_t next = 0;
  for (const Field &field : kFields) {
    if (field.offset != next)
      return false;
    next += field.size();
  }
  return next == kRecordSize;
}
static_assert(fieldsFillTheRecord(), "the fields cover the record, in order");

// The index of name among names, or names.size when it is none of them.
std::size_t indexOfName(Names names, std::string_view name,
                        bool anyCase = false);

// The value of entry k of field (not Text), widened: a Signed field's sign
// is kept. The packed record's fields cannot be pointed at as integers, so
// the bytes are read.
std::int64_t loadEntry(const saveData &record, const Field &field,
                       std::size_t k);

// Stores the low bytes of value, as wide as the field's entries, as entry k.
void storeEntry(saveData &record, const Field &field, std::size_t k,
                std::uint32_t value);

} // namespace wendrake

#endif
