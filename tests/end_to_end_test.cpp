// Runs of the real program, as a shell would start it.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// A file in the temporary folder, outside the scratch folder of the test.
std::string captureFile() {
  std::string name =
      (std::filesystem::temp_directory_path() / "wendrake-out-XXXXXX").string();
  int fd = ::mkstemp(&name[0]);
  if (fd < 0)
    std::abort();
  ::close(fd);
  return name;
}

// Runs Wendrake with args in the working folder, with no standard input.
// Standard output goes to stdoutPath when one is given. inChild runs in the
// new process just before the program starts.
Result runWendrake(const std::vector<std::string> &args,
                   const std::string &stdoutPath = "",
                   const std::function<void()> &inChild = nullptr) {
  std::string outPath = stdoutPath.empty() ? captureFile() : stdoutPath;
  std::string errPath = captureFile();
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0)
      ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (inChild)
      inChild();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("Wendrake"));
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(WENDRAKE_BINARY, argv.data());
    ::_exit(127);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  Result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdoutPath.empty()) {
    result.out = readFile(outPath);
    ::unlink(outPath.c_str());
  }
  result.err = readFile(errPath);
  ::unlink(errPath.c_str());
  return result;
}

const char kHelp[] =
    "Wendrake: Ostrelune save file editor\n"
    "Usage: Wendrake [-parameter] [value], for example: Wendrake -o Osl0.sav\n"
    "Available parameters:\n"
    " -o, open\n"
    " -x, X position\n"
    " -y, Y position\n"
    " -hp, HP\n"
    " -maxhp, Max HP\n"
    " -mp, MP\n"
    " -maxmp, Max MP\n"
    " -name, save name\n"
    " -str, STR\n"
    " -agi AGI\n"
    " -def, DEF\n"
    " -vit, VIT\n"
    " -int, INT\n"
    " -dex, DEX\n"
    " -exp, EXP\n"
    " -expr, EXP To next lvl\n"
    " -lvl, Total level\n"
    " -item, parameters: <item nro> <quanity>\n"
    " -event, Event index\n"
    " -time, Played time\n"
    " -chest, Chest status modifier\n"
    "\tParameters: <chest nro> <status, 0 not opened, 1 opened>\n"
    " -schest, Chest status check\n"
    "Written by the Wendrake developers.\n"
    "Home page: the README.md of the Wendrake sources.\n";

TEST(EndToEnd, ShowsHelpForABareFileName) {
  ScratchFolder folder;
  writeFile("a.sav", "old");
  Result result = runWendrake({"a.sav"});
  EXPECT_EQ(result.out, kHelp);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", "old"}}));
}

TEST(EndToEnd, WritesUnnamedSaveInTheWorkingFolder) {
  ScratchFolder folder;
  Result result = runWendrake({"-hp", "50", "-time", "-1"});
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesIn("."),
            (Files{{"un-named.sav", saved(zeroRecord(), [](saveData &r) {
                      r.playerStats[HP] = 50;
                      r.timePlayed = 4294967295u;
                    })}}));
}

TEST(EndToEnd, ExitStatusTellsWhetherAnythingWasReported) {
  ScratchFolder folder;
  writeFile("a.sav", bytesOf(sampleRecord()));
  EXPECT_EQ(runWendrake({"-foo", "-hp", "x"}).status, 0);

  Result range = runWendrake({"-o", "a.sav", "-hp", "99999999999"});
  EXPECT_EQ(range.status, 1);
  EXPECT_EQ(range.err, "Wendrake: -hp: 99999999999: number out of range\n");

  Result write = runWendrake({"-o", "a.sav/b.sav", "-hp", "1"});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, "Wendrake: a.sav/b.sav: Not a directory\n");
  EXPECT_EQ(filesIn("."), (Files{{"a.sav", saved(sampleRecord())},
                                 {"un-named.sav", saved(zeroRecord())}}));
}

TEST(EndToEnd, StandardOutputThatCannotBeWrittenIsAFailure) {
  // The help text, one listing, and listings that overflow any buffer.
  std::vector<std::string> manyListings = {"-list"};
  manyListings.insert(manyListings.end(), 500, "-list");
  for (const auto &args :
       {std::vector<std::string>{}, {"-list"}, manyListings}) {
    SCOPED_TRACE(args.size());
    ScratchFolder folder;
    Result result = runWendrake(args, "/dev/full");
    EXPECT_EQ(result.err,
              "Wendrake: standard output: No space left on device\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(filesIn("."), Files{});
  }
}

} // namespace
