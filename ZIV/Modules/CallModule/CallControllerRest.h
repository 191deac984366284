#pragma once
// The REST values the call controller publishes and follows, with their codecs and tags.
//
//   rest::property_source_t<rest::call_state> fCallState;   // {"active": bool, "voip": bool}
//   rest::property_sink_t<rest::emergency_callback_mode> fMode;   // {"type": int, "active": bool}

#include <cstdint>

#include "Platform/Vemo/VemoObject.h"
#include "Source/Rest/RestTags.h"

namespace rest {

struct CallStateSummary {
  bool active = false;  // calls are in progress
  bool voip = false;    // they run over IMS
  bool operator==(const CallStateSummary&) const = default;
};

// 0 none, 1 emergency callback mode, 2 and 3 the SIP emergency mode (over Wi-Fi, cellular).
struct CurrentEmergencyCallBackMode {
  uint32_t type = 0;
  bool active = false;
  bool operator==(const CurrentEmergencyCallBackMode&) const = default;
};

// "/wd/props/ims_registration_state": {"registered", "serviceMask", "isOnWifi"}; bit 0 of the
// mask is voice.
struct IMSRegistrationRestState {
  bool registered = false;
  uint64_t serviceMask = 0;
  bool isOnWifi = false;
};

// "/wd/props/ims_registration_mode": {"iwlan", "transport"}; the transport is the IMS
// connection's DataContextType.
struct IMSRegistrationMode {
  bool iwlan = false;
  uint32_t transport = 0;
};

// The voice part the controller keeps of it.
struct IMSVoiceRegistration {
  bool registered = false;
  bool overWifi = false;
  bool operator==(const IMSVoiceRegistration&) const = default;
};

// The null value when the dictionary cannot be made.
vemo::object to_vemo(const CallStateSummary& value);
vemo::object to_vemo(const CurrentEmergencyCallBackMode& value);
vemo::object to_vemo(const IMSRegistrationRestState& value);  // "serviceMask" unsigned
vemo::object to_vemo(const IMSRegistrationMode& value);       // "transport" signed 64-bit
// Missing keys or keys of another type read as 0 / false; a value that is not a dictionary
// leaves `stored` as it was.
void from_vemo(CallStateSummary& stored, const vemo::object& value);
void from_vemo(CurrentEmergencyCallBackMode& stored, const vemo::object& value);
void from_vemo(IMSRegistrationRestState& stored, const vemo::object& value);

struct call_state {
  static constexpr const char* kPath = paths::kCallState;
  using value_type = CallStateSummary;
};
struct emergency_callback_mode {
  static constexpr const char* kPath = paths::kEmergencyCallbackMode;
  using value_type = CurrentEmergencyCallBackMode;
};
// "/wd/props/cipher_domain" is the base's `cipher_domain` (RestValueHelpers.h).
struct auto_answer {
  static constexpr const char* kPath = paths::kAutoAnswer;
  using value_type = bool;
};
struct rs_logical_mode {
  static constexpr const char* kPath = paths::kRadioSimLogicalMode;
  using value_type = RadioSimMode;
};
// The system-determination manager publishes these two.
struct ims_registration_state {
  static constexpr const char* kPath = paths::kImsRegistrationState;
  using value_type = IMSRegistrationRestState;
};
struct ims_registration_mode {
  static constexpr const char* kPath = paths::kImsRegistrationMode;
  using value_type = IMSRegistrationMode;
};
// Registered with the voice bit, and over Wi-Fi; stored and handled only on a change.
struct ims_voice_registration {
  static constexpr const char* kPath = paths::kImsRegistrationState;
  using value_type = IMSVoiceRegistration;
  static IMSVoiceRegistration derive(const vemo::object& update, const IMSVoiceRegistration& stored);
};

}  // namespace rest

using rest::CallStateSummary;
using rest::CurrentEmergencyCallBackMode;
