#pragma once
// The registration and telephony-capability requests of the client framework: registration
// state, radio-technology and network selection, the capability switches of the relayed phone
// services, Wi-Fi calling and the call agent, the maximum data rate, and a few network-time and
// band requests; then the phone-services device list and device changes, the civic address for
// Wi-Fi calling and the E911 states. Lines go to the module logger "reg" at level 40.
//
// Most answers need the radio module's registration model (model mask bit 0x2000); without it
// they stay empty. The phone-services capability, the IMS agent status and context and the fixed
// answers do not depend on it. Missing or mistyped arguments take their defaults; no request is
// refused here beyond its permission. The unit registers its installer at static
// initialisation.

#include "Source/Base/RequestHandlerRegistry.h"

void installRegistrationHandlers(RequestHandlerRegistry& registry);

// Tests: the network-reselection flag, which only a network selection clears otherwise.
void setNetworkReselectForTesting(bool needed);
