// What another program does to a file, for the tests that need one beside
// a run: says "ready" on standard output once it has done it, and waits.
//
//   temporary_holder.exe NAME [new]
//     Makes the file as the save path makes its temporary ones, writes it
//     and closes it, and waits to be ended from outside: what such a file
//     becomes when its process is ended so. With "new", the file is an
//     ordinary new one, which stays.
//   temporary_holder.exe hold NAME
//     Holds the file open, shared for reading, writing and deletion, as
//     a game or a sync tool may, until its standard input ends.
#include "platform/system.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace wendrake;

namespace {

int hold(const char *name) {
  HANDLE held =
      ::CreateFileW(std::filesystem::u8path(name).wstring().c_str(),
                    GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE)
    return 1;
  std::puts("ready");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ::CloseHandle(held);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  if (std::strcmp(argv[1], "hold") == 0)
    return argc > 2 ? hold(argv[2]) : 2;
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
