// The PDP-context metrics of a collocation: handovers, state changes per family, throttling,
// activation ends and deactivations.
#include <string>

#include "Source/Base/ModuleLoggers.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

// Builds metric records about a collocation's data contexts by two routes. Handover, state-change
// and pre-activate records are filled field by field in a ScopedMetric, while activation-end and
// deactivate records are captured in a closure and given to the shared submitter. On both routes a
// metric or submitter that cannot be had ends the method quietly, so the caller never learns that
// a record was dropped. submitHandoverMetric collects the live values and passes them to the _sync
// method, which must run on the root queue. The state-change path remembers the last state per
// address family and records only differences.
constexpr uint32_t kStateChangeV4MetricId = 0x80093;
constexpr uint32_t kStateChangeV6MetricId = 0x80094;
constexpr uint32_t kPreActivateStateMetricId = 0x80095;
constexpr uint32_t kHandoverMetricId = 0x80099;

// One body serves both families because their messages have the same setters. Nothing here ties
// Message to id, so the caller must pass the metric id that belongs to the message type.
template <typename Message>
void submitStateChange(uint32_t id, int32_t pdpId, DataContextState state, const std::string& apn, uint32_t mask) {
  kmd::metrics::ScopedMetric<Message> metric(id);
  // The metric is dereferenced only after this test.
  if (!metric) return;
  metric->set_pdp_id(pdpId);
  metric->set_state(static_cast<int32_t>(state));
  metric->set_apn(apn);
  metric->set_connection_mask(mask);
}

}  // namespace

dispatch::QueueRef DataCollocationCommon::rootQueue() const {
  // Follows the target links to the queue that has none: with ours targeting A and A targeting B,
  // the result is B. A queue without a target is its own root.
  dispatch::QueueRef root = getQueue();
  while (root->target()) root = root->target();
  return root;
}

void DataCollocationCommon::submitPDPContextHandoverMetric_sync(int32_t pdpId, const DataContextMetricInfo& info,
                                                                DataContextType contextType, bool success,
                                                                int32_t dataDriverValue, bool callActive,
                                                                const std::string& textX, const std::string& textY,
                                                                int32_t errorNumber, uint32_t connectionMask,
                                                                int64_t startTimeMs, int32_t handoverPreferredMode) {
  // The queue check is made against the root, not the collocation's own queue.
  rootQueue()->assertCurrent();
  HVU_LOG(makeNamedLogger("DATA:"), 40, "submitPDPContextHandoverMetric_sync(): Reason: %s", info.fText1.c_str());
  // A plain difference, so startTimeMs has to come from the same clock as getTimeOfDayMs(): a
  // start of 1000 and a present time of 1450 give 450.
  const int64_t duration = kmd::metrics::getTimeOfDayMs() - startTimeMs;
  kmd::metrics::ScopedMetric<kmd::metrics::WendmirePDPContextHandover> metric(kHandoverMetricId);
  if (!metric) return;
  metric->set_pdp_id(pdpId);
  metric->set_reason(info.fText1);
  metric->set_context_type(static_cast<int32_t>(contextType));
  metric->set_data_driver_value(dataDriverValue);
  metric->set_success(success);
  metric->set_call_active(callActive);
  metric->set_text_x(textX);
  metric->set_text_y(textY);
  metric->set_error_number(errorNumber);
  metric->set_connection_mask(connectionMask);
  metric->set_duration_ms(duration);
  metric->set_handover_preferred_mode(handoverPreferredMode);
}

// The subject is the observer being handed over to, so the recorded context type is that of the
// new side, also when the handover failed.
void DataCollocationCommon::submitHandoverMetric(DataCollocationObserver& subject, const DataContextMetricInfo& info,
                                                 bool success, const std::string& textX, const std::string& textY,
                                                 int32_t errorNumber) {
  DataServiceInterface* data = getDataServiceInterface();
  // Without a data service the record is still sent, with driver value -1, no active call and
  // preferred mode 0.
  const int32_t driverValue = data ? static_cast<int32_t>(data->getBasebandDriverValue()) : -1;
  const bool callActive = data && data->isCallActive();
  const int32_t preferredMode = data ? data->getHOPreferredMode_sync() : 0;
  submitPDPContextHandoverMetric_sync(fPdpId, info, subject.getContextType(), success, driverValue, callActive, textX,
                                      textY, errorNumber, getConnectionMask(), info.fActivationStartMs,
                                      preferredMode);
}

