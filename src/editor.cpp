#include "editor.h"

#include "Osl.h"
#include "listing.h"
#include "numbers.h"
#include "savefile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

// The state of one run.
struct Session {
  const std::vector<std::string> &args;
  std::ostream &out;
  saveData Data;        // the working record
  std::string filename; // where every edit is written
};

// What an option asks of the walk once it has been carried out.
struct Step {
  std::string problem; // a line for standard error; empty when all went well
  bool save = false;   // write the working record to the target file
  bool stop = false;   // examine no later entry
};

Step saveRecord(std::string problem = "") { return {problem, true, false}; }
Step stopRun(std::string problem) { return {problem, false, true}; }

struct Option;
using Handler = Step (*)(Session &, const Option &, std::size_t at);

struct Option {
  std::string_view name; // without its leading "-"
  Handler handler;
  // For the options that set one number: how it is read and where the
  // field starts in the record.
  NumberForm form = NumberForm::Decimal;
  std::size_t offset = 0;
};

// The entry k places after the option at position at, if there is one.
const std::string *valueAt(const Session &s, std::size_t at, std::size_t k) {
  return at + k < s.args.size() ? &s.args[at + k] : nullptr;
}

std::string complaint(const Option &option, const std::string &text,
                      const std::string &reason) {
  return "-" + std::string(option.name) + ": " + text + ": " + reason;
}

std::string outOfRange(const Option &option, const std::string &text) {
  return complaint(option, text, "number out of range");
}

// Reads an item or chest number below count. One that holds no number
// counts as 0; one out of range gives false and touches nothing.
bool readIndex(const std::string &text, std::size_t count, std::size_t &index) {
  Number number = parseNumber(text, NumberForm::Integer);
  if (number.status == NumberStatus::NoNumber) {
    index = 0;
    return true;
  }
  if (number.status == NumberStatus::OutOfRange || number.value < 0 ||
      number.value >= static_cast<std::int64_t>(count))
    return false;
  index = static_cast<std::size_t>(number.value);
  return true;
}

Step openSave(Session &s, const Option &, std::size_t at) {
  const std::string *name = valueAt(s, at, 1);
  if (!name)
    return {};
  std::error_code ec;
  s.Data = load(*name, ec);
  s.filename = *name;
  // Going on would write an all-zero record over a save we could not read.
  if (ec)
    return stopRun(*name + ": " + ec.message());
  return {};
}

Step listRecord(Session &s, const Option &, std::size_t) {
  list(s.Data, s.out);
  return {};
}

Step setNumber(Session &s, const Option &option, std::size_t at) {
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return saveRecord();
  Number number = parseNumber(*text, option.form);
  if (number.status == NumberStatus::OutOfRange)
    return saveRecord(outOfRange(option, *text));
  if (number.status == NumberStatus::Read) {
    // Every number field is a 32-bit word of the record's file form, so
    // its bytes go in at the field's offset, signed or not.
    std::uint32_t word = toWord(number);
    std::memcpy(reinterpret_cast<unsigned char *>(&s.Data) + option.offset,
                &word, sizeof word);
  }
  return saveRecord();
}

// The name becomes the first word of the value, cut to leave room for the
// zero byte that ends it.
Step setName(Session &s, const Option &, std::size_t at) {
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return saveRecord();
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
  return saveRecord();
}

Step setItem(Session &s, const Option &option, std::size_t at) {
  const std::string *item = valueAt(s, at, 1);
  const std::string *quantity = valueAt(s, at, 2);
  if (!item || !quantity)
    return saveRecord();
  std::size_t index;
  if (!readIndex(*item, kItemCount, index))
    return saveRecord(complaint(option, *item, "no such item (0 to 44)"));
  Number number = parseNumber(*quantity, NumberForm::Integer);
  if (number.status == NumberStatus::OutOfRange)
    return saveRecord(outOfRange(option, *quantity));
  if (number.status == NumberStatus::Read)
    s.Data.playerItems[index] = static_cast<std::int32_t>(number.value);
  return saveRecord();
}

// A status other than 0 or 1 ends the run: what follows it on the command
// line was most likely written for another meaning of the arguments.
Step setChest(Session &s, const Option &option, std::size_t at) {
  const std::string *chest = valueAt(s, at, 1);
  const std::string *status = valueAt(s, at, 2);
  if (!chest || !status)
    return {};
  // A status that holds no number counts as 0.
  Number number = parseNumber(*status, NumberForm::Integer);
  std::int64_t opened = number.status == NumberStatus::Read ? number.value : 0;
  if (number.status == NumberStatus::OutOfRange || opened < 0 || opened > 1)
    return stopRun(complaint(option, *status, "chest status must be 0 or 1"));
  std::size_t index;
  if (!readIndex(*chest, kChestCount, index))
    return saveRecord(complaint(option, *chest, "no such chest (0 to 24)"));
  s.Data.workingChests[index] = opened == 1 ? 1 : 0;
  return saveRecord();
}

