#pragma once
// The registration policy's messages with the IMS daemon: the registration dictionaries it sends
// (only what the daemon needs to register today: the services in the daemon's order, the media
// stack and the transport mode) and the results it reads from the daemon's events.

#include <cstdint>
#include <optional>

#include "Platform/Tessaline/TsDictionary.h"
#include "ims/SDRegistrationPolicy.h"

// For a registration or re-registration of `services` (ours); owned by the caller.
TsMutableDictionaryRef SDCreateRegistrationParams(uint64_t services, bool onIWLan);
// For a limited-access (emergency) registration: services 1 as the daemon has them; owned by the
// caller.
TsMutableDictionaryRef SDCreateLimitedAccessParams(bool onIWLan);

// "kRegServicesMask" of an EventRegistrationActive dictionary, in the daemon's order; none when
// absent or not a number.
std::optional<uint64_t> SDReadRegisteredServices(TsDictionaryRef event);
// An EventRegistrationTerminated or EventRegistrationError dictionary; the SIP error is read only
// off iWLAN (408 flushes the packets). A null dictionary reads as reason 0, no retry time.
SDRegistrationPolicy::Termination SDReadTermination(TsDictionaryRef event, bool onIWLan);
