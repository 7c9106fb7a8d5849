#include "cli/walk.h"

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "cli/usage.h"
#include "formats/diff.h"
#include "formats/json.h"
#include "formats/listing.h"
#include "formats/names.h"
#include "formats/numbers.h"
#include "formats/text.h"
#include "platform/process.h"
#include "record/Osl.h"
#include "record/fields.h"
#include "save/document.h"
#include "save/savefile.h"
#include "save/target.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

namespace wendrake {

namespace {

// Standard output, counted, so that the walk knows whether an entry
// printed anything, and whether the last it printed left its line open.
class CountedOutput : public std::streambuf {
public:
  explicit CountedOutput(std::streambuf *to) : to_(to) {}
  std::uint64_t count() const { return count_; }

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    ++count_;
    return to_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    std::streamsize put = to_->sputn(s, n);
    count_ += static_cast<std::uint64_t>(put);
    return put;
  }
  int sync() override { return to_->pubsync(); }

private:
  std::streambuf *to_;
  std::uint64_t count_ = 0;
};

// What one entry of the command line is, found once before the walk: a
// run may hold many thousand entries.
struct Entry {
  const Option *option = nullptr; // the option it names, if any
  bool isValue = false;           // a value that an option before it takes
  // Whether an edit follows it before the next -o, and whether an
  // -import - does. An -o whose file is edited locks its folder, after
  // reading any document from standard input: the run that writes that
  // document may be reading the same folder.
  bool editsAhead = false;
  bool importsInputAhead = false;
};

std::vector<Entry> readEntries(const std::vector<std::string> &args) {
  std::vector<Entry> entries(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    entries[i].option = findOption(args[i]);
  for (std::size_t i = 0; i < args.size(); ++i)
    if (const Option *option = entries[i].option)
      for (std::size_t k = 1;
           k <= valuesTaken(option->action) && i + k < args.size(); ++k)
        entries[i + k].isValue = true;
  bool edits = false, importsInput = false;
  for (std::size_t i = args.size(); i-- > 0;) {
    entries[i].editsAhead = edits;
    entries[i].importsInputAhead = importsInput;
    const Option *option = entries[i].option;
    if (!option)
      continue;
    if (option->action == Action::Open) {
      edits = importsInput = false;
    } else if (wendrake::edits(*option)) {
      edits = true;
      importsInput =
          importsInput || (option->action == Action::Import &&
                           i + 1 < args.size() && args[i + 1] == "-");
    }
  }
  return entries;
}

// The state of one run.
struct Session {
  Session(const std::vector<std::string> &args,
          const std::vector<Entry> &entries, std::ostream &out, bool terminal,
          bool dry, Backups backups)
      : args(args), entries(entries), out(out), terminal(terminal),
        target(dry, std::move(backups)) {}

  const std::vector<std::string> &args;
  const std::vector<Entry> &entries; // what each of args is
  std::ostream &out;
  bool terminal;
  saveData record = saveData(); // the working record
  NameTable names;              // what -names supplied; empty, it names nothing
  Target target;                // where every edit is written, or dry
  std::optional<std::string> input; // standard input, read ahead
  SaveFailure inputFailure;
  // Where the player is told of an entry the walk read by one of its
  // silent rules (on a terminal, and in every dry run): a line for each.
  std::function<void(const std::string &)> note = [](const std::string &) {};
};

// What an option asks of the walk once it has been carried out: the one
// shape in which a handler fails or succeeds.
struct Step {
  std::optional<Diagnostic> problem;   // none when all went well
  bool writeDue = false;               // the record is to be written
  bool stop = false;                   // examine no later entry
  std::vector<std::string> alsoFailed; // told after the problem
};

std::optional<Diagnostic> problemOf(std::string words) {
  if (words.empty())
    return std::nullopt;
  return Diagnostic{Diagnostic::Kind::Failure, std::move(words), "", 0, 0};
}

// The problem of a document, at its place there; label names it.
Diagnostic failureIn(const std::string &label, std::string_view text,
                     const InputProblem &wrong) {
  TextPlace place = placeOf(text, wrong.at);
  return {Diagnostic::Kind::Failure, wrong.what, label, place.line,
          place.column};
}

// The record is to be written, changed by the entry or not: an edit that
// lacks its value, or holds none, changes nothing, and the record is
// written all the same.
Step toBeWritten(std::string problem = "") {
  return {problemOf(std::move(problem)), true, false, {}};
}
// The entry failed, and the run goes on.
Step failedEntry(std::string problem) {
  return {problemOf(std::move(problem)), false, false, {}};
}
Step stopRun(Diagnostic problem) {
  return {std::move(problem), false, true, {}};
}
Step stopRun(std::string problem) {
  return {problemOf(std::move(problem)), false, true, {}};
}

using Handler = Step (*)(Session &, const Option &, std::size_t at);

// The entry k places after the option at position at, if there is one.
const std::string *valueAt(const Session &s, std::size_t at, std::size_t k) {
  return at + k < s.args.size() ? &s.args[at + k] : nullptr;
}

std::string complaint(const Option &option, const std::string &text,
                      const std::string &reason) {
  return "-" + std::string(option.name) + ": " + echoed(text) + ": " + reason;
}

std::string outOfRange(const Option &option, const std::string &text) {
  return complaint(option, text, "number out of range");
}

// "-chest 4 abc" as the player wrote it, for a note: the option and its
// values up to the one k places after it.
std::string asTyped(const Session &s, std::size_t at, std::size_t k) {
  std::string text = s.args[at];
  for (std::size_t n = 1; n <= k; ++n)
    text += " " + s.args[at + n];
  return text;
}

// Notes a number read in part, or in octal.
void notePart(Session &s, std::size_t at, std::size_t k, const Number &n) {
  const std::string &text = s.args[at + k];
  std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  bool part = end != std::string::npos && n.used <= end;
  if (part || n.octal)
    s.note(asTyped(s, at, k) + ": read as " + std::to_string(n.value) +
           (n.octal ? " (a leading 0 is octal)" : ""));
}

// An index below count. One that holds no number counts as 0; one out of
// range is none.
std::optional<std::size_t> readIndex(Session &s, std::size_t at, std::size_t k,
                                     std::size_t count) {
  Number number = parseNumber(s.args[at + k], NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber) {
    s.note(asTyped(s, at, k) + ": holds no number; taken as 0");
    return 0;
  }
  if (number.status == NumberStatus::Read)
    notePart(s, at, k, number);
  if (number.status == NumberStatus::OutOfRange || number.value < 0 ||
      number.value >= static_cast<std::int64_t>(count))
    return std::nullopt;
  return static_cast<std::size_t>(number.value);
}

// What an entry of a field is called in a note: "HP", "posX", "item 3".
std::string nameOf(FieldEntry entry) {
  const Field &field = *entry.field;
  if (field.names)
    return std::string(field.names[entry.index]);
  if (field.count > 1)
    return std::string(field.entry) + " " + std::to_string(entry.index);
  return std::string(field.key);
}

// Stores the number that the value k places after the option at at holds
// in form, if any, as entry and the count - 1 entries after it (named
// "every" in a note where there are many). A value that holds no number
// leaves them as they were; either way the record is written.
Step storeNumber(Session &s, const Option &option, std::size_t at,
                 std::size_t k, NumberForm form, FieldEntry entry,
                 std::size_t count = 1) {
  const std::string *text = valueAt(s, at, k);
  if (!text)
    return toBeWritten();
  Number number = parseNumber(*text, form);
  if (number.status == NumberStatus::OutOfRange)
    return toBeWritten(outOfRange(option, *text));
  if (number.status == NumberStatus::NoNumber)
    s.note(asTyped(s, at, k) + ": holds no number; " +
           (count > 1 ? "the " + std::string(entry.field->entry) + "s are"
                      : nameOf(entry) + " is") +
           " unchanged");
  if (number.status == NumberStatus::Read) {
    notePart(s, at, k, number);
    for (std::size_t n = 0; n < count; ++n)
      storeEntry(s.record, *entry.field, entry.index + n, toWord(number));
  }
  return toBeWritten();
}

// The text of an index out of range: "no such item (0 to 44)".
std::string noSuch(const Field &field, std::string_view more = "") {
  return "no such " + std::string(field.entry) + " (0 to " +
         std::to_string(field.count - 1) + std::string(more) + ")";
}

// The path of the backup named backup beside the file at path.
std::string backupPath(const std::string &path, const std::string &backup) {
  std::string::size_type slash = os::lastSeparator(path);
  return slash == std::string::npos ? backup
                                    : path.substr(0, slash + 1) + backup;
}

// The warning of a file that was no save, kept before a record was
// written over it, or in a dry run to be kept.
std::string describeKept(const std::string &name, const KeptFile &kept,
                         bool dry) {
  return echoed(name) + ": " + std::to_string(kept.size) +
         (kept.size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
         (dry ? " than a save; a real run would replace it by a record, and "
                "keep it first as "
              : " than a save; the old file is kept as ") +
         (kept.throughLink
              ? echoed(kept.backup) + " beside the file it links to"
              : echoed(backupPath(name, kept.backup)));
}

// What became of what a run cut short may have left set aside beside a
// save, or in a dry run would become of it.
std::string describeSettled(const SetAside &settled, bool dry) {
  const std::string aside = echoed(settled.backup + kSetAside);
  const std::string cutShort = "a run cut short had set this older backup "
                               "aside";
  switch (settled.outcome) {
  case SetAside::PutBack:
    return echoed(settled.backup) +
           (dry ? ": a real run would put back the older backup a run cut "
                  "short had set aside as "
                : ": put back: " + cutShort + " as ") +
           aside;
  case SetAside::Kept:
    return aside + (dry ? ": a real run would keep it as " : ": kept as ") +
           echoed(settled.keptAs) + ": " + cutShort + ", and " +
           echoed(settled.backup) +
           " no longer holds the save as it is: whether it is still needed "
           "cannot be told";
  case SetAside::Left:
    break;
  }
  return aside + ": left as it is: " + echoed(settled.why) +
         ", not a backup that a run of yours set aside";
}

// A line for each name a failure of the save path left.
std::vector<std::string> leftBehind(const SaveFailure &failure) {
  std::vector<std::string> lines;
  for (const std::string &name : failure.left)
    lines.push_back(echoed(name) +
                    (failure.leftInMovedFolder
                         ? ": left behind in the folder that was moved: "
                         : ": left behind: ") +
                    "it could not be put back or removed");
  return lines;
}

Step openSave(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  bool toWrite = !s.target.dry() && s.entries[at].editsAhead;
  if (toWrite && s.entries[at].importsInputAhead && !s.input) {
    s.input.emplace();
    s.inputFailure = readDocument("-", kMaxDocument, *s.input);
  }
  // Going on would write an all-zero record over a save we could not read.
  if (SaveFailure failure = s.target.open(*name, s.record, toWrite)) {
    Step stop = stopRun(describe(*name, failure));
    stop.alsoFailed = leftBehind(failure);
    return stop;
  }
  return {};
}

Step listRecord(Session &s, const Option &, std::size_t) {
  list(s.record, s.out, s.terminal);
  return {};
}

// The entry of the table of fields that each option names, if it names
// one, found once for the many edits a run may hold.
constexpr auto kEntries = [] {
  std::array<FieldEntry, std::size(kOptions)> entries{};
  for (std::size_t k = 0; k < entries.size(); ++k)
    entries[k] = entryOfOption(kOptions[k].name);
  return entries;
}();

// The options of one entry: the table of fields tells which.
Step setNumber(Session &s, const Option &option, std::size_t at) {
  FieldEntry entry = kEntries[&option - kOptions];
  return storeNumber(s, option, at, 1, option.form, entry);
}

// The name becomes the first word of the value, cut to leave room for the
// zero byte that ends it.
Step setName(Session &s, const Option &, std::size_t at) {
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return toBeWritten();
  auto isSpace = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
  };
  std::size_t start = 0;
  while (start < text->size() && isSpace((*text)[start]))
    ++start;
  std::size_t stop = start;
  while (stop < text->size() && !isSpace((*text)[stop]))
    ++stop;
  std::size_t length = std::min(stop - start, kNameSize - 1);
  // Cut at the end of a whole UTF-8 character, never inside one.
  while (length < stop - start && length > 0 &&
         (static_cast<unsigned char>((*text)[start + length]) & 0xc0) == 0x80)
    --length;
  std::size_t more = stop;
  while (more < text->size() && isSpace((*text)[more]))
    ++more;
  if (more < text->size())
    s.note(s.args[at] + ": stores \"" + text->substr(start, length) +
           "\", the first word");
  else if (length < stop - start)
    s.note(s.args[at] + ": stores \"" + text->substr(start, length) +
           "\", the first " + std::to_string(length) + " bytes");
  std::memset(s.record.saveName, 0, kNameSize);
  std::memcpy(s.record.saveName, text->data() + start, length);
  return toBeWritten();
}

constexpr const Field &kItems = fieldNamed("playerItems");
constexpr const Field &kEquipment = fieldNamed("equipedItems");
constexpr const Field &kChests = fieldNamed("workingChests");

// The id that a table's name stands for, where text is one of its names;
// a name that two ids share is refused, and says which. Where the table
// names some, a text that is neither a number nor one of its names is
// refused too: a name mistyped would otherwise be read as no number, 0.
struct NamedId {
  std::optional<std::int64_t> id;
  std::string problem;
};
NamedId namedId(const NamedIds &names, const std::string &text,
                std::string_view what) {
  // A value that is a number and nothing else is that number, whatever a
  // table calls "3": a line written with numbers keeps its meaning.
  Number number = parseNumber(text, NumberForm::Integer);
  std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  if (number.status != NumberStatus::NoNumber &&
      (end == std::string::npos || number.used > end))
    return {};
  std::vector<std::int64_t> ids = idsNamed(names, text);
  if (ids.size() == 1)
    return {ids[0], ""};
  // Without names, a value is read by the classic rule, in part where it
  // must; with them, never in part: "2nd flor chest" is no chest 2.
  if (ids.empty() && names.empty())
    return {};
  if (ids.empty())
    return {std::nullopt,
            "no " + std::string(what) + " has this name in the name table"};
  std::string list;
  for (std::size_t k = 0; k < ids.size(); ++k)
    list += (k == 0                ? ""
             : k + 1 == ids.size() ? " and "
                                   : ", ") +
            std::to_string(ids[k]);
  return {std::nullopt, "the name table gives this name to " +
                            std::string(what) + "s " + list};
}

// An index below count: a name of the table, or as readIndex reads it.
std::optional<std::size_t> readNamedIndex(Session &s, std::size_t at,
                                          std::size_t k, std::size_t count,
                                          const NamedIds &names,
                                          std::string_view what,
                                          std::string &problem) {
  NamedId named = namedId(names, s.args[at + k], what);
  if (named.id)
    return static_cast<std::size_t>(*named.id);
  if (!named.problem.empty()) {
    problem = named.problem;
    return std::nullopt;
  }
  return readIndex(s, at, k, count);
}

Step setItem(Session &s, const Option &option, std::size_t at) {
  const std::string *item = valueAt(s, at, 1);
  if (!item)
    return toBeWritten();
  std::string ambiguous;
  std::optional<std::size_t> index =
      readNamedIndex(s, at, 1, kItems.count, s.names.items, "item", ambiguous);
  if (!ambiguous.empty())
    return toBeWritten(complaint(option, *item, ambiguous));
  if (!index)
    return toBeWritten(complaint(option, *item, noSuch(kItems)));
  FieldEntry entry = entryAt(kItems, *index);
  return storeNumber(s, option, at, 2, NumberForm::Integer, entry);
}

Step setAllItems(Session &s, const Option &option, std::size_t at) {
  return storeNumber(s, option, at, 1, NumberForm::Integer, entryAt(kItems, 0),
                     kItems.count);
}

// A slot is a number or a member's name, in any case.
Step setEquipment(Session &s, const Option &option, std::size_t at) {
  const std::string *slot = valueAt(s, at, 1);
  if (!slot)
    return toBeWritten();
  const std::size_t count = kEquipment.count;
  std::size_t index = indexOfName(kEquipment.names, *slot, /*anyCase=*/true);
  Number number = parseNumber(*slot, NumberForm::Integer);
  if (index == count && number.status == NumberStatus::Read &&
      number.value >= 0 && number.value < static_cast<std::int64_t>(count)) {
    notePart(s, at, 1, number);
    index = static_cast<std::size_t>(number.value);
  }
  if (index == count)
    return toBeWritten(complaint(
        option, *slot,
        noSuch(kEquipment, ", or " + std::string(kEquipment.names[0]) + " to " +
                               std::string(kEquipment.names[count - 1]))));
  FieldEntry entry = entryAt(kEquipment, index);
  if (const std::string *value = valueAt(s, at, 2)) {
    NamedId named = namedId(s.names.equipment[index], *value, "value");
    if (!named.problem.empty())
      return toBeWritten(complaint(option, *value, named.problem));
    if (named.id) {
      storeEntry(s.record, kEquipment, index,
                 static_cast<std::uint32_t>(*named.id));
      return toBeWritten();
    }
  }
  return storeNumber(s, option, at, 2, NumberForm::Integer, entry);
}

// A chest's status: 0 or 1, where one that holds no number counts as 0;
// any other is none.
std::optional<bool> readStatus(Session &s, std::size_t at, std::size_t k) {
  Number number = parseNumber(s.args[at + k], NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber)
    s.note(asTyped(s, at, k) + ": holds no number; taken as 0");
  if (number.status == NumberStatus::Read)
    notePart(s, at, k, number);
  std::int64_t value = number.status == NumberStatus::Read ? number.value : 0;
  if (number.status == NumberStatus::OutOfRange || (value != 0 && value != 1))
    return std::nullopt;
  return value == 1;
}

// A status other than 0 or 1 ends the run: what follows it on the command
// line was most likely written for another meaning of the arguments.
Step badStatus(const Option &option, const std::string &status) {
  return stopRun(complaint(option, status, "chest status must be 0 or 1"));
}

Step setChest(Session &s, const Option &option, std::size_t at) {
  const std::string *chest = valueAt(s, at, 1);
  const std::string *status = valueAt(s, at, 2);
  if (!chest || !status)
    return {};
  std::optional<bool> opened = readStatus(s, at, 2);
  if (!opened)
    return badStatus(option, *status);
  std::string ambiguous;
  std::optional<std::size_t> index = readNamedIndex(
      s, at, 1, kChests.count, s.names.chests, "chest", ambiguous);
  if (!ambiguous.empty())
    return toBeWritten(complaint(option, *chest, ambiguous));
  if (!index)
    return toBeWritten(complaint(option, *chest, noSuch(kChests)));
  storeEntry(s.record, kChests, *index, *opened ? 1 : 0);
  return toBeWritten();
}

Step setAllChests(Session &s, const Option &option, std::size_t at) {
  const std::string *status = valueAt(s, at, 1);
  if (!status)
    return {};
  std::optional<bool> opened = readStatus(s, at, 1);
  if (!opened)
    return badStatus(option, *status);
  for (std::size_t k = 0; k < kChests.count; ++k)
    storeEntry(s.record, kChests, k, *opened ? 1 : 0);
  return toBeWritten();
}

Step showChest(Session &s, const Option &option, std::size_t at) {
  const std::string *chest = valueAt(s, at, 1);
  if (!chest)
    return {};
  std::string ambiguous;
  std::optional<std::size_t> index = readNamedIndex(
      s, at, 1, kChests.count, s.names.chests, "chest", ambiguous);
  if (!ambiguous.empty())
    return failedEntry(complaint(option, *chest, ambiguous));
  if (!index)
    return failedEntry(complaint(option, *chest, noSuch(kChests)));
  // No line break: a run of checks reads as one line.
  s.out << (loadEntry(s.record, kChests, *index) ? "Chest status: opened"
                                                 : "Chest status: not opened");
  return {};
}

// An unreadable FILE is reported, and the run goes on: nothing is lost.
Step showDiff(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  saveData other;
  // Compared with a file that is not there, every record would differ from
  // zeros: more likely a name mistyped than a save to be made.
  if (SaveFailure failure = s.target.read(*name, other, false))
    return failedEntry(describe(*name, failure));
  writeDiff(other, s.record, "", s.out, s.terminal, &s.names);
  return {};
}

Step showJson(Session &s, const Option &, std::size_t) {
  writeJson(s.record, s.out, s.terminal);
  return {};
}

// What a document that is not there was to be, for the line that says so:
// the option that names it, and what it reads.
struct Missing {
  std::string option, what;
};

// The text of a document the player wrote, in UTF-8, or why it cannot be
// read; label names it there.
std::optional<Diagnostic> readText(Session &s, const std::string &name,
                                   const std::string &label, std::string &text,
                                   const Missing &missing) {
  SaveFailure failure;
  if (name == "-" && s.input) {
    text = std::move(*s.input);
    failure = s.inputFailure;
    s.input.reset();
  } else {
    failure = readDocument(name, kMaxDocument, text);
  }
  if (failure.code == std::errc::no_such_file_or_directory &&
      !missing.option.empty())
    return problemOf(missing.option + ": " + label + ": " +
                     failure.code.message() + " (" + missing.what + ")");
  if (failure)
    return problemOf(label + ": " + failure.code.message());
  // A document saved as UTF-16 (PowerShell 5.1's ">") is read as its text.
  std::optional<std::string> utf8 = fromUtf16(text);
  if (!utf8)
    return problemOf(label +
                     ": broken UTF-16 text; save the document as UTF-8");
  text = std::move(*utf8);
  if (std::optional<InputProblem> wrong = notUtf8(text))
    return failureIn(label, text, *wrong);
  return std::nullopt;
}

// The document that the value after the option at at names, in text, and
// its name as a diagnostic gives it, in label; the step to end with where
// there is none, or it cannot be read: that ends the run.
std::optional<Step> documentAt(Session &s, std::size_t at, std::string &label,
                               std::string &text, const Missing &missing = {}) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return Step{};
  label = *name == "-" ? "standard input" : echoed(*name);
  if (std::optional<Diagnostic> problem =
          readText(s, *name, label, text, missing))
    return stopRun(*problem);
  return std::nullopt;
}

Step importJson(Session &s, const Option &, std::size_t at) {
  std::string label, text;
  if (std::optional<Step> end = documentAt(s, at, label, text))
    return *end;
  if (std::optional<InputProblem> wrong = applyJson(text, s.record))
    return stopRun(failureIn(label, text, *wrong));
  return toBeWritten();
}

// A table that cannot be read ends the run: the edits after it were
// written with its names in mind. One that is not there may be an old
// script's -name, which -names meant by its beginning before there was one.
Step loadNames(Session &s, const Option &, std::size_t at) {
  std::string label, text;
  if (std::optional<Step> end =
          documentAt(s, at, label, text,
                     {"-names", "a name table; -name sets the save's name"}))
    return *end;
  if (std::optional<InputProblem> wrong = readNameTable(text, s.names))
    return stopRun(failureIn(label, text, *wrong));
  return {};
}

// A switch for the whole run, wherever it stands: read before the walk.
Step runWide(Session &, const Option &, std::size_t) { return {}; }

// What carries out each action, in the order of Action.
constexpr Handler kHandlers[] = {
    openSave,    listRecord, setNumber,    setName,   setItem,
    setAllItems, setChest,   setAllChests, showChest, setEquipment,
    showJson,    showDiff,   importJson,   loadNames, runWide,
};
static_assert(std::size(kHandlers) == std::size_t(Action::RunWide) + 1,
              "each action has its handler");

Handler handlerOf(const Option &option) {
  return kHandlers[static_cast<std::size_t>(option.action)];
}

// Notes the entry at i as the walk reads it: an option known by its
// beginning only, or by two names; or, where it is neither an option nor
// any option's value, that it is passed over.
void noteEntry(Session &s, std::size_t i) {
  const std::string &entry = s.args[i];
  const Option *option = s.entries[i].option;
  if (!option) {
    if (!s.entries[i].isValue && i > 0)
      s.note(entry + (!entry.empty() && entry[0] == '-'
                          ? ": matches no option; passed over"
                          : ": passed over"));
    return;
  }
  std::string name = "-" + std::string(option->name), also;
  for (const Option &other : kOptions)
    if (&other != option && entry.compare(0, other.name.size() + 1,
                                          "-" + std::string(other.name)) == 0)
      also = "-" + std::string(other.name);
  // An option typed whole is itself, whatever shorter one it begins with.
  if (entry != name)
    s.note(entry + ": taken as " + name +
           (also.empty() ? "" : ", not " + also));
}

// The help a first entry asks for, printed; false where it asks for none.
bool helpAsked(const std::vector<std::string> &args, std::ostream &out) {
  std::string_view first =
      args.size() < 2 ? std::string_view() : std::string_view(args[1]);
  if (first == "--help" || first == "-help" || first == "-h")
    usage(out);
  else if (first == "--version")
    version(out);
  else if (first == "--names-template")
    writeNamesTemplate(out);
  else if (first.size() < 2 || first[0] != '-')
    help(out);
  else
    return false;
  return true;
}

// What a run says: its reports on standard output, counted, and its
// diagnostics on standard error (and as values to told, where it is
// given), and the status they come to.
class Reports {
public:
  Reports(std::ostream &out, std::ostream &err, bool joined,
          std::vector<Diagnostic> *told)
      : counted_(out.rdbuf()), shown_(&counted_), err_(err), joined_(joined),
        told_(told) {}

