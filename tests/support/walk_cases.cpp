/*
 * Runs a table of walk cases and checks the output, diagnostics, exit status and remaining files
 * of each. Rows builds the table by chained calls, each adding a case that starts from the files
 * last given to from(); runCases then lays those files out in a new scratch folder and goes
 * through runWalk.
 */
#include "support/walk_cases.h"

#include "cli/walk.h"

#include <gtest/gtest.h>

#include <sstream>

namespace wendrake {

int runWalk(const std::vector<std::string> &args, std::ostream &out,
            std::ostream &err, std::vector<Diagnostic> &told) {
  // The walk expects the program's name first, as in argv, so cases list only what follows it.
  std::vector<std::string> all = {"Wendrake"};
  all.insert(all.end(), args.begin(), args.end());
  RunSettings settings;
  settings.told = &told;
  return wendrake::run(all, out, err, settings);
}

void runCases(const std::vector<WalkCase> &cases) {
  for (const WalkCase &c : cases) {
    // Names the case in any failure below; the EXPECT checks let the remaining cases run.
    SCOPED_TRACE(c.title);
    ScratchFolder folder;
    makeFiles(c.before);
    std::ostringstream out, err;
    std::vector<Diagnostic> told;
    int status = runWalk(c.args, out, err, told);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    // What was told as values is what standard error says, line for line.
    std::string retold;
    for (const Diagnostic &said : told)
      retold += "Wendrake: " + said.text() + "\n";
    EXPECT_EQ(retold, c.err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(filesIn("."), c.after);
  }
}

Rows &Rows::from(Files before) {
  // Copied into each later row, not moved, so one call serves all rows up to the next from().
  before_ = std::move(before);
  return *this;
}

Rows &Rows::row(const char *title, std::vector<std::string> args, Files after,
                std::string out) {
  cases_.push_back({title, std::move(args), before_, std::move(after),
                    std::move(out), "", 0});
  return *this;
}

Rows &Rows::noted(const char *title, std::vector<std::string> args, Files after,
                  std::string err, std::string out) {
  // Diagnostics with status 0: the run had something to say yet succeeded, where fails expects
  // status 1.
  cases_.push_back({title, std::move(args), before_, std::move(after),
                    std::move(out), std::move(err), 0});
  return *this;
}

Rows &Rows::fails(const char *title, std::vector<std::string> args, Files after,
                  std::string err, std::string out) {
  cases_.push_back({title, std::move(args), before_, std::move(after),
                    std::move(out), std::move(err), 1});
  return *this;
}

} // namespace wendrake
