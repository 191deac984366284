// Calls the network offers: a new ringing or waiting call, the swap of a call when the network
// offers one more than the driver allows, caller id and name, the incoming-call filter's answer;
// the state machine's answer and end actions; the small queries of the request handlers.

#include "Platform/Sievra/Sievra.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

// ---- new calls

std::shared_ptr<Call> CallController::makeIncomingCall_sync() {
  assertSynchronized();
  auto call = std::make_shared<Call>(static_cast<int32_t>(CallDirection::MobileTerminated), -1, std::string(),
                                     fCallStatusDelegate);
  const bool clientSetsUpInterruptions =
      (fPreferredDriver && fPreferredDriver->getCommandDriverType() == CallCommandDriverType::Zalmer) ||
      !fPDPActiveOnIWLAN;
  call->init(std::string(), false, clientSetsUpInterruptions);
  return call;
}

void CallController::addNewIncomingCall(const CallInfo& info) {
  assertSynchronized();
  std::shared_ptr<Call> call = makeIncomingCall_sync();
  if (!call) {
    HVU_LOG(fLogger, 80, "Invalid call objected created in addNewIncomingCall");
    return;
  }
  if (fPreferredDriver) call->setCommandDriverType(fPreferredDriver->getCommandDriverType());
  setCallSubTypeForNewCall(call);
  addNewCall(call, info);
}

std::shared_ptr<Call> CallController::addCallWaitingCall_sync(const CallInfo& info) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Got a call waiting call: " << info.fPhoneNumber;
  std::shared_ptr<Call> call = makeIncomingCall_sync();
  if (!call) {
    HVU_LOG(fLogger, 80, "Invalid call objected created in addCallWaitingCall_sync");
    return nullptr;
  }
  if (fPreferredDriver) call->setCommandDriverType(fPreferredDriver->getCommandDriverType());
  setCallSubTypeForNewCall(call);
  if (!fPreferredDriver || !fPreferredDriver->canSwapCallWhenMaxReached()) {
    HVU_LOG(fLogger, 20, "We don't support call swap when max is reached, so just add it normally!");
    addNewCall(call, info);
    return call;
  }
  const int32_t max = fPreferredDriver->getMaxSupportedCallCount();
  if (fCurrentCalls.size() == static_cast<size_t>(max)) {
    HVU_LOG(fLogger, 50,
            "We are already at max connected call count but network sent it though, that means, we need to swap out "
            "a call");
    addIncomingCallBySwapping(call, info);
  } else {
    HVU_LOG_STREAM(fLogger, 20) << "We have " << fCurrentCalls.size() << " current calls. That's not equal to the max of "
                                << max << ". So let's add the call normally";
    addNewCall(call, info);
  }
  return call;
}

void CallController::addIncomingCallBySwapping(const std::shared_ptr<Call>& call, CallInfo info) {
  assertSynchronized();
  if (!call) {
    HVU_LOG(fLogger, 80, "No new call to add");
    return;
  }
  call->gotCallId(info.fCallId);
  HVU_LOG_STREAM(fLogger, 20) << "Going to see if there is already a call with " << info.fPhoneNumber
                              << ". Size of Current List: " << fCurrentCalls.size();
  std::shared_ptr<Call> swappedOut;
  for (const std::shared_ptr<Call>& current : fCurrentCalls) {
    HVU_LOG_STREAM(fLogger, 20) << "Does " << current->getDialString() << " match " << info.fPhoneNumber << " ??";
    if (current->getDialString() == info.fPhoneNumber) {
      HVU_LOG(fLogger, 20, "Yes it does. Swap it out!");
      swappedOut = current;
      break;
    }
  }
  if (!swappedOut && !fCurrentCalls.empty()) {
    HVU_LOG(fLogger, 40, "Swap insert: Did not find a call with matching caller id. So ending the 1st call.");
    swappedOut = fCurrentCalls.front();
  }
  swapInCall(swappedOut, call);
  info.fUuid = call->getCallInfo().fUuid;
  if (info.fPhoneNumber != "NotSet") setCallerId_sync(info);
  HVU_LOG_STREAM(fLogger, 40) << "Adding a new incoming call by swapping: " << call->dump();
  HVU_LOG_STREAM(fLogger, 40) << "Added to curr calls list. New size: " << fCurrentCalls.size();
}

void CallController::swapInCall(const std::shared_ptr<Call>& oldCall, const std::shared_ptr<Call>& newCall) {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Expect disconnection is getting set!");
  if (oldCall) {
    oldCall->expectDisconnection();
    oldCall->callEnded();
  }
  fCurrentCalls.push_back(newCall);
  setKeswoldCallHandoffPossible();
  for (const std::shared_ptr<Call>& call : fCurrentCalls) call->setMultiParty(false);
  if (!fPreferredDriver) return;
  fPreferredDriver->setCapability(kAmbiguousMultiPartyKey, 0, 1);
  fPreferredDriver->setCapability(kAmbiguousCallListKey, 0, 1);
  sendCallManagementStateChange();
}

