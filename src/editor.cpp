#include "editor.h"

#include "Osl.h"
#include "diff.h"
#include "fields.h"
#include "json.h"
#include "listing.h"
#include "numbers.h"
#include "savefile.h"
#include "system.h"
#include "text.h"
#include "usage.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace {

// The state of one run.
struct Session {
  Session(const std::vector<std::string> &args, std::ostream &out,
          bool terminal)
      : args(args), out(out), terminal(terminal) {}

  const std::vector<std::string> &args;
  std::ostream &out;
  bool terminal;
  saveData Data = saveData(); // the working record
  SaveFile file;              // where every edit is written
  // Edits change Data only; it reaches the file before the run shows
  // anything, opens another file, stops, or ends.
  bool unsaved = false;
  Backups backups;
  // With -dry nothing is written: each save the run would have written is
  // kept here, under the name it was given, as the run would leave it.
  bool dry = false;
  std::map<std::string, saveData> wouldLeave;
  // For each entry: whether an edit follows it before the next -o, and
  // whether an -import - does. An -o whose file is edited locks its
  // folder, after reading any document from standard input: the run that
  // writes that document may be reading the same folder.
  std::vector<bool> editsAhead, importsInputAhead;
  std::optional<std::string> input; // standard input, read ahead
  SaveFailure inputFailure;
};

// The save name holds, or would hold in a dry run, at this point.
SaveFailure readAsLeft(const Session &s, const std::string &name,
                       saveData &record) {
  auto left = s.wouldLeave.find(name);
  if (left == s.wouldLeave.end())
    return readSave(name, record);
  record = left->second;
  return {};
}

// What an option asks of the walk once it has been carried out.
struct Step {
  std::string problem; // a line for standard error; empty when all went well
  bool save = false;   // the record is to be written to the target file
  bool stop = false;   // examine no later entry
};

// The record was edited (or at least is to be written as if it were).
Step edited(std::string problem = "") { return {problem, true, false}; }
Step stopRun(std::string problem) { return {problem, false, true}; }

struct Option;
using Handler = Step (*)(Session &, const Option &, std::size_t at);

// Whether the edits still pending are written before an option runs: so
// they are before anything is shown or another file is opened, and not
// before another edit, so that a run of edits is written once.
enum class Pending { Written, Kept };

struct Option {
  std::string_view name; // without its leading "-"
  Handler handler;
  Pending pending;
  std::string_view values; // as the full help shows them
  std::string_view meaning;
  // For the options that set one number: how it is read.
  NumberForm form = NumberForm::Decimal;
};

// The entry k places after the option at position at, if there is one.
const std::string *valueAt(const Session &s, std::size_t at, std::size_t k) {
  return at + k < s.args.size() ? &s.args[at + k] : nullptr;
}

std::string complaint(const Option &option, const std::string &text,
                      const std::string &reason) {
  return "-" + std::string(option.name) + ": " + shellQuoted(text) + ": " +
         reason;
}

std::string outOfRange(const Option &option, const std::string &text) {
  return complaint(option, text, "number out of range");
}

std::string describe(const std::string &name, const SaveFailure &failure) {
  return shellQuoted(name) + ": " +
         (failure.step.empty() ? "" : failure.step + ": ") +
         failure.code.message();
}

// An index below count. One that holds no number counts as 0; one out of
// range is none.
std::optional<std::size_t> readIndex(const std::string &text,
                                     std::size_t count) {
  Number number = parseNumber(text, NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber)
    return 0;
  if (number.status == NumberStatus::OutOfRange || number.value < 0 ||
      number.value >= static_cast<std::int64_t>(count))
    return std::nullopt;
  return static_cast<std::size_t>(number.value);
}

