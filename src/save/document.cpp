#include "save/document.h"

#include "platform/process.h"
#include "platform/system.h"

namespace wendrake {

SaveFailure readDocument(const std::string &fn, std::size_t limit,
                         std::string &text) {
  os::Descriptor file;
  int fd = os::kStandardInput;
  if (fn == "-") {
    // A closed standard input was put on the null device at the start;
    // reading it must not pass for an empty document.
    if (os::standardInputWasClosed())
      return failed(std::errc::bad_file_descriptor);
  } else {
    auto opened = os::host().openFile(os::kWorkingFolder, fn, os::Access::Read);
    if (!opened)
      return failed(opened.error());
    file = os::Descriptor(*opened);
    fd = file.get();
  }
  char buffer[65536];
  for (;;) {
    auto n = os::host().read(fd, buffer, sizeof buffer);
    if (!n)
      return failed(n.error());
    if (*n == 0)
      return {};
    text.append(buffer, *n);
    if (text.size() > limit)
      return failed(SaveErrc::tooLarge);
  }
}

} // namespace wendrake
