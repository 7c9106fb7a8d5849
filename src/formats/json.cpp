#include "formats/json.h"

#include "formats/json_tree.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/out.h"
#include "formats/text.h"
#include "record/fields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace wendrake {

namespace {

// ---- Writing -------------------------------------------------------------

const char kHex[] = "0123456789abcdef";

void writeUnit(Out &out, char32_t unit) {
  out << "\\u" << kHex[unit >> 12 & 15] << kHex[unit >> 8 & 15]
      << kHex[unit >> 4 & 15] << kHex[unit & 15];
}

// A character as JSON escapes it: one \u of its code point, or past
// U+FFFF, which four hexadecimal digits cannot hold, a surrogate pair.
void writeEscape(Out &out, char32_t point) {
  if (point <= 0xffff) {
    writeUnit(out, point);
    return;
  }
  writeUnit(out, 0xd800 + ((point - 0x10000) >> 10));
  writeUnit(out, 0xdc00 + ((point - 0x10000) & 0x3ff));
}

// Every control and invisible character is escaped, so that no name can
// drive a terminal or hide what it shows; asciiOnly escapes all past ASCII.
void writeString(Out &out, std::string_view text, bool asciiOnly) {
  out << '"';
  for (std::size_t at = 0; at < text.size();) {
    char32_t point;
    std::size_t length = utf8Sequence(text.substr(at), point);
    if (point == '"' || point == '\\') {
      out << '\\' << static_cast<char>(point);
    } else if (point == '\n') {
      out << "\\n";
    } else if (point == '\t') {
      out << "\\t";
    } else if (isControl(point) || isInvisible(point) ||
               (asciiOnly && point >= 0x80)) {
      writeEscape(out, point);
    } else {
      out << text.substr(at, length);
    }
    at += length;
  }
  out << '"';
}

// A number as -json writes it: an entry of field, as its kind reads it.
void writeEntry(Out &out, const saveData &record, const Field &field,
                std::size_t k) {
  out << loadEntry(record, field, k);
}

// An array: perLine entries to a line.
void writeRow(Out &out, const saveData &record, const Field &field) {
  out << "[";
  for (std::size_t k = 0; k < field.count; ++k) {
    out << (k % field.perLine == 0 ? "\n    " : " ");
    writeEntry(out, record, field, k);
    if (k + 1 < field.count)
      out << ',';
  }
  out << "\n  ]";
}

// An object keyed by the entries' names.
void writeNamed(Out &out, const saveData &record, const Field &field) {
  out << "{\n";
  for (std::size_t k = 0; k < field.count; ++k) {
    out << "    \"" << field.names[k] << "\": ";
    writeEntry(out, record, field, k);
    out << (k + 1 < field.count ? ",\n" : "\n");
  }
  out << "  }";
}

// The name as text where that keeps every byte, else as hex digits.
void writeName(Out &out, const saveData &record, bool terminal) {
  if (std::optional<std::string_view> text = nameAsText(record)) {
    out << "\"saveName\": ";
    writeJsonString(out.text(), *text, terminal);
  } else {
    out << "\"saveNameBytes\": \"" << nameAsHex(record) << '"';
  }
}

// ---- Reading -------------------------------------------------------------

// How many values a document of a kind may hold, and what is said of one
// that holds more. A save's document that sets every field holds about 120
// values; one with many more can be no save's, and is not kept whole in
// memory. A name table may name every event a game has: its file's size
// (1 MiB at most) is its only bound.
constexpr Limits kSaveDocument = {1024, "more values than a save's document "
                                        "holds (1024)"};
constexpr Limits kNameTable = {SIZE_MAX, ""};

// What a step of applying a document came to: none, or what is wrong.
using Problem = std::optional<InputProblem>;

// What is wrong with key ("" for the document itself), at byte at: the
// key's own where the key is the fault, else its value's (node).
InputProblem problem(std::size_t at, const std::string &key,
                     const std::string &what) {
  return {at, key.empty() ? what : key + ": " + what};
}
InputProblem problem(const Node &node, const std::string &key,
                     const std::string &what) {
  return problem(node.at, key, what);
}

// The value of a number written with an exponent, when it is whole: 1e2 is
// 100, and 2.5e1 is 25. Worked out from the digits, not from a double,
// which would round 1.0000000000000000001e0 to a whole number.
struct Whole {
  bool fits; // within 64 bits, and then:
  std::int64_t value = 0;
};
std::optional<Whole> wholeNumber(std::string_view written) {
  bool negative = !written.empty() && written[0] == '-';
  if (negative)
    written.remove_prefix(1);
  std::size_t e = written.find_first_of("eE");
  std::string_view mantissa = written.substr(0, e);
  std::size_t dot = mantissa.find('.');
  std::string digits(mantissa.substr(0, dot));
  std::ptrdiff_t point = static_cast<std::ptrdiff_t>(digits.size());
  if (dot != std::string_view::npos)
    digits += mantissa.substr(dot + 1);
  std::string_view exponent =
      e == std::string_view::npos ? std::string_view() : written.substr(e + 1);
  bool down = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
    exponent.remove_prefix(1);
  std::ptrdiff_t shift = 0;
  for (char c : exponent) // far past any digit count is far enough
    shift = std::min<std::ptrdiff_t>(shift * 10 + (c - '0'), 100000);
  point += down ? -shift : shift;
  // Whole when no digit past the point is other than 0.
  for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(point, 0);
       k < static_cast<std::ptrdiff_t>(digits.size()); ++k)
    if (digits[static_cast<std::size_t>(k)] != '0')
      return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::ptrdiff_t k = 0; k < point; ++k) {
    int digit = k < static_cast<std::ptrdiff_t>(digits.size())
                    ? digits[static_cast<std::size_t>(k)] - '0'
                    : 0;
    if (magnitude > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / 10)
      return Whole{false, 0};
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
    return Whole{false, 0};
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  return Whole{true, negative ? -value : value};
}

