/*
 * Plays each case through run inside the test process, going on after a mismatch so that one
 * failure does not hide the others.
 */
#include "walk_cases.h"

#include "editor.h"

#include <gtest/gtest.h>

#include <sstream>

void runCases(const std::vector<WalkCase> &cases) {
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.title);
    // Removed at the end of each pass, before the next case.
    ScratchFolder folder;
    makeFiles(c.before);
    std::vector<std::string> args = {"Wendrake"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    int status = run(args, out, err);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(filesIn("."), c.after);
  }
}
