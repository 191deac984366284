// The call controller's answers to the call-status machines of its calls: when a call may dial
// and how, what a status change tells clients, and what a disconnect cleans up, reports and
// dumps. Everything runs on the controller's queue (the machines fire there), so the controller's
// fields are read in place. A dead controller or a call that is not found does nothing.

#include <string>

#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/CallCommandDriver.h"
#include "ZIV/Modules/CallModule/CallConfigFlags.h"
#include "ZIV/Modules/CallModule/CallController.h"
#include "ZIV/Modules/CallModule/CallControllerDelegates.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Source/Common/AlertNotification.h"
#include "ZIV/Source/Common/ZIVEvent.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kModelMaskCSCalls = 0x1000;
constexpr uint32_t kUncipheredConnectionMetric = 0x80100;
constexpr uint32_t kCallBarredAlertSeconds = 120;
// Passed in milliseconds to the dump request, while the log line divides it by 1000, so 10000 is
// reported as 10 seconds.
constexpr int32_t kDumpDelayMilliseconds = 10000;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Types that take the ordinary dial path in handleWaitingToDial. A type that is neither listed
// here nor an emergency is ended there instead of being dialed, so a new dialable type has to be
// added to this test.
bool isNormalLike(PhoneNumberType type) {
  return type == PhoneNumberType::Normal || type == PhoneNumberType::OTASP || type == PhoneNumberType::Voicemail ||
         type == PhoneNumberType::WPS;
}

}  // namespace

// Decides what happens to a call that is ready to dial. A path either tells the call okToDial,
// ends it, hands it to the emergency dialing code, or simply returns. A plain return leaves the
// call in WaitingToDial, and some later event has to move it on.
void CallControllerCallStatusDelegate::handleWaitingToDial(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Call " << uuidToString(uuid) << " cannot be found. Unable to dial call.";
    return;
  }
  const PhoneNumberType type = call->getPhoneNumberType();
  if (isNormalLike(type)) {
    // The CS checks matter only while the Zalmer driver is the preferred one; with another driver
    // neither test is evaluated. The call is ended here, not parked, so it does not sit in
    // WaitingToDial.
    if (c->fPreferredDriver == c->fZalmerDriver &&
        (c->isCSCallBlocked(true) || !modelMaskContains(kModelMaskCSCalls))) {
      HVU_LOG_STREAM(fLogger, 80) << "CS Calls are blocked, not allowing dialing call over CS: " << call->getUUIDString();
      call->callEnded();
      return;
    }
    // In this mode the call gets an event but neither okToDial nor callEnded, so it stays parked.
    // emergencyModeExited is what later sends okToDial to calls that are not on IMS and are not
    // emergencies.
    if (e911::EmergencyCallManager::instance()->getSipEmergencyMode() == 1 &&
        call->getCommandDriverType() == CallCommandDriverType::Zalmer) {
      event::CSCallDuringE911State();
      return;
    }
    // The flag is set by triggerSilentRedialOverCS for an emergency that was dialed as a normal
    // call. Giving okToDial here would dial it before the other calls have ended.
    if (call->isRedialOverCSPending()) {
      HVU_LOG(fLogger, 40, "Normal call treated as emergency. Parking it in WaitingToDial till all calls end.");
      return;
    }
    // The driver has the last word: if prepareToDial returns false, or there is no preferred
    // driver, the call gets no okToDial and remains waiting. The driver is handed a copy of the
    // call's record.
    if (c->fPreferredDriver && c->fPreferredDriver->prepareToDial(CallInfo(call->getCallInfo()))) call->okToDial();
    return;
  }
  if (call->isEmergency()) {
    // All three conditions must hold for the emergency call to wait: the assertion is held, the
    // product switches radio modes, and the logical mode is not yet 1. If one of them fails,
    // dialing goes on at once.
    if (c->fRadioModeAssertion && getProductConfiguration().radioSimModeSwitching() &&
        static_cast<uint32_t>(c->fRadioSimModeLogical.get()) != 1) {
      HVU_LOG(fLogger, 40, "Waiting to transition to single radio mode before dialing emergency call");
      return;
    }
    // Stays empty when there is no preferred driver. An empty value fails the IMS comparison below
    // and records no first driver, yet the call still goes on to dialEmergencyCallEndingOthers.
    std::optional<CallCommandDriverType> driverType;
    if (c->fPreferredDriver) driverType = c->fPreferredDriver->getCommandDriverType();
    const PhoneCallSubType subType = call->getCallSubType();
    bool pdnRequested = false;
    // Only an emergency call over IMS with one of these two subtypes depends on the emergency PDN.
    // Other drivers and subtypes skip the block and dial directly.
    if (driverType == CallCommandDriverType::IMS &&
        (subType == PhoneCallSubType::VoLTE || subType == PhoneCallSubType::SOSAPNCall)) {
      auto manager = e911::EmergencyCallManager::instance();
      if (c->shouldRequestEmergencyPdn()) {
        HVU_LOG(fLogger, 40,
                "Dialing a VoLTE E911 call. Requesting to get the SOS PDN up asynchronously. Call is in WaitingToDial "
                "until we get a response about PDN.");
        // The argument says whether this call already has a first dial driver on record. It must
        // be read before the driver is recorded further down, or a first attempt would look like a
        // repeated one.
        manager->prepareForEmergencyCall(call->getFirstDialCommandDriverType().has_value());
        pdnRequested = true;
      } else {
        HVU_LOG(fLogger, 40, "SOS APN is already up. Do not need to bring it up again. Set subtype and dial away.");
        // Read once and used twice, so that the subtype and the dial preparation agree on the
        // transport. With the PDN over Wi-Fi the call becomes Wifi and is prepared with true;
        // otherwise it becomes VoLTE and is prepared with false.
        const bool overWifi = manager->isEmergencyPdnOverWifi();
        c->updateCallSubType(call, overWifi ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE);
        c->prepareEmergencyDialOverIMS(call, overWifi);
      }
    }
    // triggerSilentRedialOverIMS reads this later to refuse a redial over IMS for a call that was
    // first dialed there.
    if (driverType) call->setFirstDialCommandDriverType(*driverType);
    // While the PDN request is outstanding the call must not dial. It stays in WaitingToDial, and
    // the answer about the PDN has to resume it.
    if (!pdnRequested) c->dialEmergencyCallEndingOthers(call);
    return;
  }
  HVU_LOG_STREAM(fLogger, 80) << "Not dialing out to BB because it is an invalid call type, " << asString(type);
  call->callEnded();
}

