// The call controller's in-call DTMF, call-waiting countdown and emergency arbitration, against
// real calls with recording machines, the recording IMS driver, the real REST server and the
// dispatch layer's test clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Events/CallEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallModelHandlers.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"
#include "ZIV/Modules/CallModule/CallStatusMachine.h"

namespace {

using calltest::eventNames;
using calltest::FiredTexts;
using Adapter = CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>;

// Common ground of the tests below. Work that must run on the controller's queue goes through
// onQueue, and calls come from addCall with machines that note event names instead of acting on
// them.
class InCallTest : public calltest::ControllerFixture {
 public:
  void TearDown() override {
    // The fake radio module is shared through installed(), so a flag left set here would change
    // the next test.
    wdtest::FakeRadioModule::installed().registration->emergencyOverIMS = false;
    ControllerFixture::TearDown();
  }
  // The levels of the lines of logger `name` that hold `needle`.
  std::vector<int> levelsOf(const std::string& needle, const std::string& name = "CallController") {
    // Called for its effect, the count is thrown away: lines still on their way would otherwise be
    // missing from linesOf.
    logged(needle);  // everything written
    // One entry per matching line, in the order written, so a comparison with {20} checks three
    // things at once: the line came, it came once, and its level was 20.
    std::vector<int> levels;
    for (const auto& line : fLines->linesOf(name)) {
      if (line.text.find(needle) != std::string::npos) levels.push_back(static_cast<int>(line.level));
    }
    return levels;
  }
  void setIMSEnabled(bool enabled) {
    // Methods ending in _sync are run on the controller's queue here. onQueue passes on what the
    // block returns, so blocks with nothing to report return 0.
    onQueue([&] {
      fController->handleIMSFeatureChanged_sync(enabled ? 1 : 0, 0);
      return 0;
    });
  }
  // An emergency call waiting to dial on the IMS driver.
  std::shared_ptr<Call> addEmergencyCall() {
    return addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  }
  void dialEndingOthers(const std::shared_ptr<Call>& emergency) {
    onQueue([&] {
      fController->dialEmergencyCallEndingOthers(emergency);
      return 0;
    });
  }
  // The first call dialled, with the digits after its number still to play.
  std::shared_ptr<Call> firstCall(const std::string& number) {
    auto call = addCall(number);
    // The mark, not the place in the list, is what later decides whose DTMF type is set and read.
    call->setFirstCall(true);
    return call;
  }

  // A member initialiser runs before SetUp, so the test clock is in place before anything SetUp
  // starts can ask for the time.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
};

// ---- DTMF

TEST_F(InCallTest, AStartOrStopReachesEachConversationOnce) {
  auto merged1 = addCall("5551001");
  auto merged2 = addCall("5551002");
  auto held = addCall("5551003", CallStatus::kHeld);
  // The two merged calls are one conversation and the held call is another, so three calls should
  // give two deliveries of each order.
  merged1->setMultiParty(true);
  merged2->setMultiParty(true);

  fController->startDTMF('5');
  fController->stopDTMF();
  fController->copyCallsForTesting();  // both posted blocks ran

  EXPECT_EQ(eventNames(merged1), (std::vector<std::string>{"SendDTMFDigit", "StopDTMFDigit"}));
  EXPECT_TRUE(eventNames(merged2).empty());
  // Being on hold does not keep a call from getting the digit.
  EXPECT_EQ(eventNames(held), (std::vector<std::string>{"SendDTMFDigit", "StopDTMFDigit"}));
  EXPECT_EQ(levelsOf("This call's in a merged call, only send one start DTMF request"), std::vector<int>{20});
  EXPECT_EQ(levelsOf("This call's in a merged call, only send one stop DTMF request"), std::vector<int>{20});
}

// With two calls it is not clear whose digits are meant, so both the sending and the asking
// refuse, although the first call does have "99" behind its pause.
TEST_F(InCallTest, HardPausesNeedExactlyOneCall) {
  auto first = firstCall("5551234;99");
  auto second = addCall("5551235");
  fController->sendDTMFDigitsNow();
  // Set to true beforehand, so the check below can tell a flag left alone from one written as
  // false.
  bool ready = true;
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "");
  EXPECT_TRUE(ready) << "the flag is left as it was";
  // Two lines at level 70: one from sendDTMFDigitsNow and one from getHardPauseDigits.
  EXPECT_EQ(levelsOf("No calls or more than one call, don't support DTMF"), (std::vector<int>{70, 70}));
  EXPECT_EQ(logged("We have hard pauses"), 0u);
  EXPECT_EQ(fIms->fOrders.count("sendDTMFDigits"), 0u);

