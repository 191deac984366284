#pragma once
// The radio module entering and leaving low power.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void()> exitLowPower{"exitLowPower"};
inline EventLogger<void()> enterLowPower{"enterLowPower"};
}  // namespace event
