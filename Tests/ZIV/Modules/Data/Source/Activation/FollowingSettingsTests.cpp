// A connection follows its settings' reports: activating, activated, switches, failed hand-overs,
// lost contexts, blocked activations; and answers the settings' questions.
#include "Tests/ZIV/Modules/Data/Source/Activation/ActivationFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wdtest::activation::ActivationTest;
using wdtest::activation::ConnSettings;
using wdtest::activation::PeekConnection;
using wdtest::activation::Reports;

// The connection has been given no settings here, so both reports break a precondition: a report
// must come with settings, and they must be ones the connection was given. The handlers treat that
// as fatal instead of ignoring it. Compare a report from known settings of another context type,
// which is merely logged and dropped.
TEST_F(ActivationTest, ReportsFromStrangeOrEmptySettingsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the queues' threads live in the child too
  EXPECT_DEATH(onQueue([&] {
                 // EXPECT_DEATH matches its text against the child's standard error, so the log is
                 // turned that way before the fatal report is made.
                 wdtest::data::logToStderr();
                 fConnection->handleDataSettingsActivating(fTech);  // never given to the connection
               }),
               "Connection activating from wrong settings");
  EXPECT_DEATH(onQueue([&] {
                 wdtest::data::logToStderr();
                 fConnection->handleDataSettingsDeactivated(nullptr);
               }),
               "We should not be called with empty settings");
}

// The first report finds the connection on no context type, so it takes the type of fTech and
// marks the activation as one from idle. The second arrives while the connection is on
// kDataContextBB and must change neither the type nor the flag.
TEST_F(ActivationTest, ActivatingFromIdleTakesTheSettingsAndIgnoresTheOtherType) {
  give(fTech, fBB);
  onQueue([&] {
    fConnection->handleDataSettingsActivating(fTech);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextTech);
    EXPECT_TRUE(fConnection->fActivateFromIdle);
    // Cleared by hand, so that a second report which wrongly went through would show up as the
    // flag turning true again.
    fConnection->setActivateFromIdle(false);
    fConnection->setCurrentDataContextType(kDataContextBB);
    fConnection->handleDataSettingsActivating(fTech);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextBB);
    EXPECT_FALSE(fConnection->fActivateFromIdle);
  });
  EXPECT_THAT(connectionLines("handleDataSettingsActivating"),
              ElementsAre("from Settings:0:tech:road", "ignoring from Settings:0:tech:road, we are on Settings:1:bb:cell"));
}

// Two reports can move a connection that is already on another type: activated moves it from BB to
// tech, and no-effect then moves it from tech back to BB. Both end the connection's part as
// originator, since the wanted context is now up.
TEST_F(ActivationTest, APreferredTypeThatCameUpBecomesCurrent) {
  give(fTech, fBB);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextBB);
    fConnection->fActivateOriginator = true;
    // A value other than 0, so that the 0 expected after the report proves a reset.
    fConnection->fActivatingIpFamily = 1;
    fConnection->handleDataSettingsActivated(fTech);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextTech);
    EXPECT_FALSE(fConnection->fActivateOriginator);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 0u);
    // The first report cleared the flag. It is raised again so that the second report has
    // something to clear.
    fConnection->fActivateOriginator = true;
    fConnection->handleDataSettingsNoEffect(fBB);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextBB);
    EXPECT_FALSE(fConnection->fActivateOriginator);
  });
  EXPECT_THAT(connectionLines("handleDataSettingsActivated"),
              ElementsAre("Settings:0:tech:road is preferred, we are on Settings:1:bb:cell, switch"));
  EXPECT_THAT(connectionLines("handleDataSettingsNoEffect"),
              ElementsAre("Settings:1:bb:cell is preferred, we are on Settings:0:tech:road, switching"));
}

