// Calls the network offers: the swap at the maximum, caller id and name, the incoming-call
// filter's answers (scripted, or from the preferences file under the test's root) and what the
// call's machine does with them; the state machine's answer and end actions and the queries.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Sievra/Sievra.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Tests/Support/Files.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallStatusMachine.h"

namespace {

using calltest::eventNames;

CallInfo offer(uint32_t callId, const std::string& number, const std::string& name = "") {
  CallInfo info;
  info.fCallId = callId;
  info.fPhoneNumber = number;
  info.fCallerName = name;
  return info;
}

class IncomingCallsTest : public calltest::ControllerFixture {
 public:
  void SetUp() override {
    ControllerFixture::SetUp();
    CallStatusState::bindMaker(nullptr);  // the real machine unless a test records
    sievra::testing::reset();
  }
  void TearDown() override {
    sievra::testing::reset();
    alternate_call_list::testing::reset();
    ControllerFixture::TearDown();
  }
  void settle() { fController->copyCallsForTesting(); }
  // The listed call with this radio call id.
  std::shared_ptr<Call> callWithId(uint32_t id) {
    for (const auto& call : fController->copyCallsForTesting()) {
      if (call->getCallId() == id) return call;
    }
    return nullptr;
  }
  std::shared_ptr<Call> incoming(uint32_t id, const std::string& number) {
    onQueue([&] { return fController->addNewIncomingCall(offer(id, number)), 0; });
    settle();  // the filter's reply
    return callWithId(id);
  }
  vemo::dict lastOf(HvEvent event) {
    vemo::dict found = vemo::dict::nullDict();
    for (const auto& e : fEvents.events()) {
      if (e.event == event) found = e.data;
    }
    return found;
  }
  void setMax(int32_t max) { fIms->setCapabilityForTesting(kMaxSupportedCallCountKey, max); }
};

TEST_F(IncomingCallsTest, AtTheMaximumAWaitingCallSwapsOutTheCallOfTheSameNumber) {
  calltest::ScopedRecordingMachines recording;
  setMax(2);
  auto a = addCall("5551111");
  auto b = addCall("5552222");
  a->setMultiParty(true);
  b->setMultiParty(true);
  std::shared_ptr<Call> added = onQueue([&] { return fController->addCallWaitingCall_sync(offer(9, "5552222")); });
  settle();
  EXPECT_TRUE(hasLine("We are already at max connected call count but network sent it though, that means, we need "
                      "to swap out a call"));
  EXPECT_TRUE(hasLine("Yes it does. Swap it out!"));
  EXPECT_EQ(eventNames(b), (std::vector<std::string>{"ExpectDisconnection", "CallEnded"}));
  EXPECT_TRUE(eventNames(a).empty());
  // The swapped-out call stays until its clean-up; the new one is last.
  EXPECT_EQ(fController->copyCallsForTesting(), (std::vector<std::shared_ptr<Call>>{a, b, added}));
  EXPECT_EQ(added->getCallId(), 9u);
  EXPECT_EQ(added->getDialString(), "5552222");
  EXPECT_FALSE(a->isMultiParty());
  EXPECT_FALSE(b->isMultiParty());
  EXPECT_EQ(fIms->capability(kAmbiguousMultiPartyKey), 1);
  EXPECT_EQ(fIms->capability(kAmbiguousCallListKey), 1);
  vemo::dict state = lastOf(kHvEventCallManagementStateChanged);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state.get_value(kHvCallManagementIsAmbiguousMultiParty).boolValue());
  EXPECT_TRUE(state.get_value(kHvCallManagementIsAmbiguousCallList).boolValue());
  EXPECT_TRUE(hasLine("Added to curr calls list. New size: 3"));

  // A number no call has: the first call goes.
  onQueue([&] { return fController->cleanUpCall_sync(b->getUUID()), fController->cleanUpCall_sync(added->getUUID()), 0; });
  auto c = addCall("5552222");
  onQueue([&] { return fController->addCallWaitingCall_sync(offer(10, "5553333")), 0; });
  EXPECT_TRUE(hasLine("Swap insert: Did not find a call with matching caller id. So ending the 1st call."));
  // (The two clean-ups let the remaining call dial first.)
  EXPECT_EQ(eventNames(a), (std::vector<std::string>{"OkToDial", "OkToDial", "ExpectDisconnection", "CallEnded"}));
  EXPECT_TRUE(eventNames(c).empty());
}

