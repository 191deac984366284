// When the entitlements controller asks the server: which types a query carries, the triggers,
// the periodic update timer and the shorter re-check while a service is being provisioned.

#include <limits>

#include "Source/Events/EntitlementEvents.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementTypes.h"

namespace entitlements {

namespace {

// What a query may carry and which unsettled results call for an update (not the value types'
// queryable list: the one-off request types stay out of the controller's checks).
const EntitlementTypeSet kQueryable = EntitlementTypeSet()
                                          .add(kEntitlementVistacall)
                                          .add(kEntitlementTethering)
                                          .add(kEntitlementAgent)
                                          .add(kEntitlementVoWiFi)
                                          .add(kEntitlementKeswold)
                                          .add(kEntitlementService1)
                                          .add(kEntitlementService2)
                                          .add(kEntitlementUnsupportedService)
                                          .add(kEntitlementUnsupportedAction);
const EntitlementTypeSet kPeriodic =
    ~EntitlementTypeSet().add(kEntitlementAuthOnly).add(kEntitlementVVM);
const EntitlementTypeSet kClientVisible = EntitlementTypeSet()
                                              .add(kEntitlementVistacall)
                                              .add(kEntitlementTethering)
                                              .add(kEntitlementAgent)
                                              .add(kEntitlementVoWiFi)
                                              .add(kEntitlementKeswold);
constexpr uint32_t kMaxShortChecks = 5;

bool unsettled(EntitlementResult r) {
  return r != kEntitlementResultForbidden && r != kEntitlementResultAllowed && r != kEntitlementResultProvisioning &&
         r != kEntitlementResultIncompatible;
}

int64_t minutesToMicros(long minutes) {
  constexpr int64_t kPerMinute = 60'000'000;
  if (minutes > std::numeric_limits<int64_t>::max() / kPerMinute) return std::numeric_limits<int64_t>::max();
  if (minutes < std::numeric_limits<int64_t>::min() / kPerMinute) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(minutes) * kPerMinute;
}

}  // namespace

bool CarrierEntitlementsController::checkEntitlements_sync(const EntitlementTypeSet& requested,
                                                           CheckEntitlementsReason reason) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, 40) << "Checking entitlements " << requested << " with reason: " << asString(reason);
  if (!fDriver) {
    HVU_LOG(fLogger, 80, "Invalid Driver");
    return false;
  }
  EntitlementTypeSet query;
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!requested.contains(type)) continue;
    if (fSupportedEntitlements.contains(type)) {
      refreshCachedResult_sync(type);
      if (kQueryable.contains(type)) query.add(type);
    } else {
      HVU_LOG_STREAM(fLogger, 40) << "Carrier does not support entitlement " << getEntitlementConfigName(type);
    }
  }
  sendEntitlementChangedEvents_sync(true);
  if (query.none()) return false;
  fDriver->queryEntitlements(query);
  return true;
}

bool CarrierEntitlementsController::shouldUpdateResults_sync(CheckEntitlementsReason) {
  assertSynchronized();
  bool update = false;
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!fSupportedEntitlements.contains(type)) continue;
    EntitlementResult result = fResults.getResult(type);
    refreshCachedResult_sync(type);
    if (kQueryable.contains(type) && unsettled(result)) {
      HVU_LOG_STREAM(fLogger, 40) << asString(type) << " known result is " << asString(result)
                                  << ", entitlements need to be updated";
      update = true;
    }
  }
  return update;
}

bool CarrierEntitlementsController::allSupportedUnknown_sync() {
  assertSynchronized();
  bool all = true;
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!kClientVisible.contains(type) || !fSupportedEntitlements.contains(type)) continue;
    if (fResults.getResult(type) != kEntitlementResultUnknown) {
      HVU_LOG_STREAM(fLogger, 40) << asString(type) << " is in a known state";
      all = false;
    }
  }
  return all;
}

void CarrierEntitlementsController::checkEntitlements_sync(TsArrayRef clientKeys) {
  assertSynchronized();
  if (allSupportedUnknown_sync()) {
    checkEntitlementsAndScheduleUpdate_sync(kClientInitiated);
    return;
  }
  EntitlementTypeSet requested = getEntitlementsFromClientKeys(getConfigSource(), clientKeys);
  bool unknown = false;
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!requested.contains(type) || !fSupportedEntitlements.contains(type)) continue;
    if (fResults.getResult(type) == kEntitlementResultUnknown) {
      HVU_LOG(fLogger, 40, "Entitlement %s state is unknown, performing query", asString(type));
      unknown = true;
    }
  }
  if (unknown) {
    sendEntitlementChangedEvents_sync(true);
    // The whole requested set goes once one of them is unknown.
    checkEntitlements_sync(requested, kClientInitiated);
  } else {
    sendEntitlementChangedEvents_sync(false);
  }
}

