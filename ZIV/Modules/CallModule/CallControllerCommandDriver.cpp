// The call controller's half of the command drivers' and the audio driver's reports: each report
// becomes an event on the matching call, a change of the controller's state, a redial, or an
// answer to the driver's question. The drivers are made on the controller's queue and report
// there, so the controller's fields are read in place. A dead controller answers zero, false or
// empty; a report about a call that is not found logs and changes nothing.

#include <string>
#include <vector>

#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "ZIV/Modules/CallModule/AlternateCallList.h"
#include "ZIV/Modules/CallModule/CallAudioDriver.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/CallStateModel.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"
#include "ZIV/Modules/CallModule/USSDService.h"

namespace {

using CallList = std::vector<std::shared_ptr<Call>>;

// An error field that is present but holds kNoError does not count as an error, so both the
// presence and the value are tested.
bool carriesError(const CallInfo& info) { return info.fDisconnectError && *info.fDisconnectError != kNoError; }

// The calls a report names: the one with the record's UUID when it has one, else every call
// with the record's radio call id.
CallList callsOfRecord(CallController& c, const CallInfo& info) {
  // A UUID that matches nothing gives an empty list and does not fall back to the radio call id.
  // callEnded does fall back, and therefore has its own lookup.
  if (info.fUuid) {
    std::shared_ptr<Call> call = c.findCallByUUID(info.fUuid);
    return call ? CallList{call} : CallList{};
  }
  return c.findCallsByRadioCallId(info.fCallId);
}

}  // namespace

// Takes the driver's answer to a dial, good or bad. A valid id without an error is the success
// case and is passed to the call with gotCallId.
void CallControllerCommandDriverDelegate::dialError(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(info.fUuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Call Id " << uuidToString(info.fUuid) << " cannot be found. Unable to dial call.";
    return;
  }
  // Either sign is enough to fail the dial. A valid id with kNoError goes on to gotCallId; the
  // same id with another error, or an invalid id without one, ends the call.
  if (info.fCallId == kInvalidCallId || carriesError(info)) {
    HVU_LOG(fLogger, 80, "Dial Error, ending the call");
    // The causes are stored before callEnded, because the disconnect handling that follows reads
    // them from the call and not from this report.
    if (info.fDisconnectError) call->setDisconnectErrorCode(*info.fDisconnectError);
    call->setBasebandDisconnectCause(info.fBasebandDisconnectCause);
    call->callEnded();
    return;
  }
  call->gotCallId(info.fCallId);
}

// Follows up a call that was started from the SIM toolkit side and not by the controller. If no
// call has this radio id yet, one is created and listed; a known call only has its audio
// interruption updated.
void CallControllerCommandDriverDelegate::stkCallDialing(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByRadioCallId(info.fCallId);
  if (!call) {
    call = std::make_shared<Call>(static_cast<int32_t>(CallDirection::MobileOriginated), -1, "",
                                  c->fCallStatusDelegate);
    call->init(info.fPhoneNumber, false, false);
    if (c->fPreferredDriver) call->setCommandDriverType(c->fPreferredDriver->getCommandDriverType());
    // Set before addNewCall, so the call already has its final type when the controller takes it
    // in.
    call->setPhoneNumberType(PhoneNumberType::STK_QXDM);
    // The call must be listed before its state machine is started on the next line, because the
    // status delegate finds calls by UUID and ignores those it cannot find.
    c->addNewCall(call, info);
    call->stkCallDialing();
  }
  // The condition covers both the emergency test and the Wi-Fi calling test. An emergency that
  // meets both gives false for subtype Wifi and true for others. In the remaining cases the answer
  // is true only if the PDP is not active on IWLAN.
  const bool clientSetsUp = call->isEmergency() && c->emCallActiveOnSoSWhenCarrierSupportsWifiCalling()
                                ? call->getCallSubType() != PhoneCallSubType::Wifi
                                : !c->fPDPActiveOnIWLAN;
  c->updateAudioInterruptions_sync(call, clientSetsUp);
}