// Last check before dialing; false means the call must not go out. A missing controller or call
// counts as a refusal.
bool CallControllerCallStatusDelegate::shouldDial(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) {
    HVU_LOG(fLogger, 80, "shouldDial is returning false since the controller's dead! ");
    return false;
  }
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG(fLogger, 80, "shouldDial is returning false since we can't find the created call! ");
    return false;
  }
  // Comes before the subscriber and SIM tests, so an emergency call is let through even with no
  // subscriber running or a SIM that is not ready.
  if (call->isEmergency()) return true;
  // Products without voice support skip the subscriber and SIM tests altogether, and their calls
  // are allowed.
  if (getProductConfiguration().fSupportsVoice) {
    std::shared_ptr<SubscriberInterface> subscriber = getSubscriberInterface();
    if (!subscriber) {
      HVU_LOG(fLogger, 80, "Primary device and subscriber is not running. Call cannot be dialed. Disconnecting.");
      return false;
    }
    // Zero is the one readiness value that lets a call through; other values refuse it.
    if (subscriber->getSimReadinessForCalls() != 0) {
      HVU_LOG(fLogger, 80, "Primary device. Call cannot be dialed with SIM in this state. Disconnecting.");
      return false;
    }
  }
  return true;
}

// Hands the call to the preferred driver. The driver's answer does not come back from this method:
// dialError later delivers either the radio call id or the failure.
void CallControllerCallStatusDelegate::dial(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 20) << "Dialing out the call " << uuidToString(uuid) << " to the command driver...";
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Call Id " << uuidToString(uuid) << " cannot be found. Unable to dial call.";
    return;
  }
  HVU_LOG_STREAM(fLogger, 20) << "Found the call. Dial " << call->getDialString();
  // Marks the emergency as begun before the driver is asked to dial. processCallDisconnect makes
  // the matching call with false.
  if (call->isEmergency()) c->setEmergencyCallStatus(true, call);
  // A copy, so that the override below changes only what the driver dials. If the call holds
  // number A and the override is B, the driver gets B while the call object still shows A.
  CallInfo info = call->getCallInfo();
  const std::string& override = call->getDialNumberOverride();
  if (!override.empty()) {
    HVU_LOG_STREAM(fLogger, 40) << "Even though call object says phone number is " << info.fPhoneNumber
                                << ", the actual number to be dialed is " << override;
    info.fPhoneNumber = override;
  }
  if (!c->fPreferredDriver) {
    HVU_LOG(fLogger, 80, "Invalid preferred command driver in CallStatusDelegate::dial");
    return;
  }
  c->fPreferredDriver->dial(info);
}

