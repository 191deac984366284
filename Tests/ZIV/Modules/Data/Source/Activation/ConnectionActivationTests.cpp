// A connection asked to come up: its context type, its settings, its failure report, new
// settings from the driver, reactivation and the fall back from Tech to BB, through the real
// controller.
#include "Tests/ZIV/Modules/Data/Source/Activation/ActivationFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wdtest::activation::ActivationTest;
using wdtest::activation::ConnSettings;
using wdtest::activation::Reports;
using wdtest::activation::ScriptedContext;
using wdtest::activation::theiRat;

TEST_F(ActivationTest, TheRoadTestBringsPushEmailUpOnTech) {
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  onQueue([&] {
    EXPECT_EQ(fConnection->getCurrentSettings(), fTech);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextTech);
    EXPECT_TRUE(fConnection->fActivateFromIdle);
    EXPECT_TRUE(fConnection->fActivateOriginator);
    EXPECT_EQ(fConnection->getName(), "Connection:PushEmail");
  });
  const std::vector<std::string> lines = settingsLines(*fTech, "activateDataSettings");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              ElementsAre("requested for kDataProtocolFamilyIPv4", "before DataSettings checks mask [E](0x8)",
                          "activating with mask [E](0x8)",
                          "activation does not require data plan check. Continue activating context"));
  EXPECT_THAT(texts("DATA:ScriptedContext:0:grabDataContext"), ElementsAre("by DATA:Settings:0:tech:road"));
  EXPECT_THAT(fTechContext->fCalls, ElementsAre("activateDataContext(kDataProtocolFamilyIPv4, road, Wendmire, false)"));
  EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateActivating);

  onQueue([&] {
    fTechContext->fState = kDataContextStateActive;
    fTech->handleDataContextActivated();
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateActive);
    EXPECT_FALSE(fConnection->fActivateFromIdle);
    EXPECT_FALSE(fConnection->fActivateOriginator);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 0u);
    EXPECT_EQ(fConnection->getCurrentSettings(), fTech);
  });
}

struct ChoiceRow {
  const char* name;
  DataContextType forced;
  DataContextType fallback;
  bool tech;
  bool bb;
  DataContextType link;
  bool policyAllows;
  DataContextType used;  // kDataContextUnknown: the activation fails with -3
  std::vector<std::string> lines;
};
void PrintTo(const ChoiceRow& row, std::ostream* out) { *out << row.name; }


