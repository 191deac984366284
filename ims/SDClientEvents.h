#pragma once
// What the registration policy tells clients: the IMS connection (up or down, Wi-Fi or cellular,
// and when up the transport) and the call capabilities (VoLTE) when the feature switched.

#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

void SDSendImsConnectionChanged(bool up, bool onIWLan, DataContextType transport);
void SDSendCallCapabilitiesChanged(bool voLTE);
