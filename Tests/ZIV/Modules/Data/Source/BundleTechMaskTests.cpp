#include "ZIV/Modules/Data/Includes/BundleTechMask.h"

#include <gtest/gtest.h>

namespace {

TEST(BundleTechMask, NamesAndWirelessTechnologiesOfEachMask) {
  struct Case {
    BundleTechMask mask;
    const char* text;
    uint32_t wireless;
  } cases[] = {
      {0, "[]", 0},
      {1, "[UMTS]", 4},
      {2, "[CDMA]", 8},
      {4, "[eHRPD]", 0},  // no wireless counterpart
      {8, "[LTE]", 32},
      {10, "[CDMA, LTE]", 40},
      {15, "[UMTS, CDMA, eHRPD, LTE]", 44},
      {0x30 | 8, "[LTE]", 32},  // bits above LTE are neither named nor mapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(bundleTechMaskToString(c.mask), c.text);
    EXPECT_EQ(bundleTechMaskToWirelessTechnology(c.mask).fMask, c.wireless);
  }
}

}  // namespace
