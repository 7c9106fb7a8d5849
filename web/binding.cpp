// The page's door to the core: files put into and taken out of the system
// held in memory, runs of the walk over them exactly as the command line
// makes them, and what the page shows of a record. Every answer is a JSON
// document at wd_answer(), so that the page reads the core's structure and
// never reads its text back. Plain C functions, exported by the
// WebAssembly module as they are named, so that the page needs no
// generated glue: it calls them itself (main.js).
//
// The page keeps its own files in /page; a folder of the player's disk is
// mirrored into a folder of its own, so that no name of the player's meets
// one of the page's.
#include "cli/options.h"
#include "cli/reading.h"
#include "cli/walk.h"
#include "formats/diff.h"
#include "formats/json.h"
#include "formats/listing.h"
#include "formats/merge.h"
#include "formats/names.h"
#include "formats/text.h"
#include "formats/typed.h"
#include "platform/forwarding.h"
#include "platform/memory/memory_system.h"
#include "platform/process.h"
#include "platform/system.h"
#include "record/fields.h"
#include "save/backup_names.h"
#include "save/document.h"
#include "save/savefile.h"
#include "save/tempfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace wendrake;

namespace {

os::MemorySystem &files() {
  return static_cast<os::MemorySystem &>(os::nativeSystem());
}

std::string out, answer, file; // what the last call gave
NameTable names;               // the table the player loaded, if any

std::string quoted(std::string_view text) {
  std::string s;
  writeJsonString(s, text);
  return s;
}

// The record a file holds, read by the save path itself: none where the
// file cannot be read.
std::optional<saveData> recordAt(const char *path) {
  saveData record;
  if (readSave(path, record, false))
    return std::nullopt;
  return record;
}

// The pieces of text that end ends, without it; a last piece that it does
// not end too, where there is one.
std::vector<std::string> piecesOf(std::string_view text, char end) {
  std::vector<std::string> each;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find(end, at);
    if (stop == std::string::npos)
      stop = text.size();
    each.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return each;
}

// The record as a whole, as the JSON document at doc, for a run to import.
void writeDocument(const char *doc, const saveData &record) {
  std::string json;
  writeJson(record, json);
  files().makeFile(doc, json);
}

// The entry of from, put into to.
void takeEntry(saveData &to, const saveData &from, const FieldEntry &entry) {
  std::size_t width = entry.field->kind == FieldKind::Text ? entry.field->size()
                                                           : entry.field->width;
  std::memcpy(reinterpret_cast<char *>(&to) + entry.offset(),
              reinterpret_cast<const char *>(&from) + entry.offset(), width);
}

// The walk's diagnostics, as the values it told them: its notes, and its
// warnings and failures, each with the file, line and column it names
// where it names them.
std::string diagnostics(const std::vector<Diagnostic> &told) {
  std::string notes, problems;
  for (const Diagnostic &said : told) {
    if (said.kind == Diagnostic::Kind::Note) {
      notes += (notes.empty() ? "" : ",") + quoted(said.words);
      continue;
    }
    problems += (problems.empty() ? "" : ",") + std::string("{\"text\":") +
                quoted(said.text()) + ",\"message\":" + quoted(said.words);
    if (said.line != 0)
      problems += ",\"file\":" + quoted(said.file) +
                  ",\"line\":" + std::to_string(said.line) +
                  ",\"column\":" + std::to_string(said.column);
    problems += "}";
  }
  return "\"notes\":[" + notes + "],\"problems\":[" + problems + "]";
}

// Whether a name of the disk's folder stands for something there: not one
// of the program's own temporary files or its lock file, which are made and
// removed within a run, and stand for nothing on a player's disk.
bool onDisk(const std::string &name) {
  return !isTemporaryName(name) && name != os::kLockFileName;
}

// The steps by which the page carries out on the disk what the run did to
// the folder (its node folder): the journal's changes there, in their
// order, each as what a name is to hold after it: the bytes of the file it
// was given (a link, a rename, a swap), or nothing (a name removed, or
// renamed away). Each is stamped with the call that made it, so that where
// the disk fails a step, the run can be made again with that call failing.
std::string stepsOf(int folder) {
  std::string steps;
  auto step = [&](const char *kind, const std::string &name, std::size_t call,
                  int file = 0) {
    if (!onDisk(name))
      return;
    steps += (steps.empty() ? "" : ",") + std::string("{\"") + kind +
             "\":" + quoted(name) + ",\"call\":" + std::to_string(call) +
             (file ? ",\"file\":" + std::to_string(file) : "") + "}";
  };
  for (const auto &change : files().journal()) {
    if (change.folder != folder)
      continue;
    using Change = os::MemorySystem::Change;
    switch (change.kind) {
    case Change::Create:
      step("write", change.name, change.call, change.file);
      break;
    case Change::Link:
      step("write", change.to, change.call, change.file);
      break;
    case Change::Rename:
      step("write", change.to, change.call, change.file);
      step("remove", change.name, change.call);
      break;
    case Change::Exchange:
      step("write", change.name, change.call, change.file);
      step("write", change.to, change.call, change.other);
      break;
    case Change::Remove:
      step("remove", change.name, change.call);
      break;
    default:
      break;
    }
  }
  return "[" + steps + "]";
}

// A step the page would not make: what it touches changed on the disk
// since the page read the folder, and was left as it is. No errno says
// that, and no other failure is told in its words.
class ChangedOnDisk : public std::error_category {
public:
  const char *name() const noexcept override { return "page"; }
  std::string message(int) const override {
    return "another program changed it during the Save, and it was left as "
           "it is";
  }
};
const ChangedOnDisk changedOnDisk;

// The error of how the browser said it failed a step on the disk (a
// DOMException's name, or "changed" where the page found the name
// changed), for the run made again with that step's call failing so.
std::error_code errorOf(const std::string &name) {
  if (name == "changed")
    return std::error_code(1, changedOnDisk);
  std::errc error = name == "QuotaExceededError" ? std::errc::no_space_on_device
                    : name == "NotAllowedError" || name == "SecurityError"
                        ? std::errc::permission_denied
                    : name == "NoModificationAllowedError"
                        ? std::errc::operation_not_permitted
                    : name == "NotFoundError"
                        ? std::errc::no_such_file_or_directory
                        : std::errc::io_error;
  return std::make_error_code(error);
}

// The system in use for a run of the page: every call passed on to the
// memory system, stamped with its number there, so that the journal says
// which call made each change; and, where failAt is set, that call made to
// fail with failWith instead, as the disk failed the step it made.
class Stamping : public os::Numbering {
public:
  Stamping(std::size_t failAt, std::error_code failWith)
      : Numbering(&files()), failAt_(failAt), failWith_(failWith) {}

protected:
  std::error_code numbered(std::size_t number, const char *) override {
    files().stamp(number);
    if (number == failAt_)
      return failWith_;
    return {};
  }

private:
  std::size_t failAt_;
  std::error_code failWith_;
};

} // namespace

