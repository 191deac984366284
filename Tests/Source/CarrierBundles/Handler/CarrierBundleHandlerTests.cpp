// The carrier bundle handler with scripted bundle-server replies: start, filtering, match rules,
// the announcements of a change, the radio SIM mode, look-ups, the bootstrap profile, reset,
// accessors and the dump.

#include <boost/optional.hpp>

#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/EmbeddedSimEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Source/CarrierBundles/Handler/HandlerFixture.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

namespace wdtest {
namespace {

// Drives the carrier bundle handler with a scripted bundle server and checks what comes out of it:
// requests to the server, events, journalled calls to other parts and log lines. The usual path is
// to call start, script the change type the server will report, run a match and compare those
// records. They pile up during a test, so they are cleared between the preparation and the step
// under test, and exact counts and lists depend on that. Handler calls go through run, while
// effects that arrive later, such as journal entries or a new radio mode, are waited for or
// polled.
constexpr const char* kImsi = "310410123456789";
// Technology mask values as the handler logs them: 4 reads as GSM/UMTS and 32 as LTE.
constexpr uint32_t kGsm = 4;
constexpr uint32_t kLte = 32;

Dict sim() { return criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"1xIMSI", "1"}}); }

// Gives the "Which" value of one domain as JSON, so a string comes back with its quotes:
// "\"carrier\"". A missing value gives none without quotes and so cannot be mistaken for a stored
// string.
std::string settingOf(const char* domain) {
  auto v = CarrierSettings::instance()->copyValueFromDomain(domain, "Which", nullptr, false);
  return v ? vemo::toJson(hvu::ts_to_vemo(v.get())) : "none";
}

// `expected` appear in `lines` in this order (other lines may come between).
void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  // Index of the next line still to be found. For expected a, b the lines a, x, b bring it to 2
  // and the test passes, while b, a leave it at 1 and the message names b. One line moves it by
  // one step at most, so an entry expected twice needs two lines. The bound is tested first, as
  // lines may follow the last match.
  size_t at = 0;
  for (const auto& line : lines) {
    if (at < expected.size() && line == expected[at]) ++at;
  }
  EXPECT_EQ(at, expected.size()) << "missing from here: " << (at < expected.size() ? expected[at] : "")
                                 << "\nin:\n" << ::testing::PrintToString(lines);
}

class CarrierBundleHandlerTest : public HandlerFixture {};

TEST_F(CarrierBundleHandlerTest, StartLogsTheLinkedBundlesLoadsTheirFilesAndMatchesTheDefault) {
  start();
  const auto lines = handlerLines();
  expectInOrder(lines, {
      "Initializing Carrier Bundle Interface Client",
      "Carrier bundle: Name: Carrier.bundle, ID: com.vorlane.Carrier.bundle, Matched: /m/Carrier.bundle, Resolved: "
      "/r/Carrier.bundle, Version: 1.0, Linking: /l/Carrier.bundle, Preference: /p/Carrier.bundle, Carrier File: "
      "/bundles/carrier.plist, Tech type: 1, Match Info: (null), Tech: (nothing)",
      "Operator bundle: Name: Operator.bundle, ID: com.vorlane.Operator.bundle, Matched: /m/Operator.bundle, Resolved: "
      "/r/Operator.bundle, Version: 1.0, Linking: /l/Operator.bundle, Preference: /p/Operator.bundle, Carrier File: "
      "/bundles/operator.plist, Tech type: 1, Match Info: (null), Tech: (nothing)",
      "Bootstrap bundle: Name: Bootstrap.bundle, ID: com.vorlane.Bootstrap.bundle, Matched: /m/Bootstrap.bundle, "
      "Resolved: /r/Bootstrap.bundle, Version: 1.0, Linking: /l/Bootstrap.bundle, Preference: /p/Bootstrap.bundle, "
      "Carrier File: /bundles/bootstrap.plist, Tech type: 1, Match Info: (null), Tech: (nothing)",
      "Default bundle: Name: Default.bundle, ID: com.vorlane.Default.bundle, Matched: /m/Default.bundle, Resolved: "
      "/r/Default.bundle, Version: 1.0, Linking: /l/Default.bundle, Preference: /p/Default.bundle, Carrier File: "
      "/bundles/default.plist, Tech type: 0, Match Info: (null), Tech: (nothing)",
      "Not sending default bundle change as there is no carrier info",
  });
  // Each linked bundle's file has to end up in a domain of its own; a mix-up of two domains would
  // show as the wrong word here.
  EXPECT_EQ(settingOf("com.vorlane.carrier"), "\"carrier\"");
  EXPECT_EQ(settingOf("com.vorlane.operator"), "\"operator\"");
  EXPECT_EQ(settingOf("com.vorlane.carrier.bootstrap"), "\"bootstrap\"");
  EXPECT_EQ(settingOf("com.vorlane.carrier.default"), "\"default\"");

  // The start matches the default bundle alone, type 5, with the bundle's name in the place of an
  // IMSI and no technology. The carrier, operator and bootstrap bundles are taken as linked and
  // are not matched again.
  auto matches = fServer->requests("kMatchBundle");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].getInt64(kBundleTypeKey), 5);
  EXPECT_TRUE(same(matches[0].get_value(kMatchingCriteriaKey),
                   criteria({{"InternationalMobileSubscriberIdentity", "Default.bundle"}}).get()));
  EXPECT_EQ(matches[0].getInt64(kWirelessTechnologyKey), 0);
  EXPECT_THAT(events(), ElementsAre("default_bundle_setup 0"));
  // The default's match reported no change, so none of the refreshes, resets or numbered events of
  // a bundle change may have run.
  EXPECT_TRUE(fJournal->calls().empty()) << ::testing::PrintToString(fJournal->calls());
}

