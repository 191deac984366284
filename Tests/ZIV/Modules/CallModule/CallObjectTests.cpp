#include "ZIV/Modules/CallModule/Call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "Source/ModelMask.h"
#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/CallModule/RecordingCallStatusState.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallPhoneNumberUtil.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"
#include "ZIV/Modules/CallModule/EmergencyNumbers.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

// A registration model with a serving network, for the codes a call records.
class ServingRegistration final : public RegistrationInterface {
 public:
  uint32_t getMobileCountryCode() override { return 310; }
  uint32_t getMobileNetworkCode() override { return 410; }
};

class CallTestRadio : public wdtest::FakeRadioModule {
 public:
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override { return serving; }
  std::shared_ptr<ServingRegistration> serving = std::make_shared<ServingRegistration>();
};

std::shared_ptr<Call> newCall() {
  return std::make_shared<Call>(1, 7, "speaker", std::shared_ptr<CallControllerCallStatusDelegate>());
}

std::vector<std::string> eventNames(Call& call) { return calltest::recordedEventNames(call); }

class CallObjectTest : public ::testing::Test {
 protected:
  CallObjectTest() { wdtest::FakeRadioModule::installedRadio<CallTestRadio>(); }
  ~CallObjectTest() override { setModelMask(0); }

  calltest::ScopedRecordingMachines fRecording;
  wdtest::FakeClientEventSink fSink;
  wdtest::ScopedLogCapture fLog;
};

TEST_F(CallObjectTest, ANewCallIsIdleVisibleOnTheFirstDriverTypeWithoutIdOrCreationTime) {
  auto call = newCall();
  EXPECT_EQ(call->getCallStatus(), CallStatus::kIdle);
  EXPECT_EQ(call->getVisibility(), CallVisibility::Visible);
  EXPECT_EQ(call->getCommandDriverType(), CallCommandDriverType::Zalmer);
  EXPECT_FALSE(call->getFirstDialCommandDriverType().has_value());
  EXPECT_EQ(call->getCallId(), 255u);
  EXPECT_EQ(call->getCreationTime(), 0);
  EXPECT_EQ(call->getExternalId(), 7);
  EXPECT_EQ(call->getCallInfo().fAudioSource, "speaker");
  EXPECT_EQ(call->getCallInfo().fDirection, CallDirection::MobileOriginated);
}

TEST_F(CallObjectTest, TheFirstDialDriverIsSetOnceAndTheDriverTypeLogsOnlyChanges) {
  auto call = newCall();
  call->init("5551234", false, false);
  const std::string uuid = call->getUUIDString();
  call->setFirstDialCommandDriverType(CallCommandDriverType::IMS);
  call->setFirstDialCommandDriverType(CallCommandDriverType::Zalmer);
  EXPECT_EQ(call->getFirstDialCommandDriverType(), CallCommandDriverType::IMS);
  EXPECT_EQ(fLog->count("Call " + uuid + " setting first dial command driver to CallCommandDriverType::IMS"), 1u);
  EXPECT_EQ(fLog->count("setting first dial command driver to CallCommandDriverType::Zalmer"), 0u);

  call->setCommandDriverType(CallCommandDriverType::Zalmer);
  EXPECT_EQ(fLog->count("updating internal CmdDriver"), 0u);
  call->setCommandDriverType(CallCommandDriverType::IMS);
  call->setCommandDriverType(CallCommandDriverType::IMS);
  EXPECT_EQ(fLog->count("Call " + uuid +
                        " updating internal CmdDriver from CallCommandDriverType::Zalmer to CallCommandDriverType::IMS"),
            1u);
  EXPECT_EQ(fLog->count("updating internal CmdDriver"), 1u);
}