// ---- caller id and the incoming-call filter

void CallController::setCallerId_sync(const CallInfo& info) {
  assertSynchronized();
  std::shared_ptr<Call> call = info.fUuid ? findCallByUUID(info.fUuid) : findConnectedCallByRadioCallId(info.fCallId);
  if (!call) return;
  HVU_LOG_STREAM(fLogger, 40) << "Trying to set caller id for call " << call->getUUIDString() << " to \""
                              << info.fPhoneNumber << "\", caller name of \"" << info.fCallerName << "\" with PI of "
                              << asString(info.fPresentationIndicator);
  if (info.fPhoneNumber == "NotSet" || !call->hasEmptyDialString()) {
    HVU_LOG(fLogger, 80,
            "Not setting caller id for this call since this isn't a valid caller id or we already have a caller id");
  } else {
    call->setPhoneNumber(info.fPhoneNumber);
    call->setPresentationIndicator(info.fPresentationIndicator);
    if (call->getDirection() == CallDirection::MobileTerminated) {
      HVU_LOG(fLogger, 40, "Now that we have caller id, checking to see if this call should go to clients");
      call->setVisibility(CallVisibility::NotSet);
      checkIncomingCall_sync(call);
    }
  }
  if (info.fCallerName.empty() || info.fCallerName == call->getCallerName()) {
    HVU_LOG(fLogger, 80, "Not setting caller name for this call since it's the same as before");
    return;
  }
  call->setCallerName(info.fCallerName);
  call->setPresentationIndicator(info.fPresentationIndicator);
  sendCallerIdNotification(call);
}

void CallController::checkIncomingCall_sync(const std::shared_ptr<Call>& call) {
  assertSynchronized();
  const std::string dialString = call->getDialString();
  HVU_LOG_STREAM(fLogger, 40) << "Asking if this call, \"" << dialString << "\", can go on";
  if (!getProductConfiguration().supportsVoice() && call->getCallSubType() == PhoneCallSubType::Telephony) {
    HVU_LOG(fLogger, 50,
            "CS Call and data only device and incoming calls allowed. Always let the call though since DND and "
            "Blocked features are not supported but set the call as invisible to the user");
    call->setVisibility(CallVisibility::Invisible);
    handleIncomingCallCheckResponse(call, true, false);
    return;
  }
  if (fAutoAnswer.get()) {
    HVU_LOG(fLogger, 50, "Device has auto answer enabled. DND is not supported. Let the call through!");
    handleIncomingCallCheckResponse(call, true, false);
    return;
  }
  std::string caller = dialString;
  if (caller.empty()) {
    HVU_LOG(fLogger, 20, "Caller id is unknown, sending unknown to Svr");
    caller = sievra::kUnknownCaller;
  } else if (!hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(caller))) {
    HVU_LOG(fLogger, 80, "Caller id is known but TsStringRef did not get created properly, sending unknown to Svr");
    caller = sievra::kUnknownCaller;
  }
  // The reply names its call weakly: a call cleaned up meanwhile is no call to act on.
  std::weak_ptr<CallController> weakSelf = weak_from_this();
  std::weak_ptr<Call> weakCall = call;
  sievra::askIncomingCall(caller, sievra::kTelephonyService, getQueue(), [weakSelf, weakCall](bool allowed, bool blocked) {
    std::shared_ptr<CallController> self = weakSelf.lock();
    if (!self) return;
    std::shared_ptr<Call> asked = weakCall.lock();
    if (asked) {
      const std::string uuid = asked->getUUIDString();
      const bool listed = std::any_of(self->fCurrentCalls.begin(), self->fCurrentCalls.end(),
                                      [&uuid](const std::shared_ptr<Call>& c) { return c && c->getUUIDString() == uuid; });
      if (!listed) asked.reset();
    }
    self->handleIncomingCallCheckResponse(asked, allowed, blocked);
  });
}

