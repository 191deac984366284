// What the user asks of existing calls: answer, hold, swap, merge, make private, the end
// variants, voicemail and the USSD replies; and the removal of a finished call, with the return
// to the idle configuration once the last one is gone. Most actions fire the call's event into
// its state machine, whose actions reach the driver.

#include "Source/Events/CallEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Modules/CallModule/USSDService.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

// ---- answering

void CallController::answerIncomingCall(const CallUUIDRef& uuid, const std::string& audioSource,
                                        WdCallSourceMode mode) {
  // The UUID and the audio source are captured by copy because the block is posted and can run
  // after the caller's references are gone. An unknown UUID is logged and changes nothing.
  execute([this, uuid, audioSource, mode] {
    std::shared_ptr<Call> call = findCallByUUID(uuid);
    if (!call) {
      HVU_LOG(fLogger, 80, "Call not found while answering the call");
      return;
    }
    switchCallSource_sync(call, mode);
    // The list counts the ringing call itself, so a size of 1 means there is nothing to hold. With
    // an active call and a waiting one the size is 2, and the waiting call gets the event that
    // also holds the other.
    if (fCurrentCalls.size() == 1) {
      HVU_LOG(fLogger, 40, "User wants to answer current call");
      call->callAnswered(audioSource);
    } else {
      HVU_LOG(fLogger, 40, "User wants to hold current call and answer the waiting call");
      call->activeCallHeldWaitingCallAccepted(audioSource);
    }
  });
}

void CallController::answerWaitingEndHeld(WdCallSourceMode mode) {
  execute([this, mode] {
    HVU_LOG(fLogger, 40, "User wants to end held call, put current call on hold and answer the waiting call");
    // The loop walks a copy because cleanUpCall_sync erases from fCurrentCalls; a removal set off
    // by one of these events would invalidate iterators into the member. The copied pointers also
    // keep each call alive until the loop ends. The other loops that fire events do the same.
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    for (const std::shared_ptr<Call>& call : calls) {
      switchCallSource_sync(call, mode);
      // Each call gets both events in this order and nothing here looks at its state; which event
      // has an effect is left to the call. The empty string means that no audio source is named.
      call->heldCallEnded();
      call->activeCallHeldWaitingCallAccepted(std::string());
    }
  });
}

// Goes straight to the preferred driver: no call event is fired and the UUID is not looked up in
// fCurrentCalls, so an unknown one is passed on as it is.
void CallController::answerWaitingHoldOther_sync(const CallUUIDRef& uuid) {
  assertSynchronized();
  if (!fPreferredDriver) {
    HVU_LOG(fLogger, 80, "Preferred command driver is null in answerWaitingHoldOther_sync");
    return;
  }
  fPreferredDriver->answerWaitingHoldOther(uuid);
}

// ---- ending

void CallController::endCurrentCall(const std::string& audioSource, WdCallSourceMode mode) {
  execute([this, audioSource, mode] {
    if (fCurrentCalls.empty()) {
      HVU_LOG(fLogger, 80, "No calls going on to end");
      return;
    }
    // A lone call is ended whatever its state, and neither `audioSource` nor `mode` is used for
    // it. Only with two or more calls does it matter which of them is active.
    if (fCurrentCalls.size() == 1) {
      HVU_LOG(fLogger, 40, "User wants to end current call");
      std::shared_ptr<Call> call = fCurrentCalls.front();
      call->endPressed();
      return;
    }
    HVU_LOG(fLogger, 40, "User wants to end calls and maybe retrieve other calls");
    // Shared by all calls of the loop, each adding to it when it ends as the active one. With one
    // active and one held call it finishes at 1 and the held call stays; with two held calls it
    // stays 0 and the fallback below ends both.
    int32_t endedActiveCalls = 0;
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    for (const std::shared_ptr<Call>& call : calls) {
      switchCallSource_sync(call, mode);
      call->activeCallEndedWaitingCallAccepted(audioSource, endedActiveCalls);
    }
    if (endedActiveCalls > 0) {
      HVU_LOG_STREAM(fLogger, 40) << "Active calls ended. This is how many ended: " << endedActiveCalls;
    } else {
      HVU_LOG(fLogger, 40, "No active calls ended, so we must be dealing with only Held calls here, end all of them");
      endAllCalls_sync();
    }
  });
}

