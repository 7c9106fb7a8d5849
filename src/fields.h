// The record's members by name and by place: the names they go by, in
// their order in the record, and the one way a 32-bit field is set. The
// options, the JSON form and the help text all take them from here.
#ifndef WENDRAKE_FIELDS_H
#define WENDRAKE_FIELDS_H

#include "Osl.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern const char *const kStatNames[ATTR_SIZE]; // "HP" ... "LEVEL"
extern const char
    *const kEquipmentNames[ITEM_ATTR_SIZE]; // "WEAPON_SWORD" ... "ORB"

// The index of name among count names, or count when it is none of them.
std::size_t indexOfName(const char *const *names, std::size_t count,
                        std::string_view name, bool anyCase = false);

// Stores word, signed or not, as the 32-bit field at offset. The packed
// record's fields cannot be pointed at as integers, so the bytes go in.
void storeWord(saveData &record, std::size_t offset, std::uint32_t word);

#endif
