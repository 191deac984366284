// A data connection moving between its BB and Tech settings: switch-over, inter-RAT changes,
// forced context types, MOBIKE, and the back-off of a pended hand-over on the test clock.
#include "Tests/ZIV/Modules/Data/Source/Switching/SwitchingFixture.h"

namespace {

using namespace wdtest::switching;
using ::testing::ElementsAre;

// Follows a connection between its BB and Tech settings, moved by a direct switch-over request, an
// inter-RAT recommendation or a change of forced type. Each table row runs one operation and
// compares its answer, the recorded calls and the log, whose lines show how far the decision got
// before it stopped. The settings are doubles that only note an activation, so a successful
// hand-over ends with the request to the target. The two tests after the table pend a hand-over
// and step a test clock through its 2000 ms retries.
const char* const kTechName = "Settings:0:tech:road";

// The reason is captured as a bare pointer and read only when the row runs, so callers pass string
// literals; the buffer of a temporary string would be gone by then.
std::function<std::string(SwitchConnection&)> switchTo(DataContextType target, const char* reason = "why") {
  return [target, reason](SwitchConnection& c) { return said(c.switchOverTo(target, reason)); };
}
std::function<std::string(SwitchConnection&)> iRat(int32_t app, DataContextType recommended, int32_t code) {
  return [=](SwitchConnection& c) {
    c.iRatChanged(app, recommended, code);
    return std::string();
  };
}
std::function<std::string(SwitchConnection&)> force(bool set, DataContextType type, bool now) {
  return [=](SwitchConnection& c) {
    c.setForceContextType(set, type, now);
    return std::string();
  };
}
// A pended hand-over's timer, as a switch-over leaves it.
void pendingTimer(SwitchingTest& t) {
  // The callback is empty because the rows only look at whether the timer is dropped, not at a
  // retry.
  t.run([&] { t.fConnection.createTimer("handover back off timer", t.fConnection.fHandoverTimer, 2000, [] {}, 1); });
  t.fLog->clear();
}

// These strings are built at run time and copied into kHandoverRows, so they must stay above the
// table: such objects in one source file are initialised in the order written.
const std::string kRecommendTech =
    "switchOverTo: Currently activated or activating on kDataContextBB, iRat recommend kDataContextTech";
const std::string kGoodToGo = "handoverPossible: have settings to handover to, good to go";
const std::string kSwitchingToTech =
    "switchOverTo: Currently activated or activating on kDataContextBB, switching over to kDataContextTech";

const Row kHandoverRows[] = {
    {"TheCurrentTypeOnlyDiscardsAPendingTimer",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       pendingTimer(t);
     },
     switchTo(kDataContextBB),
     "false",
     {},
     {"shouldActOnTransportTypeChangeTo: Current context is kDataContextBB over kDataContextBB, new transport type is "
      "kDataContextBB.",
      "switchOverTo: We have pending handover that is not needed anymore, discarding it"},
     [](SwitchingTest& t) { EXPECT_EQ(t.fConnection.fHandoverTimer, nullptr); }},
    {"NoSettingsOfTheTargetChangesNothing",
     [](SwitchingTest& t) { t.give(nullptr, t.fBB, kDataContextBB); },
     switchTo(kDataContextTech),
     "false",
     {},
     {kRecommendTech, "handoverPossible: not enough settings for handover"},
     [](SwitchingTest& t) { EXPECT_EQ(t.fConnection.fCurrentDataContextType, kDataContextBB); }},
    {"NoCurrentSettingsOrNoTargetAnswersFalse",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB); },
     [](SwitchConnection& c) {
       // Both calls answer false and log nothing, so it does not matter which operand of the
       // concatenation is evaluated first.
       return said(c.switchOverTo(kDataContextTech, "why")) + " " + said(c.switchOverTo(kDataContextUnknown, "why"));
     },
     "false false",
     {},
     {}},
    {"AHandoverActivatesTheTargetWithTheCurrentFamily",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       // The Tech settings keep the default IPv4, so IPv4v6 in the recorded activation can only
       // have come from the current BB settings.
       t.fBB->fSwitchOverFamily = kDataProtocolFamilyIPv4v6;
     },
     switchTo(kDataContextTech, "iRatReasonCode: 2"),
     "true",
     {"Tech activate(kDataProtocolFamilyIPv4v6, iRatReasonCode: 2, Wendmire, handover)"},
     {kRecommendTech, kGoodToGo, kSwitchingToTech}},
    {"APolicyThatRefusesTheTargetDiscards",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       // The refusal comes after the hand-over was found possible: the log stops at the good-to-go
       // line and nothing is activated.
       t.fTech->fPolicyAllowed = false;
     },
     switchTo(kDataContextTech),
     "false",
     {},
     {kRecommendTech, kGoodToGo}},
    {"OnTechWithoutBBTheTunnelMovesByMOBIKE",
     [](SwitchingTest& t) {
       t.give(t.fTech, nullptr, kDataContextTech);
       // With the BB slot empty there are no settings to activate, so the current Tech settings
       // are asked to move their own tunnel.
       t.fTech->fMobikePossible = true;
     },
     switchTo(kDataContextBB),
     "true",
     {"Tech mOBIKEHandoverTo(kDataContextBB, why)"},
     {"switchOverTo: Try to MOBIKE handover to kDataContextBB"}},
    {"ATunnelAlreadyOnTheTargetOnlyDiscardsAPendingTimer",
     [](SwitchingTest& t) {
       t.give(t.fTech, nullptr, kDataContextTech);
       // isMOBIKEPossibleTo now returns true but sets possible to false: the question is settled
       // and no move is needed. So the answer is false and only the timer goes.
       t.fTech->fMobikeAlreadyThere = true;
       pendingTimer(t);
     },
     switchTo(kDataContextBB),
     "false",
     {},
     {"switchOverTo: We have pending handover that is not needed anymore, discarding it"}},
    {"WithBBSettingsThereIsNoMOBIKE",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       // MOBIKE is possible here but not used: BB settings exist, so an ordinary hand-over
       // activates them.
       t.fTech->fMobikePossible = true;
     },
     switchTo(kDataContextBB),
     "true",
     {"BB activate(kDataProtocolFamilyIPv4, why, Wendmire, handover)"},
     {"switchOverTo: Currently activated or activating on kDataContextTech, iRat recommend kDataContextBB", kGoodToGo,
      "switchOverTo: Currently activated or activating on kDataContextTech, switching over to kDataContextBB"}},
    {"ATransportChangeLetsTheTunnelGo",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextTech);
       // Target and current type are equal, as in the first row, but getContextType now differs
       // from the target, so the settings are deactivated instead of being left alone.
       t.fTech->fTransport = kDataContextBB;  // the tunnel runs over cellular
       t.run([&] { t.fConnection.fActivateOriginator = true; });
     },
     switchTo(kDataContextTech),
     "false",
     {"Tech deactivate(kDataProtocolFamilyIPv4v6, transport type changed, Wendmire)"},
     {"shouldActOnTransportTypeChangeTo: Current context is kDataContextTech over kDataContextBB, new transport type "
      "is kDataContextTech.",
      std::string("switchOverTo: iRat transport type is change to kDataContextTech for ") + kTechName +
          ", deactivating it",
      "handOverNotPossibleTrigger: "},
     [](SwitchingTest& t) {
       EXPECT_TRUE(t.startFailed());
       EXPECT_FALSE(t.fConnection.fActivateOriginator);
     }},
    {"IRatForAnotherApplicationIsIgnored",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextBB); },
     iRat(1, kDataContextTech, 7),
     "",
     {},
     {}},
    {"IRatWithoutSwitchOverIsIgnored",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       t.fBB->fSwitchOver = false;  // the BB settings answer first
     },
     iRat(0, kDataContextTech, 7),
     "",
     {},
     {}},
    {"IRatAgainstAForcedTypeIsRefused",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       // The recommendation disagrees with the forced type and is refused before any switch-over
       // logic runs, so no switchOverTo line appears.
       t.run([&] { t.fConnection.fForceContextType = kDataContextBB; });
     },
     iRat(0, kDataContextTech, 7),
     "",
     {},
     {"iRatChanged: Forced Context Type is kDataContextBB, forbidden to switch to kDataContextTech"}},
    {"IRatSwitchesWithTheReasonCode",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextBB); },
     iRat(0, kDataContextTech, 7),
     "",
     {"Tech activate(kDataProtocolFamilyIPv4, iRatReasonCode: 7, Wendmire, handover)"},
     {kRecommendTech, kGoodToGo, kSwitchingToTech}},
    {"ForcingTechWithoutTechSettingsDeactivatesBB",
     [](SwitchingTest& t) { t.give(nullptr, t.fBB, kDataContextBB); },
     force(true, kDataContextTech, true),
     "",
     {"BB deactivate(kDataProtocolFamilyIPv4v6, Handover to Foced Type Failed., Wendmire)"},
     {"setForceContextType: set forced type from kDataContextUnknown to kDataContextTech and force switch, while "
      "current context type is kDataContextBB",
      kRecommendTech, "handoverPossible: not enough settings for handover",
      "setForceContextType: handover to forced type kDataContextTech failed, deactivate current context "
      "kDataContextBB"},
     [](SwitchingTest& t) { EXPECT_EQ(t.fConnection.fForceContextType, kDataContextTech); }},
    {"ForcingWithoutSwitchNowOnlyStoresTheType",
     [](SwitchingTest& t) { t.give(t.fTech, t.fBB, kDataContextBB); },
     force(true, kDataContextTech, false),
     "",
     {},
     {"setForceContextType: set forced type from kDataContextUnknown to kDataContextTech, while current context type "
      "is kDataContextBB"},
     [](SwitchingTest& t) { EXPECT_EQ(t.fConnection.fForceContextType, kDataContextTech); }},
    {"ClearingWithoutSwitchNowChangesOnlyTheMember",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       // The link prefers Tech, yet without an immediate switch the preferred type is not even
       // looked up. The next row differs only in that argument and ends by activating Tech.
       t.setLink(kDataContextTech);
       t.run([&] { t.fConnection.fForceContextType = kDataContextBB; });
     },
     force(false, kDataContextUnknown, false),
     "",
     {},
     {"setForceContextType: clear forced type from kDataContextBB, while current context type is kDataContextBB"},
     [](SwitchingTest& t) { EXPECT_EQ(t.fConnection.fForceContextType, kDataContextUnknown); }},
    {"ClearingWithSwitchNowGoesBackToTheIRatType",
     [](SwitchingTest& t) {
       t.give(t.fTech, t.fBB, kDataContextBB);
       t.setLink(kDataContextTech);
       // The forced type has to be cleared before the preferred type is read; otherwise the lookup
       // would answer BB, already current, and nothing would move.
       t.run([&] { t.fConnection.fForceContextType = kDataContextBB; });
     },
     force(false, kDataContextUnknown, true),
     "",
     {"Tech activate(kDataProtocolFamilyIPv4, Switch back to iRat type when context is not forced, Wendmire, "
      "handover)"},
     {"setForceContextType: clear forced type from kDataContextBB and switch back, while current context type is "
      "kDataContextBB",
      "getPreferredLinkType: current preferred context type is kDataContextTech", kRecommendTech, kGoodToGo,
      kSwitchingToTech}},
    {"MOBIKEDoneTellsTheTriggerThenLogs",
     [](SwitchingTest& t) { t.give(t.fTech, nullptr, kDataContextTech); },
     [](SwitchConnection& c) {
       // The mobikeDoneTrigger override returns false, and the connection still logs the outcome;
       // the two calls cover success and failure.
       c.handleDataSettingsMOBIKEDone(c.fDataSettings[kDataContextTech], true);
       c.handleDataSettingsMOBIKEDone(c.fDataSettings[kDataContextTech], false);
       return std::string();
     },
     "",
     {std::string("mobikeDoneTrigger(") + kTechName + ", true)", std::string("mobikeDoneTrigger(") + kTechName +
                                                                     ", false)"},
     {"handleDataSettingsMOBIKEDone: MOBIKE handover succeeded.", "handleDataSettingsMOBIKEDone: MOBIKE handover failed."}},
};

