// The user's actions on calls and the clean-up of finished calls, on the wearable with the
// recording IMS driver and the real REST server. Calls run on the real call-status machine
// unless a test records the events they get.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Source/Events/CallEvents.h"
#include "Tests/ZIV/Modules/CallModule/ControllerFixture.h"
#include "ZIV/Modules/CallModule/CallEventKeys.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"

namespace {

using calltest::eventNames;
using calltest::RecordingDriver;

std::mutex gSwitchLock;
std::vector<std::string> gSwitches;
void recordSwitch(bool toIWLan, bool force) {
  std::lock_guard<std::mutex> held(gSwitchLock);
  gSwitches.push_back(std::string(toIWLan ? "iWLAN" : "baseband") + (force ? " forced" : ""));
}
std::vector<std::string> switches() {
  std::lock_guard<std::mutex> held(gSwitchLock);
  return gSwitches;
}

// The named event "end" as it fires: "IMS PhoneNumberType::Voicemail".
class EndEvents : public calltest::FiredTexts {
 public:
  EndEvents()
      : FiredTexts(event::call::end, [](callList::SignalingMode mode, PhoneNumberType type) {
          return std::string(mode == callList::IMS ? "IMS " : "CS ") + asString(type);
        }) {}
};

class CallActionsTest : public calltest::ControllerFixture {
 public:
  void SetUp() override {
    ControllerFixture::SetUp();
    CallStatusState::bindMaker(nullptr);  // the real machine unless a test records
    bindSwitchContextType(&recordSwitch);
    {
      std::lock_guard<std::mutex> held(gSwitchLock);
      gSwitches.clear();
    }
  }
  void TearDown() override {
    bindSwitchContextType(nullptr);
    ControllerFixture::TearDown();
  }
  // Everything posted before has run.
  void settle() { fController->copyCallsForTesting(); }
  std::vector<std::string> orders() { return fIms->fOrders.orders(); }
};

TEST_F(CallActionsTest, AnsweringFiresTheEventThatFitsTheNumberOfCalls) {
  calltest::ScopedRecordingMachines recording;
  fController->answerIncomingCall(strangerUuid(), "speaker", kWdCallSourceModeNormal);
  settle();
  EXPECT_TRUE(hasLine("Call not found while answering the call"));

  auto ringing = addCall("5551234", CallStatus::kRinging);
  fController->answerIncomingCall(ringing->getUUID(), "speaker", kWdCallSourceModeNormal);
  settle();
  EXPECT_TRUE(hasLine("User wants to answer current call"));
  auto events = calltest::recordedEvents(*ringing);
  ASSERT_EQ(eventNames(ringing), (std::vector<std::string>{"CallAnswered"}));
  EXPECT_EQ(std::get<CallStatusState::CallAnswered>(events.back()).audioSource, "speaker");

  auto waiting = addCall("5552222", CallStatus::kWaiting);
  fController->answerIncomingCall(waiting->getUUID(), "car", kWdCallSourceModeNormal);
  settle();
  EXPECT_TRUE(hasLine("User wants to hold current call and answer the waiting call"));
  events = calltest::recordedEvents(*waiting);
  ASSERT_EQ(eventNames(waiting), (std::vector<std::string>{"ActiveCallHeldWaitingCallAccepted"}));
  EXPECT_EQ(std::get<CallStatusState::ActiveCallHeldWaitingCallAccepted>(events.back()).audioSource, "car");
  EXPECT_EQ(eventNames(ringing).size(), 1u);
}

TEST_F(CallActionsTest, EndingTheCurrentCall) {
  {
    calltest::ScopedRecordingMachines recording;
    fController->endCurrentCall("", kWdCallSourceModeNormal);
    settle();
    EXPECT_TRUE(hasLine("No calls going on to end"));

    auto only = addCall("5551234");
    fController->endCurrentCall("", kWdCallSourceModeNormal);
    settle();
    EXPECT_TRUE(hasLine("User wants to end current call"));
    EXPECT_EQ(eventNames(only), (std::vector<std::string>{"EndPressed"}));
  }
}

TEST_F(CallActionsTest, EndingSeveralCallsCountsTheEndedActiveOnesOrEndsThemAll) {
  fIms->fCanDial = true;
  auto a = addCall("5551111", CallStatus::kIdle);
  auto b = addCall("5552222", CallStatus::kIdle);
  onQueue([&] {
    a->gotCallId(1);
    b->gotCallId(2);
    a->userDialed();
    b->userDialed();
    return 0;
  });
  fLines->clear();
  fController->endCurrentCall("", kWdCallSourceModeNormal);
  settle();
  EXPECT_TRUE(hasLine("User wants to end calls and maybe retrieve other calls"));
  EXPECT_TRUE(hasLine("Active calls ended. This is how many ended: 2"));
  EXPECT_FALSE(hasLine("User wants to end all existing calls"));

  // Held calls: the machine ends none as active, so every call is ended.
  calltest::ScopedRecordingMachines recording;
  auto held1 = addCall("5553333", CallStatus::kHeld);
  auto held2 = addCall("5554444", CallStatus::kHeld);
  // Only the held calls stay listed for this step.
  onQueue([&] {
    fController->cleanUpCall_sync(a->getUUID());
    fController->cleanUpCall_sync(b->getUUID());
    return 0;
  });
  fIms->fOrders.clear();
  fLines->clear();
  fController->endCurrentCall("", kWdCallSourceModeNormal);
  settle();
  EXPECT_TRUE(hasLine("No active calls ended, so we must be dealing with only Held calls here, end all of them"));
  EXPECT_TRUE(hasLine("User wants to end all existing calls"));
  // (Each clean-up above let the waiting calls dial first.)
  for (const auto& held : {held1, held2}) {
    EXPECT_EQ(eventNames(held), (std::vector<std::string>{"OkToDial", "OkToDial", "ActiveCallEndedWaitingCallAccepted",
                                                          "EndAllPressed"}));
  }
  EXPECT_EQ(fIms->fOrders.count("endAllCalls"), 1u);
}

TEST_F(CallActionsTest, HoldSwapsWhereTheDriverForbidsHoldAndNeitherWhenBothAreForbidden) {
  struct Row {
    int32_t hold;
    int32_t swap;
    bool driver;  // (always here; the no-driver case has its own fixture)
    const char* order;  // what reaches the driver, or ""
  };
  const Row rows[] = {
      {1, 0, true, "holdUnHoldActiveCall"}, {1, 1, true, "holdUnHoldActiveCall"},
      {0, 1, true, "swapCalls"},            {0, 0, true, ""},
  };
  auto call = addCall("5551234");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.hold) + "/" + std::to_string(row.swap) + (row.driver ? "" : " no driver"));
    auto driver = RecordingDriver::create(fController->getQueue(), "Scripted");
    driver->setCapabilityForTesting(kHoldAllowedKey, row.hold);
    driver->setCapabilityForTesting(kSwappableKey, row.swap);
    onQueue([&] { return fController->switchCommandDriver(driver, false), 0; });
    fLines->clear();
    fController->holdUnholdCall(call->getUUID());
    settle();
    EXPECT_TRUE(hasLine("This is the call that's holding/unholding: " + call->getUUIDString()));
    EXPECT_TRUE(hasLine("User wanted to hold active call"));
    std::vector<std::string> expected;
    if (*row.order) expected.push_back(row.order);
    std::vector<std::string> got;
    for (const auto& o : driver->fOrders.orders()) {
      if (o != "resetCallCapabilities") got.push_back(o);
    }
    EXPECT_EQ(got, expected);
    if (row.hold == 0) {
      EXPECT_TRUE(hasLine("Hold active call is not allowed in this technology, must mean swap"));
      EXPECT_TRUE(hasLine("User trying to swap calls or unhold the active call"));
      EXPECT_EQ(hasLine("CD says you can swap calls"), row.swap == 1);
    }
  }
}