// Stores the number that text holds in form, if any, as entry and the
// count - 1 entries after it. A value that holds no number leaves them as
// they were; either way the record is written.
Step storeNumber(saveData &record, const Option &option,
                 const std::string *text, NumberForm form, Entry entry,
                 std::size_t count = 1) {
  if (!text)
    return edited();
  Number number = parseNumber(*text, form);
  if (number.status == NumberStatus::OutOfRange)
    return edited(outOfRange(option, *text));
  if (number.status == NumberStatus::Read)
    for (std::size_t k = 0; k < count; ++k)
      storeEntry(record, *entry.field, entry.index + k, toWord(number));
  return edited();
}

// The text of an index out of range: "no such item (0 to 44)".
std::string noSuch(const Field &field, std::string_view more = "") {
  return "no such " + std::string(field.entry) + " (0 to " +
         std::to_string(field.count - 1) + std::string(more) + ")";
}

// A document is small; one past this is no save's.
constexpr std::size_t kMaxDocument = 1 << 20;

Step openSave(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  bool toWrite = !s.dry && s.editsAhead[at];
  if (toWrite && s.importsInputAhead[at] && !s.input) {
    s.input.emplace();
    s.inputFailure = readDocument("-", kMaxDocument, *s.input);
  }
  // Going on would write an all-zero record over a save we could not read.
  if (SaveFailure failure = s.file.open(*name, s.Data, toWrite))
    return stopRun(describe(*name, failure));
  // A dry run goes on from what a real run would have written there, and
  // until it would write, the file would hold what was just read.
  if (s.dry) {
    auto [left, first] = s.wouldLeave.emplace(*name, s.Data);
    if (!first)
      s.Data = left->second;
  }
  return {};
}

Step listRecord(Session &s, const Option &, std::size_t) {
  list(s.Data, s.out, s.terminal);
  return {};
}

// The options of one entry: the table of fields tells which.
Step setNumber(Session &s, const Option &option, std::size_t at) {
  return storeNumber(s.Data, option, valueAt(s, at, 1), option.form,
                     entryOfOption(option.name));
}

// The name becomes the first word of the value, cut to leave room for the
// zero byte that ends it.
Step setName(Session &s, const Option &, std::size_t at) {
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return edited();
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
  std::memset(s.Data.saveName, 0, kNameSize);
  std::memcpy(s.Data.saveName, text->data() + start, length);
  return edited();
}

constexpr const Field &kItems = fieldNamed("playerItems");
constexpr const Field &kEquipment = fieldNamed("equipedItems");
constexpr const Field &kChests = fieldNamed("workingChests");

Step setItem(Session &s, const Option &option, std::size_t at) {
  const std::string *item = valueAt(s, at, 1);
  if (!item)
    return edited();
  std::optional<std::size_t> index = readIndex(*item, kItems.count);
  if (!index)
    return edited(complaint(option, *item, noSuch(kItems)));
  return storeNumber(s.Data, option, valueAt(s, at, 2), NumberForm::Integer,
                     entryAt(kItems, *index));
}

Step setAllItems(Session &s, const Option &option, std::size_t at) {
  return storeNumber(s.Data, option, valueAt(s, at, 1), NumberForm::Integer,
                     entryAt(kItems, 0), kItems.count);
}

// A slot is a number or a member's name, in any case.
Step setEquipment(Session &s, const Option &option, std::size_t at) {
  const std::string *slot = valueAt(s, at, 1);
  if (!slot)
    return edited();
  const std::size_t count = kEquipment.count;
  std::size_t index = indexOfName(kEquipment.names, *slot, /*anyCase=*/true);
  Number number = parseNumber(*slot, NumberForm::Integer);
  if (index == count && number.status == NumberStatus::Read &&
      number.value >= 0 && number.value < static_cast<std::int64_t>(count))
    index = static_cast<std::size_t>(number.value);
  if (index == count)
    return edited(complaint(
        option, *slot,
        noSuch(kEquipment, ", or " + std::string(kEquipment.names[0]) + " to " +
                               std::string(kEquipment.names[count - 1]))));
  return storeNumber(s.Data, option, valueAt(s, at, 2), NumberForm::Integer,
                     entryAt(kEquipment, index));
}

