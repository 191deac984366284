#pragma once
// The PDP managers by context index, as the data service reaches them, and the data switches
// they follow. Until the managers exist, getPDPManager answers null unless a test installed one.

#include <cstdint>
#include <memory>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

// A PDP context's network interface, as far as the data service votes on it.
class ZIVPDPManager {
 public:
  virtual ~ZIVPDPManager() = default;
  // Records the source's vote and republishes the combined availability.
  virtual void setInterfaceAvailability(bool available, InterfaceAvailabilitySource source) = 0;
};

// The manager of the index, or null (logs "getPDPManager: no PDP Manager or invalid context %d
// specified" outside 0 to the PDP context count minus 1).
ZIVPDPManager* getPDPManager(int32_t index);
// For tests: puts `manager` at the index (null empties it).
void installPDPManager(int32_t index, std::shared_ptr<ZIVPDPManager> manager);
// The radio module's cellular-data switch (false without a radio module).
bool isCellularDataEnabled();
// The "data blocked" preference (false on this build).
bool DataBlocked();