  std::ostream &shown() { return shown_; }
  std::uint64_t printed() const { return counted_.count(); }
  int status() const { return status_; }
  // Whether the last report left its line open (-schest's).
  void leftOpen(bool open) { lineOpen_ = open; }

  // Lines of a report, on a line of their own.
  void print(const std::string &lines) {
    shown_ << (lineOpen_ ? "\n" : "") << lines;
    lineOpen_ = false;
  }
  void tell(Diagnostic said) {
    // What was printed before comes first, on a terminal or in a file; a
    // line left open there is ended where the two are one.
    shown_.flush();
    err_ << (lineOpen_ && joined_ ? "\n" : "") << "Wendrake: " << said.text()
         << '\n';
    if (joined_)
      lineOpen_ = false;
    if (said.kind == Diagnostic::Kind::Failure)
      status_ = 1;
    if (told_)
      told_->push_back(std::move(said));
  }
  void note(std::string words) {
    tell({Diagnostic::Kind::Note, std::move(words), "", 0, 0});
  }
  void warn(std::string words) {
    tell({Diagnostic::Kind::Warning, std::move(words), "", 0, 0});
  }
  void report(std::string words) {
    tell({Diagnostic::Kind::Failure, std::move(words), "", 0, 0});
  }

private:
  CountedOutput counted_;
  std::ostream shown_;
  std::ostream &err_;
  bool joined_;
  std::vector<Diagnostic> *told_;
  bool lineOpen_ = false;
  int status_ = 0;
};

// The backups a run keeps, named as VERSION_CONTROL asks, for -backup and
// for files that are no save alike. A method that is none is an error only
// where -backup asks for one: its problem, and then nothing is written.
std::optional<std::string> backupsAsked(bool everyFile, Backups &backups) {
  const char *method = std::getenv("VERSION_CONTROL");
  std::optional<BackupMethod> chosen = backupMethodNamed(method);
  backups.everyFile = everyFile;
  if (everyFile && !chosen)
    return "VERSION_CONTROL: " + echoed(method) +
           ": not a backup method (none, off, numbered, t, existing, nil, "
           "simple, never)";
  backups.policy = {chosen.value_or(BackupMethod::Existing),
                    backupSuffix(std::getenv("SIMPLE_BACKUP_SUFFIX"),
                                 os::kSimpleBackupSuffix)};
  return std::nullopt;
}

// Tells a failure of the save path, if any, and each name it left.
void tellFailure(Reports &r, const std::string &name,
                 const SaveFailure &failure) {
  if (failure)
    r.report(describe(name, failure));
  for (std::string &words : leftBehind(failure))
    r.report(std::move(words));
}

// Tells what the last open or write of the target settled beside it.
void tellSettled(Session &s, Reports &r) {
  if (std::size_t swept = s.target.takeSwept())
    r.warn(echoed(s.target.name()) + ": removed " + std::to_string(swept) +
           (swept == 1 ? " temporary file" : " temporary files") +
           " that runs ended from outside had left in its folder");
  if (std::optional<SetAside> settled = s.target.takeSettled())
    r.warn(describeSettled(*settled, s.target.dry()));
}

// Writes the working record where a write is due, and tells all the write
// did, or in a dry run would do. Whether it went through.
bool commit(Session &s, Reports &r) {
  WriteOutcome outcome = s.target.commit(s.record);
  const SaveFailure &failure = outcome.failure;
  if (const std::optional<Target::Change> &change = s.target.change()) {
    std::ostringstream lines;
    writeDiff(change->was, change->now, echoed(s.target.name()) + ": ", lines,
              s.terminal, &s.names);
    if (!lines.str().empty())
      r.print(lines.str());
  }
  tellSettled(s, r);
  tellFailure(r, s.target.name(), failure);
  if (!outcome.keptOthers.empty())
    r.warn(echoed(s.target.name()) +
           ": another program saved it again while the run put its record "
           "there; its save before that is kept as " +
           echoed(outcome.keptOthers));
  if (const std::optional<KeptFile> &kept = s.target.kept())
    r.warn(describeKept(s.target.name(), *kept, s.target.dry()));
  if (const auto &numbered = s.target.numberedInstead())
    r.warn(echoed(s.target.name()) + ": its backup is " +
           echoed(backupPath(s.target.name(), numbered->backup)) +
           ", as the older backup " +
           echoed(backupPath(s.target.name(), numbered->older)) +
           " could not be set aside");
  return !failure;
}

// Leaves the file the run was editing, which lets go its locks: a lock
// file left is told. Whether it went well.
bool leave(Session &s, Reports &r) {
  SaveFailure failure = s.target.leave();
  tellFailure(r, s.target.name(), failure);
  return !failure && failure.left.empty();
}

// Ends the run: the file is left, and the status is what was reported.
int finish(Session &s, Reports &r) {
  leave(s, r);
  return r.status();
}

} // namespace