// The connection sits on an active BB context while tech is the forced type. When the move to tech
// fails, staying on BB would go against the forced type, so the BB context is asked to go down.
// The connection's own type is still BB when the handler returns; it changes with a later report,
// not with the request.
TEST_F(ActivationTest, AFailedHandoverToTheForcedTypeTakesTheCurrentContextDown) {
  give(fTech, fBB);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextBB);
    // Idle settings answer a deactivation with "nothing to deactivate" and leave their context
    // alone, so BB has to be active for the request to get through.
    fBB->setDataSettingsState(kDataSettingsStateActive);
    fConnection->fForceContextType = kDataContextTech;
    EXPECT_FALSE(fConnection->handleDataSettingsActivateFailed(fTech, kResourcesUnavailable, 0));
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextBB);
  });
  EXPECT_THAT(connectionLines("handleDataSettingsActivateFailed"),
              ElementsAre("handover to Settings:0:tech:road failed with 17(kResourcesUnavailable), we are on "
                          "Settings:1:bb:cell",
                          "handover to forced type kDataContextTech failed, deactivate current context kDataContextBB"));
  EXPECT_THAT(settingsLines(*fBB, "deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyIPv4v6, because of 'Handover to Foced Type Failed.'"));
  ASSERT_EQ(fBBContext->fCalls.size(), 1u);
  // The family and the client are pinned at both ends of the call; the reason between them is left
  // open.
  EXPECT_THAT(fBBContext->fCalls[0], ::testing::StartsWith("deactivateDataContext(kDataProtocolFamilyIPv4v6, "));
  EXPECT_THAT(fBBContext->fCalls[0], ::testing::EndsWith(", Wendmire)"));
}

// The context goes down without an error while the connection is still marked as originator. The
// connection reads this as a loss, not as a wanted end, and asks for itself again through the
// service controller. The new request keeps kDataProtocolFamilyIPv4, as the context never came up
// and so the family was not reset.
TEST_F(ActivationTest, ALostContextOfARequestedConnectionIsScheduledAgain) {
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  // Drops the lines of the first request, which would otherwise also match
  // setConnectionActive_sync below.
  fLogs.capture().clear();
  onQueue([&] { fTech->handleDataContextDeactivated(); });
  // The reactivation is scheduled, not run inside the report, so the queue has to be drained
  // before its line can be seen.
  drain();
  EXPECT_THAT(connectionLines("handleDataSettingsDeactivated"),
              ElementsAre("from Settings:0:tech:road",
                          "connection was requested but disconnected without error, scheduling reactivate"));
  EXPECT_THAT(texts("DATA:ServiceController:setConnectionActive_sync"),
              ElementsAre("activating kDataConnectionPushEmail(kDataProtocolFamilyIPv4) reason connection reactivating"));

  // Cleared first, as a deactivation request does: nothing is scheduled.
  fLogs.capture().clear();
  onQueue([&] {
    fConnection->fActivateOriginator = false;
    // The reactivation above put the connection back on fTech, which is why this second loss
    // reaches it at all.
    fTech->handleDataContextDeactivated();
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 0u);
  });
  drain();
  EXPECT_THAT(connectionLines("handleDataSettingsDeactivated"), ElementsAre("from Settings:0:tech:road"));
  EXPECT_THAT(texts("DATA:ServiceController:setConnectionActive_sync"), IsEmpty());
}

// The originator flag is still set when the abort arrives, just as in the lost-context case, yet
// no reactivation follows. An abort resets the type, both flags and the family, and the agent is
// told that the start failed.
TEST_F(ActivationTest, AnAbortedActivationTellsTheAgentAndSchedulesNothing) {
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  fLogs.capture().clear();
  // Forgets what the agent was told during the request, so that startFailed speaks for the abort
  // alone.
  packet_data_standins::testing::clear();
  onQueue([&] {
    fTech->handleDataContextAborted();
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
    EXPECT_FALSE(fConnection->fActivateOriginator);
    EXPECT_FALSE(fConnection->fActivateFromIdle);
    EXPECT_EQ(fConnection->fActivatingIpFamily, 0u);
  });
  drain();
  EXPECT_THAT(connectionLines("handleDataSettingsAborted"), ElementsAre("from Settings:0:tech:road"));
  EXPECT_TRUE(startFailed());
  EXPECT_THAT(texts("DATA:ServiceController:setConnectionActive_sync"), IsEmpty());
}

// One blocking condition and what it should do to an activation from idle. The handlers share one
// contract: true means go on with the mask untouched; false means killed, with the connection's
// own bit added to the mask.
struct BlockRow {
  const char* name;
  // Brings the connection into the blocking state before the report; the last row leaves it as it
  // is.
  std::function<void(PeekConnection&)> block;
  // Makes the report and passes on the handler's answer. The mask is an output the handler may add
  // to.
  std::function<bool(PeekConnection&, const DataSettingsRef&, uint32_t&)> report;
  bool kills;
  // Compared as a prefix, and read only when the row kills, so the surviving row can leave it
  // empty.
  const char* failureLine;
};