void CallController::handleIncomingCallCheckResponse(const std::shared_ptr<Call>& call, bool allowed, bool blocked) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Allow the call? " << boolText(allowed) << ". Call Blocked? " << boolText(blocked);
  if (!call) {
    HVU_LOG(fLogger, 80, "handleIncomingCallCheckResponse: Incoming call is not valid. Not doing anything.");
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Call is valid, going to send this call to "
                              << (allowed ? "UI and" : blocked ? "voicemail and NOT" : "voicemail and")
                              << " add it to call history database";
  if (!allowed && !blocked) {
    HVU_LOG(fLogger, 40,
            "Call is not allowed to go to UI and will be sent to voicemail. Send notification to tell clients about "
            "this end.");
    sendCallEvent(kHvEventCallEndedInDoNotDisturb, call);
  }
  if (call->getVisibility() == CallVisibility::NotSet) {
    call->setVisibility(allowed ? CallVisibility::Visible : CallVisibility::Invisible);
  }
  call->setBlocked(blocked);
  if (!call->isFirstCall()) {
    HVU_LOG(fLogger, 40, "Call going to waiting since it's not a first call");
    call->callWaiting();
  } else if (AlternateCallList::callCount() > 0) {
    HVU_LOG(fLogger, 40, "Incoming call happened while an alternate call is in progress");
    call->callIncomingWithAltCall();
  } else {
    call->callIncoming();
  }
  if (allowed) sendCallerIdNotification(call);
}

// ---- the state machine's driver actions

void CallController::answerIncomingCall_sync(const CallUUIDRef& uuid, const std::string& audioSource) {
  assertSynchronized();
  std::shared_ptr<Call> call = findCallByUUID(uuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Call, " << uuidToString(uuid) << ", not found to answer";
    return;
  }
  if (!audioSource.empty()) call->setAudioSource(audioSource);
  if (!fPreferredDriver) {
    HVU_LOG(fLogger, 80, "Preferred command driver is null in answerIncomingCall_sync");
    return;
  }
  fPreferredDriver->answerIncomingCall(CallInfo(call->getCallInfo()));
}

void CallController::endThisCall_sync(const CallUUIDRef& uuid) {
  assertSynchronized();
  std::shared_ptr<Call> call = findCallByUUID(uuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Call, " << uuidToString(uuid) << ", not found to end";
    return;
  }
  HVU_LOG_STREAM(fLogger, 20) << "CallController: Ending This call " << call->getUUIDString();
  if (fPreferredDriver) fPreferredDriver->endThisCall(CallInfo(call->getCallInfo()));
}

void CallController::recordDisconnectStats(const CallInfo& info) {
  assertSynchronized();
  if (fPreferredDriver) fPreferredDriver->recordDisconnectStats(info);
}

// ---- queries and settings of the request handlers

std::vector<CallInfo> CallController::getCallInfo() {
  return executeSync([this] {
    std::vector<CallInfo> infos;
    for (const std::shared_ptr<Call>& call : fCurrentCalls) {
      if (call->getVisibility() == CallVisibility::Visible) infos.push_back(call->getCallInfo());
    }
    return infos;
  });
}

bool CallController::isAnyCallActiveOrHeld() {
  return executeSync([this] {
    return std::any_of(fCurrentCalls.begin(), fCurrentCalls.end(),
                       [](const std::shared_ptr<Call>& call) { return call->isActiveOrHeld(); });
  });
}

bool CallController::anyCallsConnected(uint32_t subTypeMask) {
  return executeSync([this, subTypeMask] {
    for (const std::shared_ptr<Call>& call : fCurrentCalls) {
      const uint32_t shared = static_cast<uint32_t>(call->getCallSubType()) & subTypeMask;
      HVU_LOG_STREAM(fLogger, 20) << "anyCallsConnected(" << subTypeMask << ") => " << shared;
      if (shared != 0) return true;
    }
    return false;
  });
}

int32_t CallController::getMaxMultiPartyCallCount() {
  return executeSync([this] { return fPreferredDriver ? fPreferredDriver->getMaxMultiPartyCallCount() : 0; });
}

bool CallController::getVoicePrivacy() {
  return executeSync([this] { return fPreferredDriver && fPreferredDriver->getVoicePrivacy() != 0; });
}

void CallController::setVoicePrivacy(bool enabled) {
  execute([this, enabled] {
    if (fPreferredDriver) fPreferredDriver->enableVoicePrivacy(enabled);
  });
}

void CallController::switchCallSource(const CallUUIDRef& uuid, WdCallSourceMode mode) {
  execute([this, uuid, mode] {
    if (std::shared_ptr<Call> call = findCallByUUID(uuid)) switchCallSource_sync(call, mode);
  });
}

void CallController::switchCallSourceForAllCalls(WdCallSourceMode mode) {
  execute([this, mode] {
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    for (const std::shared_ptr<Call>& call : calls) switchCallSource_sync(call, mode);
  });
}

void CallController::setSupportsVoiceCall(bool supported) {
  execute([this, supported] { fVoiceCallsAllowed = supported; });
}

bool CallController::isMediaStatusActive() {
  return executeSync([this] { return fMediaStatus; });
}
