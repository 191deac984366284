// Data settings: activation requests, the originators' check, the grab's answers, deactivation,
// the failure record, the context-type preference, IP families, the APN refresh, APN switching,
// the dump and the hand-over to pending settings.
#include <map>
#include <mutex>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/UpwardFacades.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/Activation/ActivationFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using wdtest::activation::ActivationTest;
using wdtest::activation::ConnSettings;
using wdtest::activation::PeekConnection;
using wdtest::activation::record;
using wdtest::activation::Reports;
using wdtest::activation::ScriptedContext;
using wdtest::activation::theiRat;

// Makes `c` a current originator on `settings`.
void originate(PeekConnection& c, DataContextType type, bool fromIdle = false) {
  c.setCurrentDataContextType(type);
  c.fActivateOriginator = true;
  c.setActivateFromIdle(fromIdle);
}

// No connection has been given fTech, so a plain request would bring up a context for nobody and
// stops before the context is called. A hand-over skips that check, and the last argument of the
// context call carries the flag on.
TEST_F(ActivationTest, ARequestNoConnectionWouldUseStopsUnlessItIsAHandover) {
  onQueue([&] {
    fTech->activateDataSettings(kDataProtocolFamilyIPv4, "nobody", "t", false);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
  });
  EXPECT_THAT(settingsLines(*fTech, "activateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyIPv4",
                          "activation will result in no connections becoming active, no need to check, bailing"));
  EXPECT_THAT(fTechContext->fCalls, IsEmpty());
  onQueue([&] { fTech->activateDataSettings(kDataProtocolFamilyIPv4, "move", "t", true); });
  // Contains, because the lines of the first request are still in the capture.
  EXPECT_THAT(settingsLines(*fTech, "activateDataSettings"), Contains("requested handOver for kDataProtocolFamilyIPv4"));
  EXPECT_THAT(fTechContext->fCalls, ElementsAre("activateDataContext(kDataProtocolFamilyIPv4, move, Wendmire, true)"));
}

// A killed originator must lead to one failure report, not two. If the connection says it posted
// the failure itself, the settings keep quiet; if not, they post it. In both passes the settings
// end idle, the connection ends on nothing and the context is not called.
TEST_F(ActivationTest, AFailingOriginatorFailsTheRequestOnce) {
  for (bool connectionPosts : {false, true}) {
    SCOPED_TRACE(connectionPosts);
    fLogs.capture().clear();
    Reports reports;
    give(fTech, nullptr);
    // An observer with no part in the request. Its MMS type does not appear in the failing mask,
    // yet it must hear about the failure.
    wdtest::data::RecordingSettingsObserver bystander("Bystander", kDataConnectionMMS, fData->getQueue());
    onQueue([&] {
      fTech->registerObserver(&bystander);
      fConnection->fKillBefore = true;
      fConnection->fKillPosts = connectionPosts;
      fConnection->activateConnection(kDataProtocolFamilyIPv4, "killed", "t");
      // The kill flag is up only while the request runs, so the checks that follow see the
      // connection's normal behaviour.
      fConnection->fKillBefore = false;
      EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
      EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
    });
    EXPECT_THAT(settingsLines(*fTech, "activateDataSettings"), Contains("failing activation for [E](0x8)"));
    if (connectionPosts) {
      EXPECT_THAT(settingsLines(*fTech, "handleBeforeActivate"),
                  Contains("originating connections are failing [E](0x8), posted failure"));
      EXPECT_THAT(reports.fWords, IsEmpty());
    } else {
      EXPECT_THAT(settingsLines(*fTech, "handleBeforeActivate"),
                  Contains("originating connections are failing [E](0x8)/[](0x0), will post failure"));
      ASSERT_EQ(reports.fWords.size(), 1u);
      // Word 3 is the error, 17 for kResourcesUnavailable; word 4 is the failing mask, 8; word 5
      // is the requested family, 1 for IPv4. The same values appear in the error list as "0 17 8
      // 1", after the leading id.
      EXPECT_THAT(reports.fWords[0], ElementsAre(0, 0, 0, 17, 8, 1, 55));
      EXPECT_THAT(reports.fErrors, ElementsAre("0 17 8 1"));
    }
    EXPECT_THAT(fTechContext->fCalls, IsEmpty());
    // Idle settings tell every observer: the failure with 17, then the deactivation.
    onQueue([&] { fTech->unregisterObserver(&bystander); });
    EXPECT_THAT(bystander.events(), ::testing::IsSupersetOf({"activateFailed(kResourcesUnavailable, 0)", "deactivated"}));
    const auto events = bystander.events();
    const auto failedAt = std::find(events.begin(), events.end(), "activateFailed(kResourcesUnavailable, 0)");
    // Were the failure missing, failedAt would be the end and this would fail. Were the
    // deactivation missing, it would pass, but the superset check above has already ruled that
    // out.
    EXPECT_LT(failedAt, std::find(events.begin(), events.end(), "deactivated"));
  }
}

// While the settings wait for their context, requests are merged instead of sent. The families are
// joined bit by bit, 1 for IPv4 and 2 for IPv6 giving 3, the hand-over flag stays once set, and
// the latest reason wins. The grab then turns all of it into one activation for
// kDataProtocolFamilyIPv4v6.
TEST_F(ActivationTest, RequestsWhileGrabbingAreJoined) {
  give(fTech, nullptr);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    // Set by hand, so no request to the context is on record before the merged one.
    fTech->setDataSettingsState(kDataSettingsStateGrabbingContext);
    fTech->activateDataSettings(kDataProtocolFamilyIPv4, "first", "t", false);
    fTech->activateDataSettings(kDataProtocolFamilyIPv6, "second", "t", true);
    EXPECT_EQ(fTech->fRequestedIpFamily, 3u);
    EXPECT_TRUE(fTech->fHandover);
    EXPECT_EQ(fTech->fActivationReason, "second");
    EXPECT_THAT(fTechContext->fCalls, IsEmpty());
    fTech->handleDataContextGrabbed(*fTechContext);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateActivating);
    // The stored request is used up by the grab. Left in place, it would leak its family, flag and
    // reason into a later one.
    EXPECT_EQ(fTech->fRequestedIpFamily, 0u);
    EXPECT_FALSE(fTech->fHandover);
    EXPECT_EQ(fTech->fActivationReason, "");
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
  EXPECT_THAT(fTechContext->fCalls,
              ElementsAre("activateDataContext(kDataProtocolFamilyIPv4v6, second, Wendmire, true)"));
}

