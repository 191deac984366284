/*
 * Turns call-related enumerations into text, converts call UUIDs to and from other forms, and
 * recognises two special kinds of dialled number. Densely numbered enumerations go through a
 * bounds-checked table lookup, while sparse ones use a switch. The fallback for an unlisted value
 * differs between overloads: "Unknown", an empty string, a default kind or null. Only the OTA
 * check depends on outside state, since it reads a carrier setting on every call.
 */
#include "ZIV/Modules/CallModule/CallValues.h"

#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierSettings/CarrierSettings.h"

namespace {

// One table of names for the enumerations whose names are indexed by value.
const char* const kSubTypeNames[] = {"PhoneCallSubType::Telephony", "PhoneCallSubType::Wifi", "Unknown",
                                     "PhoneCallSubType::VoLTE",     "Unknown",               "Unknown",
                                     "Unknown",                     "PhoneCallSubType::SOSAPNCall"};

// Subtracts the offset after widening to a signed 64-bit integer, so value 0 in a table starting
// at 1 becomes index -1 and yields "Unknown" instead of wrapping round. N comes from the array
// itself, so a longer table needs no other change. The result is never null as long as the table
// has no null entries, which the std::string overloads rely on.
template <typename E, size_t N>
const char* nameAt(E value, const char* const (&names)[N], int64_t offset = 0) {
  const int64_t index = static_cast<int64_t>(value) - offset;
  return index >= 0 && index < static_cast<int64_t>(N) ? names[index] : "Unknown";
}

}  // namespace

// Values start at 1 and have gaps, which the table fills with "Unknown": 4 becomes index 3, the
// VoLTE name, while 3 becomes index 2, a filler.
const char* asString(PhoneCallSubType value) { return nameAt(value, kSubTypeNames, 1); }

std::string asString(PresentationIndicator value) {
  static const char* const kNames[] = {"Available", "Restricted", "Unavailable"};
  return nameAt(value, kNames);
}

std::string asString(CallDirection value) {
  static const char* const kNames[] = {"MobileOriginated", "MobileTerminated"};
  // Offset 1 makes value 1 the first name; 0 is "Unknown".
  return nameAt(value, kNames, 1);
}

std::string asString(CallStatus value) {
  static const char* const kNames[] = {"kActive",       "kHeld",      "kWaitingToDial", "kDialing", "kRinging",
                                       "kDisconnected", "kAlerting", "kWaiting",       "kIdle"};
  const auto index = static_cast<int64_t>(value);
  // Doesn't use nameAt because an out-of-range status must give an empty string here, not
  // "Unknown". The literal 9 is the table's length and has to change with it.
  return index >= 0 && index < 9 ? kNames[index] : "";
}

const char* asString(USSDEncoding value) {
  static const char* const kNames[] = {"USSDEncoding::UTF8", "USSDEncoding::UTF16"};
  return nameAt(value, kNames);
}

const char* asString(CallVisibility value) {
  static const char* const kNames[] = {"CallVisibility::Visible", "CallVisibility::Invisible", "CallVisibility::NotSet"};
  return nameAt(value, kNames);
}

const char* asString(SilentRedialOverCSReason value) {
  static const char* const kNames[] = {"SilentRedialOverCSReason::Other",    "SilentRedialOverCSReason::Unknown",
                                       "SilentRedialOverCSReason::Timeout",  "SilentRedialOverCSReason::SipError",
                                       "SilentRedialOverCSReason::PDNDown",
                                       "SilentRedialOverCSReason::UndetectedEmergency"};
  return nameAt(value, kNames);
}

const char* asString(SilentRedialOverIMSReason value) {
  static const char* const kNames[] = {"SilentRedialOverIMSReason::UndetectedEmergency",
                                       "SilentRedialOverIMSReason::Redial"};
  return nameAt(value, kNames);
}

const char* asString(CallCommandDriverType value) {
  static const char* const kNames[] = {"CallCommandDriverType::Zalmer", "CallCommandDriverType::IMS"};
  return nameAt(value, kNames);
}