int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err, bool terminal, bool errTerminal, bool joined,
        const NameTable *names, std::vector<Diagnostic> *told) {
  if (helpAsked(args, out))
    return 0;
  Reports r(out, err, joined, told);

  // Each entry's option, found once: the switches for the whole run are
  // looked for before the walk, and a run may hold many thousand entries.
  // Entry 0 is one of them: the walk examines the program's name too, so a
  // switch there must hold for the run, or a program named -dry would write.
  const std::vector<Entry> entries = readEntries(args);
  auto given = [&entries](std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) {
      return e.option && e.option->name == name;
    });
  };
  Backups backups;
  if (std::optional<std::string> problem =
          backupsAsked(given("backup"), backups)) {
    r.report(*problem);
    return r.status();
  }

  Session s{args,     entries,      r.shown(),
            terminal, given("dry"), std::move(backups)};
  if (names)
    s.names = *names;
  // Notes cost nothing where none is shown: a run may hold many thousand
  // entries.
  const bool noting = errTerminal || s.target.dry();
  if (noting)
    s.note = [&r](const std::string &text) { r.note(echoed(text)); };

  bool opened = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Option *option = entries[i].option;
    if (noting)
      noteEntry(s, i);
    if (!option)
      continue;
    if (option->pending == Pending::Written && !commit(s, r))
      return finish(s, r);
    if (option->action == Action::Open) {
      opened = true;
      leave(s, r);
    }
    std::uint64_t before = r.printed();
    Step step = handlerOf(*option)(s, *option, i);
    if (option->action == Action::Open)
      tellSettled(s, r);
    // Only an entry that edits: one missing its value edits nothing.
    if (noting && !opened && step.writeDue && wendrake::edits(*option))
      s.note(args[i] + ": edits " + Target::kUnnamed +
             ", as no -o came before");
    // A report ends its line, but -schest's; an entry that printed nothing
    // leaves the line as it was.
    if (r.printed() != before)
      r.leftOpen(option->action == Action::ShowChest);
    if (step.problem) {
      if (!commit(s, r))
        return finish(s, r);
      r.tell(*step.problem);
      for (std::string &words : step.alsoFailed)
        r.report(std::move(words));
    }
    if (step.writeDue)
      s.target.markDue();
    if (step.stop)
      break;
  }
  commit(s, r);
  return finish(s, r);
}

} // namespace wendrake
