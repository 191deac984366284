// The OMA-DM manager switches the mobile helper's heartbeat, which the program layer owns.
#include "Source/DeviceManagement/DMManager.h"
#include "Source/Heartbeat/HeartBeatInactivityTimer.h"

namespace {
const bool kBound = (dm::bindHeartbeatSwitch(&setHeartBeatInactivityTimer), true);
}  // namespace
