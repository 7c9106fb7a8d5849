/*
 * Reads and writes single entries of the packed record by a Field's offset and width, and looks
 * names up in a list. loadEntry and storeEntry compute the same address, so an entry is read back
 * from where it was stored. Neither checks k against the field's count.
 */
#include "record/fields.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace wendrake {

const Field &noFieldHasThisKey() { std::abort(); }

std::int64_t loadEntry(const saveData &record, const Field &field,
                       std::size_t k) {
  const unsigned char *bytes =
      reinterpret_cast<const unsigned char *>(&record) + field.offset +
      field.width * k;
  if (field.width == 1)
    return bytes[0];
  // Copied rather than dereferenced because an entry may be unaligned: timePlayed starts at byte
  // 593.
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if (field.kind == FieldKind::Signed)
    return static_cast<std::int32_t>(word);
  return word;
}

void storeEntry(saveData &record, const Field &field, std::size_t k,
                std::uint32_t value) {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&record) +
                         field.offset + field.width * k;
  if (field.width == 1)
    bytes[0] = static_cast<unsigned char>(value);
  else
    std::memcpy(bytes, &value, sizeof value);
}

std::size_t indexOfName(Names names, std::string_view name, bool anyCase) {
  const std::size_t count = names.size;
  auto same = [anyCase](std::string_view a, std::string_view b) {
    if (a.size() != b.size())
      return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      // toupper is undefined for negative values, which a plain char above 127 may be.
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

} // namespace wendrake