// An integer node within [least, most].
Problem readInteger(const Node &node, const std::string &key,
                    std::int64_t least, std::int64_t most,
                    std::int64_t &value) {
  std::string range = "out of range (" + std::to_string(least) + " to " +
                      std::to_string(most) + ")";
  switch (node.kind) {
  case Node::Signed:
    value = node.integer;
    break;
  case Node::Unsigned:
    if (node.natural > static_cast<std::uint64_t>(most))
      return problem(node, key, range);
    value = static_cast<std::int64_t>(node.natural);
    break;
  case Node::Fraction: {
    // The parser takes integers past 64 bits as fractions.
    if (node.text.find_first_of(".eE") == std::string::npos)
      return problem(node, key, range);
    // A whole number is one however it is written: 1.0, 10e-1 and 1e2
    // alike.
    std::optional<Whole> whole = wholeNumber(node.text);
    if (!whole)
      return problem(node, key, "not an integer");
    if (!whole->fits)
      return problem(node, key, range);
    value = whole->value;
    break;
  }
  default:
    return problem(node, key, "not an integer");
  }
  if (value < least || value > most)
    return problem(node, key, range);
  return {};
}

// Sets entry k of field from a node: a 32-bit integer, signed or not, or a
// byte that the game reads as a flag (0 to 255, or true or false).
Problem applyEntry(const Node &node, const std::string &key, saveData &record,
                   const Field &field, std::size_t k) {
  std::int64_t least = 0, most = UINT32_MAX;
  if (field.kind == FieldKind::Signed)
    least = INT32_MIN, most = INT32_MAX;
  if (field.kind == FieldKind::Flag) {
    if (node.kind == Node::Boolean) {
      storeEntry(record, field, k, node.truth ? 1 : 0);
      return {};
    }
    if (node.kind != Node::Signed && node.kind != Node::Unsigned &&
        node.kind != Node::Fraction)
      return problem(node, key, "not a byte (0 to 255, true or false)");
    most = 255;
  }
  std::int64_t value = 0;
  if (Problem r = readInteger(node, key, least, most, value))
    return r;
  storeEntry(record, field, k, static_cast<std::uint32_t>(value));
  return {};
}

