#pragma once
// Named repeating timers of the packet-data module. Every live timer is listed process-wide, so
// that the module can re-arm all of them after the system slept (wakeUpAll), list them in its
// dump (dumpAll) and stop them at shutdown (cancelAll).
//
//   class Owner : public DataTimerObserver {
//     dispatch::QueueRef getTimerQueue() override { return fQueue; }
//     void arm_sync() {
//       createTimer("Retry", fRetryTimer, 5000, [this] {
//         deleteTimer(fRetryTimer);   // one firing: the handler deletes its own timer
//         retry_sync();
//       }, 100);
//     }
//     DataTimer* fRetryTimer = nullptr;   // the holder: null or one owned timer
//   };
//
// Times are milliseconds of the dispatch clock cut to 32 bits; elapsed times are unsigned 32-bit
// differences, so they stay right across the wrap. A holder is touched only on its owner's queue;
// the list operations may run on any queue.

#include <atomic>
#include <cstdint>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

class DataTimer {
 public:
  // Creates, arms (first firing after `intervalMsec`) and lists a timer whose handler runs on
  // `queue`; logs "Timer:<name> created interval <n>".
  DataTimer(const std::string& name, uint32_t intervalMsec, dispatch::Work handler, uint32_t leewayMsec,
            const dispatch::QueueRef& queue);
  // Cancels and unlists it; logs "Timer:<name> destroyed".
  ~DataTimer();
  DataTimer(const DataTimer&) = delete;
  DataTimer& operator=(const DataTimer&) = delete;

  // Re-arms every listed timer that is not cancelled, newest first: a late one fires at once, an
  // on-time one after what is left of its interval.
  static void wakeUpAll();
  // Cancels every listed timer; they stay listed until their owners delete them.
  static void cancelAll();
  // "DataTimers: (", one line per timer (newest first), ")" on the logger "DATA:".
  static void dumpAll();

  const std::string& getName() const { return fName; }
  uint32_t getIntervalMsec() const { return fIntervalMsec; }
  uint32_t getLeewayMsec() const { return fLeewayMsec; }
  uint32_t getLastFireMsec() const { return fLastFireMsec.load(std::memory_order_relaxed); }

  // The module's clock: dispatch milliseconds cut to 32 bits.
  static uint32_t nowMsec();

 private:
  void wakeTimerUp();  // under the list lock

  DataTimer* fPrev = nullptr;  // older
  DataTimer* fNext = nullptr;  // newer
  std::string fName;
  dispatch::TimerRef fTimerSource;  // null once cancelled
  uint32_t fLeewayMsec = 0;
  uint32_t fIntervalMsec = 0;
  std::atomic<uint32_t> fLastFireMsec{0};  // written on the owner's queue, read under the list lock
  std::weak_ptr<dispatch::Queue> fQueue;   // not retained
};

// What owns data timers: the queue their handlers run on, and the holder operations.
class DataTimerObserver {
 public:
  virtual ~DataTimerObserver() = default;
  virtual dispatch::QueueRef getTimerQueue() = 0;

  // Deletes the timer in `holder` (if any), then creates a new one on getTimerQueue() there.
  // Interval and leeway above 0xFFFFFFFF ms are clamped to it.
  void createTimer(const std::string& name, DataTimer*& holder, uint64_t intervalMsec, dispatch::Work handler,
                   uint64_t leewayMsec);
  // Destroys the timer in `holder`, if any, and empties it.
  void deleteTimer(DataTimer*& holder);
};
