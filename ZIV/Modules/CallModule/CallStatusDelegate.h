/*
 * Decouples the call-status state machine from the controller through an abstract interface and a
 * template that implements it for a given target type. Calls run one way, from the machine through
 * the interface to the adapter and on to the target; answers come back as return values or, for
 * the count of ended calls, through a reference. The adapter shares ownership of its target and
 * has no setter for it, so whether it forwards or falls back to defaults is fixed at construction.
 */
#pragma once
// The call-status state machine's view of the call controller: the 26 operations it calls, and
// the adapter that forwards them to the controller's call-status delegate. The adapter answers a
// fixed default while it holds no target (shouldDial and hasRadioCallId false, isCallVisible
// true, everything else nothing); setCallStatus it answers itself, writing the status into the
// call's record.
//
//   auto adapter = std::make_shared<CallStatusState::CallStatusDelegate<CallControllerCallStatusDelegate>>(delegate);
//   adapter->shouldDial(uuid);

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/Modules/CallModule/Call.h"
#include "ZIV/Modules/CallModule/CallStatusState.h"

// Every operation is pure virtual, so one added here stops the adapter from compiling as a usable
// class until it is implemented there too.
class CallStatusState::DelegateBase {
 public:
  using CallPtr = std::shared_ptr<Call>;

  virtual void handleWaitingToDial(const CallUUIDRef& uuid) = 0;
  // The state machine may ask this twice for one event, once for each of two opposite guards. The
  // answer should stay the same in between, or neither guard accepts.
  virtual bool shouldDial(const CallUUIDRef& uuid) = 0;
  virtual void dial(const CallUUIDRef& uuid) = 0;
  virtual void updateCallStatus(CallStatus status, const CallUUIDRef& uuid) = 0;
  virtual void updateCallStatusForCall(CallStatus status, const CallPtr& call) = 0;
  virtual void handleAnswerWaitingHoldOther(const CallUUIDRef& uuid, const std::string& audioSource) = 0;
  // In/out: the caller's count of ended active calls.
  virtual void handleAnswerWaitingEndActive(const CallUUIDRef& uuid, int32_t& endedActiveCalls) = 0;
  virtual void answerCall(const CallUUIDRef& uuid, const std::string& audioSource) = 0;
  // The flags vary with how the call ended: pressing End before dialling gives endAudio false and
  // mobileOriginatedEnd true, while a call ending in the Waiting state gives the reverse.
  virtual void processCallDisconnect(const CallUUIDRef& uuid, bool endAudio, bool mobileOriginatedEnd) = 0;
  virtual void endCall(const CallUUIDRef& uuid) = 0;
  // userTriggered is true when the user ignored the call and false when an invisible incoming call
  // is turned away.
  virtual void sendToVoicemail(const CallPtr& call, bool userTriggered) = 0;
  virtual void sendEndingAudioTones(const CallUUIDRef& uuid) = 0;
  virtual void setSessionStartTime(const CallUUIDRef& uuid) = 0;
  virtual void setAudioSourceForAnsweredCall(const CallUUIDRef& uuid, const std::string& audioSource) = 0;
  virtual bool hasRadioCallId(const CallUUIDRef& uuid) = 0;
  virtual bool isCallVisible(const CallUUIDRef& uuid) = 0;
  virtual void dialWaitingCalls() = 0;
  virtual void sendPendingDTMFDigits(const CallUUIDRef& uuid) = 0;
  virtual void sendDTMFDigit(const CallPtr& call, char digit) = 0;
  virtual void stopDTMFDigit(const CallPtr& call) = 0;
  virtual void cleanUpCall(const CallPtr& call) = 0;
  virtual void sendCallWaitingTone(int32_t value) = 0;
  virtual void setCallStatus(CallStatus status, const CallPtr& call) = 0;
  // The state machine passes 1 for a call that became active and 0 for one that ended while
  // dialling.
  virtual void submitHandoffMetric(int32_t value, const CallPtr& call) = 0;
  virtual void submitUncipheredConnectionMetric() = 0;
  // The call may be null here: the state machine passes on the result of locking its weak
  // reference without testing it.
  virtual void sendAudioToneRelay(const CallPtr& call) = 0;

 protected:
  // The owner deletes the concrete adapter.
  ~DelegateBase() = default;
};

