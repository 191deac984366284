#pragma once
// What the entitlement events carry. The records belong to the entitlement model and are only
// declared here, so that the event table needs none of it.

#include <bitset>
#include <cstdint>

namespace entitlements {

// How an entitlement request ended.
enum EventCause : int32_t {
  RequestCanceled = 0,
  RequestFailed = 1,
  AttemptFailed = 2,
  Complete = 3,
};

// One bit per entitlement type.
using EntitlementTypeSet = std::bitset<14>;

class EntitlementResults;
struct AuthenticationResponseData;
struct SetEntitlementResults;
struct GetProvisioningResults;
struct SetProvisioningResults;
struct GetPSASResult;
struct EnablePushNotificationResult;
struct DisablePushNotificationResult;

}  // namespace entitlements
