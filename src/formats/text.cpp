/*
 * Decodes text into code points, picks out those unfit to show, and builds printable or converted
 * strings from the rest. The scanning functions rest on utf8Sequence(), which takes one sequence
 * off the front of the text and reports 0 where there is none. splitShowable() walks the text with
 * it and hands each piece to one of two callbacks, from which visible() and echoed() make their
 * output. The locale flag, set through setUtf8Locale(), changes what those two escape but not what
 * counts as valid UTF-8.
 */
#include "formats/text.h"

#include <algorithm>
#include <iterator>

namespace wendrake {

bool isControl(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point < 0xa0);
}

namespace {
// Both ends belong to the range.
struct Range {
  char32_t first, last;
};
// Sorted, and apart from each other.
constexpr Range kInvisible[] = {
#include "formats/invisible.inc"
};
} // namespace

bool isInvisible(char32_t point) {
  const Range *end = std::end(kInvisible);
  // Finds the first range that starts after point, so only the one before it can hold point. Where
  // there is none before it, point lies below the whole table.
  const Range *at = std::upper_bound(
      std::begin(kInvisible), end, point,
      [](char32_t p, const Range &range) { return p < range.first; });
  return at != std::begin(kInvisible) && point <= (at - 1)->last;
}

namespace {

bool utf8Locale = true;

void appendEscape(std::string &out, unsigned char byte) {
  // Runs parallel to kLetters, so the two must keep one order. The closing NUL ends the loop,
  // which leaves a zero byte to be written as \000.
  static const char kNamed[] = "\a\b\t\n\v\f\r";
  static const char kLetters[] = "abtnvfr";
  for (int k = 0; kNamed[k]; ++k)
    if (byte == static_cast<unsigned char>(kNamed[k])) {
      out += '\\';
      out += kLetters[k];
      return;
    }
  out += '\\';
  // Three octal digits whatever the value, so that a digit following in the text is not read as
  // part of the escape: 0x9b gives 2, 3, 3, or \233.
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// Calls keep(piece) for each piece of text that may be shown as it is, and
// escape(byte) for each byte that may not.
template <typename Keep, typename Escape>
void splitShowable(std::string_view text, Keep keep, Escape escape) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point;
    std::size_t length = utf8Sequence(text.substr(at), point);
    // The length is tested first, since point may be unset where it is 0. A bad byte is then
    // escaped alone and decoding resumes at the next: 0xc3 before "A" escapes 0xc3 and keeps the
    // "A".
    if (length == 0 || isControl(point) || isInvisible(point) ||
        (!utf8Locale && point >= 0x80)) {
      // A character written in UTF-8 is escaped byte by byte.
      for (std::size_t k = 0; k < (length ? length : 1); ++k)
        escape(static_cast<unsigned char>(text[at + k]));
      at += length ? length : 1;
    } else {
      keep(text.substr(at, length));
      at += length;
    }
  }
}

} // namespace

void setUtf8Locale(bool utf8) { utf8Locale = utf8; }
bool inUtf8Locale() { return utf8Locale; }

// May change point even where it returns 0, so callers must test the length before they use it.
std::size_t utf8Sequence(std::string_view text, char32_t &point) {
  if (text.empty())
    return 0;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length;
  char32_t least;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, least = 0x80, point = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, least = 0x800, point = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, least = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length)
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
    point = point << 6 | (next & 0x3f);
  }
  // Overlong forms, surrogates and points past Unicode are not UTF-8.
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point < 0xe000))
    return 0;
  return length;
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point;
    std::size_t length = utf8Sequence(text.substr(at), point);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::string visible(std::string_view text) {
  std::string out;
  splitShowable(
      text, [&](std::string_view piece) { out += piece; },
      [&](unsigned char byte) { appendEscape(out, byte); });
  return out;
}

void appendUtf8(std::string &out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
}

std::optional<std::string> fromUtf16(std::string_view text) {
  bool little = text.substr(0, 2) == "\xff\xfe";
  bool big = text.substr(0, 2) == "\xfe\xff";
  if (!little && !big)
    return std::string(text);
  // Asked only once a mark is found, so unmarked text of odd length still passes. An even size
  // also keeps unit() from reading past the end.
  if (text.size() % 2)
    return std::nullopt;
  auto unit = [&](std::size_t at) {
    unsigned char a = static_cast<unsigned char>(text[at]);
    unsigned char b = static_cast<unsigned char>(text[at + 1]);
    return static_cast<char32_t>(little ? a | b << 8 : a << 8 | b);
  };
  std::string out;
  for (std::size_t at = 2; at < text.size(); at += 2) {
    char32_t point = unit(at);
    if (point >= 0xdc00 && point < 0xe000)
      return std::nullopt;
    if (point >= 0xd800 && point < 0xdc00) {
      if (at + 3 >= text.size())
        return std::nullopt;
      char32_t low = unit(at + 2);
      if (low < 0xdc00 || low >= 0xe000)
        return std::nullopt;
      // Each half of the pair gives ten bits: d83d de00 becomes 0x10000 + 0xf400 + 0x200, or
      // 0x1f600.
      point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
      at += 2;
    }
    appendUtf8(out, point);
  }
  return out;
}

std::string echoed(std::string_view text) {
  // An empty name shows as one, as the shell would need it.
  if (text.empty())
    return "''";
  // A text that reads as a quoted word itself is quoted, so that it does
  // not pass for another.
  bool plain = text != "''" && text.substr(0, 2) != "$'";
  // A first pass that writes nothing and only learns whether anything needs an escape.
  splitShowable(
      text, [](std::string_view) {}, [&](unsigned char) { plain = false; });
  if (plain)
    return std::string(text);
  std::string out = "$'";
  splitShowable(
      text,
      [&](std::string_view piece) {
        // Backslash and quote are escaped only in this quoted form; alone they do not cause
        // quoting. Bytes of a longer UTF-8 sequence are all 0x80 or above, so none can match
        // either.
        for (char c : piece) {
          if (c == '\\' || c == '\'')
            out += '\\';
          out += c;
        }
      },
      [&](unsigned char byte) { appendEscape(out, byte); });
  return out + "'";
}

} // namespace wendrake
