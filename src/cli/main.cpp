#include "cli/walk.h"
#include "formats/text.h"
#include "platform/process.h"
#include "platform/system.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendrake {
namespace {

// A standard descriptor, written through the system, keeping the reason
// of the first write that fails: a report that never reached its reader
// is a failure too. Standard output is written in blocks, standard error
// as each diagnostic is told.
class StandardOutput final : public Output {
public:
  explicit StandardOutput(int fd) : fd_(fd) {}
  std::error_code error() const { return error_; }
  void write(std::string_view text) override {
    held_.append(text);
    if (held_.size() >= 4096)
      flush();
  }
  void flush() override {
    if (!error_)
      error_ = os::writeAll(fd_, held_.data(), held_.size());
    held_.clear();
  }

private:
  int fd_;
  std::string held_;
  std::error_code error_;
};

} // namespace
} // namespace wendrake

int main(int argc, char **argv) {
  using namespace wendrake;
  os::guardStandardDescriptors();
  setUtf8Locale(os::localeIsUtf8());
  std::vector<std::string> args = os::commandLine(argc, argv);
  // Started by a double-click, or with a save dropped on it: the help, or
  // the save's report, in a window that waits before it closes.
  bool alone = os::startedInAWindowOfItsOwn();
  if (alone && args.size() == 2 && args[1].rfind('-', 0) != 0)
    args = {args[0], "-o", args[1], "-list"};
  StandardOutput out(os::kStandardOutput), err(os::kStandardError);
  auto shown = os::host().statusOf(os::kStandardOutput);
  auto told = os::host().statusOf(os::kStandardError);
  bool joined = shown && told && shown->device == told->device &&
                shown->inode == told->inode;
  RunSettings settings;
  settings.outTerminal = os::isTerminal(os::kStandardOutput);
  settings.errTerminal = os::isTerminal(os::kStandardError);
  settings.joined = joined;
  for (auto [variable, into] :
       {std::pair{"VERSION_CONTROL", &settings.versionControl},
        std::pair{"SIMPLE_BACKUP_SUFFIX", &settings.simpleBackupSuffix}})
    if (std::optional<std::string> value = os::environmentValue(variable))
      *into = *value;
  int status = run(args, out, err, settings);
  out.flush();
  if (out.error()) {
    err.write("Wendrake: standard output: " + out.error().message() + '\n');
    err.flush();
    status = 1;
  }
  // A diagnostic, or a warning of where an old file was kept, that never
  // reached its reader: nothing else can tell them, but the status can.
  if (err.error())
    status = 1;
  if (alone) {
    if (args.size() < 2)
      out.write("\nWendrake runs from a command prompt: open cmd in this "
                "folder and type, for example,\n  Wendrake.exe -o "
                "\"C:\\Games\\Ostrelune\\Osl0.sav\" -list\n"
                "Wendrake.exe --help lists every option, and Wendrake.txt "
                "tells more.\nTo edit a save in a window, open Wendrake.html, "
                "beside this program.\n");
    out.write("\nPress a key to close this window.\n");
    out.flush();
    os::waitForAKey();
  }
  return status;
}
