// A value or its error, never both: a failure's value cannot be read.
#include "platform/error_or.h"

#include <gtest/gtest.h>

#include <string>

using namespace wendrake;

namespace {

TEST(ErrorOr, HoldsAValueOrAnErrorAndNeverGivesAFailuresValue) {
  ErrorOr<std::string> value = std::string("a.sav");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "a.sav");
  EXPECT_EQ(value->size(), 5u);
  EXPECT_FALSE(value.error());

  ErrorOr<std::string> failure = std::make_error_code(std::errc::io_error);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), std::errc::io_error);
#ifdef NDEBUG
  EXPECT_DEATH(*failure, "");
#else
  EXPECT_DEATH(*failure, "the value of a failure was read");
#endif
}

} // namespace
