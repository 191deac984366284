#pragma once
// SIM-toolkit proactive-call events.

#include "Source/Events/EventLogger.h"

#include <string>

#include "Source/Events/Signal.h"

namespace event {
// A call the SIM toolkit announced (number, name). Nothing in this daemon emits it yet.
inline Signal<void(const std::string&, const std::string&)> stkUpcomingCall;
inline EventLogger<void(unsigned int)>
    fullFunctionProactiveCallUserConfirmation{"fullFunctionProactiveCallUserConfirmation"};
inline EventLogger<void(unsigned int)>
    fullFunctionProactiveCallAlphaDisplay{"fullFunctionProactiveCallAlphaDisplay"};
}  // namespace event
