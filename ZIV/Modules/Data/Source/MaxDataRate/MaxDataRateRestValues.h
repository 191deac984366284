#pragma once
// The REST values the maximum-data-rate manager reads: {"instance": "<decimal>"} of
// "/wd/props/reg_data_driver_instance" and {"result": "<decimal>"} of
// "/wd/events/pdc_refresh_complete".

#include <cstdint>

#include "Platform/Vemo/VemoObject.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"

namespace maxrate {

// The decimal text as a number, or none: not text, empty, a sign, trailing characters, or past
// 64 bits.
bool parseDecimal(const vemo::object& value, uint64_t& out);

// Stores the "instance" (kept in 32 bits) into `stored`; a value that is not a dictionary, or an
// "instance" missing, not text or not decimal, leaves `stored` as it was.
void decodeRegDataDriverInstance(NetworkInstance& stored, const vemo::object& value);

// The "result" kept in one byte; 0 for a value that is not a dictionary, or a "result" missing,
// not text or not decimal.
uint8_t decodePdcRefreshResult(const vemo::object& value);

}  // namespace maxrate
