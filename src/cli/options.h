// The command line's options, as data: each option's name, the values it
// takes, what it does, and which action of the walk carries it out. The
// usage text and the completion read their names and meanings from here,
// and the walk its actions; an option is found by its entry here alone.
// The short help is the game's own text, kept as it stands.
#ifndef WENDRAKE_CLI_OPTIONS_H
#define WENDRAKE_CLI_OPTIONS_H

#include "formats/numbers.h"
#include "record/fields.h"

#include <cstddef>
#include <string_view>

namespace wendrake {

// What the walk does for an option.
enum class Action {
  Open,        // -o: read a save, which later edits go to
  List,        // print a report of the record
  SetNumber,   // set the one entry of the table of fields that it names
  SetName,     // the save's name, from the first word of its value
  SetItem,     // one item's quantity
  SetAllItems, // every item's
  SetChest,    // one chest's status
  SetAllChests,
  ShowChest, // print one chest's status
  SetEquipment,
  ShowJson,
  ShowDiff,
  Import,
  LoadNames, // names for the numbers of what follows it, from a table
  Base,      // the document the -import beside it was made from
  RunWide,   // a switch for the whole run, read before the walk
};

// Where the full help lists an option.
enum class Group { Save, Hero, ItemsAndChests, Output, Run };

// How many entries after an option are its values, as its action reads
// them. The help names each one (a test holds the two together), but the
// walk never counts the help's words: a reworded help changes nothing.
constexpr std::size_t valuesTaken(Action action) {
  switch (action) {
  case Action::List:
  case Action::ShowJson:
  case Action::RunWide:
    return 0;
  case Action::Open:
  case Action::SetNumber:
  case Action::SetName:
  case Action::SetAllItems:
  case Action::SetAllChests:
  case Action::ShowChest:
  case Action::ShowDiff:
  case Action::Import:
  case Action::LoadNames:
  case Action::Base:
    return 1;
  case Action::SetItem:
  case Action::SetChest:
  case Action::SetEquipment:
    return 2;
  }
  return 0;
}

// Whether the edits still pending are written before an option runs: so
// they are before anything is shown or another file is opened, and not
// before another edit, so that a run of edits is written once.
enum class Pending { Written, Deferred };

struct Option {
  std::string_view name; // without its leading "-"
  Action action;
  Pending pending;
  Group group;
  std::string_view values; // as the full help shows them
  std::string_view meaning;
  // For the options that set one number: how it is read.
  NumberForm form = NumberForm::Decimal;
};

// Every option, in the order of the help.
inline constexpr Option kOptions[] = {
    {"o", Action::Open, Pending::Written, Group::Save, "FILE",
     "open FILE; later edits are written to it"},
    {"list", Action::List, Pending::Written, Group::Output, "",
     "print a report of the record"},
    {"x", Action::SetNumber, Pending::Deferred, Group::Hero, "DECIMAL",
     "set the X position", NumberForm::Decimal},
    {"y", Action::SetNumber, Pending::Deferred, Group::Hero, "DECIMAL",
     "set the Y position", NumberForm::Decimal},
    {"map", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the current map, counted from 0", NumberForm::Integer},
    {"hp", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the hit points", NumberForm::Integer},
    {"maxhp", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the maximum hit points", NumberForm::Integer},
    {"mp", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the magic points", NumberForm::Integer},
    {"maxmp", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the maximum magic points", NumberForm::Integer},
    {"name", Action::SetName, Pending::Deferred, Group::Hero, "WORD",
     "set the save's name to its first word"},
    {"str", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the strength", NumberForm::Integer},
    {"gold", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the money", NumberForm::Integer},
    {"agi", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the agility", NumberForm::Integer},
    {"def", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the defence", NumberForm::Integer},
    {"vit", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the vitality", NumberForm::Integer},
    {"int", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the intelligence", NumberForm::Integer},
    {"dex", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the dexterity", NumberForm::Integer},
    {"exp", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the experience", NumberForm::Integer},
    {"expr", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the experience to the next level", NumberForm::Integer},
    {"lvl", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the character level", NumberForm::Integer},
    {"event", Action::SetNumber, Pending::Deferred, Group::Hero, "INTEGER",
     "set the event index", NumberForm::Integer},
    {"time", Action::SetNumber, Pending::Deferred, Group::Hero, "UNSIGNED",
     "set the play time", NumberForm::Unsigned},
    {"item", Action::SetItem, Pending::Deferred, Group::ItemsAndChests,
     "ITEM QUANTITY", "set the quantity held of item 0 to 44"},
    {"allitems", Action::SetAllItems, Pending::Deferred, Group::ItemsAndChests,
     "QUANTITY", "set the quantity held of every item"},
    {"chest", Action::SetChest, Pending::Deferred, Group::ItemsAndChests,
     "CHEST STATUS", "mark chest 0 to 24 opened (1) or not opened (0)"},
    {"allchests", Action::SetAllChests, Pending::Deferred,
     Group::ItemsAndChests, "STATUS",
     "mark every chest opened (1) or not opened (0)"},
    {"schest", Action::ShowChest, Pending::Written, Group::Output, "CHEST",
     "print whether chest 0 to 24 has been opened"},
    {"equip", Action::SetEquipment, Pending::Deferred, Group::ItemsAndChests,
     "SLOT VALUE", "set equipment slot 0 to 14, or WEAPON_SWORD to ORB"},
    {"json", Action::ShowJson, Pending::Written, Group::Output, "",
     "print every field of the record as JSON"},
    {"diff", Action::ShowDiff, Pending::Written, Group::Output, "FILE",
     "print each field in which the record differs from FILE"},
    {"import", Action::Import, Pending::Deferred, Group::Save, "FILE",
     "apply a JSON document; FILE - is standard input"},
    {"names", Action::LoadNames, Pending::Deferred, Group::Save, "FILE",
     "name what later options touch from the name table FILE"},
    {"base", Action::Base, Pending::Deferred, Group::Save, "FILE",
     "apply only what the -import beside it changes from FILE"},
    {"backup", Action::RunWide, Pending::Deferred, Group::Run, "",
     "keep each file as the run found it"},
    {"dry", Action::RunWide, Pending::Deferred, Group::Run, "",
     "write nothing; print what each write would change"},
    {"-quiet", Action::RunWide, Pending::Deferred, Group::Run, "",
     "tell no notes of how entries were read"},
    {"-strict", Action::RunWide, Pending::Deferred, Group::Run, "",
     "refuse any run with a note, doing nothing (for scripts)"},
};

// The option that entry stands for: any entry that starts with "-" and an
// option's name, so -open is -o; where two names match, as -exp and -expr
// do for -expr, the longer is meant. None for any other entry.
const Option *findOption(std::string_view entry);

// The entry of the table of fields that an option of one entry sets ("hp",
// "x"), found once for the many edits a run may hold; none for any other.
FieldEntry entryOf(const Option &option);

// Whether an option changes the record (and so makes a write to come), by
// what its action does.
constexpr bool edits(const Option &option) {
  switch (option.action) {
  case Action::SetNumber:
  case Action::SetName:
  case Action::SetItem:
  case Action::SetAllItems:
  case Action::SetChest:
  case Action::SetAllChests:
  case Action::SetEquipment:
  case Action::Import:
    return true;
  case Action::Open:
  case Action::List:
  case Action::ShowChest:
  case Action::ShowJson:
  case Action::ShowDiff:
  case Action::LoadNames:
  case Action::Base:
  case Action::RunWide:
    return false;
  }
  return false;
}

} // namespace wendrake

#endif