TEST_F(ActivationTest, BlockingConditionsKillAnActivationFromIdle) {
  const BlockRow rows[] = {
      {"international roaming", [](PeekConnection& c) { c.fRoamingError = 33; },
       [](PeekConnection& c, const DataSettingsRef& s, uint32_t& mask) {
         // The handler's separate error output is dropped here. The code is checked through the
         // log line instead: fRoamingError 33 must appear there as "with 33(".
         int32_t error = 0;
         return c.handleDataSettingsInternationalDataRoaming(s, false, error, mask, true);
       },
       true, "from Settings:0:tech:road with 33(" },
      {"throttling", [](PeekConnection& c) { c.fThrottled = false; },
       [](PeekConnection& c, const DataSettingsRef& s, uint32_t& mask) {
         return c.handleDataSettingsInThrottling(s, mask, true);
       },
       true, "from Settings:0:tech:road with 17(kResourcesUnavailable)"},
      {"data off", [](PeekConnection& c) { c.fDataOff = false; },
       [](PeekConnection& c, const DataSettingsRef& s, uint32_t& mask) { return c.handleDataSettingsDataOff(s, mask, true); },
       true, "from Settings:0:tech:road with -1(?\?\?)"},
      {"bearer unavailable", [](PeekConnection& c) { c.fBearerBlocks = true; },
       [](PeekConnection& c, const DataSettingsRef& s, uint32_t& mask) {
         return c.handleDataSettingsBearerUnavailability(s, mask, true);
       },
       true, "from Settings:0:tech:road with -6(?\?\?)"},
      {"bearer, plain connection", [](PeekConnection&) {},
       [](PeekConnection& c, const DataSettingsRef& s, uint32_t& mask) {
         // The same call as in the row before, but without fBearerBlocks, which shows that the
         // kill comes from the connection's own answer and not from the report itself.
         return c.handleDataSettingsBearerUnavailability(s, mask, true);
       },
       false, ""},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new connection for each row, named after it, so that no flag carries over and the log
    // lines can be picked out by name.
    PeekConnection& c = extra(row.name, kDataConnectionPushEmail);
    give(fTech, nullptr, &c);
    fLogs.capture().clear();
    packet_data_standins::testing::clear();
    onQueue([&] {
      // These three settings together make an activation from idle that this connection started
      // and that is still under way.
      c.setCurrentDataContextType(kDataContextTech);
      c.setActivateFromIdle(true);
      c.fActivateOriginator = true;
      row.block(c);
      uint32_t mask = 0;
      const bool handled = row.report(c, fTech, mask);
      // For a killing row this is false, the mask goes from 0 to 0x8 and the connection ends on no
      // type. For the plain row it is true, the mask stays 0 and the type stays tech.
      EXPECT_EQ(handled, !row.kills);
      EXPECT_EQ(mask, row.kills ? 0x8u : 0u);
      EXPECT_EQ(c.fCurrentDataContextType, row.kills ? kDataContextUnknown : kDataContextTech);
    });
    const std::string prefix = "DATA:Connection:" + std::string(row.name) + ":";
    const auto failed = texts(prefix + "handleDataSettingsActivateFailed");
    if (row.kills) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_THAT(failed[0], ::testing::StartsWith(row.failureLine));
      EXPECT_THAT(texts(prefix + "handleDataSettingsDeactivated"), ElementsAre("from Settings:0:tech:road"));
    } else {
      EXPECT_THAT(failed, IsEmpty());
    }
    // The next row gives the same fTech to another connection, so this one is taken off first.
    onQueue([&] { detach(c); });
  }
}