// A chest's status: 0 or 1, where one that holds no number counts as 0;
// any other is none.
std::optional<bool> readStatus(const std::string &text) {
  Number number = parseNumber(text, NumberForm::Integer);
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
  std::optional<bool> opened = readStatus(*status);
  if (!opened)
    return badStatus(option, *status);
  std::optional<std::size_t> index = readIndex(*chest, kChests.count);
  if (!index)
    return edited(complaint(option, *chest, noSuch(kChests)));
  storeEntry(s.Data, kChests, *index, *opened ? 1 : 0);
  return edited();
}

Step setAllChests(Session &s, const Option &option, std::size_t at) {
  const std::string *status = valueAt(s, at, 1);
  if (!status)
    return {};
  std::optional<bool> opened = readStatus(*status);
  if (!opened)
    return badStatus(option, *status);
  for (std::size_t k = 0; k < kChests.count; ++k)
    storeEntry(s.Data, kChests, k, *opened ? 1 : 0);
  return edited();
}

Step showChest(Session &s, const Option &option, std::size_t at) {
  const std::string *chest = valueAt(s, at, 1);
  if (!chest)
    return {};
  std::optional<std::size_t> index = readIndex(*chest, kChests.count);
  if (!index)
    return {complaint(option, *chest, noSuch(kChests))};
  // No line break: a run of checks reads as one line.
  s.out << (loadEntry(s.Data, kChests, *index) ? "Chest status: opened"
                                               : "Chest status: not opened");
  return {};
}

// An unreadable FILE is reported, and the run goes on: nothing is lost.
Step showDiff(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  saveData other;
  if (SaveFailure failure = readAsLeft(s, *name, other))
    return {describe(*name, failure)};
  writeDiff(other, s.Data, "", s.out, s.terminal);
  return {};
}

Step showJson(Session &s, const Option &, std::size_t) {
  writeJson(s.Data, s.out, s.terminal);
  return {};
}

Step importJson(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  std::string label = *name == "-" ? "standard input" : shellQuoted(*name);
  std::string text;
  SaveFailure failure;
  if (*name == "-" && s.input) {
    text = std::move(*s.input);
    failure = s.inputFailure;
    s.input.reset();
  } else {
    failure = readDocument(*name, kMaxDocument, text);
  }
  if (failure)
    return stopRun(label + ": " + failure.code.message());
  if (std::optional<std::string> wrong = applyJson(text, s.Data))
    return stopRun(label + ":" + *wrong);
  return edited();
}

// The path of the backup named backup beside the file at path.
std::string backupPath(const std::string &path, const std::string &backup) {
  std::string::size_type slash = os::lastSeparator(path);
  return slash == std::string::npos ? backup
                                    : path.substr(0, slash + 1) + backup;
}

// A switch for the whole run, wherever it stands: read before the walk.
Step runWide(Session &, const Option &, std::size_t) { return {}; }

constexpr NumberForm kDecimal = NumberForm::Decimal;
constexpr NumberForm kInteger = NumberForm::Integer;
constexpr NumberForm kUnsigned = NumberForm::Unsigned;
constexpr Pending kKept = Pending::Kept;
constexpr Pending kWritten = Pending::Written;