// Every operation of the adapter once, with and without a target.
void callEveryOperation(CallStatusState::DelegateBase& adapter, const std::shared_ptr<Call>& call) {
  const CallUUIDRef& uuid = call->getCallInfo().fUuid;
  int32_t ended = 0;
  adapter.handleWaitingToDial(uuid);
  adapter.dial(uuid);
  adapter.updateCallStatus(CallStatus::kActive, uuid);
  adapter.updateCallStatusForCall(CallStatus::kActive, call);
  adapter.handleAnswerWaitingHoldOther(uuid, "src");
  adapter.handleAnswerWaitingEndActive(uuid, ended);
  adapter.answerCall(uuid, "src");
  adapter.processCallDisconnect(uuid, true, true);
  adapter.endCall(uuid);
  adapter.sendToVoicemail(call, true);
  adapter.sendEndingAudioTones(uuid);
  adapter.setSessionStartTime(uuid);
  adapter.setAudioSourceForAnsweredCall(uuid, "src");
  adapter.dialWaitingCalls();
  adapter.sendPendingDTMFDigits(uuid);
  adapter.sendDTMFDigit(call, '1');
  adapter.stopDTMFDigit(call);
  adapter.cleanUpCall(call);
  adapter.sendCallWaitingTone(1);
  adapter.submitHandoffMetric(1, call);
  adapter.submitUncipheredConnectionMetric();
  adapter.sendAudioToneRelay(call);
  EXPECT_EQ(ended, 0);
}

TEST_F(CallObjectTest, AnAdapterWithoutTargetAnswersItsDefaultsAndDoesNothingElse) {
  auto call = newCall();
  call->init("5551234", false, false);
  const std::string before = call->dump();
  CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate> adapter(nullptr);
  EXPECT_FALSE(adapter.shouldDial(call->getCallInfo().fUuid));
  EXPECT_FALSE(adapter.hasRadioCallId(call->getCallInfo().fUuid));
  EXPECT_TRUE(adapter.isCallVisible(call->getCallInfo().fUuid));
  callEveryOperation(adapter, call);
  adapter.setCallStatus(CallStatus::kActive, call);
  EXPECT_EQ(call->getCallStatus(), CallStatus::kIdle);
  EXPECT_EQ(call->dump(), before);
  EXPECT_TRUE(fSink.events().empty());
}

TEST_F(CallObjectTest, AnAdapterWithTargetWritesTheStatusItself) {
  auto call = newCall();
  call->init("5551234", false, false);
  CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate> adapter(
      CallControllerCallStatusDelegate::create(std::weak_ptr<CallController>()));
  adapter.setCallStatus(CallStatus::kActive, call);
  EXPECT_EQ(call->getCallStatus(), CallStatus::kActive);
  adapter.setCallStatus(CallStatus::kHeld, nullptr);  // no call: nothing to write
}

TEST_F(CallObjectTest, AUSSDServiceTakesTheDialledStringOnlyFromACallsRecord) {
  EXPECT_EQ(USSDService::create(CallInfo(), uint8_t{0}, nullptr)->getDialString(), "");
  auto call = newCall();
  call->init("5551234", false, false);
  auto service = USSDService::create(call->getCallInfo(), uint8_t{1}, nullptr);
  EXPECT_EQ(service->getDialString(), "5551234");
  EXPECT_TRUE(service->hasCallsInProgress());
  EXPECT_EQ(USSDService::create(uint8_t{0}, nullptr, std::string("*100#"))->getDialString(), "*100#");
}

TEST_F(CallObjectTest, InitTakesTheNumberItsDigitsAUuidAndTheCreationTime) {
  auto call = newCall();
  call->init("5551234,,1", false, true);
  EXPECT_EQ(fLog->count("Init Call with number: 5551234,,1"), 1u);
  EXPECT_EQ(fLog->count("Setting ,,1 as this call's DTMF digits"), 1u);
  EXPECT_EQ(call->getCallInfo().fPhoneNumber, "5551234");
  EXPECT_EQ(call->getPhoneNumberType(), PhoneNumberType::Normal);
  EXPECT_TRUE(call->getCallInfo().hasValidUUID());
  EXPECT_GT(call->getCreationTime(), 0);
  EXPECT_TRUE(call->getCallInfo().fClientNeedsToSetupAudioInterruptions);
  const std::string dump = call->dump();
  EXPECT_NE(dump.find("DTMF Info: \n"), std::string::npos);
  EXPECT_NE(dump.find("\t Digits = ,, ,, 1, !, \n"), std::string::npos);
  EXPECT_NE(dump.find("Creation timestamp (ms): "), std::string::npos);
  EXPECT_LT(dump.find("DTMF Info: "), dump.find("Creation timestamp (ms): "));
}