TEST_F(IncomingCallsTest, BelowTheMaximumOrWithoutSwapSupportTheCallIsAddedNormally) {
  calltest::ScopedRecordingMachines recording;
  setMax(2);
  auto a = addCall("5551111");
  onQueue([&] { return fController->addCallWaitingCall_sync(offer(9, "5552222")), 0; });
  EXPECT_TRUE(hasLine("We have 1 current calls. That's not equal to the max of 2. So let's add the call normally"));
  EXPECT_TRUE(eventNames(a).empty());
  fIms->fSwapAtMax = false;
  onQueue([&] { return fController->addCallWaitingCall_sync(offer(10, "5553333")), 0; });
  EXPECT_TRUE(hasLine("We don't support call swap when max is reached, so just add it normally!"));
  EXPECT_EQ(fController->copyCallsForTesting().size(), 3u);
  EXPECT_TRUE(eventNames(a).empty());

  // No call to swap in stops at once.
  onQueue([&] { return fController->addIncomingCallBySwapping(nullptr, offer(11, "5554444")), 0; });
  EXPECT_TRUE(hasLine("No new call to add"));
  EXPECT_FALSE(hasLine("Going to see if there is already a call with 5554444"));
  EXPECT_EQ(fController->copyCallsForTesting().size(), 3u);
}

TEST_F(IncomingCallsTest, ANewCallSetsUpAudioInterruptionsOnlyOffIWLAN) {
  EXPECT_TRUE(incoming(5, "5551234")->getClientNeedsToSetupAudioInterruptions());
  onQueue([&] { return fController->handleTransportModeChanged_sync(true), 0; });
  EXPECT_FALSE(incoming(6, "5559876")->getClientNeedsToSetupAudioInterruptions());
}

TEST_F(IncomingCallsTest, CallerIdIsSetOnceAndANewNameIsAnnounced) {
  auto call = incoming(4, "NotSet");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->hasEmptyDialString());
  onQueue([&] { return fController->setCallerId_sync(offer(4, "NotSet")), 0; });
  EXPECT_TRUE(call->hasEmptyDialString()) << "NotSet never becomes a number";
  EXPECT_TRUE(hasLine(
      "Not setting caller id for this call since this isn't a valid caller id or we already have a caller id"));

  fEvents.clear();
  onQueue([&] { return fController->setCallerId_sync(offer(4, "5551234", "Ann")), 0; });
  settle();
  EXPECT_EQ(call->getDialString(), "5551234");
  EXPECT_EQ(call->getCallerName(), "Ann");
  EXPECT_TRUE(hasLine("Now that we have caller id, checking to see if this call should go to clients"));
  EXPECT_TRUE(hasLine("Sending kIncomingCallerIdNotification/kHvEventCallIdentification"));
  const size_t announced = sent(kHvEventCallIdentification);
  EXPECT_GE(announced, 1u);

  fLines->clear();
  onQueue([&] { return fController->setCallerId_sync(offer(4, "5559999", "Ann")), 0; });
  settle();
  EXPECT_EQ(call->getDialString(), "5551234");
  EXPECT_TRUE(hasLine(
      "Not setting caller id for this call since this isn't a valid caller id or we already have a caller id"));
  EXPECT_TRUE(hasLine("Not setting caller name for this call since it's the same as before"));
  EXPECT_EQ(sent(kHvEventCallIdentification), announced);
}

TEST_F(IncomingCallsTest, TheFiltersAnswerDecidesVisibilityBlockingAndRinging) {
  struct Row {
    bool allowed;
    bool blocked;
    const char* text;
    bool dndEvent;
    CallVisibility visibility;
    std::string voicemail;  // the driver's order, or "" when the call rings
  };
  const Row rows[] = {
      {true, false, "UI and", false, CallVisibility::Visible, ""},
      {false, true, "voicemail and NOT", false, CallVisibility::Invisible, "sendToVoicemail(3)"},
      {false, false, "voicemail and", true, CallVisibility::Invisible, "sendToVoicemail(2)"},
  };
  uint32_t id = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    sievra::testing::scriptAnswer(std::make_pair(row.allowed, row.blocked));
    fEvents.clear();
    fLines->clear();
    fIms->fDetails.clear();
    auto call = incoming(++id, "5551234");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::VoLTE);
    EXPECT_TRUE(hasLine("Asking if this call, \"5551234\", can go on"));
    EXPECT_TRUE(hasLine(std::string("Call is valid, going to send this call to ") + row.text +
                        " add it to call history database"));
    EXPECT_EQ(sent(kHvEventCallEndedInDoNotDisturb), row.dndEvent ? 1u : 0u);
    EXPECT_EQ(hasLine("Call is not allowed to go to UI and will be sent to voicemail. Send notification to tell "
                      "clients about this end."),
              row.dndEvent);
    EXPECT_EQ(call->getVisibility(), row.visibility);
    EXPECT_EQ(call->isBlocked(), row.blocked);
    EXPECT_EQ(sent(kHvEventCallIdentification) > 0, row.allowed);
    auto& machine = dynamic_cast<CallStatusMachine&>(call->getStateMachine());
    if (row.voicemail.empty()) {
      EXPECT_EQ(machine.currentState(), CallStatusMachine::State::Ringing);
      EXPECT_EQ(call->getCallStatus(), CallStatus::kRinging);
    } else {
      EXPECT_EQ(fIms->fDetails.orders(), std::vector<std::string>{row.voicemail});
    }
    onQueue([&] { return fController->cleanUpCall_sync(call->getUUID()), 0; });
  }
  EXPECT_EQ(sievra::testing::askedCallers().size(), 3u);
}

