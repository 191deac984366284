// What the primary's and the secondary's relay controls do alike, each with its own loggers.

#pragma once

#include <cstdint>
#include <optional>

#include "Source/Base/ModuleLoggers.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "relay/PSThrottlingEntitlements.h"
#include "relay/PhoneServicesRecords.h"

namespace keswold {

// The user switch moved to `status`, logged; false when it was already there.
inline bool switchDeviceStatus(PSDeviceStatus& current, PSDeviceStatus status, const hvu::StaticLogger& log,
                               hvu::LogLevel level) {
  if (current == status) return false;
  HVU_LOG(log, level, "user switch state changed %s -> %s", asString(current), asString(status));
  current = status;
  return true;
}

// The server status of a provisioning answer, logged; none for an answer not to evaluate (a failed
// request counts against the throttling).
template <typename Results>
std::optional<int32_t> answeredStatus(PSThrottlingEntitlements& throttling, const hvu::StaticLogger& log,
                                      hvu::LogLevel level, entitlements::EventCause cause, const Results* results) {
  if (cause == entitlements::kRequestFailed) {
    throttling.reportFailure(false);
    return std::nullopt;
  }
  if (cause != entitlements::kComplete || !results || !results->serverStatus) return std::nullopt;
  const int32_t status = *results->serverStatus;
  HVU_LOG(log, level, "response code %s", entitlements::asString(static_cast<entitlements::ServerStatus>(status)));
  return status;
}

// The carrier's statuses worth a retry soon.
inline bool isTemporaryFailure(int32_t status) {
  return (status >= 6001 && status <= 6005) || status == 6008 || (status >= 6300 && status <= 6302);
}

// The throttling's answer to a provisioning status other than success: a retry with a refresh for
// a temporary failure, no more tries for an expired token, nothing for the rest.
inline void reportFailureStatus(PSThrottlingEntitlements& throttling, const hvu::StaticLogger& log,
                                hvu::LogLevel level, int32_t status) {
  if (isTemporaryFailure(status)) {
    throttling.reportFailure(false);
    throttling.scheduleRetryWithRefresh();
    HVU_LOG(log, level, "Carrier reported temporary failure, need to retry");
  } else if (status == entitlements::kStatusServiceTokenExpired) {
    HVU_LOG(log, level, "Service token is expired");
    throttling.reportPermanentFailure();
  }
}

}  // namespace keswold