class ContextChoice : public ActivationTest, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(ContextChoice, PicksTheTypeAndLogsWhy) {
  const ChoiceRow& row = GetParam();
  Reports reports;
  give(row.tech ? fTech : nullptr, row.bb ? fBB : nullptr);
  theiRat()->fLink = row.link;
  fPolicy->fTechAllowed = row.policyAllows;
  onQueue([&] {
    fConnection->fForceContextType = row.forced;
    fConnection->fFallbackContextType = row.fallback;
    fConnection->activateConnection(kDataProtocolFamilyIPv4, "choice", "test");
    EXPECT_EQ(fConnection->fCurrentDataContextType, row.used);
    EXPECT_EQ(fConnection->fFallbackContextType, row.used == kDataContextUnknown ? row.fallback : kDataContextUnknown);
  });
  EXPECT_EQ(connectionLines("activateConnection"), row.lines);
  if (row.used == kDataContextUnknown) {
    EXPECT_THAT(reports.fErrors, ElementsAre("-1 -3 8 1"));
    EXPECT_TRUE(startFailed());
  } else {
    EXPECT_THAT(reports.fErrors, IsEmpty());
    ScriptedContext& used = row.used == kDataContextTech ? *fTechContext : *fBBContext;
    EXPECT_THAT(used.fCalls, ElementsAre("activateDataContext(kDataProtocolFamilyIPv4, choice, Wendmire, false)"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContextChoice,
    ::testing::Values(
        ChoiceRow{"ForcedTechWithoutTech", kDataContextTech, kDataContextUnknown, false, true, kDataContextUnknown,
                  true, kDataContextUnknown,
                  {"Force Context Type is defined as kDataContextTech, use it",
                   "No DataSettings for kDataContextTech, failing"}},
        ChoiceRow{"FallingBackToBB", kDataContextUnknown, kDataContextBB, true, true, kDataContextTech, true,
                  kDataContextBB, {"We are under falling back to kDataContextBB, use it"}},
        ChoiceRow{"NoTech", kDataContextUnknown, kDataContextUnknown, false, true, kDataContextTech, true,
                  kDataContextBB, {"No DataSettings for kDataContextTech, skipping to BB"}},
        ChoiceRow{"NoBB", kDataContextUnknown, kDataContextUnknown, true, false, kDataContextBB, true,
                  kDataContextTech, {}},
        ChoiceRow{"NoLinkTypeYet", kDataContextUnknown, kDataContextUnknown, true, true, kDataContextUnknown, true,
                  kDataContextBB,
                  {"DataSettings for kDataContextTech found, checking iRat for link Type",
                   "No initial Link Type from iRat yet, skipping to BB"}},
        ChoiceRow{"PolicyRefusesTech", kDataContextUnknown, kDataContextUnknown, true, true, kDataContextTech, false,
                  kDataContextBB,
                  {"DataSettings for kDataContextTech found, checking iRat for link Type",
                   "Policy doesn't allow Tech connection on kDataConnectionPushEmail, skipping to BB"}},
        ChoiceRow{"PolicyAllowsTech", kDataContextUnknown, kDataContextUnknown, true, true, kDataContextTech, true,
                  kDataContextTech, {"DataSettings for kDataContextTech found, checking iRat for link Type"}}),
    [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

TEST_F(ActivationTest, WithCurrentSettingsTheFamilyIsAddedAndNothingElseIsRead) {
  give(fTech, fBB);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextBB);
    fConnection->fActivatingIpFamily = kDataProtocolFamilyIPv4;
    fConnection->fForceContextType = kDataContextTech;
    fConnection->fFallbackContextType = kDataContextTech;
    fConnection->activateConnection(kDataProtocolFamilyIPv6, "again", "test");
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextBB);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 3u);
    EXPECT_TRUE(fConnection->fActivateOriginator);
    EXPECT_EQ(fConnection->fFallbackContextType, kDataContextTech);  // unread, so untouched
  });
  EXPECT_THAT(connectionLines("activateConnection"), ElementsAre("Already on Settings:1:bb:cell, activating"));
  EXPECT_THAT(settingsLines(*fBB, "activateDataSettings"), Contains("requested for kDataProtocolFamilyIPv6"));
}

TEST_F(ActivationTest, HooksCanBailOrRefuseTheActivation) {
  give(fTech, nullptr);
  onQueue([&] {
    fConnection->fWillActivate = true;
    fConnection->activateConnection(kDataProtocolFamilyIPv4, "r", "t");
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
  });
  EXPECT_THAT(connectionLines("activateConnection"), ElementsAre("Bail activation due to will activate trigger"));
  EXPECT_FALSE(startFailed());
  EXPECT_THAT(fTechContext->fCalls, IsEmpty());

  fLogs.capture().clear();
  onQueue([&] {
    fConnection->fRefuse = true;
    fConnection->activateConnection(kDataProtocolFamilyIPv4, "r", "t");
  });
  EXPECT_THAT(connectionLines("activateConnection"), IsEmpty());
  EXPECT_TRUE(startFailed());
  EXPECT_THAT(fTechContext->fCalls, IsEmpty());
}

TEST_F(ActivationTest, TheFailureReportReachesClientsAndModules) {
  Reports reports;
  onQueue([&] { fConnection->activateConnection(kDataProtocolFamilyIPv4v6, "nothing", "t"); });
  EXPECT_THAT(connectionLines("postActivateFailed"),
              ElementsAre("activate failed ----- { fPdpId=-1, errCode=-3, connectionMask=[E](0x8) }"));
  ASSERT_EQ(reports.fWords.size(), 1u);
  EXPECT_THAT(reports.fWords[0], ElementsAre(-1, 0, 0, -3, 8, 55));
  EXPECT_THAT(reports.fErrors, ElementsAre("-1 -3 8 3"));
  EXPECT_TRUE(startFailed());

  // A family out of range is clamped for the named event.
  onQueue([&] { fConnection->postActivateFailed(static_cast<DataProtocolFamily>(7), 17); });
  ASSERT_EQ(reports.fErrors.size(), 2u);
  EXPECT_EQ(reports.fErrors[1], "-1 17 8 " + std::to_string(protocolFamilyFromInt(7)));
}