TEST_F(IncomingCallsTest, TheDoNotDisturbEventCarriesTheSerialisedCall) {
  sievra::testing::scriptAnswer(std::make_pair(false, false));
  auto call = incoming(7, "5551234");
  vemo::dict data = lastOf(kHvEventCallEndedInDoNotDisturb);
  ASSERT_TRUE(data);
  const std::vector<uint8_t> bytes = data.get_value(kHvCallSerialized).dataValue();
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  char* uuid = nullptr;
  uint64_t length = 0;
  plist_get_data_val(plist_dict_get_item(root, "kUuid"), &uuid, &length);
  const TsUUIDBytes expected = TsUUIDGetUUIDBytes(call->getUUID());
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(std::vector<uint8_t>(uuid, uuid + 16), std::vector<uint8_t>(expected.byte, expected.byte + 16));
  char* number = nullptr;
  plist_get_string_val(plist_dict_get_item(root, "kPhoneNumber"), &number);
  EXPECT_EQ(std::string(number ? number : ""), "5551234");
  free(uuid);
  free(number);
  plist_free(root);
}

TEST_F(IncomingCallsTest, WaitingAndAlternateCallsStartTheirOwnRinging) {
  calltest::ScopedRecordingMachines recording;
  sievra::testing::scriptAnswer(std::make_pair(true, false));
  calltest::addAlternateCall();
  auto first = incoming(1, "5551111");
  EXPECT_TRUE(hasLine("Incoming call happened while an alternate call is in progress"));
  EXPECT_EQ(eventNames(first), (std::vector<std::string>{"GotCallId", "CallIncomingWithAltCall"}));
  alternate_call_list::testing::reset();
  auto second = incoming(2, "5552222");
  EXPECT_TRUE(hasLine("Call going to waiting since it's not a first call"));
  EXPECT_EQ(eventNames(second), (std::vector<std::string>{"GotCallId", "CallWaiting"}));
}

TEST_F(IncomingCallsTest, ACsCallOnTheWearableRingsInvisiblyWithoutAskingTheFilter) {
  useCsDriver();
  calltest::ScopedRecordingMachines recording;
  auto call = incoming(3, "5551234");
  EXPECT_EQ(call->getCallSubType(), PhoneCallSubType::Telephony);
  EXPECT_TRUE(hasLine("CS Call and data only device and incoming calls allowed. Always let the call though since DND "
                      "and Blocked features are not supported but set the call as invisible to the user"));
  EXPECT_TRUE(sievra::testing::askedCallers().empty());
  EXPECT_TRUE(hasLine("Call is valid, going to send this call to UI and add it to call history database"));
  EXPECT_EQ(call->getVisibility(), CallVisibility::Invisible);
  EXPECT_EQ(sent(kHvEventCallIdentification), 1u);
  EXPECT_EQ(eventNames(call).back(), "CallIncoming");
}

TEST_F(IncomingCallsTest, AutoAnswerLetsTheCallThroughWithoutAskingTheFilter) {
  calltest::ScopedRecordingMachines recording;
  fController->setAutoAnswerForTesting(true);
  auto call = incoming(3, "5551234");
  EXPECT_TRUE(hasLine("Device has auto answer enabled. DND is not supported. Let the call through!"));
  EXPECT_TRUE(sievra::testing::askedCallers().empty());
  EXPECT_EQ(eventNames(call).back(), "CallIncoming");
}