// Each key of an object once. A document of a megabyte may hold a great
// many keys, so they are not compared pair by pair; a tree, not a hash
// table, as the rest of the program has trees, and the page no second kind.
Problem uniqueKeys(const Node &object, const std::string &prefix) {
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < object.keys.size(); ++k)
    if (!seen.insert(object.keys[k]).second)
      return problem(object.keyAt[k], prefix + echoed(object.keys[k]),
                     "duplicate key");
  return {};
}

// node, the value of key, as an object whose keys each stand once: what is
// wrong with it otherwise.
Problem objectWithUniqueKeys(const Node &node, const std::string &key) {
  if (node.kind != Node::Object)
    return problem(node, key, "not an object");
  return uniqueKeys(node, key + ".");
}

// The entries of a field keyed by name, given as an object.
Problem applyNamed(const Node &object, const std::string &key, saveData &record,
                   const Field &field) {
  if (Problem r = objectWithUniqueKeys(object, key))
    return r;
  for (std::size_t k = 0; k < object.keys.size(); ++k) {
    std::string member = key + "." + echoed(object.keys[k]);
    std::size_t index = indexOfName(field.names, object.keys[k]);
    if (index == field.count)
      return problem(object.keyAt[k], member, "unknown key");
    if (Problem r =
            applyEntry(object.children[k], member, record, field, index))
      return r;
  }
  return {};
}

// The entries of an array field: a whole array, or an object keyed by
// decimal index that names single entries.
Problem applyIndexed(const Node &node, const std::string &key, saveData &record,
                     const Field &field) {
  const std::size_t count = field.count;
  if (node.kind == Node::Array) {
    if (node.children.size() != count)
      return problem(node, key,
                     std::to_string(node.children.size()) + " entries where " +
                         std::to_string(count) + " are needed");
    for (std::size_t k = 0; k < count; ++k)
      if (Problem r =
              applyEntry(node.children[k], key + "." + std::to_string(k),
                         record, field, k))
        return r;
    return {};
  }
  if (node.kind != Node::Object)
    return problem(node, key, "not an array or an object");
  if (Problem r = uniqueKeys(node, key + "."))
    return r;
  for (std::size_t k = 0; k < node.keys.size(); ++k) {
    const std::string &name = node.keys[k];
    std::string member = key + "." + echoed(name);
    // Decimal digits with no leading zero, so that no two keys name one
    // entry.
    bool decimal = !name.empty() && name.size() <= 3 &&
                   name.find_first_not_of("0123456789") == std::string::npos &&
                   (name == "0" || name[0] != '0');
    std::size_t index = decimal
                            ? static_cast<std::size_t>(
                                  parseNumber(name, NumberForm::Decimal).value)
                            : count;
    if (index >= count)
      return problem(node.keyAt[k], member,
                     "no such " + std::string(field.entry) + " (0 to " +
                         std::to_string(count - 1) + ")");
    if (Problem r = applyEntry(node.children[k], member, record, field, index))
      return r;
  }
  return {};
}

Problem applyName(const Node &node, saveData &record) {
  if (node.kind != Node::String)
    return problem(node, "saveName", "not a string");
  if (node.text.size() > kNameSize - 1)
    return problem(node, "saveName", "longer than 255 bytes");
  if (node.text.find('\0') != std::string::npos)
    return problem(node, "saveName",
                   "holds a zero byte (give the name as saveNameBytes)");
  std::memset(record.saveName, 0, kNameSize);
  std::memcpy(record.saveName, node.text.data(), node.text.size());
  return {};
}

Problem applyNameBytes(const Node &node, saveData &record) {
  if (node.kind != Node::String || node.text.size() != 2 * kNameSize)
    return problem(node, "saveNameBytes", "not 512 hexadecimal digits");
  char bytes[kNameSize];
  for (std::size_t k = 0; k < kNameSize; ++k) {
    int high = digitValue(node.text[2 * k]);
    int low = digitValue(node.text[2 * k + 1]);
    if (high > 15 || low > 15)
      return problem(node, "saveNameBytes", "not 512 hexadecimal digits");
    bytes[k] = static_cast<char>(high << 4 | low);
  }
  std::memcpy(record.saveName, bytes, kNameSize);
  return {};
}

