#pragma once
// Location signals (plain, not logged).

#include <string>

#include "Source/Events/EventLogger.h"

namespace event {

// The call subsystem's location manager: the coordinates of each new location.
inline Signal<void(double, double)> gLocationUpdatedSignal;

// The call subsystem's location manager: a location error.
inline Signal<void(const std::string&)> gLocationErrorSignal;

// The call subsystem's location manager: its authorization changed.
inline Signal<void()> gLocationAuthorizationChangedSignal;

// The Wi-Fi calling location manager: latitude and longitude of each accepted fix; the
// location-based country determination connects to it.
inline Signal<void(double, double)> gWifiLocationAvailable;

// The location-based country determination: a civic address with a country arrived (the
// registration manager listens).
inline Signal<void()> gCivicCountryAvailable;

// The location-based country determination: a civic address with a state arrived (the IMS
// command driver listens).
inline Signal<void()> gCivicStateAvailable;
}  // namespace event
