// Feeds arbitrary documents to the JSON reader behind -import, and checks
// that an accepted document changes only the bytes it names, that a
// rejected one changes nothing, and that the record it leaves survives a
// round trip through -json.
#include "formats/json.h"
#include "record/Osl.h"
#include "record/fields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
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