void CallControllerCommandDriverDelegate::callDialFailed(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return;
  HVU_LOG_STREAM(fLogger, 40) << "Call dial failed. Ending the call " << call->getUUIDString() << "!";
  call->callEnded();
}

void CallControllerCommandDriverDelegate::callAlerting(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  // An alerting report for an unknown radio id is dropped without a log line, and no call is
  // created for it.
  if (std::shared_ptr<Call> call = c->findCallByRadioCallId(info.fCallId)) call->callAlerting();
}

void CallControllerCommandDriverDelegate::callActive(CallInfo info, uint8_t sessionIsOwnStart) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (info.fUuid) {
    HVU_LOG_STREAM(fLogger, 20) << "Got Set Active request. Finding call by uuid, " << uuidToString(info.fUuid);
  } else {
    HVU_LOG_STREAM(fLogger, 20) << "Got Set Active request. Finding call by radio call id, " << info.fCallId;
  }
  // Without a UUID several calls may share one radio id, as merged calls can, and then the whole
  // group goes active.
  for (const std::shared_ptr<Call>& call : callsOfRecord(*c, info)) {
    HVU_LOG(fLogger, 20, "Call going to active (if not already active)");
    // Must be set before callActive: when the call goes active, setSessionStartTime reads this
    // flag to decide whose start time to use.
    call->setSessionStartIsOwnStart(sessionIsOwnStart != 0);
    call->setMultiParty(info.fMultiParty);
    call->callActive();
  }
}

// Ends the calls a report names, unless a failed emergency call on IMS can still be tried over CS.
// The causes are put on each call before it is ended, so the disconnect handling can report them.
void CallControllerCommandDriverDelegate::callEnded(CallInfo info, bool fallBackAllowed) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 20, "Got End request");
  CallList calls;
  if (info.fUuid) {
    if (std::shared_ptr<Call> call = c->findCallByUUID(info.fUuid)) {
      HVU_LOG_STREAM(fLogger, 20) << "Found a call with uuid, " << call->getUUIDString();
      const CallStatus status = call->getCallStatus();
      // All conditions are needed for the fallback. An emergency still alerting on IMS with a real
      // error and fallBackAllowed is redialed; the same call with kNoError, or already active, is
      // ended. The test of fIMSDriver keeps two null drivers from comparing as equal.
      if (call->isEmergency() && (status == CallStatus::kDialing || status == CallStatus::kAlerting) &&
          c->fIMSDriver && c->fPreferredDriver == c->fIMSDriver && carriesError(info) && fallBackAllowed) {
        HVU_LOG(fLogger, 40, "Emergency call did not go through, falling back to CS");
        triggerSilentRedialOverCS(info, SilentRedialOverCSReason::Unknown);
        // Leaves before handleCallEnded and callEnded, since the call is meant to live on over CS.
        return;
      }
      calls.push_back(call);
    }
  }
  // Reached with an empty list both when the report has no UUID and when its UUID is no longer
  // known, so the radio id gets a second chance here.
  if (calls.empty()) {
    HVU_LOG_STREAM(fLogger, 20) << "Did not find a call by uuid. Finding call by radio call id, " << info.fCallId;
    calls = c->findCallsByRadioCallId(info.fCallId);
  }
  // In airplane mode the end is expected. Replacing the error with kNoError keeps
  // checkDisconnectedErrorCode from asking for a log dump, unless the call had already stored an
  // error of its own.
  if (c->fAirplaneMode.get()) info.fDisconnectError = kNoError;
  // Told once per report, not once per call, and also when no matching call was found.
  if (c->fPreferredDriver) c->fPreferredDriver->handleCallEnded();
  for (const std::shared_ptr<Call>& call : calls) {
    HVU_LOG_STREAM(fLogger, 20) << "CmdDriverDelegate: Disconnect cause for this call is "
                                << ZIVErrorString(info.getDisconnectErrorCode());
    // The first error wins: a call that already holds kUserBusy keeps it when the report brings
    // something else. The baseband cause on the next line is overwritten in either case.
    if (!call->hasDisconnectErrorCode() && info.fDisconnectError) call->setDisconnectErrorCode(*info.fDisconnectError);
    call->setBasebandDisconnectCause(info.fBasebandDisconnectCause);
    call->callEnded();
  }
}

