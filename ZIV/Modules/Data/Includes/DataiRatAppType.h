#pragma once
// The inter-RAT application type of a connection type, from the packet-data platform's fixed
// table: IM and Em are 1, Bootstrap 3, the others 0, and a type above 20 gives 3 (3 also means
// none). Application types 1 and 2 are the critical (voice) ones.

#include <cstdint>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

inline constexpr uint32_t kiRatAppTypeNone = 3;

uint32_t iRatAppTypeForConnection(DataConnectionType type);
// IM for type 1; kDataConnectionTotal (no connection) for any other.
DataConnectionType connectionTypeForiRatAppType(int32_t applicationType);
bool isVoiceAppType(int32_t applicationType);