// One mix of originators on the same settings. The three flags choose which of the good, failing
// and self-posting connections take part; the rest is the answer expected from
// handleBeforeActivate.
struct OriginatorRow {
  const char* name;
  bool good, failing, posted;
  const char* line;  // with %G good, %F failing, %P posted-failing masks
  bool result;       // a mask comes back
  // How many failure reports handleBeforeActivate itself sends, which is less than the number of
  // failures when the caller is left to post.
  int posts;
};

// One good originator is enough to keep the activation going: the result is then 0, even beside a
// failing one. With no good one left, the failing mask comes back and stops it.
TEST_F(ActivationTest, TheOriginatorsCheckTable) {
  // Three different types, so that each connection has its own bit and the masks in the log show
  // which group it was put in.
  PeekConnection& good = extra("Good", kDataConnectionMMS);
  PeekConnection& failing = extra("Failing", kDataConnectionVVM);
  PeekConnection& posting = extra("Posting", kDataConnectionOMADM);
  // Builds a mask the way the log writes it, name list first and hex value after, as in [E](0x8).
  auto m = [](DataConnectionType type) {
    const uint32_t mask = connectionTypeToMask(type);
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%x)", mask);
    return connectionMaskToString(mask) + hex;
  };
  const std::string G = m(kDataConnectionMMS), F = m(kDataConnectionVVM), P = m(kDataConnectionOMADM);
  const OriginatorRow rows[] = {
      {"good and failing", true, true, false,
       "some originating connections are failing %F/[](0x0), but some are good to go %G, posting/posted failure and keep going",
       false, 1},
      {"good only", true, false, false, "originating connections are good to go %G", false, 0},
      {"failing only", false, true, false, "originating connections are failing %F/[](0x0), will post failure", true, 0},
      {"posted only", false, false, true, "originating connections are failing %P, posted failure", true, 0},
  };
  for (const OriginatorRow& row : rows) {
    SCOPED_TRACE(row.name);
    fLogs.capture().clear();
    Reports reports;
    std::string line = row.line;
    // Fills the placeholders of the expected line. Each key is two characters long and is replaced
    // once; a key the row does not use is skipped.
    for (auto [key, value] : {std::pair{"%G", G}, std::pair{"%F", F}, std::pair{"%P", P}}) {
      const size_t at = line.find(key);
      if (at != std::string::npos) line.replace(at, 2, value);
    }
    onQueue([&] {
      for (auto [c, on] : {std::pair{&good, row.good}, std::pair{&failing, row.failing}, std::pair{&posting, row.posted}}) {
        bool changed = false;
        // Giving null takes fTech away from a connection that an earlier row used, so that it
        // cannot count in this row.
        c->setDataSettings(kDataContextTech, on ? fTech : nullptr, changed);
        if (on) originate(*c, kDataContextTech);
      }
      // Set for all rows, since it matters only to a connection that holds the settings and is on
      // their type.
      failing.fKillBefore = true;
      posting.fKillBefore = true;
      posting.fKillPosts = true;
      bool posted = false;
      const uint32_t result = fTech->handleBeforeActivate(true, posted, kDataProtocolFamilyIPv4);
      EXPECT_EQ(result != 0, row.result);
      // True only when the failing connection posted for itself. In the mixed row the settings
      // send a report of their own, and the flag still stays false.
      EXPECT_EQ(posted, row.posted);
      // The connections keep their settings, originator flag and kill flag after a row. Being on
      // no type is what keeps them out of the next check, including the one after the loop, where
      // the self-posting connection still holds fTech.
      for (PeekConnection* c : {&good, &failing, &posting}) c->setCurrentDataContextType(kDataContextUnknown);
    });
    const auto lines = settingsLines(*fTech, "handleBeforeActivate");
    EXPECT_THAT(lines, Contains(line));
    EXPECT_EQ(lines.front(), "no internal connections being activated");
    // The failing-only row expects 0 although its line says "will post failure": that report is
    // the job of activateDataSettings, which sends it after the mask comes back.
    EXPECT_EQ(static_cast<int>(reports.fWords.size()), row.posts);
    for (const auto& words : reports.fWords) EXPECT_EQ(words[5], 1);  // the request's family
  }
  // No originator: everyone is asked; an internal connection is named.
  fLogs.capture().clear();
  onQueue([&] {
    bool changed = false;
    good.setDataSettings(kDataContextTech, fTech, changed);
    good.setCurrentDataContextType(kDataContextTech);
    // On the settings but not the one who asked. With no originator to decide, all connections are
    // checked, and as this one does not object the answer is 0.
    good.fActivateOriginator = false;
    good.fInternal = true;
    bool posted = false;
    EXPECT_EQ(fTech->handleBeforeActivate(true, posted, kDataProtocolFamilyIPv4), 0u);
    good.setCurrentDataContextType(kDataContextUnknown);
  });
  EXPECT_THAT(settingsLines(*fTech, "handleBeforeActivate"),
              ElementsAre("we have internal connections being activated", "no need to check all connections",
                          "no originating connections, or need to check all connections"));
  EXPECT_THAT(texts("DATA:Connection:Good:isInternalUse"), ElementsAre("is for internal use"));
}

