#pragma once
// Serial queues, global concurrent queues, the main queue, groups, timers, once and named threads.
//
// A serial queue is not a thread: it is a FIFO of work items that a shared worker pool drains one
// item at a time, so hundreds of idle queues cost a few hundred bytes each. A queue may target
// another serial queue; its items then run serialised with the target's own items. The main
// queue is drained only by the main thread while it serves its run loop (Platform/Tessaline).
//
// Misuse (a sync that would deadlock, an unbalanced group leave, resuming a running timer) is a
// broken invariant of the caller: it goes to the fatal handler with a message naming the queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Dispatch/OnceWork.h"

namespace dispatch {

// Repeatable work: timer handlers and sync. One-shot posts take `OnceWork`.
using Work = std::function<void()>;
using Nanos = std::chrono::nanoseconds;

// ---------------------------------------------------------------------------------------------
// Time. A point on the monotonic clock or on the wall clock, both replaceable by a test clock.

class Time {
 public:
  enum class Kind : uint8_t { kMonotonic, kWall, kForever };

  static Time now();                         // monotonic now
  static Time after(Nanos delta);            // monotonic now + delta
  static Time wallNow();                     // wall-clock now
  static Time wallAfter(Nanos delta);        // wall-clock now + delta
  static Time wallAt(std::chrono::system_clock::time_point at);
  static Time forever();

  Kind kind() const { return fKind; }
  int64_t nanos() const { return fNanos; }   // since the clock's epoch
  Time operator+(Nanos d) const;
  bool isForever() const { return fKind == Kind::kForever; }
  // Nanoseconds from now on this time's own clock until it is reached (<= 0 when passed).
  int64_t remaining() const;

 private:
  Time(Kind k, int64_t n) : fKind(k), fNanos(n) {}
  Kind fKind;
  int64_t fNanos;
};

// ---------------------------------------------------------------------------------------------
// Queues.

enum class Priority : uint8_t { kHigh = 0, kDefault = 1, kLow = 2, kBackground = 3 };

class Queue;
using QueueRef = std::shared_ptr<Queue>;

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  using Finalizer = void (*)(void*);

  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const { return fLabel; }
  bool isSerial() const { return fKind != Kind::kConcurrent; }
  bool isMain() const { return fKind == Kind::kMain; }
  const QueueRef& target() const { return fTarget; }
  Priority priority() const { return fPriority; }

  void async(OnceWork work);
  // On a serial queue with no serial target that is idle (nothing queued or running): runs
  // `work` at once on the calling thread as the queue's next item and returns true; items posted
  // meanwhile run after it, as usual. Otherwise returns false and runs nothing (post it then).
  // For a thread that holds work only to hand it on, so it need not wake another.
  bool runIfIdle(const Work& work);
  // Runs `work` on this queue and waits for it. From a task already running on this queue, or on
  // a queue this one targets, it would never return: that is reported as fatal.
  void sync(const Work& work);
  // On a serial queue the same as async: it runs after everything already queued.
  void barrierAsync(OnceWork work);
  void after(Nanos delay, OnceWork work);
  void afterTime(Time when, OnceWork work);

  template <typename F>
  auto syncResult(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      sync([&] { f(); });
    } else {
      std::optional<R> out;
      sync([&] { out.emplace(f()); });
      return std::move(*out);
    }
  }

  // Queue-specific context. The finaliser runs with the context when it is replaced or when the
  // queue is destroyed.
  void setSpecific(const void* key, void* context, Finalizer finalizer = nullptr);
  void* getSpecific(const void* key) const;

  // True when the calling thread runs a task of this queue (directly or through a queue that
  // targets it).
  bool isCurrent() const;
  // Stops the process through the fatal handler, naming this queue and the caller's, unless the
  // caller runs on this queue: the first line of every method that may only run there.
  void assertCurrent() const;

  struct Impl;
  Impl* impl() const { return fImpl.get(); }

 private:
  enum class Kind : uint8_t { kSerial, kConcurrent, kMain };
  Queue(std::string label, Kind kind, Priority priority, QueueRef target);

  friend QueueRef createSerialQueue(std::string, QueueRef);
  friend const QueueRef& mainQueue();
  friend const QueueRef& globalQueue(Priority);
  friend struct Queue::Impl;

  std::string fLabel;
  Kind fKind;
  Priority fPriority;
  QueueRef fTarget;
  std::unique_ptr<Impl> fImpl;
};