class HandoverTable : public SwitchingTable {};
TEST_P(HandoverTable, Handover) { runRow(); }
INSTANTIATE_TEST_SUITE_P(ConnectionHandover, HandoverTable, ::testing::ValuesIn(kHandoverRows), rowName);

// A pended hand-over is tried again every 2000 ms until the current settings let it happen, with
// the reason it was first asked for.
TEST_F(SwitchingTest, APendedHandoverIsRetriedEveryBackOffUntilItCanHappen) {
  // Installed before the hand-over creates its timer, so that the back-off passes only when the
  // test advances the clock.
  auto clock = dispatch::TestClock::install();
  give(fTech, fBB, kDataContextBB);
  // A retry consults the preferred type again, so the link must keep pointing at Tech for the
  // hand-over to be tried anew.
  setLink(kDataContextTech);
  fBB->fPended = true;
  const std::string pending =
      "switchOverTo: Can't handover from kDataContextBB right now, pending switch to kDataContextTech";
  // Counts whole-line matches in a log that is not cleared again in this test, so the expected
  // numbers are running totals.
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (const auto& l : connectionLines()) n += l == line;
    return n;
  };
  // Advancing only makes the timer due; the empty run() takes its turn on the connection's queue,
  // so the handler has finished before the checks read the log.
  auto advance = [&](int ms) {
    clock->advance(std::chrono::milliseconds(ms));
    run([] {});
  };

  // A pended switch answers true although nothing has been activated yet.
  EXPECT_EQ(answer(switchTo(kDataContextTech, "iRatReasonCode: 3")), "true");
  EXPECT_EQ(count(pending), 1u);
  EXPECT_THAT(fLog->textsOf("Timer:handover back off timer:DataTimer"),
              ElementsAre("Timer:handover back off timer created interval 2000"));
  run([&] {
    ASSERT_NE(fConnection.fHandoverTimer, nullptr);
    EXPECT_EQ(fConnection.fHandoverTimer->getLeewayMsec(), 1u);
  });

  // One millisecond short of the interval, so nothing may fire. The next step reaches 2000 ms: the
  // handler runs once and, with fPended still set, logs the pending line a second time.
  advance(1999);
  EXPECT_EQ(count("handoverBackOffTimer: handover back off timer"), 0u);
  advance(1);
  EXPECT_EQ(count("handoverBackOffTimer: handover back off timer"), 1u);
  EXPECT_EQ(count(pending), 2u);
  // At 4000 ms the second retry pends again, giving three pending lines: one from the request and
  // two from retries.
  advance(2000);
  EXPECT_EQ(count(pending), 3u);
  EXPECT_TRUE(fRecord.empty());

  // At 6000 ms the third retry finds the settings willing and hands over with reason code 3 from
  // the original request.
  fBB->fPended = false;
  advance(2000);
  EXPECT_EQ(count("handoverBackOffTimer: handover back off timer"), 3u);
  EXPECT_EQ(count(kSwitchingToTech), 1u);
  EXPECT_THAT(fRecord, ElementsAre("Tech activate(kDataProtocolFamilyIPv4, iRatReasonCode: 3, Wendmire, handover)"));
  run([&] { EXPECT_EQ(fConnection.fHandoverTimer, nullptr); });

  // Long enough for two more retries; the totals staying at 3 and 1 show that the timer is really
  // gone.
  advance(4000);
  EXPECT_EQ(count("handoverBackOffTimer: handover back off timer"), 3u);
  EXPECT_EQ(fRecord.size(), 1u);
}

// The preference went back to the current type meanwhile: the retry only drops the timer.
TEST_F(SwitchingTest, ARetryAfterThePreferenceCameBackEndsThePendedHandover) {
  auto clock = dispatch::TestClock::install();
  give(fTech, fBB, kDataContextBB);
  fBB->fPended = true;
  EXPECT_EQ(answer(switchTo(kDataContextTech)), "true");
  // Changed only after the switch was pended, so the request was for Tech but the retry finds BB,
  // the current type, preferred.
  setLink(kDataContextBB);
  clock->advance(std::chrono::milliseconds(2000));
  run([] {});
  run([&] { EXPECT_EQ(fConnection.fHandoverTimer, nullptr); });
  EXPECT_TRUE(fRecord.empty());
  // Two further intervals: a single handler line in all shows that the retry at 2000 ms was the
  // last.
  clock->advance(std::chrono::milliseconds(4000));
  run([] {});
  EXPECT_EQ(fLog->textsOf("DATA:Connection:Test:handoverBackOffTimer").size(), 1u);
}

}  // namespace