TEST_F(CarrierBundleHandlerTest, FilteringKeepsStringCriteriaAndAppliesTheBlockedSimAndOneXRules) {
  // The entries are prefixes compared without regard to case: "31041" covers 310410123456789 and
  // "AbC" covers abc123.
  fServer->setInitialized(initialized(
      "<key>OTAActivation</key><dict><key>BlacklistedSIMs</key><array><string>31041</string>"
      "<string>AbC</string></array></dict>"));
  start();
  auto number = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(310));
  // Holds one entry for each reason to drop: MCC is an accepted key with a number as its value,
  // and Other is a string under a key that is not accepted. Only the IMSI passes both tests.
  auto mixed = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(mixed, "InternationalMobileSubscriberIdentity", hvu::ts::makeTsStringFromStdString("26201"));
  TsDictionarySetValueForKey(mixed, "MCC", number.get());
  TsDictionarySetValueForKey(mixed, "Other", hvu::ts::makeTsStringFromStdString("x"));
  struct Case {
    const char* what;
    Dict given;
    Dict kept;
    bool valid;
    const char* line;  // null: neither rule's line
  };
  // The valid flag needs an IMSI together with a 1x IMSI or a carrier ID. An IMSI alone is kept
  // but not valid, and so is what remains of a blocked SIM. The blocked rule acts only when a
  // carrier ID is there to fall back on; without one the SIM's keys stay.
  const Case cases[] = {
      {"other keys and non-strings dropped", Dict(mixed.get()), criteria({{"InternationalMobileSubscriberIdentity", "26201"}}),
       false, nullptr},
      {"blocked prefix", criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"kHvPostponementInfoCarrierID", "42"},
                                   {"1xIMSI", "1"}, {"GwIMSI", "2"}, {"GID1", "g"}}),
       criteria({{"kHvPostponementInfoCarrierID", "42"}, {"GID1", "g"}}), false,
       "The SIM PLMN is blacklisted, removing all SIM related info"},
      {"blocked prefix in another case", criteria({{"InternationalMobileSubscriberIdentity", "abc123"},
                                                   {"kHvPostponementInfoCarrierID", "42"}}),
       criteria({{"kHvPostponementInfoCarrierID", "42"}}), false, "The SIM PLMN is blacklisted, removing all SIM related info"},
      {"blocked prefix without a carrier ID stays", criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"1xIMSI", "1"}}),
       sim(), true, nullptr},
      {"1x IMSI and carrier ID", criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"1xIMSI", "1"},
                                          {"kHvPostponementInfoCarrierID", "42"}}),
       criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"1xIMSI", "1"}}), true,
       "1x IMSI and Carrier ID are present, removing Carrier ID"},
      {"IMSI and carrier ID", criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"kHvPostponementInfoCarrierID", "7"}}),
       criteria({{"kHvPostponementInfoCarrierID", "7"}, {"InternationalMobileSubscriberIdentity", "26201"}}), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fLines->clear();
    auto out = run([&] { return fHandler->filterCarrierInfo(c.given.get(), nullptr); });
    EXPECT_TRUE(same(out.fCriteria.get(), c.kept.get()));
    EXPECT_EQ(out.fValid, c.valid);
    EXPECT_FALSE(out.fProvisioning);
    const auto lines = handlerLines();
    for (const char* rule : {"The SIM PLMN is blacklisted, removing all SIM related info",
                             "1x IMSI and Carrier ID are present, removing Carrier ID"}) {
      // Both rules are counted in every case, so a case also fails when the other rule's line
      // appears, or when its own line appears twice.
      const bool expected = c.line && std::string(c.line) == rule;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), rule), expected ? 1 : 0) << rule;
    }
  }

  // The match still goes out for a blocked SIM, without its IMSI; the 1x rule's carrier ID never
  // reaches the server.
  fServer->clear();
  // What is left of this SIM is a carrier ID alone, which the filter calls not valid, yet the
  // request is still sent: with initialize false, one kept criterion is enough.
  matchCarrier(criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"kHvPostponementInfoCarrierID", "42"}}), kGsm,
               false);
  matchCarrier(criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"1xIMSI", "1"},
                         {"kHvPostponementInfoCarrierID", "42"}}),
               kGsm, false);
  auto sent = fServer->requests("kMatchBundle");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(same(sent[0].get_value(kMatchingCriteriaKey), criteria({{"kHvPostponementInfoCarrierID", "42"}}).get()));
  EXPECT_FALSE(vemo::dict(sent[1].get_value(kMatchingCriteriaKey)).contains("kHvPostponementInfoCarrierID"));

  // Provisioning keeps its keys whatever their values.
  auto prov = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  // The number stays a number, as the unquoted 310 in the JSON below shows. A key that is not
  // accepted is dropped here too.
  TsDictionarySetValueForKey(prov, "PRIVersion_Major", number.get());
  TsDictionarySetValueForKey(prov, "Other", number.get());
  auto out = run([&] { return fHandler->filterCarrierInfo(nullptr, prov.get()); });
  // Null carrier information gives null criteria and not an empty dictionary.
  EXPECT_FALSE(out.fCriteria);
  EXPECT_FALSE(out.fValid);
  EXPECT_EQ(json(out.fProvisioning.get()), R"({"PRIVersion_Major":310})");
}

