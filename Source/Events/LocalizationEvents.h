/*
 * Declares two process-wide events, each logging its string argument and then passing it to the
 * slots.
 */
#pragma once
// Localization events.

#include <string>

#include "Source/Events/EventLogger.h"

namespace event {
inline EventLogger<void(const std::string&)> languageAvailable{"languageAvailable"};
inline EventLogger<void(const std::string&)> languageChanged{"languageChanged"};
}  // namespace event