void CallController::endAllCalls_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "User wants to end all existing calls");
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  // Every call hears of the end before the driver gets its single request for all of them. That
  // request goes out even when the list is empty; without a driver only the events are fired.
  for (const std::shared_ptr<Call>& call : calls) call->endAllPressed();
  if (fPreferredDriver) fPreferredDriver->endAllCalls();
}

void CallController::endAllCalls() {
  execute([this] { endAllCalls_sync(); });
}

void CallController::endCall(const CallUUIDRef& uuid) {
  execute([this, uuid] {
    HVU_LOG_STREAM(fLogger, 40) << "User wants to end call " << uuidToString(uuid);
    // The call may have gone by the time this block runs, so a UUID that is no longer found is
    // ignored.
    if (std::shared_ptr<Call> call = findCallByUUID(uuid)) call->endPressed();
  });
}

void CallController::endCallWithCause(const CallUUIDRef& uuid, ZIVError cause) {
  execute([this, uuid, cause] {
    HVU_LOG_STREAM(fLogger, 40) << "User wants to end call " << uuidToString(uuid) << ", cause = "
                                << ZIVErrorString(cause);
    std::shared_ptr<Call> call = findCallByUUID(uuid);
    if (!call) return;
    // The cause has to be stored before the end event: lastCallEnded_sync reads it back from the
    // removed call and reports it with the IMS Stop status.
    call->setDisconnectErrorCode(cause);
    call->endPressed();
  });
}

void CallController::sendToVoicemail() {
  execute([this] {
    HVU_LOG(fLogger, 40, "Send calls to voicemail");
    const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
    for (const std::shared_ptr<Call>& call : calls) call->callIgnored();
  });
}

void CallController::endCallsOnCommandDriverSwitch_sync(CallCommandDriverType type) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Ending all calls that are made on " << asString(type)
                              << " because of the command driver switch";
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) {
    // Only calls made on the given driver type are ended; the others stay in the list. The event
    // is callEnded, not endPressed: the call is told that it is over, not that the user wants to
    // hang up.
    if (call->getCommandDriverType() == type) call->callEnded();
  }
}

void CallController::endAllCallsOnCleanup_sync() {
  assertSynchronized();
  const std::vector<std::shared_ptr<Call>> calls = fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) {
    HVU_LOG_STREAM(fLogger, 20) << "Ending " << call->getUUIDString();
    call->callEnded();
  }
  // Tests the copy taken on entry, not fCurrentCalls, which may have shrunk while the calls ended.
  // If there was one call at the start, the drivers are still cleaned up even though the list may
  // be empty by now.
  if (calls.empty()) return;
  // Both drivers are cleaned up, not just the preferred one, since the list can hold calls of
  // different driver types.
  if (fZalmerDriver) fZalmerDriver->cleanUpCalls();
  if (fIMSDriver) fIMSDriver->cleanUpCalls();
}

// ---- conference, hold and swap

bool CallController::mergeCalls() {
  return executeSync([this] { return mergeCalls_sync(); });
}

bool CallController::mergeCalls_sync() {
  assertSynchronized();
  if (!fPreferredDriver || !fPreferredDriver->isMergeable()) {
    HVU_LOG(fLogger, 80,
            "Cannot Merge calls. CommandDriver says you cannot merge calls. Or preferred command driver is null.");
    return false;
  }
  HVU_LOG(fLogger, 20, "CD says you can merge calls");
  fPreferredDriver->mergeCalls();
  // True says that the request was handed to the driver, not that the calls are merged already.
  // The same holds for swapCalls_sync.
  return true;
}

void CallController::makeCallPrivate(const CallUUIDRef& uuid) {
  execute([this, uuid] {
    std::shared_ptr<Call> call = findCallByUUID(uuid);
    if (!call) {
      HVU_LOG(fLogger, 80, "Call to be made private cannot be found");
      return;
    }
    if (fPreferredDriver) fPreferredDriver->makeCallPrivate(CallInfo(call->getCallInfo()));
  });
}

