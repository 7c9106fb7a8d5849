#include "formats/numbers.h"

namespace wendrake {

namespace {

constexpr std::uint64_t kWordLimit = 0x100000000; // 2^32

// Reads the digits of base at the front of text. The magnitude stops
// growing once it passes 2^32, which is out of every range we take.
std::size_t readDigits(std::string_view text, int base,
                       std::uint64_t &magnitude) {
  std::size_t n = 0;
  magnitude = 0;
  for (int digit; n < text.size() && (digit = digitValue(text[n])) < base; ++n)
    if (magnitude <= kWordLimit)
      magnitude = magnitude * static_cast<unsigned>(base) +
                  static_cast<unsigned>(digit);
  return n;
}

// White space as strtol skips it, in the C locale and in any other: the
// six of ASCII.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

int digitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return 99;
}

Number parseNumber(std::string_view text, NumberForm form) {
  // A plain decimal (numbers.h) is read at once, in one pass.
  if (!text.empty() && text.size() <= 9 && text[0] >= '1' && text[0] <= '9') {
    std::int64_t value = 0;
    std::size_t k = 0;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
      value = value * 10 + (text[k] - '0');
    if (k == text.size())
      return {NumberStatus::Read, value, k, false};
  }
  const std::size_t whole = text.size();
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at]))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    negative = text[at++] == '-';
  text.remove_prefix(at);

  int base = 10;
  if (form == NumberForm::Integer && !text.empty() && text[0] == '0') {
    // "0x" counts as hexadecimal only when a hexadecimal digit follows;
    // otherwise the "0" alone is the number.
    if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X') &&
        digitValue(text[2]) < 16) {
      base = 16;
      text.remove_prefix(2);
    } else {
      base = 8;
    }
  }

  std::uint64_t magnitude;
  std::size_t digits = readDigits(text, base, magnitude);
  if (digits == 0)
    return {NumberStatus::NoNumber, 0};
  std::size_t used = whole - text.size() + digits;
  bool octal = base == 8 && text.size() > 1 && digitValue(text[1]) < 10;

  if (form == NumberForm::Unsigned) {
    if (magnitude >= kWordLimit)
      return {NumberStatus::OutOfRange, 0};
    std::uint64_t value =
        negative ? (kWordLimit - magnitude) % kWordLimit : magnitude;
    return {NumberStatus::Read, static_cast<std::int64_t>(value), used, false};
  }
  std::uint64_t limit = negative ? 0x80000000 : 0x7FFFFFFF;
  if (magnitude > limit)
    return {NumberStatus::OutOfRange, 0};
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  return {NumberStatus::Read, negative ? -value : value, used, octal};
}

std::uint32_t toWord(const Number &number) {
  return static_cast<std::uint32_t>(number.value);
}

} // namespace wendrake