// Stores the new status on the call, then tells clients about it. Handoff availability is
// refreshed before the call event goes out, so a client that reacts to the event by asking gets
// the refreshed answer.
void CallControllerCallStatusDelegate::updateCallStatus(CallStatus status, const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 40) << "Update call status for call " << uuidToString(uuid) << " to " << asString(status);
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return;
  // Stored ahead of the visibility test: an invisible call keeps an accurate status, although
  // clients hear nothing of it and the handoff state is not refreshed.
  call->setCallStatus(status);
  if (call->getVisibility() != CallVisibility::Visible) {
    HVU_LOG_STREAM(fLogger, 40) << "This call, " << call->getUUIDString()
                                << ", is invisible, not sending call status changed notifications!";
    return;
  }
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kCallStateChangeNotification));
  c->setKeswoldCallHandoffPossible();
  // Alerting has an event of its own; the other statuses share the general one, and a client reads
  // the status from the call.
  c->sendCallEvent(status == CallStatus::kAlerting ? kHvEventCallStatusBecameAlerting : kHvEventCallStatus, call);
}

// Goes back through the UUID lookup instead of using the given object, so a call the controller no
// longer finds is left unchanged.
void CallControllerCallStatusDelegate::updateCallStatusForCall(CallStatus status, const std::shared_ptr<Call>& call) {
  if (call) updateCallStatus(status, call->getCallInfo().fUuid);
}

void CallControllerCallStatusDelegate::handleAnswerWaitingHoldOther(const CallUUIDRef& uuid,
                                                                     const std::string& audioSource) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 20, "Going to answer waiting call and place other calls on hold");
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG(fLogger, 80, "handleAnswerWaitingHoldOther couldn't find a call");
    return;
  }
  // Set before the answer is started, so the source is in place when the call is answered. An
  // empty string means no choice was made and keeps the earlier source.
  if (!audioSource.empty()) call->setAudioSource(audioSource);
  c->answerWaitingHoldOther_sync(uuid);
}

// The UUID is unused, because the driver acts on the waiting and active calls as a whole.
// endedActiveCalls is filled in by the driver; without a controller or driver it keeps the value
// the caller gave it.
void CallControllerCallStatusDelegate::handleAnswerWaitingEndActive(const CallUUIDRef&, int32_t& endedActiveCalls) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 20, "Going to answer waiting call and end active call");
  if (c->fPreferredDriver) c->fPreferredDriver->answerWaitingEndActive(endedActiveCalls);
}

void CallControllerCallStatusDelegate::answerCall(const CallUUIDRef& uuid, const std::string& audioSource) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 20) << "Going to answer incoming/waiting call: " << uuidToString(uuid);
  c->answerIncomingCall_sync(uuid, audioSource);
}

