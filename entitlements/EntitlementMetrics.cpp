#include "entitlements/EntitlementMetrics.h"

#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"

namespace entitlements {

namespace {

namespace km = kmd::metrics;
using Action = km::WendmireEntitlementAction;
using TypeResponse = km::WendmireEntitlementActionResponse_WendmireEntitlementTypeResponse;

// The order in which the requested query is asked for its actions.
const std::pair<bool (HTTPEntitlementQueryModel::*)() const, Action> kRequestActions[] = {
    {&HTTPEntitlementQueryModel::hasGetEntitlementRequest, km::WENDMIRE_ENTITLEMENT_ACTION_GET_ENTITLEMENT},
    {&HTTPEntitlementQueryModel::hasSetEntitlementRequest, km::WENDMIRE_ENTITLEMENT_ACTION_SET_ENTITLEMENT},
    {&HTTPEntitlementQueryModel::hasGetProvisioningRequest, km::WENDMIRE_ENTITLEMENT_ACTION_GET_PROVISIONING},
    {&HTTPEntitlementQueryModel::hasSetProvisioningRequest, km::WENDMIRE_ENTITLEMENT_ACTION_SET_PROVISIONING},
    {&HTTPEntitlementQueryModel::hasGetSubscriptionAndUsageStatusRequest,
     km::WENDMIRE_ENTITLEMENT_ACTION_GET_SUBSCRIPTION_AND_USAGE_STATUS},
    {&HTTPEntitlementQueryModel::hasGetPhoneNumberRequest, km::WENDMIRE_ENTITLEMENT_ACTION_GET_PHONE_NUMBER},
    {&HTTPEntitlementQueryModel::hasEnablePushNotificationRequest,
     km::WENDMIRE_ENTITLEMENT_ACTION_ENABLE_PUSH_NOTIFICATION},
    {&HTTPEntitlementQueryModel::hasDisablePushNotificationRequest,
     km::WENDMIRE_ENTITLEMENT_ACTION_DISABLE_PUSH_NOTIFICATION},
    {&HTTPEntitlementQueryModel::hasGetPhoneServicesAccountStatusRequest,
     km::WENDMIRE_ENTITLEMENT_ACTION_GET_PHONE_SERVICES_ACCOUNT_STATUS},
    {&HTTPEntitlementQueryModel::hasUpdatePushTokenRequest, km::WENDMIRE_ENTITLEMENT_ACTION_UPDATE_PUSH_TOKEN},
    {&HTTPEntitlementQueryModel::hasGetAuthenticationRequest, km::WENDMIRE_ENTITLEMENT_ACTION_GET_AUTHENTICATION},
};

// The order in which entitlement results are reported.
constexpr _EntitlementType kReportedTypes[] = {kEntitlementAuthOnly, kEntitlementVistacall, kEntitlementTethering,
                                               kEntitlementAgent,    kEntitlementVoWiFi,    kEntitlementKeswold};

template <typename Add>
void forEachCode(const hvu::ts::TsArraySharedRef& names, Add&& add) {
  if (!names) return;
  for (TsIndex i = 0; i < TsArrayGetCount(names.get()); ++i) {
    TsTypeRef member = TsArrayGetValueAtIndex(names.get(), i);
    if (TsGetTypeID(member) != kTsTypeIDString) continue;
    const int code = metricEntitlementCode(std::string(TsStringGetView(static_cast<TsStringRef>(member))));
    if (code >= 0) add(static_cast<km::WendmireEntitlementCode>(code));
  }
}

template <typename Payload>
bool present(const StatusAndPayload<Payload>& element) {
  return element.first.has_value() || element.second.has_value();
}

template <typename Payload>
km::WendmireEntitlementActionResponse* addAction(km::WendmireEntitlementResponse& message, Action action,
                                                 const StatusAndPayload<Payload>& element) {
  km::WendmireEntitlementActionResponse* response = message.add_action_responses();
  response->set_action(action);
  if (element.first) response->set_status(*element.first);
  return response;
}

void addType(km::WendmireEntitlementActionResponse& response, _EntitlementType type, std::optional<int32_t> result) {
  TypeResponse* entry = response.add_types();
  entry->set_entitlement(static_cast<km::WendmireEntitlementCode>(metricEntitlementCode(type)));
  if (result) entry->set_result(*result);
}

void fillActionResponses(km::WendmireEntitlementResponse& message, const ParsedEntitlementResponses& parsed) {
  if (present(parsed.getEntitlement)) {
    auto* response = addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_GET_ENTITLEMENT, parsed.getEntitlement);
    if (parsed.getEntitlement.second) {
      for (_EntitlementType type : kReportedTypes) {
        if (auto result = parsed.getEntitlement.second->findResult(type)) addType(*response, type, *result);
      }
    }
  }
  if (present(parsed.setEntitlement)) {
    auto* response = addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_SET_ENTITLEMENT, parsed.setEntitlement);
    if (parsed.setEntitlement.second && *parsed.setEntitlement.second) {
      const auto& statuses = (*parsed.setEntitlement.second)->statuses;
      for (_EntitlementType type : kReportedTypes) {
        auto it = statuses.find(type);
        if (it != statuses.end()) addType(*response, type, it->second);
      }
    }
  }
  if (present(parsed.getPhoneNumber)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_GET_PHONE_NUMBER, parsed.getPhoneNumber);
  }
  if (present(parsed.getSubscriptionAndUsageStatus)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_GET_SUBSCRIPTION_AND_USAGE_STATUS,
              parsed.getSubscriptionAndUsageStatus);
  }
  if (present(parsed.authentication)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_AUTHENTICATION, parsed.authentication);
  }
  if (present(parsed.updatePushToken)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_UPDATE_PUSH_TOKEN, parsed.updatePushToken);
  }
  if (present(parsed.getProvisioning)) {
    auto* response = addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_GET_PROVISIONING, parsed.getProvisioning);
    const auto& results = parsed.getProvisioning.second;
    if (results && *results && (*results)->records && (*results)->records->count(kEntitlementKeswold)) {
      addType(*response, kEntitlementKeswold, std::nullopt);
    }
  }
  if (present(parsed.setProvisioning)) {
    auto* response = addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_SET_PROVISIONING, parsed.setProvisioning);
    const auto& results = parsed.setProvisioning.second;
    if (results && *results && (*results)->certificates && (*results)->certificates->count(kEntitlementKeswold)) {
      addType(*response, kEntitlementKeswold, std::nullopt);
    }
  }
  if (present(parsed.getPhoneServicesAccountStatus)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_GET_PHONE_SERVICES_ACCOUNT_STATUS,
              parsed.getPhoneServicesAccountStatus);
  }
  if (present(parsed.enablePushNotification)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_ENABLE_PUSH_NOTIFICATION, parsed.enablePushNotification);
  }
  if (present(parsed.disablePushNotification)) {
    addAction(message, km::WENDMIRE_ENTITLEMENT_ACTION_DISABLE_PUSH_NOTIFICATION, parsed.disablePushNotification);
  }
}

}  // namespace

