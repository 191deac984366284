#pragma once
// MMS readiness.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(bool)> mms_ready{"mms_ready"};
}  // namespace event
