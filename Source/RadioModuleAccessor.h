#pragma once
// The one process-wide radio module, created on first use after deciding from the device's
// product type and hardware model which kind of device this is, and the packet-data service
// behind it.
//
//   if (ZIVRadioModule* radio = getRadioModule()) { ... }   // null: no radio module in this process
//   if (DataServiceInterface* data = getDataServiceInterface()) { ... }
//
// The decision and the creation run once per process (the first call, normally system init on
// the main thread); a thread calling meanwhile waits until the module's start has returned. The
// module is never replaced or destroyed, and with no module the decision is not retried.

#include <cstdint>

class ZIVRadioModule;
class DataServiceInterface;

ZIVRadioModule* getRadioModule();
// True once system init obtained a radio module (system init sets it; any thread reads it).
bool isRadioModuleLoaded();
void setRadioModuleLoaded(bool loaded);

// Tests: `module` becomes the process's radio module at the first getRadioModule (called before
// it; the device decision still runs and the module is started). The caller keeps it alive.
void installRadioModuleForTesting(ZIVRadioModule* module);
// Null without a radio module, and while the packet-data controller does not exist.
DataServiceInterface* getDataServiceInterface();

// The entitlement-query connection: the connection type of bit 15 of the connection-type mask.
inline constexpr uint32_t kEntitlementQueryConnectionMask = 0x8000;
bool isEntitlementQueryContextActive();
void activateEntitlementQueryContext();
bool isEntitlementContextInMask(uint32_t mask);
