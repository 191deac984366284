#pragma once
// The small value types of call control and the names logs, dumps and clients see for them.
//
//   asString(PhoneCallSubType::Wifi)   // "PhoneCallSubType::Wifi"
//   toHvCallSubType(PhoneCallSubType::VoLTE)   // "kHvCallSubTypeLTE"
//
// Every name function answers "Unknown" for a value outside its table unless its comment says
// otherwise.

#include <cstdint>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUUID.h"
#include "ZIV/Source/Common/PhoneNumberType.h"

// The retained UUID of a call; null describes no call.
using CallUUIDRef = hvu::ts::TsSharedRef<TsUUIDRef>;

// The status clients see.
enum class CallStatus : int32_t {
  kActive = 0,
  kHeld = 1,
  kWaitingToDial = 2,
  kDialing = 3,
  kRinging = 4,
  kDisconnected = 5,
  kAlerting = 6,
  kWaiting = 7,
  kIdle = 8,
};

// Bit values.
enum class PhoneCallSubType : uint8_t { Telephony = 1, Wifi = 2, VoLTE = 4, SOSAPNCall = 8 };

enum class PresentationIndicator : int32_t { Available = 0, Restricted = 1, Unavailable = 2 };
enum class CallDirection : int32_t { MobileOriginated = 1, MobileTerminated = 2 };
enum class USSDEncoding : int32_t { UTF8 = 0, UTF16 = 1 };
enum class CallVisibility : int32_t { Visible = 0, Invisible = 1, NotSet = 2 };
enum class SilentRedialOverCSReason : int32_t {
  Other = 0,
  Unknown = 1,
  Timeout = 2,
  SipError = 3,
  PDNDown = 4,
  UndetectedEmergency = 5,
};
enum class SilentRedialOverIMSReason : int32_t { UndetectedEmergency = 0, Redial = 1 };
enum class CallCommandDriverType : int32_t { Zalmer = 0, IMS = 1 };
enum class AudioToneRelayFlag : uint8_t { NoRelay = 0, Relay = 1 };
enum class ToneAction : int32_t { Stop = 0, Play = 1 };
enum class VoicemailReason : int32_t { UserTriggered = 0, DeferToSecondary = 1, DoNotDisturb = 2, BlockedCall = 3 };

namespace nas {
enum class ImsCallStatus : int32_t { Start = 0, Stop = 1 };
}  // namespace nas

// The call type, sub type and provider numbers of the client interface.
enum class CallType : uint32_t { Normal = 1, Voicemail = 2, VideoConference = 4, VOIP = 8, AudioConference = 16 };
enum class CallSubType : uint32_t { Telephony = 1, Wifi = 2, LTE = 4 };
enum class CallServiceProvider : uint32_t { Vistacall = 1, VorlaneCalling = 2 };

const char* asString(PhoneCallSubType value);  // the table spans 1 to 8: 3, 5, 6, 7 are "Unknown"
std::string asString(PresentationIndicator value);
std::string asString(CallDirection value);
std::string asString(CallStatus value);  // "" outside the table
const char* asString(USSDEncoding value);
const char* asString(CallVisibility value);
const char* asString(SilentRedialOverCSReason value);
const char* asString(SilentRedialOverIMSReason value);
const char* asString(CallCommandDriverType value);
const char* asString(AudioToneRelayFlag value);
const char* asString(ToneAction value);
const char* asString(VoicemailReason value);
const char* asString(nas::ImsCallStatus value);

// "kHvCallTypeVoicemail" ...; "kHvCallTypeNormal" for every other value (combined bits too).
const char* asString(CallType value);
// "kHvCallSubTypeWifi", "kHvCallSubTypeLTE", else "kHvCallSubTypeTelephony".
const char* asString(CallSubType value);
// "kHvCallServiceProviderVistacall", "kHvCallServiceProviderVorlaneCalling", else null.
const char* asString(CallServiceProvider value);

// The client constant of a sub type: "kHvCallSubTypeTelephony", "kHvCallSubTypeWifi",
// "kHvCallSubTypeLTE"; "" for any other value (SOSAPNCall too).
const char* toHvCallSubType(PhoneCallSubType value);

// The UUID's 36-character lower-case text; "" for a null UUID.
std::string uuidToString(TsUUIDRef uuid);
inline std::string uuidToString(const CallUUIDRef& uuid) { return uuidToString(uuid.get()); }
// A UUID whose byte i is bytes.byte[i].
CallUUIDRef uuidFromBytes(const TsUUIDBytes& bytes);

// True when `number` equals the OMA-DM clear code "##80461#".
bool isOMADMClearCode(const std::string& number);
// True when `number` begins with the carrier's "OTANumber" ("com.vorlane.carrier"); a missing,
// empty or non-text setting matches no number.
bool isOTANumber(const std::string& number);