// Makes the reporting driver the preferred one and then adds the call. If a connected call already
// has the radio id, the report is treated as a repeat that may ring again or bring newer caller
// details.
void CallControllerCommandDriverDelegate::incomingCall(CallInfo info, std::shared_ptr<CallCommandDriver> driver) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (driver) {
    if (!c->fCurrentCalls.empty() && driver != c->fPreferredDriver) {
      HVU_LOG(fLogger, 80,
              "We have calls that are on another command driver, cleaning those calls up before switching command "
              "drivers");
      // Must come before the switch, because fPreferredDriver still points to the driver that owns
      // the old calls. After the switch the request would go to the new driver.
      if (c->fPreferredDriver) c->fPreferredDriver->endAllCalls();
    }
    // Done before the call is looked up or added, so a new incoming call is created with the
    // reporting driver already preferred.
    c->switchCommandDriver(driver, false);
  }
  std::shared_ptr<Call> call = c->findConnectedCallByRadioCallId(info.fCallId);
  if (!call) {
    c->addNewIncomingCall(info);
    return;
  }
  // A repeated report rings the call again only when the alternate list is empty and the call's
  // visibility has been decided. While it is still NotSet the call is left alone.
  if (AlternateCallList::callCount() == 0 && call->getVisibility() != CallVisibility::NotSet) {
    call->callIncoming();
  }
  const std::string name = call->getCallerName();
  const std::string number = call->getDialString();
  // The caller id is set again when either field differs. For example, a repeat that brings a name
  // for a call that had only a number passes, while an identical repeat changes nothing.
  if (name != info.fCallerName || number != info.fPhoneNumber) {
    HVU_LOG_STREAM(fLogger, 20) << "Setting caller id again for call. Previous caller name: \"" << name
                                << "\" Previous caller number: \"" << number << "\"";
    c->setCallerId_sync(info);
  }
}

void CallControllerCommandDriverDelegate::callWaiting(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  // The driver may repeat the indication; without this test the same radio call would be added a
  // second time.
  if (c->findCallByRadioCallId(info.fCallId)) {
    HVU_LOG(fLogger, 20, "This Call Waiting call already exists, ignoring indication");
    return;
  }
  c->addCallWaitingCall_sync(info);
}

void CallControllerCommandDriverDelegate::audioToneRelayChanged(CallInfo info, int32_t flag) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  // Here a UUID that finds nothing does fall back to the radio call id, unlike the lookup in
  // callsOfRecord.
  std::shared_ptr<Call> call = info.fUuid ? c->findCallByUUID(info.fUuid) : nullptr;
  if (!call) call = c->findCallByRadioCallId(info.fCallId);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Failed to find call with id: " << info.fCallId;
    return;
  }
  // Only the value 1 means relay; 0 and other numbers are treated as no relay.
  c->sendAudioToneRelay(flag == 1 ? AudioToneRelayFlag::Relay : AudioToneRelayFlag::NoRelay, call);
}

void CallControllerCommandDriverDelegate::mediaStatusChanged(int32_t, bool active) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  // The status is stored before the event goes out, so a client that asks on receiving the event
  // gets the new value.
  c->setMediaStatus(active);
  c->fNotifications->sendEvent(active ? kHvEventCallMediaStatusActive : kHvEventCallMediaStatusInactive);
}

void CallControllerCommandDriverDelegate::ussdResponse(bool responseRequested, const std::string& text,
                                                       int32_t encoding, bool success) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (!c->fUSSDService) {
    // Created on the first indication and then kept. The flag is 1 if there are calls at that
    // moment and 0 if not; it is not worked out again for later indications.
    c->fUSSDService = USSDService::create(static_cast<uint8_t>(!c->fCurrentCalls.empty()), c->fUSSDDelegate);
  }
  c->fUSSDService->handleUssdIndication(responseRequested, text, static_cast<USSDEncoding>(encoding), success);
}