const char* asString(AudioToneRelayFlag value) {
  static const char* const kNames[] = {"AudioToneRelayFlag::NoRelay", "AudioToneRelayFlag::Relay"};
  return nameAt(value, kNames);
}

const char* asString(ToneAction value) {
  static const char* const kNames[] = {"Stop", "Play"};
  return nameAt(value, kNames);
}

const char* asString(VoicemailReason value) {
  static const char* const kNames[] = {"VoicemailReason::UserTriggered", "VoicemailReason::DeferToSecondary",
                                       "VoicemailReason::DoNotDisturb", "VoicemailReason::BlockedCall"};
  return nameAt(value, kNames);
}

const char* asString(nas::ImsCallStatus value) {
  static const char* const kNames[] = {"nas::ImsCallStatus::Start", "nas::ImsCallStatus::Stop"};
  return nameAt(value, kNames);
}

const char* asString(CallType value) {
  // Compares whole values and doesn't test bits, so a combination such as 6 falls to the normal
  // type, as does 0.
  switch (static_cast<uint32_t>(value)) {
    case 2: return "kHvCallTypeVoicemail";
    case 4: return "kHvCallTypeVideoConference";
    case 8: return "kHvCallTypeVOIP";
    case 16: return "kHvCallTypeAudioConference";
    default: return "kHvCallTypeNormal";
  }
}

const char* asString(CallSubType value) {
  switch (static_cast<uint32_t>(value)) {
    case 2: return "kHvCallSubTypeWifi";
    case 4: return "kHvCallSubTypeLTE";
    default: return "kHvCallSubTypeTelephony";
  }
}

const char* asString(CallServiceProvider value) {
  switch (static_cast<uint32_t>(value)) {
    case 1: return "kHvCallServiceProviderVistacall";
    case 2: return "kHvCallServiceProviderVorlaneCalling";
    // Null is the answer for any other provider, so a caller must test it before building a
    // std::string from it.
    default: return nullptr;
  }
}

// Uses the same strings as the CallSubType overload, but an unmapped value such as SOSAPNCall
// gives an empty string instead of passing for telephony.
const char* toHvCallSubType(PhoneCallSubType value) {
  switch (value) {
    case PhoneCallSubType::Telephony: return "kHvCallSubTypeTelephony";
    case PhoneCallSubType::Wifi: return "kHvCallSubTypeWifi";
    case PhoneCallSubType::VoLTE: return "kHvCallSubTypeLTE";
    default: return "";
  }
}

std::string uuidToString(TsUUIDRef uuid) {
  if (!uuid) return {};
  TsStringRef text = TsUUIDCreateString(uuid);
  // Copies the characters out while the created string is still held; the view must not be used
  // after the release below.
  std::string result(TsStringGetView(text));
  TsRelease(text);
  return result;
}

// The created UUID's reference passes straight to the returned holder, so there is no separate
// release here.
CallUUIDRef uuidFromBytes(const TsUUIDBytes& bytes) { return CallUUIDRef::adopt(TsUUIDCreateFromUUIDBytes(bytes)); }

// Matches the whole string only; extra digits before or after make it false.
bool isOMADMClearCode(const std::string& number) { return number == "##80461#"; }

bool isOTANumber(const std::string& number) {
  const hvu::ts::TsStringSharedRef setting = hvu::ts::cast<TsStringRef>(
      CarrierSettingsBase::getShared()->copyValue(kCarrierSettingsCarrierDomain, "OTANumber", nullptr, false));
  if (!setting) return false;
  // The view borrows from the setting, which stays alive until the function returns.
  const std::string_view prefix = TsStringGetView(setting.get());
  // An empty prefix would match every number, so it is ruled out first. substr stops at the end of
  // a short number: with prefix "12", "123" matches and "1" doesn't.
  return !prefix.empty() && std::string_view(number).substr(0, prefix.size()) == prefix;
}
