/*
 * Pins a bounds check that compares the bytes needed with the distance from the position to the
 * end, and throws with both numbers when too few remain.
 */
#include "ZIV/Source/Common/Tlv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TlvCheckLength, ExactLengthPassesOneShortThrows) {
  uint8_t buffer[8] = {};
  EXPECT_NO_THROW(tlv::checkLength(buffer, buffer + 8, 8));
  EXPECT_NO_THROW(tlv::checkLength(buffer + 3, buffer + 8, 5));
  EXPECT_NO_THROW(tlv::checkLength(buffer + 8, buffer + 8, 0));
  try {
    tlv::checkLength(buffer + 3, buffer + 8, 6);
    FAIL() << "no exception";
  } catch (const tlv::TlvParseException& e) {
    EXPECT_STREQ(e.what(), "TLV parsing failed; expected 6 bytes; got 5 bytes.");
    EXPECT_EQ(e.expected(), 6u);
    EXPECT_EQ(e.available(), 5);
  }
}

TEST(TlvCheckLength, PositionPastEndReportsANegativeCount) {
  uint8_t buffer[8] = {};
  try {
    // Even a need of 0 throws here: the position is 2 past the end, and the available count is
    // signed to show it.
    tlv::checkLength(buffer + 6, buffer + 4, 0);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {  // callers may catch the standard base
    EXPECT_STREQ(e.what(), "TLV parsing failed; expected 0 bytes; got -2 bytes.");
  }
}

TEST(TlvCheckLength, HugeNeedDoesNotWrap) {
  uint8_t buffer[4] = {};
  // Adding SIZE_MAX to the position would wrap, so the need has to be compared with the remaining
  // 4 bytes.
  EXPECT_THROW(tlv::checkLength(buffer, buffer + 4, SIZE_MAX), tlv::TlvParseException);
}

}  // namespace
