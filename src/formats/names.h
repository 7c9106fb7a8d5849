// Names that players supply for the record's numbers: a name table, read
// from a document of their own (readNameTable, json.h), one to a language.
// The save holds no names, and the program makes none up: an id that the
// table does not name stays a number.
#ifndef WENDRAKE_FORMATS_NAMES_H
#define WENDRAKE_FORMATS_NAMES_H

#include "record/fields.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wendrake {

// What one part of a table names: an id, and its name.
using NamedIds = std::map<std::int64_t, std::string>;

struct NameTable {
  std::string language; // "en", as the table says
  std::string game;     // the version of the game it was written for
  NamedIds items;       // by index, 0 to 44
  NamedIds chests;      // by index, 0 to 24
  NamedIds maps;        // by curLevel as stored, 0 to 17
  NamedIds events;      // by curEvent's value
  std::array<NamedIds, ITEM_ATTR_SIZE> equipment; // by slot, then value
};

// The name the table gives id in names, or none.
const std::string *nameOf(const NamedIds &names, std::int64_t id);

// The ids in names whose name is text, ASCII letters in any case.
std::vector<std::int64_t> idsNamed(const NamedIds &names,
                                   std::string_view text);

// The name the table gives entry k of field, which holds value: an item
// and a chest by their place, a map, an event and a slot's equipment by
// the value; none where the table names neither.
const std::string *nameGiven(const NameTable &table, const Field &field,
                             std::size_t k, std::int64_t value);

// What a line of -diff touches, named by table: the entry's own name (an
// item, a chest), or the names of its old and new values (a map, an event,
// a slot's equipment) as "OLD -> NEW", each a number where it has no name.
// "" where the table names none of them.
std::string namesTouched(const NameTable &table, const Field &field,
                         std::size_t k, std::int64_t was, std::int64_t now);

// A table that names nothing but lists every id it can name, for a player
// to fill in: a name left "" is none.
void writeNamesTemplate(std::string &out);

} // namespace wendrake

#endif