TEST_F(CarrierBundleHandlerTest, NothingKeptIsInvalidAndSendsNothing) {
  start();
  auto number = TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt32(1));
  auto onlyNumbers = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(onlyNumbers, "InternationalMobileSubscriberIdentity", number.get());
  // Four ways to end with nothing: keys that are not accepted ("IMSI" is not the full key), an
  // accepted key with a number, an empty dictionary and null. All must take the same early way
  // out, with no request and no event.
  const Dict cases[] = {criteria({{"Other", "x"}, {"IMSI", "1"}}), Dict(onlyNumbers.get()), criteria({}), Dict()};
  for (const Dict& c : cases) {
    SCOPED_TRACE(json(c.get()));
    clearAll();
    BundleMatchOutcome out = matchCarrier(c, kGsm, false);
    EXPECT_EQ(out.fChangeType, kBundleChangeTypeNoChange);
    EXPECT_FALSE(out.fSetupInfoSent);
    EXPECT_TRUE(logged("Invalid carrier info for BundleType::kCarrier, not processing it"));
    EXPECT_TRUE(fServer->requests("kMatchBundle").empty());
    EXPECT_TRUE(events().empty());
  }
  // The carrier bundle has been linked since the start, so a record exists, but none of the
  // refused matches may have stored criteria in it.
  EXPECT_FALSE(run([&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier).fMatchCriteria; }));
}

TEST_F(CarrierBundleHandlerTest, InitializeSkipsWhenNothingChangedAndAnnouncesOnlyADifferentRecord) {
  start();
  struct Case {
    BundleChangeType firstReply;
    std::vector<std::string> secondEvents;  // of the same match with initialize true
  };
  const Case cases[] = {
      {kBundleChangeTypeNoChange, {}},
      // The record announced holds change 5: the repeat announces once more, with 0.
      {kBundleChangeTypeSetupError, {"carrier_bundle_setup 0"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstReply);
    // The counter puts "1" and then "2" in the 1x IMSI, so the second case does not begin with
    // criteria the first has already stored.
    const Dict given = criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"1xIMSI", std::to_string(++n).c_str()}});
    fServer->setChange(BundleType::kCarrier, c.firstReply);
    matchCarrier(given, kGsm, false);
    clearAll();
    // A repeat with initialize true and the same criteria and technology stops before the server
    // is asked. Whether an event goes out is decided separately, by comparing the record with the
    // one last announced: after a first reply of 5 the record now holds 0, so one more event is
    // due.
    BundleMatchOutcome again = matchCarrier(given, kGsm, true);
    EXPECT_EQ(again.fChangeType, kBundleChangeTypeNoChange);
    EXPECT_FALSE(again.fSetupInfoSent);
    EXPECT_TRUE(fServer->requests("kMatchBundle").empty());
    EXPECT_TRUE(logged("BundleType::kCarrier: Request to initialize bundle, but the matching information and tech have "
                       "not changed. Not processing further"));
    EXPECT_EQ(events(), c.secondEvents);
    EXPECT_EQ(logged("Not sending any event for BundleType::kCarrier"), c.secondEvents.empty());
    EXPECT_TRUE(logged("BundleType::kCarrier: Not sending bundle setup event because nothing has changed"));
    clearAll();
    // By the third match the announced record also holds 0, so even the case that began with a
    // setup error stays silent.
    matchCarrier(given, kGsm, true);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(logged("Not sending any event for BundleType::kCarrier"));
  }
}

TEST_F(CarrierBundleHandlerTest, ANewTechnologyWithInitializeMatchesOnlyForCriteriaAnUpdateCheckCouldUse) {
  start();
  struct Case {
    Dict given;
    bool sent;
  };
  // The first two sets pair an IMSI with a 1x IMSI or a carrier ID, which is what makes criteria
  // valid. The last two hold a single key; a new technology alone does not send them to the
  // server.
  const Case cases[] = {
      {criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"1xIMSI", "1"}}), true},
      {criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"kHvPostponementInfoCarrierID", "7"}}), true},
      {criteria({{"InternationalMobileSubscriberIdentity", "26202"}}), false},
      {criteria({{"kHvPostponementInfoCarrierID", "8"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.given.get()));
    // Stores the criteria with GSM first and sends a request of its own, which is why the server's
    // record is cleared before the LTE match is counted.
    matchCarrier(c.given, kGsm, false);
    fServer->clear();
    matchCarrier(c.given, kLte, true);
    EXPECT_EQ(fServer->requests("kMatchBundle").size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(fServer->requests("kMatchBundle")[0].getInt64(kWirelessTechnologyKey), kLte);
    }
    // The new technology is stored even when no request is sent; otherwise the next match would
    // again be compared with GSM.
    EXPECT_EQ(run([&] { return fHandler->linkedBundles_sync().at(BundleType::kCarrier).fTechnology; }).fMask, kLte);
  }
  EXPECT_TRUE(logged("BundleType::kCarrier: Wireless tech has changed from (GSM/UMTS) to (LTE)"));
}

