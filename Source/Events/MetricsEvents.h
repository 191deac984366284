/*
 * Defines two events without arguments, so their firing lines hold just the name.
 */
#pragma once
// Metrics events.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void()> kmd_config_change{"kmd_config_change"};
inline EventLogger<void()> KmdRegCollection{"KmdRegCollection"};
}  // namespace event
