/*
 * Announces power, daemon and registration changes, most of them as bare notifications whose
 * firing line holds just the event's name. Slots run one after another on the firing thread, so a
 * slow one delays the emitter.
 */
#pragma once
// Radio-module and IMS-daemon events.

#include "Source/Events/EventLogger.h"
#include "ZIV/Source/RadioModuleEventTypes.h"

namespace event {
inline EventLogger<void()> disabling{"disabling"};
inline EventLogger<void()> disabled{"disabled"};
inline EventLogger<void(radio::PowerChangeType)> off{"off"};
inline EventLogger<void()> on{"on"};
inline EventLogger<void()> reset{"reset"};
inline EventLogger<void()> moduleCreated{"moduleCreated"};
inline EventLogger<void()> daemonCrashed{"daemonCrashed"};
inline EventLogger<void()> daemonReady{"daemonReady"};
inline EventLogger<void()> clientReady{"clientReady"};
// Firing with true, 5 and false logs "1, 5, 0".
inline EventLogger<void(bool, unsigned long long, bool)>
    registrationStateChanged{"registrationStateChanged"};
inline EventLogger<void()> serviceFailure{"serviceFailure"};
inline EventLogger<void(int, int)> ImsFeatureChanged{"ImsFeatureChanged"};
inline EventLogger<void(bool)> TransportModeChanged{"TransportModeChanged"};
inline EventLogger<void(bool)> TTYModeChanged{"TTYModeChanged"};
}  // namespace event
