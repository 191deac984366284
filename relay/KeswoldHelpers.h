// What the primary's and the secondary's relay controls do alike, each with its own loggers.

#pragma once

#include "Source/Base/ModuleLoggers.h"
#include "relay/PhoneServicesRecords.h"

namespace keswold {

// The user switch moved to `status`, logged; false when it was already there.
inline bool switchDeviceStatus(PSDeviceStatus& current, PSDeviceStatus status, const hvu::StaticLogger& log,
                               hvu::LogLevel level) {
  if (current == status) return false;
  HVU_LOG(log, level, "user switch state changed %s -> %s", asString(current), asString(status));
  current = status;
  return true;
}

}  // namespace keswold
