/*
 * Wraps dispatch timer sources as repeating timers and links the live ones in one process-wide
 * list, so that they can be re-armed, cancelled or logged together. A timer adds itself to the
 * tail when built and unlinks itself when deleted, both under listLock(), and the walks follow
 * fPrev from newest to oldest. Each firing stores its time, from which wakeUpAll() works out how
 * much of an interval is left. DataTimerObserver is the owner's side: it creates and deletes
 * timers through a holder pointer that is null while there is none.
 */
#include "ZIV/Modules/Data/Includes/DataTimer.h"

#include <algorithm>
#include <vector>

#include "Platform/libquorse/QrsMutex.h"
#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

// Never destroyed: a timer deleted by a thread still running at exit must find it alive.
QrsMutex& listLock() {
  static auto* lock = new QrsMutex("");
  return *lock;
}
DataTimer* gTimerListTail = nullptr;  // newest; guarded by listLock()

hvu::StaticLogger timerLogger(const std::string& name, const char* operation) {
  return makeLogger(name + ":" + operation);
}

// Widened before the multiplication: 5000 ms is 5,000,000,000 ns, which no longer fits in 32 bits.
dispatch::Nanos msec(uint32_t value) { return dispatch::Nanos(static_cast<int64_t>(value) * 1000000); }

}  // namespace

// The 32-bit count wraps after about 49.7 days, so two readings may be subtracted as unsigned
// values but not compared by size.
uint32_t DataTimer::nowMsec() { return static_cast<uint32_t>(dispatch::Time::now().nanos() / 1000000); }

DataTimer::DataTimer(const std::string& name, uint32_t intervalMsec, dispatch::Work handler, uint32_t leewayMsec,
                     const dispatch::QueueRef& queue)
    : fName("Timer:") {
  QrsMutex::Guard held(listLock());
  fLastFireMsec.store(nowMsec(), std::memory_order_relaxed);
  fLeewayMsec = leewayMsec;
  fIntervalMsec = intervalMsec;
  fQueue = queue;
  fName += name;
  fTimerSource = dispatch::TimerSource::create(queue, fName);
  fTimerSource->setHandler([this, handler = std::move(handler)] {
    fLastFireMsec.store(nowMsec(), std::memory_order_relaxed);
    handler();  // may delete this timer: nothing of it is touched afterwards
  });
  fTimerSource->setTimer(dispatch::Time::after(msec(fIntervalMsec)), msec(fIntervalMsec), msec(fLeewayMsec));
  fPrev = gTimerListTail;
  if (gTimerListTail) gTimerListTail->fNext = this;
  gTimerListTail = this;
  HVU_LOG(timerLogger(fName, "DataTimer"), 40, "%s created interval %u", fName.c_str(), fIntervalMsec);
  // Resumed last, once the handler, the schedule and the list links are all in place.
  fTimerSource->resume();
}

DataTimer::~DataTimer() {
  ZIV_ASSERT_MSG("DATA:", gTimerListTail, "If we are being deleted list can not be empty");
  dispatch::TimerRef source;
  {
    QrsMutex::Guard held(listLock());
    if (fPrev) fPrev->fNext = fNext;
    if (fNext) fNext->fPrev = fPrev;
    if (gTimerListTail == this) gTimerListTail = fPrev;
    // The source leaves the object under the lock, so a walk sees the timer either linked with its
    // source or not at all.
    source = std::move(fTimerSource);
    fTimerSource = nullptr;
    HVU_LOG(timerLogger(fName, "~DataTimer"), 40, "%s destroyed", fName.c_str());
  }
  // Cancelled outside the lock: a cancel waits for a running handler, which may itself create or
  // delete a timer.
  if (source) source->cancel();
}

void DataTimer::wakeTimerUp() {
  // cancelAll() leaves timers in the list without a source; there is nothing to re-arm for them.
  if (!fTimerSource) return;
  const uint32_t now = nowMsec();
  // Right across a wrap too: last fire 4294967000 and now 704 give 1000 ms.
  const uint32_t elapsed = now - fLastFireMsec.load(std::memory_order_relaxed);
  uint32_t delay = 0;
  if (elapsed > fIntervalMsec) {
    HVU_LOG(timerLogger(fName, "wakeTimerUp"), 40, "%s is late, firing asap", fName.c_str());
    fLastFireMsec.store(now, std::memory_order_relaxed);
  } else {
    HVU_LOG(timerLogger(fName, "wakeTimerUp"), 40, "%s is ok, adjusting", fName.c_str());
    // With an interval of 5000 ms and 2000 ms elapsed the next firing comes in 3000 ms, then every
    // 5000 ms again.
    delay = fIntervalMsec - elapsed;
  }
  fTimerSource->setTimer(dispatch::Time::after(msec(delay)), msec(fIntervalMsec), msec(fLeewayMsec));
}

void DataTimer::wakeUpAll() {
  QrsMutex::Guard held(listLock());
  for (DataTimer* t = gTimerListTail; t; t = t->fPrev) t->wakeTimerUp();
}

void DataTimer::cancelAll() {
  std::vector<dispatch::TimerRef> sources;
  {
    QrsMutex::Guard held(listLock());
    for (DataTimer* t = gTimerListTail; t; t = t->fPrev) {
      // The sources are only collected here; the timers stay linked, and their owners still have
      // to delete them.
      if (t->fTimerSource) sources.push_back(std::move(t->fTimerSource));
      t->fTimerSource = nullptr;
    }
  }
  for (const auto& source : sources) source->cancel();
}

void DataTimer::dumpAll() {
  hvu::StaticLogger log = makeNamedLogger("DATA:");
  QrsMutex::Guard held(listLock());
  HVU_LOG(log, 40, "DataTimers: (");
  for (DataTimer* t = gTimerListTail; t; t = t->fPrev) {
    HVU_LOG(log, 40, "%s: fLeewayMsec=%u, fIntervalMsec=%u, fLastFireMsec=%u", t->fName.c_str(), t->fLeewayMsec,
            t->fIntervalMsec, t->getLastFireMsec());
  }
  HVU_LOG(log, 40, ")");
}

void DataTimerObserver::createTimer(const std::string& name, DataTimer*& holder, uint64_t intervalMsec,
                                    dispatch::Work handler, uint64_t leewayMsec) {
  deleteTimer(holder);
  // Clamped, not cut to the low 32 bits: a time-out of 2^32 + 704 ms must not become 704 ms.
  const auto clamp = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
  holder = new DataTimer(name, clamp(intervalMsec), std::move(handler), clamp(leewayMsec), getTimerQueue());
}

void DataTimerObserver::deleteTimer(DataTimer*& holder) {
  DataTimer* timer = holder;
  // Cleared before the delete, so that the holder does not point to a half-destroyed timer while
  // the cancel waits. A null holder is fine, since deleting null does nothing.
  holder = nullptr;
  delete timer;
}
