#pragma once
// One voice call: its record, its dialled number, the facts the controller keeps about it
// (visibility, blocking, redial and command-driver bookkeeping) and its call-status state
// machine. Always held by shared reference (std::make_shared); created, changed and destroyed on
// the call controller's queue.
//
//   auto call = std::make_shared<Call>(1, externalId, source, statusDelegate);
//   call->userDialed();          // fires UserDialed into the call's machine
//   call->getCallInfo().fUuid;   // the key by which everybody finds the call

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "ZIV/Modules/CallModule/CallInfo.h"
#include "ZIV/Modules/CallModule/CallStatusState.h"
#include "ZIV/Modules/CallModule/DtmfSequencer.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"

class CallControllerCallStatusDelegate;

class Call : public hvu::Loggable<Call>, public std::enable_shared_from_this<Call> {
 public:
  // `direction` 1 mobile originated, 2 mobile terminated; `externalId` -1 for calls no client
  // request dialled.
  Call(int32_t direction, int32_t externalId, std::string audioSource,
       std::shared_ptr<CallControllerCallStatusDelegate> delegate);
  ~Call() override;

  // Completes a new call: its number (classified, or the local emergency number for
  // "kLocalEmergencyNumber" and "kLocalEmergencyNumberTest"), the network codes where the
  // registration model runs, its UUID and keep-alive activity, its DTMF digits and creation time.
  // `emergencyHint`: the client dials an emergency call.
  void init(const std::string& number, bool emergencyHint, bool clientSetsUpAudioInterruptions);

  // ---- events into the state machine
  void okToDial();
  void userDialed();
  void redial();
  void stkCallDialing();
  void callAlerting();
  void callActive();
  void activeCallHeldWaitingCallAccepted(const std::string& audioSource);
  // `endedActiveCalls` is the caller's count; it must outlive the event's processing.
  void activeCallEndedWaitingCallAccepted(const std::string& audioSource, int32_t& endedActiveCalls);
  void callIncoming();
  void callIncomingWithAltCall();
  void callWaiting();
  void callAnswered(const std::string& audioSource);
  void heldCallEnded();
  void activeCallEnded();
  void endPressed();
  void endAllPressed();
  void callEnded();
  // Stores `error` as the call's disconnect error first.
  void callEnded(ZIVError error);
  void callIgnored();
  void callHeld();
  void callHoldFailure();
  void sendDTMFDigit(char digit);
  void stopDTMFDigit();
  void expectDisconnection();
  // Stores the call id first.
  void gotCallId(uint32_t callId);

