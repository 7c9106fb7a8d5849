#include "cli/walk.h"
#include "formats/text.h"
#include "platform/process.h"
#include "platform/system.h"

#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace wendrake {
namespace {

// A standard stream through the system's writes, keeping the reason of the
// first write that fails: a report that never reached its reader is a
// failure too.
class StandardStream : public std::streambuf {
public:
  explicit StandardStream(int fd) : fd_(fd) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  std::error_code error() const { return error_; }

protected:
  int_type overflow(int_type c) override {
    if (!drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

private:
  bool drain() {
    if (!error_)
      error_ = os::writeAll(fd_, pbase(),
                            static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return !error_;
  }

  int fd_;
  char buffer_[4096];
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
  StandardStream output(os::kStandardOutput), diagnostics(os::kStandardError);
  std::ostream out(&output), err(&diagnostics);
  // Each diagnostic goes out as it is written, as std::cerr's would.
  err << std::unitbuf;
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
    if (const char *value = std::getenv(variable))
      *into = value;
  int status = run(args, out, err, settings);
  out.flush();
  if (output.error()) {
    err << "Wendrake: standard output: " << output.error().message() << '\n';
    status = 1;
  }
  // A diagnostic, or a warning of where an old file was kept, that never
  // reached its reader: nothing else can tell them, but the status can.
  if (diagnostics.error())
    status = 1;
  if (alone) {
    if (args.size() < 2)
      out << "\nWendrake runs from a command prompt: open cmd in this "
             "folder and type, for example,\n  Wendrake.exe -o "
             "\"C:\\Games\\Ostrelune\\Osl0.sav\" -list\n"
             "Wendrake.exe --help lists every option, and Wendrake.txt "
             "tells more.\nTo edit a save in a window, open Wendrake.html, "
             "beside this program.\n";
    out << "\nPress a key to close this window.\n";
    out.flush();
    os::waitForAKey();
  }
  return status;
}
