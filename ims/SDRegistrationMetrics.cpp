// The IMS registration manager's metrics: how long each registration state lasted (duration
// samples of the daemon's metric counters, stamped with the state they measure) and the VoLTE
// switch, which the metrics service queries. On the manager's queue.

#include "ims/SystemDeterminationManager.h"

#include <algorithm>

#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kShortestSampleNanos = kNanosPerSecond / 10;

int64_t nowNanos() { return dispatch::Time::now().nanos(); }

uint64_t wholeSeconds(int64_t nanos) { return static_cast<uint64_t>(std::max<int64_t>(0, nanos) / kNanosPerSecond); }

}  // namespace

void SystemDeterminationManager::startRegistrationTimeMetric_sync() {
  assertSynchronized();
  kmd::metrics::MetricCounters::instance()->clearRegistrationDurations();
  fRegTimeRat = kRatUnknown;
  fRegTimeRatChanged = false;
  fRegStatusStamp = nowNanos();
  restampRegistrationTime_sync();
}

void SystemDeterminationManager::restampRegistrationTime_sync() {
  assertSynchronized();
  const SDRegistrationPolicy::Record& current = fPolicy.current();
  fRegTimeStamp = nowNanos();
  fRegTimeDataMode = current.fDataMode;
  fRegTimeServiceMask = current.fServiceMask;
  fRegTimeRegistered = current.fRegistered;
}

void SystemDeterminationManager::addRegistrationTimeSample_sync(const char* why) {
  assertSynchronized();
  const int64_t elapsed = nowNanos() - fRegTimeStamp;
  if (elapsed > kShortestSampleNanos) {
    HVU_LOG(fLogger, 20, "Registration time sample (%s): %llu s, DataMode:%s, Services: %s, registered %d, RAT:%s, RAT changed %d",
            why, static_cast<unsigned long long>(wholeSeconds(elapsed)), asString(fRegTimeDataMode),
            servicesString(fRegTimeServiceMask).c_str(), fRegTimeRegistered, asString(fRegTimeRat), fRegTimeRatChanged);
    kmd::metrics::MetricCounters::instance()->addDurationSample(
        wholeSeconds(elapsed), fRegTimeDataMode, static_cast<uint32_t>(fRegTimeServiceMask), fRegTimeRegistered ? 1 : 0,
        fRegTimeRat, fRegTimeRatChanged);
  }
  restampRegistrationTime_sync();
}

void SystemDeterminationManager::registrationStatusChanged_sync(const RegisteredNetworkInfo& info) {
  assertSynchronized();
  const int64_t now = nowNanos();
  if (info.fRegistrationStatus == kRegistrationStatusRegisteredHome ||
      info.fRegistrationStatus == kRegistrationStatusRegisteredRoaming) {
    const SDRegistrationPolicy::Record& current = fPolicy.current();
    kmd::metrics::MetricCounters::instance()->addDurationSample(
        wholeSeconds(now - fRegStatusStamp), info.fDataMode, static_cast<uint32_t>(current.fServiceMask),
        current.fRegistered ? 1 : 0, info.fRadioAccessTechnology, fRegTimeRatChanged);
  }
  fRegStatusStamp = now;
}

void SystemDeterminationManager::registrationTimeRadioDisabled_sync() {
  assertSynchronized();
  addRegistrationTimeSample_sync("radio disabled");
  fRegTimeRat = kRatUnknown;
  fRegTimeRatChanged = false;
}

void SystemDeterminationManager::handleKmdRegCollection_sync() {
  assertSynchronized();
  addRegistrationTimeSample_sync("KmdRegCollection");
  kmd::metrics::MetricCounters::instance()->submitRegistrationDurations();
}

int64_t SystemDeterminationManager::voLTESwitchMetricValue_sync() {
  assertSynchronized();
  std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance();
  if (!capabilities || !capabilities->getAgentCapability().fFlag) return 2;
  return fVoLTEUserPref ? 1 : 0;
}

void SystemDeterminationManager::registerVoLTESwitchMetric_sync() {
  assertSynchronized();
  std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
  if (!connection) return;
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  connection->RegisterQueriableMetricCallbackForIdentifier(
      [weak](uint32_t) {
        std::shared_ptr<SystemDeterminationManager> self = weak.lock();
        if (!self) return;
        self->execute([m = self.get()] {
          const int64_t value = m->voLTESwitchMetricValue_sync();
          kmd::metrics::submitWith<kmd::metrics::WendmireVoLTESwitch>(
              kVoLTESwitchMetricId,
              [value](kmd::metrics::WendmireVoLTESwitch& metric) { metric.set_value(static_cast<uint32_t>(value)); });
        });
      },
      kVoLTESwitchMetricId);
}
