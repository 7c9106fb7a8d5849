// The names the record's members go by, in their order in the record. The
// options, the JSON form and the help text all take them from here.
#ifndef WENDRAKE_FIELDS_H
#define WENDRAKE_FIELDS_H

#include "Osl.h"

#include <cstddef>
#include <string_view>

extern const char *const kStatNames[ATTR_SIZE]; // "HP" ... "LEVEL"
extern const char
    *const kEquipmentNames[ITEM_ATTR_SIZE]; // "WEAPON_SWORD" ... "ORB"

// The index of name among count names, or count when it is none of them.
std::size_t indexOfName(const char *const *names, std::size_t count,
                        std::string_view name, bool anyCase = false);

#endif