// The stranger shares the BB context but was not given to the connection. Both a kill and an
// ignored report answer false, so the untouched mask is what tells them apart: a kill would have
// added 0x8.
TEST_F(ActivationTest, BlockingReportsFromOtherSettingsAreIgnored) {
  give(fTech, nullptr);
  auto stranger = std::make_shared<ConnSettings>(*fBBContext, "bb", 0, kDataContextBB, nullptr);
  onQueue([&] {
    uint32_t mask = 0;
    fConnection->fThrottled = false;
    EXPECT_FALSE(fConnection->handleDataSettingsInThrottling(stranger, mask, true));
    EXPECT_EQ(mask, 0u);
  });
  EXPECT_THAT(connectionLines("handleDataSettingsInThrottling"),
              ElementsAre("ignoring from Settings:1:bb:, we are on nothing"));
}

// The own bit comes back whenever the connection refuses, but what else happens depends on the
// from-idle flag. From idle, the connection also fails and deactivates itself; otherwise it leaves
// both reports out, so the counts are 1 and then 0.
TEST_F(ActivationTest, AKilledBeforeActiveAnswersTheOwnBit) {
  give(fTech, nullptr);
  for (bool fromIdle : {true, false}) {
    SCOPED_TRACE(fromIdle);
    fLogs.capture().clear();
    Reports reports;
    onQueue([&] {
      fConnection->setCurrentDataContextType(kDataContextTech);
      fConnection->setActivateFromIdle(fromIdle);
      fConnection->fActivateOriginator = true;
      fConnection->fKillBefore = true;
      bool posted = false;
      EXPECT_EQ(fConnection->handleDataSettingsBeforeActive(fTech, true, posted, false), 0x8u);
      // Switched off again so that the checks after the loop depend on the second argument alone.
      fConnection->fKillBefore = false;
      fConnection->setCurrentDataContextType(kDataContextUnknown);
    });
    EXPECT_EQ(connectionLines("handleDataSettingsActivateFailed").size(), fromIdle ? 1u : 0u);
    EXPECT_EQ(connectionLines("handleDataSettingsDeactivated").size(), fromIdle ? 1u : 0u);
  }
  // Not provisioned and no exemption: killed too; provisioned: goes on.
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    bool posted = false;
    EXPECT_EQ(fConnection->handleDataSettingsBeforeActive(fTech, false, posted, false), 0x8u);
    EXPECT_EQ(fConnection->handleDataSettingsBeforeActive(fTech, true, posted, false), 0u);
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
}

// Except for a null argument to getConnectionMask, each question is answered for the settings the
// connection is currently on. Other settings get 0 or false, even when the flag asked about is
// set.
TEST_F(ActivationTest, TheSettingsQuestionsAnswerForCurrentSettingsOnly) {
  give(fTech, fBB);
  onQueue([&] {
    EXPECT_EQ(fConnection->getConnectionMask(fTech), 0u);  // not current
    // Null means "whatever you are on", so the connection gives its bit although it has no current
    // type.
    EXPECT_EQ(fConnection->getConnectionMask(nullptr), 0x8u);
    DataConnectionInterface& internet = *fData->connectionsForTesting()[kDataConnectionInternet];
    EXPECT_EQ(internet.getConnectionMask(nullptr), 1u);
    EXPECT_FALSE(fConnection->isOriginator(fTech));
    EXPECT_FALSE(fConnection->needsInternetIfSamePdp(fTech));
    fConnection->setCurrentDataContextType(kDataContextTech);
    EXPECT_EQ(fConnection->getConnectionMask(fTech), 0x8u);
    fConnection->fActivateOriginator = true;
    EXPECT_TRUE(fConnection->isOriginator(fTech));
    EXPECT_FALSE(fConnection->isOriginator(fBB));
    EXPECT_FALSE(fConnection->isInternalUse(fTech));
    fConnection->fInternal = true;
    EXPECT_TRUE(fConnection->isInternalUse(fTech));
    EXPECT_FALSE(fConnection->isInternalUse(fBB));
    // The answer is false here and false above, for different reasons: above the settings were not
    // current, here they are and the connection does not need it. The log lines at the end tell
    // the two apart.
    EXPECT_FALSE(fConnection->needsInternetIfSamePdp(fTech));
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
  // Three questions were asked but one line is logged, since only the answer true is written down.
  EXPECT_THAT(connectionLines("isInternalUse"), ElementsAre("is for internal use"));
  EXPECT_THAT(connectionLines("needsInternetIfSamePdp"),
              ElementsAre("ignoring from Settings:0:tech:road, we are on nothing", "from Settings:0:tech:road false"));
}

}  // namespace
