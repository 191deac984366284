#pragma once
// The command driver through which the call controller orders calls: dial, answer, hold, end,
// DTMF, USSD, IMS call status. The controller calls a driver on its own queue; the driver
// answers through its delegate. The base keeps the call-capability map with its accessors and
// the default bodies; the IMS command driver (IMSCommandDriver.h) is the concrete one.
//
//   driver->getMaxSupportedCallCount();   // "kMaxSupportedCallCountKey", 0 without an entry
//   driver->setCapability(kAmbiguousCallListKey, 0, 1);

#include <cstdint>
#include <map>
#include <string>

#include "Platform/libhvutil/Loggable.h"
#include "ZIV/Modules/CallModule/CallInfo.h"

// Call-capability keys; the map and every dump list them in this order.
inline constexpr const char* kMaxSupportedCallCountKey = "kMaxSupportedCallCountKey";
inline constexpr const char* kMaxMultiPartyCallCountKey = "kMaxMultiPartyCallCountKey";
inline constexpr const char* kSwappableKey = "kSwappableKey";
inline constexpr const char* kMergeableKey = "kMergeableKey";
inline constexpr const char* kAmbiguousMultiPartyKey = "kAmbiguousMultiPartyKey";
inline constexpr const char* kAmbiguousCallListKey = "kAmbiguousCallListKey";
inline constexpr const char* kAddCallAllowedKey = "kAddCallAllowedKey";
inline constexpr const char* kHoldAllowedKey = "kHoldAllowedKey";
inline constexpr const char* kEndToneInProgressKey = "kEndToneInProgressKey";
inline constexpr const char* kEndAndAnswerAllowedKey = "kEndAndAnswerAllowedKey";
inline constexpr const char* kIsConferenceSideBarBlockedKey = "kIsConferenceSideBarBlockedKey";
inline constexpr const char* kVoicePrivacyKey = "kVoicePrivacyKey";
inline constexpr const char* kSendDTMFInBursts = "kSendDTMFInBursts";
inline constexpr const char* kHardPauseSupportedKey = "kHardPauseSupportedKey";
inline constexpr const char* kPhoneServicesActiveKey = "kPhoneServicesActiveKey";
inline constexpr const char* kPhoneCallSubTypeKey = "kPhoneCallSubTypeKey";

// Orders capability keys as listed above; other keys after them, by text.
struct CallCapabilityKeyOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};
using CallCapabilities = std::map<std::string, int32_t, CallCapabilityKeyOrder>;

class CallCommandDriver : public hvu::SharedLoggable<CallCommandDriver> {
 public:
  ~CallCommandDriver() override = default;

  std::string getName() const { return fName; }

  // Restores the default capability map and reports it to the delegate.
  virtual void resetCallCapabilities() = 0;
  // False stops the dial; `allCallsDisconnected` tells whether every call is disconnected.
  virtual bool canDial(bool allCallsDisconnected) = 0;
  // True when the call may be dialled now on this driver.
  virtual bool prepareToDial(const CallInfo& call) = 0;
  virtual void dial(const CallInfo& call) = 0;
  virtual void answerWaitingHoldOther(const CallUUIDRef& uuid) = 0;
  // In/out: the caller's count of ended active calls.
  virtual void answerWaitingEndActive(int32_t& endedActiveCalls) = 0;
  virtual void answerIncomingCall(const CallInfo& call) = 0;
  virtual void holdUnHoldActiveCall(const CallUUIDRef& uuid) = 0;
  virtual void swapCalls(const CallUUIDRef& uuid) = 0;
  virtual void mergeCalls() = 0;
  // No caller; kept in its place.
  virtual void reservedOperation1() = 0;
  virtual void makeCallPrivate(const CallInfo& call) = 0;
  virtual void sendToVoicemail(const CallUUIDRef& uuid, VoicemailReason reason) = 0;
  virtual void endHeldCall() = 0;
  virtual void endThisCall(const CallInfo& call) = 0;
  // A call that moved away by handover.
  virtual void endCallDueToHandover(const CallInfo& call) = 0;
  virtual void endAllCalls() = 0;
  virtual void explicitCallTransfer() = 0;
  virtual void enableVoicePrivacy(bool enable) = 0;
  virtual void playCallWaitingTone() = 0;
  virtual bool canSwapCallWhenMaxReached() = 0;
  virtual void sendEndingAudioTones(const CallInfo& call) = 0;
  // The record carries the call's duration.
  virtual void recordDisconnectStats(const CallInfo& call) = 0;
  // No caller; kept in its place.
  virtual void reservedOperation2() = 0;
  // Ends all the driver's calls.
  virtual void cleanUpCalls() = 0;
  // Before an end report is applied.
  virtual void handleCallEnded() = 0;
  virtual void applyCallSource(const CallInfo& call) = 0;
  // No driver of this system runs OTASP: both log "OTASP not suppored", start answers false.
  virtual bool startOtasp();
  virtual void stopOtasp();
  virtual void sendDTMFDigits(const std::string& digits, uint32_t callId) = 0;
  virtual void startDTMFDigit(char digit, uint32_t callId, int32_t dtmfType) = 0;
  virtual void stopDTMFDigit(uint32_t callId, int32_t dtmfType) = 0;
  virtual void cancelUssdSession() = 0;
  virtual void sendUSSDProcedure(const std::string& text) = 0;
  virtual void sendUSSDUserReply(const std::string& text) = 0;
  virtual bool isUSSDSupported() = 0;
  virtual bool isUSSDEnabled() = 0;
  virtual CallCommandDriverType getCommandDriverType() = 0;
  // "Command Driver Name: ", "Call Capabilities: ", then a tab, key, " = ", value per entry.
  virtual std::string dumpState();
  virtual void sendImsCallStatus(nas::ImsCallStatus status, ZIVError error) = 0;
  // True when the controller's radio mode value is 2.
  virtual void updateRadioMode(bool online) = 0;
  virtual void setEmergencyCallbackMode(bool on) = 0;
  // Stores `value` under `key`; `ignored` is 0 from every caller.
  virtual void setCapability(const std::string& key, int32_t ignored, int32_t value);
  // Read by isCallAllowed; the IMS driver asks its delegate.
  virtual bool voiceCallsAllowedRightNow() = 0;

  // The admission check of an incoming call (`isWaitingCall`: other calls exist); each refusal
  // is logged at level 80.
  bool isCallAllowed(bool isWaitingCall);

  // Entries read as 0 when absent.
  int32_t getMaxSupportedCallCount() const { return capability(kMaxSupportedCallCountKey); }
  int32_t getMaxMultiPartyCallCount() const { return capability(kMaxMultiPartyCallCountKey); }
  int32_t getVoicePrivacy() const { return capability(kVoicePrivacyKey); }
  bool isMergeable() const { return capability(kMergeableKey) != 0; }
  bool isSwappable() const { return capability(kSwappableKey) != 0; }
  bool isHoldAllowed() const { return capability(kHoldAllowedKey) != 0; }
  void setAmbiguousMultiParty(int32_t value) { fCallCapabilities[kAmbiguousMultiPartyKey] = value; }
  CallCapabilities getCallCapabilities() const { return fCallCapabilities; }
  // One entry, 0 when absent.
  int32_t capability(const char* key) const;

 protected:
  CallCommandDriver(dispatch::QueueRef queue, std::string name, std::string loggerName);

  CallCapabilities fCallCapabilities;
  std::string fName;
};
