/*
 * Passes one flag or text per firing to the slots.
 */
#pragma once
// Provisioning events.

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(bool)> serviceProvisioned{"serviceProvisioned"};
inline EventLogger<void(bool)> omadmComplete{"omadmComplete"};
// A null text is logged as "(null)" but reaches the slots as null.
inline EventLogger<void(const char*)> resetRequest{"resetRequest"};
inline EventLogger<void(bool)> otaActivationAssertionChanged{"otaActivationAssertionChanged"};
}  // namespace event