// The grab is turned down while an activation is under way. The connection first hears the failure
// with -9, then the deactivation, which takes it off the settings. The abort comes last and is
// therefore ignored, as the connection is already on nothing.
TEST_F(ActivationTest, ARejectedGrabFailsTheConnectionsAndAborts) {
  Reports reports;
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  fLogs.capture().clear();
  onQueue([&] {
    fTech->handleDataContextGrabRejected(*fTechContext);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
  });
  ASSERT_EQ(reports.fWords.size(), 1u);
  // The record is posted without a mask, so word 0 is -1 and word 4 is 0. The family is 0 as well,
  // since this failure does not belong to one requested family.
  EXPECT_THAT(reports.fWords[0], ElementsAre(-1, 0, 0, -9, 0, 0, 55));
  // Unlike the record, the error list names the connection's bit, 8, although no mask was given.
  EXPECT_THAT(reports.fErrors, ElementsAre("-1 -9 8 0"));
  // The escaped question marks keep the compiler from reading the two before the bracket as the
  // start of a trigraph.
  EXPECT_THAT(connectionLines("handleDataSettingsActivateFailed"), ElementsAre("from Settings:0:tech:road with -9(?\?\?)"));
  EXPECT_THAT(connectionLines("handleDataSettingsDeactivated"), ElementsAre("from Settings:0:tech:road"));
  EXPECT_THAT(connectionLines("handleDataSettingsAborted"),
              ElementsAre("ignoring from Settings:0:tech:road, we are on nothing"));
}

// A rejected grab takes active settings to idle and the connection off them. In idle or failed
// settings there is nothing to give up, so the call is logged as a wrong state. Each of the three
// calls writes an empty line first, which is why five lines are expected.
TEST_F(ActivationTest, ARejectedGrabByState) {
  give(fTech, nullptr);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    fTech->setDataSettingsState(kDataSettingsStateActive);
    fTech->handleDataContextGrabRejected(*fTechContext);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
    fTech->handleDataContextGrabRejected(*fTechContext);
    fTech->setDataSettingsState(kDataSettingsStateActivateFailed);
    fTech->handleDataContextGrabRejected(*fTechContext);
  });
  EXPECT_THAT(settingsLines(*fTech, "handleDataContextGrabRejected"),
              ElementsAre("", "", "ERR: At wrong state kDataSettingsStateIdle", "",
                          "ERR: At wrong state kDataSettingsStateActivateFailed"));
  // Created after the rejections, so that their reports are not counted with the one that follows.
  Reports reports;
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    // The settings were put in the failed state above. A request made in it is answered at once
    // with a report of -9, this time with the requested family, 2 for IPv6.
    fTech->activateDataSettings(kDataProtocolFamilyIPv6, "late", "t", false);
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
  ASSERT_EQ(reports.fWords.size(), 1u);
  EXPECT_THAT(reports.fWords[0], ElementsAre(-1, 0, 0, -9, 0, 2, 55));
}

// The result tells whether the context was asked to go down. Idle settings have nothing to
// deactivate and answer false. Active ones pass the family on and answer true. Settings still
// waiting for the context drop the wait, go idle and answer false, as they hold no context that
// could be taken down.
TEST_F(ActivationTest, DeactivationByState) {
  onQueue([&] {
    EXPECT_FALSE(fTech->deactivateDataSettings(kDataProtocolFamilyIPv4, "bye", "t"));
    fTech->setDataSettingsState(kDataSettingsStateActive);
    EXPECT_TRUE(fTech->deactivateDataSettings(kDataProtocolFamilyIPv6, "bye", "t"));
    fTech->setDataSettingsState(kDataSettingsStateGrabbingContext);
    EXPECT_FALSE(fTech->deactivateDataSettings(kDataProtocolFamilyAny, "cancel", "t"));
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
  });
  EXPECT_THAT(settingsLines(*fTech, "deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyIPv4, because of 'bye'",
                          "nothing to deactivate kDataProtocolFamilyIPv4",
                          "requested for kDataProtocolFamilyIPv6, because of 'bye'",
                          "requested for kDataProtocolFamilyAny, because of 'cancel'"));
  // One call for three requests: it belongs to the active state, so neither the idle nor the
  // waiting settings touched the context.
  ASSERT_EQ(fTechContext->fCalls.size(), 1u);
  EXPECT_THAT(fTechContext->fCalls[0], ::testing::StartsWith("deactivateDataContext(kDataProtocolFamilyIPv6, "));
}

