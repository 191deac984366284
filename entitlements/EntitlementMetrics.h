#pragma once
// The metrics of entitlement exchanges: one request metric (0x800E2) per request sent, with its
// actions and entitlements, and one response metric (0x800E3) per response outcome. Each is built
// only when the metrics service wants its id.
//
//   submitEntitlementRequestMetric(*requestedQuery);
//   submitEntitlementResponseMetric({.status = 200, .outcome = EntitlementOutcome::kParsed, ...});

#include <cstdint>
#include <optional>
#include <string>

#include "entitlements/HTTPEntitlementQueryModel.h"
#include "entitlements/ParsedEntitlementResponses.h"

namespace entitlements {

inline constexpr uint32_t kEntitlementRequestMetricId = 0x800E2;
inline constexpr uint32_t kEntitlementResponseMetricId = 0x800E3;

enum class EntitlementOutcome { kUnsolicited = 0, kNoResponse = 1, kNotParsable = 2, kParsed = 3 };

// Vistacall 0, Tethering 1, Agent 2, VoWiFi 3, AuthOnly 4, Keswold 5; -1 for any other type.
int metricEntitlementCode(_EntitlementType type);
// The code of the type a wire name names ("auth-only" is AuthOnly); -1 for any other name.
int metricEntitlementCode(const std::string& wireName);

void submitEntitlementRequestMetric(const HTTPEntitlementQueryModel& query);

struct EntitlementResponseMetric {
  std::optional<int32_t> status = std::nullopt;
  std::optional<EntitlementOutcome> outcome = std::nullopt;
  std::optional<int64_t> errorCode = std::nullopt;
  std::optional<int32_t> durationMs = std::nullopt;
  const ParsedEntitlementResponses* parsed = nullptr;  // the action responses, when parsed
};
void submitEntitlementResponseMetric(const EntitlementResponseMetric& metric);

}  // namespace entitlements