// Runs the whole end of a call in a fixed order: final data on the call, driver statistics,
// emergency state, cause code, status change, audio end, and cleanup. The later steps read what
// the earlier ones stored.
void CallControllerCallStatusDelegate::processCallDisconnect(const CallUUIDRef& uuid, bool endAudio,
                                                              bool mobileOriginatedEnd) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 40) << "Processing the call disconnect " << uuidToString(uuid)
                              << " and sending notification to clients with endAudio: " << boolText(endAudio)
                              << ", MO End: " << boolText(mobileOriginatedEnd);
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return;
  call->setMobileOriginatedCallEnd(mobileOriginatedEnd);
  call->setCallStatus(CallStatus::kDisconnected);
  // The end time is stamped before getCallDuration is read below, so the statistics are taken from
  // a call that has already ended.
  call->setEndTime();
  if (c->fPreferredDriver) {
    // The duration is put into a copy made for the driver's statistics; the call's own record is
    // not altered.
    CallInfo info = call->getCallInfo();
    info.fDuration = call->getCallDuration();
    c->fPreferredDriver->recordDisconnectStats(info);
  }
  // A blocked emergency call skips both steps, so its end does not change the controller's
  // emergency status or reach the emergency manager.
  if (call->isEmergency() && !call->isBlocked()) {
    e911::EmergencyCallManager::instance()->callEnded();
    c->setEmergencyCallStatus(false, call);
  }
  checkDisconnectedErrorCode(uuid);
  // A stored kNoError is treated like no code at all. For example, kUserBusy sends the cause
  // event, while kNoError or an unset code goes straight on to the status update.
  if (call->hasDisconnectErrorCode() && call->getDisconnectErrorCode() != kNoError) {
    HVU_LOG(fLogger, 20, "Disconnect cause is not NoError, so sending kHvEventCallCauseCode");
    event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kCallDisconnectedCauseNotification));
    c->sendCallEvent(kHvEventCallCauseCode, call);
  }
  // The status is already stored above; this pass is there for the client notifications. It
  // follows the cause code, so clients learn why the call ended before they learn that it is
  // disconnected.
  updateCallStatus(CallStatus::kDisconnected, uuid);
  if (endAudio) {
    HVU_LOG(fLogger, 40, "Must send this audio ended notification now since we are not playing any tones here");
    c->sendCallEvent(kHvEventCallDropToneComplete, call);
  }
  // Has to stay last: checkDisconnectedErrorCode and updateCallStatus find the call by UUID and
  // would do nothing once it is gone from the controller.
  c->cleanUpCall(uuid);
}

// Sorts the disconnect error into three groups: expected endings that need no action, call barring
// that may show an alert, and the rest, which request a log dump.
void CallControllerCallStatusDelegate::checkDisconnectedErrorCode(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG(fLogger, 80, "Call not found when in checkDisconnectedErrorCode");
    return;
  }
  // A call without a code is treated as kNoError and so leaves through the first group below.
  const ZIVError error = call->hasDisconnectErrorCode() ? call->getDisconnectErrorCode() : kNoError;
  switch (error) {
    case kNoError:
    case kUserBusy:
    case kAnsweredElsewhere:
    case kCallHandedToAnotherDevice:
      return;
    // Barring returns whether or not the carrier flag allows the alert, so it does not lead to a
    // dump. The flag must be explicitly true; an unset flag shows nothing.
    case kOperatorDeterminedBarring:
      if (callcfg::carrierFlag("ShowCallBarring") == callcfg::CarrierFlag::kTrue) {
        // Shown with its time-out; nobody waits for the answer.
        TsUserNotificationRef alert =
            createAlertNotificationOptional(kCallBarredAlertSeconds, TSSTR(""), TSSTR("Call Barred"), nullptr);
        if (alert) TsUserNotificationRelease(alert);
      }
      return;
    default:
      break;
  }
  ZIVRadioModule* radio = getRadioModule();
  if (!radio) return;
  const std::string reason = std::string("Call disconnected unexpectedly with error ") + ZIVErrorString(error);
  HVU_LOG_STREAM(fLogger, 80) << reason << ". Delaying for " << kDumpDelayMilliseconds / 1000
                              << " seconds and then dumping ZIV logs!";
  // The delay goes in the first integer; a module that ignores it dumps at once.
  radio->requestDumpState(reason.c_str(), false, kDumpDelayMilliseconds, 0);
}

void CallControllerCallStatusDelegate::endCall(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG_STREAM(fLogger, 20) << "CallStatusDelegate: Going to end this call: " << uuidToString(uuid);
  c->endThisCall_sync(uuid);
}

