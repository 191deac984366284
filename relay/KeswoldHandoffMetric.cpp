#include "relay/KeswoldHandoffMetric.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "ZIV/Modules/CallModule/Call.h"

namespace {

constexpr hvu::LogLevel kLevel = 20;
constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

const bool kBound = [] {
  bindKeswoldHandoffMetricSubmitter([](int32_t value, const std::string&, const std::shared_ptr<Call>& call) {
    KeswoldHandoffMetric::submit(value != 0, call);
  });
  return true;
}();

}  // namespace

void KeswoldHandoffMetric::submit(bool success, const std::shared_ptr<Call>& call) {
  (void)kBound;
  if (!call || !call->isPulledCall()) return;
  hvu::StaticLogger log = makeNamedLogger(kLoggerName);
  kmd::metrics::ScopedMetric<kmd::metrics::WendmireKeswoldHandoff> metric(kMetricId);
  if (!metric) {
    HVU_LOG(log, kLevel, "Not submitting Keswold Handoff metric since it's not collectable");
    return;
  }
  HVU_LOG(log, kLevel, "Submitting Keswold Handoff metric with %s", success ? "true" : "false");
  metric->set_handoff_succeeded(success);
  metric->set_command_driver_type(static_cast<int64_t>(call->getCommandDriverType()));
  metric->set_disconnect_cause(static_cast<uint64_t>(call->getDisconnectErrorCode()));
  if (call->getCallStatus() == CallStatus::kActive) {
    // Truncates toward zero, as the signed division does.
    const int64_t durationMs = call->getTimeSinceInit() / kNanosecondsPerMillisecond;
    HVU_LOG(log, kLevel, "Setting duration field of Keswold Handoff to %lld ms", static_cast<long long>(durationMs));
    metric->set_duration_ms(durationMs);
  }
}