TEST_F(CallActionsTest, MergeAnswersWhetherTheDriverMayMerge) {
  fIms->setCapabilityForTesting(kMergeableKey, 0);
  EXPECT_FALSE(fController->mergeCalls());
  EXPECT_TRUE(hasLine(
      "Cannot Merge calls. CommandDriver says you cannot merge calls. Or preferred command driver is null."));
  EXPECT_EQ(fIms->fOrders.count("mergeCalls"), 0u);
  fIms->setCapabilityForTesting(kMergeableKey, 1);
  EXPECT_TRUE(fController->mergeCalls());
  EXPECT_TRUE(hasLine("CD says you can merge calls"));
  EXPECT_EQ(fIms->fOrders.count("mergeCalls"), 1u);
  EXPECT_TRUE(onQueue([&] { return fController->mergeCalls_sync(); }));
  EXPECT_EQ(fIms->fOrders.count("mergeCalls"), 2u);
}

TEST_F(CallActionsTest, EndWithCauseRecordsTheCauseInTheFlags) {
  calltest::ScopedRecordingMachines recording;
  auto call = addCall("5551234");
  fController->endCallWithCause(call->getUUID(), kUserBusy);
  settle();
  EXPECT_TRUE(hasLine("User wants to end call " + call->getUUIDString() + ", cause = kUserBusy"));
  EXPECT_EQ((call->getCallInfo().getCallFlags() >> 8) & 0xff, 0x1Bu);
  EXPECT_EQ(eventNames(call), (std::vector<std::string>{"EndPressed"}));

  fController->endCall(call->getUUID());
  fController->sendToVoicemail();
  settle();
  EXPECT_TRUE(hasLine("Send calls to voicemail"));
  EXPECT_EQ(eventNames(call), (std::vector<std::string>{"EndPressed", "EndPressed", "CallIgnored"}));
}

