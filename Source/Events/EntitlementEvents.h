#pragma once
// Entitlement events. Each plain name is fired for the device's own subscription, the name with
// "_kw" for the paired phone's relay; equal signatures, independent events.

#include <memory>
#include <string>

#include <boost/optional/optional_fwd.hpp>

#include "Source/Events/EventLogger.h"
#include "entitlements/EntitlementEventTypes.h"

namespace event {

// The firing line of an event whose parameter is a credential: "********" for its parameters.
// Subscribers still receive the value.
class MaskedParamsEventLogger : public ZIVEventLogger {
 public:
  using ZIVEventLogger::ZIVEventLogger;
  void logFiringWithParams(const std::string&) const { ZIVEventLogger::logFiringWithParams("********"); }
};

inline EventLogger<void(entitlements::EntitlementTypeSet, entitlements::EntitlementTypeSet, entitlements::EntitlementTypeSet, entitlements::EntitlementResults)>
    entitlement_changed{"entitlement_changed"};
inline EventLogger<void(entitlements::EntitlementTypeSet, entitlements::EntitlementTypeSet, entitlements::EntitlementTypeSet, entitlements::EntitlementResults)>
    entitlement_changed_kw{"entitlement_changed_kw"};
inline EventLogger<void(const boost::optional<entitlements::AuthenticationResponseData>&)>
    authentication_response_data{"authentication_response_data"};
inline EventLogger<void(const boost::optional<entitlements::AuthenticationResponseData>&)>
    authentication_response_data_kw{"authentication_response_data_kw"};
inline EventLogger<void()> registered_location_status_changed{"registered_location_status_changed"};
inline EventLogger<void()>
    registered_location_status_changed_kw{"registered_location_status_changed_kw"};
inline EventLogger<void()> refreshEntitlementCache{"refreshEntitlementCache"};
inline EventLogger<void()> refreshEntitlementCache_kw{"refreshEntitlementCache_kw"};
// The expired service token itself.
inline EventLogger<void(const std::string&), MaskedParamsEventLogger> service_token_expired_kw{
    "service_token_expired_kw"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::SetEntitlementResults>)>
    set_entitlement_result{"set_entitlement_result"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::SetEntitlementResults>)>
    set_entitlement_result_kw{"set_entitlement_result_kw"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::GetProvisioningResults>)>
    get_provisioning_update{"get_provisioning_update"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::GetProvisioningResults>)>
    get_provisioning_update_kw{"get_provisioning_update_kw"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::SetProvisioningResults>)>
    set_keswold_provisioning_update{"set_keswold_provisioning_update"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::SetProvisioningResults>)>
    set_keswold_provisioning_update_kw{"set_keswold_provisioning_update_kw"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::GetPSASResult>)>
    registered_location_status_update{"registered_location_status_update"};
inline EventLogger<void(entitlements::EventCause, std::shared_ptr<const entitlements::GetPSASResult>)>
    registered_location_status_update_kw{"registered_location_status_update_kw"};
inline EventLogger<void(entitlements::EventCause, const entitlements::EnablePushNotificationResult&)>
    enable_push_notification_result{"enable_push_notification_result"};
inline EventLogger<void(entitlements::EventCause, const entitlements::EnablePushNotificationResult&)>
    enable_push_notification_result_kw{"enable_push_notification_result_kw"};
inline EventLogger<void(entitlements::EventCause, const entitlements::DisablePushNotificationResult&)>
    disable_push_notification_result{"disable_push_notification_result"};
inline EventLogger<void(entitlements::EventCause, const entitlements::DisablePushNotificationResult&)>
    disable_push_notification_result_kw{"disable_push_notification_result_kw"};
}  // namespace event
