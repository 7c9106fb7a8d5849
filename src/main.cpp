#include "editor.h"
#include "signals.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <langinfo.h>
#include <locale.h>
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

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes UTF-8. It is
// only asked: the program itself keeps the C locale, whose rules for
// spaces and letters a save's bytes are read by.
bool localeIsUtf8() {
  locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0))
    return false;
  bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
  ::freelocale(user);
  return utf8;
}

} // namespace

int main(int argc, char **argv) {
  installSignalCleanup();
  setUtf8Locale(localeIsUtf8());
  std::vector<std::string> args(argv, argv + argc);
  StandardOutput output;
  std::ostream out(&output);
  int status =
      wendrake::run(args, out, std::cerr, ::isatty(STDOUT_FILENO) == 1);
  out.flush();
  if (output.error()) {
    std::cerr << "Wendrake: standard output: " << std::strerror(output.error())
              << '\n';
    status = 1;
  }
  return status;
}
