#pragma once
// What the daemon sends to the carrier's entitlement server, action by action: the wire names
// of the entitlement types, the authentication-type texts, and the builders that turn the
// daemon's records into the payloads of the request elements (property lists: UTF-8 strings,
// numbers, arrays, dictionaries). Free functions without state; callable from any thread.
//
//   auto names = entitlements::makeEntitlementNames(set);   // ["VoWiFi", "tethering"]
//   model->appendNames(names.get(), "getEntitlement", "entitlement-names");
//
// Every builder returns a new container, never null, possibly empty.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementTypes.h"

namespace entitlements {

// How the driver authenticates towards the entitlement server.
enum AuthenticationType : int32_t {
  kAuthenticationTypeNone = 0,
  kAuthenticationTypeEapAka = 1,
};
// "none", "EAP-AKA"; the empty text for any other value (also the wire's "auth-type").
const char* asString(AuthenticationType type);

// One entry of a set-provisioning request: the credential to provision and the state asked for.
struct SetProvisioningEntry {
  KeswoldIMSCredential credential;
  int32_t state = 0;
  bool operator==(const SetProvisioningEntry&) const = default;
};
using SetProvisioningRequest = std::map<_EntitlementType, SetProvisioningEntry>;

// "vistacall", "tethering", "VoLTE", "VoWiFi", "NimbrelVoWiFi", "VVM", "Service-1", "Service-2",
// "UnsupportedEntitlement", "UnsupportedAction"; null for 0, 1, 4, 5 and values outside 0..13.
const char* getEntitlementWireName(_EntitlementType type);

// The wire names of the set's queryable types, ascending, without 0, 1 and 12 (so never "VVM"
// nor "UnsupportedEntitlement"). The three forms answer the same for the same set.
hvu::ts::TsMutableArraySharedRef makeEntitlementNames(const EntitlementTypeSet& set);
hvu::ts::TsMutableArraySharedRef makeSetEntitlementNames(const EntitlementTypeSet& set);
hvu::ts::TsMutableArraySharedRef makeProvisioningNames(const EntitlementTypeSet& set);

// [{"name", "state"[, "data": [credential]]}] for the queryable types of the request; "data"
// only when the credential has a field.
hvu::ts::TsMutableArraySharedRef makeProvisioningElements(const SetProvisioningRequest& request);
// "unique-id", "display-name", "sip-username", each only when not empty.
hvu::ts::TsMutableDictionarySharedRef makePhoneServicesAccountStatusPayload(
    const RegisteredLocationStatusRequest& request, const std::string& uniqueId);
// [{"notification-name"[, "old-trwn-token"][, "trwn-token"]}] in list order; entries of a type
// without a wire name are left out.
hvu::ts::TsMutableArraySharedRef makeEnableNotifications(const std::vector<PushTokenChange>& changes);
// [{"notification-name"[, "trwn-token"]}] in list order, the same way.
hvu::ts::TsMutableArraySharedRef makeDisableNotifications(const std::vector<PushTokenEntry>& entries);
// {"client-nonce": nonce}
hvu::ts::TsMutableDictionarySharedRef makePhoneNumberPayload(const std::string& nonce);
// {"trwn-token": token}
hvu::ts::TsMutableDictionarySharedRef makeUpdatePushTokenPayload(const std::string& token);

// "voice", "data", "message" on a device that makes voice calls, else "data".
hvu::ts::TsMutableArraySharedRef usageTypesArray();
// "voice", "data", "message", "account-info" on a device that makes voice calls, else "data",
// "account-info".
hvu::ts::TsMutableArraySharedRef subscriptionTypesArray();

}  // namespace entitlements
