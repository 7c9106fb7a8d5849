#include "cli/session.h"

#include "formats/diff.h"
#include "formats/json.h"
#include "formats/listing.h"
#include "formats/merge.h"
#include "formats/numbers.h"
#include "formats/text.h"
#include "record/fields.h"
#include "save/document.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace wendrake {

namespace {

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
Step toBeWritten() {
  Step step;
  step.writeDue = true;
  return step;
}
Step toBeWritten(std::string problem) {
  Step step = toBeWritten();
  step.problem = problemOf(std::move(problem));
  return step;
}
// The entry failed, and the run goes on.
Step failedEntry(std::string problem) {
  return {problemOf(std::move(problem)), false, false, {}, ""};
}
Step stopRun(Diagnostic problem) {
  return {std::move(problem), false, true, {}, ""};
}
Step stopRun(std::string problem) {
  return {problemOf(std::move(problem)), false, true, {}, ""};
}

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

// An index below count. One that holds no number counts as 0; one out of
// range is none.
std::optional<std::size_t> readIndex(Session &s, std::size_t at, std::size_t k,
                                     std::size_t count) {
  Number number = parseNumber(s.args[at + k], NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber)
    return 0;
  if (number.status == NumberStatus::OutOfRange || number.value < 0 ||
      number.value >= static_cast<std::int64_t>(count))
    return std::nullopt;
  return static_cast<std::size_t>(number.value);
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
  if (number.status == NumberStatus::Read) {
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

} // namespace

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

namespace {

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
  std::string report;
  list(s.record, report, s.terminal);
  s.out.write(report);
  return {};
}

// The options of one entry: the table of fields tells which.
Step setNumber(Session &s, const Option &option, std::size_t at) {
  return storeNumber(s, option, at, 1, option.form, entryOf(option));
}

// The name becomes the first word of the value, cut to leave room for the
// zero byte that ends it.
Step setName(Session &s, const Option &, std::size_t at) {
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return toBeWritten();
  NameWord word = nameWord(*text);
  std::memset(s.record.saveName, 0, kNameSize);
  std::memcpy(s.record.saveName, text->data() + word.start, word.length);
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
      number.value >= 0 && number.value < static_cast<std::int64_t>(count))
    index = static_cast<std::size_t>(number.value);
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
std::optional<bool> readStatus(const Session &s, std::size_t at,
                               std::size_t k) {
  Number number = parseNumber(s.args[at + k], NumberForm::Integer);
  std::int64_t value = number.status == NumberStatus::Read ? number.value : 0;
  if (number.status == NumberStatus::OutOfRange || (value != 0 && value != 1))
    return std::nullopt;
  return value == 1;
}

// A status other than 0 or 1 ends the run: what follows it on the command
// line was most likely written for another meaning of the arguments.
Step badStatus(const Option &option, const std::string &status) {
  Step stop = stopRun(complaint(option, status, "chest status must be 0 or 1"));
  stop.why = "the status " + status + " is neither 0 nor 1";
  return stop;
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
  s.out.write(loadEntry(s.record, kChests, *index)
                  ? "Chest status: opened"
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
    return failedEntry("-diff: " + describe(*name, failure));
  std::string lines;
  writeDiff(other, s.record, "", lines, s.terminal, &s.names);
  s.out.write(lines);
  return {};
}

Step showJson(Session &s, const Option &, std::size_t) {
  std::string document;
  writeJson(s.record, document, s.terminal);
  s.out.write(document);
  return {};
}

// What a document that is not there was to be, for the line that says so.
struct Missing {
  std::string what;
};

// The text of a document the player wrote, in UTF-8, or why it cannot be
// read; label names it there, and named (the option and label) where it
// cannot be read at all.
std::optional<Diagnostic> readText(Session &s, const std::string &name,
                                   const std::string &label,
                                   const std::string &named, std::string &text,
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
      !missing.what.empty())
    return problemOf(named + ": " + failure.code.message() + " (" +
                     missing.what + ")");
  if (failure)
    return problemOf(named + ": " + failure.code.message());
  // A document saved as UTF-16 (PowerShell 5.1's ">") is read as its text.
  std::optional<std::string> utf8 = fromUtf16(text);
  if (!utf8)
    return problemOf(named +
                     ": broken UTF-16 text; save the document as UTF-8");
  text = std::move(*utf8);
  if (std::optional<InputProblem> wrong = notUtf8(text))
    return failureIn(label, text, *wrong);
  return std::nullopt;
}

// The document that the value after the option at `at` names, in text,
// and its name as a diagnostic gives it, in label; the step to end with
// where there is none, or it cannot be read: that ends the run.
std::optional<Step> documentAt(Session &s, std::size_t at, std::string &label,
                               std::string &text, const Missing &missing = {}) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return Step{};
  label = *name == "-" ? "standard input" : echoed(*name);
  const std::string named =
      "-" + std::string(s.entries[at].option->name) + ": " + label;
  if (std::optional<Diagnostic> problem =
          readText(s, *name, label, named, text, missing))
    return stopRun(*problem);
  return std::nullopt;
}

// The document applied where the record's members are as base's (the base
// document the run was given, applied on the save as it is): each member
// it changes from its base, set on the save as it is now, so that a save
// made meanwhile keeps every member the document left alone. One that the
// save changed too, to another value, refuses the import, each named.
Step importOnto(Session &s, std::size_t base, const std::string &label,
                const std::string &text) {
  std::string baseLabel, baseText;
  if (std::optional<Step> end = documentAt(s, base, baseLabel, baseText))
    return *end;
  saveData from = s.record;
  if (std::optional<InputProblem> wrong = applyJson(baseText, from))
    return stopRun(failureIn(baseLabel, baseText, *wrong));
  saveData mine = from;
  if (std::optional<InputProblem> wrong = applyJson(text, mine))
    return stopRun(failureIn(label, text, *wrong));
  saveData merged;
  std::vector<Conflict> both = mergeChanges(from, mine, s.record, merged);
  if (both.empty()) {
    s.record = merged;
    return toBeWritten();
  }
  Step stop =
      stopRun("-import: " + label + ": the save changed, since " + baseLabel +
              ", what the document changes too; nothing "
              "is applied");
  for (const Conflict &member : both)
    stop.alsoFailed.push_back("-import: " + label + ": " + member.path + ": " +
                              member.base + " in " + baseLabel + ", " +
                              member.theirs + " in the save, " + member.mine +
                              " in the document");
  return stop;
}

Step importJson(Session &s, const Option &, std::size_t at) {
  std::string label, text;
  if (std::optional<Step> end = documentAt(s, at, label, text))
    return *end;
  if (s.entries[at].base)
    return importOnto(s, s.entries[at].base, label, text);
  if (std::optional<InputProblem> wrong = applyJson(text, s.record))
    return stopRun(failureIn(label, text, *wrong));
  return toBeWritten();
}

// A table that cannot be read ends the run: the edits after it were
// written with its names in mind. One that is not there may be an old
// script's -name, which -names meant by its beginning before there was one.
Step loadNames(Session &s, const Option &, std::size_t at) {
  std::string label, text;
  if (std::optional<Step> end = documentAt(
          s, at, label, text, {"a name table; -name sets the save's name"}))
    return *end;
  if (std::optional<InputProblem> wrong = readNameTable(text, s.names))
    return stopRun(failureIn(label, text, *wrong));
  return {};
}

// A switch for the whole run, wherever it stands, read before the walk; or
// a -base, which the -import beside it reads.
Step passOn(Session &, const Option &, std::size_t) { return {}; }

// What carries out each action, in the order of Action.
constexpr Handler kHandlers[] = {
    openSave,   listRecord,   setNumber, setName,      setItem,  setAllItems,
    setChest,   setAllChests, showChest, setEquipment, showJson, showDiff,
    importJson, loadNames,    passOn,    passOn,
};
static_assert(std::size(kHandlers) == std::size_t(Action::RunWide) + 1,
              "each action has its handler");

} // namespace

Handler handlerOf(const Option &option) {
  return kHandlers[static_cast<std::size_t>(option.action)];
}

} // namespace wendrake
