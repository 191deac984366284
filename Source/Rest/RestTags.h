#pragma once
// The tags of the daemon's REST paths whose value forms the bus fixes, and the paths of the
// catalogue whose forms their observers fix.

#include <cstdint>

#include "Source/Rest/RestBindings.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"
#include "ZIV/Source/Common/SubscriberDataId.h"

namespace rest {

struct airplane_mode {
  static constexpr const char* kPath = "/wd/props/airplane_mode";
  using value_type = bool;
};
struct battery_saver_mode {
  static constexpr const char* kPath = "/wd/props/battery_saver_mode";
  using value_type = bool;
};
// RegistrationStatus as a 64-bit integer.
struct registration_status {
  static constexpr const char* kPath = "/wd/props/registration_status";
  using value_type = int64_t;
};
// The radio SIM mode asked for (RestAssertionManager) and the one in force.
struct radio_mode_toggle {
  static constexpr const char* kPath = "/wd/props/rs_mode_toggle";
  using value_type = RadioSimMode;
};
struct radio_mode {
  static constexpr const char* kPath = "/wd/props/rs_mode";
  using value_type = RadioSimMode;
};
// A status dictionary like data_usage_status.
struct wifi_status {
  uint8_t fStatus = 0;
  bool operator==(const wifi_status& other) const = default;
};
vemo::object to_vemo(const wifi_status& value);
void from_vemo(wifi_status& stored, const vemo::object& value);

// An event without a value.
struct dump_state {
  static constexpr const char* kPath = "/wd/events/dump_state";
  using value_type = void;
};

template <>
struct tag_traits<wifi_status> {
  static constexpr const char* kPath = "/wd/props/wifi_status";
  using value_type = wifi_status;
};

namespace paths {
inline constexpr const char* kImsRegistrationState = "/wd/props/ims_registration_state";
inline constexpr const char* kImsRegistrationMode = "/wd/props/ims_registration_mode";
inline constexpr const char* kEmergencyCallbackMode = "/wd/props/emergency_callback_mode";
inline constexpr const char* kCallState = "/wd/props/call_state";
inline constexpr const char* kRadioSimLogicalMode = "/wd/props/rs_logical_mode";
inline constexpr const char* kRegNetInfo1 = "/wd/props/reg_net_info1";
inline constexpr const char* kRegDataDriverInstance = "/wd/props/reg_data_driver_instance";
inline constexpr const char* kActiveSid = "/wd/props/active_sid";
inline constexpr const char* kSmsStatus = "/wd/props/sms_status";
inline constexpr const char* kPhoneNumber = "/wd/props/phone_number";
inline constexpr const char* kSubscriberDataIdState = "/wd/props/subscriber_data_id_state";
inline constexpr const char* kCellularDataBlacklistedApps = "/wd/props/cellular_data_blacklisted_apps";
inline constexpr const char* kCipherDomain = "/wd/props/cipher_domain";
inline constexpr const char* kAutoAnswer = "/wd/props/auto_answer";
inline constexpr const char* kImei = "/wd/device_info/imei";
inline constexpr const char* kPdcRefreshComplete = "/wd/events/pdc_refresh_complete";
}  // namespace paths

// The active subscription id, on a device that chooses its SIM through the bus.
struct active_sid {
  static constexpr const char* kPath = paths::kActiveSid;
  using value_type = int64_t;
};

// The packet-data side's values (decoders in RestValueHelpers.h).
struct reg_data_driver_instance {
  static constexpr const char* kPath = paths::kRegDataDriverInstance;
  using value_type = NetworkInstance;
};
struct subscriber_data_id_state {
  static constexpr const char* kPath = paths::kSubscriberDataIdState;
  using value_type = SubscriberDataIdState;
};
template <>
struct tag_traits<cipher_domain> {
  static constexpr const char* kPath = paths::kCipherDomain;
  using value_type = cipher_domain;
};
template <>
struct tag_traits<sms_status> {
  static constexpr const char* kPath = paths::kSmsStatus;
  using value_type = sms_status;
};

// The applications the user keeps off cellular data (decoder beside the SIM list's).
struct cellular_data_blacklisted_apps {
  static constexpr const char* kPath = paths::kCellularDataBlacklistedApps;
  using value_type = blacklisted_apps;
};

// Whether the subscriber's phone number has been read: {"read": bool}; any other form is not read.
struct phone_number_status {
  bool fRead = false;
  bool operator==(const phone_number_status& other) const = default;
};
void from_vemo(phone_number_status& stored, const vemo::object& value);
struct phone_number {
  static constexpr const char* kPath = paths::kPhoneNumber;
  using value_type = phone_number_status;
};

// The registered network of the first instance (decoder beside the record).
struct reg_net_info1 {
  static constexpr const char* kPath = paths::kRegNetInfo1;
  using value_type = RegisteredNetworkInfo;
};

}  // namespace rest

namespace radio_sim_mode {
// The radio SIM mode in force, without its unknown state: an update of 0 (or of no integer)
// keeps the mode known before.
struct pure {
  static constexpr const char* kPath = "/wd/props/rs_mode";
  using value_type = RadioSimMode;
  static RadioSimMode derive(const vemo::object& update, RadioSimMode stored);
};
}  // namespace radio_sim_mode