// Rejects an incoming call through the preferred driver and picks the reason to report. Without a
// preferred driver nothing is sent.
void CallControllerCallStatusDelegate::sendToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered) {
  std::shared_ptr<CallController> c = controller();
  if (!c || !call) return;
  const bool telephony = call->getCallSubType() == PhoneCallSubType::Telephony;
  // On a device without voice support, a CS call returns before a driver is involved, even when
  // the user triggered the request.
  if (!getProductConfiguration().fSupportsVoice && telephony) {
    HVU_LOG(fLogger, 50,
            "CS Call and data only device and incoming calls allowed. Always let the call ring through invisibly");
    return;
  }
  auto status = PhoneServicesInterface::getInstance()->getCapabilityStatus(PhoneServicesInterface::kServiceKeswold);
  // The capability status can be null, hence the test before its flag is read. Telephony calls are
  // excluded, so they are not reported as deferred.
  const bool deferToSecondary = status && status->flag && !telephony;
  if (!c->fPreferredDriver) return;
  // DoNotDisturb is what remains when no test below matches. The order sets the priority: a
  // blocked call that the user also declined is reported as UserTriggered, not as BlockedCall.
  VoicemailReason reason = VoicemailReason::DoNotDisturb;
  if (userTriggered) {
    reason = VoicemailReason::UserTriggered;
  } else if (deferToSecondary) {
    reason = VoicemailReason::DeferToSecondary;
  } else if (call->isBlocked()) {
    reason = VoicemailReason::BlockedCall;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Sending incoming call " << call->getUUIDString() << " to voicemail";
  c->fPreferredDriver->sendToVoicemail(call->getCallInfo().fUuid, reason);
}

// Asks the driver for the ending tones and then announces the audio relay. The relay event goes
// out even when there is no preferred driver.
void CallControllerCallStatusDelegate::sendEndingAudioTones(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) {
    HVU_LOG_STREAM(fLogger, 80) << "Bad call " << uuidToString(uuid) << " when sending audio tones";
    return;
  }
  HVU_LOG_STREAM(fLogger, 20) << "Send ending audio tones for call info: " << asString(call->getCallInfo());
  if (c->fPreferredDriver) c->fPreferredDriver->sendEndingAudioTones(CallInfo(call->getCallInfo()));
  c->sendAudioToneRelay(AudioToneRelayFlag::Relay, call);
}

// Stamps a call's times when it goes active. The session start may differ from the call's own
// start when the call joins a session that was already running.
void CallControllerCallStatusDelegate::setSessionStartTime(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 40, "Setting start time for call that just went active");
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return;
  call->setStartTimes();
  // Takes the start of the first call in the list. If that call started at 100 and this one at
  // 160, this call keeps start time 160 but gets session start 100. If this call is the first, the
  // value is its own.
  if (!call->getSessionStartIsOwnStart() && !c->fCurrentCalls.empty()) {
    const uint32_t first = c->fCurrentCalls.front()->getStartTime();
    HVU_LOG_STREAM(fLogger, 20) << "Controller: session start time is not same as start time, so set it to " << first;
    call->setSessionStartTime(first);
  } else {
    HVU_LOG(fLogger, 20, "Session start time is the same as start time. Already set in call");
  }
}

void CallControllerCallStatusDelegate::setAudioSourceForAnsweredCall(const CallUUIDRef& uuid,
                                                                      const std::string& audioSource) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  HVU_LOG(fLogger, 40, "Setting the audio source for the call that's being answered");
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (call && !audioSource.empty()) call->setAudioSource(audioSource);
}

// OTASP calls count as having an id even while theirs is still kInvalidCallId, so code that waits
// for an id does not hold them up.
bool CallControllerCallStatusDelegate::hasRadioCallId(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return false;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return false;
  return call->getCallId() != kInvalidCallId || call->getPhoneNumberType() == PhoneNumberType::OTASP;
}

// Answers true when the controller or the call is missing, so an unknown call is treated as
// visible and not as hidden.
bool CallControllerCallStatusDelegate::isCallVisible(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return true;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  if (!call) return true;
  const bool visible = call->getVisibility() == CallVisibility::Visible;
  HVU_LOG_STREAM(fLogger, 20) << "Is this call visible right now? " << boolText(visible);
  return visible;
}

void CallControllerCallStatusDelegate::dialWaitingCalls() {
  if (std::shared_ptr<CallController> c = controller()) c->dialWaitingCalls();
}

