#pragma once
// The REST value of "/wd/events/pdc_refresh_complete" the maximum-data-rate manager reads,
// {"result": "<decimal>"}. Its "/wd/props/reg_data_driver_instance" is the base library's
// `rest::from_vemo(NetworkInstance&, …)` (RestValueHelpers.h).

#include <cstdint>

#include "Platform/Vemo/VemoObject.h"

namespace maxrate {

// The decimal text as a number, or none: not text, empty, a sign, trailing characters, or past
// 64 bits.
bool parseDecimal(const vemo::object& value, uint64_t& out);

// The "result" kept in one byte; 0 for a value that is not a dictionary, or a "result" missing,
// not text or not decimal.
uint8_t decodePdcRefreshResult(const vemo::object& value);

}  // namespace maxrate
