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

  // What the call-status machine asks (through CallStatusState::CallStatusDelegate); no bodies
  // yet: the answers are the adapter's defaults.
  void handleWaitingToDial(const CallUUIDRef&) {}
  bool shouldDial(const CallUUIDRef&) { return false; }
  void dial(const CallUUIDRef&) {}
  void updateCallStatus(CallStatus, const CallUUIDRef&) {}
  void updateCallStatusForCall(CallStatus, const std::shared_ptr<Call>&) {}
  void handleAnswerWaitingHoldOther(const CallUUIDRef&, const std::string&) {}
  void handleAnswerWaitingEndActive(const CallUUIDRef&, int32_t&) {}
  void answerCall(const CallUUIDRef&, const std::string&) {}
  void processCallDisconnect(const CallUUIDRef&, bool, bool) {}
  void endCall(const CallUUIDRef&) {}
  void sendToVoicemail(const std::shared_ptr<Call>&, bool) {}
  void sendEndingAudioTones(const CallUUIDRef&) {}
  void setSessionStartTime(const CallUUIDRef&) {}
  void setAudioSourceForAnsweredCall(const CallUUIDRef&, const std::string&) {}
  bool hasRadioCallId(const CallUUIDRef&) { return false; }
  bool isCallVisible(const CallUUIDRef&) { return true; }
  void dialWaitingCalls() {}
  void sendPendingDTMFDigits(const CallUUIDRef&) {}
  void sendDTMFDigit(const std::shared_ptr<Call>&, char) {}
  void stopDTMFDigit(const std::shared_ptr<Call>&) {}
  void cleanUpCall(const std::shared_ptr<Call>&) {}
  void sendCallWaitingTone(int32_t) {}
  void submitHandoffMetric(int32_t, const std::shared_ptr<Call>&) {}
  void submitUncipheredConnectionMetric() {}
  void sendAudioToneRelay(const std::shared_ptr<Call>&) {}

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
