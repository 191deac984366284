#pragma once
// Carrier-bundle glue of the packet-data and phone-number paths: carrier-bundle strings, the
// phone-number signature's header and the data-indicator override. Plain functions, any thread.

#include <cstdint>
#include <string>
#include <vector>

// The carrier-bundle string of `key` in `domain`; empty when missing or not a string.
std::string copyCarrierString(const char* domain, const char* key);
bool hasCarrierString(const char* domain, const char* key);
// `signature` in, header + signature out; empty on failure (logged on "sms").
void addPnrSignatureHeader(std::vector<uint8_t>& signature);
// The indicator the carrier's "DataIndicatorOverride" makes of `indicator`, on the device kinds
// that read it; false when there is none.
bool getDataIndicatorOverride(int32_t indicator, int32_t* outIndicator);
