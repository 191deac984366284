#include "entitlements/ParsedEntitlementResponses.h"

namespace entitlements {

const char* asString(ServerStatus status) {
  switch (static_cast<int32_t>(status)) {
    case 6000: return "STATUS_SUCCESS";
    case 6001: return "STATUS_UNSUPPORTED_ACTION";
    case 6002: return "STATUS_DISALLOWED_ACTION";
    case 6003: return "STATUS_UNKNOWN_DEVICE";
    case 6004: return "STATUS_UNKNOWN_SUBSCRIBER";
    case 6005: return "STATUS_TEMPORARY_FAILURE";
    case 6006: return "STATUS_SRVCTOKEN_EXPIRED";
    case 6008: return "STATUS_MAX_DEVICES_REACHED";
    case 6300: return "STATUS_AUTH_FAILED";
    case 6301: return "STATUS_AUTH_ID_CHALLENGE";
    case 6302: return "STATUS_AUTH_CHALLENGE";
    default: return "????";
  }
}

const char* entitlementStatusString(EntitlementStatus status) {
  switch (status) {
    case 6100: return "STATUS_ENABLED_ENTITLEMENT";
    case 6101: return "STATUS_DISABLED_ENTITLEMENT";
    case 6102: return "STATUS_INVALID_ENTITLEMENT";
    case 6103: return "STATUS_PROVISIONING_ENTITLEMENT";
    case 6104: return "STATUS_BIZACCT_ENTITLEMENT";
    case 6105: return "STATUS_PPACCT_ENTITLEMENT";
    case 6106: return "STATUS_INCOMPATIBLE_ENTITLEMENT";
    default: return "????";
  }
}

EntitlementResult entitlementResultForStatus(EntitlementStatus status) {
  switch (status) {
    case 6100: return kEntitlementResultAllowed;
    case 6101: return kEntitlementResultForbidden;
    case 6102: return kEntitlementResultUnknown;
    case 6103: return kEntitlementResultProvisioning;
    case 6104:
    case 6105:
    case 6106: return kEntitlementResultIncompatible;
    default: return kEntitlementResultForbidden;
  }
}

EntitlementResult pushNotificationResultForStatus(EntitlementStatus status) {
  switch (status) {
    case 6100: return kEntitlementResultAllowed;
    case 6101: return kEntitlementResultForbidden;
    case 6103: return kEntitlementResultProvisioning;
    case 6106: return kEntitlementResultIncompatible;
    default: return kEntitlementResultUnknown;  // 6104 and 6105 included
  }
}

_EntitlementType entitlementTypeFromWireName(const std::string& name) {
  static constexpr std::pair<const char*, _EntitlementType> kNames[] = {
      {"vistacall", kEntitlementVistacall},
      {"tethering", kEntitlementTethering},
      {"auth-only", kEntitlementAuthOnly},
      {"VoLTE", kEntitlementAgent},
      {"VoWiFi", kEntitlementVoWiFi},
      {"NimbrelVoWiFi", kEntitlementKeswold},
      {"VVM", kEntitlementVVM},
      {"UnsupportedEntitlement", kEntitlementUnsupportedService},
      {"Service-1", kEntitlementService1},
      {"Service-2", kEntitlementService2},
      {"UnsupportedAction", kEntitlementUnsupportedAction},
  };
  for (const auto& [wire, type] : kNames) {
    if (name == wire) return type;
  }
  return kEntitlementNone;
}

}  // namespace entitlements
