// Timer sources, delayed work and the test clock.

#include <algorithm>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/DispatchInternal.h"

namespace dispatch {

// Lock order is fRunLock, then fLock, then the wheel's lock, since arming happens with fLock held.
// An entry in the wheel is not removed when it becomes outdated; raising fGeneration makes it
// stale, and fireFromWheel ignores it.
struct TimerSource::State {
  std::recursive_mutex fRunLock;  // held while the handler runs, and by cancel
  std::mutex fLock;
  QueueRef fQueue;
  Work fHandler;
  Work fCancelHandler;
  Time fNext = Time::forever();
  Nanos fInterval{0};
  // Starts at one, so a new timer stays silent until its first resume.
  int fSuspendCount = 1;
  bool fArmed = false;
  bool fDone = false;
  bool fCancelled = false;
  uint64_t fGeneration = 0;
};

namespace detail {

// ---------------------------------------------------------------------------------------------
// Timer wheel

TimerWheel& TimerWheel::instance() {
  static TimerWheel* wheel = new TimerWheel;  // never destroyed: its thread runs until exit
  return *wheel;
}

TimerWheel::TimerWheel() {
  std::thread([this] { threadLoop(); }).detach();
}

void TimerWheel::addOneShot(Time when, QueueRef queue, OnceWork work) {
  if (when.isForever()) return;
  Entry e;
  e.fQueue = std::move(queue);
  e.fWork = std::move(work);
  {
    std::lock_guard<std::mutex> lock(fLock);
    (when.kind() == Time::Kind::kWall ? fWall : fMono).emplace(when.nanos(), std::move(e));
  }
  fCond.notify_one();
}

// The entry refers to the timer weakly: a pending deadline does not keep the timer alive, and an
// entry whose timer is gone does nothing when due.
void TimerWheel::addTimer(Time when, const std::shared_ptr<TimerSource>& timer, uint64_t gen) {
  if (when.isForever()) return;
  Entry e;
  e.fTimer = timer;
  e.fGeneration = gen;
  {
    std::lock_guard<std::mutex> lock(fLock);
    (when.kind() == Time::Kind::kWall ? fWall : fMono).emplace(when.nanos(), std::move(e));
  }
  fCond.notify_one();
}

// Wakes the thread so that it looks again at which clock is in force.
void TimerWheel::kick() { fCond.notify_all(); }

// The caller holds fLock. A deadline equal to `now` is due, and entries with equal deadlines come
// out in the order they were added, as a multimap keeps insertion order among equal keys.
bool TimerWheel::popDue(Heap& heap, int64_t now, Entry& out) {
  if (heap.empty() || heap.begin()->first > now) return false;
  out = std::move(heap.begin()->second);
  heap.erase(heap.begin());
  return true;
}

// Must be called without fLock: a repeating timer arms itself again through addTimer, which takes
// that lock.
void TimerWheel::fire(Entry&& e) {
  if (e.fQueue) {
    e.fQueue->async(std::move(e.fWork));
    return;
  }
  if (auto t = e.fTimer.lock()) t->fireFromWheel(e.fGeneration);
}

void TimerWheel::threadLoop() {
  setCurrentThreadName("dispatch-timers");
  std::unique_lock<std::mutex> lock(fLock);
  for (;;) {
    if (testClockInstalled()) {
      // Virtual time moves only when the test advances it; TestClock::advance fires.
      fCond.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    int64_t mono = monotonicNanos();
    int64_t wall = wallNanos();
    Entry e;
    if (popDue(fMono, mono, e) || popDue(fWall, wall, e)) {
      lock.unlock();
      fire(std::move(e));
      // Drops what the entry still holds while unlocked; left to the end of the scope, it would be
      // destroyed with fLock held.
      e = Entry();
      lock.lock();
      continue;
    }
    // Sleeps until the nearest deadline. With a monotonic head 5 s away and a wall head 3 s away,
    // the wait is 1 s, after which both are compared anew. With both heaps empty it sleeps until
    // notified.
    int64_t wait = INT64_MAX;
    if (!fMono.empty()) wait = std::min(wait, fMono.begin()->first - mono);
    // Wall deadlines are looked at again every second, so a clock change is followed.
    if (!fWall.empty()) wait = std::min<int64_t>({wait, fWall.begin()->first - wall, 1'000'000'000});
    if (wait == INT64_MAX) {
      fCond.wait(lock);
    } else {
      fCond.wait_for(lock, Nanos(std::max<int64_t>(wait, 0)));
    }
  }
}

int64_t TimerWheel::earliestVirtual(int64_t monoNow, int64_t wallNow) {
  std::lock_guard<std::mutex> lock(fLock);
  int64_t next = INT64_MAX;
  if (!fMono.empty()) next = fMono.begin()->first;
  // Puts a wall deadline on the monotonic scale by its remaining time: at wallNow 1000 and monoNow
  // 200, a wall deadline of 1050 becomes 250.
  if (!fWall.empty()) next = std::min(next, fWall.begin()->first - wallNow + monoNow);
  return next;
}

// Takes one entry per pass and fires it unlocked, then reads both heads again, because firing a
// repeating timer adds its next deadline, which may itself be due.
int64_t TimerWheel::fireDueVirtual(int64_t monoNow, int64_t wallNow) {
  for (;;) {
    Entry e;
    {
      std::lock_guard<std::mutex> lock(fLock);
      // The earlier of the two heads goes first, so deadlines fire in order across clocks.
      bool monoDue = !fMono.empty() && fMono.begin()->first <= monoNow;
      bool wallDue = !fWall.empty() && fWall.begin()->first <= wallNow;
      // With both heads due, the wall one goes first only if it is strictly earlier; on a tie the
      // monotonic one does.
      if (monoDue && wallDue) {
        int64_t wallAsMono = fWall.begin()->first - wallNow + monoNow;
        if (wallAsMono < fMono.begin()->first) monoDue = false;
      }
      if (monoDue) {
        popDue(fMono, monoNow, e);
      } else if (wallDue) {
        popDue(fWall, wallNow, e);
      } else {
        break;
      }
    }
    fire(std::move(e));
  }
  return earliestVirtual(monoNow, wallNow);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Timer sources

TimerSource::TimerSource(QueueRef queue, std::string label)
    : fLabel(std::move(label)), fState(std::make_unique<State>()) {
  fState->fQueue = std::move(queue);
}

TimerSource::~TimerSource() = default;

TimerRef TimerSource::create(QueueRef queue, std::string label) {
  if (!queue) fatal("timer '" + label + "' created without a queue");
  return std::make_shared<TimerSource>(std::move(queue), std::move(label));
}

void TimerSource::setHandler(Work handler) {
  std::lock_guard<std::mutex> lock(fState->fLock);
  fState->fHandler = std::move(handler);
}

void TimerSource::setCancelHandler(Work handler) {
  std::lock_guard<std::mutex> lock(fState->fLock);
  fState->fCancelHandler = std::move(handler);
}

// Replaces an earlier setting: the new generation makes a pending arming stale. On a suspended
// timer it only records the deadline, and the resume that brings the count to zero arms it.
void TimerSource::setTimer(Time start, Nanos interval, Nanos) {
  // Leeway only permits lateness; firing on time is always within it.
  std::lock_guard<std::mutex> lock(fState->fLock);
  if (fState->fCancelled) return;
  fState->fNext = start;
  fState->fInterval = interval;
  fState->fArmed = true;
  fState->fDone = false;
  uint64_t gen = ++fState->fGeneration;
  if (fState->fSuspendCount == 0) detail::TimerWheel::instance().addTimer(start, shared_from_this(), gen);
}

void TimerSource::resume() {
  std::lock_guard<std::mutex> lock(fState->fLock);
  if (fState->fCancelled) return;
  if (fState->fSuspendCount == 0) {
    fatal("resume of timer '" + fLabel + "' on queue '" + fState->fQueue->label() +
          "', which is not suspended");
  }
  // Suspensions nest: a new timer that is suspended once more needs two resumes before it can
  // fire.
  if (--fState->fSuspendCount > 0) return;
  // A one-shot that has already fired is done and is not armed again by a later resume, unless
  // setTimer has set it anew.
  if (fState->fArmed && !fState->fDone) {
    uint64_t gen = ++fState->fGeneration;
    // A deadline that passed while suspended fires at once.
    detail::TimerWheel::instance().addTimer(fState->fNext, shared_from_this(), gen);
  }
}

void TimerSource::suspend() {
  std::lock_guard<std::mutex> lock(fState->fLock);
  if (fState->fCancelled) return;
  ++fState->fSuspendCount;
  ++fState->fGeneration;  // pending arming no longer fires
}

void TimerSource::cancel() {
  // Waits for a handler running on another thread to end, so no handler runs once cancel has
  // returned. The lock is recursive so that a handler may cancel its own timer.
  std::lock_guard<std::recursive_mutex> running(fState->fRunLock);
  Work onCancel;
  {
    std::lock_guard<std::mutex> lock(fState->fLock);
    if (fState->fCancelled) return;
    fState->fCancelled = true;
    ++fState->fGeneration;
    // Moved out under the lock, past the fCancelled check, so the cancel handler is posted at most
    // once however often cancel is called.
    onCancel = std::move(fState->fCancelHandler);
  }
  if (onCancel) fState->fQueue->async(std::move(onCancel));
}

bool TimerSource::isCancelled() const {
  std::lock_guard<std::mutex> lock(fState->fLock);
  return fState->fCancelled;
}

bool TimerSource::isSuspended() const {
  std::lock_guard<std::mutex> lock(fState->fLock);
  return fState->fSuspendCount > 0;
}

// Runs on the wheel's thread, or on the thread that advances the test clock. It arms the next
// deadline and posts the handler to the queue, and does not run it here.
void TimerSource::fireFromWheel(uint64_t generation) {
  QueueRef q;
  {
    std::lock_guard<std::mutex> lock(fState->fLock);
    if (generation != fState->fGeneration || fState->fCancelled || fState->fSuspendCount > 0) return;
    q = fState->fQueue;
    if (fState->fInterval.count() > 0) {
      // The next deadline counts from the last one, not from now, so small delays do not add up.
      // With a deadline of 100 and an interval of 10, firing at 103 gives 110; firing at 125 finds
      // 110 already past and gives 135.
      Time next = fState->fNext + fState->fInterval;
      // Fires missed while late coalesce into this one.
      if (next.remaining() <= 0) {
        next = (next.kind() == Time::Kind::kWall ? Time::wallNow() : Time::now()) + fState->fInterval;
      }
      fState->fNext = next;
      // Armed under the same generation, so a later suspend, setTimer or cancel makes this entry
      // stale as well.
      detail::TimerWheel::instance().addTimer(next, shared_from_this(), generation);
    } else {
      fState->fDone = true;
    }
  }
  // The task owns the timer until it has run. It checks for cancellation again, as cancel may come
  // after the post, and calls a copy of the handler with fLock released, so the handler may call
  // the timer's own methods.
  q->async([self = shared_from_this()] {
    std::lock_guard<std::recursive_mutex> running(self->fState->fRunLock);
    Work h;
    {
      std::lock_guard<std::mutex> lock(self->fState->fLock);
      if (self->fState->fCancelled) return;
      h = self->fState->fHandler;
    }
    if (h) h();
  });
}

// ---------------------------------------------------------------------------------------------
// Test clock

namespace {
std::mutex gRetiredLock;
std::vector<std::unique_ptr<TestClock::State>>* gRetired = nullptr;  // kept: waiters may still read
}  // namespace

TestClock::TestClock() : fState(nullptr) {}

std::shared_ptr<TestClock> TestClock::install() {
  auto clock = std::shared_ptr<TestClock>(new TestClock);
  auto* st = new State;
  st->fMonoBase = detail::monotonicNanos();
  st->fWallBase = detail::wallNanos();
  TestClock::State* expected = nullptr;
  // Succeeds only while no clock is installed. The bases are filled in before this, since other
  // threads can read the state as soon as it is published.
  if (!detail::gTestClock.compare_exchange_strong(expected, st)) {
    delete st;
    fatal("a test clock is already installed");
  }
  clock->fState.reset(st);
  detail::TimerWheel::instance().kick();
  return clock;
}

bool TestClock::isInstalled() { return detail::testClockInstalled(); }

TestClock::~TestClock() {
  // A clock that failed to install has no state and must leave the installed one in place.
  if (!fState) return;
  detail::gTestClock.store(nullptr, std::memory_order_release);
  detail::TimerWheel::instance().kick();
  std::lock_guard<std::mutex> lock(gRetiredLock);
  if (!gRetired) gRetired = new std::vector<std::unique_ptr<State>>;
  gRetired->push_back(std::move(fState));
}

int64_t TestClock::monotonicNanos() const {
  std::lock_guard<std::mutex> lock(fState->fLock);
  return fState->fMonoBase + fState->fElapsed;
}

int64_t TestClock::wallNanos() const {
  std::lock_guard<std::mutex> lock(fState->fLock);
  return fState->fWallBase + fState->fElapsed;
}

// Moves time from deadline to deadline rather than in one jump, so each firing sees the clock at
// its own time. From elapsed 0 with deadlines at 10 and 25, advancing by 30 sets elapsed to 10, 25
// and then 30. A negative delta counts as zero.
void TestClock::advance(Nanos delta) {
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(fState->fLock);
    target = fState->fElapsed + std::max<int64_t>(delta.count(), 0);
  }
  auto& wheel = detail::TimerWheel::instance();
  for (;;) {
    int64_t mono = monotonicNanos();
    int64_t wall = wallNanos();
    int64_t next = wheel.earliestVirtual(mono, wall);
    if (next == INT64_MAX || next - fState->fMonoBase > target) break;
    {
      std::lock_guard<std::mutex> lock(fState->fLock);
      // The maximum keeps time from running backwards when a deadline is already overdue.
      fState->fElapsed = std::max(fState->fElapsed, next - fState->fMonoBase);
    }
    wheel.fireDueVirtual(monotonicNanos(), wallNanos());
  }
  std::lock_guard<std::mutex> lock(fState->fLock);
  fState->fElapsed = target;
}

// The timeout is in real time. Returns true at once if enough waiters are there already, and false
// if the time runs out first.
bool TestClock::waitForWaiters(size_t count, std::chrono::milliseconds realTimeout) {
  std::unique_lock<std::mutex> lock(fState->fLock);
  return fState->fWaitersChanged.wait_for(lock, realTimeout,
                                          [&] { return fState->fWaiters >= count; });
}

}  // namespace dispatch