// Unlike ussdResponse, this does not create the service: a send result belongs to a service that
// already exists, and without one it is dropped.
void CallControllerCommandDriverDelegate::ussdSendReply(const std::string& text, bool sessionEnded, bool success) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (!c->fUSSDService) {
    HVU_LOG(fLogger, 80, "Got a reply to a USSD Send but USSDService is NULL. Not handling it.");
    return;
  }
  c->fUSSDService->handleUssdSendResult(text, sessionEnded, success);
}

void CallControllerCommandDriverDelegate::callHoldStateChanged(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  if (info.fUuid) {
    HVU_LOG_STREAM(fLogger, 20) << "Got Hold/UnHold request. Finding call by uuid, " << uuidToString(info.fUuid);
  } else {
    HVU_LOG_STREAM(fLogger, 20) << "Got Hold/UnHold request request with no uuid. Finding call by radio call id, "
                                << info.fCallId;
    HVU_LOG(fLogger, 40, "Call going to held (ignoring if already held)");
  }
  // A record whose UUID matches no call leaves the list empty, so nothing is held. By radio id,
  // calls that share the id are held together.
  for (const std::shared_ptr<Call>& call : callsOfRecord(*c, info)) {
    call->setMultiParty(info.fMultiParty);
    call->callHeld();
  }
}

void CallControllerCommandDriverDelegate::callsMerged(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  // An invalid id means the report covers the whole list. The result is a copy in both cases, so
  // the loop does not depend on the controller's list staying unchanged while calls go active.
  const CallList calls = info.fCallId != kInvalidCallId ? c->findCallsByRadioCallId(info.fCallId) : c->fCurrentCalls;
  HVU_LOG(fLogger, 40, "Calls going to active (due to being merged!)");
  for (const std::shared_ptr<Call>& call : calls) {
    call->setMultiParty(true);
    call->callActive();
  }
}

void CallControllerCommandDriverDelegate::callControlFailed() {
  // The null call marks the failure as one that is not tied to a particular call.
  if (std::shared_ptr<CallController> c = controller()) c->sendCallControlError(nullptr, kUnknownError);
}

void CallControllerCommandDriverDelegate::callFrequencyLevelChanged(bool input, uint32_t callId, TsTypeRef level) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByRadioCallId(callId);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 20) << "Call Control frequency level update - unable to find call for callID " << callId;
    return;
  }
  c->fNotifications->sendCallFrequencyLevelUpdate(input, CallInfo(call->getCallInfo()), level);
}

bool CallControllerCommandDriverDelegate::areVoiceCallsAllowed() {
  std::shared_ptr<CallController> c = controller();
  return c && c->fVoiceCallsAllowed;
}

void CallControllerCommandDriverDelegate::callManagementStateChanged() {
  if (std::shared_ptr<CallController> c = controller()) c->sendCallManagementStateChange();
}

void CallControllerCommandDriverDelegate::setCallerId(CallInfo info) {
  if (std::shared_ptr<CallController> c = controller()) c->setCallerId_sync(info);
}

// Counts calls in whatever status they are, including those still waiting to dial, because it is
// simply the size of the current list.
uint32_t CallControllerCommandDriverDelegate::numberOfCurrentCalls() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return 0;
  const auto count = static_cast<uint32_t>(c->fCurrentCalls.size());
  HVU_LOG_STREAM(fLogger, 20) << "Number Of Current Calls Requested. Returning " << count;
  return count;
}

