/*
 * Compares two records entry by entry, in the order of kFields, and words each disagreement as one
 * line. differences gathers the lines, taking paths from memberPath and the name's wording from
 * nameChange; writeDiff only adds the prefix and line ends.
 */
#include "formats/diff.h"

#include "formats/json.h"
#include "formats/names.h"
#include "formats/out.h"
#include "formats/text.h"
#include "record/fields.h"

#include <cstring>
#include <optional>

namespace wendrake {

namespace {

std::string nameChange(const saveData &was, const saveData &now,
                       bool terminal) {
  std::optional<std::string_view> old = nameAsText(was);
  std::optional<std::string_view> name = nameAsText(now);
  std::string line;
  Out out(line);
  // Both as text, or both as bytes: a line compares like with like.
  if (old && name) {
    out << ".saveName: ";
    // Appends to line directly, between pieces that out puts into the same string, so the order of
    // these statements is the order of the text.
    writeJsonString(line, *old, terminal);
    out << " -> ";
    writeJsonString(line, *name, terminal);
  } else {
    out << ".saveNameBytes: \"" << nameAsHex(was) << "\" -> \""
        << nameAsHex(now) << '"';
  }
  return line;
}

} // namespace

std::string memberPath(const Field &field, std::size_t k) {
  std::string path = "." + std::string(field.key);
  if (field.kind == FieldKind::Text)
    return path;
  // Tested before count: a field with names would otherwise show its entries by number, as [0] for
  // HP.
  if (field.names)
    return path + "." + std::string(field.names[k]);
  if (field.count > 1)
    return path + "[" + std::to_string(k) + "]";
  return path;
}

std::vector<Difference> differences(const saveData &was, const saveData &now,
                                    bool terminal, const NameTable *names) {
  std::vector<Difference> found;
  for (const Field &field : kFields) {
    if (field.kind == FieldKind::Text) {
      // All kNameSize bytes count, so names that differ only after their first zero byte are still
      // reported, then as hex.
      if (std::memcmp(was.saveName, now.saveName, kNameSize) != 0)
        found.push_back({&field, 0, nameChange(was, now, terminal)});
      continue;
    }
    for (std::size_t k = 0; k < field.count; ++k) {
      // 64 bits hold signed and unsigned 32-bit entries alike, so 4294967295 is not printed as -1.
      std::int64_t old = loadEntry(was, field, k);
      std::int64_t value = loadEntry(now, field, k);
      if (old == value)
        continue;
      std::string line;
      Out out(line);
      out << memberPath(field, k) << ": " << old << " -> " << value;
      std::string named =
          names ? namesTouched(*names, field, k, old, value) : "";
      // A name is shown as the save's own is: escaped on a terminal.
      if (!named.empty())
        out << "  # " << (terminal ? visible(named) : named);
      // The pointer is to the element of kFields itself, so it outlasts this call.
      found.push_back({&field, k, std::move(line)});
    }
  }
  return found;
}

void writeDiff(const saveData &was, const saveData &now,
               std::string_view prefix, std::string &into, bool terminal,
               const NameTable *names) {
  Out out(into);
  for (const Difference &d : differences(was, now, terminal, names))
    out << prefix << d.line << '\n';
}

} // namespace wendrake
