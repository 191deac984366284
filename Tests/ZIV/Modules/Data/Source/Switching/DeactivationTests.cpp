// A data connection letting its context go, its context types switched off and on, its
// assertions, and its answers to the settings' assertion and APN questions.
#include "Tests/ZIV/Modules/Data/Source/Switching/SwitchingFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"

namespace {

using namespace wdtest::switching;
using ::testing::ElementsAre;

// Checks how a connection lets its context go, reacts to its context types being disabled and
// enabled, and tracks what asserts it. Each table row arranges state through give(), runs one
// operation on the observer's queue, then compares the answer, the recorded calls and the
// connection's log lines. Calls and log lines are separate lists, each compared in full and in
// order, so an extra entry fails a row just as a missing one does. The tests after the table
// question the connection directly; those that loop over cases reuse one connection and so restore
// its state themselves.
const char* const kBBName = "Settings:1:bb:cell";
const char* const kTechName = "Settings:0:tech:road";

// A token the connection holds weakly; no data service sees it.
std::shared_ptr<DataConnectionAssertion> token(const char* name) {
  // The caller gets the strong reference. Assigned straight to a weak_ptr, the token dies at the
  // end of that statement, which is how the rows below make an expired assertion.
  return DataConnectionAssertion::create(name, kDataConnectionInternet);
}
// Carries a strong reference from a row's arrange step to its check, since those lambdas share no
// locals. A row that fills it resets it in its check, so no token lives on into the next row.
std::shared_ptr<DataConnectionAssertion>& kept() {
  static auto* held = new std::shared_ptr<DataConnectionAssertion>();
  return *held;
}

std::function<std::string(SwitchConnection&)> updateState(bool flag) {
  return [flag](SwitchConnection& c) {
    c.updateAssertionState(flag);
    return std::string();
  };
}
std::function<std::string(SwitchConnection&)> removeAssertion() {
  return [](SwitchConnection& c) {
    c.removeAssertion();
    return std::string();
  };
}

const Row kDeactivationRows[] = {
    {"IdleConnectionOnlyBails",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB); },
     [](SwitchConnection& c) {
       // give() without a third argument leaves the current type unknown, so both slots hold
       // settings and yet neither is asked to deactivate.
       c.deactivateConnection(kDataProtocolFamilyIPv4, "user", "Client [a]");
       return std::string();
     },
     "",
     {},
     {"deactivateConnection: Connection not active, bailing"}},
    {"OriginatorDeactivatesWithTheCallersWords",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       t.run([&] {
         // Both flags are raised so the check can see the call lower them; otherwise its
         // EXPECT_FALSE lines could pass on flags that were never set.
         t.fConnection.fActivateOriginator = true;
         t.fConnection.fIsActivatingAccrossSimSwap = true;
       });
     },
     [](SwitchConnection& c) {
       c.deactivateConnection(kDataProtocolFamilyIPv6, "user off", "Client [a] via vemo:x");
       return std::string();
     },
     "",
     {"BB deactivate(kDataProtocolFamilyIPv6, user off, Client [a] via vemo:x)"},
     {std::string("deactivateConnection: deactivating ") + kBBName},
     [](SwitchingTest& t) {
       EXPECT_TRUE(t.startFailed());
       EXPECT_FALSE(t.fConnection.fActivateOriginator);
       EXPECT_FALSE(t.fConnection.fIsActivatingAccrossSimSwap);
     }},
    {"DisablingTechDeactivatesTheTechSettings",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextTech); },
     [](SwitchConnection& c) { return said(c.enableiWLanContext(false)); },
     "true",
     {"Tech deactivate(kDataProtocolFamilyIPv4v6, Wifi context is disabled., Wendmire)"},
     {"enableiWLanContext: Wifi context is disabled"},
     [](SwitchingTest& t) { EXPECT_FALSE(t.fConnection.fIsIWLanEnabled); }},
    {"DisablingCellularDeactivatesTheBBSettings",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB); },
     [](SwitchConnection& c) { return said(c.enableBBContext(false)); },
     "true",
     {"BB deactivate(kDataProtocolFamilyIPv4v6, Cellular context is disabled., Wendmire)"},
     {"enableBBContext: Cellular context is disabled"}},
    {"EnablingAgainOnlyUpdatesTheImsPreference",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       // Clears the member directly, because enableiWLanContext(false) would add a deactivation
       // and a log line of its own. The call below is then a real change and answers true.
       t.run([&] { t.fConnection.fIsIWLanEnabled = false; });
     },
     [](SwitchConnection& c) { return said(c.enableiWLanContext(true)); },
     "true",
     {std::string("updateCurrentImsPref(") + kTechName + ", false)"},
     {"enableiWLanContext: Wifi context is enabled"}},
    {"EnablingAnEnabledTypeAnswersFalseSilently",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextBB); },
     [](SwitchConnection& c) { return said(c.enableBBContext(true)); },
     "false",
     {},
     {}},
    {"DisablingATypeWithoutSettingsOnlyLogs",
     [](SwitchingTest& t) { t.give(nullptr, t.fBB, kDataContextBB); },
     [](SwitchConnection& c) { return said(c.enableiWLanContext(false)); },
     "true",
     {},
     {"enableiWLanContext: Wifi context is disabled"}},
    {"AddAssertionLogsTheTokensName",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       kept() = token("IMSConnectivityHelperWifi");
     },
     [](SwitchConnection& c) {
       c.addAssertion(kept());
       return std::string();
     },
     "",
     {"connectionAssertionUpdateTrigger(false)", "Tech dataSettingsAssertionUpdate(false)"},
     {"addAssertion: connection asserted IMSConnectivityHelperWifi",
      "getPreferredLinkType: current preferred context type is kDataContextUnknown"},
     [](SwitchingTest& t) {
       EXPECT_EQ(t.fConnection.fCurrentAssertions.size(), 1u);
       kept().reset();
     }},
    {"RemoveAssertionDropsOnlyTheExpired",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       kept() = token("live");
       std::weak_ptr<DataConnectionAssertion> gone = token("gone");
       // The expired entry goes first, so finding the live token at index 0 shows that the right
       // element was erased, not merely that the count fell from 2 to 1.
       t.run([&] { t.fConnection.fCurrentAssertions = {gone, kept()}; });
     },
     removeAssertion(),
     "",
     {},
     {"removeAssertion: connection assertion removed remaining = 1"},
     [](SwitchingTest& t) {
       ASSERT_EQ(t.fConnection.fCurrentAssertions.size(), 1u);
       EXPECT_EQ(t.fConnection.fCurrentAssertions[0].lock(), kept());
       kept().reset();
     }},
    {"TheLastAssertionGoneUpdatesTheAssertionState",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       std::weak_ptr<DataConnectionAssertion> gone = token("gone");
       t.run([&] {
         t.fConnection.fCurrentAssertions = {gone};
         // Makes the allAssertionsRemovedTrigger hook write true into its flag and return true;
         // that true is then expected in both recorded calls. Left unset, the hook returns false
         // and does not touch the flag.
         t.fConnection.fAllRemovedFlag = true;
       });
     },
     removeAssertion(),
     "",
     {"connectionAssertionUpdateTrigger(true)", "Tech dataSettingsAssertionUpdate(true)"},
     {"removeAssertion: connection assertion removed remaining = 0", "removeAssertion: all assertions went away",
      "getPreferredLinkType: current preferred context type is kDataContextUnknown"}},
    {"SetConnectionAssertedLogsAndUpdates",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextBB); },
     [](SwitchConnection& c) {
       c.setConnectionAsserted(true);
       // Repeats the value and must add nothing: one log line from false to true covers both
       // calls.
       c.setConnectionAsserted(true);
       return std::string();
     },
     "",
     {"connectionAssertionUpdateTrigger(false)", "BB dataSettingsAssertionUpdate(false)"},
     {"setConnectionAsserted: from false to true",
      "getPreferredLinkType: current preferred context type is kDataContextUnknown"}},
    {"AssertionStateWithoutCurrentSettingsDoesNothing",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB); },
     updateState(true),
     "",
     {},
     {}},
    {"AssertionStateTheTriggerDecides",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       // The hook still records its call but returns true, which ends the update: no preferred
       // type is looked up and the settings hear nothing.
       t.fConnection.fAssertionUpdateDecides = true;
     },
     updateState(true),
     "",
     {"connectionAssertionUpdateTrigger(true)"},
     {}},
    {"AssertionStateOnThePreferredType",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       t.setLink(kDataContextTech);
     },
     updateState(false),
     "",
     {"connectionAssertionUpdateTrigger(false)", "Tech dataSettingsAssertionUpdate(false)"},
     {"getPreferredLinkType: current preferred context type is kDataContextTech"}},
    {"AssertionStateLeavesTheSwitchToTheSettings",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       // The link prefers BB while Tech is current, and their context ids differ (1 and 0), so the
       // current Tech settings are asked through checkSwitchAPN with BB as the target.
       t.setLink(kDataContextBB);
       // With checkSwitchAPN answering true, dataSettingsAssertionUpdate must not follow; the next
       // row leaves this false and expects it.
       t.fTech->fSwitchesAPN = true;
     },
     updateState(false),
     "",
     {"connectionAssertionUpdateTrigger(false)", "Tech checkSwitchAPN(0, kDataContextBB)"},
     {"getPreferredLinkType: current preferred context type is kDataContextBB",
      "needToSwitchAPN: need to switch APN from road to cell"}},
    {"AssertionStateUpdatesWhenTheSettingsSwitchNothing",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       t.setLink(kDataContextBB);
     },
     updateState(false),
     "",
     {"connectionAssertionUpdateTrigger(false)", "Tech checkSwitchAPN(0, kDataContextBB)",
      "Tech dataSettingsAssertionUpdate(false)"},
     {"getPreferredLinkType: current preferred context type is kDataContextBB",
      "needToSwitchAPN: need to switch APN from road to cell"}},
    {"AssertionStateWithAForcedTypeUpdates",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       t.setLink(kDataContextBB);
       t.fConnection.fForceContextType = kDataContextTech;  // preferred is the current type
       // Would suppress the update if checkSwitchAPN were reached, so the recorded update shows
       // that the forced type kept it from being asked.
       t.fTech->fSwitchesAPN = true;
     },
     updateState(false),
     "",
     {"connectionAssertionUpdateTrigger(false)", "Tech dataSettingsAssertionUpdate(false)"},
     {"getPreferredLinkType: current preferred context type is kDataContextTech"}},
};