// The index is shown only together with a mask. With 0x8 the record starts with 0, the index of
// the context; with mask 0 it starts with -1, meaning the failure is not tied to given
// connections.
TEST_F(ActivationTest, TheFailureRecordShowsTheIndexAndMaskOnlyWhenGiven) {
  give(fTech, nullptr);
  Reports reports;
  onQueue([&] {
    // On the settings, so that the connection would be the one to hear of the failure if the
    // settings passed it on.
    fConnection->setCurrentDataContextType(kDataContextTech);
    fTech->setDataSettingsState(kDataSettingsStateActive);
    fTech->postDataSettingsActivateFailed(kDataProtocolFamilyIPv6, kResourcesUnavailable, 0x8);
    fTech->postDataSettingsActivateFailed(kDataProtocolFamilyIPv4, kResourcesUnavailable, 0);
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
  ASSERT_EQ(reports.fWords.size(), 2u);
  EXPECT_THAT(reports.fWords[0], ElementsAre(0, 0, 0, 17, 8, 2, 55));
  EXPECT_THAT(reports.fWords[1], ElementsAre(-1, 0, 0, 17, 0, 1, 55));
  // Both entries carry 8: the list names the connection's bit for the second failure too, where
  // the record has mask 0.
  EXPECT_THAT(reports.fErrors, ElementsAre("0 17 8 2", "-1 17 8 1"));
  EXPECT_THAT(settingsLines(*fTech, "postDataSettingsActivateFailed"),
              ElementsAre(" activate failed ----- { fPdpId=0, errCode=17, connectionMask=[E](0x8), "
                          "ipFamily=kDataProtocolFamilyIPv6 }",
                          " activate failed ----- { fPdpId=-1, errCode=17, connectionMask=[](0x0), "
                          "ipFamily=kDataProtocolFamilyIPv4 }"));
  // Not idle: no observer heard it.
  EXPECT_THAT(connectionLines("handleDataSettingsActivateFailed"), IsEmpty());
}

// Two questions the settings pass to their observers. A forced type on one observer decides the
// preference at once. For a hand-over the observers' answers are combined, and one that differs
// can change or stop the move.
TEST_F(ActivationTest, TheContextTypePreferenceAndTheHandoverTarget) {
  PeekConnection& a = extra("A", kDataConnectionMMS);
  PeekConnection& b = extra("B", kDataConnectionIM);
  onQueue([&] {
    // Starts true, so that the false expected below proves that the call writes its output even
    // when it has no answer.
    bool forced = true;
    EXPECT_EQ(fTech->getContextTypePreference(&forced), kDataContextUnknown);
    EXPECT_FALSE(forced);
    EXPECT_EQ(fTech->handoverPossible(kDataContextBB), kDataContextUnknown);  // no observers
    fTech->registerObserver(&a);
    fTech->registerObserver(&b);
    // The second observer forces a type and the first does not, so the search has to go past an
    // observer without a wish.
    b.fForceContextType = kDataContextBB;
    EXPECT_EQ(fTech->getContextTypePreference(&forced), kDataContextBB);
    EXPECT_TRUE(forced);
    b.fForceContextType = kDataContextUnknown;
    // Else the highest application type asks the data service's inter-RAT controller; these
    // tests have no radio module to hand the data service out, so there is no answer.
    EXPECT_EQ(fTech->getContextTypePreference(&forced), kDataContextUnknown);
    EXPECT_FALSE(forced);
    EXPECT_THAT(theiRat()->fAskedApps, IsEmpty());
    // Each answers the candidate: it stands; one answers the settings' own type: that wins.
    a.fHandoverAnswer = kDataContextBB;
    b.fHandoverAnswer = kDataContextBB;
    EXPECT_EQ(fTech->handoverPossible(kDataContextBB), kDataContextBB);
    b.fHandoverAnswer = kDataContextTech;
    EXPECT_EQ(fTech->handoverPossible(kDataContextBB), kDataContextTech);
    // One observer without an answer is enough to rule the move out, although the other one agrees
    // to it.
    b.fHandoverAnswer = kDataContextUnknown;
    EXPECT_EQ(fTech->handoverPossible(kDataContextBB), kDataContextUnknown);
    // Registered by hand and so removed by hand, leaving the settings without observers as they
    // were at the start.
    fTech->unregisterObserver(&a);
    fTech->unregisterObserver(&b);
  });
}

// --- IP families -----------------------------------------------------------------------------------

// Carrier settings with at most one value for "IPv6SupportedDataModeMask".
class V6Carrier final : public CarrierSettingsLookup {
 public:
  // The object makes itself the lookup in use for as long as it lives, and the destructor puts
  // back none. Two of them must not overlap, since the second would replace the first and the end
  // of either would unbind both.
  V6Carrier() { bindCarrierSettings(this); }
  ~V6Carrier() override { bindCarrierSettings(nullptr); }
  // The caller owns what comes back and will release it, so the stored value and the default are
  // both retained first. Any other key or domain falls through to the default, and without a
  // default the answer is null.
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool) override {
    // The value is set on the test's thread and looked up from the settings' queue.
    std::lock_guard<std::mutex> held(fLock);
    if (fValue && std::string(TsStringGetView(key)) == "IPv6SupportedDataModeMask" &&
        std::string(TsStringGetView(domain)) == "com.vorlane.carrier")
      return TsRetain(fValue.get());
    return defaultValue ? TsRetain(defaultValue) : nullptr;
  }
  // Takes no lock of its own: copyValue locks, and a std::mutex must not be locked twice by the
  // same thread.
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool f) override {
    return copyValue(domain, key, defaultValue, f);
  }
  // Callers release their own reference right after this call, so the stored one has to keep the
  // value alive by itself.
  void set(TsTypeRef value) {
    std::lock_guard<std::mutex> held(fLock);
    fValue = hvu::ts::TsTypeSharedRef(value);
  }

 private:
  std::mutex fLock;
  hvu::ts::TsTypeSharedRef fValue;
};