void CallController::holdUnholdCall(const CallUUIDRef& uuid) {
  HVU_LOG_STREAM(fLogger, 20) << "This is the call that's holding/unholding: " << uuidToString(uuid);
  execute([this, uuid] {
    HVU_LOG(fLogger, 50, "User wanted to hold active call");
    if (!fPreferredDriver) return;
    if (!fPreferredDriver->isHoldAllowed()) {
      HVU_LOG(fLogger, 40, "Hold active call is not allowed in this technology, must mean swap");
      // The result is dropped: with a driver that allows neither hold nor swap, the request ends
      // here without effect.
      swapCalls_sync(uuid);
      return;
    }
    fPreferredDriver->holdUnHoldActiveCall(uuid);
  });
}

bool CallController::swapCalls(const CallUUIDRef& uuid) {
  // Capturing the reference is fine here because executeSync returns only after the block has run;
  // the posted actions must copy their arguments instead.
  return executeSync([this, &uuid] { return swapCalls_sync(uuid); });
}

bool CallController::swapCalls_sync(const CallUUIDRef& uuid) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "User trying to swap calls or unhold the active call");
  if (!fPreferredDriver || !fPreferredDriver->isSwappable()) return false;
  HVU_LOG(fLogger, 20, "CD says you can swap calls");
  fPreferredDriver->swapCalls(uuid);
  return true;
}

// ---- small switches and queries

void CallController::enableSilentHours(bool enabled, const std::string& client) {
  execute([this, enabled, client] {
    (void)client;  // the callback it once registered is no longer kept
    if (!getProductConfiguration().supportsVoice()) {
      HVU_LOG(fLogger, 40, "enableSilentHours was called but data only device, so ignoring");
      return;
    }
    HVU_LOG_STREAM(fLogger, 40) << "User requested to " << (enabled ? "en" : "dis")
                                << "able Do Not Disturb and registered a callback. This function is deprecated and "
                                   "we will ignore these values";
    fSilentHoursEnabled = enabled;
  });
}

bool CallController::isEmergencyCallActive() {
  // Answers from the stored flag rather than by searching fCurrentCalls, and reads it on the queue
  // so that it cannot race with a change there.
  return executeSync([this] { return fEmergencyCallActive; });
}

// ---- USSD replies

std::string CallController::getUssdString() {
  return executeSync([this] {
    // A caller cannot tell a missing service from one whose string is empty: both give "".
    if (!fUSSDService) return std::string();
    std::string text = fUSSDService->getUssdString();
    HVU_LOG_STREAM(fLogger, 40) << "User requested for ussd string. Returning: \"" << text << "\"";
    return text;
  });
}

bool CallController::isUssdResponseRequested() {
  return executeSync([this] { return fUSSDService && fUSSDService->isUssdResponseRequested(); });
}

void CallController::sendUssdResponse(const std::string& text) {
  execute([this, text] {
    if (fUSSDService) {
      // The service's state is reset before the reply is sent, and also when there is no driver to
      // send it. A missing service is only logged and does not stop the reply. cancelUssdSession
      // keeps the same order.
      fUSSDService->resetState();
    } else {
      HVU_LOG(fLogger, 80, "Asked to send USSD user response but USSDService is NULL");
    }
    if (!fPreferredDriver) return;
    HVU_LOG_STREAM(fLogger, 40) << "User responded to USSD request/ind with response: " << text;
    fPreferredDriver->sendUSSDUserReply(text);
  });
}

void CallController::cancelUssdSession() {
  execute([this] {
    if (fUSSDService) {
      fUSSDService->resetState();
    } else {
      HVU_LOG(fLogger, 80, "Asked to cancel USSD procedure but USSDService is NULL");
    }
    if (!fPreferredDriver) return;
    HVU_LOG(fLogger, 40, "User requested to cancel USSD procedure");
    fPreferredDriver->cancelUssdSession();
  });
}

// ---- clean-up of a finished call

void CallController::cleanUpCall(const CallUUIDRef& uuid) {
  execute([this, uuid] { cleanUpCall_sync(uuid); });
}

