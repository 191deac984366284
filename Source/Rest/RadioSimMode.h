#pragma once
// The radio SIM mode: one byte on the device, a 64-bit integer on the REST bus
// ("/wd/props/rs_mode", "/wd/props/rs_mode_toggle"). Printed by radio_sim_mode::asString.

#include <cstdint>

enum class RadioSimMode : uint8_t {
  kUnknown = 0,
  kModeOne = 1,
  kModeTwo = 2,
};
