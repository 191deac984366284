#pragma once
// SIM refresh.

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

namespace event {
inline EventLogger<void(subscriber::SimCard)> sim_refresh{"sim_refresh"};
}  // namespace event