QueueRef createSerialQueue(std::string label, QueueRef target = nullptr);
const QueueRef& mainQueue();
const QueueRef& globalQueue(Priority priority = Priority::kDefault);

// Runs `work` on the calling thread, then, on this thread too, the drain of the idle serial
// queue that `work` posted to first (and the ones that drain posts to in turn): the hand-off a
// pool worker makes after each item, for a thread outside the pool that receives work only to
// pass it on. A hand-off still goes to the pool once the work it follows blocks.
void runWithHandOff(const Work& work);

// A thread that serves many sources in rounds (the message layer's I/O loop) marks each round
// with a Round: work deferred to the round's end (`deferToRoundEnd`) runs on this thread when the
// Round is destroyed, in the order deferred, or earlier when the thread blocks (BlockingWait). So what several items each leave behind (a log writer's write) is done once per round,
// and never later than the moment the thread next waits. Rounds nest: an inner one is part of
// the outer.
class Round {
 public:
  Round();
  ~Round();
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;
};
// True (and `work` taken) inside a Round on the calling thread; false otherwise, `work` left.
bool deferToRoundEnd(OnceWork& work);
// Runs what the calling thread's round holds now (no-op outside a round).
void runRoundWork();
// True while the calling thread's round holds deferred work.
bool roundWorkHeld();

// A round-serving thread whose loop waits no later than `lingeringWorkDue()` and then calls
// `runLingeringWork()` lets work outlive its round: on it, `deferPastRoundEnd` keeps `work`
// until the end of the first round that ends kLingerAge or more after the oldest such work was
// deferred, or until kLingerLimit after it when no round comes (the loop's wait ends then), in
// the order deferred. So at a low rate of requests several rounds share what each leaves behind
// (a log writer's write) and a thread woken for a lone request does no more than it must. A
// blocking wait (BlockingWait) and the thread's end run it too. Elsewhere it is `deferToRoundEnd`.
constexpr std::chrono::milliseconds kLingerAge{250};
constexpr std::chrono::milliseconds kLingerLimit{500};
void allowLingeringOnThisThread();
bool deferPastRoundEnd(OnceWork& work);
// When the calling thread's lingering work must run at the latest; time_point::max() if none.
std::chrono::steady_clock::time_point lingeringWorkDue();
// Runs the calling thread's lingering work now.
void runLingeringWork();