int metricEntitlementCode(_EntitlementType type) {
  switch (type) {
    case kEntitlementVistacall: return 0;
    case kEntitlementTethering: return 1;
    case kEntitlementAgent: return 2;
    case kEntitlementVoWiFi: return 3;
    case kEntitlementAuthOnly: return 4;
    case kEntitlementKeswold: return 5;
    default: return -1;
  }
}

int metricEntitlementCode(const std::string& wireName) {
  return metricEntitlementCode(entitlementTypeFromWireName(wireName));
}

void submitEntitlementRequestMetric(const HTTPEntitlementQueryModel& query) {
  km::submitWith<km::WendmireEntitlementRequest>(kEntitlementRequestMetricId, [&](km::WendmireEntitlementRequest& m) {
    for (const auto& [has, action] : kRequestActions) {
      if ((query.*has)()) m.add_actions(action);
    }
    forEachCode(query.getPendingGetEntitlementNames(), [&](km::WendmireEntitlementCode c) { m.add_get_entitlement_types(c); });
    forEachCode(query.getPendingSetEntitlementNames(), [&](km::WendmireEntitlementCode c) { m.add_set_entitlement_types(c); });
  });
}

void submitEntitlementResponseMetric(const EntitlementResponseMetric& metric) {
  km::submitWith<km::WendmireEntitlementResponse>(kEntitlementResponseMetricId, [&](km::WendmireEntitlementResponse& m) {
    if (metric.status) m.set_http_status(*metric.status);
    if (metric.outcome) m.set_outcome(static_cast<km::WendmireEntitlementOutcome>(*metric.outcome));
    if (metric.errorCode) m.set_error_code(*metric.errorCode);
    if (metric.durationMs) m.set_duration(*metric.durationMs);
    if (metric.parsed) fillActionResponses(m, *metric.parsed);
  });
}

}  // namespace entitlements
