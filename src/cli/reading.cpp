#include "cli/reading.h"

#include "formats/numbers.h"
#include "record/fields.h"
#include "save/target.h"

#include <cctype>
#include <optional>

namespace wendrake {

namespace {

constexpr const Field &kItems = fieldNamed("playerItems");
constexpr const Field &kEquipment = fieldNamed("equipedItems");

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// The entries of one option's turn, as the walk reads them: what a note
// on one of them says, and the state of the reading that notes depend on.
struct Turn {
  const std::vector<std::string> &args;
  std::vector<Reading> &entries;
  std::size_t at;  // the option's entry
  bool namesAhead; // a -names came before: a value may be one of its names

  const std::string *value(std::size_t k) const {
    return at + k < args.size() ? &args[at + k] : nullptr;
  }
  std::string typed(std::size_t k) const { return asTyped(args, at, k); }
  void note(std::string words) const { entries[at].note(std::move(words)); }
};

// A number read in part, or in octal.
void notePart(const Turn &t, std::size_t k, const Number &n) {
  const std::string &text = *t.value(k);
  bool part = false;
  for (std::size_t at = n.used; at < text.size() && !part; ++at)
    part = !isSpace(text[at]);
  if (part || n.octal)
    t.note(t.typed(k) + ": read as " + std::to_string(n.value) +
           (n.octal ? " (a leading 0 is octal)" : ""));
}

// What a note calls an entry of a field: "HP", "posX", "item 3".
std::string nameOf(FieldEntry entry) {
  const Field &field = *entry.field;
  if (field.names)
    return std::string(field.names[entry.index]);
  if (field.count > 1)
    return std::string(field.entry) + " " + std::to_string(entry.index);
  return std::string(field.key);
}

// A number to store in entry (the count entries from it, where many),
// as storeNumber in the walk reads it.
void noteNumber(const Turn &t, std::size_t k, NumberForm form, FieldEntry entry,
                std::size_t count = 1) {
  if (plainDecimal(*t.value(k)))
    return;
  Number number = parseNumber(*t.value(k), form);
  if (number.status == NumberStatus::NoNumber)
    t.note(t.typed(k) + ": holds no number; " +
           (count > 1 ? "the " + std::string(entry.field->entry) + "s are"
                      : nameOf(entry) + " is") +
           " unchanged");
  if (number.status == NumberStatus::Read)
    notePart(t, k, number);
}

// An index below count, as readIndex in the walk reads it: where a name
// table is loaded, a value that is no number is one of its names, or a
// failure, and no rule is silent. The index, where it is one.
std::optional<std::size_t> noteIndex(const Turn &t, std::size_t k,
                                     std::size_t count) {
  Number number = parseNumber(*t.value(k), NumberForm::Integer);
  if (t.namesAhead && number.status == NumberStatus::NoNumber)
    return std::nullopt;
  if (number.status == NumberStatus::NoNumber) {
    t.note(t.typed(k) + ": holds no number; taken as 0");
    return 0;
  }
  if (number.status == NumberStatus::Read && !t.namesAhead)
    notePart(t, k, number);
  if (number.status != NumberStatus::Read || number.value < 0 ||
      number.value >= static_cast<std::int64_t>(count))
    return std::nullopt;
  return static_cast<std::size_t>(number.value);
}

// A chest's status: whether it is one, 0 or 1 (one that holds no number
// counts as 0).
bool noteStatus(const Turn &t, std::size_t k) {
  Number number = parseNumber(*t.value(k), NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber) {
    t.note(t.typed(k) + ": holds no number; taken as 0");
    return true;
  }
  if (number.status == NumberStatus::Read)
    notePart(t, k, number);
  return number.status == NumberStatus::Read &&
         (number.value == 0 || number.value == 1);
}

void noteName(const Turn &t) {
  const std::string &text = *t.value(1);
  NameWord word = nameWord(text);
  const std::string stored = text.substr(word.start, word.length);
  if (word.more)
    t.note(t.args[t.at] + ": stores \"" + stored + "\", the first word");
  else if (word.cut)
    t.note(t.args[t.at] + ": stores \"" + stored + "\", the first " +
           std::to_string(word.length) + " bytes");
}

void noteEquipment(const Turn &t) {
  const std::string &slot = *t.value(1);
  std::size_t index = indexOfName(kEquipment.names, slot, /*anyCase=*/true);
  if (index == kEquipment.count) {
    Number number = parseNumber(slot, NumberForm::Integer);
    if (number.status != NumberStatus::Read || number.value < 0 ||
        number.value >= static_cast<std::int64_t>(kEquipment.count))
      return;
    notePart(t, 1, number);
    index = static_cast<std::size_t>(number.value);
  }
  if (t.value(2) && !t.namesAhead)
    noteNumber(t, 2, NumberForm::Integer, entryAt(kEquipment, index));
}

// What follows the values an option reads: the rules of each action.
void noteValues(const Turn &t, const Option &option) {
  switch (option.action) {
  case Action::SetNumber:
    noteNumber(t, 1, option.form, entryOf(option));
    break;
  case Action::SetName:
    noteName(t);
    break;
  case Action::SetItem:
    if (std::optional<std::size_t> item = noteIndex(t, 1, kItems.count))
      if (t.value(2))
        noteNumber(t, 2, NumberForm::Integer, entryAt(kItems, *item));
    break;
  case Action::SetAllItems:
    noteNumber(t, 1, NumberForm::Integer, entryAt(kItems, 0), kItems.count);
    break;
  case Action::SetChest:
    if (t.value(2) && noteStatus(t, 2))
      noteIndex(t, 1, fieldNamed("workingChests").count);
    break;
  case Action::SetAllChests:
    noteStatus(t, 1);
    break;
  case Action::ShowChest:
    noteIndex(t, 1, fieldNamed("workingChests").count);
    break;
  case Action::SetEquipment:
    noteEquipment(t);
    break;
  default:
    break;
  }
}

// What an option does where its values are missing, for the note of it.
const char *withoutValue(const Option &option) {
  switch (option.action) {
  case Action::Open:
    return "nothing is opened";
  case Action::ShowChest:
  case Action::ShowDiff:
    return "nothing is shown";
  case Action::Import:
    return "nothing is imported";
  case Action::LoadNames:
    return "no names are read";
  default:
    return "nothing is set";
  }
}

// The option entry at, and its values: each a note of what it is read as.
void noteOption(const std::vector<std::string> &args,
                std::vector<Reading> &entries, std::size_t at,
                const Option &option, bool namesAhead) {
  const std::string_view typed = std::string_view(args[at]).substr(1);
  // "-hp 50", typed whole with a plain number, has nothing to note, as the
  // rules below find; a long run is mostly such edits, and is read at once.
  // (A plain number begins with a digit, so it is no option too.)
  if (option.action == Action::SetNumber && typed == option.name &&
      at + 1 < args.size() && plainDecimal(args[at + 1]))
    return;
  const Turn t{args, entries, at, namesAhead};
  // An option typed whole is itself, whatever shorter one it begins with.
  if (typed != option.name) {
    std::string also;
    for (const Option &other : kOptions)
      if (&other != &option && typed.substr(0, other.name.size()) == other.name)
        also = "-" + std::string(other.name);
    t.note(args[at] + ": taken as -" + std::string(option.name) +
           (also.empty() ? "" : ", not " + also));
  }
  const std::size_t taken = valuesTaken(option.action);
  for (std::size_t k = 1; k <= taken; ++k) {
    if (!t.value(k)) {
      t.note(t.typed(k - 1) + ": " +
             (k == 1 ? "no value follows; " : "its second value is missing; ") +
             withoutValue(option));
      return;
    }
    if (entries[at + k].option)
      t.note(t.typed(k) + ": its value " + *t.value(k) +
             " is an option too, carried out in its own turn");
  }
  noteValues(t, option);
}

// An entry that is neither an option nor any option's value.
std::string passedOver(const std::string &entry) {
  if (entry.rfind("--", 0) == 0) {
    if (entry == "--help" || entry == "--version" ||
        entry == "--names-template")
      return entry + ": read only as the first entry; passed over";
    if (const Option *one = findOption(entry.substr(1)))
      return entry +
             ": matches no option; passed over (an option begins "
             "with one '-', as -" +
             std::string(one->name) + " does)";
  }
  return entry + (!entry.empty() && entry[0] == '-'
                      ? ": matches no option; passed over"
                      : ": passed over");
}

// The slips refused in every run: an -o joined to its name by "=", and a
// save's name that begins with "-" and names no file there, most likely
// an option whose -o lost its value.
std::string slip(const std::vector<std::string> &args, std::size_t at,
                 const FileIsThere &isThere) {
  const std::string &entry = args[at];
  if (entry.rfind("-o=", 0) == 0)
    return entry + ": a save name joined to -o; write -o " + entry.substr(3);
  if (at + 1 >= args.size())
    return "";
  const std::string &name = args[at + 1];
  if (name.size() > 1 && name[0] == '-' && !isThere(name))
    return "-o " + name + ": a save name that begins with '-'; write ./" +
           name + " for such a file";
  return "";
}

// Whether the -o at `at` shows a report of its file before any edit of it,
// where no file is there: its report is of a record of zeros.
bool reportsNoFile(const std::vector<std::string> &args,
                   const std::vector<Reading> &entries, std::size_t at,
                   const FileIsThere &isThere) {
  for (std::size_t k = at + 2; k < args.size(); ++k) {
    const Option *option = entries[k].option;
    if (!option || entries[k].isValue)
      continue;
    if (option->action == Action::Open || edits(*option))
      return false;
    if (option->pending == Pending::Written)
      return !isThere(args[at + 1]);
  }
  return false;
}

// What each entry is, in one pass from the last: the option it names, the
// entries that are its values, and the edits ahead of each -o.
void findOptions(const std::vector<std::string> &args,
                 std::vector<Reading> &entries) {
  const std::size_t count = args.size();
  bool edited = false, importsInput = false;
  for (std::size_t i = count; i-- > 0;) {
    Reading &entry = entries[i];
    entry.editsAhead = edited;
    entry.importsInputAhead = importsInput;
    const Option *option = entry.option = findOption(args[i]);
    if (!option)
      continue;
    const std::size_t taken = valuesTaken(option->action);
    for (std::size_t k = 1; k <= taken && i + k < count; ++k)
      entries[i + k].isValue = true;
    if (option->action == Action::Open) {
      edited = importsInput = false;
    } else if (edits(*option)) {
      edited = true;
      importsInput = importsInput || (option->action == Action::Import &&
                                      i + 1 < count && args[i + 1] == "-");
    }
  }
}

// A -base at i names the base of the -import just before it or just after.
void linkBase(const std::vector<std::string> &args,
              std::vector<Reading> &entries, std::size_t i) {
  auto isImport = [&](std::size_t k) {
    return k < args.size() && entries[k].option &&
           entries[k].option->action == Action::Import && !entries[k].base;
  };
  if (i >= 2 && isImport(i - 2))
    entries[i - 2].base = i;
  else if (isImport(i + 2))
    entries[i + 2].base = i;
  else
    entries[i].note(args[i] + ": no -import beside it; passed over");
}

} // namespace

const std::vector<std::string> Reading::kNoNotes;
const std::string Reading::kNotRefused;

void Reading::note(std::string words) {
  said().notes.push_back(std::move(words));
}
void Reading::refuse(std::string why) { said().refused = std::move(why); }
Reading::Said &Reading::said() {
  if (!said_)
    said_ = std::make_unique<Said>();
  return *said_;
}

std::string asTyped(const std::vector<std::string> &args, std::size_t at,
                    std::size_t count) {
  std::string text = args[at];
  for (std::size_t n = 1; n <= count && at + n < args.size(); ++n)
    text += " " + args[at + n];
  return text;
}

NameWord nameWord(const std::string &text) {
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start]))
    ++start;
  std::size_t stop = start;
  while (stop < text.size() && !isSpace(text[stop]))
    ++stop;
  std::size_t length = std::min(stop - start, kNameSize - 1);
  // Cut at the end of a whole UTF-8 character, never inside one.
  while (length < stop - start && length > 0 &&
         (static_cast<unsigned char>(text[start + length]) & 0xc0) == 0x80)
    --length;
  std::size_t more = stop;
  while (more < text.size() && isSpace(text[more]))
    ++more;
  return {start, length, length < stop - start, more < text.size()};
}

