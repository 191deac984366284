// Activation throttling of a collocation: after repeated activation failures the interface is
// unavailable for a while, each period longer than the last up to a cap.
#include <cstdio>
#include <vector>

#include "Platform/SystemLog/SystemLog.h"
#include "Source/Events/PacketDataEvents.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"

namespace {

constexpr int32_t kThrottleAfterErrors = 3;
constexpr uint32_t kNeverThrottledError = 32;
constexpr int32_t kLastThrottleStep = 5;

}  // namespace

void DataCollocationCommon::handleErrorThrottling(int32_t errorCount, ZIVError error) {
  if (static_cast<uint32_t>(error) == kNeverThrottledError) return;
  if (errorCount < kThrottleAfterErrors) return;
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) {
    manager->setInterfaceAvailability(false, InterfaceAvailabilitySource::kThrottling);
  }
  if (fThrottleTimer) return;  // the running period is not extended
  const uint64_t seconds = throttleTimeoutSec(fThrottleTimerArrayIndex);
  systemlog::syslog(LOG_ERR,
                    "Throttling PDP context activation on context [%d] after %d activation errors. Next timer fire "
                    "in %lld sec",
                    fPdpId, errorCount, static_cast<long long>(seconds));
  HVU_LOG(logger("handleErrorThrottling"), 40,
          "Throttling PDP context activation on context [%d] after %d activation errors. Next timer fire in %lld sec",
          fPdpId, errorCount, static_cast<long long>(seconds));
  char name[64];
  std::snprintf(name, sizeof name, "throttle timeout: %d", fPdpId);
  createTimer(name, fThrottleTimer, seconds * 1000,
              [this] {
                throttleCallBack();
                if (fThrottleTimerArrayIndex < kLastThrottleStep) ++fThrottleTimerArrayIndex;
              },
              1000);
  submitPDPContextPreActivateStateMetric(fPdpId, true);
}

void DataCollocationCommon::throttleCallBack() {
  if (fThrottleTimer) submitPDPContextPreActivateStateMetric(fPdpId, false);
  deleteTimer(fThrottleTimer);
  if (ZIVPDPManager* manager = getPDPManager(fPdpId)) {
    manager->setInterfaceAvailability(true, InterfaceAvailabilitySource::kThrottling);
  }
  systemlog::syslog(LOG_ERR, "throttleCallBack(): Clearing throttle timer on context ID %d", fPdpId);
  HVU_LOG(logger("clearThrottling"), 40, "Clearing throttle timer");
  const std::vector<DataCollocationObserver*> observers = fDataCollocationObservers;
  for (DataCollocationObserver* o : observers) o->resetActivationErrors();
  event::recalculateConnectionAvailability(false, "Throttling cleared");
}

void DataCollocationCommon::clearThrottling(bool resetCounter) {
  throttleCallBack();
  if (resetCounter) fThrottleTimerArrayIndex = 0;
}
