#pragma once
// The ZIV log's switches.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(bool)> global_logging_enabled{"global_logging_enabled"};
inline EventLogger<void(bool)> ziv_logging_enabled{"ziv_logging_enabled"};
}  // namespace event
