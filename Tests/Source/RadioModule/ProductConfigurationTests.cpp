#include "Source/ProductConfiguration.h"

#include <gtest/gtest.h>

namespace {

TEST(ProductConfiguration, DefaultsHoldUntilConfigured) {
  ProductConfiguration c;
  EXPECT_TRUE(c.fHasBaseband);
  EXPECT_TRUE(c.fSupportsVoice);
  EXPECT_TRUE(c.fUsesPhoneBundleFolder);
  EXPECT_EQ(c.fPdpContextCount, 0u);
  EXPECT_EQ(c.fHardwareModel, "generic");
  EXPECT_TRUE(c.fSupportsMMS);
  EXPECT_TRUE(c.fAllowsOtaActivationAssertion);
  EXPECT_TRUE(c.fUsesOwnCarrierBundle);
  EXPECT_FALSE(c.fRadioSimModeSwitching);
  EXPECT_EQ(&getProductConfiguration(), &getProductConfiguration());
}

// The rows that bind: the own family (also every kind without a row of its own) and the
// simulator.
TEST(ProductConfiguration, TheOwnFamilyRowAndTheSimulatorRow) {
  for (uint32_t kind : {33u, 0u, 1u, 7u, 20u, 44u, 50u, 51u}) {
    SCOPED_TRACE(kind);
    ProductConfiguration c;
    c.configureForDevice(kind, "W42AP", "Wristlet4,2");
    EXPECT_EQ(c.fDeviceKind, kind);
    EXPECT_EQ(c.fHardwareModel, "W42AP");
    EXPECT_EQ(c.fProductType, "Wristlet4,2");
    EXPECT_EQ(c.fPdpContextCount, 2u);
    EXPECT_FALSE(c.fHasBaseband);
    EXPECT_FALSE(c.fSupportsVoice);
    EXPECT_TRUE(c.fImsFlag);
    EXPECT_TRUE(c.fIsSecondaryDevice);
    EXPECT_FALSE(c.fIsPrimaryDevice);
    EXPECT_FALSE(c.fUsesPhoneBundleFolder);
    EXPECT_TRUE(c.fSarText.empty());
    EXPECT_FALSE(c.fUsesOwnCarrierBundle);
    EXPECT_FALSE(c.fQualityOfServiceAvailable);
    EXPECT_FALSE(c.fRadioSimModeSwitching);
    EXPECT_EQ(c.fDeviceName, "Wristlet");
  }
  ProductConfiguration own;
  own.configureForDevice(33, "W42AP", "Wristlet4,2");
  EXPECT_EQ(own.fDeviceClass, 8u);
  EXPECT_TRUE(own.fSupportsMMS);
  EXPECT_FALSE(own.fSupportsPhoneNumberRegistration);
  EXPECT_FALSE(own.fSupportsCellBroadcast);

  ProductConfiguration sim;
  sim.configureForDevice(48, "x86", "Simulator");
  EXPECT_FALSE(sim.fHasBaseband);
  EXPECT_TRUE(sim.fImsFlag);
  EXPECT_FALSE(sim.fSupportsVoice);
  EXPECT_EQ(sim.fPdpContextCount, 2u);
  EXPECT_TRUE(sim.fIsSecondaryDevice);
  EXPECT_TRUE(sim.fUsesPhoneBundleFolder);  // keeps its default
  EXPECT_EQ(sim.fDeviceClass, 15u);
}

TEST(ProductConfiguration, AKindAbove51KeepsTheDefaultsWithClass15) {
  ProductConfiguration c;
  c.configureForDevice(33, "a", "b");
  c.configureForDevice(52, "H99AP", "Future1,1");
  ProductConfiguration defaults;
  EXPECT_EQ(c.fDeviceClass, 15u);
  EXPECT_EQ(c.fDeviceKind, 52u);
  EXPECT_EQ(c.fHardwareModel, "H99AP");
  EXPECT_EQ(c.fProductType, "Future1,1");
  EXPECT_EQ(c.fHasBaseband, defaults.fHasBaseband);
  EXPECT_EQ(c.fSupportsVoice, defaults.fSupportsVoice);
  EXPECT_EQ(c.fPdpContextCount, defaults.fPdpContextCount);
  EXPECT_EQ(c.fIsSecondaryDevice, defaults.fIsSecondaryDevice);
  EXPECT_EQ(c.fUsesPhoneBundleFolder, defaults.fUsesPhoneBundleFolder);
  EXPECT_EQ(c.fImsFlag, defaults.fImsFlag);
}

TEST(ProductConfiguration, DeviceClassesByKindGroup) {
  auto classOf = [](uint32_t kind) {
    ProductConfiguration c;
    c.configureForDevice(kind, "m", "p");
    return c.fDeviceClass;
  };
  for (uint32_t k : {0u, 1u, 3u, 4u, 5u, 10u, 13u, 28u, 30u, 31u, 32u, 33u, 34u, 39u, 40u, 41u, 44u, 45u, 46u, 49u,
                     50u, 51u}) {
    EXPECT_EQ(classOf(k), 8u) << k;
  }
  for (uint32_t k : {2u, 8u, 9u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 23u, 24u, 25u, 26u, 27u, 29u, 35u, 36u, 37u,
                     38u, 42u, 43u, 47u}) {
    EXPECT_EQ(classOf(k), 10u) << k;
  }
  for (uint32_t k : {6u, 7u, 11u, 12u, 21u, 22u}) EXPECT_EQ(classOf(k), 14u) << k;
  EXPECT_EQ(classOf(48), 15u);
}

TEST(ProductConfiguration, NoKindClearsInterRatOverCellular) {
  EXPECT_TRUE(ProductConfiguration().fIRatOverCellularAllowed);
  for (uint32_t kind = 0; kind <= kDeviceKindLast + 1; ++kind) {
    ProductConfiguration c;
    c.fIRatOverCellularAllowed = false;  // configuring starts from the defaults
    c.configureForDevice(kind, "m", "p");
    EXPECT_TRUE(c.fIRatOverCellularAllowed) << kind;
  }
}

TEST(ProductConfiguration, NoKindHasPerInstanceSimsOrARestChosenSubscription) {
  for (uint32_t kind = 0; kind <= kDeviceKindLast + 1; ++kind) {
    ProductConfiguration c;
    c.fMultiSimInstances = true;  // configuring starts from the defaults
    c.fActiveSubscriptionFromRest = true;
    c.configureForDevice(kind, "m", "p");
    EXPECT_FALSE(c.multiSimInstances()) << kind;
    EXPECT_FALSE(c.activeSubscriptionFromRest()) << kind;
  }
}

TEST(ProductConfiguration, ConfiguringAgainStartsFromTheDefaults) {
  ProductConfiguration c;
  c.configureForDevice(39, "H39AP", "Handrel12,3");
  EXPECT_TRUE(c.fHasBaseband);
  EXPECT_TRUE(c.fIsPrimaryDevice);
  EXPECT_FALSE(c.fSarText.empty());
  c.configureForDevice(33, "W42AP", "Wristlet4,2");
  EXPECT_FALSE(c.fIsPrimaryDevice);
  EXPECT_FALSE(c.fSupportsLTE);
  EXPECT_TRUE(c.fSarText.empty());
  EXPECT_EQ(c.fPdpContextCount, 2u);
}

TEST(ProductConfiguration, NormalizeConfigTriState) {
  EXPECT_EQ(normalizeConfigTriState(0), 0u);
  EXPECT_EQ(normalizeConfigTriState(1), 1u);
  EXPECT_EQ(normalizeConfigTriState(2), 2u);
  EXPECT_EQ(normalizeConfigTriState(5), 1u);
  EXPECT_EQ(normalizeConfigTriState(0xFFFFFFFFu), 1u);
}

}  // namespace