// Every option, in the order of the help.
constexpr Option kOptions[] = {
    {"o", openSave, kWritten, "FILE",
     "open FILE; later edits are written to it"},
    {"list", listRecord, kWritten, "", "print a report of the record"},
    {"x", setNumber, kKept, "DECIMAL", "set the X position", kDecimal},
    {"y", setNumber, kKept, "DECIMAL", "set the Y position", kDecimal},
    {"map", setNumber, kKept, "INTEGER", "set the current map, counted from 0",
     kInteger},
    {"hp", setNumber, kKept, "INTEGER", "set the hit points", kInteger},
    {"maxhp", setNumber, kKept, "INTEGER", "set the maximum hit points",
     kInteger},
    {"mp", setNumber, kKept, "INTEGER", "set the magic points", kInteger},
    {"maxmp", setNumber, kKept, "INTEGER", "set the maximum magic points",
     kInteger},
    {"name", setName, kKept, "WORD", "set the save's name to its first word"},
    {"str", setNumber, kKept, "INTEGER", "set the strength", kInteger},
    {"gold", setNumber, kKept, "INTEGER", "set the money", kInteger},
    {"agi", setNumber, kKept, "INTEGER", "set the agility", kInteger},
    {"def", setNumber, kKept, "INTEGER", "set the defence", kInteger},
    {"vit", setNumber, kKept, "INTEGER", "set the vitality", kInteger},
    {"int", setNumber, kKept, "INTEGER", "set the intelligence", kInteger},
    {"dex", setNumber, kKept, "INTEGER", "set the dexterity", kInteger},
    {"exp", setNumber, kKept, "INTEGER", "set the experience", kInteger},
    {"expr", setNumber, kKept, "INTEGER",
     "set the experience to the next level", kInteger},
    {"lvl", setNumber, kKept, "INTEGER", "set the character level", kInteger},
    {"event", setNumber, kKept, "INTEGER", "set the event index", kInteger},
    {"time", setNumber, kKept, "UNSIGNED", "set the play time", kUnsigned},
    {"item", setItem, kKept, "ITEM QUANTITY",
     "set the quantity held of item 0 to 44"},
    {"allitems", setAllItems, kKept, "QUANTITY",
     "set the quantity held of every item"},
    {"chest", setChest, kKept, "CHEST STATUS",
     "mark chest 0 to 24 opened (1) or not opened (0)"},
    {"allchests", setAllChests, kKept, "STATUS",
     "mark every chest opened (1) or not opened (0)"},
    {"schest", showChest, kWritten, "CHEST",
     "print whether chest 0 to 24 has been opened"},
    {"equip", setEquipment, kKept, "SLOT VALUE",
     "set equipment slot 0 to 14, or WEAPON_SWORD to ORB"},
    {"json", showJson, kWritten, "", "print every field of the record as JSON"},
    {"diff", showDiff, kWritten, "FILE",
     "print each field in which the record differs from FILE"},
    {"import", importJson, kKept, "FILE",
     "apply a JSON document; FILE - is standard input"},
    {"backup", runWide, kKept, "", "keep each file as the run found it"},
    {"dry", runWide, kKept, "",
     "write nothing; print what each write would change"},
};

// Each option that sets one number names an entry of the table of fields,
// and each option the table names is here.
constexpr bool optionsMatchTheFields() {
  for (const Option &option : kOptions)
    if ((option.handler == setNumber) != bool(entryOfOption(option.name)))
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
          option.name != field.option || field.kind == Kind::Text)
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

// An option is named by any entry that starts with "-" and its name, so
// -open is -o. Where two names match, as -exp and -expr do for -expr, the
// longer is meant.
const Option *findOption(std::string_view entry) {
  if (entry.empty() || entry[0] != '-')
    return nullptr;
  entry.remove_prefix(1);
  const Option *found = nullptr;
  for (const Option &option : kOptions)
    if (entry.substr(0, option.name.size()) == option.name &&
        (!found || option.name.size() > found->name.size()))
      found = &option;
  return found;
}

} // namespace

std::string_view optionNamed(std::string_view entry) {
  const Option *option = findOption(entry);
  return option ? option->name : std::string_view();
}

std::vector<OptionHelp> optionHelp() {
  std::vector<OptionHelp> options;
  for (const Option &option : kOptions)
    options.push_back({option.name, option.values, option.meaning});
  return options;
}

