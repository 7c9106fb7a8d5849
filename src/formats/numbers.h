// The three ways a command-line value is read as a number. Reading never
// fails: a text that holds no number, or one too large, is told by the
// Number's status, and the walk decides what that means.
#ifndef WENDRAKE_FORMATS_NUMBERS_H
#define WENDRAKE_FORMATS_NUMBERS_H

#include <cstdint>
#include <string_view>

namespace wendrake {

enum class NumberForm {
  Decimal,  // optional sign, decimal digits
  Integer,  // optional sign, then 0x hexadecimal, 0 octal, or decimal
  Unsigned, // decimal magnitude up to 2^32-1; a "-" negates it modulo 2^32
};

enum class NumberStatus { Read, NoNumber, OutOfRange };

struct Number {
  NumberStatus status;
  // The value read when status is Read: a signed 32-bit value for Decimal
  // and Integer, 0 to 4294967295 for Unsigned.
  std::int64_t value;
  // How much of the text the number took, and whether a leading 0 read
  // what follows it in octal: what a note on a value read in part tells.
  std::size_t used = 0;
  bool octal = false;
};

// Whether every form reads text alike, whole and with nothing to say of
// it: one to nine decimal digits, the first not 0 (which Integer reads as
// octal). Most values are such, and a run may hold many thousand.
constexpr bool plainDecimal(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] < '1' || text[0] > '9')
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// Skips leading white space and reads the longest beginning of text that
// fits form; whatever follows the number is ignored. A number that does not
// fit its 32 bits is OutOfRange, never wrapped or clamped.
Number parseNumber(std::string_view text, NumberForm form);

// The value of a hexadecimal digit, either case, or 99 for any other char.
int digitValue(char c);

// The number's 32 bits as they are stored in a field of the record.
std::uint32_t toWord(const Number &number);

} // namespace wendrake

#endif