// An unknown UUID does not stop the clean-up: with other calls left the waiting ones are still
// dialled, and with an empty list the idle configuration is still restored, with a null `removed`.
void CallController::cleanUpCall_sync(const CallUUIDRef& uuid) {
  assertSynchronized();
  const std::string wanted = uuidToString(uuid);
  HVU_LOG_STREAM(fLogger, 40) << "Trying to clean up call " << wanted << ". fCurrentCalls has size "
                              << fCurrentCalls.size();
  // Keeps the call alive after the erase, as its number type, disconnect error and emergency flag
  // are read later.
  std::shared_ptr<Call> removed;
  auto found = fCurrentCalls.end();
  for (auto it = fCurrentCalls.begin(); it != fCurrentCalls.end(); ++it) {
    if (*it && !wanted.empty() && (*it)->getUUIDString() == wanted) found = it;  // the last entry counts
  }
  if (found == fCurrentCalls.end()) {
    HVU_LOG(fLogger, 80, "CurrentCalls does not contain call!");
  } else {
    removed = *found;
    HVU_LOG_STREAM(fLogger, 40) << "Removing call " << wanted << " from CurrentCalls list";
    fCurrentCalls.erase(found);
    HVU_LOG_STREAM(fLogger, 40) << "CurrentCalls list now contains " << fCurrentCalls.size() << " calls in it";
    // Comes after the erase because whether a handoff is possible depends on the calls still in
    // the list.
    setKeswoldCallHandoffPossible();
    // IMS or CS is told from the preferred driver, not from the removed call, so this must run
    // before lastCallEnded_sync switches the driver.
    event::call::end(fPreferredDriver && fPreferredDriver == fIMSDriver ? callList::IMS : callList::CS,
                     removed->getPhoneNumberType());
  }
  if (!fCurrentCalls.empty()) {
    // One of the remaining calls may be an emergency call that dialEmergencyCallEndingOthers left
    // undialled until others had ended; each removal gives it another chance.
    dialWaitingCalls();
    return;
  }
  lastCallEnded_sync(removed);
}

void CallController::lastCallEnded_sync(const std::shared_ptr<Call>& removed) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Last call so telling VC calls to go to ringing, if any");
  AlternateCallList::moveWaitingToRinging();
  if (DataServiceInterface* data = getDataServiceInterface()) data->setBlockInCallHandover(false);

  auto model = hvu::concurrency::Singleton<callList::model::CallState>::instance();
  // Must be decided before switchCommandDriver below. If IMS voice registration was lost while the
  // IMS driver was still preferred, the Stop status still goes to IMS here, and only then does the
  // switch choose fZalmerDriver.
  if (fPreferredDriver && fPreferredDriver == fIMSDriver) {
    // The VoIP and active flags live both in the shared model and in fCallState; change them
    // together or the two disagree.
    model->setVoIP(false);
    fCallState.fValue.voip = false;
    // An unknown call leaves no error to report.
    const ZIVError error = removed ? removed->getDisconnectErrorCode() : static_cast<ZIVError>(0);
    fIMSDriver->sendImsCallStatus(nas::ImsCallStatus::Stop, error);
  }
  model->setState(callList::model::CallState::kStateInactive);
  fCallState.fValue.active = false;

  // Registration at this moment picks the driver for the next call. fZalmerDriver can be null,
  // hence the check before the capabilities are reset below.
  switchCommandDriver(fIMSRegisteredForVoice ? std::shared_ptr<CallCommandDriver>(fIMSDriver) : fZalmerDriver, false);

  if (removed && removed->isEmergency() && carrierSupportsWifiCalling()) {
    HVU_LOG(fLogger, 40,
            "Previous call was an emergency call and this carrier supports Wifi Calling. Call ended so let's switch "
            "back the media stack to what the IMS APN needs.");
    if (fIMSDriver) fIMSDriver->setPreferredMediaStack(fPDPActiveOnIWLAN, 0);
    updateAudioInterruptionsForCalls_sync();
  }
  if (fWifiCallingForcedOff) {
    // The flag, set by a TTY dial over iWLAN, lasts until the last call is gone. Clearing it here
    // makes the context switch run once, not after every later call.
    fWifiCallingForcedOff = false;
    switchImsContextType(true, false);
  }
  // After the switch, so the reset reaches the driver that will carry the next call, not the one
  // that carried the last.
  if (fPreferredDriver) fPreferredDriver->resetCallCapabilities();
  fRadioModeAssertion.reset();
  // Kept last, so that what is published already has the active and VoIP flags cleared.
  publishCallState_sync();
}
