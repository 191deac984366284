#pragma once
// The IMS command driver until the IMS calls themselves are built: named "IMSCallCommandDriver",
// logging as "call.CmdDriver.IMS", with the IMS driver's default capabilities (6 calls, 5 in a
// conference). It refuses to dial ("IMS daemon not ready. Cannot dial calls.") and records every
// other order without acting on it; it holds the adapter over the delegate it is made with, so a
// test can report through it (getDelegate). Bound at static initialisation as the maker behind
// IMSCommandDriver::create.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

class IMSCallCommandDriver final : public IMSCommandDriver {
 public:
  static std::shared_ptr<IMSCommandDriver> make(dispatch::QueueRef queue, std::string name,
                                                std::shared_ptr<CallControllerCommandDriverDelegate> delegate);

  void resetCallCapabilities() override;
  bool canDial(bool allCallsDisconnected) override;
  bool prepareToDial(const CallInfo& call) override;
  void dial(const CallInfo& call) override;
  void answerWaitingHoldOther(const CallUUIDRef& uuid) override;
  void answerWaitingEndActive(int32_t& endedActiveCalls) override;
  void answerIncomingCall(const CallInfo& call) override;
  void holdUnHoldActiveCall(const CallUUIDRef& uuid) override;
  void swapCalls(const CallUUIDRef& uuid) override;
  void mergeCalls() override;
  void reservedOperation1() override {}
  void makeCallPrivate(const CallInfo& call) override;
  void sendToVoicemail(const CallUUIDRef& uuid, VoicemailReason reason) override;
  void endHeldCall() override;
  void endThisCall(const CallInfo& call) override;
  void endCallDueToHandover(const CallInfo& call) override;
  void endAllCalls() override;
  void explicitCallTransfer() override;
  void enableVoicePrivacy(bool enable) override;
  void playCallWaitingTone() override;
  bool canSwapCallWhenMaxReached() override;
  void sendEndingAudioTones(const CallInfo& call) override;
  void recordDisconnectStats(const CallInfo& call) override;
  void reservedOperation2() override {}
  void cleanUpCalls() override;
  void handleCallEnded() override;
  void applyCallSource(const CallInfo& call) override;
  void sendDTMFDigits(const std::string& digits, uint32_t callId) override;
  void startDTMFDigit(char digit, uint32_t callId, int32_t dtmfType) override;
  void stopDTMFDigit(uint32_t callId, int32_t dtmfType) override;
  void cancelUssdSession() override;
  void sendUSSDProcedure(const std::string& text) override;
  void sendUSSDUserReply(const std::string& text) override;
  bool isUSSDSupported() override;
  bool isUSSDEnabled() override;
  CallCommandDriverType getCommandDriverType() override { return CallCommandDriverType::IMS; }
  void sendImsCallStatus(nas::ImsCallStatus status, ZIVError error) override;
  void updateRadioMode(bool online) override;
  void setEmergencyCallbackMode(bool on) override;
  // Asks the delegate (areVoiceCallsAllowed); false without one.
  bool voiceCallsAllowedRightNow() override;
  void setWifiMode(bool onWifi) override;
  void setPreferredMediaStack(bool overWifi, int32_t emergencySelector) override;
  void setEmergencyOverIWLan(bool on) override;
  void dialATCommandEmergencyCall(const CallInfo& call, uint8_t basebandCallId) override;
  void requiresCivicLocation(const CallInfo& call, int32_t locationSelector, uint8_t basebandCallId) override;

  // The orders received, by operation name.
  std::vector<std::string> recorded() const;

 private:
  IMSCallCommandDriver(dispatch::QueueRef queue, std::string name,
                       std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  void record(const char* operation);

  mutable std::mutex fLock;
  std::vector<std::string> fRecorded;
};
