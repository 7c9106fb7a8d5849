/*
 * Checks what a player typed into one form field and stores it in the record. entryNamed finds the
 * entry for a key and index, and setTyped either copies a name or has readTyped check a number
 * against the range of the field's kind. Problems come back as text that starts with entryLabel's
 * label, and the record is written only after the checks pass.
 */
#include "formats/typed.h"

#include "formats/text.h"

#include <cstring>

namespace wendrake {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

} // namespace

std::string entryLabel(const FieldEntry &entry) {
  const Field &field = *entry.field;
  if (field.names)
    return std::string(field.names[entry.index]);
  if (field.count > 1 && field.kind != FieldKind::Text)
    return std::string(field.entry) + " " + std::to_string(entry.index);
  return std::string(field.key);
}

FieldEntry entryNamed(std::string_view key, std::string_view index) {
  for (const Field &field : kFields) {
    if (field.key != key)
      continue;
    // A field with a single entry takes no index, so a stray one finds nothing.
    if (field.kind == FieldKind::Text || field.count == 1)
      return index.empty() ? entryAt(field, 0) : FieldEntry{};
    if (field.names) {
      // indexOfName's result counts as found only when it is below the number of names.
      std::size_t k = indexOfName(field.names, index);
      return k < field.names.size ? entryAt(field, k) : FieldEntry{};
    }
    // An index as the form writes it: decimal, with no leading zero.
    for (std::size_t k = 0; k < field.count; ++k)
      if (index == std::to_string(k))
        return entryAt(field, k);
    return {};
  }
  return {};
}

// least and most must lie within 2^40 of zero, since larger magnitudes are not read exactly.
Typed readTyped(std::string_view label, std::string_view text,
                std::int64_t least, std::int64_t most) {
  std::string_view digits = trimmed(text);
  bool negative = !digits.empty() && digits[0] == '-';
  // Only one sign is taken off, so "--5" leaves "-5" and fails the digit check.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    digits.remove_prefix(1);
  const std::string said =
      std::string(label) + ": " +
      visible(trimmed(text).empty() ? "(nothing)" : trimmed(text));
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return {std::nullopt, said + " is not a whole number"};
  // Past 2^40 every number is out of every range: the magnitude stops
  // growing there, and cannot overflow however many digits follow.
  constexpr std::int64_t kPastEveryRange = std::int64_t{1} << 40;
  std::int64_t magnitude = 0;
  for (char c : digits)
    if (magnitude < kPastEveryRange)
      magnitude = magnitude * 10 + (c - '0');
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value < least || value > most)
    return {std::nullopt, said + " is out of range (" + std::to_string(least) +
                              " to " + std::to_string(most) + ")"};
  return {value, {}};
}

std::optional<std::string> setTyped(saveData &record, const FieldEntry &entry,
                                    std::string_view text) {
  const Field &field = *entry.field;
  const std::string label = entryLabel(entry);
  if (field.kind == FieldKind::Text) {
    // One byte of the field is kept for the zero that ends the name.
    if (text.size() > kNameSize - 1)
      return label + ": " + std::to_string(text.size()) + " bytes, " +
             std::to_string(kNameSize - 1) + " at most";
    if (text.find('\0') != std::string_view::npos)
      return label + ": holds a zero byte, which would end the name";
    // The whole field is cleared first, so nothing of a longer old name remains after the new one.
    std::memset(record.saveName, 0, kNameSize);
    std::memcpy(record.saveName, text.data(), text.size());
    return std::nullopt;
  }
  // The unsigned range is the default; signed fields and flags narrow or shift it.
  std::int64_t least = 0, most = UINT32_MAX;
  if (field.kind == FieldKind::Signed)
    least = INT32_MIN, most = INT32_MAX;
  else if (field.kind == FieldKind::Flag)
    most = 255;
  Typed typed = readTyped(label, text, least, most);
  if (!typed.value)
    return typed.problem;
  // The cast keeps the low 32 bits, so a signed -1 is passed on as 0xffffffff.
  storeEntry(record, field, entry.index,
             static_cast<std::uint32_t>(*typed.value));
  return std::nullopt;
}

} // namespace wendrake
