#pragma once
// The carrier's cellular data plan settings, as the packet-data subsystems ask them: the time
// zone of data-plan notifications and whether an activation error means the subscriber has no
// data plan. Both need the carrier's "CellularDataPlanSettings" dictionary; the mobile user's
// "com.vorlane.cellulardataplan" preferences (read through the mobile helper) win over the
// carrier's values. Run on the caller's queue (each makes synchronous hops to the carrier
// settings and a round trip to the helper); lines go to "cs".

#include <cstdint>

#include "Platform/Tessaline/TsSharedRef.h"

// The zone named by the preference "CellularDataPlanNotificationTimeZone", else by the carrier
// settings' entry of that name (TsTimeZoneCreateWithName); none when the value is no string or
// names no zone.
hvu::ts::TsTimeZoneSharedRef copyCellularDataPlanNotificationTimeZone();

// Whether an activation failure's error code (of an error family) means "not subscribed": the
// preference "CellularDataPlanNotSubscribedError", else the carrier's list
// "CellularDataPlanNotSubscribedErrors" (network causes in family 1), else the code 61. Never for
// the unknown error 1.
bool isCellularDataPlanNotSubscribedError(int32_t errorCode, int32_t errorFamily);