std::vector<Reading> readEntries(const std::vector<std::string> &args,
                                 const FileIsThere &isThere, bool withNames) {
  const std::size_t count = args.size();
  std::vector<Reading> entries(count);
  findOptions(args, entries);
  bool namesAhead = withNames, opened = false;
  for (std::size_t i = 0; i < count; ++i) {
    Reading &entry = entries[i];
    const Option *option = entry.option;
    if (!option) {
      if (!entry.isValue && i > 0)
        entry.note(passedOver(args[i]));
      continue;
    }
    if (option->action == Action::Base && !entry.isValue)
      linkBase(args, entries, i);
    noteOption(args, entries, i, *option, namesAhead);
    const bool whole = i + valuesTaken(option->action) < count;
    if (option->action == Action::Open) {
      if (std::string why = slip(args, i, isThere); !why.empty())
        entry.refuse(std::move(why));
      opened = opened || whole;
      if (whole && entry.refused().empty() &&
          reportsNoFile(args, entries, i, isThere))
        entry.note(asTyped(args, i, 1) +
                   ": no such file; its report is of a record of "
                   "zeros, as a new save starts");
    } else if (edits(*option) && whole && !opened) {
      entry.note(args[i] + ": edits " + std::string(Target::kUnnamed) +
                 ", as no -o came before");
    }
    namesAhead = namesAhead || (option->action == Action::LoadNames && whole);
  }
  return entries;
}

} // namespace wendrake
