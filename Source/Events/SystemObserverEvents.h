#pragma once
// System-observer events.

#include <cstdint>
#include <string>

#include "Source/Events/EventLogger.h"

namespace event {
// An application's state as the application-state tracking reports it.
enum AppState : int32_t {
  kAppStateForeground = 0,
  kAppStateBackground = 1,
  kAppStateSuspended = 2,
  kAppStateUnknown = 3,
};

inline EventLogger<void(bool)> displayLocked{"displayLocked"};
inline EventLogger<void(bool)> statusBarVisible{"statusBarVisible"};
inline EventLogger<void()> significantTimeChange{"significantTimeChange"};
inline EventLogger<void(bool)> wifiAvailable{"wifiAvailable"};
inline EventLogger<void(bool)> internetAvailable{"internetAvailable"};

// An application's display identifier and state, emitted by the client application-state
// tracking; no subscriber in this system.
inline Signal<void(const std::string&, AppState)> gAppStateSignal;
}  // namespace event