// A bounded spin before sleeping, for the few places a benchmark shows it pays under load: spins
// while `waiting()` holds, for at most `limit`. True when it stopped because `waiting()` ended.
template <class Waiting>
bool spinWhile(Waiting waiting, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (waiting()) {
    if (std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return true;
}

// The context of `key` on the queue the caller runs on (or the queues it targets); null if none.
void* getCurrentSpecific(const void* key);
// Label of the innermost queue the calling thread runs a task of, or "" outside any queue.
std::string currentQueueLabel();
// True on the process's initial thread, the one that serves the main queue.
bool isMainThread();

// For the main run loop: `wake` is called (from any thread) whenever the main queue has work.
void setMainQueueWaker(std::function<void()> wake);
// For the main run loop, on the main thread: runs every main-queue item queued at the time of the
// call. Returns how many ran.
size_t drainMainQueue();
bool mainQueueHasWork();

// ---------------------------------------------------------------------------------------------
// Groups.

class Group;
using GroupRef = std::shared_ptr<Group>;

class Group : public std::enable_shared_from_this<Group> {
 public:
  static GroupRef create();

  void enter();
  void leave();                                   // more leaves than enters is fatal
  void async(const QueueRef& queue, OnceWork work);  // counted from posting until it has run
  // Returns true when the group emptied before `deadline`; false on time-out.
  bool wait(Time deadline);
  bool wait(Nanos timeout) { return wait(Time::after(timeout)); }
  bool isEmpty() const;
  // `work` is posted once to `queue` when the group next becomes empty (at once if it is empty).
  void notify(const QueueRef& queue, OnceWork work);

  struct State;
  Group();
  ~Group();

 private:
  std::unique_ptr<State> fState;
};

// ---------------------------------------------------------------------------------------------
// Semaphores (a lock that another thread may release).

class Semaphore {
 public:
  explicit Semaphore(long value = 0);
  ~Semaphore();
  void signal();
  bool wait(Time deadline = Time::forever());

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  long fValue;
};

// Marks a wait the dispatch layer does not see (a poll, a read) on a pool worker, for its
// lifetime: the pool keeps other queues moving meanwhile, as during a sync or semaphore wait.
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;
};

// Counts the calling thread as waiting on virtual time for its lifetime, for a timed wait the
// dispatch layer does not make itself (a condition of another library that polls Time): a
// test's TestClock::waitForWaiters then sees it. Nothing without a test clock.
class VirtualTimeWait {
 public:
  VirtualTimeWait();
  ~VirtualTimeWait();
  VirtualTimeWait(const VirtualTimeWait&) = delete;
  VirtualTimeWait& operator=(const VirtualTimeWait&) = delete;

 private:
  void* fWaiter;
};

// ---------------------------------------------------------------------------------------------
// Timer sources. Created suspended; setTimer, then resume. Cancel guarantees that the handler
// does not start afterwards (a cancel from another thread waits for a running handler).

class TimerSource;
namespace detail {
class TimerWheel;
}
using TimerRef = std::shared_ptr<TimerSource>;

class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  static TimerRef create(QueueRef queue, std::string label = "timer");

  // `interval` of zero means one-shot. Calling it again re-arms the timer.
  void setTimer(Time start, Nanos interval, Nanos leeway = Nanos(0));
  void setHandler(Work handler);
  void setCancelHandler(Work handler);
  void resume();        // resuming a timer that is not suspended is fatal
  void suspend();
  void cancel();
  bool isCancelled() const;
  bool isSuspended() const;
  const std::string& label() const { return fLabel; }

  struct State;
  TimerSource(QueueRef queue, std::string label);
  ~TimerSource();

 private:
  friend class detail::TimerWheel;
  void fireFromWheel(uint64_t generation);
  std::string fLabel;
  std::unique_ptr<State> fState;
};

// ---------------------------------------------------------------------------------------------
// A test clock: while installed, every Time, timer, delayed item and wait runs on virtual time
// that only `advance` moves. Waits poll virtual time, so a blocked waiter returns once the test
// has advanced past its deadline.

class TestClock {
 public:
  static std::shared_ptr<TestClock> install();
  static bool isInstalled();
  ~TestClock();  // uninstalls; the real clocks take over again

  void advance(Nanos delta);
  int64_t monotonicNanos() const;
  int64_t wallNanos() const;
  // Blocks (in real time, up to `realTimeout`) until at least `count` threads wait on virtual
  // time, so a test can advance exactly when the code under test is blocked.
  bool waitForWaiters(size_t count, std::chrono::milliseconds realTimeout = std::chrono::seconds(10));

  struct State;
  TestClock();

 private:
  std::unique_ptr<State> fState;
};

// ---------------------------------------------------------------------------------------------
// Once, named threads, the fatal path.

using OnceFlag = std::once_flag;
template <typename F>
void once(OnceFlag& flag, F&& f) {
  std::call_once(flag, std::forward<F>(f));
}

// Starts a detached thread named `name` (cut to 15 characters). False when it cannot be created.
bool startDetachedThread(const std::string& name, std::function<void()> body);
// Names the calling thread (cut to 15 characters).
void setCurrentThreadName(const std::string& name);

using FatalHandler = void (*)(const char* message);
// Replaces the fatal path (the assertion handlers install theirs). The handler must not return;
// if it does, the process aborts.
void setFatalHandler(FatalHandler handler);
[[noreturn]] void fatal(const std::string& message);

}  // namespace dispatch