TEST_F(CallActionsTest, SilentHoursAreIgnoredOnTheDataOnlyWearable) {
  fController->enableSilentHours(true, "client");
  settle();
  EXPECT_TRUE(hasLine("enableSilentHours was called but data only device, so ignoring"));
}

TEST_F(CallActionsTest, UssdRepliesWithoutAServiceStillReachTheDriver) {
  EXPECT_EQ(fController->getUssdString(), "");
  EXPECT_FALSE(fController->isUssdResponseRequested());
  fController->sendUssdResponse("1");
  fController->cancelUssdSession();
  settle();
  EXPECT_TRUE(hasLine("Asked to send USSD user response but USSDService is NULL"));
  EXPECT_TRUE(hasLine("User responded to USSD request/ind with response: 1"));
  EXPECT_TRUE(hasLine("Asked to cancel USSD procedure but USSDService is NULL"));
  EXPECT_EQ(fIms->fOrders.count("sendUSSDUserReply"), 1u);
  EXPECT_EQ(fIms->fOrders.count("cancelUssdSession"), 1u);
}

TEST_F(CallActionsTest, ADriverSwitchEndsOnlyTheCallsOfTheOldDriver) {
  calltest::ScopedRecordingMachines recording;
  auto ims = addCall("5551111", CallStatus::kActive, CallCommandDriverType::IMS);
  auto cs = addCall("5552222", CallStatus::kActive, CallCommandDriverType::Zalmer);
  // A forced switch away from the IMS driver ends the IMS calls.
  auto next = RecordingDriver::create(fController->getQueue(), "CSDriver", CallCommandDriverType::Zalmer);
  onQueue([&] { return fController->switchCommandDriver(next, true), 0; });
  settle();
  EXPECT_EQ(logged("Ending all calls that are made on "), 1u);
  EXPECT_EQ(logged(" because of the command driver switch"), 1u);
  EXPECT_EQ(eventNames(ims), (std::vector<std::string>{"CallEnded"}));
  EXPECT_TRUE(eventNames(cs).empty());
}

TEST_F(CallActionsTest, CleaningUpOneOfSeveralCallsKeepsTheOthersInOrder) {
  calltest::ScopedRecordingMachines recording;
  EndEvents ends;
  auto a = addCall("5551111");
  auto b = addCall("5552222", CallStatus::kDisconnected, CallCommandDriverType::IMS, PhoneNumberType::Voicemail);
  auto c = addCall("5553333");
  fController->cleanUpCall(b->getUUID());
  EXPECT_EQ(fController->copyCallsForTesting(), (std::vector<std::shared_ptr<Call>>{a, c}));
  EXPECT_TRUE(hasLine("Trying to clean up call " + b->getUUIDString() + ". fCurrentCalls has size 3"));
  EXPECT_TRUE(hasLine("CurrentCalls list now contains 2 calls in it"));
  EXPECT_EQ(ends.texts(), (std::vector<std::string>{"IMS PhoneNumberType::Voicemail"}));
  EXPECT_FALSE(hasLine("Last call so telling VC calls to go to ringing, if any"));

  // Unknown with calls left: the waiting calls may dial.
  fController->cleanUpCall(strangerUuid());
  settle();
  EXPECT_TRUE(hasLine("CurrentCalls does not contain call!"));
  EXPECT_EQ(eventNames(a).back(), "OkToDial");
  EXPECT_EQ(fController->copyCallsForTesting().size(), 2u);
  EXPECT_EQ(ends.texts().size(), 1u);
}