void DataCollocationCommon::submitPDPContextStateChangeMetrics() {
  // The early return also protects front() below, which needs at least one observer.
  if (fDataCollocationObservers.empty()) return;
  // The APN is the first observer's, even when the highest state comes from another one.
  const std::string apn = fDataCollocationObservers.front()->getApnName();
  const uint32_t mask = getConnectionMask();
  const DataContextState v4 = highestState(kDataProtocolFamilyIPv4);
  if (v4 != fCachedV4Status) {
    // The cache is updated before the submission, so a record that could not be made is not tried
    // again until the state changes once more. If IPv4 goes from idle to active while IPv6 stays
    // put, one record results.
    fCachedV4Status = v4;
    submitStateChange<kmd::metrics::WendmirePDPContextStateChangeV4>(kStateChangeV4MetricId, fPdpId, v4, apn, mask);
  }
  const DataContextState v6 = highestState(kDataProtocolFamilyIPv6);
  if (v6 != fCachedV6Status) {
    fCachedV6Status = v6;
    submitStateChange<kmd::metrics::WendmirePDPContextStateChangeV6>(kStateChangeV6MetricId, fPdpId, v6, apn, mask);
  }
}

void DataCollocationCommon::submitPDPContextPreActivateStateMetric(int32_t pdpId, bool throttled) {
  kmd::metrics::ScopedMetric<kmd::metrics::WendmirePDPContextPreActivateState> metric(kPreActivateStateMetricId);
  if (!metric) return;
  metric->set_pdp_id(pdpId);
  metric->set_throttled(throttled ? 1 : 0);
}

void DataCollocationCommon::submitPDPContextActEndMetric(DataCollocationObserver& observer, DataProtocolFamily family,
                                                         bool success, int32_t error) {
  std::shared_ptr<kmd::metrics::KmdSubmitMetrics> submitter = kmd::metrics::getMetricsSubmitter();
  if (!submitter) return;
  DataContextMetricInfo info = observer.getContextMetricInfo(family);  // its fourth text is masked
  // Measured before the hand-off, so time spent waiting in the submitter does not count.
  const int64_t duration = kmd::metrics::getTimeOfDayMs() - info.fActivationStartMs;
  // Everything is captured by value and read from the observer now. The closure holds neither this
  // nor the observer, so it does not depend on their lifetime.
  submitter->execute([pdpId = fPdpId, success, error, info, duration,
                      cause = static_cast<int>(observer.getActivationFailureCause()),
                      ip = observer.getIPAddress(family).toString(), dns1 = observer.getDNS1Address(family).toString(),
                      dns2 = observer.getDNS2Address(family).toString(),
                      type = static_cast<int>(observer.getContextType())]() mutable {
    kmd::metrics::submitPdpContextActEnd(pdpId, success ? 1 : 0, error, info.fText4, info.fText5, info.fText6, cause,
                                         duration, ip, dns1, dns2, type);
  });
}

void DataCollocationCommon::submitPDPContextDeactivateMetric(DataCollocationObserver& observer,
                                                             const DataContextMetricInfo& info) {
  std::shared_ptr<kmd::metrics::KmdSubmitMetrics> submitter = kmd::metrics::getMetricsSubmitter();
  if (!submitter) return;
  // As with the activation end, only copies travel in the closure. handleDataContextIPOffline
  // calls this after the last active observer of a family has gone.
  submitter->execute([pdpId = fPdpId, info, type = static_cast<int>(observer.getContextType())] {
    kmd::metrics::submitPdpContextDeactivate(pdpId, info.fText1, info.fText3, info.fText4, info.fText5, info.fText6,
                                             type, info.fStatusCode);
  });
}
