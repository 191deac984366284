#pragma once
// The settings-screen requests of the client framework: the service-centre address, system
// capabilities, baseband settings, call-forwarding state, voicemail number and the subscriber's
// numbers, and the sets and fetches of the supplementary services, PINs and SIM lock. Lines go to
// the module logger "set" at level 40.
//
// Almost every answer needs the radio module's settings model (model mask bit 0x4000; the
// voicemail number 0x6000). Without it a request answers its defaults or does nothing. No line
// here carries the value of a PIN or password. The unit registers its installer at static
// initialisation.

#include <optional>
#include <string>

#include "Source/Base/RequestHandlerRegistry.h"

void installSettingsModelHandlers(RequestHandlerRegistry& registry);

// Also used by the call-model handlers when they resolve the voicemail number.
// The SIM's voicemail number (even when empty) when the carrier says it overrides the pilot.
std::optional<std::string> applyVoicemailOverrideWithSimEntry();
// The subscriber's own number while roaming, when the carrier asks for it outside home.
std::optional<std::string> applyVoicemailPilotOverrideOutsideHome();