  // Without calls as well.
  onQueue([&] {
    for (const auto& call : {first, second}) fController->cleanUpCall_sync(call->getUUID());
    return 0;
  });
  // Stops the test if a call is left, because the checks below would then not be about an empty
  // list.
  ASSERT_TRUE(fController->copyCallsForTesting().empty());
  ready = true;
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "");
  EXPECT_TRUE(ready);
}

// Follows the digits through three stages: known but not reached, reached and waiting for the
// user, sent and gone. The digits and the flag together tell the stages apart.
TEST_F(InCallTest, TheDigitsBehindAHardPauseWaitForTheUserThenGoToTheDriver) {
  auto call = firstCall("5551234;99");
  bool ready = true;
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "99");  // coming, not yet stopped at
  EXPECT_FALSE(ready);

  // The calls of this fixture have recording machines, which do not go active by themselves. The
  // test therefore makes the delegate call that belongs to that step.
  Adapter machine(fController->getCallStatusDelegate());
  onQueue([&] {
    machine.sendPendingDTMFDigits(call->getUUID());  // the call went active
    return 0;
  });
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "99");
  EXPECT_TRUE(ready);
  // Reaching the pause tells clients once that the digits changed; nothing has gone to the driver
  // yet.
  EXPECT_EQ(sent(kHvEventDTMFDigitsChanged), 1u);
  EXPECT_TRUE(hasLine("Have HardPause digits? 1. Here's the string: 99"));
  EXPECT_EQ(fIms->fOrders.count("sendDTMFDigits"), 0u);

  fController->sendDTMFDigitsNow();
  // The second number is the call's id. The order may arrive after sendDTMFDigitsNow has returned,
  // hence a wait and not a count.
  ASSERT_TRUE(fIms->fDetails.waitFor("sendDTMFDigits(99, 3)"));
  EXPECT_EQ(levelsOf("We have hard pauses. Let's process & send them.", "call.Call"), std::vector<int>{20});
  EXPECT_EQ(levelsOf("Sending out DTMF digits to command driver"), std::vector<int>{20});
  // Once sent, the digits are gone and the flag is written back to false, so a second request
  // would find nothing to send.
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "");
  EXPECT_FALSE(ready);
}

TEST_F(InCallTest, CancellingAHardPauseDropsItsDigits) {
  auto call = firstCall("5551234;99");
  Adapter machine(fController->getCallStatusDelegate());
  onQueue([&] {
    machine.sendPendingDTMFDigits(call->getUUID());
    return 0;
  });
  // The pause must have been reached first, otherwise the cancel below would have nothing to drop.
  ASSERT_EQ(sent(kHvEventDTMFDigitsChanged), 1u);
  fController->cancelHardPause();
  fController->copyCallsForTesting();
  // One event came from reaching the pause and the second comes from the cancel, so clients hear
  // that the digits went away.
  EXPECT_EQ(sent(kHvEventDTMFDigitsChanged), 2u);
  bool ready = true;
  EXPECT_EQ(fController->getHardPauseDigits(&ready), "");
  EXPECT_FALSE(ready);
  fController->sendDTMFDigitsNow();  // nothing left to send
  // Lets posted work run before the count, as a zero taken too early would prove nothing.
  fController->copyCallsForTesting();
  EXPECT_EQ(fIms->fOrders.count("sendDTMFDigits"), 0u);
}

