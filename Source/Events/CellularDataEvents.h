#pragma once
// Cellular-data status.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(bool)> cellularDataStatusAvailable{"cellularDataStatusAvailable"};
}  // namespace event