// Sets the member k of the document's top level.
Problem applyMember(const Node &root, std::size_t k, saveData &r) {
  const std::string &key = root.keys[k];
  const Node &value = root.children[k];
  if (key == "saveName")
    return applyName(value, r);
  if (key == "saveNameBytes")
    return applyNameBytes(value, r);
  for (const Field &field : kFields) {
    if (field.key != key || field.kind == FieldKind::Text)
      continue;
    if (field.names)
      return applyNamed(value, key, r, field);
    if (field.count > 1)
      return applyIndexed(value, key, r, field);
    return applyEntry(value, key, r, field, 0);
  }
  return problem(root.keyAt[k], echoed(key), "unknown key");
}

} // namespace

TextPlace placeOf(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  std::size_t lineStart = text.substr(0, 3) == "\xef\xbb\xbf" ? 3 : 0;
  at = std::max(at, lineStart);
  std::size_t line = 1;
  for (std::size_t k = 0; k < at; ++k)
    if (text[k] == '\n')
      ++line, lineStart = k + 1;
  return {line, at - lineStart + 1};
}

std::string describeAt(std::string_view text, const InputProblem &problem) {
  TextPlace place = placeOf(text, problem.at);
  return std::to_string(place.line) + ":" + std::to_string(place.column) +
         ": " + problem.what;
}

std::optional<std::string_view> nameAsText(const saveData &record) {
  const char *name = record.saveName;
  const char *zero = static_cast<const char *>(std::memchr(name, 0, kNameSize));
  if (!zero || !isUtf8(std::string_view(name, zero - name)) ||
      !std::all_of(zero, name + kNameSize, [](char c) { return c == 0; }))
    return std::nullopt;
  return std::string_view(name, zero - name);
}

std::string nameAsHex(const saveData &record) {
  std::string hex;
  for (char c : record.saveName) {
    unsigned char byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

void writeJsonString(std::string &into, std::string_view text, bool terminal) {
  Out out(into);
  writeString(out, text, terminal && !inUtf8Locale());
}

void writeJson(const saveData &record, std::string &into, bool terminal) {
  Out out(into);
  out << "{";
  for (const Field &field : kFields) {
    out << (&field == kFields ? "\n  " : ",\n  ");
    if (field.kind == FieldKind::Text) {
      writeName(out, record, terminal);
      continue;
    }
    out << '"' << field.key << "\": ";
    if (field.names)
      writeNamed(out, record, field);
    else if (field.count > 1)
      writeRow(out, record, field);
    else
      writeEntry(out, record, field, 0);
  }
  out << "\n}\n";
}

namespace {

// An id of a name table: decimal digits with no leading zero (and, where
// negative is set, a minus sign), so that no two keys name one id.
std::optional<std::int64_t> idOf(const std::string &key, bool negative) {
  std::string_view digits = key;
  if (negative && !digits.empty() && digits[0] == '-')
    digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos ||
      (digits[0] == '0' && (digits.size() > 1 || digits.size() < key.size())))
    return std::nullopt;
  // Ten digits may still be past 32 bits.
  Number id = parseNumber(key, NumberForm::Decimal);
  if (id.status != NumberStatus::Read)
    return std::nullopt;
  return id.value;
}

// A name of a table: text that holds no control character, which would
// break the line it is shown on, and that does not begin with '-': the
// walk examines every entry that does as an option, a value included.
Problem readName(const Node &node, const std::string &key, std::string &name) {
  if (node.kind != Node::String)
    return problem(node, key, "not a string");
  for (std::size_t at = 0; at < node.text.size();) {
    char32_t point;
    at += utf8Sequence(std::string_view(node.text).substr(at), point);
    if (isControl(point))
      return problem(node, key, "holds a control character");
  }
  if (!node.text.empty() && node.text[0] == '-')
    return problem(node, key,
                   echoed(node.text) + ": a name may not begin with '-'");
  name = node.text;
  return {};
}

// One part of a table: names by id, ids from 0 to count - 1, or any 32-bit
// value where count is 0.
Problem readIds(const Node &object, const std::string &key, std::size_t count,
                std::string_view entry, NamedIds &names) {
  if (Problem r = objectWithUniqueKeys(object, key))
    return r;
  for (std::size_t k = 0; k < object.keys.size(); ++k) {
    std::string member = key + "." + echoed(object.keys[k]);
    std::optional<std::int64_t> id = idOf(object.keys[k], count == 0);
    if (!id || (count > 0 && *id >= static_cast<std::int64_t>(count)))
      return problem(object.keyAt[k], member,
                     count == 0 ? "not an integer"
                                : "no such " + std::string(entry) + " (0 to " +
                                      std::to_string(count - 1) + ")");
    std::string name;
    if (Problem r = readName(object.children[k], member, name))
      return r;
    if (!name.empty())
      names[*id] = std::move(name);
  }
  return {};
}

Problem readEquipment(const Node &object, NameTable &table) {
  if (Problem r = objectWithUniqueKeys(object, "equipment"))
    return r;
  const Field &slots = fieldNamed("equipedItems");
  std::vector<bool> named(slots.count);
  for (std::size_t k = 0; k < object.keys.size(); ++k) {
    std::string member = "equipment." + echoed(object.keys[k]);
    // A slot is named in any case, as -equip takes it.
    std::size_t slot = indexOfName(slots.names, object.keys[k], true);
    if (slot == slots.count)
      return problem(object.keyAt[k], member, "unknown key");
    if (named[slot])
      return problem(object.keyAt[k], member,
                     "names " + std::string(slots.names[slot]) + " again");
    named[slot] = true;
    if (Problem r =
            readIds(object.children[k], member, 0, "", table.equipment[slot]))
      return r;
  }
  return {};
}

} // namespace

std::optional<InputProblem> notUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t point;
    std::size_t length = utf8Sequence(text.substr(at), point);
    if (length == 0)
      return InputProblem{at, "not UTF-8 (saved as Windows-1252?): save the "
                              "document as UTF-8"};
    at += length;
  }
  return std::nullopt;
}

