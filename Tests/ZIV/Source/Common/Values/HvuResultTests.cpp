/*
 * Pins the three states of a result, with tag 0 for empty, 1 for a value and 2 for an error, and
 * what value() does in each.
 */
#include "ZIV/Source/Common/HvuResult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HvuResult, TagsAndValueAccess) {
  using R = hvu::Result<std::string, int>;
  R empty;
  EXPECT_EQ(empty.tag(), 0);
  EXPECT_THROW(empty.value(), hvu::ResultIsEmptyError);

  R value = R::makeValue("ok");
  EXPECT_EQ(value.tag(), 1);
  EXPECT_EQ(value.value(), "ok");
  EXPECT_EQ(value.error(), nullptr);

  R error = R::makeError(22);
  EXPECT_EQ(error.tag(), 2);
  EXPECT_THROW(error.value(), hvu::ResultIsError);
  ASSERT_NE(error.error(), nullptr);
  EXPECT_EQ(*error.error(), 22);
}

// With int on both sides only the tag separates the states, so the 5 from makeError throws.
TEST(HvuResult, SameTypeForValueAndErrorKeepsTheTag) {
  using R = hvu::Result<int, int>;
  EXPECT_EQ(R::makeValue(5).value(), 5);
  EXPECT_THROW(R::makeError(5).value(), hvu::ResultIsError);
}

}  // namespace
