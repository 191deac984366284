#pragma once
// SIM-toolkit proactive-call events.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(unsigned int)>
    fullFunctionProactiveCallUserConfirmation{"fullFunctionProactiveCallUserConfirmation"};
inline EventLogger<void(unsigned int)>
    fullFunctionProactiveCallAlphaDisplay{"fullFunctionProactiveCallAlphaDisplay"};
}  // namespace event
