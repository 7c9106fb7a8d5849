#include "cli/options.h"

#include "record/fields.h"

#include <array>
#include <cstdint>

namespace wendrake {

namespace {

// Each option that sets one number names an entry of the table of fields,
// and each option the table names is here.
constexpr bool optionsMatchTheFields() {
  for (const Option &option : kOptions)
    if ((option.action == Action::SetNumber) !=
        bool(entryOfOption(option.name)))
      return false;
  for (const Field &field : kFields) {
    bool found = field.option.empty();
    for (const Option &option : kOptions)
      found = found || option.name == field.option;
    if (!found)
      return false;
  }
  return true;
}
static_assert(optionsMatchTheFields(), "the options and the fields agree");

// Whether text says "0 to LAST", with LAST the decimal form of last.
constexpr bool saysRange(std::string_view text, std::size_t last) {
  char digits[24] = {};
  std::size_t length = 0;
  do
    digits[length++] = static_cast<char>('0' + last % 10);
  while (last /= 10);
  char range[32] = {'0', ' ', 't', 'o', ' '};
  for (std::size_t k = 0; k < length; ++k)
    range[5 + k] = digits[length - 1 - k];
  std::string_view wanted(range, 5 + length);
  for (std::size_t at = 0; at + wanted.size() <= text.size(); ++at)
    if (text.substr(at, wanted.size()) == wanted)
      return at + wanted.size() == text.size() ||
             text[at + wanted.size()] < '0' || text[at + wanted.size()] > '9';
  return false;
}

// The help of an option over many entries gives their range as the table
// does, and their names where they have them.
constexpr bool helpAgreesWithTheFields() {
  for (const Option &option : kOptions)
    for (const Field &field : kFields) {
      if (field.count == 1 || field.option.empty() ||
          option.name != field.option || field.kind == FieldKind::Text)
        continue;
      if (!saysRange(option.meaning, field.count - 1))
        return false;
      if (field.names &&
          (option.meaning.find(field.names[0]) == std::string_view::npos ||
           option.meaning.find(field.names[field.count - 1]) ==
               std::string_view::npos))
        return false;
    }
  return true;
}
static_assert(helpAgreesWithTheFields(),
              "the help names the entries as the fields do");

} // namespace

namespace {

// The options whose name begins with each byte, in the table's order: an
// entry need be tried only against those of its own first byte, which a
// run of many thousand entries asks for each. Those of byte b are
// kOptions[order[k]] for k from start[b] up to start[b + 1].
struct ByFirstByte {
  std::array<std::uint8_t, std::size(kOptions)> order{};
  std::array<std::uint8_t, 257> start{};
};
constexpr ByFirstByte kByFirstByte = [] {
  ByFirstByte table;
  std::size_t placed = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    table.start[b] = static_cast<std::uint8_t>(placed);
    for (std::size_t k = 0; k < std::size(kOptions); ++k)
      if (static_cast<unsigned char>(kOptions[k].name[0]) == b)
        table.order[placed++] = static_cast<std::uint8_t>(k);
  }
  table.start[256] = static_cast<std::uint8_t>(placed);
  return table;
}();

} // namespace

const Option *findOption(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '-')
    return nullptr;
  entry.remove_prefix(1);
  // The longest name the entry begins with: -maxhp is not -m. The names
  // are short, and compared here byte by byte.
  const Option *found = nullptr;
  const auto first = static_cast<unsigned char>(entry[0]);
  for (std::size_t at = kByFirstByte.start[first];
       at < kByFirstByte.start[first + 1]; ++at) {
    const Option &option = kOptions[kByFirstByte.order[at]];
    std::string_view name = option.name;
    std::size_t k = 1;
    while (k < name.size() && k < entry.size() && entry[k] == name[k])
      ++k;
    if (k == name.size() && (!found || name.size() > found->name.size()))
      found = &option;
  }
  return found;
}

FieldEntry entryOf(const Option &option) {
  static constexpr auto kEntries = [] {
    std::array<FieldEntry, std::size(kOptions)> entries{};
    for (std::size_t k = 0; k < entries.size(); ++k)
      entries[k] = entryOfOption(kOptions[k].name);
    return entries;
  }();
  return kEntries[static_cast<std::size_t>(&option - kOptions)];
}

} // namespace wendrake
