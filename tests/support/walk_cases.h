// Table-driven runs of the walk: a case is one row, run in a folder of its
// own, and the runner is written once.
#ifndef WENDRAKE_SUPPORT_WALK_CASES_H
#define WENDRAKE_SUPPORT_WALK_CASES_H

#include "cli/diagnostic.h"
#include "support/support.h"

#include <ostream>

#include <string>
#include <vector>

namespace wendrake {

struct WalkCase {
  const char *title;
  std::vector<std::string> args; // after the program's name
  Files before;
  Files after; // everything the folder holds afterwards
  std::string out;
  std::string err;
  int status;
};

// Builds a table a row to a line: the rows after from(before) start in a
// folder that holds before, and most rows say nothing, or only report.
class Rows {
public:
  Rows &from(Files before);
  // A run that succeeds, printing out.
  Rows &row(const char *title, std::vector<std::string> args, Files after,
            std::string out = "");
  // A run that succeeds, printing out, with notes (err) that leave its
  // status 0.
  Rows &noted(const char *title, std::vector<std::string> args, Files after,
              std::string err, std::string out = "");
  // A run that reports err and ends with status 1, printing out.
  Rows &fails(const char *title, std::vector<std::string> args, Files after,
              std::string err, std::string out = "");

  const std::vector<WalkCase> &cases() const { return cases_; }

private:
  Files before_;
  std::vector<WalkCase> cases_;
};

// Runs args in-process, with "Wendrake" as entry 0, each diagnostic also
// told as a value to told: the status.
int runWalk(const std::vector<std::string> &args, std::ostream &out,
            std::ostream &err, std::vector<Diagnostic> &told);

// Runs each case in-process, with "Wendrake" as entry 0, and checks its
// output, its diagnostics, its status and every file it leaves.
void runCases(const std::vector<WalkCase> &cases);
inline void runCases(const Rows &rows) { runCases(rows.cases()); }

} // namespace wendrake

#endif
