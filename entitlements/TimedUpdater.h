#pragma once
// Runs an action once, a period from now with a random jitter, and keeps the planned time in
// the daemon's preferences ("<name>NextUpdate" in "com.vorlane.wendmire") so that a restarted
// daemon resumes the plan instead of starting a new period. It may also ask the system to wake
// for the plan (Platform/Helvar/ScheduledWake.h, under the updater's name).
//
//   auto updater = entitlements::TimedUpdater::create(fQueue, "CarrierEntitlementsController",
//                                                     [weak] { ... check ... });
//   // on fQueue:
//   updater->setPeriodMinutes(1440);
//   if (updater->checkPersistence_sync()) check now; else the stored plan was resumed
//   updater->scheduleNextUpdate();
//
// The updater lives on its owner's serial queue and has no lock: every member is touched there.
// The timer's plan lies ten minutes before the stored one, so a restart within those ten minutes
// of the timer's firing resumes the plan rather than checking at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/SharedSynchronizable.h"

namespace entitlements {

class TimedUpdater : public hvu::SharedSynchronizable<TimedUpdater> {
 public:
  using Action = std::function<void()>;
  static constexpr int64_t kJitterMinSeconds = -300;
  static constexpr int64_t kJitterMaxSeconds = 600;
  static constexpr int64_t kStoredPlanDelaySeconds = 600;

  // `queue` is the owner's serial queue, which the updater shares. `action` may be empty (then
  // nothing is ever scheduled).
  static std::shared_ptr<TimedUpdater> create(dispatch::QueueRef queue, std::string name, Action action);
  ~TimedUpdater() override;

  // On the queue.
  void setPeriodMinutes(int minutes) { fPeriodMinutes = minutes; }
  void setWakeOnExpiry(bool wake) { fWakeOnExpiry = wake; }

  // Posts the timer's creation: from the plan in memory when there is one, else a new plan of
  // the period plus jitter (stored ten minutes after the timer).
  void scheduleNextUpdate();
  // True when an update is due now (no stored plan, or it has passed); false when a timer was
  // set from the stored plan.
  bool checkPersistence_sync();
  // Posts stopping the timer and forgetting the plan in memory; the stored plan stays.
  void cancel();

  // A uniform draw over kJitterMinSeconds..kJitterMaxSeconds from the kernel's random source,
  // unless a test fixed it.
  static int64_t drawJitter();
  static void setJitterForTesting(std::optional<int64_t> jitter);

 private:
  TimedUpdater(dispatch::QueueRef queue, std::string name, Action action);
  void createTimer_sync();
  void stopTimer_sync();
  void persist_sync();
  std::string preferenceKey() const { return fName + "NextUpdate"; }

  bool fWakeOnExpiry = false;
  dispatch::TimerRef fTimer;
  hvu::ts::TsDateSharedRef fNextUpdate;
  int fPeriodMinutes = 0;
  std::string fName;
  Action fAction;
};

}  // namespace entitlements
