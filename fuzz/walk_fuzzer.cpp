// Drives the whole walk with an arbitrary command line and an arbitrary
// starting save, and checks after every run that no save was damaged.
//
// An input is text: the argument vector one entry to a line (entry 0
// first), then a line "--" and the starting bytes of a.sav. Without a "--"
// line there is no a.sav. A line "%noroom" is not an argument: with it, no
// file may grow, so every save fails. A line "%vc METHOD" sets
// VERSION_CONTROL for -backup.
#include "cli/options.h"
#include "cli/walk.h"
#include "record/Osl.h"
#include "record/fields.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace wendrake;

namespace fs = std::filesystem;

namespace {

// The name of the option that entry stands for, or an empty name.
std::string_view optionNamed(std::string_view entry) {
  const wendrake::Option *option = wendrake::findOption(entry);
  return option ? option->name : std::string_view();
}

using wendrake::run;

struct Input {
  std::vector<std::string> args;
  bool hasSave = false;
  std::string save;
  bool noRoom = false;
  std::string versionControl;
};

Input parse(const std::string &text) {
  Input input;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "--") {
      input.hasSave = true;
      input.save = at < text.size() ? text.substr(at) : "";
      break;
    }
    if (line == "%noroom")
      input.noRoom = true;
    else if (line.rfind("%vc ", 0) == 0)
      input.versionControl = line.substr(4);
    else
      input.args.push_back(line);
  }
  return input;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The bytes of the record that the option named may change: the entry it
// sets, the whole field that takes it (-item, -chest, -equip), or for
// -import the record.
void markFields(std::string_view option, bool mayChange[kRecordSize]) {
  if (option == "import") {
    std::memset(mayChange, 1, kRecordSize);
    return;
  }
  // The options over every entry of a field change what the field's own
  // option may.
  if (option == "allitems")
    option = "item";
  if (option == "allchests")
    option = "chest";
  if (FieldEntry entry = entryOfOption(option); entry) {
    std::memset(mayChange + entry.offset(), 1, entry.field->width);
    return;
  }
  for (const Field &field : kFields)
    if (!option.empty() && field.option == option)
      std::memset(mayChange + field.offset, 1, field.size());
}

// The save a backup's name belongs to ("a.sav" for "a.sav.~3~" or
// "a.sav~"), or "" for a name that is no backup.
std::string backedUp(const std::string &name) {
  for (const char *save : {"a.sav", "un-named.sav"}) {
    std::string s = save;
    if (name.size() > s.size() && name.compare(0, s.size(), s) == 0) {
      std::string rest = name.substr(s.size());
      if (rest == "~" ||
          (rest.size() > 3 && rest.compare(0, 2, ".~") == 0 &&
           rest.back() == '~' &&
           rest.find_first_not_of("0123456789", 2) == rest.size() - 1))
        return s;
    }
  }
  return "";
}

std::string readFile(const char *name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file the run may have written: untouched, or 598 bytes that differ
// from its first 598 bytes (zero-filled) only where the options allow.
void checkSave(const std::string &name, const std::string &before,
               const bool mayChange[kRecordSize]) {
  std::string after = readFile(name.c_str());
  if (after == before)
    return;
  if (after.size() != kRecordSize)
    fail("a written save is not 598 bytes");
  std::string base = before;
  base.resize(kRecordSize, '\0');
  for (std::size_t k = 0; k < kRecordSize; ++k)
    if (!mayChange[k] && after[k] != base[k])
      fail("a byte changed that no option names");
  if (after[kRecordSize - 1] != 1)
    fail("a written save is not marked as loaded");
}

// Whether diagnostics hold a line other than the warning that a long file
// is kept, which leaves the status 0.
// A warning that a file that was no save was kept, whole: about a save of
// the fuzzer's own, so that no echoed argument can pass for one, as a
// real run or a dry one says it; or a note of a dry run. None is a failure.
bool isKeptWarning(const std::string &line) {
  static const std::regex kept(
      "Wendrake: (a|un-named)\\.sav: [0-9]+ bytes, (longer|shorter) than a "
      "save; (the old file is kept as|a real run would replace it by a "
      "record, and keep it first as) (a|un-named)\\.sav(~|\\.~[0-9]+~)");
  return std::regex_match(line, kept) || line.rfind("Wendrake: note: ", 0) == 0;
}

bool reportsAFailure(const std::string &diagnostics) {
  std::istringstream lines(diagnostics);
  for (std::string line; std::getline(lines, line);)
    if (!isKeptWarning(line))
      return true;
  return false;
}

// Returns the soft limit it replaced.
rlim_t setFileSizeLimit(rlim_t limit) {
  struct rlimit current;
  ::getrlimit(RLIMIT_FSIZE, &current);
  rlim_t old = current.rlim_cur;
  current.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &current);
  return old;
}

} // namespace