Step showChest(Session &s, const Option &option, std::size_t at) {
  const std::string *chest = valueAt(s, at, 1);
  if (!chest)
    return {};
  std::size_t index;
  if (!readIndex(*chest, kChestCount, index))
    return {complaint(option, *chest, "no such chest (0 to 24)")};
  // No line break: a run of checks reads as one line.
  s.out << (s.Data.workingChests[index] ? "Chest status: opened"
                                        : "Chest status: not opened");
  return {};
}

constexpr std::size_t statOffset(Attr stat) {
  return offsetof(saveData, playerStats) + stat * sizeof(std::int32_t);
}

constexpr NumberForm kDecimal = NumberForm::Decimal;
constexpr NumberForm kInteger = NumberForm::Integer;
constexpr NumberForm kUnsigned = NumberForm::Unsigned;

// Every option, in the order in which they are tried.
const Option kOptions[] = {
    {"o", openSave},
    {"list", listRecord},
    {"x", setNumber, kDecimal, offsetof(saveData, posX)},
    {"y", setNumber, kDecimal, offsetof(saveData, posY)},
    {"map", setNumber, kInteger, offsetof(saveData, curLevel)},
    {"hp", setNumber, kInteger, statOffset(HP)},
    {"maxhp", setNumber, kInteger, statOffset(MAX_HP)},
    {"mp", setNumber, kInteger, statOffset(MP)},
    {"maxmp", setNumber, kInteger, statOffset(MAX_MP)},
    {"name", setName},
    {"str", setNumber, kInteger, statOffset(STR)},
    {"gold", setNumber, kInteger, statOffset(GOLD)},
    {"agi", setNumber, kInteger, statOffset(AGI)},
    {"def", setNumber, kInteger, statOffset(DEF)},
    {"vit", setNumber, kInteger, statOffset(VIT)},
    {"int", setNumber, kInteger, statOffset(INT)},
    {"dex", setNumber, kInteger, statOffset(DEX)},
    {"exp", setNumber, kInteger, statOffset(EXP)},
    {"expr", setNumber, kInteger, statOffset(EXP_TO_NEXT)},
    {"lvl", setNumber, kInteger, statOffset(LEVEL)},
    {"event", setNumber, kInteger, offsetof(saveData, curEvent)},
    {"time", setNumber, kUnsigned, offsetof(saveData, timePlayed)},
    {"item", setItem},
    {"chest", setChest},
    {"schest", showChest},
};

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

void help(std::ostream &out) {
  out << "Wendrake: Ostrelune save file editor\n"
         "Usage: Wendrake [-parameter] [value], for example: Wendrake -o "
         "Osl0.sav\n"
         "Available parameters:\n"
         " -o, open\n"
         " -x, X position\n"
         " -y, Y position\n"
         " -hp, HP\n"
         " -maxhp, Max HP\n"
         " -mp, MP\n"
         " -maxmp, Max MP\n"
         " -name, save name\n"
         " -str, STR\n"
         " -agi AGI\n"
         " -def, DEF\n"
         " -vit, VIT\n"
         " -int, INT\n"
         " -dex, DEX\n"
         " -exp, EXP\n"
         " -expr, EXP To next lvl\n"
         " -lvl, Total level\n"
         " -item, parameters: <item nro> <quanity>\n"
         " -event, Event index\n"
         " -time, Played time\n"
         " -chest, Chest status modifier\n"
         "\tParameters: <chest nro> <status, 0 not opened, 1 opened>\n"
         " -schest, Chest status check\n"
         "Written by the Wendrake developers.\n"
         "Home page: the README.md of the Wendrake sources.\n";
}

int run(const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err) {
  if (args.size() < 2 || args[1].size() < 2 || args[1][0] != '-') {
    help(out);
    return 0;
  }

  Session s{args, out, saveData(), "un-named.sav"};
  int status = 0;
  auto report = [&](const std::string &problem) {
    err << "Wendrake: " << problem << '\n';
    status = 1;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Option *option = findOption(args[i]);
    if (!option)
      continue;
    Step step = option->handler(s, *option, i);
    if (!step.problem.empty())
      report(step.problem);
    if (step.stop)
      break;
    if (step.save) {
      if (std::error_code ec = save(s.filename, s.Data)) {
        report(s.filename + ": " + ec.message());
        break;
      }
    }
  }
  return status;
}