TEST_F(CallActionsTest, TheLastCallReturnsTheControllerToIdle) {
  calltest::ScopedRecordingMachines recording;
  auto call = addCall("5551234");
  call->setDisconnectErrorCode(kUserBusy);
  auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();
  onQueue([&] {
    model->setVoIP(true);
    model->setState(callList::model::CallState::kStateActive);
    return 0;
  });
  fController->setWifiCallingForcedOffForTesting(true);
  fIms->fOrders.clear();
  fController->cleanUpCall(call->getUUID());
  settle();
  const auto texts = fLines->texts();
  auto at = [&](const std::string& needle) { return calltest::firstWith(texts, needle); };
  ASSERT_NE(at("Last call so telling VC calls to go to ringing, if any"), texts.end());
  EXPECT_LT(at("Removing call "), at("Last call so telling VC calls"));
  EXPECT_LT(at("Last call so telling VC calls"), at("Cannot switch command drivers, new driver is NULL"));
  EXPECT_EQ(wdtest::FakeRadioModule::installed().record.count("setBlockInCallHandover false"), 1u);
  EXPECT_FALSE(model->isVoIP());
  EXPECT_FALSE(model->isActive());
  EXPECT_TRUE(calltest::waitForProperty("/wd/props/call_state", "{\"active\":false,\"voip\":false}"));
  // The IMS driver stays preferred (the empty CS slot refused), told of the end, reset last.
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fIms);
  EXPECT_EQ(orders(), (std::vector<std::string>{"sendImsCallStatus(1, 27)", "resetCallCapabilities"}));
  EXPECT_EQ(switches(), (std::vector<std::string>{"iWLAN"}));
  EXPECT_FALSE(hasLine("Previous call was an emergency call"));

  // Unknown with no calls: the idle steps again, with no error to report.
  fIms->fOrders.clear();
  fController->cleanUpCall(strangerUuid());
  settle();
  EXPECT_TRUE(hasLine("CurrentCalls does not contain call!"));
  EXPECT_EQ(orders(), (std::vector<std::string>{"sendImsCallStatus(1, 0)", "resetCallCapabilities"}));
  EXPECT_EQ(switches().size(), 1u) << "no longer forced off";
}

TEST_F(CallActionsTest, AfterAnEmergencyCallTheMediaStackFollowsTheImsApnAgain) {
  PhoneServicesInterface::bind(std::make_shared<calltest::WifiCallingPhoneServices>());
  calltest::ScopedRecordingMachines recording;
  auto call = addCall("911", CallStatus::kActive, CallCommandDriverType::IMS, PhoneNumberType::Emergency);
  fIms->fOrders.clear();
  fController->cleanUpCall(call->getUUID());
  settle();
  EXPECT_TRUE(hasLine("Previous call was an emergency call and this carrier supports Wifi Calling. Call ended so let's "
                      "switch back the media stack to what the IMS APN needs."));
  EXPECT_EQ(fIms->fOrders.count("setPreferredMediaStack(0, 0)"), 1u);
  PhoneServicesInterface::bind(nullptr);
}

TEST_F(CallActionsTest, RegisteredForVoiceTheImsDriverIsChosenAgain) {
  useCsDriver();
  vemo::dict registered;
  registered.set_value("registered", vemo::makeBool(true));
  registered.set_value("serviceMask", vemo::makeInt64(1));
  registered.set_value("isOnWifi", vemo::makeBool(false));
  wdtest::setNode("/wd/props/ims_registration_state", registered);
  ASSERT_TRUE(fLines->waitFor("IMS PDN for Voice registration state event"));
  settle();
  onQueue([&] { return fController->switchCommandDriver(fCs, false), 0; });
  calltest::ScopedRecordingMachines recording;
  auto call = addCall("5551234", CallStatus::kActive, CallCommandDriverType::Zalmer);
  fController->cleanUpCall(call->getUUID());
  settle();
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), fIms);
  EXPECT_EQ(fCs->fOrders.count("sendImsCallStatus(1, 0)"), 0u) << "only an IMS driver is told";
}

// Without any driver nothing reaches one, and merging is refused.
class NoDriverActionsTest : public CallActionsTest {
 public:
  bool withDriver() const override { return false; }
};

TEST_F(NoDriverActionsTest, NothingReachesADriver) {
  auto call = addCall("5551234");
  fController->holdUnholdCall(call->getUUID());
  EXPECT_FALSE(fController->swapCalls(call->getUUID()));
  EXPECT_FALSE(fController->mergeCalls());
  EXPECT_TRUE(hasLine("Cannot Merge calls. CommandDriver says you cannot merge calls. Or preferred command driver is null."));
  fController->sendUssdResponse("1");
  settle();
  EXPECT_TRUE(hasLine("User wanted to hold active call"));
  EXPECT_FALSE(hasLine("Hold active call is not allowed"));
  EXPECT_FALSE(hasLine("User responded to USSD request/ind"));
  EXPECT_EQ(fController->copyPreferredDriverForTesting(), nullptr);
}

}  // namespace
