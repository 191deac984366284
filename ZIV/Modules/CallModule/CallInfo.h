#pragma once
// The value record of one call: command drivers fill it, every Call embeds one, the controller
// copies it into replies and events and the call notifications turn it into the client call
// dictionary. Copied freely; never shared by reference across queues.
//
//   CallInfo info;                         // describes no call until it has a UUID
//   info.fUuid = CallUUIDRef::adopt(TsUUIDCreate());
//   info.getCallFlags();                   // the "kCallFlags" word
//   getCallDuration(info, now, uptime);    // what clients see as "kCallDuration"

#include <cstdint>
#include <optional>
#include <string>

#include "ZIV/Modules/CallModule/CallValues.h"
#include "ZIV/Source/Common/ZIVError.h"

inline constexpr uint32_t kInvalidCallId = 255;

struct CallInfo {
  CallUUIDRef fUuid;
  std::string fCallerName;
  std::string fPhoneNumber = "NotSet";
  CallStatus fCallStatus = CallStatus::kIdle;
  PhoneNumberType fPhoneNumberType = PhoneNumberType::Normal;
  PhoneCallSubType fCallSubType = PhoneCallSubType::Telephony;
  CallDirection fDirection = CallDirection::MobileOriginated;
  int32_t fClirMode = 3;
  PresentationIndicator fPresentationIndicator = PresentationIndicator::Unavailable;
  bool fFirstCall = false;
  bool fMultiParty = false;
  bool fOnlyCall = false;
  uint32_t fCallId = kInvalidCallId;
  uint32_t fEmergencyCategory = 0;
  uint32_t fDuration = 0;
  uint32_t fStartTime = 0;  // uptime seconds when the call became active; 0 while it never was
  uint32_t fEndTime = 0;
  uint32_t fSessionStartTime = 0;
  int32_t fExternalId = 0;
  uint16_t fBasebandDisconnectCause = 0;
  std::optional<ZIVError> fDisconnectError;
  std::string fAudioSource;
  int32_t fMobileCountryCode = 0;
  std::string fIsoCountryCode;
  int32_t fCallSourceMode = 0;
  bool fPulledCall = false;
  AudioToneRelayFlag fAudioToneRelayFlag = AudioToneRelayFlag::NoRelay;
  bool fMobileOriginatedCallEnd = false;
  bool fClientNeedsToSetupAudioInterruptions = false;

  // Bits 0-7 status, 8-15 disconnect error, 16-17 presentation, 18 Wi-Fi, 19 VoLTE, 26 OTASP,
  // 29 voicemail, 30 multi-party, 31 mobile terminated.
  uint32_t getCallFlags() const;
  // The daemon's disconnect error, or 0.
  ZIVError getDisconnectErrorCode() const;
  bool isTheOnlyCall() const { return fOnlyCall; }
  bool hasValidUUID() const { return static_cast<bool>(fUuid); }
  bool isEmergency() const {
    return fPhoneNumberType == PhoneNumberType::Emergency || fPhoneNumberType == PhoneNumberType::Emergency_Test;
  }
};

// The times clients see, from the record, the wall clock `now` and the daemon's `uptime` (both
// in seconds). The duration of a call that never became active is 0.
int32_t getCallStartTime(const CallInfo& info, int64_t now, uint64_t uptime);
int32_t getCallDuration(const CallInfo& info, int64_t now, uint64_t uptime);
int32_t getCallSessionStart(const CallInfo& info, int64_t now, uint64_t uptime);

// The fourteen-line dump ("UUID: " ... "Is in Multi-Pary call: "), or "<no call>".
std::string asString(const CallInfo& info);
