// Feeds arbitrary documents to the JSON reader behind -import, and checks
// that it reads every text as a JSON library does, within its limits; that
// an accepted document changes only the bytes it names, that a rejected one
// changes nothing, and that the record it leaves survives a round trip
// through -json.
#include "formats/json.h"
#include "formats/json_tree.h"
#include "record/Osl.h"
#include "record/fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using namespace wendrake;

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// A record whose every byte differs from its neighbours', so that any byte
// changed in the wrong place shows.
saveData startRecord() {
  saveData record;
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&record);
  for (std::size_t k = 0; k < kRecordSize; ++k)
    bytes[k] = static_cast<unsigned char>(k * 7 + 3);
  return record;
}

void mark(bool mayChange[kRecordSize], std::size_t begin, std::size_t size) {
  std::memset(mayChange + begin, 1, size);
}

// The bytes that a member of the document may change: the entries it
// names, by index or by name, or all of the field's.
void markMember(bool mayChange[kRecordSize], const Field &field,
                const nlohmann::json &value) {
  if (field.count == 1 || !value.is_object()) {
    mark(mayChange, field.offset, field.size());
    return;
  }
  for (const auto &entry : value.items()) {
    std::size_t index = field.names
                            ? indexOfName(field.names, entry.key())
                            : std::strtoul(entry.key().c_str(), nullptr, 10);
    if (index < field.count)
      mark(mayChange, field.offset + field.width * index, field.width);
  }
}

// Whether the tree we read holds what the library read, value for value:
// integers as integers of the same sign, other numbers as the same double.
bool sameValue(const Node &node, const nlohmann::ordered_json &value) {
  switch (node.kind) {
  case Node::Object: {
    if (!value.is_object())
      return false;
    // The library keeps one value of a key given twice; -import refuses
    // such a document, and it is compared no further.
    std::set<std::string> keys(node.keys.begin(), node.keys.end());
    if (keys.size() != node.keys.size())
      return true;
    if (value.size() != node.keys.size())
      return false;
    for (std::size_t k = 0; k < node.keys.size(); ++k)
      if (!value.contains(node.keys[k]) ||
          !sameValue(node.children[k], value[node.keys[k]]))
        return false;
    return true;
  }
  case Node::Array:
    if (!value.is_array() || value.size() != node.children.size())
      return false;
    for (std::size_t k = 0; k < node.children.size(); ++k)
      if (!sameValue(node.children[k], value[k]))
        return false;
    return true;
  case Node::String:
    return value.is_string() && value.get<std::string>() == node.text;
  case Node::Signed:
    return value.is_number_integer() && !value.is_number_unsigned() &&
           value.get<std::int64_t>() == node.integer;
  case Node::Unsigned:
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() == node.natural;
  case Node::Fraction:
    return value.is_number_float() &&
           value.get<double>() == std::strtod(node.text.c_str(), nullptr);
  case Node::Boolean:
    return value.is_boolean() && value.get<bool>() == node.truth;
  case Node::Null:
    return value.is_null();
  }
  return false;
}

std::size_t depthOf(const nlohmann::ordered_json &value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto &child : value)
      deepest = std::max(deepest, depthOf(child));
  return value.is_structured() ? deepest + 1 : 0;
}

// Our reader takes a text where the library does, but for what it refuses
// on purpose: a NUL byte, which the library takes for the end, and a
// document nested deeper than any record.
void readsAsTheLibraryDoes(const std::string &text) {
  Node root;
  std::optional<InputProblem> problem =
      readTree(text, Limits{SIZE_MAX, ""}, root);
  nlohmann::ordered_json parsed =
      nlohmann::ordered_json::parse(text, nullptr, false);
  bool library = !parsed.is_discarded() &&
                 text.find('\0') == std::string::npos && depthOf(parsed) <= 16;
  if (library != !problem)
    fail(problem ? "a JSON text was refused"
                 : "a text that is no JSON was taken");
  if (!problem && !sameValue(root, parsed))
    fail("a JSON text was read to other values than the library reads");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  readsAsTheLibraryDoes(text);
  const saveData before = startRecord();
  saveData record = before;
  bool accepted = !applyJson(text, record);
  if (!accepted) {
    if (std::memcmp(&record, &before, kRecordSize) != 0)
      fail("a rejected document changed the record");
    return 0;
  }

  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object())
    fail("a document was accepted that is not a JSON object");
  bool mayChange[kRecordSize] = {};
  for (const auto &member : document.items()) {
    const std::string &key = member.key();
    const Field *field = nullptr;
    for (const Field &known : kFields)
      if (known.key == (key == "saveNameBytes" ? "saveName" : key))
        field = &known;
    if (!field)
      fail("a document with an unknown key was accepted");
    markMember(mayChange, *field, member.value());
  }
  const unsigned char *was = reinterpret_cast<const unsigned char *>(&before);
  const unsigned char *is = reinterpret_cast<const unsigned char *>(&record);
  for (std::size_t k = 0; k < kRecordSize; ++k)
    if (!mayChange[k] && was[k] != is[k])
      fail("an accepted document changed a byte it does not name");

  std::string json;
  writeJson(record, json);
  saveData back;
  std::memset(&back, 0, sizeof back);
  if (applyJson(json, back) || std::memcmp(&back, &record, kRecordSize) != 0)
    fail("the record did not survive a round trip through JSON");
  return 0;
}
