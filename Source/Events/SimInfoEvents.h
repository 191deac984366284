#pragma once
// SIM information events.

#include <memory>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Subscriber/SubscriberDefinitions.h"

namespace event {
inline EventLogger<void()> xsim_info_ready{"xsim_info_ready"};
inline EventLogger<void(std::shared_ptr<subscriber::t_ims_info>)> ims_info_ready{"ims_info_ready"};
}  // namespace event
