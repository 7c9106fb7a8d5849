#include "cli/walk.h"

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "cli/reading.h"
#include "cli/session.h"
#include "cli/usage.h"
#include "formats/diff.h"
#include "formats/names.h"
#include "formats/text.h"
#include "platform/process.h"
#include "platform/system.h"
#include "save/savefile.h"
#include "save/target.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace wendrake {

namespace {

// Standard output, counted, so that the walk knows whether an entry
// printed anything, and whether the last it printed left its line open.
class CountedOutput final : public Output {
public:
  explicit CountedOutput(Output &to) : to_(to) {}
  std::uint64_t count() const { return count_; }
  void write(std::string_view text) override {
    count_ += text.size();
    to_.write(text);
  }
  void flush() override { to_.flush(); }

private:
  Output &to_;
  std::uint64_t count_ = 0;
};

// The help a first entry asks for, printed; false where it asks for none.
bool helpAsked(const std::vector<std::string> &args, Output &out) {
  std::string_view first =
      args.size() < 2 ? std::string_view() : std::string_view(args[1]);
  std::string text;
  if (first == "--help" || first == "-help" || first == "-h")
    usage(text);
  else if (first == "--version")
    version(text);
  else if (first == "--names-template")
    writeNamesTemplate(text);
  else if (first.size() < 2 || first[0] != '-')
    help(text);
  else
    return false;
  out.write(text);
  return true;
}

// What a run says: its reports on standard output, counted, and its
// diagnostics on standard error (and as values to told, where it is
// given), and the status they come to.
class Reports {
public:
  Reports(Output &out, Output &err, bool joined, std::vector<Diagnostic> *told)
      : counted_(out), err_(err), joined_(joined), told_(told) {}

  Output &shown() { return counted_; }
  std::uint64_t printed() const { return counted_.count(); }
  int status() const { return status_; }
  // Whether the last report left its line open (-schest's).
  void leftOpen(bool open) { lineOpen_ = open; }