std::optional<InputProblem> readNameTable(std::string_view text,
                                          NameTable &table) {
  Node root;
  if (Problem r = readTree(text, kNameTable, root))
    return r;
  if (root.kind != Node::Object)
    return problem(root, "", "the document is not a name table");
  if (Problem r = uniqueKeys(root, ""))
    return r;
  NameTable read;
  for (std::size_t k = 0; k < root.keys.size(); ++k) {
    const std::string &key = root.keys[k];
    const Node &value = root.children[k];
    Problem r;
    if (key == "language" || key == "game")
      r = value.kind == Node::String ? Problem()
                                     : problem(value, key, "not a string");
    if (key == "language")
      read.language = value.text;
    else if (key == "game")
      read.game = value.text;
    else if (key == "items")
      r = readIds(value, key, kItemCount, "item", read.items);
    else if (key == "chests")
      r = readIds(value, key, kChestCount, "chest", read.chests);
    else if (key == "maps")
      r = readIds(value, key, LEVEL_SIZE, "map", read.maps);
    else if (key == "events")
      r = readIds(value, key, 0, "", read.events);
    else if (key == "equipment")
      r = readEquipment(value, read);
    else
      r = problem(root.keyAt[k], echoed(key), "unknown key");
    if (r)
      return r;
  }
  table = std::move(read);
  return std::nullopt;
}

std::optional<InputProblem> applyJson(std::string_view text, saveData &record) {
  Node root;
  if (Problem r = readTree(text, kSaveDocument, root))
    return r;
  Problem result;
  if (root.kind != Node::Object)
    result = problem(root, "", "the document is not an object");
  if (!result)
    result = uniqueKeys(root, "");
  saveData edited = record;
  bool named = false;
  for (std::size_t k = 0; !result && k < root.keys.size(); ++k) {
    const std::string &key = root.keys[k];
    if (key == "saveName" || key == "saveNameBytes") {
      if (named) {
        result = problem(root.keyAt[k], key,
                         "saveName and saveNameBytes cannot both be given");
        break;
      }
      named = true;
    }
    result = applyMember(root, k, edited);
  }
  if (result)
    return result;
  record = edited;
  return std::nullopt;
}

} // namespace wendrake