// Writes the preference that asks for both families. Tests pass nullptr to take the key back, as a
// value left behind would change the family checks that run later.
void setDualIPBringUp(TsTypeRef value) {
  TsPreferencesSetValue(TSSTR("DualIPBringUp"), value, TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser,
                        kTsPreferencesAnyHost);
  TsPreferencesSynchronize(TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
}

// One call of validateIPFamily: the record's masks, the data mode and the arguments going in, then
// the answer, the arguments coming out, the log lines and the failure reports. Masks and families
// share their bits: 1 is IPv4, 2 is IPv6, 3 is both.
struct FamilyRow {
  const char* name;
  bool dualIP;
  uint32_t allowed;
  uint32_t defaultMask;
  DataMode mode;
  DataProtocolFamily family;
  // What the caller insists on, as opposed to what it merely asks for in the family. Both are
  // changed by the call.
  bool v4, v6;
  // Empty means the carrier has no value and the built-in mask of data modes applies. That is not
  // the same as 0, which allows IPv6 in no mode.
  std::optional<int64_t> carrier;
  bool answer;
  DataProtocolFamily resultFamily;
  bool v4After, v6After;
  std::vector<std::string> lines;  // of validateIPFamily
  std::vector<std::string> posts;  // "family error mask"
};
// GoogleTest finds this by its name and prints the row's name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FamilyRow& row, std::ostream* out) { *out << row.name; }


// Keeps a carrier lookup bound for the whole test, so a row without a carrier value gets the
// default and not an answer from elsewhere.
class IPFamilies : public ActivationTest, public ::testing::WithParamInterface<FamilyRow> {
 protected:
  wdtest::TempRoot fRoot;
  V6Carrier fCarrier;
};

TEST_P(IPFamilies, Validate) {
  const FamilyRow& row = GetParam();
  setDualIPBringUp(row.dualIP ? kTsBooleanTrue : nullptr);
  if (row.carrier) {
    TsNumberRef number = TsNumberCreateInt64(*row.carrier);
    fCarrier.set(number);
    TsRelease(number);
  }
  // The masks are written into the record the settings already hold, before the call is put on the
  // queue.
  fTech->fAPN->fAllowedProtocolMask = row.allowed;
  fTech->fAPN->fDefaultProtocolMask = row.defaultMask;
  Reports reports;
  onQueue([&] {
    // The call changes these three in place, so the shared row is copied first and compared
    // afterwards.
    DataProtocolFamily family = row.family;
    bool v4 = row.v4, v6 = row.v6;
    EXPECT_EQ(fTech->validateIPFamily(family, v4, v6, row.mode, 1), row.answer);
    EXPECT_EQ(family, row.resultFamily);
    EXPECT_EQ(v4, row.v4After);
    EXPECT_EQ(v6, row.v6After);
  });
  setDualIPBringUp(nullptr);
  EXPECT_EQ(settingsLines(*fTech, "validateIPFamily"), row.lines);
  std::vector<std::string> posts;
  // Picks family, error and mask out of the record, in that order. An IPv6 request refused with -3
  // and no mask becomes "2 -3 0".
  for (const auto& w : reports.fWords) posts.push_back(std::to_string(w[5]) + " " + std::to_string(w[3]) + " " + std::to_string(w[4]));
  EXPECT_EQ(posts, row.posts);
}

// The preference turns any request into both families. Without it, a request for both with nothing
// required falls back to the default mask, 3 becoming 1. If IPv6 is required there is no fallback:
// the family that is not allowed is dropped, so 3 with an allowed mask of 2 becomes 2. The refused
// rows both allow IPv6 in the record: kGPRS fails on the data mode, and the carrier's 0 rules out
// even kLTE. Nothing is left then, so the family comes back as 0 and an error is posted.
INSTANTIATE_TEST_SUITE_P(
    Rows, IPFamilies,
    ::testing::Values(
        FamilyRow{"DualIPBringUp", true, 1, 1, kGPRS, kDataProtocolFamilyIPv4, false, false, std::nullopt, true,
                  kDataProtocolFamilyIPv4v6, true, true,
                  {"The Key DualIPBringUp found and TRUE bringing up both IPv4 and IPv6",
                   "ipFamily = kDataProtocolFamilyIPv4->kDataProtocolFamilyIPv4v6 currentMode=kGPRS, v4Required "
                   "false->true, v6Required false->true"},
                  {}},
        FamilyRow{"AnyTakesTheDefault", false, 3, 1, kLTE, kDataProtocolFamilyIPv4v6, false, false, std::nullopt, true,
                  kDataProtocolFamilyIPv4, false, false,
                  {"Trying to activate Any with default mask kDataProtocolFamilyIPv4",
                   "ipFamily = kDataProtocolFamilyAny->kDataProtocolFamilyIPv4 currentMode=kLTE, v4Required "
                   "false->false, v6Required false->false"},
                  {}},
        FamilyRow{"RequiredIPv6OnGPRS", false, 3, 1, kGPRS, kDataProtocolFamilyIPv6, false, true, std::nullopt, false,
                  kDataProtocolFamilyAny, false, false,
                  {"Trying to activate kDataProtocolFamilyIPv6 but IPv6 is not allowed",
                   "IPv6 was required or no protocol found, posting error", "No protocol available - validation failed"},
                  {"2 -3 0"}},
        FamilyRow{"OnlyIPv6RequiredWithoutIPv4", false, 2, 2, kLTE, kDataProtocolFamilyIPv4v6, false, true,
                  std::nullopt, true, kDataProtocolFamilyIPv6, false, true,
                  {"Trying to activate kDataProtocolFamilyIPv4v6 but IPv4 is not allowed",
                   "ipFamily = kDataProtocolFamilyIPv4v6->kDataProtocolFamilyIPv6 currentMode=kLTE, v4Required "
                   "false->false, v6Required true->true"},
                  {}},
        FamilyRow{"CarrierZeroDisablesIPv6", false, 3, 1, kLTE, kDataProtocolFamilyIPv6, false, false, 0, false,
                  kDataProtocolFamilyAny, false, false,
                  {"Trying to activate kDataProtocolFamilyIPv6 but IPv6 is not allowed",
                   "IPv6 was required or no protocol found, posting error", "No protocol available - validation failed"},
                  {"2 -3 0"}}),
    [](const ::testing::TestParamInfo<FamilyRow>& info) { return std::string(info.param.name); });

// IPv6 has to pass two checks: the record's protocol mask, and the mask of data modes, taken from
// the carrier or else from the built-in default. IPv4 passes with kNoData, as the data mode does
// not count for it.
TEST_F(ActivationTest, IPv6AllowanceByDataModeAndCarrierValue) {
  V6Carrier carrier;
  onQueue([&] {
    EXPECT_FALSE(fTech->isIPv6Allowed(kGPRS, 1));
    EXPECT_FALSE(fTech->fCBv6SupportedDataModeMaskPresent);
    // The lookup found nothing, which is noted as -1. The default used in its place is not stored
    // here.
    EXPECT_EQ(fTech->fCBv6SupportedDataModeMask, -1);
    EXPECT_TRUE(fTech->isIPv6Allowed(kLTE, 1));
    EXPECT_FALSE(fTech->isIPv6Allowed(kNoData, 1));
    EXPECT_TRUE(fTech->isIPv4Allowed(kNoData, 1));
    fTech->fAPN->fAllowedProtocolMaskInRoaming = 1;
    // With 0 as the argument the roaming mask applies. It is 1, so IPv4 alone is allowed and IPv6
    // is refused even on kLTE, which passed above with the argument 1.
    EXPECT_EQ(fTech->getAllowedProtocolMask(0), 1u);
    EXPECT_FALSE(fTech->isIPv6Allowed(kLTE, 0));
  });
  const auto lines = settingsLines(*fTech, "isIPv6Allowed");
  EXPECT_THAT(lines, Contains("Failed to get value of v6SupportedDataModeMask from bundle, using 12316"));
  EXPECT_THAT(lines, Contains("IPv6 is allowed but can not be supported in current DataMode kGPRS"));

  // An emergency connection skips the data-mode check.
  PeekConnection& em = extra("Em", kDataConnectionEm);
  em.fSkipsIPv6Check = true;
  onQueue([&] {
    // Gives IPv6 back to the roaming mask, which the step above had cut down to IPv4.
    fTech->fAPN->fAllowedProtocolMaskInRoaming = 3;
    fTech->registerObserver(&em);
    // kNoData was refused above. The registered connection is what changes the answer.
    EXPECT_TRUE(fTech->isIPv6Allowed(kNoData, 1));
    fTech->unregisterObserver(&em);
  });

  // A value that is not a number counts as 0.
  fLogs.capture().clear();
  TsStringRef text = TsStringCreateWithStdString("lots");
  carrier.set(text);
  TsRelease(text);
  onQueue([&] {
    // Being present, the value replaces the default even though it cannot be read as a number. As
    // 0 it holds no data mode, so kLTE, allowed before, is now refused.
    EXPECT_FALSE(fTech->isIPv6Allowed(kLTE, 1));
    EXPECT_TRUE(fTech->fCBv6SupportedDataModeMaskPresent);
    EXPECT_EQ(fTech->fCBv6SupportedDataModeMask, 0);
  });
  EXPECT_THAT(settingsLines(*fTech, "isIPv6Allowed"),
              ElementsAre("Read Carrier Bundle value of v6SupportedDataModeMask = 0",
                          "IPv6 is allowed but can not be supported in current DataMode kLTE"));
}

// kDataProtocolFamilyAny is 0 and names no family to check, so the call treats it as a caller's
// error and stops the process. With the preference on, the family is replaced by both before that
// check, and the same input passes.
TEST_F(ActivationTest, AnyFamilyStopsTheProcessUnlessDualIPIsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wdtest::TempRoot root;
  EXPECT_DEATH(onQueue([&] {
                 wdtest::data::logToStderr();
                 DataProtocolFamily family = kDataProtocolFamilyAny;
                 bool v4 = false, v6 = false;
                 fTech->validateIPFamily(family, v4, v6, kLTE, 1);
               }),
               "Bad protocol family");
  setDualIPBringUp(kTsBooleanTrue);
  onQueue([&] {
    DataProtocolFamily family = kDataProtocolFamilyAny;
    bool v4 = false, v6 = false;
    EXPECT_TRUE(fTech->validateIPFamily(family, v4, v6, kLTE, 1));
    EXPECT_EQ(family, kDataProtocolFamilyIPv4v6);
  });
  // Taken back here, or the tests that follow would get both families whatever they ask for.
  setDualIPBringUp(nullptr);
}

// --- the APN refresh, switching, the dump and the hand-over ----------------------------------------

TEST_F(ActivationTest, ARefreshStoresPAPAndDeactivatesOnlyForAChangedRecord) {
  give(fTech, nullptr);
  onQueue([&] {
    fConnection->setCurrentDataContextType(kDataContextTech);
    fTech->setDataSettingsState(kDataSettingsStateActive);
    auto same = std::make_shared<APNInfo>(*fTech->fAPN);
    // The new record names no authentication type and the stored one has PAP. PAP must survive the
    // refresh, and the difference must not take the context down.
    same->fAuthType = "";
    fTech->fAPN->fAuthType = "PAP";
    fTech->refreshDataSettings(same, fTechContext.get());
    EXPECT_EQ(fTech->fAPN->fAuthType, "PAP");
    EXPECT_NE(fTech->fAPN, same);  // a copy
    EXPECT_THAT(fTechContext->fCalls, IsEmpty());
    // Copied from the stored record, so that the APN name is the only difference left to react to.
    auto changed = std::make_shared<APNInfo>(*fTech->fAPN);
    changed->fApn = "road2";
    fTech->refreshDataSettings(changed, fTechContext.get());
    EXPECT_EQ(fTech->getName(), "Settings:0:tech:road2");
    fConnection->setCurrentDataContextType(kDataContextUnknown);
  });
  // The name in front of each line holds the APN at the time of logging. Finding the deactivation
  // under "road:" shows that it was requested before the new record, and with it the name road2,
  // was put in place.
  EXPECT_THAT(texts("DATA:Settings:0:tech:road:refreshDataSettings"), Contains("doing refresh"));
  ASSERT_EQ(fTechContext->fCalls.size(), 1u);
  EXPECT_THAT(fTechContext->fCalls[0], ::testing::StartsWith("deactivateDataContext(kDataProtocolFamilyAny, "));
  EXPECT_THAT(texts("DATA:Settings:0:tech:road:deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyAny, because of 'APN has been changed'"));
}

// The record stays the same and only the context changes, which is enough to take the settings
// down. The deactivation must go to the context being left. Sent to the new one, it would cut off
// the other settings running there.
TEST_F(ActivationTest, ARefreshOntoAnotherContextLeavesThatContextAlone) {
  // The new context carries other settings.
  ScriptedContext& other = *fExtraContexts.emplace_back(std::make_unique<ScriptedContext>(1));
  auto others = std::make_shared<ConnSettings>(other, "bb", 0, kDataContextBB, record("cell", 0x8));
  give(fTech, nullptr);
  fData->setConnectionActive(0x8, true, kDataProtocolFamilyIPv4, "road");
  drain();
  onQueue([&] {
    // The context's state is set first and then reported, so that the settings find it active when
    // they handle the report.
    fTechContext->fState = kDataContextStateActive;
    fTech->handleDataContextActivated();
    other.fState = kDataContextStateActive;
    other.fActiveDataSettings = others;
    fConnection->fActivateOriginator = true;  // wanted by a client
    fTech->refreshDataSettings(fTech->fAPN, &other);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateIdle);
    // The id comes from the context, so 1 instead of 0 shows that the settings now belong to the
    // new one.
    EXPECT_EQ(fTech->getContextId(), 1);
    EXPECT_EQ(fConnection->fCurrentDataContextType, kDataContextUnknown);
    // The context that carries the other settings was not asked anything.
    EXPECT_THAT(other.fCalls, IsEmpty());
    EXPECT_EQ(other.fActiveDataSettings, others);
    // The released one went down once, for these settings.
    EXPECT_THAT(fTechContext->fCalls,
                ElementsAre("activateDataContext(kDataProtocolFamilyIPv4, road, Wendmire, false)",
                            "deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateDataSettings, "
                            "Wendmire)"));
    EXPECT_EQ(fTechContext->fActiveDataSettings, nullptr);
    // Undoes the setup by hand, so that the context no longer refers to settings local to this
    // test.
    other.fActiveDataSettings = nullptr;
    other.fState = kDataContextStateIdle;
  });
  EXPECT_THAT(texts("DATA:Settings:0:tech:road:deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyAny, because of 'APN has been changed'"));
  // The reactivation is queued during the refresh and needs another run of the queue to show its
  // line.
  drain();
  // The connection asked for itself again (its family was cleared when it came up).
  EXPECT_THAT(texts("DATA:ServiceController:setConnectionActive_sync"),
              Contains("activating kDataConnectionPushEmail(kDataProtocolFamilyAny) reason connection reactivating"));
}