// The order of adding does not matter: `other` is the older call, yet the type goes to the call
// marked as first.
TEST_F(InCallTest, TheTypeBelongsToTheFirstCallDialled) {
  auto other = addCall("5551235");
  fController->setDTMFType(2);
  // The setter does nothing and the getter falls back to 0 while no call carries the mark.
  EXPECT_EQ(fController->getDTMFType(), 0);  // no first call: nothing stored
  auto first = firstCall("5551234");
  fController->setDTMFType(2);
  EXPECT_EQ(fController->getDTMFType(), 2);
  EXPECT_EQ(first->getDtmfType(), 2);
  // The other call keeps its 0, so the setter did not write to every call in the list.
  EXPECT_EQ(other->getDtmfType(), 0);
}

TEST_F(InCallTest, TheDtmfRequestsOfClientsReachTheFirstCall) {
  // Requests go through the registry to the installed handlers and from there to the controller,
  // so this covers the path from a client's JSON to the driver.
  wdtest::FakeRequestHandlerRegistry registry;
  installCallModelHandlers(registry);
  // The fake radio module is shared between tests, so the last line of this test takes the
  // controller out again.
  wdtest::FakeRadioModule::installed().callModel = fController;
  setModelMask(0x1000000);  // the call module runs
  auto get = [&] {
    return registry.call("kCallGetDtmfToneProperty",
                         vemo::dict(vemo::fromJson(R"({"kCallDtmfType":1,"kCallDtmfPauseDigits":1})")));
  };
  auto set = [&](const char* json) {
    ASSERT_TRUE(registry.send("kCallSetDtmfToneProperty", vemo::dict(vemo::fromJson(json))));
    // The reply to a set does not mean that the work is done. Without this wait the next get could
    // still read the old state.
    fController->copyCallsForTesting();  // the posted work ran
  };

  auto call = firstCall("5551234;99");
  Adapter machine(fController->getCallStatusDelegate());
  onQueue([&] {
    machine.sendPendingDTMFDigits(call->getUUID());  // active: stops at the hard pause
    return 0;
  });
  vemo::dict reply = get();
  // The default of -1 is no valid result here, so a reply without the key fails instead of passing
  // for type 0.
  EXPECT_EQ(reply.getInt64("kCallDtmfType", -1), 0);
  EXPECT_EQ(reply.getString("kCallDtmfPauseDigits"), "99");
  EXPECT_TRUE(reply.getBool("kCallDtmfPauseReadyToSend"));

  set(R"({"kCallDtmfType":2})");
  set(R"({"kCallDtmfSendNow":1})");
  // The digits must have reached the driver before the next get, which expects an empty string.
  ASSERT_TRUE(fIms->fDetails.waitFor("sendDTMFDigits(99, 3)"));
  reply = get();
  EXPECT_EQ(reply.getInt64("kCallDtmfType", -1), 2);
  EXPECT_EQ(reply.getString("kCallDtmfPauseDigits"), "");
  // The default is true, the opposite of what is expected, so a missing key fails this check.
  EXPECT_FALSE(reply.getBool("kCallDtmfPauseReadyToSend", true));

  set(R"({"kCallDtmfStart":53})");
  // The call's recording machine keeps all event names, so only the latest is looked at.
  EXPECT_EQ(eventNames(call).back(), "SendDTMFDigit");
  wdtest::FakeRadioModule::installed().callModel.reset();
}

// ---- call-waiting tone

