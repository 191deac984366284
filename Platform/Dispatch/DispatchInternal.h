#pragma once
// Shared between the queue and timer sources of the dispatch layer; not for other layers.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"

namespace dispatch {

struct TestClock::State {
  mutable std::mutex fLock;
  int64_t fMonoBase = 0;  // virtual monotonic time at install
  int64_t fWallBase = 0;  // virtual wall time at install
  int64_t fElapsed = 0;   // virtual time advanced since install
  std::condition_variable fWaitersChanged;
  size_t fWaiters = 0;
};

}  // namespace dispatch

namespace dispatch::detail {

extern std::atomic<TestClock::State*> gTestClock;

// One frame per task the calling thread runs; a sync item also links the blocked caller's
// frames, so a sync back onto the caller's queue is caught too.
struct Frame {
  const Queue* fQueue;
  const Frame* fParent;
  const Frame* fInherited;
};

extern thread_local const Frame* tTop;

class FrameScope {
 public:
  FrameScope(const Queue* q, const Frame* inherited);
  ~FrameScope();

 private:
  Frame fFrame;
  const Frame* fSaved;
};


bool threadRuns(const Queue* q);
bool threadRunsOrWaitsFor(const Queue* q);
void drainSerial(const QueueRef& q);
// `handOff`: a post made the idle queue ready; a pool worker may keep its drain for itself.
void scheduleSerial(const QueueRef& q, bool handOff = true);
// Gives a pool worker's kept drain to the shared queue (no-op elsewhere).
void releaseHandOff();

int64_t monotonicNanos();
int64_t wallNanos();
bool testClockInstalled();

// The one thread that fires timers and delayed work (on real time), and the store of pending
// deadlines that the test clock fires when it advances.
class TimerWheel {
 public:
  static TimerWheel& instance();

  void addOneShot(Time when, QueueRef queue, OnceWork work);
  // Arms `timer` for `when`; `generation` tells a stale arming from the current one.
  void addTimer(Time when, const std::shared_ptr<TimerSource>& timer, uint64_t generation);
  // Fires everything due at virtual monotonic time `monoNow` (test clock), in deadline order;
  // returns the earliest remaining deadline in monotonic terms, or INT64_MAX.
  int64_t fireDueVirtual(int64_t monoNow, int64_t wallNow);
  int64_t earliestVirtual(int64_t monoNow, int64_t wallNow);
  void kick();

 private:
  struct Entry {
    QueueRef fQueue;                    // one-shot work
    OnceWork fWork;
    std::weak_ptr<TimerSource> fTimer;  // or a timer source
    uint64_t fGeneration = 0;
  };
  using Heap = std::multimap<int64_t, Entry>;

  TimerWheel();
  void threadLoop();
  void fire(Entry&& e);
  bool popDue(Heap& heap, int64_t now, Entry& out);

  std::mutex fLock;
  std::condition_variable fCond;
  Heap fMono;
  Heap fWall;
};

}  // namespace dispatch::detail
