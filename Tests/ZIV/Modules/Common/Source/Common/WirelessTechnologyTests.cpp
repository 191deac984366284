// Printed forms of wireless technologies and technology lists.

#include <gtest/gtest.h>

#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

namespace {

TEST(WirelessTechnology, Names) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "unknown"}, {1, "baseband"}, {2, "wireless"}, {4, "GSM/UMTS"}, {8, "CDMA"},
      {32, "LTE"},    {40, "1xLTE"},   {16, "???"},     {3, "???"}};
  for (const auto& [value, name] : cases)
    EXPECT_STREQ(asString(static_cast<WirelessTechnology>(value)), name) << value;
}

TEST(WirelessTechnology, ListsPrintEachBitLowestFirst) {
  EXPECT_EQ(asString(WirelessTechnologyList()), "(nothing)");
  EXPECT_EQ(asString(WirelessTechnologyList(32)), "(LTE)");
  EXPECT_EQ(asString(WirelessTechnologyList(1 | 16)), "(baseband, ?\?\?)");
  EXPECT_EQ(asString(WirelessTechnologyList(40)), "(CDMA, LTE)");  // never "1xLTE"
  EXPECT_EQ(asString(WirelessTechnologyList(0x80000004u)), "(GSM/UMTS, ?\?\?)");
}

}  // namespace