TEST_F(InCallTest, AResetPlaysTheCountOfTonesOnePerIndication) {
  auto audio = fController->copyAudioDriverForTesting();
  // The delegate is the road by which the audio side reports back; the indications below are sent
  // through it by hand.
  ASSERT_TRUE(audio && audio->getDelegate());
  auto indication = [&] {
    onQueue([&] {
      audio->getDelegate()->callWaitingToneIndication();
      return 0;
    });
  };
  onQueue([&] {
    // With a count of 1 the tone is played at once and none is left, so the indication that
    // follows only stops the series.
    fController->sendCallWaitingTone(1);
    return 0;
  });
  EXPECT_EQ(levelsOf("Sending a Call Waiting tone. 0 tones left to send."), std::vector<int>{40});
  EXPECT_EQ(fIms->fOrders.count("playCallWaitingTone"), 1u);
  indication();
  EXPECT_EQ(levelsOf("Do not need to send another call waiting tone, so stopping"), std::vector<int>{40});
  // Still one: the indication found no tones left and did not play again.
  EXPECT_EQ(fIms->fOrders.count("playCallWaitingTone"), 1u);
  // The next waiting call starts the count again.
  onQueue([&] {
    // The count had run down to 0, so this call must set it anew for a tone to be heard.
    fController->sendCallWaitingTone(1);
    return 0;
  });
  indication();
  // The second send played the second tone and its indication added none. The stop line has now
  // been written twice, once per series.
  EXPECT_EQ(fIms->fOrders.count("playCallWaitingTone"), 2u);
  EXPECT_EQ(logged("Do not need to send another call waiting tone, so stopping"), 2u);
}

// ---- carrier rules and emergency arbitration

TEST_F(InCallTest, TheCarrierRulesAreBooleansThatDefaultToFalse) {
  struct Case {
    const char* name;
    // No value means that the key is not set in this case, which is different from setting it to
    // false. A null text works the same way.
    std::optional<bool> flag;
    const char* text;
    bool expected;
  };
  // In this order: a boolean set later hides the text.
  const Case cases[] = {{"absent", std::nullopt, nullptr, false},
                        {"not a boolean", std::nullopt, "YES", false},
                        {"true", true, nullptr, true},
                        {"false", false, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : {"endNonEmergencyCalls", "CallTransferOnlyIfIMSRegistered"}) {
      // Nothing is removed between cases. "YES" from the second case is still stored during the
      // last two, and the last case replaces true by false under the same key.
      if (c.flag) fImsConfig.set(key, *c.flag);
      if (c.text) fImsConfig.setText(key, c.text);
    }
    // Each getter reads a key of its own; both keys are given the same setting, so one expected
    // value serves for the two.
    EXPECT_EQ(fController->carrierEndsNonEmergencyCalls(), c.expected);
    EXPECT_EQ(fController->isCallTransferOnlyIfIMSRegistered(), c.expected);
  }
}

TEST_F(InCallTest, TheSosPdnIsRequestedUnlessTheNetworkTakesTheEmergencyCallOverIms) {
  struct Case {
    bool imsEnabled;
    int32_t sipMode;
    bool overIms;
    bool expected;
  };
  // With IMS off the answer is false in all three rows. With IMS on it is true unless both
  // conditions for the network's emergency service hold: {true, 1, true} gives false, while a SIP
  // mode of 0 or a missing network flag alone gives true.
  const Case cases[] = {{false, 0, false, false}, {false, 1, true, false}, {false, 1, false, false},
                        {true, 0, true, true},    {true, 1, true, false},  {true, 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.imsEnabled << " " << c.sipMode << " " << c.overIms);
    setIMSEnabled(c.imsEnabled);
    fManager->fSipMode = c.sipMode;
    wdtest::FakeRadioModule::installed().registration->emergencyOverIMS = c.overIms;
    // Without this the lines of earlier cases would be counted in the check of the single level
    // below.
    fLines->clear();
    EXPECT_EQ(onQueue([&] { return fController->shouldRequestEmergencyPdn(); }), c.expected);
    // The line is expected in every row, so it is written even when IMS is off and the answer does
    // not depend on these two values.
    EXPECT_EQ(levelsOf("Emergency Mode = " + std::to_string(c.sipMode) +
                       " emergency supported from network = " + (c.overIms ? "1" : "0")),
              std::vector<int>{40});
  }
}

