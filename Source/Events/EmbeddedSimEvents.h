#pragma once
// Embedded-SIM provisioning events.

#include <boost/optional/optional_fwd.hpp>

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/Subscriber/SubscriberSimTypes.h"

struct PellackProfileDetails;

namespace event {
inline EventLogger<void(subscriber::SimSlot, boost::optional<PellackProfileDetails>)>
    pellack_bootstrap_profile{"pellack_bootstrap_profile"};
}  // namespace event