class DeactivationTable : public SwitchingTable {};
TEST_P(DeactivationTable, Deactivation) { runRow(); }
// rowName puts each row's name into the test name, so names must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Connection, DeactivationTable, ::testing::ValuesIn(kDeactivationRows), rowName);

// The recording settings only note a deactivation and never report back, so the test calls
// handleDataSettingsDeactivated itself. By then deactivateConnection has lowered
// fActivateOriginator, and the handler must set the current type to unknown without activating
// again.
TEST_F(SwitchingTest, ADeactivatedOriginatorIsNotReactivated) {
  // Provides a data service, so that a reactivation would have something to call and leave a
  // trace. SetUp puts it back to null for the next test.
  radio().fService = &radio().data;
  radio().record.clear();
  give(fTech, fBB, kDataContextBB);
  run([&] {
    fConnection.fActivateOriginator = true;
    fConnection.deactivateConnection(kDataProtocolFamilyIPv4, "user off", "Client [a]");
    fConnection.handleDataSettingsDeactivated(fBB);  // the settings report it
  });
  EXPECT_TRUE(radio().record.calls().empty());
  EXPECT_THAT(linesOf("handleDataSettingsDeactivated"), ElementsAre(std::string("from ") + kBBName));
  EXPECT_EQ(fConnection.fCurrentDataContextType, kDataContextUnknown);
}

