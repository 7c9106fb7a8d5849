/*
 * Parsing is checked in three ways: against a table of expected results, against a second route to
 * the same digits, and against the 32-bit word that a result is stored as. Each table row pairs a
 * text with one of three forms, so the same text can appear with different outcomes. The
 * comparison test parses digits bare and again behind a plus sign, and wants the two results to
 * agree.
 */
#include "formats/numbers.h"

#include <gtest/gtest.h>

using namespace wendrake;

namespace {

constexpr NumberForm D = NumberForm::Decimal;
constexpr NumberForm I = NumberForm::Integer;
constexpr NumberForm U = NumberForm::Unsigned;
constexpr NumberStatus Read = NumberStatus::Read;
constexpr NumberStatus None = NumberStatus::NoNumber;
constexpr NumberStatus Over = NumberStatus::OutOfRange;

struct NumberCase {
  const char *text;
  NumberForm form;
  NumberStatus status;
  // Needs 64 bits: -2147483648 and 4294967295 both occur, and no single 32-bit type holds them. It
  // is not compared for the other statuses.
  std::int64_t value; // when read
};

// The form decides the base and the range: "010" is 10 as Decimal but 8 as Integer, and "0x10" is
// 0 as Decimal because reading stops at the x. Unsigned negates modulo 2^32, so "-4294967295"
// gives 4294967296 - 4294967295 = 1.
const NumberCase kCases[] = {
    // decimal
    {"10", D, Read, 10},
    {"12abc", D, Read, 12},
    {"0x10", D, Read, 0},
    {"010", D, Read, 10},
    {" \t\n+7", D, Read, 7},
    {"-5", D, Read, -5},
    {"", D, None, 0},
    {"abc", D, None, 0},
    {"-", D, None, 0},
    {"+", D, None, 0},
    {"- 5", D, None, 0},
    {"2147483647", D, Read, 2147483647},
    {"2147483648", D, Over, 0},
    {"-2147483648", D, Read, -2147483648LL},
    {"-2147483649", D, Over, 0},
    {"99999999999999999999999999", D, Over, 0},
    // integer
    {"0x10", I, Read, 16},
    {"0X1f", I, Read, 31},
    {"010", I, Read, 8},
    {"09", I, Read, 0},
    {"0", I, Read, 0},
    {"0x", I, Read, 0},
    {"0xg", I, Read, 0},
    {"-0x10", I, Read, -16},
    {" 10", I, Read, 10},
    {"x10", I, None, 0},
    {"0x7FFFFFFF", I, Read, 2147483647},
    {"0x80000000", I, Over, 0},
    {"0xFFFFFFFF", I, Over, 0},
    {"-0x80000000", I, Read, -2147483648LL},
    {"-0x80000001", I, Over, 0},
    {"017777777777", I, Read, 2147483647},
    {"020000000000", I, Over, 0},
    {"4294967296", I, Over, 0},
    {"0x100000000", I, Over, 0},
    // unsigned decimal
    {"4294967295", U, Read, 4294967295LL},
    {"4294967296", U, Over, 0},
    {"-1", U, Read, 4294967295LL},
    {"-4294967295", U, Read, 1},
    {"-4294967296", U, Over, 0},
    {"-0", U, Read, 0},
    {"+3", U, Read, 3},
    {"0x10", U, Read, 0},
    {"h", U, None, 0},
};

TEST(ParseNumber, ReadsEachFormToItsEdges) {
  for (const NumberCase &c : kCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\", form " +
                 std::to_string(static_cast<int>(c.form)));
    Number number = parseNumber(c.text, c.form);
    EXPECT_EQ(number.status, c.status);
    if (c.status == Read) {
      EXPECT_EQ(number.value, c.value);
    }
  }
}

// A few plain digits are read at once: as the same digits after a "+"
// are read, which are read the long way, to the byte where they end.
TEST(ParseNumber, PlainDigitsReadAsTheLongWayReadsThem) {
  // The lengths lie on both sides of nine digits, where plainDecimal stops accepting. 4294967295
  // is out of range for D and I, so failures are compared too.
  for (const char *digits : {"1", "9", "10", "5000", "123456789", "999999999",
                             "1000000000", "2147483647", "4294967295"})
    for (NumberForm form : {D, I, U}) {
      SCOPED_TRACE(std::string(digits) + ", form " +
                   std::to_string(static_cast<int>(form)));
      Number plain = parseNumber(digits, form);
      Number signed_ = parseNumber(std::string("+") + digits, form);
      EXPECT_EQ(plain.status, signed_.status);
      EXPECT_EQ(plain.value, signed_.value);
      if (plain.status == Read) {
        // The sign takes one byte: "10" uses 2 and "+10" uses 3.
        EXPECT_EQ(plain.used + 1, signed_.used);
      }
      EXPECT_FALSE(plain.octal);
    }
  // Any nine digits fit a signed 32-bit value; ten may not.
  EXPECT_TRUE(plainDecimal("999999999"));
  for (const char *text : {"", "0", "01", "1000000000", "1 ", " 1", "+1", "1x"})
    EXPECT_FALSE(plainDecimal(text)) << text;
}

TEST(ParseNumber, GivesTheStoredWord) {
  // Signed -1 and unsigned 4294967295 share one bit pattern.
  EXPECT_EQ(toWord(parseNumber("-1", I)), 0xFFFFFFFFu);
  EXPECT_EQ(toWord(parseNumber("-1", U)), 0xFFFFFFFFu);
  EXPECT_EQ(toWord(parseNumber("-2147483648", D)), 0x80000000u);
}

} // namespace