  // ---- the record
  CallInfo& getCallInfo() { return fCallInfo; }
  const CallInfo& getCallInfo() const { return fCallInfo; }
  // Logs "TsUUIDSharedRef is null!" (80) when the call has none.
  const CallUUIDRef& getUUID() const;
  std::string getUUIDString() const { return uuidToString(fCallInfo.fUuid); }
  void setUUID(const CallUUIDRef& uuid) { fCallInfo.fUuid = uuid; }
  CallStatus getCallStatus() const { return fCallInfo.fCallStatus; }
  void setCallStatus(CallStatus status) { fCallInfo.fCallStatus = status; }
  PhoneNumberType getPhoneNumberType() const { return fCallInfo.fPhoneNumberType; }
  void setPhoneNumberType(PhoneNumberType type) { fCallInfo.fPhoneNumberType = type; }
  bool isEmergency() const { return fCallInfo.isEmergency(); }
  bool isActiveOrHeld() const {
    return fCallInfo.fCallStatus == CallStatus::kActive || fCallInfo.fCallStatus == CallStatus::kHeld;
  }
  PhoneCallSubType getCallSubType() const { return fCallInfo.fCallSubType; }
  void setCallSubType(PhoneCallSubType type) { fCallInfo.fCallSubType = type; }
  void setVoicemailType() { fCallInfo.fPhoneNumberType = PhoneNumberType::Voicemail; }
  void setDirection(CallDirection direction) { fCallInfo.fDirection = direction; }
  void setPresentationIndicator(PresentationIndicator indicator) { fCallInfo.fPresentationIndicator = indicator; }
  bool isFirstCall() const { return fCallInfo.fFirstCall; }
  void setFirstCall(bool first) { fCallInfo.fFirstCall = first; }
  bool isMultiParty() const { return fCallInfo.fMultiParty; }
  // True also clears the DTMF queue.
  void setMultiParty(bool multiParty);
  int32_t getCallSourceMode() const { return fCallInfo.fCallSourceMode; }
  void setCallSourceMode(int32_t mode) { fCallInfo.fCallSourceMode = mode; }
  bool isPulledCall() const { return fCallInfo.fPulledCall; }
  void setPulledCall(bool pulled) { fCallInfo.fPulledCall = pulled; }
  AudioToneRelayFlag getAudioToneRelayFlag() const { return fCallInfo.fAudioToneRelayFlag; }
  void setAudioToneRelayFlag(AudioToneRelayFlag flag) { fCallInfo.fAudioToneRelayFlag = flag; }
  void setMobileOriginatedCallEnd(bool value) { fCallInfo.fMobileOriginatedCallEnd = value; }
  void setBasebandDisconnectCause(uint16_t cause) { fCallInfo.fBasebandDisconnectCause = cause; }
  int32_t getMobileCountryCode() const { return fCallInfo.fMobileCountryCode; }
  uint32_t getStartTime() const { return fCallInfo.fStartTime; }
  CallDirection getDirection() const { return fCallInfo.fDirection; }
  uint32_t getCallId() const { return fCallInfo.fCallId; }
  int32_t getExternalId() const { return fCallInfo.fExternalId; }
  std::string getCallerName() const { return fCallInfo.fCallerName; }
  void setCallerName(const std::string& name) { fCallInfo.fCallerName = name; }
  void setAudioSource(const std::string& source) { fCallInfo.fAudioSource = source; }
  bool getClientNeedsToSetupAudioInterruptions() const { return fCallInfo.fClientNeedsToSetupAudioInterruptions; }
  void setClientNeedsToSetupAudioInterruptions(bool value) { fCallInfo.fClientNeedsToSetupAudioInterruptions = value; }
  bool hasDisconnectErrorCode() const { return fCallInfo.fDisconnectError.has_value(); }
  ZIVError getDisconnectErrorCode() const { return fCallInfo.getDisconnectErrorCode(); }
  void setDisconnectErrorCode(ZIVError error) { fCallInfo.fDisconnectError = error; }

  // ---- the number
  const ZIVPhoneNumber& getDialledNumber() const { return fParsedNumber; }
  // Replaces the number and sets the record's number text, category and CLIR mode from it.
  void setPhoneNumber(ZIVPhoneNumber number);
  void setPhoneNumber(const std::string& number) { setPhoneNumber(ZIVPhoneNumber(number)); }
  std::string getDialString() const { return fParsedNumber.getDialString(); }
  bool hasEmptyDialString() const { return getDialString().empty(); }
  const std::string& getDialNumberOverride() const { return fNumberToDial; }
  void setDialNumberOverride(const std::string& number) { fNumberToDial = number; }