TEST_F(CallObjectTest, OnlyTheExactLocalEmergencyNamesTakeTheLocalNumber) {
  struct Case {
    const char* text;
    PhoneNumberType type;
    const char* found;  // null: classified as any other text
  };
  // The test number as internal and carrier builds install it.
  EmergencyNumbers::instance()->updateEmergencyNumbers(EmergencyNumbersListType::kTest, {"822"});
  for (const Case& c : {Case{"kLocalEmergencyNumberTest", PhoneNumberType::Emergency_Test, "822"},
                        Case{"kLocalEmergencyNumber", PhoneNumberType::Emergency, "911"},
                        Case{"xkLocalEmergencyNumber", PhoneNumberType::Normal, nullptr}}) {
    fLog->clear();
    auto call = newCall();
    call->init(c.text, false, false);
    EXPECT_EQ(call->getPhoneNumberType(), c.type) << c.text;
    if (c.found) {
      EXPECT_EQ(call->getCallInfo().fPhoneNumber, c.found);
      auto lines = fLog->linesOf("call.Call");
      bool atFifty = false;
      for (const auto& l : lines) atFifty |= l.text == std::string("Local emergency num found as ") + c.found && l.level == 50;
      EXPECT_TRUE(atFifty) << c.text;
    } else {
      EXPECT_EQ(fLog->count("Local emergency num found as"), 0u);
    }
  }
}

TEST_F(CallObjectTest, NetworkCodesAreReadOnlyWithTheRegistrationModelBit) {
  auto without = newCall();
  without->init("5551234", false, false);
  EXPECT_EQ(without->getCallInfo().fMobileCountryCode, 0);
  EXPECT_EQ(without->getMobileNetworkCode(), 0u);
  EXPECT_EQ(without->getCallInfo().fIsoCountryCode, "");

  setModelMask(0x2000);
  auto with = newCall();
  with->init("5551234", false, false);
  EXPECT_EQ(with->getCallInfo().fMobileCountryCode, 310);
  EXPECT_EQ(with->getMobileNetworkCode(), 410u);
  EXPECT_EQ(with->getCallInfo().fIsoCountryCode, IsoMccCache::instance().copyIsoForMcc(310u));
}

TEST_F(CallObjectTest, TheActivityLivesAsLongAsTheCall) {
  auto assertion = hvu::VemoPruvelAssertion::instance();
  const long before = assertion->activeCount();
  auto call = newCall();
  call->init("5551234", false, false);
  EXPECT_EQ(assertion->activeCount(), before + 1);
  call.reset();
  EXPECT_EQ(assertion->activeCount(), before);
  bool atTwenty = false;
  for (const auto& l : fLog->linesOf("call.Call")) atTwenty |= l.text == "Deleting this call." && l.level == 20;
  EXPECT_TRUE(atTwenty);
}

TEST_F(CallObjectTest, ADigitByHandOrAHoldDropsTheDialledDigits) {
  auto call = newCall();
  call->init("555,1", false, false);
  call->sendDTMFDigit('1');  // not a pause character: the dialled digits still go
  EXPECT_NE(call->dump().find("\t fQueue.size() = 0\n"), std::string::npos);
  EXPECT_EQ(eventNames(*call).back(), "SendDTMFDigit");

  auto held = newCall();
  held->init("555,1", false, false);
  held->callHeld();
  EXPECT_NE(held->dump().find("\t fQueue.size() = 0\n"), std::string::npos);
  EXPECT_EQ(eventNames(*held).back(), "CallHeld");
}

TEST_F(CallObjectTest, TheSessionStartIsAlwaysStored) {
  auto call = newCall();
  call->setSessionStartTime(40);
  call->setSessionStartTime(50);
  EXPECT_EQ(call->getCallInfo().fSessionStartTime, 50u);
  EXPECT_EQ(fLog->count("Setting session time. Was 40. To: 50"), 1u);
}

}  // namespace
