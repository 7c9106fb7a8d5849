// A value, or the std::error_code that kept it from being made: what an
// operation that gives something returns. It holds one of the two, never
// both. Test it before reading its value: reading the value of a failure
// is a fault of the program: it asserts, and where assertions are compiled
// out it aborts. The read never gives a made-up value.
#ifndef WENDRAKE_PLATFORM_ERROR_OR_H
#define WENDRAKE_PLATFORM_ERROR_OR_H

#include <cassert>
#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace wendrake {

template <typename T> class [[nodiscard]] ErrorOr {
public:
  template <typename U, typename = std::enable_if_t<
                            std::is_convertible_v<U &&, T> &&
                            !std::is_same_v<std::decay_t<U>, std::error_code>>>
  ErrorOr(U &&value) : held_(std::in_place_index<0>, std::forward<U>(value)) {}
  ErrorOr(std::error_code error) : held_(std::in_place_index<1>, error) {
    assert(error && "a failure needs an error");
  }

  // Whether it holds a value.
  explicit operator bool() const { return held_.index() == 0; }

  T &operator*() {
    checkValue();
    return *std::get_if<0>(&held_);
  }
  const T &operator*() const {
    checkValue();
    return *std::get_if<0>(&held_);
  }
  T *operator->() { return &**this; }
  const T *operator->() const { return &**this; }

  // The error of a failure; an empty one where it holds a value, so that
  // a caller may compare it with a condition either way.
  std::error_code error() const {
    return *this ? std::error_code() : *std::get_if<1>(&held_);
  }

private:
  void checkValue() const {
    assert(*this && "the value of a failure was read");
    if (!*this)
      std::abort(); // where assertions are compiled out
  }

  std::variant<T, std::error_code> held_;
};

} // namespace wendrake

#endif
