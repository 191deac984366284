#pragma once
// The carrier's entitlement configuration: the "CarrierEntitlements" dictionary of the carrier
// bundle and the few related top-level settings ("PushSettings",
// "AllowedServicesTypeMaskOnInternet"). Free functions that keep nothing: every call looks the
// value up again, so a bundle change counts from the next call. None of them logs; a missing or
// unusable value gives the default, silently. Callable from any queue.
//
// `source` 1 is the device's own bundle in `bundleDomain` (the carrier-settings look-up); 0 the
// bundle the paired phone relays (the domain is ignored); any other source finds nothing.
//
//   std::string url = entitlements::getServerAddress(1, TSSTR("com.vorlane.carrier"));
//   int minutes = entitlements::getUpdatePeriodMinutes(1, TSSTR("com.vorlane.carrier"));
//
// Values named "copy" are owned by the caller.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"
#include "entitlements/EntitlementEventTypes.h"

namespace entitlements {

inline constexpr int kUpdatePeriodDefaultMinutes = 1440;

// "com.vorlane.carrier" for 1, "com.vorlane.carrier_2" for 2, else null (constants, not owned).
TsStringRef getCarrierBundleDomain(int instance);

// The "CarrierEntitlements" dictionary, or null. Source 1 finds none while
// "DisallowCarrierEntitlements" is set on an internal or carrier build.
TsDictionaryRef copyCarrierEntitlementsConfig(int source, TsStringRef bundleDomain);

// "ServerAddress". Without the dictionary, on an internal or carrier build only, the
// device-specific "kEntitlementsServerAddress" when it is an https URL; else empty.
std::string getServerAddress(int source, TsStringRef bundleDomain);
// "BindingInterface". Without the dictionary, on an internal or carrier build only, the
// device-specific "kTestUseLoopback"; else empty.
std::string getBindingInterface(int source, TsStringRef bundleDomain);
// "SendIccidInRequest" of the data SIM's bundle (source 1, "com.vorlane.carrier.data").
bool shouldSendIccidInRequest();
// "Authentication" (source 1 only), or null.
TsDictionaryRef copyAuthenticationSettings(int source, TsStringRef bundleDomain);
// The queryable types whose bit "SupportedEntitlements" sets (source 1 only; never 9).
EntitlementTypeSet getSupportedEntitlements(int source, TsStringRef bundleDomain);
bool isDeviceAccountIdentifierEnabled(int source, TsStringRef bundleDomain);
// "UpdatePeriod" hours as minutes, at most INT32_MAX; 1440 when absent, no number, or not above
// zero (a period of zero would query the server without end).
int getUpdatePeriodMinutes(int source, TsStringRef bundleDomain);
// "ProvisioningRecheckPeriod" minutes when it is a whole number.
std::optional<long> getProvisioningRecheckPeriod(int source, TsStringRef bundleDomain);
// "UserAgent" with its placeholders "$version", "$device", "$ParvaneVersion" and "$build"
// replaced (the first of each); empty when there is no template.
std::string getUserAgent(int source, TsStringRef bundleDomain);
// "ProtocolVersion" when it is a string, else "1".
std::string getProtocolVersion(int source, TsStringRef bundleDomain);
// Whether the protocol version reads as a decimal number (stored in `version`).
bool parseProtocolVersion(int source, TsStringRef bundleDomain, double* version);
// Protocol version 3.0 or later.
bool supportsMachineIdInPnr(int source, TsStringRef bundleDomain);
// "Timeout" seconds; 0 (no time-out) when absent or negative.
int getRequestTimeout(int source, TsStringRef bundleDomain);

// The types of the client keys in `keys`; null gives the supported set of
// "com.vorlane.carrier", an empty array the empty set. Other elements are skipped.
EntitlementTypeSet getEntitlementsFromClientKeys(int source, TsArrayRef keys);

// "PushSettings" (source 1 always from "com.vorlane.carrier"), or null.
TsDictionaryRef copyPushSettings(int source);
TsStringRef copyPushTopic(int source);        // "Topic" when a string
TsStringRef copyVoWiFiPushTopic(int source);  // "VoWiFiTopic" when a string
TsTypeRef copyVVMPushTopic(int source);       // "VVMTopic" of any kind
// "UseDevelopmentEnvironment" is the boolean true.
bool useDevelopmentPushEnvironment(int source);

// Requests may use any network: source 0, or a device without model bit 0x1000.
bool isUnrestrictedNetworkPath(int source);
// As above, else bit 15 of the domain's "AllowedServicesTypeMaskOnInternet".
bool isEntitlementTrafficAllowedOnInternet(int source, TsStringRef bundleDomain);

}  // namespace entitlements