TEST_F(CarrierBundleHandlerTest, ChangeTypesOfTheCarrierMatch) {
  start();
  struct Case {
    BundleChangeType reply;
    BundleChangeType returned;
    const char* line;
    const char* availability;  // the data service's vote, null when not notified
  };
  // Reply and returned value differ in one case: an override switch is handed back as no change,
  // though the data service is still notified. A setup error counts as a change but votes the
  // interfaces unavailable. With no change nothing is journalled, so nothing is waited for.
  const Case cases[] = {
      {kBundleChangeTypeOverrideSwitch, kBundleChangeTypeNoChange,
       "Carrier Bundle did not change, except for the carrier plist file", "setInterfaceAvailabilityForAll true 8"},
      {kBundleChangeTypeCarrierChange, kBundleChangeTypeCarrierChange,
       "Carrier Bundle has changed, rematching the operator bundle", "setInterfaceAvailabilityForAll true 8"},
      {kBundleChangeTypeSetupError, kBundleChangeTypeSetupError,
       "Carrier Bundle has changed, rematching the operator bundle", "setInterfaceAvailabilityForAll false 8"},
      {kBundleChangeTypeNoChange, kBundleChangeTypeNoChange, nullptr, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Needed in each round: the event at index 0 and the count of one vote must belong to this
    // match and not to the one before.
    clearAll();
    fServer->setChange(BundleType::kCarrier, c.reply);
    BundleMatchOutcome out =
        matchCarrier(criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"1xIMSI", std::to_string(++n).c_str()}}),
                     kGsm, false);
    EXPECT_EQ(out.fChangeType, c.returned);
    EXPECT_TRUE(out.fSetupInfoSent);
    EXPECT_EQ(out.fBundle.fName, "Carrier.bundle");
    EXPECT_EQ(events()[0], "carrier_bundle_setup " + std::to_string(c.reply)) << "the event carries the server's change";
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    if (c.availability) {
      // Event 111 comes after the availability vote, so once it is in the journal the vote can be
      // counted.
      EXPECT_TRUE(waitForJournal("event 111"));
      EXPECT_EQ(fJournal->count(c.availability), 1u);
    }
  }
}

TEST_F(CarrierBundleHandlerTest, AReplyWithoutKeysLeavesEmptyFields) {
  start();
  // An empty dictionary, a value of another type and a null object must all read as a reply
  // without keys: no change, empty strings and an unknown technology type. The script is replaced
  // only after start, which still gets normal replies.
  for (vemo::object reply : {vemo::object(vemo::dict()), vemo::makeString("not a dictionary"), vemo::object()}) {
    SCOPED_TRACE(reply.description());
    fServer->setReply([reply](const vemo::dict&) { return reply; });
    BundleMatchOutcome out = run([&] {
      return fHandler->matchOperatorBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get(), false);
    });
    EXPECT_EQ(out.fChangeType, kBundleChangeTypeNoChange);
    EXPECT_EQ(out.fBundle.fName, "");
    EXPECT_EQ(out.fBundle.fIdentifier, "");
    EXPECT_EQ(out.fBundle.fCarrierFile, "");
    EXPECT_EQ(out.fBundle.fTechnologyType, kBundleTechnologyTypeUnknown);
  }
}

TEST_F(CarrierBundleHandlerTest, ACarrierChangeRunsItsAnnouncementsInOrder) {
  start();
  clearAll();
  // Two other processes wait for the platform notifications.
  std::vector<std::unique_ptr<ChildProcess>> watchers;
  // Each watcher prints "waiting" once it listens, and the match must not run before both have
  // done so, as a notification posted earlier would be missed. An exit status of 0 then shows that
  // it arrived in another process.
  for (const char* name : {"NewCarrierNotification", "kHvCarrierSettingsNewCarrierNotification"}) {
    watchers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(WD_BINARY_DIR) + "/bin/tsnotify", "wait", name, "60"}));
    std::string line;
    ASSERT_TRUE(watchers.back()->readLine(line, 40s));
    ASSERT_EQ(line, "waiting");
  }
  fServer->setChange(BundleType::kCarrier, kBundleChangeTypeCarrierChange);
  matchCarrier(sim(), kGsm, false);
  for (auto& w : watchers) EXPECT_EQ(w->wait(60s), 0) << w->output();
  // The journal is compared as a whole further down, so its last entry has to be in first: 174
  // with voice support, 111 without.
  ASSERT_TRUE(waitForJournal("event 111"));
  // The wearable's product configuration has the voice-call flag unless a device kind says not.
  const bool voice = getProductConfiguration().supportsVoice();
  if (voice) {
    ASSERT_TRUE(waitForJournal("event 174"));
  }
  // The full order of a carrier change. The packet handlers' APNs are reset before the contexts
  // are deactivated, and the numbered events come last, after the interface vote and the clearing
  // of the signature.
  std::vector<std::string> expected = {"OstrelPDPConfig::refresh(0)",
                                       "ResetAllPacketHandlersAPNs(kCarrierBundleChange)",
                                       "deactivateAllContexts kDataContextDeactivateCarrierBundleChange",
                                       "setInterfaceAvailabilityForAll true 8",
                                       "clearPnrSignature",
                                       "event 111"};
  if (voice) expected.push_back("event 174");
  EXPECT_EQ(fJournal->calls(), expected);
  auto name = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
      TSSTR("CarrierBundleName"), TSSTR("com.vorlane.wendmire"), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  EXPECT_EQ(vemo::toJson(hvu::ts_to_vemo(name.get())), "\"Carrier.bundle\"");
  // Checks that these events are present, but not their order, and lets others come between them.
  EXPECT_THAT(events(), IsSupersetOf(std::vector<std::string>{"carrier_bundle_setup 2",
                                                              "carrier_bundle_setup_info 1 2 " + json(sim().get())}));
}

