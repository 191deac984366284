#pragma once
// The metrics service's logging profile: switches and sizes the ZIV log trace and asks for
// dumps.

#include "Platform/Tessaline/TsDictionary.h"

// Registered by main as the metrics connection's logging-profile callback.
void handleLoggingProfileCallback(TsDictionaryRef profile);
