#pragma once
// The IMS command driver until the IMS calls themselves are built: named "IMSCallCommandDriver",
// logging as "call.CmdDriver.IMS", with the IMS driver's default capabilities (6 calls, 5 in a
// conference). It refuses to dial ("IMS daemon not ready. Cannot dial calls.") and records every
// other order without acting on it; it holds the adapter over the delegate it is made with, so a
// test can report through it (getDelegate). Bound at static initialisation as the maker behind
// IMSCommandDriver::create.
//
// AT-command mode: once the IMS daemon is ready ("daemonReady"), the carrier's IMS configuration
// "Signaling" / "enableATCommandMode" true makes one TolvServiceDriver (the baseband call
// agent's client) over this driver, replacing an earlier one; the call status reports that carry
// the agent's "kBasebandCallId" give it the call id of each call it ordered.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/CallModule/IMSCommandDriver.h"

class TolvServiceDriver;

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

  // Posts the start: the driver follows the IMS daemon's readiness.
  void init() override;
  // An IMS daemon call status report ("kCallId", "kBasebandCallId", "kCallStatus"), handled on the
  // driver's queue; so far only what AT-command mode takes from it.
  void handleCallStatusChanged(const vemo::dict& status);

  // The orders received, by operation name.
  std::vector<std::string> recorded() const;
  // The call ids that answerIncomingCall and endThisCall were given: "endThisCall(3)".
  std::vector<std::string> recordedCallIds() const;
  // The call agent's driver of AT-command mode, or null; waits for the driver's queue.
  std::shared_ptr<TolvServiceDriver> copyTolvServiceDriverForTesting();

 private:
  IMSCallCommandDriver(dispatch::QueueRef queue, std::string name,
                       std::shared_ptr<CallControllerCommandDriverDelegate> delegate);
  void record(const char* operation);
  void recordCallId(const char* operation, uint32_t callId);
  void init_sync();
  void handleDaemonReady_sync();
  void decideATCommandMode_sync();
  void handleCallStatusChanged_sync(const vemo::dict& status);

  mutable std::mutex fLock;
  std::vector<std::string> fRecorded;
  std::vector<std::string> fRecordedCallIds;
  std::shared_ptr<TolvServiceDriver> fTolvServiceDriver;
  bool fIMSDaemonReady = false;
};
