#include "Platform/Dispatch/Dispatch.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "Platform/Dispatch/DispatchInternal.h"

namespace dispatch {

// =============================================================================================
// Fatal path

namespace {
std::atomic<FatalHandler> gFatalHandler{nullptr};
}

void setFatalHandler(FatalHandler handler) { gFatalHandler.store(handler); }

void fatal(const std::string& message) {
  std::string text = "dispatch: " + message;
  if (FatalHandler h = gFatalHandler.load()) h(text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

// =============================================================================================
// Clocks

namespace {

int64_t realMonotonicNanos() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int64_t realWallNanos() {
  return std::chrono::duration_cast<Nanos>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace detail {

std::atomic<TestClock::State*> gTestClock{nullptr};

int64_t monotonicNanos() {
  if (TestClock::State* t = gTestClock.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(t->fLock);
    return t->fMonoBase + t->fElapsed;
  }
  return realMonotonicNanos();
}

int64_t wallNanos() {
  if (TestClock::State* t = gTestClock.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(t->fLock);
    return t->fWallBase + t->fElapsed;
  }
  return realWallNanos();
}

bool testClockInstalled() { return gTestClock.load(std::memory_order_acquire) != nullptr; }

// Counts a thread as waiting on virtual time, so a test can advance once the code under test
// is blocked.
struct VirtualWaiter {
  TestClock::State* fClock;
  VirtualWaiter() : fClock(gTestClock.load(std::memory_order_acquire)) {
    if (!fClock) return;
    std::lock_guard<std::mutex> lock(fClock->fLock);
    ++fClock->fWaiters;
    fClock->fWaitersChanged.notify_all();
  }
  ~VirtualWaiter() {
    if (!fClock) return;
    std::lock_guard<std::mutex> lock(fClock->fLock);
    --fClock->fWaiters;
    fClock->fWaitersChanged.notify_all();
  }
};

// Waits on `cond` (with `lock` held) until `done()` or `deadline`. Under the test clock the wait
// polls virtual time in short real-time slices.
template <typename Pred>
bool waitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, Time deadline,
               Pred done) {
  if (done()) return true;
  if (deadline.isForever()) {
    cond.wait(lock, done);
    return true;
  }
  if (testClockInstalled()) {
    lock.unlock();
    VirtualWaiter waiter;
    lock.lock();
    while (!done()) {
      if (deadline.remaining() <= 0) return false;
      cond.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
  while (!done()) {
    int64_t left = deadline.remaining();
    if (left <= 0) return false;
    // Wall deadlines are re-evaluated at least once a second so a clock change is followed.
    if (deadline.kind() == Time::Kind::kWall) left = std::min<int64_t>(left, 1'000'000'000);
    cond.wait_for(lock, Nanos(left));
  }
  return true;
}

}  // namespace detail

Time Time::now() { return Time(Kind::kMonotonic, detail::monotonicNanos()); }
Time Time::after(Nanos d) { return now() + d; }
Time Time::wallNow() { return Time(Kind::kWall, detail::wallNanos()); }
Time Time::wallAfter(Nanos d) { return wallNow() + d; }
Time Time::wallAt(std::chrono::system_clock::time_point at) {
  return Time(Kind::kWall, std::chrono::duration_cast<Nanos>(at.time_since_epoch()).count());
}
Time Time::forever() { return Time(Kind::kForever, INT64_MAX); }

Time Time::operator+(Nanos d) const {
  if (fKind == Kind::kForever) return *this;
  int64_t n = d.count();
  if (n > 0 && fNanos > INT64_MAX - n) return forever();
  return Time(fKind, fNanos + n);
}

int64_t Time::remaining() const {
  switch (fKind) {
    case Kind::kMonotonic: return fNanos - detail::monotonicNanos();
    case Kind::kWall: return fNanos - detail::wallNanos();
    case Kind::kForever: break;
  }
  return INT64_MAX;
}

// =============================================================================================
// Thread-local queue frames: which queues the calling thread is running a task of.

namespace detail {

thread_local const Frame* tTop = nullptr;
thread_local bool tIsPoolWorker = false;
// A pool worker's hand-off: the drain of a serial queue that the worker's running item posted.
// The worker runs it when that item returns, instead of waking another worker for it.
// Empty while the thread holds none.
thread_local OnceWork tNext;
thread_local Priority tNextPriority = Priority::kDefault;
thread_local bool tMayHandOff = false;  // a thread outside the pool inside runWithHandOff

FrameScope::FrameScope(const Queue* q, const Frame* inherited)
    : fFrame{q, tTop, inherited}, fSaved(tTop) {
  tTop = &fFrame;
}
FrameScope::~FrameScope() { tTop = fSaved; }

namespace {

bool chainContains(const Frame* f, const Queue* q, int depth = 0) {
  // Depth bound: frames nest only as deep as queue targets and sync chains go.
  for (; f && depth < 256; f = f->fParent, ++depth) {
    if (f->fQueue == q) return true;
    if (f->fInherited && chainContains(f->fInherited, q, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool threadRuns(const Queue* q) {
  for (const Frame* f = tTop; f; f = f->fParent) {
    if (f->fQueue == q) return true;
  }
  return false;
}

bool threadRunsOrWaitsFor(const Queue* q) { return chainContains(tTop, q); }

}  // namespace detail

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

std::string currentQueueLabel() {
  const detail::Frame* f = detail::tTop;
  return f && f->fQueue ? f->fQueue->label() : std::string();
}

// =============================================================================================
// Worker pool. Work is either one item of a concurrent queue or the drain of a serial queue.

namespace detail {

class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool;  // never destroyed: workers may run while the process exits
    return *pool;
  }

  // `handOff`: the drain of a serial queue that was idle, posted by its first item's poster. A
  // pool worker running an item keeps one such drain for itself and runs it once that item
  // returns: the poster is usually about to finish, and a wake-up costs more than the wait.
  void submit(Priority p, OnceWork w, bool handOff = false) {
    if (handOff && (tIsPoolWorker || tMayHandOff) && !tNext) {
      tNext = std::move(w);
      tNextPriority = p;
      return;
    }
    std::unique_lock<std::mutex> lock(fLock);
    fReady[static_cast<size_t>(p)].push_back(std::move(w));
    fPending.fetch_add(1, std::memory_order_release);
    if (fSpinning > 0) {
      // A worker that spins after a burst takes it without a wake-up.
    } else if (fIdle > 0) {
      lock.unlock();
      fCond.notify_one();
    } else if (fTotal - fBlocked < fTarget || fTotal == fBlocked) {
      spawnLocked();
    }
  }

  // The hand-off waits no longer than the item that made it: once it blocks or goes on to more
  // work, the drain goes to the shared queue for any worker.
  void releaseHandOff() {
    if (tNext) submit(tNextPriority, std::move(tNext));  // moved from: empty again
  }

  // A pool thread about to block (sync, group wait, semaphore): make sure queued work can still
  // run by adding a worker when none is free.
  void blockBegin() {
    releaseHandOff();
    if (!tIsPoolWorker) return;
    std::lock_guard<std::mutex> lock(fLock);
    ++fBlocked;
    if (fIdle == 0 && fTotal - fBlocked < fTarget && fTotal < kMaxThreads) spawnLocked();
  }
  void blockEnd() {
    if (!tIsPoolWorker) return;
    std::lock_guard<std::mutex> lock(fLock);
    --fBlocked;
    if (fIdle > 0 && fTotal - fBlocked > fTarget) fCond.notify_one();  // one may be extra now
  }

 private:
  static constexpr size_t kMaxThreads = 512;

  Pool() {
    unsigned hw = std::thread::hardware_concurrency();
    fTarget = std::max<size_t>(4, hw ? hw : 4);
  }

  void spawnLocked() {
    if (fTotal >= kMaxThreads) return;
    ++fTotal;
    try {
      std::thread([this] { workerLoop(); }).detach();
    } catch (const std::system_error&) {
      --fTotal;
    }
  }

  bool takeLocked(OnceWork& out) {
    for (auto& dq : fReady) {
      if (!dq.empty()) {
        out = std::move(dq.front());
        dq.pop_front();
        fPending.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }

  // Runs `w`, then every hand-off it and its successors leave.
  static void runWithHandOffs(OnceWork& w) {
    w();
    w = nullptr;  // destroy captures outside the lock
    runHandOffs();
  }

 public:
  static void runHandOffs() {
    while (tNext) {
      OnceWork next = std::move(tNext);  // what it hands on in turn is held again meanwhile
      next();
    }
  }

 private:

  // A worker spins before sleeping only under load: when it found more work after an item
  // without sleeping (or its last spin paid), one worker at a time spins up to kSpin for the
  // next item. While work is rare every worker sleeps at once: nothing burns CPU then.
  static constexpr auto kSpin = std::chrono::microseconds(30);

  void workerLoop() {
    tIsPoolWorker = true;
    setCurrentThreadName("dispatch-worker");
    std::unique_lock<std::mutex> lock(fLock);
    int sinceSleep = 0;  // items run since this worker last slept
    bool spinPaid = false;
    for (;;) {
      OnceWork w;
      if (takeLocked(w)) {
        lock.unlock();
        runWithHandOffs(w);
        lock.lock();
        ++sinceSleep;
        continue;
      }
      if ((sinceSleep >= 2 || spinPaid) && fSpinning == 0) {
        ++fSpinning;
        lock.unlock();
        spinWhile([this] { return fPending.load(std::memory_order_acquire) == 0; }, kSpin);
        lock.lock();
        --fSpinning;
        spinPaid = hasReadyLocked();
        if (spinPaid) continue;
      }
      sinceSleep = 0;
      spinPaid = false;
      ++fIdle;
      // Only an extra worker looks at the clock: the others sleep until work comes, so an idle
      // process wakes none of them. blockEnd wakes one to look again when workers become extra.
      bool woke = true;
      if (fTotal - fBlocked > fTarget) {
        woke = fCond.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::no_timeout;
      } else {
        fCond.wait(lock);
      }
      --fIdle;
      if (!woke && !hasReadyLocked() && fTotal - fBlocked > fTarget) {
        --fTotal;  // an extra worker added while others were blocked is no longer needed
        return;
      }
    }
  }

  bool hasReadyLocked() const {
    for (const auto& dq : fReady) {
      if (!dq.empty()) return true;
    }
    return false;
  }

  std::mutex fLock;
  std::condition_variable fCond;
  std::deque<OnceWork> fReady[4];
  std::atomic<size_t> fPending{0};
  int fSpinning = 0;
  size_t fTarget = 4;
  size_t fTotal = 0;
  size_t fIdle = 0;
  size_t fBlocked = 0;
};

void releaseHandOff() { Pool::instance().releaseHandOff(); }

}  // namespace detail

void runWithHandOff(const Work& work) {
  bool saved = detail::tMayHandOff;
  detail::tMayHandOff = true;
  work();
  detail::Pool::runHandOffs();
  detail::tMayHandOff = saved;
}

namespace detail {
namespace {
thread_local int tRoundDepth = 0;
thread_local std::vector<OnceWork>* tRoundWork = nullptr;  // while a round holds work
thread_local bool tMayLinger = false;
thread_local std::vector<OnceWork>* tLingerWork = nullptr;  // while work outlives its round
thread_local std::chrono::steady_clock::time_point tLingerSince;
}  // namespace
}  // namespace detail

Round::Round() { ++detail::tRoundDepth; }

Round::~Round() {
  if (detail::tRoundDepth == 1) {
    runRoundWork();  // still inside: what it defers joins this end
    if (detail::tLingerWork && std::chrono::steady_clock::now() - detail::tLingerSince >= kLingerAge) {
      runLingeringWork();
    }
  }
  --detail::tRoundDepth;
}

void allowLingeringOnThisThread() { detail::tMayLinger = true; }

bool deferPastRoundEnd(OnceWork& work) {
  if (!detail::tMayLinger || detail::tRoundDepth == 0) return deferToRoundEnd(work);
  if (!detail::tLingerWork) {
    // A thread that ends with work held runs it on its way out.
    static thread_local struct RunAtThreadEnd {
      ~RunAtThreadEnd() { runLingeringWork(); }
    } atEnd;
    (void)atEnd;
    detail::tLingerWork = new std::vector<OnceWork>;
    detail::tLingerSince = std::chrono::steady_clock::now();
  }
  detail::tLingerWork->push_back(std::move(work));
  return true;
}

std::chrono::steady_clock::time_point lingeringWorkDue() {
  return detail::tLingerWork ? detail::tLingerSince + kLingerLimit : std::chrono::steady_clock::time_point::max();
}

void runLingeringWork() {
  // What it defers in turn waits for the next round (or the next due time).
  if (!detail::tLingerWork) return;
  std::unique_ptr<std::vector<OnceWork>> held(detail::tLingerWork);
  detail::tLingerWork = nullptr;
  for (auto& w : *held) w();
}

bool deferToRoundEnd(OnceWork& work) {
  if (detail::tRoundDepth == 0) return false;
  if (!detail::tRoundWork) detail::tRoundWork = new std::vector<OnceWork>;
  detail::tRoundWork->push_back(std::move(work));
  return true;
}

bool roundWorkHeld() { return detail::tRoundWork != nullptr; }

void runRoundWork() {
  // What the work defers in turn joins the next pass, so the order stays that of deferring.
  while (detail::tRoundWork) {
    std::unique_ptr<std::vector<OnceWork>> held(detail::tRoundWork);
    detail::tRoundWork = nullptr;
    for (auto& w : *held) w();
  }
}

VirtualTimeWait::VirtualTimeWait() : fWaiter(new detail::VirtualWaiter) {}
VirtualTimeWait::~VirtualTimeWait() { delete static_cast<detail::VirtualWaiter*>(fWaiter); }

BlockingWait::BlockingWait() {
  runRoundWork();  // held work waits no longer than the thread's next wait
  runLingeringWork();
  detail::Pool::instance().blockBegin();
}
BlockingWait::~BlockingWait() { detail::Pool::instance().blockEnd(); }

// =============================================================================================
// Queues

struct Queue::Impl {
  struct Item {
    OnceWork fWork;
    const detail::Frame* fWaiter = nullptr;  // set for sync items: the blocked caller's frames
    Item* fNext = nullptr;
  };
  struct Specific {
    const void* fKey;
    void* fContext;
    Finalizer fFinalizer;
  };

  mutable std::mutex fLock;
  Item* fHead = nullptr;
  Item* fTail = nullptr;
  bool fScheduled = false;
  std::vector<Specific> fSpecifics;

  // Appends; returns true when the queue must be scheduled on its target.
  bool push(Item* item) {
    std::lock_guard<std::mutex> lock(fLock);
    if (fTail) {
      fTail->fNext = item;
    } else {
      fHead = item;
    }
    fTail = item;
    if (fScheduled) return false;
    fScheduled = true;
    return true;
  }

  Item* pop() {
    std::lock_guard<std::mutex> lock(fLock);
    Item* it = fHead;
    if (it) {
      fHead = it->fNext;
      if (!fHead) fTail = nullptr;
    }
    return it;
  }

  // Detaches everything queued now, in one lock: the poster and the drainer then meet on the
  // lock once per batch instead of once per item.
  Item* takeAll() {
    std::lock_guard<std::mutex> lock(fLock);
    Item* it = fHead;
    fHead = fTail = nullptr;
    return it;
  }

  // After a batch: true when more work remains (the queue stays scheduled).
  bool finishBatch() {
    std::lock_guard<std::mutex> lock(fLock);
    if (fHead) return true;
    fScheduled = false;
    return false;
  }

  static void run(Queue* q, Item* it) {
    detail::FrameScope scope(q, it->fWaiter);
    it->fWork();
  }
};

namespace {

std::mutex gMainWakerLock;
std::function<void()>* gMainWaker = nullptr;

void wakeMain() {
  std::function<void()> w;
  {
    std::lock_guard<std::mutex> lock(gMainWakerLock);
    if (gMainWaker) w = *gMainWaker;
  }
  if (w) w();
}

}  // namespace

namespace detail {

// Drains a serial queue on the current thread (a worker, or an item of its target queue).
void drainSerial(const QueueRef& q) {
  Queue::Impl& impl = *q->impl();
  Queue::Impl::Item* it = impl.takeAll();
  while (it) {
    Queue::Impl::run(q.get(), it);
    Queue::Impl::Item* next = it->fNext;
    delete it;
    it = next;
    // A hand-off made by this item would wait behind the rest of the batch: let it go.
    if (it && tNext) releaseHandOff();
  }
  // More work came meanwhile: back to the shared queue, so that other queues get their turn.
  if (impl.finishBatch()) scheduleSerial(q, false);
}

void scheduleSerial(const QueueRef& q, bool handOff) {
  if (q->isMain()) {
    wakeMain();
    return;
  }
  const QueueRef& t = q->target();
  if (!t) {
    Pool::instance().submit(q->priority(), [q] { drainSerial(q); }, handOff);
  } else if (!t->isSerial()) {
    Pool::instance().submit(t->priority(), [q] { drainSerial(q); }, handOff);
  } else {
    t->async([q] { drainSerial(q); });
  }
}

}  // namespace detail

Queue::Queue(std::string label, Kind kind, Priority priority, QueueRef target)
    : fLabel(std::move(label)),
      fKind(kind),
      fPriority(priority),
      fTarget(std::move(target)),
      fImpl(std::make_unique<Impl>()) {}

Queue::~Queue() {
  for (auto& s : fImpl->fSpecifics) {
    if (s.fFinalizer && s.fContext) s.fFinalizer(s.fContext);
  }
  // Items left here can exist only for the main queue at process end; drop them.
  while (Impl::Item* it = fImpl->pop()) delete it;
}

QueueRef createSerialQueue(std::string label, QueueRef target) {
  if (target && target->isSerial() && !target->isMain()) {
    // Keep the chain finite: a queue cannot target itself through its targets.
  }
  return QueueRef(new Queue(std::move(label), Queue::Kind::kSerial,
                            target ? target->fPriority : Priority::kDefault, std::move(target)));
}

const QueueRef& mainQueue() {
  static const QueueRef* q =
      new QueueRef(new Queue("com.vorlane.main-thread", Queue::Kind::kMain, Priority::kHigh, nullptr));
  return *q;
}

const QueueRef& globalQueue(Priority priority) {
  static const QueueRef* queues = [] {
    static const char* names[] = {"com.vorlane.root.high", "com.vorlane.root.default",
                                  "com.vorlane.root.low", "com.vorlane.root.background"};
    auto* arr = new QueueRef[4];
    for (int i = 0; i < 4; ++i) {
      arr[i] = QueueRef(
          new Queue(names[i], Queue::Kind::kConcurrent, static_cast<Priority>(i), nullptr));
    }
    return arr;
  }();
  return queues[static_cast<size_t>(priority)];
}

void Queue::async(OnceWork work) {
  if (fKind == Kind::kConcurrent) {
    detail::Pool::instance().submit(fPriority, [self = shared_from_this(), w = std::move(work)]() mutable {
      detail::FrameScope scope(self.get(), nullptr);
      w();
    });
    return;
  }
  auto* it = new Impl::Item{std::move(work), nullptr, nullptr};
  if (fImpl->push(it)) detail::scheduleSerial(shared_from_this());
}

bool Queue::runIfIdle(const Work& work) {
  if (fKind != Kind::kSerial || (fTarget && fTarget->isSerial())) return false;
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    if (fImpl->fScheduled || fImpl->fHead) return false;
    fImpl->fScheduled = true;  // held by this thread: posts meanwhile queue behind the item
  }
  {
    detail::FrameScope scope(this, nullptr);
    work();
  }
  if (fImpl->finishBatch()) detail::scheduleSerial(shared_from_this(), false);
  return true;
}

void Queue::barrierAsync(OnceWork work) {
  // Serial queues already run each item alone, after everything queued before it. On the
  // global queues a barrier has no meaning; it runs as a plain item there.
  async(std::move(work));
}

void Queue::sync(const Work& work) {
  if (fKind == Kind::kConcurrent) {
    detail::FrameScope scope(this, nullptr);
    work();
    return;
  }
  // Would the caller wait for itself? It runs (or a caller blocked on it runs) this queue or a
  // queue this one targets.
  for (const Queue* q = this; q; q = q->fTarget.get()) {
    if (detail::threadRunsOrWaitsFor(q)) {
      fatal("sync onto queue '" + fLabel + "' from a task already running on queue '" +
            q->fLabel + "': it would never return");
    }
    if (q->isMain() && isMainThread()) {
      fatal("sync onto queue '" + fLabel +
            "' from the main thread, which alone serves the main queue: it would never return");
    }
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto* it = new Impl::Item{[&] {
                              work();
                              std::lock_guard<std::mutex> lock(m);
                              done = true;
                              cv.notify_one();
                            },
                            detail::tTop, nullptr};
  if (fImpl->push(it)) detail::scheduleSerial(shared_from_this());
  BlockingWait blocked;
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

void Queue::assertCurrent() const {
  if (!isCurrent()) fatal("not on queue '" + fLabel + "' (running on '" + currentQueueLabel() + "')");
}

void Queue::after(Nanos delay, OnceWork work) { afterTime(Time::after(delay), std::move(work)); }

void Queue::afterTime(Time when, OnceWork work) {
  detail::TimerWheel::instance().addOneShot(when, shared_from_this(), std::move(work));
}

void Queue::setSpecific(const void* key, void* context, Finalizer finalizer) {
  Impl::Specific old{nullptr, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    auto& v = fImpl->fSpecifics;
    auto pos = std::find_if(v.begin(), v.end(), [&](const Impl::Specific& s) { return s.fKey == key; });
    if (pos != v.end()) {
      old = *pos;
      if (context) {
        *pos = Impl::Specific{key, context, finalizer};
      } else {
        v.erase(pos);
      }
    } else if (context) {
      v.push_back(Impl::Specific{key, context, finalizer});
    }
  }
  if (old.fFinalizer && old.fContext) old.fFinalizer(old.fContext);
}

void* Queue::getSpecific(const void* key) const {
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  for (const auto& s : fImpl->fSpecifics) {
    if (s.fKey == key) return s.fContext;
  }
  return nullptr;
}

bool Queue::isCurrent() const { return detail::threadRuns(this); }

void* getCurrentSpecific(const void* key) {
  const detail::Frame* f = detail::tTop;
  if (!f) return nullptr;
  for (const Queue* q = f->fQueue; q; q = q->target().get()) {
    if (void* c = q->getSpecific(key)) return c;
  }
  return nullptr;
}

void setMainQueueWaker(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> lock(gMainWakerLock);
    delete gMainWaker;
    gMainWaker = wake ? new std::function<void()>(std::move(wake)) : nullptr;
  }
  if (mainQueueHasWork()) wakeMain();
}

bool mainQueueHasWork() {
  Queue::Impl& impl = *mainQueue()->impl();
  std::lock_guard<std::mutex> lock(impl.fLock);
  return impl.fHead != nullptr;
}

size_t drainMainQueue() {
  if (!isMainThread()) fatal("the main queue is drained only on the main thread");
  const QueueRef& q = mainQueue();
  Queue::Impl& impl = *q->impl();
  // Only what is queued now: work that main-queue items post waits for the next turn. Items
  // are taken one at a time, so a nested run of the main loop inside an item keeps the order.
  Queue::Impl::Item* last;
  {
    std::lock_guard<std::mutex> lock(impl.fLock);
    last = impl.fTail;
  }
  size_t ran = 0;
  while (last) {
    Queue::Impl::Item* it = impl.pop();
    if (!it) break;
    bool wasLast = it == last;
    Queue::Impl::run(q.get(), it);
    delete it;
    ++ran;
    if (wasLast) break;
  }
  if (impl.finishBatch()) wakeMain();
  return ran;
}

// =============================================================================================
// Groups

struct Group::State {
  mutable std::mutex fLock;
  std::condition_variable fEmptied;
  long fCount = 0;
  std::vector<std::pair<QueueRef, OnceWork>> fNotifies;
};

Group::Group() : fState(std::make_unique<State>()) {}
Group::~Group() = default;

GroupRef Group::create() { return std::make_shared<Group>(); }

void Group::enter() {
  std::lock_guard<std::mutex> lock(fState->fLock);
  ++fState->fCount;
}

void Group::leave() {
  std::vector<std::pair<QueueRef, OnceWork>> notifies;
  {
    std::lock_guard<std::mutex> lock(fState->fLock);
    if (fState->fCount <= 0) {
      std::string where = currentQueueLabel();
      fState->fLock.unlock();  // the fatal handler may log; never with our lock held
      fatal("group leave without a matching enter (on queue '" + where + "')");
    }
    if (--fState->fCount == 0) {
      notifies.swap(fState->fNotifies);
      fState->fEmptied.notify_all();
    }
  }
  for (auto& [q, w] : notifies) q->async(std::move(w));
}

void Group::async(const QueueRef& queue, OnceWork work) {
  enter();
  queue->async([self = shared_from_this(), w = std::move(work)]() mutable {
    w();
    self->leave();
  });
}

bool Group::wait(Time deadline) {
  BlockingWait blocked;
  std::unique_lock<std::mutex> lock(fState->fLock);
  return detail::waitUntil(fState->fEmptied, lock, deadline, [&] { return fState->fCount == 0; });
}

bool Group::isEmpty() const {
  std::lock_guard<std::mutex> lock(fState->fLock);
  return fState->fCount == 0;
}

void Group::notify(const QueueRef& queue, OnceWork work) {
  {
    std::lock_guard<std::mutex> lock(fState->fLock);
    if (fState->fCount > 0) {
      fState->fNotifies.emplace_back(queue, std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

// =============================================================================================
// Semaphores

Semaphore::Semaphore(long value) : fValue(value) {}
Semaphore::~Semaphore() = default;

void Semaphore::signal() {
  std::lock_guard<std::mutex> lock(fLock);
  ++fValue;
  fCond.notify_one();
}

bool Semaphore::wait(Time deadline) {
  BlockingWait blocked;
  std::unique_lock<std::mutex> lock(fLock);
  if (!detail::waitUntil(fCond, lock, deadline, [&] { return fValue > 0; })) return false;
  --fValue;
  return true;
}

// =============================================================================================
// Threads

void setCurrentThreadName(const std::string& name) {
  std::string n = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), n.c_str());
}

bool startDetachedThread(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      setCurrentThreadName(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace dispatch
