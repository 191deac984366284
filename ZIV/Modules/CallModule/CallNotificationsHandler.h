#pragma once
// The one place that turns call happenings into client events: it builds the notification and
// additional dictionaries, puts a record in the call dictionary form clients understand, logs
// what it sends (logger "call") and hands the event to the client-event sink. Stateless: every
// user makes its own with `create` and calls it from its own queue.
//
//   auto notifications = CallNotificationsHandler::create();
//   notifications->sendCallNotification(kHvEventCallStatus, call->getCallInfo(), 0);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Vemo/VemoObject.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/CallModule/CallInfo.h"

// The alternate call list's record of one call of another provider.
struct AlternateCallRecord {
  double fStartTime = 0;  // wall-clock seconds
  uint32_t fCallFlags = 0;
  int32_t fExternalId = 0;
  std::string fAddress;
  std::string fSource;
  int32_t fMobileCountryCode = 0;
  std::string fIsoCountryCode;
};

// What the event-122 dictionary is made of: key → boolean, 32-bit number or text.
using CallManagementValue = std::variant<bool, int32_t, std::string>;
using CallManagementState = std::map<std::string, CallManagementValue>;

// Given the event number and the notification dictionary instead of a delivery to clients.
using CallServiceReply = std::function<void(HvEvent event, const vemo::dict& notification)>;

class CallNotificationsHandlerInterface {
 public:
  virtual ~CallNotificationsHandlerInterface() = default;

  virtual void sendCallNotification(HvEvent event, const CallInfo& call, int64_t value) = 0;
  virtual void sendEvent(HvEvent event) = 0;
  virtual void sendCallControlErrorNotification(const CallInfo& call, ZIVError error) = 0;
  virtual void sendEmergencyCallStatusChanged(bool active) = 0;
  virtual void sendVoicePrivacyStatusChanged(bool on) = 0;
  virtual void sendCallManagementStateChanged(const CallManagementState& state) = 0;
  virtual void sendUSSDSessionEnd() = 0;
  virtual void sendUSSDSessionBegin() = 0;
  virtual void sendUSSDSessionError(ZIVError error) = 0;
  virtual void sendUSSDSessionString(bool outgoing, bool responseRequested, const std::string& text) = 0;
  virtual void sendUSSDSessionTerminated() = 0;
  virtual void sendCallHandoverEnded(bool success) = 0;
  virtual void sendCallServiceRequestDial(const std::string& address, const std::string& source, CallType callType,
                                          CallServiceProvider provider, const CallServiceReply& reply) = 0;
  // `target` a client connection, or the null object for every registered client.
  virtual void sendAlternateCallNotification(const vemo::object& target, HvEvent event,
                                             const AlternateCallRecord& record, int64_t duration,
                                             const vemo::Uuid& uuid) = 0;
  virtual void sendCallFrequencyLevelUpdate(bool input, const CallInfo& call, TsTypeRef level) = 0;
  virtual void sendPullCallIsPossible(bool possible) = 0;
  virtual void sendCallAudioToneRelay(const CallInfo& call, const std::string& toneStandard) = 0;
  virtual void sendSetupAudioInterruptionsChanged(bool shouldSetup, const CallInfo& call) = 0;
};

class CallNotificationsHandler : public CallNotificationsHandlerInterface {
 public:
  static std::shared_ptr<CallNotificationsHandler> create();

  void sendCallNotification(HvEvent event, const CallInfo& call, int64_t value) override;
  void sendEvent(HvEvent event) override;
  void sendCallControlErrorNotification(const CallInfo& call, ZIVError error) override;
  void sendEmergencyCallStatusChanged(bool active) override;
  void sendVoicePrivacyStatusChanged(bool on) override;
  void sendCallManagementStateChanged(const CallManagementState& state) override;
  void sendUSSDSessionEnd() override;
  void sendUSSDSessionBegin() override;
  void sendUSSDSessionError(ZIVError error) override;
  void sendUSSDSessionString(bool outgoing, bool responseRequested, const std::string& text) override;
  void sendUSSDSessionTerminated() override;
  void sendCallHandoverEnded(bool success) override;
  void sendCallServiceRequestDial(const std::string& address, const std::string& source, CallType callType,
                                  CallServiceProvider provider, const CallServiceReply& reply) override;
  void sendAlternateCallNotification(const vemo::object& target, HvEvent event, const AlternateCallRecord& record,
                                     int64_t duration, const vemo::Uuid& uuid) override;
  void sendCallFrequencyLevelUpdate(bool input, const CallInfo& call, TsTypeRef level) override;
  void sendPullCallIsPossible(bool possible) override;
  void sendCallAudioToneRelay(const CallInfo& call, const std::string& toneStandard) override;
  void sendSetupAudioInterruptionsChanged(bool shouldSetup, const CallInfo& call) override;

  // The call dictionary of a record that describes a call (the null dictionary otherwise), at
  // the wall clock `now` and the daemon's `uptime`.
  static vemo::dict makeCallDictionary(const CallInfo& call, int64_t now, uint64_t uptime);
  // A copy of `additional` whose call dictionary has empty "kCallName" and "kPhoneNumber".
  static vemo::dict makePublicVariant(const vemo::dict& additional);
};
