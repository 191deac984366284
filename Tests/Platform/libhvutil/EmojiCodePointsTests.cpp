/*
 * Checks the mapping of emoji between public and private code points in UTF-8 text, using a small
 * table that a test installs for itself; the table outlives a call, so it is emptied after each
 * test.
 */
#include "Platform/libhvutil/EmojiCodePoints.h"

#include <gtest/gtest.h>

namespace {

class EmojiCodePoints : public ::testing::Test {
 protected:
  void TearDown() override { hvu::emoji::testing::setTable({}); }
};

TEST_F(EmojiCodePoints, WithoutATableTheTextComesBackAsItWas) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \x80 escape.
  EXPECT_EQ(hvu::emoji::transform("a\xF0\x9F\x98\x80" "b", hvu::emoji::kPublicToPrivate), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(hvu::emoji::transform("", hvu::emoji::kPrivateToPublic), "");
}

TEST_F(EmojiCodePoints, EachDirectionMapsOnlyItsOwnSideOfThePairs) {
  hvu::emoji::testing::setTable({{0x1F600, 0xE415}, {0x2764, 0xE022}});
  // U+1F600 and U+2764 are public, U+E415 and U+E022 private.
  EXPECT_EQ(hvu::emoji::transform("x\xF0\x9F\x98\x80\xE2\x9D\xA4y", hvu::emoji::kPublicToPrivate),
            "x\xEE\x90\x95\xEE\x80\xA2y");
  // The public character already in the text passes through, so mixed input ends up wholly public.
  EXPECT_EQ(hvu::emoji::transform("\xEE\x90\x95\xF0\x9F\x98\x80", hvu::emoji::kPrivateToPublic),
            "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  EXPECT_EQ(hvu::emoji::transform("\xEE\x90\x95", hvu::emoji::kPublicToPrivate), "\xEE\x90\x95");
}

TEST_F(EmojiCodePoints, TextThatIsNotUtf8HasNoResult) {
  // In order: a byte UTF-8 does not use, two cut sequences, an overlong NUL and a surrogate.
  for (const char* bad : {"\xFF", "ab\xC3", "\xE2\x9D", "\xC0\x80", "\xED\xA0\x80"}) {
    EXPECT_FALSE(hvu::emoji::transform(bad, hvu::emoji::kPublicToPrivate).has_value()) << bad;
  }
}

}  // namespace
