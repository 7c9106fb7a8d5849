#include "formats/merge.h"

#include "formats/diff.h"
#include "formats/json.h"
#include "record/fields.h"

#include <cstring>

namespace wendrake {

namespace {

// The bytes of entry k of field in record.
std::string bytesOf(const saveData &record, const Field &field, std::size_t k) {
  const unsigned char *at = reinterpret_cast<const unsigned char *>(&record) +
                            field.offset + field.width * k;
  return std::string(at, at + field.width);
}

// Entry k of field as -json writes it (the name as a string, or its bytes
// in hexadecimal where they are no text).
std::string shown(const saveData &record, const Field &field, std::size_t k) {
  if (field.kind != FieldKind::Text)
    return std::to_string(loadEntry(record, field, k));
  std::string out;
  if (std::optional<std::string_view> text = nameAsText(record))
    writeJsonString(out, *text, false);
  else
    out = '"' + nameAsHex(record) + '"';
  return out;
}

} // namespace

std::vector<Conflict> mergeChanges(const saveData &base, const saveData &mine,
                                   const saveData &theirs, saveData &merged) {
  merged = theirs;
  std::vector<Conflict> both;
  unsigned char *into = reinterpret_cast<unsigned char *>(&merged);
  for (const Field &field : kFields) {
    // The name is one member, as the JSON document has it.
    const Field whole = {field.key, field.offset, field.size(), field.kind};
    const Field &member = field.kind == FieldKind::Text ? whole : field;
    for (std::size_t k = 0; k < member.count; ++k) {
      std::string was = bytesOf(base, member, k),
                  now = bytesOf(mine, member, k);
      if (now == was)
        continue;
      std::string theirsNow = bytesOf(theirs, member, k);
      if (theirsNow != was && theirsNow != now) {
        both.push_back({memberPath(field, k), shown(base, field, k),
                        shown(mine, field, k), shown(theirs, field, k)});
        continue;
      }
      std::memcpy(into + member.offset + member.width * k, now.data(),
                  member.width);
    }
  }
  return both;
}

} // namespace wendrake