namespace {

// A null status selects the whole list. The records are copies, so the driver can keep or change
// them without touching the calls.
std::vector<CallInfo> recordsWithStatus(const CallList& calls, const CallStatus* status) {
  std::vector<CallInfo> records;
  for (const std::shared_ptr<Call>& call : calls) {
    if (!status || call->getCallStatus() == *status) records.push_back(call->getCallInfo());
  }
  return records;
}

// Gives the first match in list order. When it returns false, info has not been written and still
// holds what the caller put there.
bool firstWithStatus(const CallList& calls, CallStatus status, CallInfo& info) {
  for (const std::shared_ptr<Call>& call : calls) {
    if (call->getCallStatus() == status) {
      info = call->getCallInfo();
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<CallInfo> CallControllerCommandDriverDelegate::getActiveCalls() {
  std::shared_ptr<CallController> c = controller();
  // A local variable, because recordsWithStatus takes a pointer so that null can stand for no
  // filter.
  const CallStatus status = CallStatus::kActive;
  return c ? recordsWithStatus(c->fCurrentCalls, &status) : std::vector<CallInfo>{};
}

bool CallControllerCommandDriverDelegate::getWaitingCall(CallInfo& info) {
  std::shared_ptr<CallController> c = controller();
  return c && firstWithStatus(c->fCurrentCalls, CallStatus::kWaiting, info);
}

bool CallControllerCommandDriverDelegate::getAlertingCall(CallInfo& info) {
  std::shared_ptr<CallController> c = controller();
  return c && firstWithStatus(c->fCurrentCalls, CallStatus::kAlerting, info);
}

std::vector<CallInfo> CallControllerCommandDriverDelegate::getHeldCalls() {
  std::shared_ptr<CallController> c = controller();
  const CallStatus status = CallStatus::kHeld;
  return c ? recordsWithStatus(c->fCurrentCalls, &status) : std::vector<CallInfo>{};
}

bool CallControllerCommandDriverDelegate::getCallInfo(const CallUUIDRef& uuid, CallInfo& info) {
  std::shared_ptr<CallController> c = controller();
  // A null UUID is refused up front, so it is not turned into text and compared with the calls.
  if (!c || !uuid) return false;
  const std::string wanted = uuidToString(uuid);
  for (const std::shared_ptr<Call>& call : c->fCurrentCalls) {
    // Compares the text forms of the UUIDs, so two different UUID objects with the same value
    // match.
    if (call->getUUIDString() == wanted) {
      info = call->getCallInfo();
      return true;
    }
  }
  return false;
}

std::vector<CallInfo> CallControllerCommandDriverDelegate::getAllCalls() {
  std::shared_ptr<CallController> c = controller();
  return c ? recordsWithStatus(c->fCurrentCalls, nullptr) : std::vector<CallInfo>{};
}

void CallControllerCommandDriverDelegate::cleanUpAllCalls(std::shared_ptr<CallCommandDriver> driver) {
  std::shared_ptr<CallController> c = controller();
  // Only the preferred driver may clear the calls. A late report from a driver that has been
  // replaced is ignored, so the calls of its successor survive.
  if (c && driver && driver == c->fPreferredDriver) c->cleanUpAllCalls();
}

// Moves a call to CS without telling the user. An undetected emergency is parked until the other
// calls are out of the way; for other reasons the redial is tried at once.
void CallControllerCommandDriverDelegate::triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 40) << "Trigger silent redial over CS because " << asString(reason);
  std::shared_ptr<Call> call = c->findCallByUUID(info.fUuid);
  if (!call) {
    HVU_LOG(fLogger, 80, "triggerSilentRedialOverCS couldn't find call to redial over CS");
    return;
  }
  if (reason == SilentRedialOverCSReason::UndetectedEmergency) {
    HVU_LOG(fLogger, 40,
            "triggerSilentRedialOverCS: This call is emergency. Possible other calls to end. Redial over CS later");
    // The flag must be set before redial. When the call comes back to handleWaitingToDial as a
    // normal type, the flag is what keeps it parked instead of dialed.
    call->setRedialOverCSPending(true);
    call->redial();
    c->dialEmergencyCallEndingOthers(call);
    return;
  }
  submitKeswoldHandoffMetric(0, call->getUUIDString(), call);
  HVU_LOG(fLogger, 40, "triggerSilentRedialOverCS: Redial now");
  // A failed redial is only logged here; this method does not end the call.
  if (!c->redialCallOverCS(call, reason)) HVU_LOG(fLogger, 80, "Silent redial over CS failed");
}

// Handles two requests. With the reason Redial, an emergency that failed on CS is tried over IMS;
// with another reason, a call turned out to be an emergency and is dialed as one. What is not
// allowed is ended at the bottom.
void CallControllerCommandDriverDelegate::triggerSilentRedialOverIMS(CallInfo info, SilentRedialOverIMSReason reason) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  const bool redial = reason == SilentRedialOverIMSReason::Redial;
  HVU_LOG_STREAM(fLogger, 40) << "Emergency call dial failed with reason " << asString(reason)
                              << (redial ? " over CS" : "") << ", trying over IMS";
  std::shared_ptr<Call> call = c->findCallByRadioCallId(info.fCallId);
  if (!redial) {
    HVU_LOG(fLogger, 40, "Got redial over IMS for an emergency call that was not marked as emergency. Setting the type.");
    // Done before the isEmergency test below, which ends a call that does not count as an
    // emergency.
    if (call) call->setPhoneNumberType(PhoneNumberType::Emergency);
  }
  if (!call) {
    HVU_LOG(fLogger, 80, "triggerSilentRedialOverIMS couldn't find call to redial over IMS. Doing nothing.");
    return;
  }
  // The radio side has already dropped the call, so keeping it here would leave an entry with
  // nothing behind it.
  if (!call->isEmergency()) {
    HVU_LOG(fLogger, 80,
            "Silent redial over IMS requested for a call that's not an emergency call. Cleaning up the call since the "
            "call is ended on BB side.");
    call->callEnded();
    return;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Redial call over IMS requested for emergency call " << call->getUUIDString();
  const CallStatus status = call->getCallStatus();
  bool allowed = true;
  // Being on IMS already blocks only the Redial case. A call that is now marked as an emergency
  // may be on IMS and still be dialed there again.
  if (redial && call->getCommandDriverType() == CallCommandDriverType::IMS) {
    HVU_LOG(fLogger, 80, "Ignoring triggerSilentRedialOverIMS for a call thats already dialed over IMS!");
    allowed = false;
  } else if (status != CallStatus::kWaitingToDial && status != CallStatus::kDialing) {
    // Only a call that has not got past dialing may be redialed. One that is alerting or active,
    // for example, is refused here.
    HVU_LOG_STREAM(fLogger, 80) << "Cannot redial call over IMS. Call has status of " << asString(status);
    allowed = false;
  } else if (c->determineEmergencyDialMethod(redial, call) != CallCommandDriverType::IMS) {
    HVU_LOG(fLogger, 80, "Call is not allowed to be redialed over IMS. Not redialing.");
    allowed = false;
  }
  // No driver switch or call state update takes place on this path; the call just starts its
  // dialing again with its new type.
  if (!redial && allowed) {
    HVU_LOG_STREAM(fLogger, 50) << "Dialing the call, " << call->getUUIDString() << ", as emergency over IMS";
    call->redial();
    return;
  }
  // Stops a call from bouncing between the networks. A call first dialed on IMS, moved to CS by
  // callEnded and failing there too would otherwise return to IMS; here it is refused and ended.
  if (redial && call->getFirstDialCommandDriverType() == CallCommandDriverType::IMS) {
    HVU_LOG(fLogger, 40, "Call was already over IMS at one point. Not redialing over IMS.");
    allowed = false;
  }
  if (redial && allowed) {
    HVU_LOG_STREAM(fLogger, 50) << "Redialing the call, " << call->getUUIDString() << ", over IMS";
    // Has to happen before redial, because handleWaitingToDial and dial both work with
    // fPreferredDriver and would otherwise use the old driver again.
    c->switchCommandDriver(c->fIMSDriver, false);
    c->setCallSubTypeForNewCall(call);
    hvu::concurrency::Singleton<callList::model::CallState>::instance()->setVoIP(true);
    // The controller's own copy is changed along with the shared model, and before
    // publishCallState_sync, so the published state already shows VoIP.
    c->fCallState.fValue.voip = true;
    // The CS call event is closed before the IMS one is opened, so the same call is not counted as
    // running on both.
    event::call::end(callList::CS, call->getPhoneNumberType());
    event::call::start(callList::IMS, call->getPhoneNumberType());
    c->publishCallState_sync();
    call->redial();
    return;
  }
  HVU_LOG(fLogger, 40, "Call is not allowed to be redialed over IMS. Ending it.");
  call->callEnded();
}

std::shared_ptr<CallAudioDriver> CallControllerCommandDriverDelegate::getAudioDriver() {
  std::shared_ptr<CallController> c = controller();
  return c ? c->fAudioDriver : nullptr;
}

void CallControllerCommandDriverDelegate::setCallSubTypeForAllCalls(PhoneCallSubType subType) {
  if (std::shared_ptr<CallController> c = controller()) c->setCallSubTypeForAllCalls(subType);
}

void CallControllerCommandDriverDelegate::dialNewCallForATCommands(CallInfo info) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 40) << "dialNewCallForATCommands dialing: " << info.fPhoneNumber;
  // Behind the work already queued.
  std::weak_ptr<CallController> weak = c;
  // The block holds a weak reference and its own copy of the number. Queued work therefore does
  // not keep the controller alive, and if the controller is gone by then, nothing is dialed.
  c->execute([weak, number = info.fPhoneNumber] {
    if (std::shared_ptr<CallController> self = weak.lock()) {
      self->processDial_sync(number, "", false, -1, kWdCallSourceModeNormal, false, nullptr);
    }
  });
}

