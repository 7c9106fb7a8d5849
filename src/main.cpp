#include "editor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = run(args, std::cout, std::cerr);

  // A report that never reached its reader is a failure too. When the last
  // flush succeeds, the reason for the earlier failure is gone.
  std::cout.flush();
  int error = std::fflush(stdout) != 0 ? errno : 0;
  if (!error && (std::ferror(stdout) || !std::cout))
    error = EIO;
  if (error) {
    std::cerr << "Wendrake: standard output: " << std::strerror(error) << '\n';
    status = 1;
  }
  return status;
}
