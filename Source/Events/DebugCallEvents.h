#pragma once
// Call events fired by the debug commands: the same names and signature as the call events
// "start" and "end" (CallEvents.h), but independent objects.

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/CallModule/CallSignalingMode.h"
#include "ZIV/Source/Common/PhoneNumberType.h"

namespace event {
namespace debug {
inline EventLogger<void(callList::SignalingMode, PhoneNumberType)> start{"start"};
inline EventLogger<void(callList::SignalingMode, PhoneNumberType)> end{"end"};
}  // namespace debug
}  // namespace event
