#pragma once
// Data-path and Wi-Fi events.

#include <string>
#include <vector>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

namespace event {
inline EventLogger<void()> contextActivated{"contextActivated"};
inline EventLogger<void()> contextDeactivated{"contextDeactivated"};
inline EventLogger<void(int, int, int)> iRatChange{"iRatChange"};
inline EventLogger<void(unsigned int, bool)> TechPolicyChanged{"TechPolicyChanged"};
inline EventLogger<void(int)> TechKeepAlive{"TechKeepAlive"};
inline EventLogger<void(int, const ZIVPacketAddress&)> IPv6ServiceUp{"IPv6ServiceUp"};
inline EventLogger<void(bool)>
    controlServiceOnLowPowerModeTransistion{"controlServiceOnLowPowerModeTransistion"};
inline EventLogger<void(bool, const std::string&)> wakeOnWifiChanged{"wakeOnWifiChanged"};
inline EventLogger<void(bool, const std::vector<std::string>&)>
    dataWifiAvailable{"dataWifiAvailable"};
inline EventLogger<void(bool)> WiFiOffInAirplaneMode{"WiFiOffInAirplaneMode"};
inline EventLogger<void()> connectionConfigChanged{"connectionConfigChanged"};
}  // namespace event
