#pragma once
// The throttle of the phone-services entitlement requests: after a temporary failure a request
// passes only once a 60-second timer expired, five times at most; after a permanent failure none
// passes until `reset`. Everything runs on the owner's queue, where the timers fire; a timer of a
// gone owner does nothing.

#include <cstdint>
#include <memory>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Source/Common/HvTimerService.h"

class PhoneServicesControl;

class PSThrottlingEntitlements {
 public:
  enum State : int32_t { kNone = 0, kTemporaryFailure = 1, kPermanentFailure = 2 };
  static constexpr uint32_t kRetries = 5;
  static constexpr int kRetrySeconds = 60;

  explicit PSThrottlingEntitlements(dispatch::QueueRef queue) : fQueue(std::move(queue)) {}
  // Given at the owner's start, once it is shared.
  void setOwner(std::weak_ptr<PhoneServicesControl> owner) { fOwner = std::move(owner); }

  bool canRequest() const;
  void reportFailure(bool permanent);
  void reportPermanentFailure() { reportFailure(true); }
  void scheduleRetry();
  void scheduleRetryWithRefresh();
  void reset();

  // Read-only views for tests and dumps.
  State state() const { return fState; }
  uint32_t retriesLeft() const { return fRetriesLeft; }
  bool isWaiting() const { return fRetryTimer != nullptr; }
  bool refreshOnRetry() const { return fRefreshOnRetry; }

 private:
  void retryTimerFired();

  std::weak_ptr<PhoneServicesControl> fOwner;
  dispatch::QueueRef fQueue;
  State fState = kNone;
  uint32_t fRetriesLeft = kRetries;
  hvu::TimerPtr fRetryTimer;
  bool fRefreshOnRetry = false;
};
