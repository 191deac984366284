// The call controller between in-call requests, the calls and the command driver: DTMF digits
// and hard pauses, the countdown of call-waiting tones, and the room an emergency call needs
// (ending or releasing the other calls, the IMS driver, dialling now or waiting for the SOS PDN).
// The DTMF entry points come from request handlers on other queues and post (the two getters
// wait); everything else is called on the controller's queue.

#include <string>
#include <vector>

#include "Source/Events/CallEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/CallConfigFlags.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr int32_t kEmergencyMediaStackSelector = 1;

// Calls of a merged call share one conversation: one DTMF order for all of them.
template <typename Send>
void sendToEachConversation(const std::vector<std::shared_ptr<Call>>& calls, const hvu::LoggerBase& logger,
                            const char* skipLine, Send send) {
  // Set by the first multi-party call and kept for the rest of the pass. With calls {A merged, B
  // single, C merged}, A and B get the send and C is only logged. Single calls never touch the
  // flag.
  bool mergedSent = false;
  for (const std::shared_ptr<Call>& call : calls) {
    if (!call) continue;
    if (call->isMultiParty()) {
      if (mergedSent) {
        HVU_LOG(logger, 20, "%s", skipLine);
        continue;
      }
      mergedSent = true;
    }
    send(*call);
  }
}

// Picks by list order and skips null entries. A null result is normal: cancelHardPause and
// setDTMFType then do nothing, and getDTMFType reports 0.
std::shared_ptr<Call> firstDialledCall(const std::vector<std::shared_ptr<Call>>& calls) {
  for (const std::shared_ptr<Call>& call : calls) {
    if (call && call->isFirstCall()) return call;
  }
  return nullptr;
}

}  // namespace

// ---- DTMF

void CallController::startDTMF(char digit) {
  execute([this, digit] {
    // The copy keeps the loop's iterators valid and the calls alive even if sending a digit makes
    // the controller change fCurrentCalls. The digit is captured by value because the block may
    // run after startDTMF has returned.
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    sendToEachConversation(calls, fLogger, "This call's in a merged call, only send one start DTMF request",
                           [digit](Call& call) { call.sendDTMFDigit(digit); });
  });
}

void CallController::stopDTMF() {
  execute([this] {
    // The target is worked out afresh from the list as it stands when this block runs; nothing is
    // remembered from startDTMF.
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    sendToEachConversation(calls, fLogger, "This call's in a merged call, only send one stop DTMF request",
                           [](Call& call) { call.stopDTMFDigit(); });
  });
}

void CallController::sendDTMFDigitsNow() {
  execute([this] {
    // Besides ruling out several calls, this check guards front(), which is undefined on an empty
    // vector.
    if (fCurrentCalls.size() != 1) {
      HVU_LOG(fLogger, 70, "No calls or more than one call, don't support DTMF");
      return;
    }
    const std::shared_ptr<Call> call = fCurrentCalls.front();
    if (!call || !call->isFirstCall()) return;
    // The callback is built from the call's id, not from the call object.
    call->sendHardPauseDigits(makeSendDigitsCallback_sync(call->getCallId()));
  });
}

// Blocks the caller until the controller's queue has answered, which is why the block can capture
// the local flag by reference. The ready pointer is optional and works both ways: its incoming
// value seeds the flag, and it is overwritten only when there is exactly one call and that call is
// a first call. On the early exits the result is an empty string and *ready stays as the caller
// set it.
std::string CallController::getHardPauseDigits(bool* ready) {
  bool flag = ready ? *ready : false;
  const std::string digits = executeSync([this, &flag, ready] {
    if (fCurrentCalls.size() != 1) {
      HVU_LOG(fLogger, 70, "No calls or more than one call, don't support DTMF");
      return std::string();
    }
    const std::shared_ptr<Call>& call = fCurrentCalls.front();
    if (!call || !call->isFirstCall()) return std::string();
    flag = call->hasHardPause();
    if (ready) *ready = flag;
    // Waiting at a hard pause gives the next digits; otherwise the upcoming ones are returned, so
    // a non-empty string alone doesn't mean that a pause has been reached. The flag tells the two
    // apart.
    return flag ? call->getNextHardPauseDigits() : call->getUpcomingHardPauseDigits();
  });
  HVU_LOG_STREAM(fLogger, 20) << "Have HardPause digits? " << flag << ". Here's the string: " << digits;
  return digits;
}

void CallController::cancelHardPause() {
  execute([this] {
    // Unlike sendDTMFDigitsNow, this doesn't require a single call; with several, the first match
    // in the list is cleared.
    if (std::shared_ptr<Call> call = firstDialledCall(fCurrentCalls)) call->clearDtmf();
  });
}

void CallController::setDTMFType(int64_t type) {
  execute([this, type] {
    if (std::shared_ptr<Call> call = firstDialledCall(fCurrentCalls)) call->setDtmfType(static_cast<int32_t>(type));
  });
}

int64_t CallController::getDTMFType() {
  return executeSync([this]() -> int64_t {
    std::shared_ptr<Call> call = firstDialledCall(fCurrentCalls);
    // 0 also stands for "no such call", so callers can't tell that case from a call whose type is
    // 0.
    return call ? call->getDtmfType() : 0;
  });
}

// ---- call-waiting tone