extern "C" {

const char *wd_answer() { return answer.c_str(); }
const char *wd_out() { return out.data(); }
std::size_t wd_out_size() { return out.size(); }
const char *wd_file() { return file.data(); }
std::size_t wd_file_size() { return file.size(); }

// Makes path hold size bytes, replacing any file of that name.
void wd_put(const char *path, const std::uint8_t *bytes, std::size_t size) {
  files().makeFile(path,
                   std::string(reinterpret_cast<const char *>(bytes), size));
}

// Makes a folder at path, where there is none.
void wd_folder(const char *path) {
  if (!files().fileAt(path))
    files().makeFolder(path);
}

// Drops everything in the folder at path.
void wd_empty(const char *path) { files().empty(path); }

// Removes the file at path, if it is there: the page's own scratch.
void wd_remove(const char *path) {
  (void)os::host().remove(os::kWorkingFolder, path);
}

// The bytes a step of a plan writes, those of the file numbered file
// (stepsOf), at wd_file().
void wd_step_bytes(int node) { file = files().bytesNow(node); }

// The names the folder at path holds, as a JSON array.
void wd_list(const char *path) {
  std::string list;
  for (const std::string &name : files().namesIn(path))
    list += (list.empty() ? "" : ",") + quoted(name);
  answer = "[" + list + "]";
}

// Whether path is a file; its bytes are then at wd_file().
int wd_get(const char *path) {
  std::optional<int> found = files().fileAt(path);
  if (!found)
    return 0;
  file = files().bytesNow(*found);
  return 1;
}

// Runs the walk in folder over the arguments in the size bytes at joined,
// each ended by a zero byte (the program's name first). As on a terminal
// where terminal is set: text from a save is shown escaped. Backups are named
// by method, as VERSION_CONTROL would name them. Where plan is set, the answer
// also holds the steps by which the run changed the folder, each with the bytes
// it writes at wd_step_bytes(); where failAt is set, the run's call of that
// number fails as failWith (how the browser said it failed) says, as the disk
// failed the step that call made, and the steps are the run's then, its
// recovery included. What it printed is at wd_out().
int wd_run(const char *folder, const char *joined, std::size_t size,
           int terminal, const char *method, int plan, int failAt,
           const char *failWith) {
  std::vector<std::string> args = piecesOf({joined, size}, '\0');
  RunSettings settings;
  settings.outTerminal = settings.errTerminal = terminal != 0;
  if (*method)
    settings.versionControl = method;
  settings.names = &names;
  files().enter(folder);
  files().clearJournal();
  Stamping stamping(static_cast<std::size_t>(failAt), errorOf(failWith));
  StringOutput o, e;
  std::vector<Diagnostic> told;
  settings.told = &told;
  int status;
  {
    os::SystemInUse used(stamping);
    status = wendrake::run(args, o, e, settings);
  }
  files().enter("/");
  out = std::move(o.text);
  answer = "{\"status\":" + std::to_string(status) + "," + diagnostics(told);
  if (plan)
    answer += ",\"steps\":" + stepsOf(files().folderAt(folder));
  answer += "}";
  return status;
}

// Sets one entry of the record at path to the text a player typed, by the
// core's rules for a typed value; on success the record as a whole is the
// JSON document at doc, for a run to import. key is the field's JSON key,
// index its entry ("HP", "4"), or "" for a field of one.
int wd_set(const char *path, const char *key, const char *index,
           const char *text, std::size_t size, const char *doc) {
  std::optional<saveData> record = recordAt(path);
  FieldEntry entry = entryNamed(key, index);
  if (!record || !entry) {
    answer =
        "{\"problem\":" + quoted(std::string(key) + ": no such entry") + "}";
    return 0;
  }
  if (std::optional<std::string> problem =
          setTyped(*record, entry, std::string_view(text, size))) {
    answer = "{\"problem\":" + quoted(*problem) + "}";
    return 0;
  }
  answer = "{}";
  writeDocument(doc, *record);
  return 1;
}

// A whole number typed for label, within least and most: the value, or
// the problem.
int wd_whole(const char *label, const char *text, std::size_t size,
             double least, double most) {
  Typed typed = readTyped(label, std::string_view(text, size),
                          static_cast<std::int64_t>(least),
                          static_cast<std::int64_t>(most));
  answer = typed.value ? "{\"value\":" + std::to_string(*typed.value) + "}"
                       : "{\"problem\":" + quoted(typed.problem) + "}";
  return typed.value.has_value();
}

// The entry key/index of the record at from, put into the record at to; the
// record at to is then the JSON document at doc.
int wd_take(const char *from, const char *to, const char *key,
            const char *index, const char *doc) {
  std::optional<saveData> source = recordAt(from), target = recordAt(to);
  FieldEntry entry = entryNamed(key, index);
  if (!source || !target || !entry)
    return 0;
  takeEntry(*target, *source, entry);
  writeDocument(doc, *target);
  return 1;
}

// The changes of the record at mine from the record at base, made on the
// record at theirs by the rule of -import with -base. Where no member
// conflicts, the record made is the JSON document at doc; the answer lists
// each member that does: [{"path", "base", "mine", "theirs"}]. 0 where a
// record cannot be read or a member conflicts.
int wd_merge(const char *base, const char *mine, const char *theirs,
             const char *doc) {
  std::optional<saveData> was = recordAt(base), now = recordAt(mine),
                          other = recordAt(theirs);
  answer = "[]";
  if (!was || !now || !other)
    return 0;
  saveData merged;
  std::vector<Conflict> both = mergeChanges(*was, *now, *other, merged);
  std::string list;
  for (const Conflict &c : both)
    list += (list.empty() ? "" : ",") + std::string("{\"path\":") +
            quoted(c.path) + ",\"base\":" + quoted(c.base) +
            ",\"mine\":" + quoted(c.mine) + ",\"theirs\":" + quoted(c.theirs) +
            "}";
  answer = "[" + list + "]";
  if (!both.empty())
    return 0;
  writeDocument(doc, merged);
  return 1;
}

// Each entry in which the record at now differs from the record at was,
// with its line as -diff writes it: [{"key", "index", "line"}].
void wd_changes(const char *was, const char *now) {
  std::optional<saveData> a = recordAt(was), b = recordAt(now);
  std::string list;
  if (a && b)
    for (const Difference &d : differences(*a, *b, true, &names)) {
      const Field &field = *d.field;
      std::string index = field.kind == FieldKind::Text ? ""
                          : field.names     ? std::string(field.names[d.entry])
                          : field.count > 1 ? std::to_string(d.entry)
                                            : "";
      list += (list.empty() ? "" : ",") + std::string("{\"key\":") +
              quoted(field.key) + ",\"index\":" + quoted(index) +
              ",\"line\":" + quoted(d.line) + "}";
    }
  answer = "[" + list + "]";
}

// What the page shows of the record at path beside its fields: the map as
// the game shows it; the name as the report does on a terminal, as the
// text it is where it is UTF-8 (plain), and how many bytes after its zero
// hold more than zeros (after); and whether the name is text and nothing
// else, as the JSON document has it (text).
void wd_view(const char *path) {
  std::optional<saveData> record = recordAt(path);
  if (!record) {
    answer = "{}";
    return;
  }
  const std::string *mapName =
      nameOf(names.maps, static_cast<std::int64_t>(record->curLevel));
  // The name ends at its first zero; bytes that are not zero may follow
  // it, which -list does not show and every write keeps.
  const std::string_view name = nameBeforeZero(*record);
  std::size_t after = kNameSize;
  while (after > name.size() && record->saveName[after - 1] == 0)
    --after;
  after = after > name.size() ? after - name.size() - 1 : 0;
  answer = "{\"map\":" + std::to_string(shownMap(*record)) +
           ",\"mapName\":" + (mapName ? quoted(visible(*mapName)) : "null") +
           ",\"name\":" + quoted(visible(name)) +
           ",\"plain\":" + (isUtf8(name) ? quoted(std::string(name)) : "null") +
           ",\"after\":" + std::to_string(after) +
           ",\"text\":" + (nameAsText(*record) ? "true" : "false") +
           ",\"time\":" + std::to_string(record->timePlayed) + "}";
}

// Loads the name table in the size bytes at text, named label, in place of
// the one loaded before; none where size is 0. The answer is the table as
// the page shows it, each name escaped as a save's name is, or the problem
// with its line and column.
void wd_names(const char *label, const char *text, std::size_t size) {
  std::string_view document(text, size);
  NameTable read;
  // Refused as the command line's -names refuses it, unread.
  if (size > kMaxDocument) {
    answer = "{\"problem\":" +
             quoted(echoed(label) + ": " +
                    failed(SaveErrc::tooLarge).code.message()) +
             "}";
    return;
  }
  std::optional<InputProblem> wrong = notUtf8(document);
  if (!wrong && size > 0)
    wrong = readNameTable(document, read);
  if (wrong) {
    answer = "{\"problem\":" +
             quoted(echoed(label) + ":" + describeAt(document, *wrong)) + "}";
    return;
  }
  names = std::move(read);
  auto part = [](const NamedIds &ids) {
    std::string list;
    for (const auto &[id, name] : ids)
      list += (list.empty() ? "\"" : ",\"") + std::to_string(id) +
              "\":" + quoted(visible(name));
    return "{" + list + "}";
  };
  std::string slots;
  for (std::size_t slot = 0; slot < names.equipment.size(); ++slot)
    slots += (slot ? ",\"" : "\"") + std::string(kEquipmentNames[slot]) +
             "\":" + part(names.equipment[slot]);
  answer =
      "{\"language\":" + quoted(visible(names.language)) +
      ",\"game\":" + quoted(visible(names.game)) +
      ",\"items\":" + part(names.items) + ",\"chests\":" + part(names.chests) +
      ",\"maps\":" + part(names.maps) + ",\"events\":" + part(names.events) +
      ",\"equipment\":{" + slots + "}}";
}

// A file's name, shown as the program shows names: its control and
// invisible characters escaped.
void wd_visible(const char *text) { answer = quoted(visible(text)); }

// Whether entry is a backup of name, as the program names backups (1), or
// its older backup that a run cut short had set aside (2), or neither (0).
int wd_backup_of(const char *name, const char *entry) {
  if (entry == std::string(name) + os::kSimpleBackupSuffix + kSetAside)
    return 2;
  return isBackupOf(name, entry, os::kSimpleBackupSuffix) ? 1 : 0;
}

// What a player calls each member, and each named entry: {"posX": {"word":
// "X position"}, "playerStats": {"word": "Statistics", "entries": {"HP":
// "Hit points", ...}}, ...}.
void wd_words() {
  std::string list;
  for (std::size_t k = 0; k < std::size(kFields); ++k) {
    const FieldWords &words = kFieldWords[k];
    list += (list.empty() ? "" : ",") + quoted(words.key) +
            ":{\"word\":" + quoted(words.word);
    if (words.entries) {
      std::string entries;
      for (std::size_t e = 0; e < words.entries.size; ++e)
        entries += (e ? "," : "") + quoted(kFields[k].names[e]) + ":" +
                   quoted(words.entries[e]);
      list += ",\"entries\":{" + entries + "}";
    }
    list += "}";
  }
  answer = "{" + list + "}";
}

// How the walk reads the entries in the size bytes at joined, each ended
// by a zero byte (the program's name first), as a run of the page reads
// them: for each, the option it names and how many entries after it that
// option takes, or null where it names none. A value is an entry in its
// own turn too: "-name -o x.sav" names -o at its second entry.
void wd_read(const char *joined, std::size_t size) {
  std::vector<std::string> args = piecesOf({joined, size}, '\0');
  std::vector<Reading> read = readEntries(
      args, [](const std::string &) { return false; }, true);
  std::string list;
  for (const Reading &r : read)
    list +=
        (list.empty() ? "" : ",") +
        (r.option ? "{\"option\":" + quoted(r.option->name) + ",\"values\":" +
                        std::to_string(valuesTaken(r.option->action)) + "}"
                  : std::string("{\"option\":null}"));
  answer = "[" + list + "]";
}

// What the page takes from the record's layout rather than keep a copy:
// the size of a save and how many maps the game has.
void wd_facts() {
  answer = "{\"recordSize\":" + std::to_string(kRecordSize) +
           ",\"maps\":" + std::to_string(LEVEL_SIZE) + "}";
}

// The name the loaded table gives the entry key/index (as wd_set names
// entries) where it holds value, shown as a save's name is; "" where the
// table gives none.
void wd_named(const char *key, const char *index, double value) {
  FieldEntry entry = entryNamed(key, index);
  const std::string *name = entry ? nameGiven(names, *entry.field, entry.index,
                                              static_cast<std::int64_t>(value))
                                  : nullptr;
  answer = quoted(name ? visible(*name) : "");
}

} // extern "C"