// Sends a password through the two places that log the record, the refresh and the dump, then
// searches all captured text for it. A new field or log line that prints the record as a whole
// would be caught here.
TEST_F(ActivationTest, NoLogLineCarriesThePassword) {
  give(fTech, nullptr);
  onQueue([&] {
    auto secret = std::make_shared<APNInfo>(*fTech->fAPN);
    secret->fUsername = "user";
    secret->fPassword = "s3cr3t-pw";
    fTech->refreshDataSettings(secret, fTechContext.get());
    fTech->dump();
  });
  const std::vector<std::string> all = fLogs.capture().texts();
  // Without this check an empty capture would pass the loop below without testing anything.
  ASSERT_FALSE(all.empty());
  for (const auto& line : all) EXPECT_THAT(line, Not(HasSubstr("s3cr3t-pw")));
  // Proves that the dump did write the record's lines, so the missing password is not due to a
  // missing dump.
  EXPECT_THAT(texts("DATA:"), Contains(::testing::StartsWith("\tsrc:")));
}

// No connection has been given fTech here, so an active state means a context that nobody uses.
// The setup step finds it and deactivates it for all families. Idle settings are left alone and
// write no line.
TEST_F(ActivationTest, AbandonedSettingsGoDown) {
  onQueue([&] {
    EXPECT_EQ(fTech->handleConfigurationSetup(), kNoError);  // idle: nothing
    fTech->setDataSettingsState(kDataSettingsStateActive);
    fTech->handleConfigurationSetup();
  });
  EXPECT_THAT(settingsLines(*fTech, "handleConfigurationSetup"),
              ElementsAre("Abandoned DataSettings detected at kDataSettingsStateActive, deactivating"));
  EXPECT_THAT(settingsLines(*fTech, "deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyAny, because of 'abandoned DataSettings detected'"));
}

