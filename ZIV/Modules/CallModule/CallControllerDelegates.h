#pragma once
// The small objects through which calls, the command drivers, the audio driver and the USSD
// service report to the call controller. Each holds only a weak reference to the controller, so
// a report that arrives after the controller is gone finds nobody. Their operations come with
// the call-status, command-driver and USSD handling; here they are the controller's handles.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/CallModule/CallInfo.h"
#include "ZIV/Modules/CallModule/CallValues.h"

class Call;
class CallAudioDriver;
class CallCommandDriver;

class CallController;

// Handed to every new Call (CallController::CallStatusDelegate); queue "CallStatusDelegate".
class CallControllerCallStatusDelegate : public hvu::SharedLoggable<CallControllerCallStatusDelegate> {
 public:
  static std::shared_ptr<CallControllerCallStatusDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

  // What the call-status machine asks (through CallStatusState::CallStatusDelegate), on the
  // controller's queue. A dead controller or a call that is not found makes each a no-op.
  void handleWaitingToDial(const CallUUIDRef& uuid);
  bool shouldDial(const CallUUIDRef& uuid);
  void dial(const CallUUIDRef& uuid);
  void updateCallStatus(CallStatus status, const CallUUIDRef& uuid);
  void updateCallStatusForCall(CallStatus status, const std::shared_ptr<Call>& call);
  void handleAnswerWaitingHoldOther(const CallUUIDRef& uuid, const std::string& audioSource);
  // The caller's counter goes to the driver by reference.
  void handleAnswerWaitingEndActive(const CallUUIDRef& uuid, int32_t& endedActiveCalls);
  void answerCall(const CallUUIDRef& uuid, const std::string& audioSource);
  // Clients see the cause code, then the final status, then the drop tone; the clean-up comes last.
  void processCallDisconnect(const CallUUIDRef& uuid, bool endAudio, bool mobileOriginatedEnd);
  void endCall(const CallUUIDRef& uuid);
  void sendToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered);
  void sendEndingAudioTones(const CallUUIDRef& uuid);
  void setSessionStartTime(const CallUUIDRef& uuid);
  void setAudioSourceForAnsweredCall(const CallUUIDRef& uuid, const std::string& audioSource);
  bool hasRadioCallId(const CallUUIDRef& uuid);
  bool isCallVisible(const CallUUIDRef& uuid);
  void dialWaitingCalls();
  void sendPendingDTMFDigits(const CallUUIDRef& uuid);
  void sendDTMFDigit(const std::shared_ptr<Call>& call, char digit);
  void stopDTMFDigit(const std::shared_ptr<Call>& call);
  void cleanUpCall(const std::shared_ptr<Call>& call);
  void sendCallWaitingTone(int32_t value);
  void submitHandoffMetric(int32_t value, const std::shared_ptr<Call>& call);
  void submitUncipheredConnectionMetric();
  void sendAudioToneRelay(const std::shared_ptr<Call>& call);

  // The disconnect error of the call decides: nothing, the "Call Barred" alert, or a log dump.
  void checkDisconnectedErrorCode(const CallUUIDRef& uuid);

 private:
  explicit CallControllerCallStatusDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};

// Receives the drivers' and the audio driver's reports (CallController::CommandDriverDelegate);
// queue "CommandDriverDelegate".
class CallControllerCommandDriverDelegate : public hvu::SharedLoggable<CallControllerCommandDriverDelegate> {
 public:
  static std::shared_ptr<CallControllerCommandDriverDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

  // The command drivers' reports (through IMSCommandDriver::CommandDriverDelegate), on the
  // controller's queue.
  void dialError(CallInfo info);
  void stkCallDialing(CallInfo info);
  void callDialFailed(const CallUUIDRef& uuid);
  void callAlerting(CallInfo info);
  void callActive(CallInfo info, uint8_t sessionIsOwnStart);
  // An emergency call on the IMS driver that failed while dialling falls back to CS when allowed.
  void callEnded(CallInfo info, bool fallBackAllowed);
  void incomingCall(CallInfo info, std::shared_ptr<CallCommandDriver> driver);
  void callWaiting(CallInfo info);
  void audioToneRelayChanged(CallInfo info, int32_t flag);
  void mediaStatusChanged(int32_t unused, bool active);
  void ussdResponse(bool responseRequested, const std::string& text, int32_t encoding, bool success);
  void ussdSendReply(const std::string& text, bool sessionEnded, bool success);
  void callHoldStateChanged(CallInfo info);
  void callsMerged(CallInfo info);
  void callControlFailed();
  void callFrequencyLevelChanged(bool input, uint32_t callId, TsTypeRef level);
  bool areVoiceCallsAllowed();
  void callManagementStateChanged();
  void setCallerId(CallInfo info);
  uint32_t numberOfCurrentCalls();
  // The lists keep the order of the controller's calls.
  std::vector<CallInfo> getActiveCalls();
  bool getWaitingCall(CallInfo& info);
  bool getAlertingCall(CallInfo& info);
  std::vector<CallInfo> getHeldCalls();
  bool getCallInfo(const CallUUIDRef& uuid, CallInfo& info);
  // Only for the preferred driver.
  void cleanUpAllCalls(std::shared_ptr<CallCommandDriver> driver);
  void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason);
  void triggerSilentRedialOverIMS(CallInfo info, SilentRedialOverIMSReason reason);
  std::shared_ptr<CallAudioDriver> getAudioDriver();
  void setCallSubTypeForAllCalls(PhoneCallSubType subType);
  // The dial runs in a block posted behind the controller's queued work.
  void dialNewCallForATCommands(CallInfo info);
  std::vector<CallInfo> getAllCalls();
  void emergencyModeExited(bool ecbm);
  // The first call's radio call id, 255 without calls.
  uint32_t trafficChannelRequested();
  void holdUnholdFailed();

  // The audio driver's reports (through CallAudioDriver::AudioDriverDelegate).
  void callWaitingToneIndication();
  void dtmfTonesFinished();

 private:
  explicit CallControllerCommandDriverDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};

// Handed to every USSD service (CallController::USSDCallControlDelegate); queue
// "USSDCallControlDelegate".
class CallControllerUSSDDelegate : public hvu::SharedLoggable<CallControllerUSSDDelegate> {
 public:
  static std::shared_ptr<CallControllerUSSDDelegate> create(std::weak_ptr<CallController> controller);
  std::shared_ptr<CallController> controller() const { return fController.lock(); }

  // What the in-call strings ask (through USSDService::MyDelegate), on the controller's queue,
  // where the USSD service runs; `callNumber` is a radio call id. A dead controller makes each a
  // no-op.
  void mergeCalls();                       // "3"
  void releaseHeldOrSetUDUB();             // "0"
  void releaseActiveAcceptOther();         // "1": one call toggles its hold, more end the active one
  void releaseCall(int32_t callNumber);    // "1X"
  void holdActiveAcceptOther();            // "2"
  void holdAllExcept(int32_t callNumber);  // "2X": that call made private
  void explicitCallTransfer();             // "4"
  void activeateCCBS(int32_t number);      // "5": not supported
  // A USSD string for the network: the preferred driver, or the CS slot when the IMS driver has
  // USSD disabled; nothing without one.
  void handleCarrierDialString(const std::string& dialString);

 private:
  explicit CallControllerUSSDDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};
