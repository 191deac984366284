#pragma once
// Numbered events for clients, delivered by the notification-dispatch thread.

#include "Source/Events/EventLogger.h"
#include "ZIV/Source/Common/ZIVEvent.h"

namespace event {
inline EventLogger<void(const ZIVEvent&)> notifyClientsOfZIVEvent{"notifyClientsOfZIVEvent"};
}  // namespace event
