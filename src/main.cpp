#include "editor.h"
#include "signals.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Standard output through write(2), keeping the reason of the first write
// that fails: a report that never reached its reader is a failure too.
class StandardOutput : public std::streambuf {
public:
  StandardOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }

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
    for (const char *at = pbase(); at < pptr() && !error_;) {
      ssize_t n =
          ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
      if (n >= 0)
        at += n;
      else if (errno != EINTR)
        error_ = errno;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return !error_;
  }

  char buffer_[4096];
  int error_ = 0;
};

} // namespace

int main(int argc, char **argv) {
  installSignalCleanup();
  std::vector<std::string> args(argv, argv + argc);
  StandardOutput output;
  std::ostream out(&output);
  int status = run(args, out, std::cerr, ::isatty(STDOUT_FILENO) == 1);
  out.flush();
  if (output.error()) {
    std::cerr << "Wendrake: standard output: " << std::strerror(output.error())
              << '\n';
    status = 1;
  }
  return status;
}
