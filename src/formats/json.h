// The record as a JSON document, and a document applied to a record. A
// document that cannot be applied changes nothing, and comes back as an
// InputProblem: what is wrong, and the byte of the text where it stands.
#ifndef WENDRAKE_FORMATS_JSON_H
#define WENDRAKE_FORMATS_JSON_H

#include "record/Osl.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wendrake {

// Writes every byte of record as one JSON document, its members in record
// order, indented by two spaces and ended by a newline. The name is
// "saveName" text where that keeps every byte, else "saveNameBytes" hex.
// Control and invisible characters in the name are written as \u escapes;
// on a terminal outside a UTF-8 locale, every character past ASCII is.
void writeJson(const saveData &record, std::string &out, bool terminal = false);

// The name as -json writes it as "saveName": its bytes up to a zero byte,
// when they are UTF-8 and every byte after them is zero; else none, and
// -json writes "saveNameBytes", the 256 bytes as 512 hex digits.
std::optional<std::string_view> nameAsText(const saveData &record);
std::string nameAsHex(const saveData &record);

// Writes text as a JSON string, escaped as writeJson escapes the name.
void writeJsonString(std::string &out, std::string_view text,
                     bool terminal = false);

// What is wrong with a document, and where: at is the byte of the text
// where it stands, counted from 0.
struct InputProblem {
  std::size_t at;
  std::string what; // "playerStats.HP: out of range"
};
// Where byte at of text stands as an editor shows it, each counted from 1:
// a byte order mark, which an editor shows as nothing, counts in no column.
struct TextPlace {
  std::size_t line, column;
};
TextPlace placeOf(std::string_view text, std::size_t at);

// The problem as a diagnostic tells it: "LINE:COLUMN: what".
std::string describeAt(std::string_view text, const InputProblem &problem);

// Sets the fields that the document in text names. When the document is
// not one that can be applied, record is left as it was, and the problem
// is returned.
std::optional<InputProblem> applyJson(std::string_view text, saveData &record);

// Where text, a document a player wrote, is not UTF-8 at all (most likely
// in the Windows code page, as PowerShell 5.1's Set-Content writes it):
// said so, at its first such byte. None where it is UTF-8.
std::optional<InputProblem> notUtf8(std::string_view text);

struct NameTable;

// Reads a name table (names.h) from text, a JSON document of the parts it
// names, each optional; a name "" is none. When the document is no table,
// or names an id no save can hold, table is left as it was, and the
// problem is returned.
std::optional<InputProblem> readNameTable(std::string_view text,
                                          NameTable &table);

} // namespace wendrake

#endif
