// The walk: a command line carried out entry by entry, front to back, on
// the saves it names. Each failure below it comes back as a value, and the
// walk tells it; the program around it tells only what befalls its own
// standard output.
#ifndef WENDRAKE_CLI_WALK_H
#define WENDRAKE_CLI_WALK_H

#include "cli/diagnostic.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrake {

struct NameTable;

// Where a run's reports or diagnostics go: standard output or error, for
// the program (main.cpp); a string, for the page and the tests.
class Output {
public:
  virtual void write(std::string_view text) = 0;
  // What was written so far goes out now.
  virtual void flush() {}

protected:
  ~Output() = default;
};

class StringOutput final : public Output {
public:
  void write(std::string_view more) override { text.append(more); }
  std::string text;
};

// What a run takes besides its command line, as the process gives it to
// the program (main fills it) or the page to its core.
struct RunSettings {
  // Standard output is a terminal: text from a save is shown with its
  // control characters escaped. Standard error is one: a wait for a lock
  // is told there as it happens, not as a note.
  bool outTerminal = false;
  bool errTerminal = false;
  // Standard output and error are one terminal or file: a diagnostic after
  // a report that left its line open (-schest) starts on a line of its own.
  bool joined = false;
  // VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX, where they are set: how
  // backups are named.
  std::optional<std::string> versionControl, simpleBackupSuffix;
  // The run starts with this table, as after a -names of its own (the
  // page's, which the player loaded once).
  const NameTable *names = nullptr;
  // Each diagnostic written on err is also added here as a value.
  std::vector<Diagnostic> *told = nullptr;
};

// The exit statuses of a run.
constexpr int kDone = 0;    // all went well; notes and warnings aside
constexpr int kFailed = 1;  // a failure was told, with or without a save
constexpr int kRefused = 2; // refused before anything was read or written

// Carries out the command line args (args[0] is the program's name) on the
// save files of the working folder. Reports go to out, diagnostics to err;
// each entry that the walk reads by one of its silent rules gets a note on
// err, unless --quiet; --strict refuses a run with any. Returns the exit
// status.
int run(const std::vector<std::string> &args, Output &out, Output &err,
        const RunSettings &settings = {});

} // namespace wendrake

#endif