TEST_F(ActivationTest, WithTheWaitingHookTheRequestWaitsForSettings) {
  Reports reports;
  onQueue([&] {
    fConnection->fWaitForSettings = true;
    fConnection->activateConnection(kDataProtocolFamilyIPv6, "wait", "t");
    EXPECT_TRUE(fConnection->fActivateOriginator);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 2u);
  });
  EXPECT_THAT(reports.fWords, IsEmpty());
  EXPECT_FALSE(startFailed());
}

struct CanActivateRow {
  const char* name;
  std::optional<int32_t> trigger;
  bool techSettings;
  bool bbSettings;
  ZIVError techCode;
  ZIVError bbCode;
  int32_t expected;
};

TEST_F(ActivationTest, CanActivateTable) {
  // The context answers the code its settings' type is given.
  struct CodedContext : ScriptedContext {
    using ScriptedContext::ScriptedContext;
    ZIVError canActivate(const DataSettingsInterfaceRef&, int32_t, int32_t, int32_t, int32_t) override { return fCode; }
    ZIVError fCode = kNoError;
  };
  const CanActivateRow rows[] = {
      {"trigger wins", 42, true, true, kNoError, kNoError, 42},
      {"Tech 0", std::nullopt, true, true, kNoError, kResourcesUnavailable, 0},
      {"Tech fails, no BB", std::nullopt, true, false, kResourcesUnavailable, kNoError, 17},
      {"neither", std::nullopt, false, false, kNoError, kNoError, -3},
      {"Tech fails, BB answers", std::nullopt, true, true, kResourcesUnavailable, static_cast<ZIVError>(5), 5},
      {"BB alone", std::nullopt, false, true, kNoError, static_cast<ZIVError>(6), 6},
  };
  for (const CanActivateRow& row : rows) {
    SCOPED_TRACE(row.name);
    CodedContext techContext(0), bbContext(1);
    techContext.fCode = row.techCode;
    bbContext.fCode = row.bbCode;
    auto tech = std::make_shared<ConnSettings>(techContext, "tech", 0, kDataContextTech, nullptr);
    auto bb = std::make_shared<ConnSettings>(bbContext, "bb", 0, kDataContextBB, nullptr);
    onQueue([&] {
      fConnection->fCanActivateCode = row.trigger;
      fConnection->fDataSettings[kDataContextTech] = row.techSettings ? tech : nullptr;
      fConnection->fDataSettings[kDataContextBB] = row.bbSettings ? bb : nullptr;
      EXPECT_EQ(fConnection->canActivate(false), row.expected);
      fConnection->fDataSettings = {};
    });
  }
}

TEST_F(ActivationTest, CanActivateWithoutAContextIdOrSettingsOfAType) {
  onQueue([&] {
    // No settings at all: no context id.
    EXPECT_EQ(fConnection->canActivate(true), -3);
    fConnection->fDataSettings[kDataContextBB] = fBB;
    EXPECT_EQ(fConnection->canActivateDataSettingsForContextType(kDataContextTech, false), -9);
    fConnection->fDataSettings = {};
  });
  EXPECT_THAT(connectionLines("canActivateDataSettingsForContextType"), ElementsAre("No settings"));
  EXPECT_STREQ(ZIVErrorString(static_cast<ZIVError>(-3)), "???");
  EXPECT_STREQ(ZIVErrorString(static_cast<ZIVError>(-9)), "???");
}

