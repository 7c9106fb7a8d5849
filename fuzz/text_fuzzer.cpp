// Feeds arbitrary bytes to the text forms of a save's name, and checks that
// each keeps them: as the 256 bytes of saveName, the name and any bytes
// after its zero, through -json and -import; as a JSON string by itself;
// and as a diagnostic echoes it, which bash reads back to the same bytes.
// Neither an echoed text nor a visible one holds anything that could drive
// a terminal or hide what it shows.
#include "formats/json.h"
#include "formats/text.h"
#include "record/Osl.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace wendrake;

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// What bash makes of the text echoed() gives: a $'...' word decoded, its
// \\, \', \a \b \t \n \v \f \r and \ooo escapes; '' as empty; any other
// word as it is.
std::string readBack(std::string_view echo) {
  if (echo == "''")
    return "";
  if (echo.substr(0, 2) != "$'")
    return std::string(echo);
  if (echo.size() < 3 || echo.back() != '\'')
    fail("an echoed text is not closed");
  static const char kLetters[] = "abtnvfr";
  static const char kNamed[] = "\a\b\t\n\v\f\r";
  std::string out;
  for (std::size_t at = 2; at + 1 < echo.size(); ++at) {
    char c = echo[at];
    if (c == '\'')
      fail("an echoed text holds a quote that ends it early");
    if (c != '\\') {
      out += c;
      continue;
    }
    char next = echo[++at];
    if (next == '\\' || next == '\'') {
      out += next;
    } else if (const char *named = std::strchr(kLetters, next)) {
      out += kNamed[named - kLetters];
    } else if (next >= '0' && next <= '3' && at + 2 < echo.size()) {
      out += static_cast<char>((next - '0') << 6 | (echo[at + 1] - '0') << 3 |
                               (echo[at + 2] - '0'));
      at += 2;
    } else {
      fail("an echoed text holds an escape bash does not read");
    }
  }
  return out;
}

// Whether text could drive a terminal or hide what it shows: a control or
// invisible character (a line's end aside, where lines are allowed), or
// bytes that are not UTF-8.
bool unsafe(std::string_view text, bool lines = false) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point;
    std::size_t length = utf8Sequence(text.substr(at), point);
    if (length == 0 || (isControl(point) && !(lines && point == '\n')) ||
        isInvisible(point))
      return true;
    at += length;
  }
  return false;
}

// The text an input stands for. Mutated byte by byte, a text seldom comes
// to hold a character of four bytes in UTF-8, such as the tags and
// variation selectors past U+E0000: an input whose first byte is odd is
// code points instead, three bytes each, every one as likely as another.
std::string textOf(const std::uint8_t *data, std::size_t size) {
  if (size == 0 || data[0] % 2 == 0)
    return std::string(reinterpret_cast<const char *>(data), size);
  std::string text;
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    char32_t point =
        (data[at] | data[at + 1] << 8 | data[at + 2] << 16) % 0x110000;
    if (point >= 0xd800 && point < 0xe000)
      point = 0xfffd; // a surrogate is no character
    appendUtf8(text, point);
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string text = textOf(data, size);
  std::string_view bytes = text;
  size = bytes.size();

  saveData record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.saveName, bytes.data(), std::min(size, kNameSize));
  std::string json;
  writeJson(record, json);
  if (unsafe(json, true))
    fail("-json wrote a character that could drive a terminal");
  saveData back;
  std::memset(&back, 0x55, sizeof back);
  if (applyJson(json, back) ||
      std::memcmp(back.saveName, record.saveName, kNameSize) != 0)
    fail("a name did not survive a round trip through JSON");

  if (isUtf8(bytes)) {
    std::string string;
    writeJsonString(string, bytes);
    nlohmann::json parsed = nlohmann::json::parse(string, nullptr, false);
    if (!parsed.is_string() || parsed.get<std::string>() != bytes)
      fail("a text did not survive a round trip through a JSON string");
  }

  std::string echo = echoed(bytes);
  if (unsafe(echo))
    fail("an echoed text could drive a terminal");
  if (readBack(echo) != bytes)
    fail("an echoed text does not read back as the text");
  if (unsafe(visible(bytes)))
    fail("a visible text could drive a terminal");
  return 0;
}
