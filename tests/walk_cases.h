// Table-driven runs of the walk: a case is one row, run in a folder of its
// own, and the runner is written once.
#ifndef WENDRAKE_TESTS_WALK_CASES_H
#define WENDRAKE_TESTS_WALK_CASES_H

#include "support.h"

#include <string>
#include <vector>

struct WalkCase {
  const char *title;
  std::vector<std::string> args; // after the program's name
  Files before;
  Files after; // everything the folder holds afterwards
  std::string out;
  std::string err;
  int status;
};

// Runs each case in-process, with "Wendrake" as entry 0, and checks its
// output, its diagnostics, its status and every file it leaves.
void runCases(const std::vector<WalkCase> &cases);

#endif
