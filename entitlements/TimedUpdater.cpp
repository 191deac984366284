#include "entitlements/TimedUpdater.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

#include "Platform/Helvar/ScheduledWake.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr hvu::LogLevel kLevel = 40;

std::mutex gJitterLock;
std::optional<int64_t> gFixedJitter;

// A uniform 32-bit draw from the kernel's random source.
uint32_t randomWord() {
  uint32_t word = 0;
  for (;;) {
    ssize_t got = ::getrandom(&word, sizeof word, 0);
    if (got == static_cast<ssize_t>(sizeof word)) return word;
    if (got < 0 && errno == EINTR) continue;
    // No getrandom: the random device reads the same kernel pool.
    static std::random_device device;
    return static_cast<uint32_t>(device());
  }
}

std::chrono::system_clock::time_point wallTimeOf(TsDateRef date) {
  const double seconds = TsDateGetAbsoluteTime(date) + kTsAbsoluteTimeIntervalSince1970;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds)));
}

}  // namespace

std::shared_ptr<TimedUpdater> TimedUpdater::create(dispatch::QueueRef queue, std::string name, Action action) {
  return make_shared_ptr(new TimedUpdater(std::move(queue), std::move(name), std::move(action)));
}

TimedUpdater::TimedUpdater(dispatch::QueueRef queue, std::string name, Action action)
    : SharedSynchronizable(std::move(queue)), fName(std::move(name)), fAction(std::move(action)) {}

TimedUpdater::~TimedUpdater() {
  if (fTimer) fTimer->cancel();
}

int64_t TimedUpdater::drawJitter() {
  {
    std::lock_guard<std::mutex> held(gJitterLock);
    if (gFixedJitter) return *gFixedJitter;
  }
  constexpr uint32_t kRange = static_cast<uint32_t>(kJitterMaxSeconds - kJitterMinSeconds + 1);
  // Draws past the last whole multiple of the range are redrawn, so every value is equally likely.
  constexpr uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  uint32_t word = randomWord();
  while (word >= kLimit) word = randomWord();
  return kJitterMinSeconds + static_cast<int64_t>(word % kRange);
}

void TimedUpdater::setJitterForTesting(std::optional<int64_t> jitter) {
  std::lock_guard<std::mutex> held(gJitterLock);
  gFixedJitter = jitter;
}

void TimedUpdater::scheduleNextUpdate() {
  execute([this] {
    if (!fAction) {
      HVU_LOG(makeLogger(fName + ":scheduleNextUpdate"), kLevel, "Unable to schedule next update for %s",
              fName.c_str());
      return;
    }
    createTimer_sync();
  });
}

void TimedUpdater::createTimer_sync() {
  assertSynchronized();
  hvu::StaticLogger log = makeLogger(fName + ":scheduleNextUpdate");
  int64_t seconds = 0;
  if (fNextUpdate) {
    seconds = static_cast<int64_t>(TsDateGetAbsoluteTime(fNextUpdate.get()) - TsAbsoluteTimeGetCurrent());
    HVU_LOG(log, kLevel, "Creating next timer from persisted value: %+lld seconds from now",
            static_cast<long long>(seconds));
  } else {
    const int64_t jitter = drawJitter();
    HVU_LOG(log, kLevel, "Creating next timer for %ldminutes%+lld seconds jitter", static_cast<long>(fPeriodMinutes),
            static_cast<long long>(jitter));
    seconds = static_cast<int64_t>(fPeriodMinutes) * 60 + jitter;
    fNextUpdate = TsDateSharedRef::adopt(
        TsDateCreate(TsAbsoluteTimeGetCurrent() + static_cast<double>(seconds + kStoredPlanDelaySeconds)));
    persist_sync();
  }

  stopTimer_sync();
  fTimer = dispatch::TimerSource::create(fQueue, fName + " update");
  std::weak_ptr<TimedUpdater> weak = weak_from_this();
  fTimer->setHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->fNextUpdate.reset();  // in memory only: the stored plan stays for a restart
    self->stopTimer_sync();
    if (self->fAction) self->fAction();
  });
  fTimer->setTimer(dispatch::Time::wallAfter(std::chrono::seconds(seconds)), dispatch::Nanos(0),
                   std::chrono::microseconds(5));
  fTimer->resume();

  if (fWakeOnExpiry && fNextUpdate) {
    HVU_LOG(log, kLevel, "Will power up AP on timer expiry");
    helvar::cancelScheduledWake(fName);
    helvar::scheduleWake(fName, wallTimeOf(fNextUpdate.get()));
  }
}

void TimedUpdater::stopTimer_sync() {
  assertSynchronized();
  if (!fTimer) return;
  fTimer->cancel();
  fTimer.reset();
}

void TimedUpdater::persist_sync() {
  assertSynchronized();
  if (!fNextUpdate) return;
  auto key = TsStringSharedRef::adopt(TsStringCreateWithStdString(preferenceKey()));
  TsPreferencesSetValue(key.get(), fNextUpdate.get(), TsStringGetConstant(kWendmirePreferencesDomain),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  _SynchronizeWendmirePreferences();
}

bool TimedUpdater::checkPersistence_sync() {
  assertSynchronized();
  hvu::StaticLogger log = makeLogger(fName + ":checkPersistence_sync");
  if (!fName.empty()) {
    _SynchronizeWendmirePreferences();
    auto key = TsStringSharedRef::adopt(TsStringCreateWithStdString(preferenceKey()));
    auto stored = TsTypeSharedRef::adopt(TsPreferencesCopyValue(
        key.get(), TsStringGetConstant(kWendmirePreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
    fNextUpdate = adoptCast<TsDateRef>(std::move(stored));
  }
  if (!fNextUpdate) return true;
  HVU_LOG(log, kLevel, "Found an update in the persistant store");
  if (TsDateGetAbsoluteTime(fNextUpdate.get()) < TsAbsoluteTimeGetCurrent()) {
    HVU_LOG(log, kLevel, "Timer has expired");
    fNextUpdate.reset();
    return true;
  }
  execute([this] { createTimer_sync(); });
  return false;
}

void TimedUpdater::cancel() {
  execute([this] {
    stopTimer_sync();
    fNextUpdate.reset();
    persist_sync();  // writes only a plan in memory, so the stored one stays
  });
}

}  // namespace entitlements
