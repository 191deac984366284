// The carrier-bundle interface before the bundle handler exists: the versions-address override
// on real preference files, and look-ups that find nothing unless a test scripts them.

#include "Source/CarrierBundles/CarrierBundleInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

class CarrierBundleInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ts::testing::resetPreferencesCache(); }
  void TearDown() override {
    CarrierBundleInterface::setLookupForTesting(nullptr);
    ts::testing::resetPreferencesCache();
  }
  wdtest::TempRoot fRoot;
};

TEST_F(CarrierBundleInterfaceTest, TheOverrideIsStoredAndRemovingItGivesTheBuiltInAddressAgain) {
  EXPECT_EQ(CarrierBundleInterface::copyOTAServerOverrideUrl(), kBuiltInBundleVersionsUrl);
  EXPECT_NE(std::string(kBuiltInBundleVersionsUrl).find(".invalid/"), std::string::npos);

  CarrierBundleInterface::setOTAServerOverrideUrl("http://127.0.0.1:8000/version.xml");
  EXPECT_EQ(CarrierBundleInterface::copyOTAServerOverrideUrl(), "http://127.0.0.1:8000/version.xml");
  // Synchronised: a fresh read of the file gives the same.
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(CarrierBundleInterface::copyOTAServerOverrideUrl(), "http://127.0.0.1:8000/version.xml");

  CarrierBundleInterface::setOTAServerOverrideUrl(std::nullopt);
  ts::testing::resetPreferencesCache();
  EXPECT_EQ(CarrierBundleInterface::copyOTAServerOverrideUrl(), kBuiltInBundleVersionsUrl);
}

TEST_F(CarrierBundleInterfaceTest, AStoredValueThatIsNoStringGivesTheBuiltInAddress) {
  TsPreferencesSetValue(TSSTR("VersionsURL"), hvu::ts::makeTsNumber(int64_t{7}).get(),
                        TSSTR("com.vorlane.wendmire.device_specific_nobackup"), kTsPreferencesCurrentUser,
                        kTsPreferencesAnyHost);
  EXPECT_EQ(CarrierBundleInterface::copyOTAServerOverrideUrl(), kBuiltInBundleVersionsUrl);
}

TEST_F(CarrierBundleInterfaceTest, LookupsFindNothingUnlessScripted) {
  auto criteria = hvu::ts::adoptCast<TsDictionaryRef>(TsDictionaryCreateMutable());
  BundleLookupResult none = CarrierBundleInterface::instance()->lookupBundle(criteria.get());
  EXPECT_EQ(none.fName, "");
  EXPECT_EQ(none.fTechnologyType, kBundleTechnologyTypeUnknown);

  CarrierBundleInterface::setLookupForTesting([](TsDictionaryRef) {
    BundleLookupResult r;
    r.fName = "Unknown.bundle";
    return r;
  });
  EXPECT_EQ(CarrierBundleInterface::instance()->lookupBundle(criteria.get()).fName, "Unknown.bundle");
  EXPECT_EQ(CarrierBundleInterface::instance(), CarrierBundleInterface::instance());
}

}  // namespace
