#pragma once
// SIM file events.

#include <memory>
#include <vector>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Subscriber/SubscriberSimTypes.h"

namespace event {
inline EventLogger<void(subscriber::SimFilePath, std::shared_ptr<const std::vector<unsigned char>>)>
    file_data{"file_data"};
inline EventLogger<void()> info_available{"info_available"};
}  // namespace event
