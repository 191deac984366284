// The IMS connection: its context choice by the IMS preference masks, its hand-over rules in and
// out of a call, the unsubscribed flag, the published mask and its reports to the inter-RAT
// controller (the stand-in, which records them) and to the IMS registration.
#include <atomic>

#include "Source/Events/PacketDataEvents.h"
#include "Tests/ZIV/Modules/Data/Source/Types/TwoSettingsFixture.h"
#include "ZIV/Modules/Data/Includes/DataConnectionIM.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/PacketDataStandIns.h"
#include "ims/SystemDeterminationManager.h"

namespace wdtest::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::atomic<bool> gInCall{false};
// The first callback loads gInCall at each query, so a test changes the call state without binding
// again. The object sits at namespace scope because the fixture binds its address, which has to
// stay valid until TearDown unbinds it.
const CallStateFacade kCallState{[] { return gInCall.load(); }, [] { return false; }};

// The using-declarations under public let the tests set the forced context type and the
// unsubscribed flag directly, instead of reaching those states through a longer sequence of calls.
class OpenIM : public Open<DataConnectionIM> {
 public:
  using Open<DataConnectionIM>::Open;
  using DataConnectionIM::fDeactivateDelay;
  using DataConnectionIM::fUnsubscribed;
  using DataConnection::fForceContextType;
};

// Settings fragments for techSettings(). They decide whether a hand-over may happen during a call;
// out of a call the answers do not depend on them.
constexpr const char* kHandover = "<key>SupportCallHandover</key><true/>";
constexpr const char* kNoHandover = "<key>SupportCallHandover</key><false/>";

class ImsTest : public TwoSettingsTest<OpenIM> {
 public:
  ImsTest() : TwoSettingsTest("IM", "ims") {}
  void SetUp() override {
    TwoSettingsTest::SetUp();
    gInCall = false;
    // The binding is a global pointer, so TearDown has to clear it or a later fixture would still
    // see this call state.
    bindCallStateFacade(&kCallState);
    // The recording stand-in, whether or not the binary links the platform's controller.
    fMaker = DataiRatControllerInterface::boundMaker();
    DataiRatControllerInterface::bindMaker(nullptr);
    fObserver.fIRat = DataiRatControllerInterface::create(radio().fService);
    fPublished.clear();
    // Both subscriptions write to the same vector, so the expectations also fix the order: the
    // mask is published first and the recalculation request follows.
    fPublishing = event::updateImsPref.connect(
        [this](unsigned long long mask, bool value) { fPublished.push_back(std::to_string(mask) + ", " + asString(value)); });
    fRecalculating = event::recalculateConnectionAvailability.connect(
        [this](bool force, const std::string& reason) { fPublished.push_back(std::string("recalculate(") + asString(force) + ", " + reason + ")"); });
  }
  void TearDown() override {
    // The handlers capture this fixture, so they are disconnected before anything is torn down; an
    // event fired later would otherwise write into a dead object.
    fPublishing.disconnect();
    fRecalculating.disconnect();
    bindCallStateFacade(nullptr);
    TwoSettingsTest::TearDown();
    // The real maker goes back last, after the base teardown, so nothing created until then can
    // reach the platform's controller.
    DataiRatControllerInterface::bindMaker(fMaker);
  }
  // The connection's settings (null masks: none of that type) and its current type.
  using TwoSettingsTest::give;
  // A null mask means the connection gets no settings of that type, and the context keeps whatever
  // mask it had before. A mask of 0 means settings that exist but offer no IMS. The records are
  // cleared at the end because installing settings can itself publish events or reach the
  // controller.
  void give(const uint64_t* bbMask, const uint64_t* techMask, DataContextType current = kDataContextUnknown) {
    if (bbMask) fCellularContext.fImsPref = *bbMask;
    if (techMask) fWifiContext.fImsPref = *techMask;
    TwoSettingsTest::give(bbMask != nullptr, techMask != nullptr, current);
    fPublished.clear();
    packet_data_standins::testing::clear();
  }
  // Both settings are present here, even when a mask is 0. Use give() with a null pointer to leave
  // one out.
  void masks(uint64_t bb, uint64_t tech, DataContextType current = kDataContextUnknown) { give(&bb, &tech, current); }
  std::vector<std::string> imLines(const char* operation) {
    return lines(std::string("DATA:Connection:iw5:") + operation);
  }
  std::vector<std::string> iRatCalls() {
    std::vector<std::string> out;
    for (const auto& call : packet_data_standins::testing::calls())
      if (call.rfind("DataiRatController::", 0) == 0) out.push_back(call);
    return out;
  }