TEST_F(CarrierBundleHandlerTest, AllowedNaiSelectionComesBetweenTheRefreshAndTheReset) {
  fServer->setInitialized(initialized("<key>AllowNAISelection</key><true/>"));
  start();
  clearAll();
  fServer->setChange(BundleType::kCarrier, kBundleChangeTypeCarrierChange);
  matchCarrier(sim(), kGsm, false);
  ASSERT_TRUE(waitForJournal("event 111"));
  auto calls = fJournal->calls();
  ASSERT_GE(calls.size(), 2u);
  // Only the first two calls are compared here. The selection between them leaves no journal entry
  // and is looked for in the log instead.
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              ElementsAre("OstrelPDPConfig::refresh(0)", "ResetAllPacketHandlersAPNs(kCarrierBundleChange)"));
  // The selection is no stand-in: its line falls between those of the two calls.
  std::vector<std::string> order;
  // The log is flushed before its texts are read, as a line still under way would leave a gap in
  // the order.
  fLog->flush()->wait(std::chrono::seconds(10));
  for (const std::string& text : fLines->texts()) {
    // Lines are compared by their beginning and all others are skipped. ElementsAre then demands
    // each of the three once, so a second refresh or reset would fail as well.
    for (const char* wanted : {"OstrelPDPConfig::refresh(0)", "setNAISelection: standard", "ResetAllPacketHandlersAPNs, "})
      if (text.rfind(wanted, 0) == 0) order.push_back(wanted);
  }
  EXPECT_THAT(order, ElementsAre("OstrelPDPConfig::refresh(0)", "setNAISelection: standard", "ResetAllPacketHandlersAPNs, "));
}

// An operator change takes a shorter path than a carrier change: PDP refresh, APN reset and event
// 112, with no contexts deactivated, no interface vote and no signature cleared. The exact lists
// make sure that none of those steps slips in.
TEST_F(CarrierBundleHandlerTest, AnOperatorChangeRunsItsAnnouncementsInOrder) {
  start();
  clearAll();
  fServer->setChange(BundleType::kOperator, kBundleChangeTypeCarrierChange);
  run([&] { fHandler->matchOperatorBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get(), false); });
  ASSERT_TRUE(waitForJournal("event 112"));
  EXPECT_THAT(fJournal->calls(),
              ElementsAre("OstrelPDPConfig::refresh(0)", "ResetAllPacketHandlersAPNs(kOperatorBundleChange)", "event 112"));
  EXPECT_THAT(events(), ElementsAre("operator_bundle_setup 2"));
}

TEST_F(CarrierBundleHandlerTest, TheRadioSimModeDecidesTheCellularDataEvent) {
  // The carrier settings announce a mode change of their own, on their own queue and whenever
  // their REST module hears of it: only the events sent inside the handler's match count here.
  // Statics: a late announcement may still reach the slot after this body has returned.
  static thread_local bool tInMatch = false;
  static std::atomic<int> fromMatch{0};
  fConnections.push_back(event::cellular_data_bundle_updated.connect([] {
    if (tInMatch) ++fromMatch;
  }));
  auto match = [&](BundleType type, const Dict& given) {
    fromMatch = 0;
    // The flag is set and cleared inside the block given to run, so it is changed on the thread
    // that does the match. Setting it in the test body would mark the wrong thread.
    run([&] {
      tInMatch = true;
      if (type == BundleType::kCarrier)
        fHandler->matchCarrierBundle_sync(given.get(), nullptr, WirelessTechnologyList(kGsm), false);
      else
        fHandler->matchSecondaryCarrierBundle_sync(given.get(), nullptr, WirelessTechnologyList(kGsm), false);
      tInMatch = false;
    });
    return fromMatch.load();
  };
  start();
  fServer->setChange(BundleType::kCarrier, kBundleChangeTypeCarrierChange);
  fServer->setChange(BundleType::kCarrier_2, kBundleChangeTypeCarrierChange);
  // No radio mode has been reported yet, so even a carrier change sends no cellular data event.
  EXPECT_EQ(match(BundleType::kCarrier, sim()), 0);
  EXPECT_TRUE(logged("Not sending cellular data bundle changed event due to radio SIM mode: kUnknown"));

  struct Case {
    const char* mode;
    RadioSimMode value;
    BundleType type;
  };
  // Mode one goes with the first carrier and mode two with the second: only the match of the
  // carrier that fits the mode sends the event.
  const Case cases[] = {{"1", RadioSimMode::kModeOne, BundleType::kCarrier},
                        {"2", RadioSimMode::kModeTwo, BundleType::kCarrier_2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    wdtest::ChildProcess set({restctl(), "set", "/wd/props/rs_mode", c.mode});
    ASSERT_EQ(set.wait(40s), 0) << set.output();
    bool taken = false;
    // The mode is set from another process and reaches the handler some time later, so it is
    // polled up to 3000 times with 10 ms between tries, about 30 seconds, before a match is made.
    for (int i = 0; i < 3000 && !taken; ++i) {
      taken = run([&] { return fHandler->radioSimMode(); }) == c.value;
      if (!taken) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(taken);
    const Dict given = criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"1xIMSI", std::to_string(++n).c_str()}});
    EXPECT_EQ(match(c.type, given), 1);
  }
  // The other carrier's match in mode 2 sends none.
  const Dict again = criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"1xIMSI", std::to_string(++n).c_str()}});
  // The mode is still two from the last case, and the criteria are new with 1x IMSI "3", so the
  // missing event comes from the mode and not from a skipped match.
  EXPECT_EQ(match(BundleType::kCarrier, again), 0);
}