  // Lines of a report, on a line of their own.
  void print(const std::string &lines) {
    counted_.write((lineOpen_ ? "\n" : "") + lines);
    lineOpen_ = false;
  }
  void tell(Diagnostic said) {
    // What was printed before comes first, on a terminal or in a file; a
    // line left open there is ended where the two are one.
    counted_.flush();
    err_.write((lineOpen_ && joined_ ? "\n" : "") + std::string("Wendrake: ") +
               said.text() + '\n');
    err_.flush();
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
  Output &err_;
  bool joined_;
  std::vector<Diagnostic> *told_;
  bool lineOpen_ = false;
  int status_ = 0;
};

// The warning of a file that was no save, kept before a record was
// written over it, or in a dry run to be kept.
std::string describeKept(const std::string &name, const KeptFile &kept,
                         bool dry) {
  return echoed(name) + ": " + std::to_string(kept.size) +
         (kept.size > kRecordSize ? " bytes, longer" : " bytes, shorter") +
         (dry ? " than a save; a real run would replace it by a record, and "
                "keep it first as "
              : " than a save; the old file is kept as ") +
         echoed(kept.backup) +
         (kept.throughLink ? " beside the file it links to" : "");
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

// What a run saved, and what not, file by file, edit by edit as the player
// typed them: told where a run failed after it had saved something, so
// that a script knows what it has in each file.
class Progress {
public:
  // The edits are entries of args: an option and its values.
  struct Edit {
    std::size_t at, values;
  };
  // Every edit takes a value: a run holds at most one for each two entries.
  explicit Progress(const std::vector<std::string> &args) : args_(args) {
    pending_.reserve(args.size() / 2);
  }

  // An edit made, to be written with the next write.
  void edited(Edit edit) { pending_.push_back(edit); }
  // An edit that changed nothing, as it failed.
  void failed(Edit edit) { notSaved_.push_back(edit); }
  // The write of the pending edits to target, saved or not.
  void written(const std::string &target, bool saved) {
    if (pending_.empty())
      return;
    if (files_.empty() || files_.back().target != target)
      files_.push_back({target, {}, {}});
    auto &into = saved ? files_.back().saved : files_.back().notSaved;
    // A run of many thousand edits has them all in one write.
    if (into.empty())
      into.swap(pending_);
    else
      into.insert(into.end(), pending_.begin(), pending_.end());
    files_.back().notSaved.insert(files_.back().notSaved.end(),
                                  notSaved_.begin(), notSaved_.end());
    pending_.clear();
    notSaved_.clear();
  }
  // Where the run stopped, why, and the entries it never read.
  void stopped(std::string at, std::string why, std::string rest) {
    stop_ = "; stopped at " + at + ": " + why +
            (rest.empty() ? "" : "; " + rest + " was not read");
  }

  // A line for each file the run saved something in where it left some
  // edit unsaved, or stopped: the last tells where the run stopped.
  std::vector<std::string> lines() const {
    std::vector<std::string> told;
    for (const File &file : files_) {
      if (file.saved.empty() || (file.notSaved.empty() && stop_.empty()))
        continue;
      std::string line = echoed(file.target) + ": saved " + joined(file.saved);
      if (!file.notSaved.empty())
        line += "; not saved: " + joined(file.notSaved);
      told.push_back(line);
    }
    if (!told.empty())
      told.back() += stop_;
    return told;
  }

private:
  // The edits as the player typed them: only a run that stops says them,
  // and a run may hold many thousand.
  std::string joined(const std::vector<Edit> &edits) const {
    std::string text;
    for (const Edit &edit : edits)
      text += (text.empty() ? "" : " ") +
              echoed(asTyped(args_, edit.at, edit.values));
    return text;
  }
  struct File {
    std::string target;
    std::vector<Edit> saved, notSaved;
  };
  const std::vector<std::string> &args_;
  std::vector<File> files_;
  std::vector<Edit> pending_, notSaved_;
  std::string stop_;
};

// The backups a run keeps, named as VERSION_CONTROL asks, for -backup and
// for files that are no save alike. A method that is none is an error only
// where -backup asks for one: its problem, and then nothing is written.
std::optional<std::string> backupsAsked(const RunSettings &settings,
                                        bool everyFile, Backups &backups) {
  const char *method =
      settings.versionControl ? settings.versionControl->c_str() : nullptr;
  std::optional<BackupMethod> chosen = backupMethodNamed(method);
  backups.everyFile = everyFile;
  if (everyFile && !chosen)
    return "VERSION_CONTROL: " + echoed(method) +
           ": not a backup method (none, off, numbered, t, existing, nil, "
           "simple, never)";
  const char *suffix = settings.simpleBackupSuffix
                           ? settings.simpleBackupSuffix->c_str()
                           : nullptr;
  backups.policy = {chosen.value_or(BackupMethod::Existing),
                    backupSuffix(suffix, os::kSimpleBackupSuffix)};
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
// did, or in a dry run would do: what came of it.
WriteOutcome commit(Session &s, Reports &r) {
  WriteOutcome outcome = s.target.commit(s.record);
  const SaveFailure &failure = outcome.failure;
  if (const std::optional<Target::Change> &change = s.target.change()) {
    std::string lines;
    writeDiff(change->was, change->now, echoed(s.target.name()) + ": ", lines,
              s.terminal, &s.names);
    if (!lines.empty())
      r.print(lines);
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
           echoed(numbered->backup) + ", as the older backup " +
           echoed(numbered->older) + " could not be set aside");
  return outcome;
}

// Leaves the file the run was editing, which lets go its locks: a lock
// file left is told. Whether it went well.
bool leave(Session &s, Reports &r) {
  SaveFailure failure = s.target.leave();
  tellFailure(r, s.target.name(), failure);
  return !failure && failure.left.empty();
}

// Whether the table names any item, chest or equipment, whose values are
// then read by their names too.
bool namesAny(const NameTable &table) {
  bool any = !table.items.empty() || !table.chests.empty();
  for (const NamedIds &slot : table.equipment)
    any = any || !slot.empty();
  return any;
}

// Whether a file of that name is there, or may be: what a note of a save
// not there, and the refusal of a name that begins with '-', ask.
bool fileIsThere(const std::string &name) {
  auto st = os::host().status(os::kWorkingFolder, name, true);
  return st || st.error() != std::errc::no_such_file_or_directory;
}

// The slips refused in every run, and under --strict every note: told, and
// the run refused, before anything is read or written. 0 where the run
// goes on.
int refusal(const std::vector<Reading> &entries, bool strict, Reports &r) {
  bool refused = false;
  for (const Reading &entry : entries)
    if (!entry.refused().empty()) {
      r.report(echoed(entry.refused()));
      refused = true;
    }
  if (refused || !strict)
    return refused ? kRefused : 0;
  bool noted = false;
  for (const Reading &entry : entries)
    for (const std::string &note : entry.notes()) {
      r.note(echoed(note));
      noted = true;
    }
  if (!noted)
    return 0;
  r.report("--strict: refused, for the notes above; nothing was read or "
           "written");
  return kRefused;
}

// One run of the walk, entry by entry: its state, what it says, and what
// it has saved.
struct Walk {
  Session &s;
  Reports &r;
  bool quiet;
  Progress progress;

  // A wait for a lock is told once it has lasted a second: on a terminal
  // as it happens, elsewhere as a note.
  void tellWaits(bool errTerminal) {
    s.target.onWaiting([this, errTerminal](const std::string &which) {
      std::string words =
          echoed(s.target.name()) + ": waiting for another run (" + which + ")";
      if (errTerminal)
        r.warn(std::move(words));
      else if (!quiet)
        r.note(std::move(words));
    });
  }

  // Writes what is due, and keeps count of what each write saved.
  bool commit() {
    WriteOutcome outcome = wendrake::commit(s, r);
    if (!s.target.dry())
      progress.written(s.target.name(), outcome.saved());
    return !outcome.failure;
  }

  // Ends the run: the file is left, a run that failed after it saved
  // something says what it saved, and the status is what was reported.
  int finish() {
    leave(s, r);
    if (r.status() == kFailed)
      for (std::string &line : progress.lines())
        r.warn(std::move(line));
    return r.status();
  }

  // What the entry at i did to the record, for the count of what is saved.
  void track(std::size_t i, const Option &option, const Step &step) {
    if (!edits(option) || s.target.dry())
      return;
    const Progress::Edit edit{i, valuesTaken(option.action)};
    // One that stops the run is told as where it stopped.
    if (step.problem && !step.stop)
      progress.failed(edit);
    else if (step.writeDue)
      progress.edited(edit);
  }

  // Where the run stops at the entry at i, and why: what it never read.
  void stopAt(std::size_t i, const Option &option, const std::string &why) {
    const std::size_t values = valuesTaken(option.action);
    std::string rest;
    for (std::size_t k = i + values + 1; k < s.args.size(); ++k)
      rest += (rest.empty() ? "" : " ") + s.args[k];
    progress.stopped(asTyped(s.args, i, values), why, rest);
  }

  // Carries out the entry at i: false where the run ends with it.
  bool carryOut(std::size_t i) {
    const Option *option = s.entries[i].option;
    // An entry that the write before it never lets come is never read.
    if (option && option->pending == Pending::Written && !commit()) {
      stopAt(i, *option, "the write before it failed");
      return false;
    }
    if (!quiet)
      for (const std::string &note : s.entries[i].notes())
        r.note(echoed(note));
    if (!option)
      return true;
    if (option->action == Action::Open)
      leave(s, r);
    std::uint64_t before = r.printed();
    Step step = handlerOf(*option)(s, *option, i);
    if (option->action == Action::Open)
      tellSettled(s, r);
    // A report ends its line, but -schest's; an entry that printed nothing
    // leaves the line as it was.
    if (r.printed() != before)
      r.leftOpen(option->action == Action::ShowChest);
    track(i, *option, step);
    if (step.problem) {
      if (!commit())
        return false;
      r.tell(*step.problem);
      for (std::string &words : step.alsoFailed)
        r.report(std::move(words));
    }
    if (step.writeDue)
      s.target.markDue();
    if (step.stop)
      stopAt(i, *option,
             step.why.empty() && step.problem ? step.problem->words : step.why);
    return !step.stop;
  }
};

} // namespace

int run(const std::vector<std::string> &args, Output &out, Output &err,
        const RunSettings &settings) {
  if (helpAsked(args, out))
    return kDone;
  // The cleanup a write installs goes with the run: whoever called it gets
  // its signals back as it had them.
  struct CleanupOfTheRun {
    ~CleanupOfTheRun() { os::removeSignalCleanup(); }
  } cleanup;
  Reports r(out, err, settings.joined, settings.told);
  // Each entry's reading, made once: the switches for the whole run are
  // looked for before the walk, and a run may hold many thousand entries.
  // Entry 0 is one of them: the walk examines the program's name too, so a
  // switch there must hold for the run, or a program named -dry would write.
  const std::vector<Reading> entries = readEntries(
      args, fileIsThere, settings.names && namesAny(*settings.names));
  // The switches, found in one pass.
  std::set<std::string_view> switches;
  for (const Reading &e : entries)
    if (e.option && e.option->action == Action::RunWide)
      switches.insert(e.option->name);
  auto given = [&switches](std::string_view name) {
    return switches.count(name) > 0;
  };
  if (int refused = refusal(entries, given("-strict"), r))
    return refused;
  Backups backups;
  if (std::optional<std::string> problem =
          backupsAsked(settings, given("backup"), backups)) {
    r.report(*problem);
    return kRefused;
  }
  Session s{args,         entries,           r.shown(), settings.outTerminal,
            given("dry"), std::move(backups)};
  if (settings.names)
    s.names = *settings.names;
  Walk walk{s, r, given("-quiet"), Progress(args)};
  walk.tellWaits(settings.errTerminal);
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!walk.carryOut(i))
      break;
  walk.commit();
  return walk.finish();
}

} // namespace wendrake
