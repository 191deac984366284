// The emergency connection: its own choice of context from the registration, the Wi-Fi
// fallback, and the deactivations it refuses.
#include "Tests/ZIV/Modules/Data/Source/Types/TwoSettingsFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionEm.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EmergencyTest : public TwoSettingsTest<Open<DataConnectionEm>> {
 public:
  EmergencyTest() : TwoSettingsTest("Em", "sos") {}
  void registration(uint32_t status, bool emergencyOverIMS = true, bool limited = false, int32_t rat = 7) {
    radio().fRegistration->fStatus = status;
    radio().fRegistration->fEmergencyOverIMS = emergencyOverIMS;
    radio().fRegistration->fLimited = limited;
    radio().fRegistration->fRat = rat;
  }
  void activate() {
    run([&] { fEm.activateConnection(kDataProtocolFamilyIPv4, "emergency", "client"); });
  }
  std::vector<std::string> activationLines() { return lines("DATA:Connection:Em:activateConnection"); }

  Open<DataConnectionEm>& fEm = fConnection;
};

TEST_F(EmergencyTest, ContextChoiceFollowsTheRegistration) {
  struct Case {
    const char* label;
    bool cellular, wifi;
    uint32_t status;
    bool emergencyOverIMS, limited;
    int32_t rat;
    DataContextType chosen;  // kDataContextUnknown: refused
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"registered, emergency over IMS on LTE", true, true, 4, true, false, 7, kDataContextBB, 0},
      {"limited service", true, false, 4, true, true, 3, kDataContextBB, 0},
      {"Wi-Fi only, not registered", false, true, 2, true, false, 7, kDataContextTech, 0},
      {"Wi-Fi only, registered", false, true, 5, true, false, 7, kDataContextUnknown, -1},
      {"no settings", false, false, 4, true, false, 7, kDataContextUnknown, -8},
      {"cellular not allowed, no Wi-Fi", true, false, 4, false, false, 7, kDataContextUnknown, -5},
      {"cellular not allowed, Wi-Fi while denied", true, true, 3, false, false, 7, kDataContextTech, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    give(c.cellular, c.wifi);
    registration(c.status, c.emergencyOverIMS, c.limited, c.rat);
    activate();
    run([&] { EXPECT_EQ(fEm.fCurrentDataContextType, c.chosen); });
    if (c.chosen == kDataContextUnknown) {
      EXPECT_THAT(activationLines(),
                  ElementsAre("Cannot activate Emergency contact as error (" + std::to_string(c.error) + ")"));
      EXPECT_THAT(fRecord, IsEmpty());
    } else {
      const char* label = c.chosen == kDataContextBB ? "BB" : "Tech";
      ASSERT_FALSE(activationLines().empty());
      EXPECT_EQ(activationLines().front(), std::string("Try activate on ") + asString(c.chosen));
      ASSERT_EQ(fRecord.size(), 1u);
      EXPECT_EQ(fRecord[0].rfind(std::string(label) + " activate(", 0), 0u) << fRecord[0];
    }
  }
}

TEST_F(EmergencyTest, RefusalIsReportedAsAnActivationFailure) {
  give(false, false);
  activate();
  EXPECT_THAT(lines("DATA:Connection:Em:postActivateFailed"),
              ElementsAre("activate failed ----- { fPdpId=-1, errCode=-8, connectionMask=[9](0x40000) }"));
}

TEST_F(EmergencyTest, OnCurrentSettingsTheSharedActivationRuns) {
  give(true, false);
  run([&] { fEm.fCurrentDataContextType = kDataContextBB; });
  activate();
  for (const auto& line : activationLines()) EXPECT_EQ(line.rfind("Try activate on", 0), std::string::npos) << line;
  EXPECT_EQ(fRecord.size(), 1u);
}

TEST_F(EmergencyTest, CellularFailureFallsBackToWifiOnlyWhileNotRegistered) {
  for (uint32_t status : {3u, 4u}) {
    SCOPED_TRACE(status);
    give(true, true);
    registration(status);
    fObserver.fFailures.clear();
    bool handled = false;
    run([&] {
      fEm.fCurrentDataContextType = kDataContextBB;
      fEm.fActivateOriginator = true;
      handled = fEm.handleDataSettingsActivateFailed(fBB, static_cast<ZIVError>(33), 0);
    });
    const auto failed = lines("DATA:Connection:Em:handleDataSettingsActivateFailed");
    if (status == 3) {
      EXPECT_TRUE(handled);
      EXPECT_THAT(failed, ElementsAre(::testing::StartsWith("from "), "Emergency over LTE failed, will try on iWLan"));
      EXPECT_THAT(fObserver.fFailures, ElementsAre("18, 33, kDataContextTech"));
    } else {
      EXPECT_FALSE(handled);
      EXPECT_THAT(failed, ElementsAre(::testing::StartsWith("from ")));
      EXPECT_THAT(fObserver.fFailures, IsEmpty());
      EXPECT_THAT(lines("DATA:Connection:Em:cleanupFailedConnection"), ElementsAre("failed to activate"));
      run([&] { EXPECT_FALSE(fEm.fActivateOriginator); });
    }
  }
}

TEST_F(EmergencyTest, FailureOfOtherSettingsOnlyLogsTheHandover) {
  give(true, true);
  run([&] {
    fEm.fCurrentDataContextType = kDataContextTech;
    EXPECT_FALSE(fEm.handleDataSettingsActivateFailed(fBB, static_cast<ZIVError>(33), 0));
    EXPECT_EQ(fEm.fCurrentDataContextType, kDataContextTech);
  });
  const auto failed = lines("DATA:Connection:Em:handleDataSettingsActivateFailed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rfind("handover to ", 0), 0u);
  EXPECT_NE(failed[0].find(", we are on "), std::string::npos);
  EXPECT_THAT(fObserver.fFailures, IsEmpty());
}

TEST_F(EmergencyTest, RefusedDeactivationReasonsAndPreferredLink) {
  run([&] {
    EXPECT_FALSE(fEm.deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff));
    EXPECT_FALSE(fEm.deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateSwitchInternationalRoaming));
    EXPECT_FALSE(fEm.deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateNoData));
    EXPECT_TRUE(fEm.deactivateWithReasonAllowed(static_cast<DataContextDeactivateReason>(0)));
    fEm.fCurrentDataContextType = kDataContextTech;
    EXPECT_EQ(fEm.getPreferredLinkType(), kDataContextTech);
    fEm.fCurrentDataContextType = kDataContextUnknown;
    EXPECT_FALSE(fEm.allowsGeneralTraffic());
    EXPECT_FALSE(fEm.allowsReactivation());
  });
  EXPECT_THAT(lines("DATA:Connection:Em:deactivateWithReasonAllowed"),
              ElementsAre(std::string("Do not deactivate for ") + asString(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff),
                          std::string("Do not deactivate for ") + asString(DataContextDeactivateReason::kDataContextDeactivateSwitchInternationalRoaming),
                          std::string("Do not deactivate for ") + asString(DataContextDeactivateReason::kDataContextDeactivateNoData)));
  EXPECT_THAT(lines("DATA:Connection:Em:getPreferredLinkType"),
              ElementsAre("Use current data context as preferred link type: kDataContextTech"));
}

}  // namespace
}  // namespace wdtest::types
