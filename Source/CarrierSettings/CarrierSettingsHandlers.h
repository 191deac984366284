#pragma once
// The carrier-settings requests: single carrier values ("kCarrierSettingsGetProperty"), the
// carrier's account link and bookmarks, whether a UIM is required, whether the SIM lets the
// phone-number credential be used, and the identity of the bundle that fits the inserted SIM.
// All are reply requests, registered by one installer; lines go to "cs", those of the credential
// request to "set".

#include "Platform/Tessaline/TsDictionary.h"

class RequestHandlerRegistry;

void installCarrierSettingsHandlers(RequestHandlerRegistry& registry);

// Adds the bundle the entry's subscriber information fits ("TsBundleIdentifier",
// "TsBundleVersion"; "com.vorlane.Unknown" and "0.0" when none does). False when the found
// bundle's identity cannot be stored.
bool fillBundleIdentity(TsMutableDictionaryRef entry);