// shouldRequestEmergencyPdn is more than a question: when its answer is false because the network
// takes the call, it also changes the preferred driver.
TEST_F(InCallTest, AnEmergencyTheNetworkTakesOverImsMovesToTheImsDriver) {
  useCsDriver();
  setIMSEnabled(true);
  fManager->fSipMode = 1;
  wdtest::FakeRadioModule::installed().registration->emergencyOverIMS = false;
  EXPECT_TRUE(onQueue([&] { return fController->shouldRequestEmergencyPdn(); }));
  // The PDN is requested, so the preferred driver stays the CS one.
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fCs);

  wdtest::FakeRadioModule::installed().registration->emergencyOverIMS = true;
  // Only the network flag differs from the step before, so the change of driver is due to it.
  EXPECT_FALSE(onQueue([&] { return fController->shouldRequestEmergencyPdn(); }));
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fIms);
}

TEST_F(InCallTest, PreparingAnEmergencyDialOverImsEndsTheOtherCallsByCarrierRule) {
  FiredTexts started(event::call::start, [](callList::SignalingMode mode, PhoneNumberType type) {
    return std::to_string(static_cast<int>(mode)) + " " + std::to_string(static_cast<int>(type));
  });
  // Built from the enum values the same way as the recorder's text, so the check does not depend
  // on their numbers.
  const std::string imsEmergency = std::to_string(static_cast<int>(callList::IMS)) + " " +
                                   std::to_string(static_cast<int>(PhoneNumberType::Emergency));
  auto other1 = addCall("5551001");
  auto other2 = addCall("5551002", CallStatus::kHeld);
  // Starts with a driver type other than IMS, so that the change to IMS further down can be seen.
  auto emergency =
      addCall("911", CallStatus::kWaitingToDial, CallCommandDriverType::Zalmer, PhoneNumberType::Emergency);

  // No rule: the other calls go on, the call keeps its driver type.
  onQueue([&] {
    fController->prepareEmergencyDialOverIMS(emergency, false);
    return 0;
  });
  EXPECT_EQ(logged("Ending non-emergency call: "), 0u);
  EXPECT_TRUE(eventNames(other1).empty());
  EXPECT_EQ(emergency->getCommandDriverType(), CallCommandDriverType::Zalmer);
  // The start is told to clients and to the driver even when no other call is ended.
  EXPECT_EQ(started.texts(), std::vector<std::string>{imsEmergency});
  EXPECT_EQ(fIms->fOrders.count("sendImsCallStatus(0, 0)"), 1u);

  // The same emergency call is prepared a second time with the rule on; the logs are not cleared,
  // so later counts cover both rounds.
  fImsConfig.set("endNonEmergencyCalls", true);
  onQueue([&] {
    fController->prepareEmergencyDialOverIMS(emergency, false);
    return 0;
  });
  for (const auto& other : {other1, other2}) {
    EXPECT_EQ(levelsOf("Ending non-emergency call: " + other->getUUIDString()), std::vector<int>{40});
    // The held call is ended as well as the active one; being on hold is no exception under this
    // rule.
    EXPECT_EQ(eventNames(other), std::vector<std::string>{"EndPressed"});
  }
  EXPECT_TRUE(eventNames(emergency).empty());
  EXPECT_EQ(emergency->getCommandDriverType(), CallCommandDriverType::IMS);
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fIms);
  EXPECT_EQ(fIms->fOrders.count("setPreferredMediaStack(0, 1)"), 0u);  // no SOS call on a Wi-Fi-calling carrier
  // One start per round, with the same text both times.
  EXPECT_EQ(started.texts(), (std::vector<std::string>{imsEmergency, imsEmergency}));
  const auto orders = fIms->fOrders.orders();
  EXPECT_EQ(std::count(orders.begin(), orders.end(), "sendImsCallStatus(0, 0)"), 2);
}