TEST_F(CarrierBundleHandlerTest, ADefaultChangeIsFollowedByAnUpdateOfEachTypeWithCriteria) {
  start();
  matchCarrier(sim(), kGsm, false);
  // Gives the operator and bootstrap types criteria as well. The second carrier gets none and must
  // therefore be missing from the updates below.
  run([&] {
    fHandler->matchOperatorBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26201"}}).get(), false);
    fHandler->matchBootstrapBundle_sync(criteria({{"InternationalMobileSubscriberIdentity", "26202"}}).get(), nullptr,
                                        false);
  });
  clearAll();
  // Only the default's reply is scripted as an update, yet the three events that follow its own
  // carry 1 too: the update is passed on to each type that has stored criteria.
  fServer->setChange(BundleType::kDefault, kBundleChangeTypeUpdate);
  run([&] { fHandler->matchDefaultBundle_sync(); });
  expectInOrder(handlerLines(), {"Default bundle is updated, issuing update for BundleType::kCarrier",
                                 "Default bundle is updated, issuing update for BundleType::kOperator",
                                 "Default bundle is updated, issuing update for BundleType::kBootstrap"});
  EXPECT_THAT(events(), ElementsAre("default_bundle_setup 1", "carrier_bundle_setup 1", "operator_bundle_setup 1",
                                    "bootstrap_bundle_setup 1"));
}

TEST_F(CarrierBundleHandlerTest, LookUpsAreCachedUntilAReset) {
  start();
  // "Other" is filtered out before the cache is searched, so the second look-up, made without it,
  // finds the first one's entry.
  const Dict given = criteria({{"InternationalMobileSubscriberIdentity", kImsi}, {"Other", "dropped"}});
  BundleLookupResult first = run([&] { return fHandler->lookupBundle_sync(BundleType::kCarrier, given.get()); });
  BundleLookupResult second = run([&] {
    return fHandler->lookupBundle_sync(BundleType::kCarrier,
                                       criteria({{"InternationalMobileSubscriberIdentity", kImsi}}).get());
  });
  EXPECT_EQ(first.fName, "Lookup.bundle");
  EXPECT_EQ(asString(second), asString(first));
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 1u);
  EXPECT_TRUE(logged("Bundle lookup result is already cached, returning result"));
  // Another type has its own cache.
  run([&] { fHandler->lookupBundle_sync(BundleType::kOperator, given.get()); });
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 2u);
  // A reset empties the cache, so the same look-up goes to the server again. The request count
  // goes 1, 2 for the operator's own cache, then 3, and stays at 3 for criteria of which nothing
  // is kept.
  run([&] { fHandler->resetCarrierBundle_sync(); });
  run([&] { fHandler->lookupBundle_sync(BundleType::kCarrier, given.get()); });
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 3u);
  // Invalid criteria ask nothing.
  EXPECT_EQ(run([&] { return fHandler->lookupBundle_sync(BundleType::kCarrier, criteria({{"Other", "x"}}).get()); }).fName,
            "");
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 3u);
}

TEST_F(CarrierBundleHandlerTest, AnUnknownBundleForAnImsiWithoutCodesAsksNoTable) {
  start();
  // The unknown bundle is what makes the handler go on to equivalent bundles. The IMSI "12" is too
  // short to hold even a three-digit MCC, so there is no network to look up, and the first answer
  // is returned after a single request.
  fServer->setLookupName("Unknown.bundle");
  BundleLookupResult r = run([&] {
    return fHandler->lookupBundleWithEquivalents_sync(BundleType::kCarrier,
                                                      criteria({{"InternationalMobileSubscriberIdentity", "12"}}).get());
  });
  EXPECT_EQ(r.fName, "Unknown.bundle");
  EXPECT_TRUE(logged("Looked bundle is unknown bundle, extending the lookup to equivalent bundles"));
  EXPECT_EQ(fServer->requests("kLookupBundle").size(), 1u);
  for (const auto& line : handlerLines()) EXPECT_EQ(line.find("Matched bundle using equivalent bundle"), std::string::npos);
}