// T needs no common base class, only methods with the same names and compatible arguments for the
// forwarded operations. It does not need setCallStatus.
template <typename T>
class CallStatusState::CallStatusDelegate final : public CallStatusState::DelegateBase {
 public:
  explicit CallStatusDelegate(std::shared_ptr<T> target) : fTarget(std::move(target)) {}
  // Public, unlike the base's destructor, so the deleter of a shared_ptr made for the adapter can
  // call it. That deleter stays in use when the pointer is converted to one to DelegateBase.
  ~CallStatusDelegate() = default;

  void handleWaitingToDial(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->handleWaitingToDial(uuid);
  }
  // With no target the answer is false, so the state machine disconnects a waiting call instead of
  // dialling it.
  bool shouldDial(const CallUUIDRef& uuid) override { return fTarget ? fTarget->shouldDial(uuid) : false; }
  void dial(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->dial(uuid);
  }
  void updateCallStatus(CallStatus status, const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->updateCallStatus(status, uuid);
  }
  void updateCallStatusForCall(CallStatus status, const CallPtr& call) override {
    if (fTarget) fTarget->updateCallStatusForCall(status, call);
  }
  void handleAnswerWaitingHoldOther(const CallUUIDRef& uuid, const std::string& audioSource) override {
    if (fTarget) fTarget->handleAnswerWaitingHoldOther(uuid, audioSource);
  }
  void handleAnswerWaitingEndActive(const CallUUIDRef& uuid, int32_t& endedActiveCalls) override {
    // The reference goes straight through, so the target changes the caller's own count; with no
    // target the count stays as it was.
    if (fTarget) fTarget->handleAnswerWaitingEndActive(uuid, endedActiveCalls);
  }
  void answerCall(const CallUUIDRef& uuid, const std::string& audioSource) override {
    if (fTarget) fTarget->answerCall(uuid, audioSource);
  }
  void processCallDisconnect(const CallUUIDRef& uuid, bool endAudio, bool mobileOriginatedEnd) override {
    if (fTarget) fTarget->processCallDisconnect(uuid, endAudio, mobileOriginatedEnd);
  }
  void endCall(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->endCall(uuid);
  }
  void sendToVoicemail(const CallPtr& call, bool userTriggered) override {
    if (fTarget) fTarget->sendToVoicemail(call, userTriggered);
  }
  void sendEndingAudioTones(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->sendEndingAudioTones(uuid);
  }
  void setSessionStartTime(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->setSessionStartTime(uuid);
  }
  void setAudioSourceForAnsweredCall(const CallUUIDRef& uuid, const std::string& audioSource) override {
    if (fTarget) fTarget->setAudioSourceForAnsweredCall(uuid, audioSource);
  }
  bool hasRadioCallId(const CallUUIDRef& uuid) override { return fTarget ? fTarget->hasRadioCallId(uuid) : false; }
  // With no target the answer is true, so an incoming call goes on to ring instead of being sent
  // to voicemail.
  bool isCallVisible(const CallUUIDRef& uuid) override { return fTarget ? fTarget->isCallVisible(uuid) : true; }
  void dialWaitingCalls() override {
    if (fTarget) fTarget->dialWaitingCalls();
  }
  void sendPendingDTMFDigits(const CallUUIDRef& uuid) override {
    if (fTarget) fTarget->sendPendingDTMFDigits(uuid);
  }
  void sendDTMFDigit(const CallPtr& call, char digit) override {
    if (fTarget) fTarget->sendDTMFDigit(call, digit);
  }
  void stopDTMFDigit(const CallPtr& call) override {
    if (fTarget) fTarget->stopDTMFDigit(call);
  }
  void cleanUpCall(const CallPtr& call) override {
    if (fTarget) fTarget->cleanUpCall(call);
  }
  void sendCallWaitingTone(int32_t value) override {
    if (fTarget) fTarget->sendCallWaitingTone(value);
  }
  // Not forwarded: the status is the call's own record.
  void setCallStatus(CallStatus status, const CallPtr& call) override {
    // The target is tested although it is not called, so an adapter without one leaves the call's
    // record alone as well.
    if (fTarget && call) call->getCallInfo().fCallStatus = status;
  }
  void submitHandoffMetric(int32_t value, const CallPtr& call) override {
    if (fTarget) fTarget->submitHandoffMetric(value, call);
  }
  void submitUncipheredConnectionMetric() override {
    if (fTarget) fTarget->submitUncipheredConnectionMetric();
  }
  void sendAudioToneRelay(const CallPtr& call) override {
    if (fTarget) fTarget->sendAudioToneRelay(call);
  }

 private:
  std::shared_ptr<T> fTarget;
};
