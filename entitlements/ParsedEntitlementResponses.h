#pragma once
// What one entitlement exchange answered, action by action, and the status tables by which an
// answer is read. `HTTPEntitlementQueryModel::parseResponse` fills a ParsedEntitlementResponses
// (every field starts absent and stays so for an action not answered); the driver reads it.
//
//   ParsedEntitlementResponses parsed;
//   bool ok = model.parseResponse(body, parsed);
//   if (parsed.getEntitlement.second) report(*parsed.getEntitlement.second);

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementTypes.h"

namespace entitlements {

struct SubscriptionAndUsageStatus;

// The server's status of one action.
enum ServerStatus : int32_t {
  kStatusSuccess = 6000,
  kStatusUnsupportedAction = 6001,
  kStatusDisallowedAction = 6002,
  kStatusUnknownDevice = 6003,
  kStatusUnknownSubscriber = 6004,
  kStatusTemporaryFailure = 6005,
  kStatusServiceTokenExpired = 6006,
  kStatusMaxDevicesReached = 6008,
  kStatusAuthFailed = 6300,
  kStatusAuthIdChallenge = 6301,
  kStatusAuthChallenge = 6302,
};
// "STATUS_SUCCESS" ...; "????" for any other number (6007 included).
const char* asString(ServerStatus status);
// "STATUS_ENABLED_ENTITLEMENT" ... for 6100..6106; "????" otherwise.
const char* entitlementStatusString(EntitlementStatus status);
inline constexpr EntitlementStatus kEntitlementStatusInvalid = 6102;

// The result an entitlement status gives in an entitlement answer / a push-notification answer.
EntitlementResult entitlementResultForStatus(EntitlementStatus status);
EntitlementResult pushNotificationResultForStatus(EntitlementStatus status);
// "vistacall" 2, ..., "auth-only" 5; -1 (kEntitlementNone) for any other text.
_EntitlementType entitlementTypeFromWireName(const std::string& name);

// The P-CSCF address key of the IMS provisioning data.
inline constexpr const char* kPcscfAddressKey = "pcscf-address";

struct PhoneNumberResponse {
  std::string phoneNumber;
  std::string signature;
  std::string imsi;
  bool operator==(const PhoneNumberResponse&) const = default;
};

struct AuthenticationResponse {
  bool valid = false;
  std::optional<std::string> token;
  std::optional<std::string> challenge;
  std::optional<std::string> appToken;
  std::optional<AuthenticationResponseData> details;
};

// Push-notification answers: the type to the result the server gave it.
using PushNotificationResults = std::map<_EntitlementType, EntitlementResult>;

template <typename Payload>
using StatusAndPayload = std::pair<std::optional<int32_t>, std::optional<Payload>>;

struct ParsedEntitlementResponses {
  StatusAndPayload<EntitlementResults> getEntitlement;
  StatusAndPayload<std::shared_ptr<SetEntitlementResults>> setEntitlement;
  StatusAndPayload<PhoneNumberResponse> getPhoneNumber;
  // The record of the subscription and usage answer comes with its parser.
  StatusAndPayload<std::shared_ptr<SubscriptionAndUsageStatus>> getSubscriptionAndUsageStatus;
  StatusAndPayload<AuthenticationResponse> authentication;
  StatusAndPayload<bool> updatePushToken;
  StatusAndPayload<std::shared_ptr<GetProvisioningResults>> getProvisioning;
  StatusAndPayload<std::shared_ptr<SetProvisioningResults>> setProvisioning;
  StatusAndPayload<std::shared_ptr<GetPSASResult>> getPhoneServicesAccountStatus;
  StatusAndPayload<PushNotificationResults> enablePushNotification;
  StatusAndPayload<PushNotificationResults> disablePushNotification;
  StatusAndPayload<std::map<VVMNotificationType, std::string>> getVVMAccountStatus;
};

}  // namespace entitlements
