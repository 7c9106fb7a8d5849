// The state of one run of the walk, and the shape in which each option's
// handler tells the walk what came of it (handlers.cpp carries the options
// out; walk.cpp tells and writes).
#ifndef WENDRAKE_CLI_SESSION_H
#define WENDRAKE_CLI_SESSION_H

#include "cli/diagnostic.h"
#include "cli/options.h"
#include "cli/reading.h"
#include "cli/walk.h"
#include "formats/names.h"
#include "record/Osl.h"
#include "save/target.h"

#include <optional>
#include <string>
#include <vector>

namespace wendrake {

struct Session {
  Session(const std::vector<std::string> &args,
          const std::vector<Reading> &entries, Output &out, bool terminal,
          bool dry, Backups backups)
      : args(args), entries(entries), out(out), terminal(terminal),
        target(dry, std::move(backups)) {}

  const std::vector<std::string> &args;
  const std::vector<Reading> &entries; // how the walk reads each of args
  Output &out;                         // where reports go
  bool terminal;
  saveData record = saveData(); // the working record
  NameTable names;              // what -names supplied; empty, it names nothing
  Target target;                // where every edit is written, or dry
  std::optional<std::string> input; // standard input, read ahead
  SaveFailure inputFailure;
};

// What an option asks of the walk once it has been carried out: the one
// shape in which a handler fails or succeeds.
struct Step {
  std::optional<Diagnostic> problem;   // none when all went well
  bool writeDue = false;               // the record is to be written
  bool stop = false;                   // examine no later entry
  std::vector<std::string> alsoFailed; // told after the problem
  // Where the run stops: why, in a few words of the entry's own, for the
  // line that tells what a run that stopped had saved.
  std::string why;
};

using Handler = Step (*)(Session &, const Option &, std::size_t at);

// What carries out option.
Handler handlerOf(const Option &option);

// A line for each name a failure of the save path left.
std::vector<std::string> leftBehind(const SaveFailure &failure);

} // namespace wendrake

#endif
