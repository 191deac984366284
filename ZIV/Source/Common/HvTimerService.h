#pragma once
// The daemon's one timer service. Timers are named, fire their block on the queue the caller
// gives, and are owned by the caller: destroying (or replacing) a timer cancels it, and cancel
// stops it without destroying it.
//
//   auto service = hvu::Singleton<HvTimerService>::instance();
//   fRetryTimer = service->createOneShotTimer("PDP Retry timer", hvu::TimerService::kMonotonic,
//                                             5'000'000, getQueue(), [this] { retry_sync(); });

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

namespace hvu {

class Timer {
 public:
  virtual ~Timer() = default;
  // Stops the timer; its block does not start afterwards. Safe to call more than once.
  virtual void cancel() = 0;
  virtual const std::string& getName() const = 0;
};
using TimerPtr = std::unique_ptr<Timer>;

class TimerService {
 public:
  // The clock a one-shot delay runs on: wall-clock time also counts time the device slept.
  enum TimeType : int32_t { kWallClock = 0, kMonotonic = 1 };
  using Duration = std::pair<TimeType, int64_t>;  // microseconds

  virtual ~TimerService() = default;

  // Monotonic now, nanoseconds.
  virtual int64_t getCurrentTime() const = 0;
  // Runs `block` once on `queue` after the duration. A negative duration fires at once.
  virtual TimerPtr createOneShotTimerImpl(std::string name, Duration duration,
                                          dispatch::QueueRef queue, std::function<void()> block) = 0;
  // Runs `block` on `queue` once per period (microseconds, not zero). Null for a zero period.
  virtual TimerPtr createPeriodicTimer(std::string name, int64_t periodMicros,
                                       dispatch::QueueRef queue, std::function<void()> block) = 0;

  TimerPtr createOneShotTimer(std::string name, TimeType type, int64_t micros,
                              dispatch::QueueRef queue, std::function<void()> block) {
    return createOneShotTimerImpl(std::move(name), {type, micros}, std::move(queue),
                                  std::move(block));
  }
};

// The timer service on dispatch timer sources. Its own serial queue only runs its set-up and
// its destruction; the timers fire on their callers' queues.
class DispatchTimerService : public TimerService, public SharedLoggable<DispatchTimerService> {
 public:
  int64_t getCurrentTime() const override;
  TimerPtr createOneShotTimerImpl(std::string name, Duration duration, dispatch::QueueRef queue,
                                  std::function<void()> block) override;
  TimerPtr createPeriodicTimer(std::string name, int64_t periodMicros, dispatch::QueueRef queue,
                               std::function<void()> block) override;

  void init_sync();
  bool isInitialized() const { return fInitialized.load(); }

 protected:
  explicit DispatchTimerService(LogServerPtr server = nullptr);

 private:
  std::atomic<bool> fInitialized{false};
};

}  // namespace hvu

class HvTimerService
    : public hvu::DispatchTimerService,
      public hvu::Singleton<HvTimerService, HvTimerService, hvu::PthreadMutexGuardPolicy<HvTimerService>> {
 public:
  // The singleton's creator: built with the process log server, destroyed on its own queue,
  // initialised asynchronously on that queue.
  static std::shared_ptr<HvTimerService> create();

 private:
  HvTimerService() = default;
};