// The scratch folder every run works in, and the folder the fuzzer was
// started in, where libFuzzer finds the corpora it was given and writes
// what it finds: the runs go into the one and come back to the other.
std::string scratch;
int started = -1;

void removeScratch() { fs::remove_all(scratch); }

// Enters the scratch folder for its lifetime.
struct InScratch {
  InScratch() {
    if (::chdir(scratch.c_str()) != 0)
      fail("no scratch folder");
  }
  ~InScratch() {
    if (::fchdir(started) != 0)
      fail("cannot go back to the folder the fuzzer started in");
  }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *temp = std::getenv("TMPDIR");
  scratch = std::string(temp ? temp : "/tmp") + "/wendrake-fuzz-XXXXXX";
  started = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (started < 0 || !::mkdtemp(&scratch[0]))
    fail("no scratch folder");
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  InScratch here;
  Input input = parse(std::string(reinterpret_cast<const char *>(data), size));
  for (const fs::directory_entry &entry : fs::directory_iterator("."))
    fs::remove_all(entry.path());
  if (input.hasSave)
    std::ofstream("a.sav", std::ios::binary) << input.save;

  // Every file the run opens is a.sav in the scratch folder, so that the
  // fuzzer can never reach another file; -import reads it as a document.
  std::vector<std::string> &args = input.args;
  bool mayChange[kRecordSize] = {};
  mayChange[offsetof(saveData, isLoaded)] = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view option = optionNamed(args[i]);
    if ((option == "o" || option == "import" || option == "diff") &&
        i + 1 < args.size())
      args[i + 1] = "a.sav";
    markFields(option, mayChange);
  }

  RunSettings settings;
  if (!input.versionControl.empty())
    settings.versionControl = input.versionControl;

  StringOutput out, err;
  rlim_t usualLimit = 0;
  if (input.noRoom) {
    // Here, and not once at the start: libFuzzer sets its own handler.
    std::signal(SIGXFSZ, SIG_IGN);
    usualLimit = setFileSizeLimit(0);
  }
  int status = run(args, out, err, settings);
  if (input.noRoom)
    setFileSizeLimit(usualLimit);

  // 1 for a run that failed, 2 for one refused before it did anything.
  if ((status != 0) != reportsAFailure(err.text) || status < 0 || status > 2)
    fail("the exit status does not tell whether anything was reported");
  // A dry run leaves the folder as it found it.
  bool dry = std::any_of(args.begin(), args.end(), [](const std::string &a) {
    return optionNamed(a) == "dry";
  });
  if (dry) {
    for (const fs::directory_entry &entry : fs::directory_iterator("."))
      if (entry.path().filename() != "a.sav")
        fail("a dry run left a file");
    if (input.hasSave ? readFile("a.sav") != input.save : fs::exists("a.sav"))
      fail("a dry run changed a save");
  }
  // A save that is no record (an empty one aside) is kept before it is
  // replaced, -backup or not.
  bool keptOther =
      input.hasSave && input.save.size() != kRecordSize && !input.save.empty();
  for (const fs::directory_entry &entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    std::string of = backedUp(name);
    if (name != "a.sav" && name != "un-named.sav" && of.empty())
      fail("a file was left that no option names");
    if (input.noRoom && !(name == "a.sav" && input.hasSave))
      fail("a failed save left a file behind");
    if (of.empty())
      continue;
    if (!keptOther &&
        std::none_of(args.begin(), args.end(), [](const std::string &a) {
          return optionNamed(a) == "backup";
        }))
      fail("a backup was made without -backup");
    // A backup is the file as the run found it, before its first write to
    // it: never a record the run wrote, and none of a file the run made.
    if (of != "a.sav" || !input.hasSave || readFile(name.c_str()) != input.save)
      fail("a backup is not the file as the run found it");
  }
  if (input.noRoom && input.hasSave && readFile("a.sav") != input.save)
    fail("a failed save changed the old file");
  if (input.hasSave || fs::exists("a.sav"))
    checkSave("a.sav", input.hasSave ? input.save : "", mayChange);
  if (fs::exists("un-named.sav"))
    checkSave("un-named.sav", "", mayChange);
  return 0;
}
