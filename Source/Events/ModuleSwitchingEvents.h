#pragma once
// Module switching: every subscriber joins the step through the group, which the emitter
// waits for.

#include <memory>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

namespace dispatch {
class Group;
using GroupRef = std::shared_ptr<Group>;
}  // namespace dispatch

namespace event {
inline EventLogger<void(WirelessTechnologyList, dispatch::GroupRef)> switching{"switching"};
inline EventLogger<void(WirelessTechnologyList, dispatch::GroupRef)>
    switchComplete{"switchComplete"};
}  // namespace event