void CallControllerCallStatusDelegate::sendPendingDTMFDigits(const CallUUIDRef& uuid) {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  std::shared_ptr<Call> call = c->findCallByUUID(uuid);
  // Only the call marked as first plays its stored digits; dtmfTonesFinished uses the same mark to
  // find the call to continue with.
  if (!call || !call->isFirstCall()) return;
  HVU_LOG(fLogger, 40, "Call went to active and is the first call, send DTMF tones, if any");
  // The callback is bound to the radio call id as it is now, so the call must already have its id.
  // It is handed over together with the controller's queue.
  call->startDtmfAfterConnect(c->makeSendDigitsCallback_sync(call->getCallId()), c->getQueue());
}

namespace {

// DTMF now: always outside dialling; while dialling only on IMS with pre-alerting DTMF.
bool dtmfAllowedNow(const Call& call) {
  if (call.getCallStatus() != CallStatus::kDialing) return true;
  // The configuration flag is read only for a dialing call on IMS. A dialing call on another
  // driver is refused without looking at it.
  return call.getCommandDriverType() == CallCommandDriverType::IMS && callcfg::imsVoiceFlag("PreAlertingDTMFSupported", false);
}

}  // namespace

void CallControllerCallStatusDelegate::sendDTMFDigit(const std::shared_ptr<Call>& call, char digit) {
  std::shared_ptr<CallController> c = controller();
  if (!c || !call || !c->fPreferredDriver) return;
  if (!dtmfAllowedNow(*call)) {
    HVU_LOG(fLogger, 100, "Send DTMF failed for call %u at this time", call->getCallId());
    return;
  }
  c->fPreferredDriver->startDTMFDigit(digit, call->getCallId(), call->getDtmfType());
}

// Uses the same gate as sendDTMFDigit, so while the call's state stays the same, a digit that was
// refused has its stop refused as well.
void CallControllerCallStatusDelegate::stopDTMFDigit(const std::shared_ptr<Call>& call) {
  std::shared_ptr<CallController> c = controller();
  if (!c || !call || !c->fPreferredDriver) return;
  if (!dtmfAllowedNow(*call)) {
    HVU_LOG(fLogger, 100, "Stop DTMF is not allowed for call %u at this time", call->getCallId());
    return;
  }
  c->fPreferredDriver->stopDTMFDigit(call->getCallId(), call->getDtmfType());
}

void CallControllerCallStatusDelegate::cleanUpCall(const std::shared_ptr<Call>& call) {
  std::shared_ptr<CallController> c = controller();
  if (c && call) c->cleanUpCall(call->getCallInfo().fUuid);
}

void CallControllerCallStatusDelegate::sendCallWaitingTone(int32_t value) {
  if (std::shared_ptr<CallController> c = controller()) c->sendCallWaitingTone(value);
}

// The controller is used only as a sign that the module is still alive; the metric itself is built
// from the call.
void CallControllerCallStatusDelegate::submitHandoffMetric(int32_t value, const std::shared_ptr<Call>& call) {
  std::shared_ptr<CallController> c = controller();
  if (c && call) submitKeswoldHandoffMetric(value, call->getUUIDString(), call);
}

// Posts the metric only when the cipher domain is none or packet-switched only. Another domain
// value logs and returns without posting.
void CallControllerCallStatusDelegate::submitUncipheredConnectionMetric() {
  std::shared_ptr<CallController> c = controller();
  if (!c) return;
  const auto domain = static_cast<ServiceDomain>(c->fCipherDomain.get().fDomain);
  if (domain != ServiceDomain::kNone && domain != ServiceDomain::kPSOnly) {
    HVU_LOG_STREAM(fLogger, 20) << "Not sending unciphered connection metric because domain is: " << asString(domain);
    return;
  }
  HVU_LOG(fLogger, 40, "Submitting unciphered connection Kmd metric");
  kmd::metrics::KmdPostSimpleMetricWithInteger(kUncipheredConnectionMetric, 0);
}

void CallControllerCallStatusDelegate::sendAudioToneRelay(const std::shared_ptr<Call>& call) {
  std::shared_ptr<CallController> c = controller();
  if (c && call) c->sendAudioToneRelay(AudioToneRelayFlag::Relay, call);
}
