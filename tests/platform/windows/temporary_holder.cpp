// Makes a file as the save path makes its temporary ones, writes it,
// closes it, says "ready" on standard output, and waits to be ended from
// outside: what such a file becomes when its process is ended so.
//
//   temporary_holder.exe NAME [new]
//
// With "new", the file is an ordinary new one, which stays.
#include "platform/system.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

using namespace wendrake;

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  os::Access access = argc > 2 && std::strcmp(argv[2], "new") == 0
                          ? os::Access::CreateNew
                          : os::Access::CreateTemporary;
  os::System &s = os::nativeSystem();
  auto fd = s.openFile(os::kWorkingFolder, argv[1], access);
  if (!fd || os::writeAll(*fd, "held", 4) || s.close(*fd))
    return 1;
  std::puts("ready");
  std::fflush(stdout);
  ::Sleep(INFINITE);
}
