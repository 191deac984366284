#pragma once
// The tethering (wireless-modem) rule every APN storage applies to each record it builds:
// whether a record may serve the two wireless-modem connection types (bits 4 and 5).
//
//   auto apn = APNInfo::fromDictionary(kAPNInfoSourceUI, dict, 0);
//   restrictWirelessModemTypes(*apn);   // before the record is published
//
// Lines go to "DATA:" at level 40. The bypass question is asked once per process.

#include "ZIV/Modules/Data/Includes/APNInfo.h"

inline constexpr uint32_t kWirelessModemTypeMask = 0x30;

bool isWirelessModemAllowed(const APNInfo& apn);
// Clears bits 0x30 of fTypeMask when the record has one and may not serve them.
void restrictWirelessModemTypes(APNInfo& apn);