  // ---- the call's own facts
  CallVisibility getVisibility() const { return fVisibility; }
  void setVisibility(CallVisibility visibility) { fVisibility = visibility; }
  bool isBlocked() const { return fBlocked; }
  void setBlocked(bool blocked) { fBlocked = blocked; }
  bool isRedialOverCSPending() const { return fRedialOverCSPending; }
  void setRedialOverCSPending(bool pending) { fRedialOverCSPending = pending; }
  bool getSessionStartIsOwnStart() const { return fSessionStartIsOwnStart; }
  void setSessionStartIsOwnStart(bool own) { fSessionStartIsOwnStart = own; }
  CallCommandDriverType getCommandDriverType() const { return fCommandDriverType; }
  // Logs "Call <uuid> updating internal CmdDriver from <old> to <new>" when it changes.
  void setCommandDriverType(CallCommandDriverType type);
  std::optional<CallCommandDriverType> getFirstDialCommandDriverType() const { return fFirstDialCommandDriver; }
  // Only the first call has an effect.
  void setFirstDialCommandDriverType(CallCommandDriverType type);
  uint32_t getMobileNetworkCode() const { return fMobileNetworkCode; }
  // Wall-clock nanoseconds (hvu::Clock) at init; 0 before.
  int64_t getCreationTime() const { return fCreationTime; }
  // Nanoseconds from init to now, on the same clock.
  int64_t getTimeSinceInit() const;
  void setCreationTimeForTesting(int64_t nanoseconds) { fCreationTime = nanoseconds; }
  // The clock that init and getTimeSinceInit read from now on (null: hvu::Clock), so that a test
  // sees exact ages.
  static void setClockForTesting(int64_t (*now)());

  // ---- timing (uptime seconds)
  // Start and session start: now minus the seconds the call had lasted on the paired device.
  void setStartTimes();
  void setSessionStartTime(uint32_t seconds);
  // Only once the call has a start time.
  void setEndTime();
  // The record's duration (0 until the call went active).
  uint32_t getCallDuration() const;
  void setPulledCallElapsed(uint32_t seconds) { fPulledCallElapsed = seconds; }

  // ---- DTMF digits of the dialled string
  // The call became active: the sequencer gets the send callback and its timer queue, and
  // starts when digits wait for the connection.
  void startDtmfAfterConnect(DtmfSequencer::SendDigitsCallback callback, dispatch::QueueRef queue);
  // Resumes after a confirmed hard pause; false (nothing done) when none was pending.
  bool sendHardPauseDigits(DtmfSequencer::SendDigitsCallback callback);
  // The tones of a burst finished.
  void processRemainingDtmf();
  bool hasHardPause() const { return fDtmfSequencer.hasHardPause(); }
  std::string getUpcomingHardPauseDigits() const { return fDtmfSequencer.getUpcomingHardPauseDigits(); }
  std::string getNextHardPauseDigits() const { return fDtmfSequencer.getNextHardPauseDigits(); }
  void clearDtmf() { fDtmfSequencer.clearQueue(); }
  int32_t getDtmfType() const { return fDtmfSequencer.getDtmfType(); }
  void setDtmfType(int32_t type) { fDtmfSequencer.setDtmfType(type); }

  // The state machine the constructor made (CallStatusState::create's).
  CallStatusState& getStateMachine() { return *fStateMachine; }

  // The record's dump, then "Visible: ", "Is Blocked Call: ", "Cmd Driver Type:" and
  // "Creation timestamp (ms): ", each line ended by a newline.
  std::string dump() const;

 private:
  // The result is only the machine's business. The call holds itself while its machine runs:
  // an action that drops the last other reference must not destroy the machine under its own
  // processEvent.
  template <typename E>
  void fire(const E& event) {
    const std::shared_ptr<Call> self = weak_from_this().lock();
    fStateMachine->processEvent(event);
  }

  std::shared_ptr<hvu::VemoPruvelAssertion::Activity> fActivity;
  CallInfo fCallInfo;
  ZIVPhoneNumber fParsedNumber;
  bool fSessionStartIsOwnStart = true;
  uint32_t fMobileNetworkCode = 0;
  CallVisibility fVisibility = CallVisibility::Visible;
  bool fBlocked = false;
  bool fRedialOverCSPending = false;
  DtmfSequencer fDtmfSequencer;
  CallCommandDriverType fCommandDriverType = CallCommandDriverType::Zalmer;
  uint32_t fPulledCallElapsed = 0;
  std::string fNumberToDial;
  int64_t fCreationTime = 0;
  std::optional<CallCommandDriverType> fFirstDialCommandDriver;
  std::unique_ptr<CallStatusState> fStateMachine;
};
