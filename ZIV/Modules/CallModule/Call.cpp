#include "ZIV/Modules/CallModule/Call.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallStatusDelegate.h"

Call::Call(int32_t direction, int32_t externalId, std::string audioSource,
           std::shared_ptr<CallControllerCallStatusDelegate> delegate)
    : Loggable("call.Call", "call.Call"), fParsedNumber(std::string()), fStateMachine(CallStatusState::create(
          std::make_shared<CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>>(std::move(delegate)))) {
  fCallInfo.fDirection = static_cast<CallDirection>(direction);
  fCallInfo.fExternalId = externalId;
  fCallInfo.fAudioSource = std::move(audioSource);
}

Call::~Call() {
  HVU_LOG(fLogger, 20, "Deleting this call.");
  fStateMachine.reset();  // queued events go unprocessed
}

const CallUUIDRef& Call::getUUID() const {
  if (!fCallInfo.fUuid) HVU_LOG(fLogger, 80, "TsUUIDSharedRef is null!");
  return fCallInfo.fUuid;
}

void Call::okToDial() { fire(CallStatusState::OkToDial{getUUID()}); }
void Call::userDialed() { fire(CallStatusState::UserDialed{getUUID()}); }
void Call::redial() { fire(CallStatusState::Redial{getUUID()}); }
void Call::stkCallDialing() { fire(CallStatusState::STKCallDialing{weak_from_this()}); }
void Call::callAlerting() { fire(CallStatusState::CallAlerting{weak_from_this(), getUUID()}); }
void Call::callActive() { fire(CallStatusState::CallActive{weak_from_this(), getUUID()}); }
void Call::activeCallHeldWaitingCallAccepted(const std::string& audioSource) {
  fire(CallStatusState::ActiveCallHeldWaitingCallAccepted{getUUID(), audioSource});
}
void Call::activeCallEndedWaitingCallAccepted(const std::string& audioSource, int32_t& endedActiveCalls) {
  fire(CallStatusState::ActiveCallEndedWaitingCallAccepted{getUUID(), audioSource, &endedActiveCalls});
}
void Call::callIncoming() { fire(CallStatusState::CallIncoming{weak_from_this(), getUUID()}); }
void Call::callIncomingWithAltCall() { fire(CallStatusState::CallIncomingWithAltCall{weak_from_this(), getUUID()}); }
void Call::callWaiting() { fire(CallStatusState::CallWaiting{weak_from_this(), getUUID()}); }
void Call::callAnswered(const std::string& audioSource) { fire(CallStatusState::CallAnswered{getUUID(), audioSource}); }
void Call::heldCallEnded() { fire(CallStatusState::HeldCallEnded{getUUID()}); }
void Call::activeCallEnded() { fire(CallStatusState::ActiveCallEnded{getUUID()}); }
void Call::endPressed() { fire(CallStatusState::EndPressed{getUUID()}); }
void Call::endAllPressed() {
  HVU_LOG(fLogger, 20, "EndAllPressed event is happening (ie. endWithoutEffect)");
  fire(CallStatusState::EndAllPressed{getUUID()});
}
void Call::callEnded() { fire(CallStatusState::CallEnded{getUUID(), weak_from_this()}); }
void Call::callEnded(ZIVError error) {
  setDisconnectErrorCode(error);
  callEnded();
}
void Call::callIgnored() { fire(CallStatusState::CallIgnored{getUUID(), weak_from_this()}); }
void Call::callHeld() {
  fDtmfSequencer.clearQueue();
  fire(CallStatusState::CallHeld{getUUID()});
}
void Call::callHoldFailure() { fire(CallStatusState::CallHoldFailure{getUUID()}); }
void Call::sendDTMFDigit(char digit) {
  // A digit by hand ends the play-out of the dialled string's digits.
  if (fDtmfSequencer.isPauseString()) fDtmfSequencer.clearQueue();
  fire(CallStatusState::SendDTMFDigit{weak_from_this(), digit});
}
void Call::stopDTMFDigit() { fire(CallStatusState::StopDTMFDigit{weak_from_this()}); }
void Call::expectDisconnection() { fire(CallStatusState::ExpectDisconnection{}); }
void Call::gotCallId(uint32_t callId) {
  fCallInfo.fCallId = callId;
  fire(CallStatusState::GotCallId{getUUID()});
}

void Call::setPhoneNumber(ZIVPhoneNumber number) {
  fParsedNumber = std::move(number);
  fCallInfo.fPhoneNumber = fParsedNumber.getDialString();
  fCallInfo.fEmergencyCategory = fParsedNumber.getCategory();
  fCallInfo.fClirMode = fParsedNumber.getClirMode();
}

void Call::setCommandDriverType(CallCommandDriverType type) {
  if (type == fCommandDriverType) return;
  HVU_LOG_STREAM(fLogger, 40) << "Call " << getUUIDString() << " updating internal CmdDriver from "
                              << asString(fCommandDriverType) << " to " << asString(type);
  fCommandDriverType = type;
}

void Call::setFirstDialCommandDriverType(CallCommandDriverType type) {
  if (fFirstDialCommandDriver) return;
  HVU_LOG_STREAM(fLogger, 40) << "Call " << getUUIDString() << " setting first dial command driver to " << asString(type);
  fFirstDialCommandDriver = type;
}

std::string Call::dump() const {
  std::string text = asString(fCallInfo);
  if (!fCallInfo.hasValidUUID()) text += '\n';
  text += std::string("Visible: ") + asString(fVisibility) + "\n";
  text += std::string("Is Blocked Call: ") + (fBlocked ? "1" : "0") + "\n";
  text += std::string("Cmd Driver Type:") + asString(fCommandDriverType) + "\n";
  text += fDtmfSequencer.dump();
  text += "Creation timestamp (ms): " + std::to_string(fCreationTime / 1000000) + "\n";
  return text;
}
