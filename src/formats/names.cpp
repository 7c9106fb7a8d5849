#include "formats/names.h"

#include "formats/out.h"

#include <cctype>

namespace wendrake {

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  // Equal sizes also make b[k] valid for each k of the loop below.
  if (a.size() != b.size())
    return false;
  // The casts matter: std::tolower is undefined for a negative char other than EOF.
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) !=
        std::tolower(static_cast<unsigned char>(b[k])))
      return false;
  return true;
}

std::string nameOrNumber(const NamedIds &names, std::int64_t id) {
  const std::string *name = nameOf(names, id);
  return name ? *name : std::to_string(id);
}

// An object of every id from 0 to count - 1, each named "".
void writeIds(Out &out, std::size_t count) {
  out << "{";
  for (std::size_t k = 0; k < count; ++k)
    out << (k == 0 ? "\n    \"" : ",\n    \"") << k << "\": \"\"";
  out << "\n  }";
}

} // namespace

// The pointer leads into names, so it is good only while that entry stays in the map.
const std::string *nameOf(const NamedIds &names, std::int64_t id) {
  auto found = names.find(id);
  return found == names.end() ? nullptr : &found->second;
}

std::vector<std::int64_t> idsNamed(const NamedIds &names,
                                   std::string_view text) {
  std::vector<std::int64_t> ids;
  // The map is walked in key order, so the ids come out ascending, and ids that share a name are
  // all returned.
  for (const auto &[id, name] : names)
    if (sameLetters(name, text))
      ids.push_back(id);
  return ids;
}

namespace {

// The part of the table that names the values of entry k of field; none
// where the table names entries by place, or the field is named by
// nothing.
const NamedIds *valueNames(const NameTable &table, const Field &field,
                           std::size_t k) {
  switch (field.namedBy) {
  case NamedBy::Map:
    return &table.maps;
  case NamedBy::Event:
    return &table.events;
  case NamedBy::Equipment:
    return &table.equipment[k];
  case NamedBy::Nothing:
  case NamedBy::Item:
  case NamedBy::Chest:
    break;
  }
  return nullptr;
}

} // namespace

const std::string *nameGiven(const NameTable &table, const Field &field,
                             std::size_t k, std::int64_t value) {
  if (field.namedBy == NamedBy::Item)
    return nameOf(table.items, static_cast<std::int64_t>(k));
  if (field.namedBy == NamedBy::Chest)
    return nameOf(table.chests, static_cast<std::int64_t>(k));
  const NamedIds *byValue = valueNames(table, field, k);
  return byValue ? nameOf(*byValue, value) : nullptr;
}

std::string namesTouched(const NameTable &table, const Field &field,
                         std::size_t k, std::int64_t was, std::int64_t now) {
  // An item and a chest are named by their place...
  if (field.namedBy == NamedBy::Item || field.namedBy == NamedBy::Chest) {
    const std::string *name = nameGiven(table, field, k, now);
    return name ? *name : "";
  }
  // ...a map, an event and a slot's equipment by their values.
  const NamedIds *byValue = valueNames(table, field, k);
  if (!byValue || (!nameOf(*byValue, was) && !nameOf(*byValue, now)))
    return "";
  return nameOrNumber(*byValue, was) + " -> " + nameOrNumber(*byValue, now);
}

void writeNamesTemplate(std::string &into) {
  Out out(into);
  out << "{\n  \"language\": \"\",\n  \"game\": \"\",\n  \"items\": ";
  writeIds(out, kItemCount);
  out << ",\n  \"chests\": ";
  writeIds(out, kChestCount);
  out << ",\n  \"maps\": ";
  writeIds(out, LEVEL_SIZE);
  out << ",\n  \"events\": {},\n  \"equipment\": {";
  for (std::size_t k = 0; k < ITEM_ATTR_SIZE; ++k)
    out << (k == 0 ? "\n    \"" : ",\n    \"") << kEquipmentNames[k]
        << "\": {}";
  out << "\n  }\n}\n";
}

} // namespace wendrake