// ---------------------------------------------------------------------------------------------
// The settings' questions.

TEST_F(SwitchingTest, NeedToSwitchAPN) {
  // Cases start with Tech current on context 0, BB on context 1, and nothing forced or asserted.
  // The first answers true; each of the others changes one thing that makes the answer false, and
  // only the forced and asserted refusals log a reason.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t app;
    DataContextType preferred;
    bool answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"another type", [] {}, 0, kDataContextBB, true, {"needToSwitchAPN: need to switch APN from road to cell"}},
      {"same context id", [&] { fBB->fContextId = 0; }, 0, kDataContextBB, false, {}},
      {"forced type",
       [&] { fConnection.fForceContextType = kDataContextTech; },
       0,
       kDataContextBB,
       false,
       {"needToSwitchAPN: on Forced Context Type kDataContextTech right now, should not switch APN"}},
      {"asserted",
       [&] { fConnection.fAsserted = true; },
       0,
       kDataContextBB,
       false,
       {"hasDataAssertions: asserted by fAsserted:1 fCurrentAssertions:0",
        "needToSwitchAPN: has data assertion, should not switch APN"}},
      {"another application type", [] {}, 1, kDataContextBB, false, {}},
      {"no preference", [] {}, 0, kDataContextUnknown, false, {}},
      {"no target settings", [&] { fConnection.fIsCellEnabled = false; }, 0, kDataContextBB, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    give(fTech, fBB, kDataContextTech);
    run([&] {
      // Undoes what earlier cases changed, and must come before arrange(), whose change it would
      // otherwise wipe. Without it, the context id 0 from the second case would still match Tech's
      // in later ones.
      fBB->fContextId.reset();
      fConnection.fForceContextType = kDataContextUnknown;
      fConnection.fAsserted = false;
      fConnection.fIsCellEnabled = true;
      c.arrange();
    });
    // Starts as the opposite of the expected answer, so the comparison fails if the queued work
    // never assigns it.
    bool answer = !c.answer;
    run([&] { answer = fConnection.needToSwitchAPN(fTech, c.app, c.preferred); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(connectionLines(), c.lines);
  }
  // Settings that are not current never switch.
  run([&] { EXPECT_FALSE(fConnection.needToSwitchAPN(fBB, 0, kDataContextTech)); });
}

// With BB current and cellular data off, assertions count only if allowedWithCellularDataOff
// agrees: the first case has both fAsserted and a live token and expects false, while on Tech the
// token alone gives true.
TEST_F(SwitchingTest, HasDataAssertions) {
  std::shared_ptr<DataConnectionAssertion> held = token("holder");
  struct Case {
    const char* name;
    DataContextType current;
    bool cellularData;
    bool allowedWithDataOff;
    bool asserted;
    bool withToken;
    // Without a value the hasDataAssertionsTrigger hook declines and the connection decides; with
    // one, the hook's verdict stands, as in the last case.
    std::optional<bool> trigger;
    bool answer;
  } cases[] = {
      {"BB, data off, not allowed, asserted", kDataContextBB, false, false, true, true, std::nullopt, false},
      {"BB, data off, allowed", kDataContextBB, false, true, true, false, std::nullopt, true},
      {"BB, data on", kDataContextBB, true, false, true, false, std::nullopt, true},
      {"Tech, data off", kDataContextTech, false, false, false, true, std::nullopt, true},
      {"nothing asserted", kDataContextTech, true, false, false, false, std::nullopt, false},
      {"the trigger decides", kDataContextTech, true, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    give(fTech, fBB, c.current);
    radio().fCellularData = c.cellularData;
    bool answer = !c.answer;
    run([&] {
      fConnection.fAllowedWithDataOff = c.allowedWithDataOff;
      fConnection.fAsserted = c.asserted;
      fConnection.fCurrentAssertions.clear();
      if (c.withToken) fConnection.fCurrentAssertions.push_back(held);
      fConnection.fTriggerAsserted = c.trigger;
      answer = fConnection.hasDataAssertions(c.current == kDataContextBB ? fBB : fTech);
    });
    EXPECT_EQ(answer, c.answer);
  }
  // Only the current settings are asserted.
  give(fTech, fBB, kDataContextTech);
  // fTriggerAsserted is still true from the last case, so the false for fBB also shows that the
  // hook cannot assert settings that are not current. fCurrentAssertions was left empty, hence the
  // 0 in the log line.
  run([&] {
    fConnection.fAsserted = true;
    EXPECT_FALSE(fConnection.hasDataAssertions(fBB));
    EXPECT_TRUE(fConnection.hasDataAssertions(fTech));
  });
  EXPECT_THAT(linesOf("hasDataAssertions"), ElementsAre("asserted by fAsserted:1 fCurrentAssertions:0"));
}

TEST_F(SwitchingTest, DeactivationIsAllowedUnlessRoamingForbidsItForTheCurrentOrHandoverSettings) {
  give(fTech, fBB, kDataContextBB);
  run([&] {
    EXPECT_TRUE(fConnection.isDeactivationAllowed(fBB));
    // From here the roaming hook returns false without reaching the base class, so the changed
    // answer for fBB comes from roaming alone.
    fConnection.fRoamingRefuses = true;
    EXPECT_FALSE(fConnection.isDeactivationAllowed(fBB));
    // Tech is no hand-over target while the current BB settings are not active.
    EXPECT_TRUE(fConnection.isDeactivationAllowed(fTech));
  });
}

}  // namespace