void CarrierEntitlementsController::checkEntitlementsAndScheduleUpdate_sync(CheckEntitlementsReason reason) {
  assertSynchronized();
  checkEntitlements_sync(fSupportedEntitlements, reason);
  sendPushTokenIfNeeded_sync();
  if (fUpdateTimer) {
    HVU_LOG(fLogger, 40, "Scheduling next update check");
    fUpdateTimer->scheduleNextUpdate();
  }
}

void CarrierEntitlementsController::handleDataAttached_sync() {
  assertSynchronized();
  if (fSupportedEntitlements.any() &&
      ((fUpdateTimer && fUpdateTimer->checkPersistence_sync()) || shouldUpdateResults_sync(kSelfInitiated))) {
    checkEntitlementsAndScheduleUpdate_sync(kSelfInitiated);
    return;
  }
  if (fSupportedEntitlements.contains(kEntitlementUpdatePushToken) && !fUpdatePushTokenAcknowledged) {
    sendPushTokenIfNeeded_sync();
  }
}

void CarrierEntitlementsController::createUpdateTimer_sync() {
  assertSynchronized();
  const bool needed = isRelay() || (fSupportedEntitlements & kPeriodic).any();
  if (!needed) {
    HVU_LOG(fLogger, 40, "No supported entitlement requires periodic update; will not use an update timer");
    stopUpdateTimer_sync();
    return;
  }
  std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
  // Both variants share the name, and so the stored next-update time.
  fUpdateTimer = TimedUpdater::create(getQueue(), "CarrierEntitlementsController", [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->getQueue()->async([self] { self->handleUpdateTimerExpired_sync(); });
  });
  const int minutes = getUpdatePeriodMinutes(getConfigSource(), getCarrierBundleDomain(1));
  HVU_LOG_STREAM(fLogger, 40) << "Setting update period to " << minutes << " minutes";
  fUpdateTimer->setPeriodMinutes(minutes);
  fUpdateTimer->setWakeOnExpiry(true);
}

void CarrierEntitlementsController::stopUpdateTimer_sync() {
  assertSynchronized();
  if (!fUpdateTimer) return;
  HVU_LOG(fLogger, 40, "Stopping update timer");
  fUpdateTimer->cancel();
  fUpdateTimer.reset();
}

void CarrierEntitlementsController::handleUpdateTimerExpired_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Entitlements Timer expired, updating entitlements");
  if (fDriver) fDriver->resetFailureCounts();
  invalidateEntitlementsState_sync(kUpdateTimerExpired);
  checkEntitlementsAndScheduleUpdate_sync(kUpdateTimerExpired);
  pick(event::refreshEntitlementCache, event::refreshEntitlementCache_kw)();
}

void CarrierEntitlementsController::startShortCheckTimer_sync() {
  assertSynchronized();
  std::optional<long> minutes = getProvisioningRecheckPeriod(getConfigSource(), getCarrierBundleDomain(1));
  if (!minutes) {
    HVU_LOG(fLogger, 40, "Not setting a shorter timer as there is no configuration for that in the carrier settings");
    return;
  }
  if (fShortCheckCount >= kMaxShortChecks) {
    HVU_LOG_STREAM(fLogger, 40) << "Short scheduled checks have hit the allowed max: " << fShortCheckCount;
    return;
  }
  ++fShortCheckCount;
  HVU_LOG_STREAM(fLogger, 40) << "Starting a shorter timer for " << *minutes
                              << " minutes to check for entitlements, current count: " << fShortCheckCount;
  std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
  fShortCheckTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      "Shorter Entitlements Check Timer", hvu::TimerService::kMonotonic, minutesToMicros(*minutes), getQueue(),
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        HVU_LOG(self->fLogger, 40, "Shorter Entitlements Check Timer has fired");
        self->checkEntitlementsAndScheduleUpdate_sync(kProvisioningTimerExpired);
      });
}

void CarrierEntitlementsController::stopShortCheckTimer_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Stopping shorter timer");
  fShortCheckCount = 0;
  fShortCheckTimer.reset();
}

bool CarrierEntitlementsController::queryAuthOnly_sync() {
  assertSynchronized();
  if (!fSupportedEntitlements.contains(kEntitlementAuthOnly)) return false;
  HVU_LOG(fLogger, 40, "Sending query for auth-only entitlement");
  if (fDriver) fDriver->queryEntitlements(EntitlementTypeSet().add(kEntitlementAuthOnly));
  return true;
}

}  // namespace entitlements
