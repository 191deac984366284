#pragma once
// The IMS configuration as the IMS registration policy reads it. The look-up behind
// CopyIMSConfigValue (Source/Base/UpwardFacades.h) is bound here: on a device with its own voice
// path the carrier bundle's "IMSConfig" dictionary, else what the paired phone relays; each value
// is logged once to the ZIV log ("CopyIMSConfigValue: <path> = <value>").
//
//   if (imsconfig::ttyIMSSupported()) ...
//   const bool volte = imsconfig::computeVoLTEUserPreference();
//
// Every reader looks the value up at each call; none keeps a copy.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "ims/SystemDeterminationManager.h"

// The initial-setup value "IMSConfig" / "InitialSetupOverrides" / `path`, stored in `out` (owned
// by the caller); on a device without its own voice path always the default (retained).
void CopyIMSConfigInitialValue(TsTypeRef* out, const std::vector<const char*>& path, TsTypeRef defaultValue,
                               bool operatorBundle, bool passThrough);

namespace imsconfig {

// Persistent store keys of the VoLTE switch.
inline constexpr const char* kEnableIMSUserPreferenceKey = "kEnableIMSUserPreference";
inline constexpr const char* kPreferAlternateCarrierVoltePreferenceKey =
    "SystemDeterminationManager::kPreferAlternateCarrierVoltePreference";

// The carrier values of the registration policy, with their defaults for a missing value or one
// of another type.
bool usimFallbackSupport();      // "SIM" "USIMFallbackSupport", true
bool ignoreISIM();               // "SIM" "IgnoreISIM", false
bool useMDNFromCSIM();           // "SIM" "UseMDNFromCSIM", false
bool smsEnableInNonVoLTEMode();  // "SMS" "enableInNonVoLTEMode", false
bool ttyIMSSupported();          // "Voice" "ttyIMSSupported", true
bool enableVoLTEWithVoWiFi();    // "Voice" "EnableVoLTEWithVoWiFi", true
bool xcapSupported();            // "XCAP" "supported", false
// "Signaling" "ConnectivityType": "wifi" in any case selects the Wi-Fi helper, anything else
// (default "Hv") the cellular one.
SystemDeterminationManager::ConnectivityHelperType connectivityType();
// "SMS" "DCN" "hysteresisTimeout" in seconds: 10 when absent, 0 when it is no number.
uint32_t hysteresisTimeout();

// The carrier default of the VoLTE switch: "Voice" "EnableVolteByDefault", false when missing.
bool enableVolteByDefault();
// The VoLTE switch: the carrier default unless the carrier blocks calls over CS, overridden by a
// stored user value, by the alternate carrier default when the set-up flagged one, or by the
// Wi-Fi calling switch.
bool computeVoLTEUserPreference();
// At the initial set-up of a carrier bundle: flags alternate carrier defaults when the bundle
// has an initial-setup "EnableVolteByDefault". The flag is never cleared here.
void setUpAlternateCarrierDefaults();

}  // namespace imsconfig