TEST_F(ActivationTest, SetDataSettingsTable) {
  const std::string setLine = "contextType = 1, current = 2, fActiveOriginator = %d, fIsActivatingAccrossSimSwap = 0 by "
                              "Settings:0:tech:road";
  auto lineFor = [&](int originator) {
    std::string line = setLine;
    line.replace(line.find("%d"), 2, std::to_string(originator));
    return line;
  };
  onQueue([&] {
    bool changed = false;
    // The same settings, both empty included: nothing changes.
    EXPECT_FALSE(fConnection->setDataSettings(kDataContextTech, nullptr, changed));
    EXPECT_FALSE(changed);
    // New settings, nothing waiting: no activation.
    EXPECT_FALSE(fConnection->setDataSettings(kDataContextTech, fTech, changed));
    EXPECT_TRUE(changed);
    changed = false;
    EXPECT_FALSE(fConnection->setDataSettings(kDataContextTech, fTech, changed));
    EXPECT_FALSE(changed);
    // Empty: unregistered, changed, no activation.
    EXPECT_FALSE(fConnection->setDataSettings(kDataContextTech, nullptr, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(fTech->getConnectionMask(true), 0u);
    // The trigger asks for an activation.
    fConnection->fActivateOnSettings = true;
    EXPECT_TRUE(fConnection->setDataSettings(kDataContextTech, fTech, changed));
  });
  EXPECT_THAT(texts("DATA:Settings:0:tech:road:unregisterObserver"), ElementsAre("Connection:PushEmail unregistered with us"));
  EXPECT_THAT(connectionLines("setDataSettings"),
              ElementsAre(lineFor(0), lineFor(0), "activating due to data settings trigger"));
}

TEST_F(ActivationTest, SetDataSettingsForACurrentOriginatorOrInUseSettings) {
  auto other = std::make_shared<ConnSettings>(*fTechContext, "tech", 0, kDataContextTech, wdtest::activation::record("other", 8));
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  fLogs.capture().clear();
  onQueue([&] {
    bool changed = false;
    // Activating, not yet in use: the new settings replace the old and the request goes on.
    EXPECT_TRUE(fConnection->setDataSettings(kDataContextTech, other, changed));
    EXPECT_TRUE(changed);
    // Now in use by the context: they cannot be abandoned.
    fTechContext->fActiveDataSettings = other;
    fTechContext->fState = kDataContextStateActive;
    changed = false;
    EXPECT_FALSE(fConnection->setDataSettings(kDataContextTech, fTech, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(fConnection->getCurrentSettings(), other);
    fTechContext->fActiveDataSettings = nullptr;
  });
  EXPECT_THAT(connectionLines("setDataSettings"),
              ElementsAre("contextType = 1, current = 1, fActiveOriginator = 1, fIsActivatingAccrossSimSwap = 0 by "
                          "Settings:0:tech:other",
                          "Connection was in activating state, need to activate with new settings",
                          "Can not abandon settings for which we posted active status already. Have to wait till it "
                          "goes down"));
}

TEST_F(ActivationTest, ReactivationAsksTheSettingsAndRemembersAFailure) {
  give(fTech, fBB);
  onQueue([&] {
    int32_t id = 0, priority = 0;
    EXPECT_FALSE(fConnection->reactivationRequired(id, priority, false));  // not asserted
    fConnection->fAssertedByTrigger = true;
    fTech->setPriority(4);
    EXPECT_TRUE(fConnection->reactivationRequired(id, priority, false));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(priority, 4);
    fConnection->fIsIWLanEnabled = false;
    EXPECT_TRUE(fConnection->reactivationRequired(id, priority, false));
    EXPECT_EQ(id, 1);
    fConnection->fReactivationFailed = true;
    EXPECT_FALSE(fConnection->reactivationRequired(id, priority, false));
    EXPECT_TRUE(fConnection->reactivationRequired(id, priority, true));
  });
  EXPECT_THAT(connectionLines("reactivationRequired"),
              ElementsAre("reactivation might be required, id=0, priority=4",
                          "reactivation might be required BB, id=1, priority=0",
                          "reactivation might be required but have previous failure",
                          "reactivation might be required BB, id=1, priority=0"));
}

TEST_F(ActivationTest, PrepareAndReactivate) {
  onQueue([&] {
    EXPECT_FALSE(fConnection->prepareToReactivate());  // no settings: -3
    EXPECT_FALSE(fConnection->fReactivating);
  });
  give(fTech, nullptr);
  onQueue([&] {
    EXPECT_TRUE(fConnection->prepareToReactivate());
    EXPECT_TRUE(fConnection->fReactivating);
    fConnection->reactivateConnection();  // idle, no hook: nothing
    fConnection->setCurrentDataContextType(kDataContextTech);
    fConnection->fActivateOriginator = true;
    fConnection->fActivatingIpFamily = kDataProtocolFamilyIPv6;
    fConnection->reactivateConnection();
  });
  EXPECT_THAT(connectionLines("prepareToReactivate"), ElementsAre("can not reactivate", "can reactivate"));
  EXPECT_THAT(connectionLines("reactivateConnection"),
              ElementsAre("0, fActivateOriginator: 0, fIsActivatingAccrossSimSwap: 0", "can not reactivate",
                          "1, fActivateOriginator: 1, fIsActivatingAccrossSimSwap: 0"));
  EXPECT_THAT(fTechContext->fCalls, ElementsAre("activateDataContext(kDataProtocolFamilyIPv6, reactivate, Wendmire, false)"));
}

TEST_F(ActivationTest, ATechFailureFallsBackToBBThroughTheController) {
  give(fTech, fBB);
  theiRat()->fLink = kDataContextTech;
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  bool answer = false;
  onQueue([&] { answer = fTech->handleDataContextActivateFailed(kResourcesUnavailable, 0); });
  drain();
  EXPECT_TRUE(answer);
  EXPECT_THAT(connectionLines("handleDataSettingsActivateFailed"),
              ElementsAre("from Settings:0:tech:road with 17(kResourcesUnavailable)", "Tech failed, will try on BB"));
  EXPECT_THAT(texts("DATA:ServiceController:handleActivateConnectionFailed"),
              ElementsAre(" kDataConnectionPushEmail with kResourcesUnavailable, fallbackType kDataContextBB"));
  EXPECT_THAT(connectionLines("fallbackActivate"), ElementsAre("", "fallback to activate kDataContextBB"));
  EXPECT_THAT(settingsLines(*fBB, "activateDataSettings"), Contains("requested for kDataProtocolFamilyIPv4"));
  EXPECT_THAT(fBBContext->fCalls,
              ElementsAre("activateDataContext(kDataProtocolFamilyIPv4, fallback Activation, Wendmire, false)"));
  onQueue([&] {
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextBB);
    EXPECT_EQ(fConnection->fFallbackContextType, kDataContextUnknown);
  });
  EXPECT_FALSE(startFailed());
}

struct NoFallbackRow {
  const char* name;
  bool originator;
  DataContextType forced;
  bool failBB;  // BB is current and fails
  bool reactivating;
  bool startFailure;
  const char* cleanupLine;
};

TEST_F(ActivationTest, NoFallbackWithoutOriginatorForcedTechOrForBB) {
  const NoFallbackRow rows[] = {
      {"not the originator", false, kDataContextUnknown, false, false, false, "failed to activate"},
      {"forced Tech", true, kDataContextTech, false, false, true, "failed to activate"},
      {"BB fails", true, kDataContextUnknown, true, false, true, "failed to activate"},
      {"reactivating", true, kDataContextTech, false, true, true, "failed to reactivate"},
  };
  give(fTech, fBB);
  for (const NoFallbackRow& row : rows) {
    SCOPED_TRACE(row.name);
    fLogs.capture().clear();
    packet_data_standins::testing::clear();
    bool answer = true;
    onQueue([&] {
      fConnection->setCurrentDataContextType(row.failBB ? kDataContextBB : kDataContextTech);
      fConnection->fActivateOriginator = row.originator;
      fConnection->fForceContextType = row.forced;
      fConnection->fReactivating = row.reactivating;
      fConnection->fReactivationFailed = false;
      answer = fConnection->handleDataSettingsActivateFailed(row.failBB ? fBB : fTech, kResourcesUnavailable, 0);
      EXPECT_FALSE(fConnection->fActivateOriginator);
      EXPECT_EQ(fConnection->fReactivationFailed, row.reactivating);
      EXPECT_EQ(fConnection->fFallbackContextType, kDataContextUnknown);
      fConnection->setCurrentDataContextType(kDataContextUnknown);
    });
    drain();
    EXPECT_FALSE(answer);
    EXPECT_EQ(startFailed(), row.startFailure);
    EXPECT_THAT(connectionLines("cleanupFailedConnection"), ElementsAre(row.cleanupLine));
    EXPECT_THAT(texts("DATA:ServiceController:handleActivateConnectionFailed"), IsEmpty());
  }
}

TEST_F(ActivationTest, FallbackWhileActivatingElsewhereOnlyLogs) {
  give(fTech, fBB);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    fConnection->fFallbackContextType = kDataContextBB;
    fConnection->fActivateOriginator = true;
    fConnection->fallbackActivate(kDataContextBB);
    EXPECT_EQ(fConnection->fFallbackContextType, kDataContextUnknown);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextTech);
  });
  EXPECT_THAT(connectionLines("fallbackActivate"),
              ElementsAre("", "Activation is already going on on Settings:0:tech:road?, abort falling back to "
                              "kDataContextBB."));
  EXPECT_THAT(fBBContext->fCalls, IsEmpty());
}

}  // namespace