  OpenIM& fIM = fConnection;
  DataiRatControllerInterface::Maker fMaker = nullptr;
  std::vector<std::string> fPublished;
  event::Connection fPublishing;
  event::Connection fRecalculating;
};

// A forced type wins without looking at the masks. Otherwise a proposal with an empty mask is
// replaced: Wi-Fi falls back to cellular when that has a mask, and cellular falls back to Wi-Fi
// only if the Wi-Fi settings support going over cellular.
TEST_F(ImsTest, ContextSelectionFollowsTheMasks) {
  struct Case {
    const char* label;
    DataContextType forced, proposal;
    // The Wi-Fi mask comes before the cellular one here, the reverse of the argument order of
    // masks().
    uint64_t tech, bb;
    bool overCell;
    DataContextType answer;
    std::vector<std::string> log;
  };
  // In "nowhere at all" Wi-Fi is proposed with mask 0, so the choice moves to cellular, whose mask
  // is 0 too. The over-cell option cannot help, as Wi-Fi was already found empty, and the answer
  // is unknown with both steps logged.
  const std::vector<Case> cases = {
      {"forced wins", kDataContextTech, kDataContextBB, 0, 0, false, kDataContextTech, {}},
      {"nowhere at all", kDataContextUnknown, kDataContextTech, 0, 0, true, kDataContextUnknown,
       {"service mask in iTech is 0, going over BB", "service mask in BB is 0, we have nowhere to go"}},
      {"Wi-Fi empty, cellular has it", kDataContextUnknown, kDataContextTech, 0, 4, false, kDataContextBB,
       {"service mask in iTech is 0, going over BB"}},
      {"cellular empty, over cell", kDataContextUnknown, kDataContextBB, 4, 0, true, kDataContextTech,
       {"service mask in BB is 0, MOBIKE is supported, try over iWLAN"}},
      {"cellular empty, no over cell", kDataContextUnknown, kDataContextBB, 4, 0, false, kDataContextUnknown,
       {"service mask in BB is 0, we have nowhere to go"}},
      {"both have it", kDataContextUnknown, kDataContextTech, 1, 4, false, kDataContextTech, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    techSettings(c.overCell ? "<key>SupportOverCell</key><true/>" : "<key>SupportOverCell</key><false/>");
    masks(c.bb, c.tech);
    DataContextType answer = kDataContextUnknown;
    run([&] {
      // The forced type is set and cleared within one run, so it cannot leak into the next case.
      fIM.fForceContextType = c.forced;
      answer = fIM.contextSelectionTrigger(c.proposal);
      fIM.fForceContextType = kDataContextUnknown;
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(imLines("contextSelectionTrigger"), c.log);
  }
}

// The checks come in a fixed order: are there target settings, does their mask offer IMS, is there
// a call, does the carrier allow in-call hand-over, and can the target carry the call. An answer
// equal to the target means go, the current type means stay, and unknown means the current context
// should be deactivated.
TEST_F(ImsTest, HandoverDecisionInAndOutOfACall) {
  struct Case {
    const char* label;
    bool targetSettings;
    DataContextType current, target;
    bool inCall, inCallHandover;
    uint64_t targetMask;
    DataContextType answer;
    std::string log;
  };
  // Without a usable target, cellular stays up while Wi-Fi is given up, except during a call,
  // which keeps Wi-Fi too. In a call bit 0 of the target mask decides: mask 1 lets the hand-over
  // go, mask 2 does not, although the same mask 2 is enough out of a call.
  const std::vector<Case> cases = {
      {"no target, on BB", false, kDataContextBB, kDataContextTech, false, false, 0, kDataContextBB,
       "not enough settings for handover"},
      {"no target, in a call", false, kDataContextTech, kDataContextBB, true, false, 0, kDataContextTech,
       "not enough settings for handover"},
      {"no target, on Tech", false, kDataContextTech, kDataContextBB, false, false, 0, kDataContextUnknown,
       "No context kDataContextBB to switch over to, we should deactivate context kDataContextTech"},
      {"cellular target without IMS", true, kDataContextTech, kDataContextBB, false, false, 0, kDataContextUnknown,
       "No IMS Pref in context kDataContextBB at all, we should deactivate context kDataContextTech"},
      {"Wi-Fi target without IMS", true, kDataContextBB, kDataContextTech, false, false, 0, kDataContextBB,
       "No IMS Pref in context kDataContextTech at all, we should stay in context kDataContextBB"},
      {"target with IMS", true, kDataContextBB, kDataContextTech, false, false, 2, kDataContextTech, ""},
      {"call, no in-call handover", true, kDataContextBB, kDataContextTech, true, false, 1, kDataContextBB,
       "call handover is not supported, shouldn't do handover"},
      {"call keeps, bit 0", true, kDataContextBB, kDataContextTech, true, true, 1, kDataContextTech,
       "call handover is supported, handover to context kDataContextTech is good to go"},
      {"call cannot be kept", true, kDataContextBB, kDataContextTech, true, true, 2, kDataContextBB,
       "We shouldn't handover if call cannot be maintained in context kDataContextTech"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    techSettings(c.inCallHandover ? kHandover : kNoHandover);
    uint64_t currentMask = 4;
    // Only the target's side varies. The other side is the current one and holds mask 4, so a
    // refusal can come only from the target or the call.
    const uint64_t* bb = c.target == kDataContextBB ? (c.targetSettings ? &c.targetMask : nullptr) : &currentMask;
    const uint64_t* tech = c.target == kDataContextTech ? (c.targetSettings ? &c.targetMask : nullptr) : &currentMask;
    give(bb, tech, c.current);
    gInCall = c.inCall;
    DataContextType answer = kDataContextUnknown;
    run([&] { answer = fIM.handoverPossible(c.target); });
    EXPECT_EQ(answer, c.answer);
    const auto logged = imLines("handoverPossible");
    // An empty expected text means that no line may be written at all, not that a blank line is
    // expected.
    if (c.log.empty()) {
      EXPECT_THAT(logged, IsEmpty());
    } else {
      EXPECT_THAT(logged, ElementsAre(c.log));
    }
  }
}

// Only errors 61 and 66 set the flag, and only when the failed attempt had a non-zero IMS mask: 61
// with mask 4 sets it, 61 with mask 0 does not. The trigger answers false even when it sets the
// flag.
TEST_F(ImsTest, NotSubscribedFailuresBlockActivationUntilReset) {
  struct Case {
    int32_t error;
    uint64_t imsPref;
    bool sets;
  };
  const Case cases[] = {{61, 4, true}, {66, 1, true}, {61, 0, false}, {62, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + ", " + std::to_string(c.imsPref));
    masks(4, 4);
    bool handled = true;
    run([&] {
      // Cleared for each case, or the flag left by the first case would make the later negative
      // cases fail.
      fIM.fUnsubscribed = false;
      handled = fIM.activateFailedTrigger(static_cast<ZIVError>(c.error), c.imsPref);
    });
    EXPECT_FALSE(handled);
    run([&] { EXPECT_EQ(fIM.fUnsubscribed, c.sets); });
    if (c.sets) {
      EXPECT_THAT(imLines("activateFailedTrigger"),
                  ElementsAre(std::string("code=") + ZIVErrorString(static_cast<ZIVError>(c.error)) +
                              ", imsPref=" + std::to_string(c.imsPref) + ": set unsubscribed flag to true"));
    } else {
      EXPECT_THAT(imLines("activateFailedTrigger"), IsEmpty());
    }
  }
  // The expected lines above are built with the same name function, so this fixes the real text
  // for 61 and keeps them from agreeing on a wrong name.
  EXPECT_STREQ(ZIVErrorString(static_cast<ZIVError>(61)), "kGprsServiceOptionNotSubscribed");

  masks(4, 4);
  int32_t code = 0, refused = 0;
  bool reset = false, again = true;
  // While the flag is set, both the activation check and the refusal hook give 61 and each leaves
  // a line. The first reset reports a change and the second finds nothing to clear, so it returns
  // false and logs nothing.
  run([&] {
    fIM.fUnsubscribed = true;
    code = fIM.canActivate(true);
    fIM.refuseActivationTrigger(refused);
    reset = fIM.resetUnsubscribe();
    again = fIM.resetUnsubscribe();
  });
  EXPECT_EQ(code, 61);
  EXPECT_EQ(refused, 61);
  EXPECT_THAT(imLines("canActivateTrigger"), ElementsAre("fUnsubscribed=1", "fUnsubscribed=1"));
  EXPECT_TRUE(reset);
  EXPECT_FALSE(again);
  EXPECT_THAT(imLines("resetUnsubscribe"), ElementsAre("change unsubscribed flag: 1 -> 0"));
}

// Only a result of 0 is revised, and only when the settings for that type exist with an empty
// mask. Wi-Fi with mask 0 turns 0 into 79, cellular with mask 4 keeps 0, an earlier refusal of 33
// passes through, and missing settings leave 0 alone.
TEST_F(ImsTest, AnEmptyMaskRefusesAnAllowedActivation) {
  masks(4, 0);
  int32_t revised = -1, kept = -1, otherType = -1, refusal = -1;
  run([&] {
    revised = fIM.reviseCanActivateResult(0, kDataContextTech);
    kept = fIM.reviseCanActivateResult(0, kDataContextBB);
    refusal = fIM.reviseCanActivateResult(33, kDataContextTech);
  });
  give(nullptr, nullptr);
  run([&] { otherType = fIM.reviseCanActivateResult(0, kDataContextTech); });
  EXPECT_EQ(revised, 79);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(refusal, 33);
  EXPECT_EQ(otherType, 0);
  // Giving settings starts a fresh log, so the revision is repeated here to see its line by
  // itself.
  masks(4, 0);
  run([&] { fIM.reviseCanActivateResult(0, kDataContextTech); });
  EXPECT_THAT(imLines("reviseCanActivateResult"),
              ElementsAre("service mask for kDataContextTech is 0, result changed to 79(kImsPrefUnavailable)"));
}

TEST_F(ImsTest, DeactivationDelayReasonsAndRoaming) {
  // The -1 start values show that the getter writes 0 when no delay is set, rather than leaving
  // its argument alone.
  int32_t before = -1, after = -1;
  bool delayed = false;
  run([&] {
    fIM.getDeactivateDelay(before);
    fIM.setDeactivateDelay(true);
    delayed = fIM.getDeactivateDelay(after);
  });
  EXPECT_EQ(before, 0);
  EXPECT_TRUE(delayed);
  EXPECT_EQ(after, 2000);
  // Switching cellular data off must not take IMS down, and the refusal is logged; another reason
  // passes without a line.
  run([&] {
    EXPECT_FALSE(fIM.deactivateWithReasonAllowed(DataContextDeactivateReason::kDataContextDeactivateCellularDataOff));
    EXPECT_TRUE(fIM.deactivateWithReasonAllowed(static_cast<DataContextDeactivateReason>(0)));
  });
  EXPECT_THAT(imLines("deactivateWithReasonAllowed"), ElementsAre("Do not deactivate for kDataContextDeactivateCellularDataOff"));

  struct Case {
    const char* label;
    bool originator, activating, configured;
    bool answer;
    std::vector<std::string> log;
  };
  // The configured value is used unless the activation in progress belongs to someone else. That
  // case answers false even with the value set to true, and the missing log line shows the
  // configuration was not consulted.
  const std::vector<Case> cases = {
      {"default", true, true, false, false, {"got IgnoresIntlDataRoaming value as false"}},
      {"IMS configuration", true, true, true, true, {"got IgnoresIntlDataRoaming value as true"}},
      {"not activating", false, false, true, true, {"got IgnoresIntlDataRoaming value as true"}},
      {"another's activation", false, true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fIms.fValues.clear();
    if (c.configured) fIms.fValues["Signaling/IgnoresIntlDataRoaming"] = true;
    fLog->clear();
    // Starts as the opposite of the expected answer, so a call that failed to answer could not
    // pass by luck.
    bool answer = !c.answer;
    int32_t error = 0;
    run([&] {
      fIM.fActivateOriginator = c.originator;
      answer = fIM.connectionInternationalDataRoamingTrigger(false, error, c.activating);
      fIM.fActivateOriginator = false;
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(imLines("connectionInternationalDataRoamingTrigger"), c.log);
  }
}

TEST_F(ImsTest, ACallHoldsTheTransportWithoutInCallHandover) {
  masks(4, 4, kDataContextTech);
  gInCall = true;
  // All three start as true, so the false values below must come from the calls, including the one
  // written through the reference.
  bool acts = true, decided = true, possible = true;
  run([&] {
    acts = fIM.shouldActOnTransportTypeChangeTo(kDataContextBB);
    decided = fIM.isMOBIKEPossibleTo(kDataContextBB, possible);
  });
  EXPECT_FALSE(acts);
  EXPECT_FALSE(decided);
  EXPECT_FALSE(possible);
  EXPECT_THAT(imLines("shouldActOnTransportTypeChangeTo"), ElementsAre("In a call, don't do anything."));
  // Out of the call the shared rule answers.
  gInCall = false;
  // acts is false at this point, so the change to true shows that the call alone held the
  // transport.
  run([&] { acts = fIM.shouldActOnTransportTypeChangeTo(kDataContextBB); });
  EXPECT_TRUE(acts);
}

TEST_F(ImsTest, PublishedMaskFollowsTheCurrentSettings) {
  // No current context: the larger mask, the cellular one when equal (unsigned comparison).
  struct Case {
    uint64_t bb, tech;
    std::string log, fired;
  };
  // The last case tells unsigned from signed comparison: 1ull << 63 would be negative as a signed
  // number and lose to the Wi-Fi mask 1.
  const Case cases[] = {
      {4, 4, "firing event with bb mask 4", "4, true"},
      {1, 2, "firing event with tech mask 2", "2, true"},
      {1ull << 63, 1, "firing event with bb mask 9223372036854775808", "9223372036854775808, true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    masks(c.bb, c.tech);
    // The cellular settings are passed in each case, even where the Wi-Fi mask is published: with
    // no current context the caller's settings do not decide which mask wins.
    run([&] { fIM.updateCurrentImsPref(fBB, true); });
    EXPECT_THAT(imLines("updateCurrentImsPref"), ElementsAre(c.log));
    EXPECT_THAT(fPublished, ElementsAre(c.fired, "recalculate(false, IM IMS preferences changed)"));
  }

  // A current context: only the current settings publish.
  masks(4, 2, kDataContextTech);
  run([&] {
    fIM.updateCurrentImsPref(fTech, false);
    fIM.updateCurrentImsPref(fBB, false);
  });
  // The cellular context still holds mask 4 because null pointers leave the masks alone. The
  // update is ignored since the connection no longer has those settings, not because the mask is
  // empty.
  give(nullptr, nullptr, kDataContextTech);
  run([&] { fIM.updateCurrentImsPref(fBB, false); });
  EXPECT_THAT(lines("DATA:Connection:iw5:updateCurrentImsPref"),
              ElementsAre("from disabled settings, ignoring mask 4"));
  masks(4, 2, kDataContextTech);
  run([&] {
    fIM.updateCurrentImsPref(fTech, false);
    fIM.updateCurrentImsPref(fBB, false);
  });
  EXPECT_THAT(imLines("updateCurrentImsPref"), ElementsAre("from active settings, firing event with mask 2",
                                                           "from inactive settings, ignoring mask 4"));
  // The inactive cellular settings publish no mask but still ask for a recalculation, hence two
  // requests after a single mask event.
  EXPECT_THAT(fPublished, ElementsAre("2, false", "recalculate(false, IM IMS preferences changed)",
                                      "recalculate(false, IM IMS preferences changed)"));
}

TEST_F(ImsTest, LinkStateReachesTheInterRatController) {
  // The reports name the settings handed to the hook, not the current type: cellular stays
  // current, yet the Wi-Fi settings are reported as Wi-Fi. A failed hand-over reports no context
  // at all.
  masks(4, 2, kDataContextBB);
  run([&] {
    fIM.activatedTrigger(fBB);
    fIM.otherSettingsActivatedTrigger(fTech);
    fIM.mobikeDoneTrigger(fTech, true);
    fIM.handoverFailedTrigger(fTech);
    fIM.deactivatedTrigger();  // still on BB: no report
  });
  EXPECT_THAT(iRatCalls(),
              ElementsAre("DataiRatController::reportConnStatus(kDataConnectionIM, kDataContextBB, kDataContextBB, ims)",
                          "DataiRatController::reportConnStatus(kDataConnectionIM, kDataContextTech, kDataContextTech, ims)",
                          "DataiRatController::reportConnStatus(kDataConnectionIM, kDataContextTech, kDataContextTech, ims)",
                          "DataiRatController::reportConnFailure(kDataConnectionIM)"));
  EXPECT_THAT(fPublished, IsEmpty());

  // With no current context the deactivation is reported with unknown types and an empty name. The
  // larger mask is then published again, here cellular's 4 over Wi-Fi's 2.
  masks(4, 2);
  run([&] { EXPECT_FALSE(fIM.deactivatedTrigger()); });
  EXPECT_THAT(iRatCalls(), ElementsAre("DataiRatController::reportConnStatus(kDataConnectionIM, kDataContextUnknown, "
                                       "kDataContextUnknown, )"));
  EXPECT_THAT(fPublished, ElementsAre("4, true", "recalculate(false, IM IMS preferences changed)"));
}

TEST_F(ImsTest, HandoverNotPossibleBringsImsDownInsteadOfTheConnection) {
  // The manager is a single shared instance whose count survives from other tests, so only the
  // difference is checked.
  const uint32_t before = SystemDeterminationManager::instance().bringDownImsCount();
  masks(4, 4);
  run([&] { fIM.handOverNotPossibleTrigger(kDataProtocolFamilyIPv4v6, "no way"); });
  EXPECT_THAT(imLines("handOverNotPossibleTrigger"), ElementsAre("No settings ?? Do nothing"));
  EXPECT_EQ(SystemDeterminationManager::instance().bringDownImsCount(), before);

  // With a current context the hook asks the manager to bring IMS down, once, and logs an empty
  // message of its own. The connection's settings must see no deactivation.
  masks(4, 4, kDataContextBB);
  run([&] { fIM.handOverNotPossibleTrigger(kDataProtocolFamilyIPv4v6, "no way"); });
  EXPECT_THAT(imLines("handOverNotPossibleTrigger"), ElementsAre(""));
  EXPECT_EQ(SystemDeterminationManager::instance().bringDownImsCount(), before + 1);
  EXPECT_THAT(lines("5wi"), ::testing::Contains("bringDownIms requested"));
  EXPECT_THAT(fRecord, IsEmpty());  // no deactivation
}

TEST_F(ImsTest, TheEndOfACallAppliesTheHeldBackSwitch) {
  masks(4, 2, kDataContextBB);
  run([&] {
    // The forced type stands in for the preferred link. The connection is on cellular, so the end
    // of the call has to activate Wi-Fi as a hand-over.
    fIM.fForceContextType = kDataContextTech;  // the preferred link type
    fIM.handleCallInactive();
    fIM.fForceContextType = kDataContextUnknown;
  });
  EXPECT_THAT(fRecord, ElementsAre("Tech activate(kDataProtocolFamilyIPv4, Check if need to switch to delayed iRat type "
                                   "after call finish, Wendmire, handover)"));
  // Without switch-over support nothing moves.
  fBB->fSwitchOver = false;
  masks(4, 2, kDataContextBB);
  run([&] {
    fIM.fForceContextType = kDataContextTech;
    fIM.handleCallInactive();
    fIM.fForceContextType = kDataContextUnknown;
  });
  fBB->fSwitchOver = true;
  EXPECT_THAT(fRecord, IsEmpty());
}

TEST_F(ImsTest, StaysUpThroughDataOffAndHoldsItsContext) {
  masks(4, 4);
  bool asserted = false;
  run([&] {
    EXPECT_FALSE(fIM.allowsGeneralTraffic());
    EXPECT_TRUE(fIM.dataOffTrigger());
    EXPECT_FALSE(fIM.bearerUnavailabilityTrigger());
    EXPECT_TRUE(fIM.allowedWithCellularDataOff(true, true));
    EXPECT_FALSE(fIM.allowedWithCellularDataOff(true, false));
    EXPECT_FALSE(fIM.allowsReactivation());
    EXPECT_TRUE(fIM.requiresImsPref());
    EXPECT_TRUE(fIM.isImsService());
    // Without a current context the hook leaves the question undecided. Once a context is current
    // it decides, and the answer is asserted, which holds that context up.
    EXPECT_FALSE(fIM.hasDataAssertionsTrigger(asserted));
    fIM.fCurrentDataContextType = kDataContextBB;
    EXPECT_TRUE(fIM.hasDataAssertionsTrigger(asserted));
  });
  EXPECT_TRUE(asserted);
}

}  // namespace
}  // namespace wdtest::types