int wendrake::run(const std::vector<std::string> &args, std::ostream &out,
                  std::ostream &err, bool terminal) {
  std::string_view first =
      args.size() < 2 ? std::string_view() : std::string_view(args[1]);
  if (first == "--help" || first == "-help" || first == "-h") {
    wendrake::usage(out);
    return 0;
  }
  if (first == "--version") {
    wendrake::version(out);
    return 0;
  }
  if (first.size() < 2 || first[0] != '-') {
    help(out);
    return 0;
  }

  Session s{args, out, terminal};
  s.file.target("un-named.sav");
  int status = 0;
  auto warn = [&](const std::string &text) {
    // What was printed before comes first, on a terminal or in a file.
    out.flush();
    err << "Wendrake: " << text << '\n';
  };
  auto report = [&](const std::string &problem) {
    warn(problem);
    status = 1;
  };

  // Backups are named as VERSION_CONTROL asks, for -backup and for files
  // longer than a save alike; a method that is none is an error only
  // where -backup asks for one, and then nothing is written at all.
  const char *method = std::getenv("VERSION_CONTROL");
  std::optional<BackupMethod> chosen = backupMethodNamed(method);
  // Each entry's option, found once: the switches for the whole run are
  // looked for before the walk, and a run may hold many thousand entries.
  // Entry 0 is one of them: the walk examines the program's name too, so a
  // switch there must hold for the run, or a program named -dry would write.
  std::vector<const Option *> options(args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    options[i] = findOption(args[i]);
  auto given = [&options](std::string_view name) {
    return std::any_of(options.begin(), options.end(),
                       [&](const Option *o) { return o && o->name == name; });
  };
  s.backups.everyFile = given("backup");
  s.dry = given("dry");
  s.editsAhead.assign(args.size(), false);
  s.importsInputAhead.assign(args.size(), false);
  bool edits = false, importsInput = false;
  for (std::size_t i = args.size(); i-- > 0;) {
    s.editsAhead[i] = edits;
    s.importsInputAhead[i] = importsInput;
    const Option *option = options[i];
    if (!option)
      continue;
    if (option->handler == openSave) {
      edits = importsInput = false;
    } else if (option->pending == Pending::Kept && option->handler != runWide) {
      edits = true;
      importsInput =
          importsInput || (option->handler == importJson &&
                           i + 1 < args.size() && args[i + 1] == "-");
    }
  }
  if (s.backups.everyFile && !chosen) {
    report("VERSION_CONTROL: " + shellQuoted(method) +
           ": not a backup method (none, off, numbered, t, existing, nil, "
           "simple, never)");
    return status;
  }
  s.backups.policy = {chosen.value_or(BackupMethod::Existing),
                      backupSuffix(std::getenv("SIMPLE_BACKUP_SUFFIX"))};

  // Instead of writing, a dry run tells what the write would change in
  // the file as it stands, or as the run would have left it.
  auto tellWrite = [&] {
    const std::string &name = s.file.name();
    saveData left;
    if (SaveFailure failure = readAsLeft(s, name, left)) {
      report(describe(name, failure));
      return false;
    }
    saveData written = asWritten(s.Data);
    writeDiff(left, written, shellQuoted(name) + ": ", out, terminal);
    s.wouldLeave[name] = written;
    return true;
  };
  auto commit = [&] {
    if (!s.unsaved)
      return true;
    s.unsaved = false;
    if (s.dry)
      return tellWrite();
    SaveFailure failure = s.file.write(s.Data, &s.backups);
    if (failure)
      report(describe(s.file.name(), failure));
    // Not a failure: the old bytes are safe, and the user is told where.
    if (const std::optional<KeptFile> &kept = s.backups.kept)
      warn(shellQuoted(s.file.name()) + ": " + std::to_string(kept->size) +
           (kept->size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
           " than a save; the old file is kept as " +
           (kept->throughLink
                ? shellQuoted(kept->backup) + " beside the file it links to"
                : shellQuoted(backupPath(s.file.name(), kept->backup))));
    return !failure;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Option *option = options[i];
    if (!option)
      continue;
    if (option->pending == Pending::Written && !commit())
      return status;
    Step step = option->handler(s, *option, i);
    if (!step.problem.empty()) {
      if (!commit())
        return status;
      report(step.problem);
    }
    s.unsaved = s.unsaved || step.save;
    if (step.stop)
      break;
  }
  commit();
  return status;
}
