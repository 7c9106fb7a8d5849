// Text as the program writes it: appended to a string, with the << of a
// stream for the words, characters and whole numbers that make a report.
// No iostream: the page's core, which writes every report through these,
// then carries none of the locales that iostreams bring.
#ifndef WENDRAKE_FORMATS_OUT_H
#define WENDRAKE_FORMATS_OUT_H

#include <string>
#include <string_view>
#include <type_traits>

namespace wendrake {

class Out {
public:
  explicit Out(std::string &to) : to_(to) {}

  Out &operator<<(std::string_view text) {
    to_.append(text);
    return *this;
  }
  Out &operator<<(const char *text) { return *this << std::string_view(text); }
  Out &operator<<(const std::string &text) {
    return *this << std::string_view(text);
  }
  Out &operator<<(char c) {
    to_.push_back(c);
    return *this;
  }
  template <typename Whole,
            typename = std::enable_if_t<std::is_integral_v<Whole> &&
                                        !std::is_same_v<Whole, char> &&
                                        !std::is_same_v<Whole, bool>>>
  Out &operator<<(Whole number) {
    return *this << std::to_string(number);
  }

  // What it writes to, for a writer that takes the string itself.
  std::string &text() { return to_; }

private:
  std::string &to_;
};

} // namespace wendrake

#endif
