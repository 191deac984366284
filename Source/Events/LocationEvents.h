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

// The Wi-Fi calling location manager; the home-country determination connects to it.
inline Signal<void(double, double)> gWifiCallingLocationSignal;

// The home-country determination of the Wi-Fi subsystem; the IMS code connects to it.
inline Signal<void()> gHomeCountryUpdatedSignal;

// The home-country determination of the Wi-Fi subsystem; the IMS code connects to it.
inline Signal<void()> gHomeCountryUnknownSignal;

// The location-based country determination: a civic address with a country arrived.
inline Signal<void()> gCivicCountryAvailable;

// The location-based country determination: a civic address with a state arrived (after
// gCivicCountryAvailable); the IMS command driver continues a call held for it.
inline Signal<void()> gCivicStateAvailable;
}  // namespace event