TEST_F(CarrierBundleHandlerTest, TheBootstrapProfileBecomesTheBootstrapMatch) {
  start();
  event::pellack_bootstrap_profile(subscriber::SimSlot(1), boost::none);
  // An empty call through run lets the handler finish with the event before the log and the
  // requests are read.
  run([] {});
  EXPECT_TRUE(logged("Bootstrap profile isn't set, not processing"));
  // The 5 is the default's match from the start; an absent profile adds no request.
  EXPECT_THAT(fServer->matchedTypes(), ElementsAre(5));

  // GID2 is left empty on purpose and must not turn up in the criteria as an empty string.
  PellackProfileDetails profile;
  profile.fIccid = "8901";
  profile.fMcc = "310";
  profile.fMnc = "410";
  profile.fGid1 = "g1";
  event::pellack_bootstrap_profile(subscriber::SimSlot(1), profile);
  run([] {});
  EXPECT_TRUE(logged("Not adding GID2 as it is empty"));
  EXPECT_TRUE(logged("BundleType::kBootstrap: Not doing similar check"));
  auto sent = fServer->requests("kMatchBundle");
  ASSERT_EQ(sent.size(), 2u);
  // Type 4 is the bootstrap bundle. Its criteria hold the profile's own fields and an IMSI made by
  // joining MCC "310" and MNC "410" into "310410".
  EXPECT_EQ(sent[1].getInt64(kBundleTypeKey), 4);
  EXPECT_TRUE(same(sent[1].get_value(kMatchingCriteriaKey),
                   criteria({{"MCC", "310"}, {"MNC", "410"}, {"GID1", "g1"}, {"IntegratedCircuitCardIdentity", "8901"},
                             {"InternationalMobileSubscriberIdentity", "310410"}}).get()));
  // Handed on as provisioning information too, which keeps none of its keys.
  EXPECT_EQ(json(run([&] { return fHandler->getBundleMatchInfo(BundleType::kBootstrap).fProvisioningInfo; }).get()), "{}");
}

TEST_F(CarrierBundleHandlerTest, AResetMatchesEveryTypeWithItsStoredInformation) {
  start();
  const Dict provisioning = criteria({{"ServiceProvisionState", "1"}});
  // LTE is used so that the technology sent after the reset can be told from a zero or from GSM,
  // and the provisioning key is one the filter keeps.
  matchCarrier(sim(), kLte, false, provisioning);
  const Dict boot = criteria({{"InternationalMobileSubscriberIdentity", "26202"}});
  run([&] { fHandler->matchBootstrapBundle_sync(boot.get(), nullptr, false); });
  clearAll();
  run([&] { fHandler->resetCarrierBundle_sync(); });
  // The default comes first, then the carrier and the bootstrap. The second carrier is attempted
  // too, but has no stored criteria and ends as invalid, without a request.
  EXPECT_THAT(fServer->matchedTypes(), ElementsAre(5, 1, 4)) << "the second carrier was never matched";
  auto sent = fServer->requests("kMatchBundle");
  EXPECT_TRUE(same(sent[1].get_value(kMatchingCriteriaKey), sim().get()));
  EXPECT_EQ(sent[1].getInt64(kWirelessTechnologyKey), kLte);
  EXPECT_TRUE(same(sent[2].get_value(kMatchingCriteriaKey), boot.get()));
  EXPECT_TRUE(logged("Invalid carrier info for BundleType::kCarrier_2, not processing it"));
  // A reset repeats what is already stored, so a check for unchanged information would stop it
  // before the server is asked. Each of the three types has to skip that check.
  for (const char* type : {"BundleType::kDefault", "BundleType::kCarrier", "BundleType::kBootstrap"})
    EXPECT_TRUE(logged(std::string(type) + ": Not doing similar check")) << type;
  EXPECT_EQ(json(run([&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier).fProvisioningInfo; }).get()),
            R"({"ServiceProvisionState":"1"})");
}

TEST_F(CarrierBundleHandlerTest, Accessors) {
  start();
  // Only the four bundles linked at the start exist, so the second carrier gets an empty record:
  // unknown technology type and null dictionaries.
  BundleMatchInfo none = run([&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier_2); });
  EXPECT_TRUE(logged("Did not match bundle type BundleType::kCarrier_2 against 4 linked bundles"));
  EXPECT_EQ(none.fTechnologyType, kBundleTechnologyTypeUnknown);
  EXPECT_FALSE(none.fMatchCriteria);
  EXPECT_FALSE(none.fProvisioningInfo);
  EXPECT_EQ(run([&] { return fHandler->copyCarrierFile(BundleType::kCarrier_2); }), "");
  // A missing bundle gives no value at all here, while copyCarrierFile gives an empty string, so
  // callers have to test the two differently.
  EXPECT_FALSE(run([&] { return fHandler->copyBundleName(BundleType::kCarrier_2); }));
  EXPECT_EQ(run([&] { return fHandler->copyCarrierFile(BundleType::kCarrier); }), "/bundles/carrier.plist");

  // A SIM-based bundle's criteria are handed out without the carrier ID; a carrier-ID-based
  // bundle's keep it.
  const Dict given = criteria({{"InternationalMobileSubscriberIdentity", "26201"}, {"kHvPostponementInfoCarrierID", "7"}});
  // The criteria given are the same in both rounds; only the technology type in the server's reply
  // changes. Whether the carrier ID is handed out therefore depends on that type and not on what
  // was matched.
  for (BundleTechnologyType tech : {kBundleTechnologySimBased, kBundleTechnologyCarrierIDBased}) {
    SCOPED_TRACE(tech);
    fServer->setReply([tech](const vemo::dict&) -> vemo::object { return bundleReply("Carrier.bundle", "", tech); });
    matchCarrier(given, tech == kBundleTechnologySimBased ? kGsm : kLte, false);
    const Dict copied = run([&] { return fHandler->copyMatchCriteria(BundleType::kCarrier); });
    EXPECT_EQ(TsDictionaryGetValueForKey(copied.get(), "kHvPostponementInfoCarrierID") != nullptr,
              tech == kBundleTechnologyCarrierIDBased);
    EXPECT_EQ(run([&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier).fTechnologyType; }), tech);
    EXPECT_EQ(run([&] { return fHandler->copyBundleName(BundleType::kCarrier); }).value_or("none"), "Carrier.bundle");
  }
}

