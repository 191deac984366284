/*
 * Decides whether an entitlement request may go out, from the last reported failure, a one-shot
 * timer and a budget of retries. A temporary failure arms the timer; its firing clears the way
 * and, if a refresh was asked for, calls serviceRefresh on the owner.
 */
#include "relay/PSThrottlingEntitlements.h"

#include "Source/Base/ModuleLoggers.h"
#include "relay/PhoneServicesControl.h"

namespace {

hvu::StaticLogger throttleLogger() { return makeNamedLogger("ps.ctl"); }

}  // namespace

bool PSThrottlingEntitlements::canRequest() const {
  if (fState == kNone) return true;
  return fState == kTemporaryFailure && !fRetryTimer && fRetriesLeft != 0;
}

void PSThrottlingEntitlements::reportFailure(bool permanent) {
  HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, got %sfailure report", permanent ? "permanent " : "");
  if (permanent) {
    // A running timer is left alone; when it fires, retryTimerFired finds the state no longer
    // temporary and skips the refresh.
    fState = kPermanentFailure;
    return;
  }
  fState = kTemporaryFailure;
  scheduleRetry();
}

void PSThrottlingEntitlements::scheduleRetry() {
  if (fRetryTimer) {
    HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, Already waiting on timer");
    return;
  }
  if (fRetriesLeft == 0) {
    HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, No more retries allowed");
    return;
  }
  // Charged when the timer is armed, so the first failure takes the count from 5 to 4. Reports
  // during the wait cost nothing.
  --fRetriesLeft;
  // The block reaches this throttle only through its owner, which holds it: a gone owner has
  // taken the throttle (and this timer) with it.
  std::weak_ptr<PhoneServicesControl> owner = fOwner;
  fRetryTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimer(
      "PSThrottlingEntitlements retry", hvu::TimerService::kMonotonic, int64_t{kRetrySeconds} * 1'000'000, fQueue,
      [owner, this] {
        if (auto alive = owner.lock()) retryTimerFired();
      });
  HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, Triggering retry in %d seconds. %d retries left",
          kRetrySeconds, static_cast<int>(fRetriesLeft));
}

void PSThrottlingEntitlements::scheduleRetryWithRefresh() {
  fRefreshOnRetry = true;
  scheduleRetry();
}

void PSThrottlingEntitlements::reset() {
  HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, reset");
  fState = kNone;
  fRetriesLeft = kRetries;
  if (fRetryTimer) fRetryTimer->cancel();
  fRetryTimer.reset();
  fRefreshOnRetry = false;
}

void PSThrottlingEntitlements::retryTimerFired() {
  HVU_LOG(throttleLogger(), 40, "PSThrottlingEntitlements, callback");
  // Timer and flag are cleared before the owner is called, so the refresh may pass canRequest and
  // a new failure can arm another timer.
  fRetryTimer.reset();
  const bool refresh = fRefreshOnRetry;
  fRefreshOnRetry = false;
  if (fState == kTemporaryFailure && refresh) {
    if (auto owner = fOwner.lock()) owner->serviceRefresh(false, false);
  }
}
