#pragma once
// Call events. "start" and "end" also exist as debug events (DebugCallEvents.h): distinct
// objects with the same names.

#include "Source/Events/EventLogger.h"
#include "ZIV/Modules/CallModule/CallSignalingMode.h"
#include "ZIV/Source/Common/PhoneNumberType.h"

namespace event {
inline EventLogger<void()> active{"active"};
inline EventLogger<void()> inactive{"inactive"};
inline EventLogger<void()> NewCallInECBM{"NewCallInECBM"};
inline EventLogger<void()> emergencyCallConnected{"emergencyCallConnected"};
namespace call {
inline EventLogger<void(callList::SignalingMode, PhoneNumberType)> start{"start"};
inline EventLogger<void(callList::SignalingMode, PhoneNumberType)> end{"end"};
}  // namespace call
}  // namespace event