// A connection that wants to move to another APN.
class Switching : public PeekConnection {
 public:
  using PeekConnection::PeekConnection;
  // The arguments do not matter here: the answer is whatever the test put in fSwitch, and fAsked
  // records that the question was put at all.
  bool needToSwitchAPN(const DataSettingsRef&, uint32_t, DataContextType) override {
    fAsked = true;
    return fSwitch;
  }
  bool fSwitch = false;
  bool fAsked = false;
};

// If some connections want to leave, they alone are taken off, and the context is paused around
// the step and stays up for the rest. If all want to leave, nobody needs the context any more and
// it is deactivated.
TEST_F(ActivationTest, SwitchingAPNMovesSomeConnectionsOrTakesTheContextDown) {
  auto one = std::make_shared<Switching>(*fData, "PushEmail", kDataConnectionPushEmail);
  auto two = std::make_shared<Switching>(*fData, "MMS", kDataConnectionMMS);
  // The list holds plain pointers while the objects belong to this test, which is why the list is
  // emptied at the end.
  fExtra.push_back(one.get());
  fExtra.push_back(two.get());
  give(fTech, nullptr, one.get());
  give(fTech, nullptr, two.get());
  onQueue([&] {
    one->setCurrentDataContextType(kDataContextTech);
    two->setCurrentDataContextType(kDataContextTech);
    // Not active, or its own type: nobody is asked.
    EXPECT_FALSE(fTech->checkSwitchAPN(0, kDataContextBB));
    fTech->setDataSettingsState(kDataSettingsStateActive);
    EXPECT_FALSE(fTech->checkSwitchAPN(0, kDataContextTech));
    // Tells a check that was skipped from one that was made and answered no; both return false.
    EXPECT_FALSE(one->fAsked);
    one->fSwitch = true;
    EXPECT_TRUE(fTech->checkSwitchAPN(0, kDataContextBB));
    EXPECT_EQ(one->fCurrentDataContextType, kDataContextUnknown);
    EXPECT_EQ(two->fCurrentDataContextType, kDataContextTech);
    EXPECT_EQ(fTech->getDataSettingsState(), kDataSettingsStateActive);
  });
  EXPECT_THAT(settingsLines(*fTech, "checkSwitchAPN"), ElementsAre("(Connection:PushEmail, )"));
  // Suspended before the connection is taken off and resumed afterwards, with no deactivation,
  // since the second connection is still using the context.
  EXPECT_THAT(fTechContext->fCalls, ElementsAre("suspendDataContext", "resumeDataContext"));
  EXPECT_THAT(texts("DATA:Connection:PushEmail:handleDataSettingsDeactivated"), ElementsAre("from Settings:0:tech:road"));

  fLogs.capture().clear();
  fTechContext->fCalls.clear();
  onQueue([&] {
    // Put back on the settings with fSwitch still true, so that with the second one also willing,
    // all of them now want to leave.
    one->setCurrentDataContextType(kDataContextTech);
    two->fSwitch = true;
    EXPECT_TRUE(fTech->checkSwitchAPN(0, kDataContextBB));
  });
  EXPECT_THAT(settingsLines(*fTech, "checkSwitchAPN"),
              Contains("All connections are going to switch to other APN, deactiavte context"));
  EXPECT_THAT(settingsLines(*fTech, "deactivateDataSettings"),
              ElementsAre("requested for kDataProtocolFamilyAny, because of 'All Connections switched to other APN'"));
  // A single call, so the pause and resume of the first case are not made when the context goes
  // down anyway.
  ASSERT_EQ(fTechContext->fCalls.size(), 1u);
  onQueue([&] {
    detach(*one);
    detach(*two);
  });
  // The connections end with this test, and pointers to them left in the list would dangle when
  // the fixture is torn down.
  fExtra.clear();
}