TEST_F(CarrierBundleHandlerTest, TheDumpListsEntriesLookUpsAndTheHandlersState) {
  start();
  // Puts one entry in the carrier's cache, so the dump has a look-up section of two lines: its
  // heading and this entry.
  run([&] { fHandler->lookupBundle_sync(BundleType::kCarrier, sim().get()); });
  fLines->clear();
  event::dumpState();
  // The date of the next update is the dump's last line, so once it is there the lines before it
  // can be read.
  ASSERT_TRUE(fLines->waitFor("Date of next update: "));
  const auto lines = handlerLines();
  // The dump begins at the first line of 40 dashes; anything the handler logged before that is cut
  // off, so the indices below count from the heading.
  const auto first = std::find(lines.begin(), lines.end(), std::string(40, '-'));
  ASSERT_NE(first, lines.end());
  std::vector<std::string> dump(first, lines.end());
  // Three heading lines, four linked bundles, two for the cached look-up and nine of state make
  // 18, so the indices run from 0 to 17. A wrong count ends the test here, before a fixed index
  // could reach past the end.
  ASSERT_EQ(dump.size(), 3u + 4u + 2u + 9u) << ::testing::PrintToString(dump);
  EXPECT_EQ(dump[1], "      Carrier Bundle Dump State");
  EXPECT_EQ(dump[2], std::string(40, '-'));
  EXPECT_EQ(dump[3].rfind("Linked BundleType::kCarrier bundle: Name: Carrier.bundle", 0), 0u) << dump[3];
  EXPECT_EQ(dump[6].rfind("Linked BundleType::kDefault bundle: Name: Default.bundle", 0), 0u) << dump[6];
  EXPECT_EQ(dump[7], "Cached look up results for BundleType::kCarrier");
  EXPECT_EQ(dump[8].rfind("Match criteria ", 0), 0u);
  EXPECT_NE(dump[8].find(" bundle: Name: Lookup.bundle, ID: com.vorlane.Lookup.bundle"), std::string::npos) << dump[8];
  EXPECT_EQ(dump[9], "Current technology : kRatUnknown");
  EXPECT_EQ(dump[10], "Current Network MCC : < Not Present >");
  EXPECT_EQ(dump[11], "Current Network MNC : < Not Present >");
  EXPECT_EQ(dump[12], "Current Network Bundle info for CDMA 1x network : (null)");
  EXPECT_EQ(dump[13], "Best CDMA 1x to bundle name table path: ");
  EXPECT_EQ(dump[14], "Best Equivalent bundle name table path: ");
  EXPECT_EQ(dump[15].rfind("Internet available: ", 0), 0u);
  EXPECT_EQ(dump[16].rfind("Check bundle update upon: CheckBundleUpdateUpon::", 0), 0u);
  EXPECT_EQ(dump.back().rfind("Date of next update: ", 0), 0u);
  // The handler's dump also asks the server for its own, once.
  EXPECT_EQ(fServer->requests("kDumpState").size(), 1u);
}

// On an internal build the handler's emergency-only country handler hears its carrier changes.
class HandlerOnAnInternalBuild : public CarrierBundleHandlerTest {
 protected:
  // Marks the build as internal through a device description file in the test root, so the test
  // body differs from an ordinary carrier change only in what it waits for.
  void prepareRoot() override {
    std::filesystem::create_directories(fRoot("/etc/quiddle"));
    writeFile(fRoot("/etc/quiddle/DeviceDescription.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>InternalBuild</key>"
              "<true/></dict></plist>");
  }
};

TEST_F(HandlerOnAnInternalBuild, ItsEmergencyOnlyCountryHandlerHearsCarrierChanges) {
  start();
  fServer->setChange(BundleType::kCarrier, kBundleChangeTypeCarrierChange);
  matchCarrier(sim(), kGsm, false);
  // The line comes under a log category of its own, "cb.sos", so it is waited for, up to 60
  // seconds, and on failure that category's lines are printed.
  EXPECT_TRUE(fLines->waitFor("Carrier bundle changed, evaluating SOS display criteria", 1, 60s))
      << ::testing::PrintToString(fLines->textsOf("cb.sos"));
}

}  // namespace
}  // namespace wdtest
