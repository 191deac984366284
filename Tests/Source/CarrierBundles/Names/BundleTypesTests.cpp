// Printed names of the carrier-bundle enumerations.

#include <gtest/gtest.h>

#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"

namespace {

TEST(BundleTypes, TechnologyTypeNames) {
  EXPECT_STREQ(asString(kBundleTechnologyTypeUnknown), "kBundleTechnologyTypeUnknown");
  EXPECT_STREQ(asString(kBundleTechnologySimBased), "kBundleTechnologySimBased");
  EXPECT_STREQ(asString(kBundleTechnologyCarrierIDBased), "kBundleTechnologyCarrierIDBased");
  EXPECT_STREQ(asString(static_cast<BundleTechnologyType>(3)), "invalid bundle type");
}

TEST(BundleTypes, BundleTypeNames) {
  EXPECT_STREQ(asString(BundleType::kUnknown), "BundleType::kUnknown");
  EXPECT_STREQ(asString(BundleType::kCarrier_2), "BundleType::kCarrier_2");
  EXPECT_STREQ(asString(BundleType::kDefault), "BundleType::kDefault");
  EXPECT_STREQ(asString(static_cast<BundleType>(6)), "bundle type unknown");
}

TEST(BundleTypes, UpdateNames) {
  EXPECT_STREQ(asString(BundleUpdateCheckTrigger::kUnknown), "BundleUpdateCheckTrigger::kUnknown");
  EXPECT_STREQ(asString(BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged),
               "BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged");
  EXPECT_STREQ(asString(BundleUpdateCheckTrigger::kUser), "BundleUpdateCheckTrigger::kUser");
  EXPECT_STREQ(asString(BundleUpdateResult::kUnknown), "BundleUpdateResult::kUnknown");
  EXPECT_STREQ(asString(BundleUpdateResult::kMalformedXML), "BundleUpdateResult::kMalformedXML");
  EXPECT_STREQ(asString(BundleUpdateResult::kNewUpdateFailed), "BundleUpdateResult::kNewUpdateFailed");
  EXPECT_STREQ(asString(static_cast<BundleUpdateResult>(8)), "bundle update result unknown");
}

TEST(BundleTypes, ChangeTypeNamesIncludingBothEnds) {
  EXPECT_STREQ(asString(kBundleChangeTypeUnknown), "kBundleChangeTypeUnknown");
  EXPECT_STREQ(asString(static_cast<BundleChangeType>(-1)), "kBundleChangeTypeUnknown");
  EXPECT_STREQ(asString(kBundleChangeTypeNoChange), "kBundleChangeTypeNoChange");
  EXPECT_STREQ(asString(kBundleChangeTypeSetupError), "kBundleChangeTypeSetupError");
  EXPECT_STREQ(asString(static_cast<BundleChangeType>(6)), "Could not determine the change type");
  EXPECT_STREQ(asString(static_cast<BundleChangeType>(-2)), "Could not determine the change type");
}

}  // namespace