// Settings without a record must still dump: the name ends in an empty part and one line stands in
// for the record. The carrier mask reads 0 and not present, as no lookup has been made yet; a
// lookup that finds nothing would leave -1.
TEST_F(ActivationTest, TheDumpOfBareSettings) {
  auto bare = std::make_shared<ConnSettings>(*fTechContext, "tech", 0, kDataContextTech, nullptr);
  fLogs.capture().clear();
  onQueue([&] { bare->dump(); });
  EXPECT_THAT(texts("DATA:"), ElementsAre("Settings:0:tech::", "\tNo APN configured", "\tfPriority=0",
                                          "\tfDataContext=ScriptedContext:0",
                                          "\tfState=kDataSettingsStateIdle, fRequestedIpFamily=kDataProtocolFamilyAny",
                                          "\tfCBv6SupportedDataModeMaskPresent=false, fCBv6SupportedDataModeMask=0",
                                          "\tfObservers( )"));
}

// Two settings share one context, with priorities 1 and 5. The higher one cannot simply start
// while the lower one is active: it waits in the grabbing state and the context is told to
// deactivate for it. Its request is kept meanwhile, so the activation goes out with its own family
// and reason once the context is free.
TEST_F(ActivationTest, HigherPrioritySettingsTakeTheContextOnceItIsIdle) {
  auto a = std::make_shared<ConnSettings>(*fTechContext, "a", 1, kDataContextTech, record("a", 0x8));
  auto b = std::make_shared<ConnSettings>(*fTechContext, "b", 5, kDataContextTech, record("b", 0x4));
  PeekConnection& ca = extra("A", kDataConnectionPushEmail);
  PeekConnection& cb = extra("B", kDataConnectionMMS);
  give(a, nullptr, &ca);
  give(b, nullptr, &cb);
  onQueue([&] {
    ca.activateConnection(kDataProtocolFamilyIPv4, "first", "t");
    fTechContext->fState = kDataContextStateActive;
    a->handleDataContextActivated();
    cb.activateConnection(kDataProtocolFamilyIPv6, "second", "t");
    EXPECT_EQ(b->getDataSettingsState(), kDataSettingsStateGrabbingContext);
    // Calling back() on an empty list is undefined, so this has to stop the block first.
    ASSERT_FALSE(fTechContext->fCalls.empty());
    EXPECT_THAT(fTechContext->fCalls.back(), HasSubstr("kDataContextDeactivateRequestedByOtherSettings"));
    // The lower settings hear that they are down before the context turns idle, since turning idle
    // is what hands the context to the waiting ones.
    a->handleDataContextDeactivated();
    fTechContext->becomeIdle();
    // No second request was made: the state moved on because the context became idle.
    EXPECT_EQ(b->getDataSettingsState(), kDataSettingsStateActivating);
  });
  EXPECT_EQ(fTechContext->fCalls.back(), "activateDataContext(kDataProtocolFamilyIPv6, second, Wendmire, false)");
}

}  // namespace
