/*
 * Checks the pure functions the registration policy decides and logs with: mask lines, names,
 * qualification, service masks and feature state. None of them keeps state, so most tests are
 * tables of inputs and expected results walked in a loop. Policy behaviour and log text both rest
 * on these results, which is why strings are compared down to spelling and blanks. Service masks
 * use 1 for Voice and 2 for Sms; the daemon has the two the other way round.
 */
#include <gtest/gtest.h>

#include <string>

#include "ims/SDRegistrationRules.h"

namespace {

// All thirteen conditions. The cases remove single bits from it to show that one missing condition
// is enough to block.
constexpr uint32_t kAll = kRegRequiredMask;
constexpr uint32_t kDataContext = regMaskBit(kRegMaskDataContext);

TEST(SDRegistrationRules, MaskLineNamesEveryBitInOrderWithTheChangedOneAndTrailingBlank) {
  // The name in brackets is the bit that was changed last, whatever its value; the values follow
  // in bit order.
  EXPECT_EQ(regMaskLine(regMaskBit(kRegMaskEnabled) | regMaskBit(kRegMaskAllowedWhileOnCSCall) | regMaskBit(kRegMaskDCN),
                        kRegMaskDCN),
            "RegMasks[DCN]: Enabled[1] Allowed[0] SimFiles[0] Pref[0] Connectivity[0] TTY[0] Power[0] "
            "DataContext[0] Proxy[0] Daemon[0] MSISDNPresent[0] AlloweWhileOnCSCall[1] DCN[1] ");
  // The prefix "RegMasks[Connectivity]: " is 24 characters and "Enabled" another 7, hence 31.
  EXPECT_EQ(regMaskLine(0, kRegMaskConnectivity).substr(0, 31), "RegMasks[Connectivity]: Enabled");
  // Bits above the thirteen are not conditions and are not printed.
  EXPECT_EQ(regMaskLine(~0u, kRegMaskPower), regMaskLine(kAll, kRegMaskPower));
}

TEST(SDRegistrationRules, BitNames) {
  const char* names[] = {"Enabled", "Allowed", "SimFiles", "Pref", "Connectivity", "TTY", "Power",
                         "DataContext", "Proxy", "Daemon", "MSISDNPresent", "AlloweWhileOnCSCall", "DCN",
                         "MaxRegMask"};
  // Runs up to and including kMaxRegMask, so the table holds one name more than there are bits;
  // larger values such as 40 fall back to that last name.
  for (uint32_t bit = 0; bit <= kMaxRegMask; ++bit) {
    EXPECT_STREQ(asString(static_cast<SDRegMaskBit>(bit)), names[bit]) << bit;
  }
  EXPECT_STREQ(asString(static_cast<SDRegMaskBit>(40)), "MaxRegMask");
}

TEST(SDRegistrationRules, Qualification) {
  struct Case {
    uint32_t mask;
    bool onIWLan;
    bool countrySet;
    // Bringing up the PDN and registering exclude each other: the first needs DataContext clear,
    // the second needs it set.
    bool pdn;
    bool reg;
  };
  const Case cases[] = {
      {kAll & ~kDataContext, false, false, true, false},  // every bit but DataContext: PDN first
      {kAll, false, false, false, true},                  // PDN up: register
      {kAll, true, false, false, false},                  // iWLAN waits for the country
      {kAll, true, true, false, true},
      {kPdnRequiredMask, false, false, true, false},      // the upper bits do not hold the PDN back
      {kPdnRequiredMask & ~regMaskBit(kRegMaskPower), false, false, false, false},
      {kAll & ~regMaskBit(kRegMaskDCN), false, false, false, false},
      {kAll & ~regMaskBit(kRegMaskEnabled), false, true, false, false},
      {0, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isQualifiedToBringupPDN(c.mask), c.pdn) << std::hex << c.mask;
    // The iWLAN and country flags matter only to registering; the PDN check takes the mask alone.
    EXPECT_EQ(isQualifiedToRegister(c.mask, c.onIWLan, c.countrySet), c.reg) << std::hex << c.mask << c.onIWLan;
  }
}

TEST(SDRegistrationRules, ServicesAndTheDaemonsOrder) {
  EXPECT_EQ(servicesString(0), "None");
  EXPECT_EQ(servicesString(1), "Voice");
  EXPECT_EQ(servicesString(2), "Sms");
  EXPECT_EQ(servicesString(3), "Voice+Sms");
  // Bits above the first two have no name here, so a mask holding only such bits reads as "None".
  EXPECT_EQ(servicesString(4), "None");
  // The daemon's 2 (Voice) is our 1; its 1 (Sms) our 2; both stay both.
  EXPECT_EQ(swapDaemonServiceMask(2), 1u);
  EXPECT_EQ(swapDaemonServiceMask(1), 2u);
  EXPECT_EQ(swapDaemonServiceMask(3), 3u);
  EXPECT_EQ(swapDaemonServiceMask(0), 0u);
  // Only the two low bits trade places: 0x11 keeps its 0x10 and turns 1 into 2.
  EXPECT_EQ(swapDaemonServiceMask(0x11), 0x12u);
  // Swapping twice gives the mask back, so the same function serves both directions, to the daemon
  // and from it.
  for (uint64_t m : {0ull, 1ull, 2ull, 3ull, 0xF0ull}) EXPECT_EQ(swapDaemonServiceMask(swapDaemonServiceMask(m)), m);
}

TEST(SDRegistrationRules, TerminationReasons) {
  const char* names[] = {"Normal", "Service Unavailable", "Limited Access Mode", "Disabled",
                         "Media Request TimedOut", "Unknown", "Unknown"};
  // Five reasons have names. 5 and 6 already read "Unknown", although the policy still acts on 5.
  for (uint32_t reason = 0; reason < 7; ++reason) {
    EXPECT_STREQ(registrationTerminationReasonName(reason), names[reason]) << reason;
  }
  EXPECT_STREQ(registrationTerminationReasonName(255), "Unknown");
}

TEST(SDRegistrationRules, FeatureStateOverTheInputs) {
  struct Case {
    // In order: VoLTE, VoWiFi, disabled country, SMS over IMS, helper present. VoLTE is a single
    // flag here, already combined from preference and network support.
    SDFeatureInputs in;
    bool on;
    int64_t cellular;
    int64_t wifi;
  };
  const Case cases[] = {
      {{true, false, false, false, true}, true, 3, 0},   // VoLTE
      {{false, false, false, true, true}, true, 2, 0},   // SMS over IMS alone still offers Sms
      {{true, false, false, true, true}, true, 3, 0},
      {{false, true, false, false, true}, true, 0, 3},   // VoWiFi
      {{false, true, true, false, true}, false, 0, 0},   // VoWiFi in a disabled country
      {{true, true, true, false, true}, true, 3, 0},
      {{true, true, false, true, false}, false, 3, 3},   // no helper: off, masks as computed
      {{false, false, false, false, true}, false, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imsFeatureOn(c.in), c.on);
    // The masks do not depend on the helper: without one the feature is off, yet 3 and 3 are still
    // computed.
    EXPECT_EQ(featureServiceMasks(c.in), std::make_pair(c.cellular, c.wifi));
  }
}

TEST(SDRegistrationRules, SnapshotLine) {
  EXPECT_EQ(registrationSnapshotLine("CURRENT", true, 1), "STATE SNAPSHOT[CURRENT] - Registered: True, Services: Voice");
  EXPECT_EQ(registrationSnapshotLine("ATTEMPTED", false, 0),
            "STATE SNAPSHOT[ATTEMPTED] - Registered: False, Services: None");
}

}  // namespace
