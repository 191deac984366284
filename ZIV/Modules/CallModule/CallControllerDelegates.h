#pragma once
// The small objects through which calls, the command drivers, the audio driver and the USSD
// service report to the call controller. Each holds only a weak reference to the controller, so
// a report that arrives after the controller is gone finds nobody. Their operations come with
// the call-status, command-driver and USSD handling; here they are the controller's handles.

#include <memory>

#include <cstdint>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/CallModule/CallValues.h"

class Call;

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

  // What the in-call strings ask (through USSDService::MyDelegate); no bodies yet.
  void mergeCalls() {}
  void releaseHeldOrSetUDUB() {}
  void releaseActiveAcceptOther() {}
  void releaseCall(int32_t) {}
  void holdActiveAcceptOther() {}
  void holdAllExcept(int32_t) {}
  void explicitCallTransfer() {}
  void activeateCCBS() {}
  void handleCarrierDialString(const std::string&) {}

 private:
  explicit CallControllerUSSDDelegate(std::weak_ptr<CallController> controller);
  std::weak_ptr<CallController> fController;
};