TEST_F(IncomingCallsTest, TheFilterDecidesFromThePreferencesFile) {
  struct Row {
    const char* name;
    std::string entries;  // plist entries; null for no file
    bool file;
    std::string number;
    bool allowed;
    bool blocked;
  };
  const Row rows[] = {
      {"no file", "", false, "5551234", true, false},
      {"a blocked caller", "<key>BlockedCallers</key><array><string>5551234</string></array>", true, "5551234", false,
       true},
      {"an unblocked caller", "<key>BlockedCallers</key><array><string>555123</string></array>", true, "5551234", true,
       false},
      {"unknown callers blocked", "<key>BlockUnknownCallers</key><true/>", true, "", false, true},
      {"do not disturb", "<key>DoNotDisturb</key><true/>", true, "5551234", false, false},
      {"do not disturb, an allowed caller",
       "<key>DoNotDisturb</key><true/><key>AllowedCallers</key><array><string>5551234</string></array>", true,
       "5551234", true, false},
  };
  const std::string folder = fRoot("/var/mobile/Library/Preferences");
  std::filesystem::create_directories(folder);
  uint32_t id = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/com.vorlane.sievra.plist";
    std::filesystem::remove(path);
    if (row.file) {
      wdtest::writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>" +
                                  row.entries + "</dict>\n</plist>\n");
    }
    fLines->clear();
    auto call = incoming(++id, row.number.empty() ? "" : row.number);
    ASSERT_TRUE(call);
    EXPECT_EQ(hasLine("Caller id is unknown, sending unknown to Svr"), row.number.empty());
    EXPECT_TRUE(hasLine(std::string("Allow the call? ") + (row.allowed ? "true" : "false") +
                        ". Call Blocked? " + (row.blocked ? "true" : "false")));
    onQueue([&] { return fController->cleanUpCall_sync(call->getUUID()), 0; });
  }
  EXPECT_EQ(sievra::testing::askedCallers().at(3), sievra::kUnknownCaller);
}

TEST_F(IncomingCallsTest, AReplyForACallCleanedUpMeanwhileDoesNothing) {
  sievra::testing::scriptAnswer(std::make_pair(true, false));
  sievra::testing::holdAnswers(true);
  auto call = incoming(8, "5551234");
  ASSERT_TRUE(call);
  onQueue([&] { return fController->cleanUpCall_sync(call->getUUID()), 0; });
  fEvents.clear();
  EXPECT_EQ(sievra::testing::releaseHeldAnswers(), 1u);
  settle();
  EXPECT_TRUE(hasLine("handleIncomingCallCheckResponse: Incoming call is not valid. Not doing anything."));
  EXPECT_FALSE(hasLine("Call is valid, going to send this call to"));
  EXPECT_EQ(sent(kHvEventCallIdentification), 0u);
}

TEST_F(IncomingCallsTest, TheMachinesAnswerAndEndActionsReachTheDriver) {
  auto call = addCall("5551234", CallStatus::kRinging);
  onQueue([&] {
    fController->answerIncomingCall_sync(strangerUuid(), "speaker");
    fController->answerIncomingCall_sync(call->getUUID(), "speaker");
    fController->answerIncomingCall_sync(call->getUUID(), "");
    fController->endThisCall_sync(strangerUuid());
    fController->endThisCall_sync(call->getUUID());
    return 0;
  });
  EXPECT_TRUE(hasLine("Call, " + uuidToString(strangerUuid()) + ", not found to answer"));
  EXPECT_TRUE(hasLine("Call, " + uuidToString(strangerUuid()) + ", not found to end"));
  EXPECT_EQ(call->getCallInfo().fAudioSource, "speaker");
  EXPECT_EQ(fIms->fOrders.count("answerIncomingCall"), 2u);
  EXPECT_TRUE(hasLine("CallController: Ending This call " + call->getUUIDString()));
  EXPECT_EQ(fIms->fOrders.count("endThisCall"), 1u);
}

TEST_F(IncomingCallsTest, TheQueriesOfTheRequestHandlers) {
  auto visible = addCall("5551111", CallStatus::kHeld);
  auto hidden = addCall("5552222", CallStatus::kRinging);
  auto unset = addCall("5553333", CallStatus::kRinging);
  hidden->setVisibility(CallVisibility::Invisible);
  unset->setVisibility(CallVisibility::NotSet);
  const std::vector<CallInfo> infos = fController->getCallInfo();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(uuidToString(infos[0].fUuid), visible->getUUIDString());
  EXPECT_TRUE(fController->isAnyCallActiveOrHeld());
  EXPECT_FALSE(fController->anyCallsConnected(0));
  EXPECT_TRUE(hasLine("anyCallsConnected(0) => 0"));
  EXPECT_EQ(fController->getMaxMultiPartyCallCount(), 5);
  EXPECT_FALSE(fController->getVoicePrivacy());
  fController->setVoicePrivacy(true);
  settle();
  EXPECT_EQ(fIms->fOrders.count("enableVoicePrivacy"), 1u);
  EXPECT_FALSE(fController->isMediaStatusActive());
}

}  // namespace