void CallController::sendCallWaitingTone(int32_t reset) {
  assertSynchronized();
  // A non-zero reset reloads the countdown and then goes on to play the first tone in the same
  // pass. With a count of 3, the reset call leaves 2, two further calls with 0 leave 1 and 0, and
  // the next one only logs that it stops. Nothing here schedules the next tone; each call plays at
  // most one.
  if (reset) fCallWaitingTonesLeft = fCallWaitingToneCount;
  if (fCallWaitingTonesLeft < 1) {
    HVU_LOG(fLogger, 40, "Do not need to send another call waiting tone, so stopping");
    return;
  }
  if (fPreferredDriver) fPreferredDriver->playCallWaitingTone();
  // Counts down even when there is no preferred driver, so the sequence still comes to an end.
  --fCallWaitingTonesLeft;
  HVU_LOG(fLogger, 40, "Sending a Call Waiting tone. %d tones left to send.", fCallWaitingTonesLeft);
}

// ---- carrier rules

bool CallController::carrierEndsNonEmergencyCalls() const {
  return callcfg::imsVoiceFlag("endNonEmergencyCalls", false);
}

bool CallController::isCallTransferOnlyIfIMSRegistered() const {
  return callcfg::imsFlag("CallTransfer", "CallTransferOnlyIfIMSRegistered", false);
}

// ---- emergency arbitration

bool CallController::shouldRequestEmergencyPdn() {
  // More than a query: it may switch the command driver to IMS on the way. With mode 1 and network
  // support it switches if needed and returns false. With mode 1 but no support, or with any other
  // mode, the driver stays and the result is simply fIMSEnabled.
  assertSynchronized();
  const int32_t mode = e911::EmergencyCallManager::instance()->getSipEmergencyMode();
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
  // A missing radio module or registration model counts as no network support.
  const bool networkSupports = registration && registration->isEmergencyOverIMSEnabled();
  const bool networkEmergency = mode == 1 && networkSupports;
  HVU_LOG(fLogger, 40, "Emergency Mode = %d emergency supported from network = %d", mode, networkSupports ? 1 : 0);
  if (networkEmergency && fIMSDriver != fPreferredDriver) switchCommandDriver(fIMSDriver, false);
  return fIMSEnabled && !networkEmergency;
}

void CallController::prepareEmergencyDialOverIMS(const std::shared_ptr<Call>& call, bool onWifi) {
  assertSynchronized();
  if (!call) return;
  const bool sosCallOnWifiCallingCarrier = emCallActiveOnSoSWhenCarrierSupportsWifiCalling();
  if (fPreferredDriver == fZalmerDriver || carrierEndsNonEmergencyCalls() || sosCallOnWifiCallingCarrier) {
    const std::string own = call->getUUIDString();
    // Iterates over a copy, since ending a call may change fCurrentCalls during the loop.
    for (const std::shared_ptr<Call>& other : std::vector<std::shared_ptr<Call>>(fCurrentCalls)) {
      // The UUID is compared as well as the pointer, so another object that stands for the same
      // call isn't ended.
      if (!other || other == call || other->getUUIDString() == own) continue;
      HVU_LOG_STREAM(fLogger, 40) << "Ending non-emergency call: " << other->getUUIDString();
      other->endPressed();
    }
    call->setCommandDriverType(CallCommandDriverType::IMS);
    switchCommandDriver(fIMSDriver, false);
  }
  // The Wi-Fi calling condition also opens the block above, so the switch to the IMS driver has
  // already been requested by the time its media stack is chosen.
  if (sosCallOnWifiCallingCarrier && fIMSDriver) fIMSDriver->setPreferredMediaStack(onWifi, kEmergencyMediaStackSelector);
  event::call::start(callList::IMS, PhoneNumberType::Emergency);
  // Reads fPreferredDriver only after the possible switch, so the start status goes to whichever
  // driver is preferred by then.
  if (fPreferredDriver) fPreferredDriver->sendImsCallStatus(nas::ImsCallStatus::Start, ZIVError::kNoError);
}

void CallController::dialEmergencyCallEndingOthers(const std::shared_ptr<Call>& call) {
  assertSynchronized();
  if (!call) return;
  // The count takes the emergency call to be in the list already, so a size of 1 means that it is
  // alone. Only this branch dials; with two or more calls the method just asks calls to end and
  // returns, and dialling is left to a later step.
  if (fCurrentCalls.size() < 2) {
    // A call waiting to be redialled over CS must go through the redial path instead of okToDial.
    if (call->isRedialOverCSPending()) {
      HVU_LOG(fLogger, 40, "No calls to end, now we can continue the redial over CS");
      redialCallOverCS(call, SilentRedialOverCSReason::UndetectedEmergency);
    } else {
      HVU_LOG(fLogger, 20, "No calls to end, dial the emergency call!");
      call->okToDial();
    }
    return;
  }
  // A copy again, because both loops below call into calls that may alter the list.
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  if (shouldOnlyEndActiveCallForEmergency()) {
    // Only the active call reacts; a held call survives the emergency call.
    for (const std::shared_ptr<Call>& each : calls) {
      HVU_LOG(fLogger, 50, "Placing an emergency call, end active call first");
      each->activeCallEnded();
    }
    return;
  }
  HVU_LOG(fLogger, 50, "Placing an emergency call, end all other calls first");
  const std::string own = call->getUUIDString();
  for (const std::shared_ptr<Call>& each : calls) {
    if (each->getUUIDString() == own) continue;
    HVU_LOG(fLogger, 20, "Placing an emergency call, ending this call without effect");
    each->endAllPressed();
  }
  // Comes after the loop, so each other call has been told to end before the driver gets its
  // single request.
  if (fPreferredDriver) fPreferredDriver->endAllCalls();
}