// The expected order matters: the stack has to be chosen before the driver is told of the call's
// start, so positions in the log are compared and not just counts.
TEST_F(InCallTest, AnSosCallOnAWifiCallingCarrierChoosesTheMediaStack) {
  // Makes Wi-Fi calling available; together with the emergency state set below it is what leads to
  // a choice of media stack.
  PhoneServicesInterface::bind(std::make_shared<calltest::WifiCallingPhoneServices>());
  fManager->fInE911 = true;
  auto other = addCall("5551001");
  auto emergency = addEmergencyCall();
  for (bool overWifi : {true, false}) {
    SCOPED_TRACE(overWifi);
    // Cleared for each round, so the first match found belongs to this value of overWifi.
    fIms->fOrders.clear();
    onQueue([&] {
      // Both steps run in one block on the queue, the emergency status first, because the
      // preparation depends on it.
      fController->setEmergencyCallStatus(true, emergency);
      fController->prepareEmergencyDialOverIMS(emergency, overWifi);
      return 0;
    });
    // The other call is ended, the media stack chosen, then the call's start is told.
    const auto orders = fIms->fOrders.orders();
    const std::string stack = std::string("setPreferredMediaStack(") + (overWifi ? "1" : "0") + ", 1)";
    const auto chosen = std::find(orders.begin(), orders.end(), stack);
    const auto told = std::find(orders.begin(), orders.end(), "sendImsCallStatus(0, 0)");
    // Both entries must be present before they are compared: a missing start would be end(), and
    // the order check would pass on it.
    EXPECT_NE(chosen, orders.end());
    EXPECT_NE(told, orders.end());
    EXPECT_LT(chosen, told);
    // The other call gathers events over both rounds, so only the last one is checked.
    EXPECT_EQ(eventNames(other).back(), "EndPressed");
  }
}

// With nothing to end there is nothing to wait for. The pending-redial flag alone decides between
// dialling and going on with the redial.
TEST_F(InCallTest, AnEmergencyCallAloneDialsAtOnceOrGoesOnWithItsRedialOverCs) {
  auto emergency = addEmergencyCall();
  dialEndingOthers(emergency);
  EXPECT_EQ(levelsOf("No calls to end, dial the emergency call!"), std::vector<int>{20});
  EXPECT_EQ(eventNames(emergency), std::vector<std::string>{"OkToDial"});

  emergency->setRedialOverCSPending(true);
  dialEndingOthers(emergency);
  EXPECT_EQ(levelsOf("No calls to end, now we can continue the redial over CS"), std::vector<int>{40});
  EXPECT_TRUE(hasLine("Redial call over CS requested for call " + emergency->getUUIDString() +
                      " with reason SilentRedialOverCSReason::UndetectedEmergency"));
  // Still the one line from the first half, so the second round did not take the dialling branch.
  EXPECT_EQ(logged("No calls to end, dial the emergency call!"), 1u);
}

// The controller offers "ActiveCallEnded" to every call and leaves it to each machine whether to
// act. The recording machines note it and do nothing, so this test shows the delivery and not the
// result.
TEST_F(InCallTest, WhenTheCarrierKeepsHeldCallsOnlyTheActiveCallIsEnded) {
  fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", TsBooleanGet(false));
  auto active = addCall("5551001");
  auto held = addCall("5551002", CallStatus::kHeld);
  auto emergency = addEmergencyCall();
  dialEndingOthers(emergency);
  // Three lines for three calls, the emergency call included.
  EXPECT_EQ(levelsOf("Placing an emergency call, end active call first"), (std::vector<int>{50, 50, 50}));
  for (const auto& call : {active, held, emergency}) {
    EXPECT_EQ(eventNames(call), std::vector<std::string>{"ActiveCallEnded"});  // only the active call reacts
  }
  EXPECT_EQ(held->getCallStatus(), CallStatus::kHeld);
  // An order to end all calls would take the held call down too, so it must not appear.
  EXPECT_EQ(fIms->fOrders.count("endAllCalls"), 0u);
  EXPECT_EQ(logged("end all other calls first"), 0u);
}

