#pragma once
// Radio-module types that the daemon's named events carry. The radio module gives them their
// meaning; here they are only the values.

#include <cstdint>
#include <optional>
#include <string>

namespace radio {
// Why the radio was turned off.
enum PowerChangeType : int32_t {};
}  // namespace radio

// The limit that a maximum-transmit-power report concerns.
enum MaxTransmitPowerLimitType : int32_t {};

// An embedded-SIM profile offered for bootstrapping.
struct PellackProfileDetails {
  std::string fIccid;
  std::string fMcc;
  std::string fMnc;
  std::string fGid1;
  std::string fGid2;
  std::optional<bool> fActive;  // whether the profile is the active one, when told
};
