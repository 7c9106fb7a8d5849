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

  // A report that never reached its reader is a failure too.
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
    std::cerr << "Wendrake: standard output: " << std::strerror(errno) << '\n';
    status = 1;
  }
  return status;
}