// Calls with the real call-status machine, moved through their states by the dial road and the
// driver's reports.
class InCallRealMachineTest : public InCallTest {
 public:
  void SetUp() override {
    InCallTest::SetUp();
    // Comes after the base SetUp so that it has the last word on which machines new calls get.
    CallStatusState::bindMaker(nullptr);
    // The driver's scripted answer to canDial is false by default, which would hold up the dial
    // road used below.
    fIms->fCanDial = true;
  }
  std::shared_ptr<Call> dialActiveCall(const std::string& number, uint32_t callId) {
    const CallInfo info = fController->dial(number, 3, "", kWdCallSourceModeNormal, false);
    // dial returns only the call's info, so the call itself is looked up by UUID, on the queue
    // that works with the list.
    std::shared_ptr<Call> call = onQueue([&] { return fController->findCallByUUID(info.fUuid); });
    // An ASSERT can only be used in a function returning void, so the failure is noted here and
    // null is returned by hand.
    EXPECT_TRUE(call) << number;
    if (!call) return nullptr;
    onQueue([&] {
      // The id is reported before the call goes active, so the active call already has the id that
      // later driver orders carry.
      call->gotCallId(callId);
      call->callActive();
      return 0;
    });
    return call;
  }
  static CallStatusMachine::State stateOf(const std::shared_ptr<Call>& call) {
    // The cast is to a reference: a machine of another class throws std::bad_cast, and the test
    // fails instead of reading a wrong state.
    return dynamic_cast<CallStatusMachine&>(call->getStateMachine()).currentState();
  }
};

// The counterpart with real machines of the test on keeping held calls: here each machine decides
// what "ActiveCallEnded" means in its own state.
TEST_F(InCallRealMachineTest, KeepingHeldCallsTheHeldCallSurvivesTheEmergencyCall) {
  fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", TsBooleanGet(false));
  auto held = dialActiveCall("5551001", 1);
  onQueue([&] {
    // The first call is put on hold before the second is dialled, so there is one held and one
    // active call.
    held->callHeld();
    return 0;
  });
  auto active = dialActiveCall("5551002", 2);
  ASSERT_EQ(stateOf(held), CallStatusMachine::State::Held);
  ASSERT_EQ(stateOf(active), CallStatusMachine::State::Active);
  auto emergency = addEmergencyCall();
  // Both dials left orders behind; the counts below are to cover the emergency step only.
  fIms->fOrders.clear();
  dialEndingOthers(emergency);
  EXPECT_EQ(stateOf(held), CallStatusMachine::State::Held);
  EXPECT_EQ(stateOf(active), CallStatusMachine::State::WaitingToDisconnect);
  // Exactly one call is ended by its own order: the active one, which now waits for its
  // disconnect.
  EXPECT_EQ(fIms->fOrders.count("endThisCall"), 1u);
  EXPECT_EQ(fIms->fOrders.count("endAllCalls"), 0u);
}

// "HangUpCallsWhenPlacingEmergencyCall" absent or true.
class InCallHangUpTest : public InCallTest, public testing::WithParamInterface<std::optional<bool>> {};

TEST_P(InCallHangUpTest, EveryOtherCallIsEndedAndTheEmergencyCallWaits) {
  // An empty parameter leaves the key out, so the controller's own default is tested; it has to
  // act like true.
  if (GetParam()) fCarrier.set("HangUpCallsWhenPlacingEmergencyCall", TsBooleanGet(*GetParam()));
  auto active = addCall("5551001");
  auto held = addCall("5551002", CallStatus::kHeld);
  auto emergency = addEmergencyCall();
  dialEndingOthers(emergency);
  EXPECT_EQ(levelsOf("Placing an emergency call, end all other calls first"), std::vector<int>{50});
  // The two other calls are ended by a single endAllCalls order to the driver, not by one order
  // each, and their own ending is logged as having no effect.
  EXPECT_EQ(levelsOf("Placing an emergency call, ending this call without effect"), (std::vector<int>{20, 20}));
  EXPECT_EQ(eventNames(active), std::vector<std::string>{"EndAllPressed"});
  EXPECT_EQ(eventNames(held), std::vector<std::string>{"EndAllPressed"});
  EXPECT_TRUE(eventNames(emergency).empty()) << "dialled by dialWaitingCalls once the others ended";
  EXPECT_EQ(fIms->fOrders.count("endAllCalls"), 1u);
}

// The value false is left out here because it takes the other branch, in which held calls are
// kept; tests above cover it.
INSTANTIATE_TEST_SUITE_P(AbsentOrTrue, InCallHangUpTest, testing::Values(std::optional<bool>(), std::optional<bool>(true)));

}  // namespace
