#include "editor.h"

#include "Osl.h"
#include "listing.h"
#include "numbers.h"
#include "savefile.h"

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

std::string outOfRange(const Option &option, const std::string &text) {
  return "-" + std::string(option.name) + ": " + text + ": number out of range";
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
    return {*name + ": " + ec.message(), false, true};
  return {};
}

Step listRecord(Session &s, const Option &, std::size_t) {
  list(s.Data, s.out);
  return {};
}

Step setNumber(Session &s, const Option &option, std::size_t at) {
  Step step;
  step.save = true;
  const std::string *text = valueAt(s, at, 1);
  if (!text)
    return step;
  Number number = parseNumber(*text, option.form);
  if (number.status == NumberStatus::Read) {
    // Every number field is a 32-bit word of the record's file form, so
    // its bytes go in at the field's offset, signed or not.
    std::uint32_t word = toWord(number);
    std::memcpy(reinterpret_cast<unsigned char *>(&s.Data) + option.offset,
                &word, sizeof word);
  } else if (number.status == NumberStatus::OutOfRange) {
    step.problem = outOfRange(option, *text);
  }
  return step;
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

void help(std::ostream &out) {
  out << "Wendrake: Ostrelune save file editor\n"
         "Usage: Wendrake [-parameter] [value], for example: Wendrake -o "
         "Osl0.sav\n"
         "Available parameters:\n -o, open\n -x, X position\n -y, Y "
         "position\n -hp, HP\n -maxhp, Max HP\n"
         " -mp, MP\n -maxmp, Max MP\n -name, save name\n -str, STR\n -agi "
         "AGI\n -def, DEF\n -vit, VIT\n"
         " -int, INT\n -dex, DEX\n -exp, EXP\n -expr, EXP To next lvl\n -lvl, "
         "Total level\n"
         " -item, parameters: <item nro> <quanity>\n"
         " -event, Event index\n -time, Played time\n"
         " -chest, Chest status modifier\n\tParameters: <chest nro> <status, 0 "
         "not opened, 1 opened>\n"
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
