#pragma once
// The state dump: every subscriber writes its own state to the log when it fires.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void()> dumpState{"dumpState"};
}  // namespace event
