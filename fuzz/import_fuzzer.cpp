// Feeds arbitrary documents to the JSON reader behind -import, and checks
// that an accepted document changes only the bytes it names, that a
// rejected one changes nothing, and that the record it leaves survives a
// round trip through -json.
#include "Osl.h"
#include "fields.h"
#include "json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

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

// The entries of an array field that a member names: all of them for an
// array, the named ones for an object.
void markEntries(bool mayChange[kRecordSize], const nlohmann::json &value,
                 std::size_t begin, std::size_t width, std::size_t count) {
  if (!value.is_object()) {
    mark(mayChange, begin, width * count);
    return;
  }
  for (const auto &entry : value.items()) {
    std::size_t index = std::strtoul(entry.key().c_str(), nullptr, 10);
    if (index < count)
      mark(mayChange, begin + width * index, width);
  }
}

void markNamed(bool mayChange[kRecordSize], const nlohmann::json &value,
               std::size_t begin, const char *const *names, std::size_t count) {
  for (const auto &entry : value.items()) {
    std::size_t index = indexOfName(names, count, entry.key());
    if (index < count)
      mark(mayChange, begin + 4 * index, 4);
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
    const nlohmann::json &value = member.value();
    if (key == "saveName" || key == "saveNameBytes")
      mark(mayChange, offsetof(saveData, saveName), kNameSize);
    else if (key == "posX")
      mark(mayChange, offsetof(saveData, posX), 4);
    else if (key == "posY")
      mark(mayChange, offsetof(saveData, posY), 4);
    else if (key == "curLevel")
      mark(mayChange, offsetof(saveData, curLevel), 4);
    else if (key == "curEvent")
      mark(mayChange, offsetof(saveData, curEvent), 4);
    else if (key == "timePlayed")
      mark(mayChange, offsetof(saveData, timePlayed), 4);
    else if (key == "isLoaded")
      mark(mayChange, offsetof(saveData, isLoaded), 1);
    else if (key == "playerStats")
      markNamed(mayChange, value, offsetof(saveData, playerStats), kStatNames,
                ATTR_SIZE);
    else if (key == "equipedItems")
      markNamed(mayChange, value, offsetof(saveData, equipedItems),
                kEquipmentNames, ITEM_ATTR_SIZE);
    else if (key == "playerItems")
      markEntries(mayChange, value, offsetof(saveData, playerItems), 4,
                  kItemCount);
    else if (key == "workingChests")
      markEntries(mayChange, value, offsetof(saveData, workingChests), 1,
                  kChestCount);
    else
      fail("a document with an unknown key was accepted");
  }
  const unsigned char *was = reinterpret_cast<const unsigned char *>(&before);
  const unsigned char *is = reinterpret_cast<const unsigned char *>(&record);
  for (std::size_t k = 0; k < kRecordSize; ++k)
    if (!mayChange[k] && was[k] != is[k])
      fail("an accepted document changed a byte it does not name");

  std::ostringstream json;
  writeJson(record, json);
  saveData back;
  std::memset(&back, 0, sizeof back);
  if (applyJson(json.str(), back) ||
      std::memcmp(&back, &record, kRecordSize) != 0)
    fail("the record did not survive a round trip through JSON");
  return 0;
}
