/*
 * Names the stats and equipment slots, finds a name's index by scanning a table from its start,
 * and copies 32-bit words into the record by byte offset.
 */
#include "fields.h"

#include <cctype>
#include <cstring>

const char *const kStatNames[ATTR_SIZE] = {
    "HP",  "MAX_HP", "MP",  "MAX_MP", "STR",         "DEF",  "AGI",
    "VIT", "INT",    "DEX", "EXP",    "EXP_TO_NEXT", "GOLD", "LEVEL"};

const char *const kEquipmentNames[ITEM_ATTR_SIZE] = {
    "WEAPON_SWORD", "WEAPON_SPEAR", "WEAPON_AXE",    "WEAPON_BOW", "WEAPON_GUN",
    "WEAPON_CLUB",  "WEAPON_STAFF", "WEAPON_DAGGER", "POTION",     "WEAPON",
    "HEAD_GEAR",    "ARMOR",        "SHIELD",        "ACCESSORY",  "ORB"};

void storeWord(saveData &record, std::size_t offset, std::uint32_t word) {
  // Nothing checks offset here: the caller must keep offset + 4 within the record.
  std::memcpy(reinterpret_cast<unsigned char *>(&record) + offset, &word,
              sizeof word);
}

std::size_t indexOfName(const char *const *names, std::size_t count,
                        std::string_view name, bool anyCase) {
  auto same = [anyCase](std::string_view a, std::string_view b) {
    // Equal lengths are required first, so "HP" does not match "HPX" and b[k] stays in range
    // below.
    if (a.size() != b.size())
      return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      // std::toupper is undefined for a negative char, hence the unsigned bytes.
      unsigned char x = static_cast<unsigned char>(a[k]);
      unsigned char y = static_cast<unsigned char>(b[k]);
      if (anyCase ? std::toupper(x) != std::toupper(y) : x != y)
        return false;
    }
    return true;
  };
  for (std::size_t k = 0; k < count; ++k)
    if (same(names[k], name))
      return k;
  return count;
}