// Releases calls that were parked while an emergency mode was on. The flag only chooses the
// wording of the log; both modes are handled alike.
void CallControllerCommandDriverDelegate::emergencyModeExited(bool ecbm) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  const char* mode = ecbm ? "ECBM" : "IMS Emergency Mode";
  // Works on a copy, because okToDial drives the call's state machine, which may end a call and
  // change the controller's list during the loop.
  const CallList calls = c->fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) {
    // IMS calls and emergencies are passed over; the remaining ones, such as a normal CS call
    // parked by handleWaitingToDial, are told to dial.
    if (call->getCommandDriverType() == CallCommandDriverType::IMS || call->isEmergency()) {
      HVU_LOG_STREAM(fLogger, 40) << mode << " exited but " << call->getUUIDString()
                                  << " will be dialed over SIP. Not doing anything.";
      continue;
    }
    HVU_LOG_STREAM(fLogger, 40) << mode << " exited so telling " << call->getUUIDString() << " to go to dialing!";
    call->okToDial();
  }
}

uint32_t CallControllerCommandDriverDelegate::trafficChannelRequested() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return 0;
  // With no calls the answer is kInvalidCallId, while a dead controller answers 0. With several
  // calls it is the id of the first in the list.
  const uint32_t id = c->fCurrentCalls.empty() ? kInvalidCallId : c->fCurrentCalls.front()->getCallId();
  HVU_LOG_STREAM(fLogger, 20) << "Traffic Channel Requested. Returning " << id;
  return id;
}

void CallControllerCommandDriverDelegate::holdUnholdFailed() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 40, "Hold or Unhold failed, so forcing a notification of current state again");
  // Copied for the same reason as in emergencyModeExited: the calls react while the loop is
  // running. Each call is told, because the report does not say which hold failed.
  const CallList calls = c->fCurrentCalls;
  for (const std::shared_ptr<Call>& call : calls) call->callHoldFailure();
}

void CallControllerCommandDriverDelegate::callWaitingToneIndication() {
  // The next tone, if one is left, plays.
  if (std::shared_ptr<CallController> c = controller()) c->sendCallWaitingTone(0);
}

void CallControllerCommandDriverDelegate::dtmfTonesFinished() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  for (const std::shared_ptr<Call>& call : c->fCurrentCalls) {
    // Only the first call has digits stored for after the connect, so the search stops at it. If
    // no call carries the mark, nothing happens.
    if (call->isFirstCall()) {
      call->processRemainingDtmf();
      return;
    }
  }
}
