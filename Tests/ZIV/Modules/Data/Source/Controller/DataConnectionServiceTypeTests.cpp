/*
 * Checks the lookup from a data connection type's index to its service type name. Chosen indexes
 * are compared with string literals instead of the exported constants, so a changed string fails
 * here even if the constant changes with it. Indexes at and past the end must give "Err", and a
 * pairwise pass over the valid range shows that no two types share a name.
 */
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"

#include <gtest/gtest.h>

#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

namespace {

TEST(DataConnectionServiceType, NamesOfEachIndexAndErrBeyondTheTypes) {
  struct Case {
    unsigned index;
    const char* name;
  } cases[] = {
      {kDataConnectionInternet, "kHvDataConnectionServiceTypeInternet"},
      {kDataConnectionMMS, "kHvDataConnectionServiceTypeMMS"},
      {3, "kHvDataConntectionPushEmail"},  // clients match the misspelling
      {5, "kHvDataConnectionServiceTypeWirelessModemAuthentication"},
      {15, "kHvDataConnectionServiceTypeEntitlementTraffic"},
      {17, "kHvDataConnectionServiceType3GVistacallAudio"},
      {kDataConnectionEm, "kHvDataConnectionServiceTypeEm"},
      {19, "kHvDataConnectionServiceTypeBootstrapProvisioning"},
      {21, "kHvDataConnectionServiceTypeBootstrapRoamingInternetBypass"},
      {kDataConnectionTotal, "Err"},
      {88, "Err"},
      {static_cast<unsigned>(-1), "Err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_STREQ(kHvDataConnectionServiceTypeFromIndex(c.index), c.name);
  }
  // Ties the exported constant to the lookup: both must give the same text for index 15.
  EXPECT_STREQ(kHvDataConnectionServiceTypeEntitlementTraffic, kHvDataConnectionServiceTypeFromIndex(15));
}

TEST(DataConnectionServiceType, EveryTypeHasItsOwnName) {
  for (unsigned i = 0; i < kDataConnectionTotal; ++i) {
    // Starting at i + 1 compares each pair once and never a name with itself.
    for (unsigned j = i + 1; j < kDataConnectionTotal; ++j) {
      EXPECT_NE(std::string(kHvDataConnectionServiceTypeFromIndex(i)), kHvDataConnectionServiceTypeFromIndex(j));
    }
  }
}

}  // namespace
