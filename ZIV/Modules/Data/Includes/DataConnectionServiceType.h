#pragma once
// The client-facing service-type name of each data connection type; clients match these strings
// exactly, including row 3's odd spelling and row 17's "3GVistacallAudio".
//
//   kHvDataConnectionServiceTypeFromIndex(kDataConnectionMMS);  // "kHvDataConnectionServiceTypeMMS"
//   kHvDataConnectionServiceTypeFromIndex(22);                  // "Err"

extern "C" {
// The name for 0 to 21 (the `DataConnectionType` values), "Err" for any other index.
const char* kHvDataConnectionServiceTypeFromIndex(unsigned index);
// The same text as the name of `kDataConnectionEntitlementTraffic`.
extern const char* const kHvDataConnectionServiceTypeEntitlementTraffic;
}
