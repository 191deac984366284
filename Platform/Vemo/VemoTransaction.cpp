/*
 * Counts open transactions and, while tracking is enabled, ends the process or runs the given
 * action once the count has stayed at 0 for the idle time. Only the steps from 0 to 1 and from 1
 * to 0 take the lock. Queued checks are not withdrawn: each remembers its generation and does
 * nothing if that has moved on.
 */
#include "Platform/Vemo/VemoTransaction.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "Platform/Vemo/VemoInternal.h"

namespace vemo {

namespace {

struct Tracking {
  std::mutex lock;  // guards everything but `count`, which changes on every message
  std::atomic<long> count{0};
  bool enabled = false;
  dispatch::Nanos idleFor{0};
  dispatch::QueueRef queue;
  std::function<void()> onIdle;
  uint64_t generation = 0;  // bumped whenever the process becomes busy or tracking changes
};

Tracking& tracking() {
  static Tracking* t = new Tracking;  // used until the process ends
  return *t;
}

// With the lock held: when idle, arm a check after the idle time.
void armLocked(Tracking& t) {
  // The count is read again because another thread may have begun a transaction before
  // transactionEnd got the lock.
  if (!t.enabled || t.count != 0) return;
  // If this makes the generation 5 and a later begin makes it 6, the check armed with 5 returns
  // without acting, even if the count is 0 again.
  uint64_t gen = ++t.generation;
  dispatch::QueueRef q = t.queue ? t.queue : dispatch::globalQueue();
  q->after(t.idleFor, [gen] {
    Tracking& tr = tracking();
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(tr.lock);
      if (!tr.enabled || tr.count != 0 || tr.generation != gen) return;
      // Copied so that it runs after the lock is released: an action that calls a tracking
      // function would otherwise deadlock on the same mutex.
      action = tr.onIdle;
    }
    detail::log(40, "idle with no open transaction; ending the process");
    if (action) action();
    else ::kill(::getpid(), SIGTERM);
  });
}

}  // namespace

void transactionBegin() {
  Tracking& t = tracking();
  if (t.count.fetch_add(1) == 0) {
    std::lock_guard<std::mutex> lock(t.lock);
    ++t.generation;  // cancels a pending idle check
  }
}

void transactionEnd() {
  Tracking& t = tracking();
  long before = t.count.fetch_sub(1);
  if (before <= 0) dispatch::fatal("vemo: transaction ended more often than begun");
  if (before == 1) {
    std::lock_guard<std::mutex> lock(t.lock);
    armLocked(t);
  }
}

long transactionCount() { return tracking().count.load(); }

void enableActivityTracking(dispatch::Nanos idleFor, dispatch::QueueRef queue,
                            std::function<void()> onIdle) {
  Tracking& t = tracking();
  std::lock_guard<std::mutex> lock(t.lock);
  t.enabled = true;
  t.idleFor = idleFor;
  t.queue = std::move(queue);
  t.onIdle = std::move(onIdle);
  ++t.generation;
  // With no transaction open the idle time starts now; otherwise the last transactionEnd arms the
  // check.
  armLocked(t);
}

void disableActivityTracking() {
  Tracking& t = tracking();
  std::lock_guard<std::mutex> lock(t.lock);
  t.enabled = false;
  ++t.generation;
}

bool isActivityTrackingEnabled() {
  Tracking& t = tracking();
  std::lock_guard<std::mutex> lock(t.lock);
  return t.enabled;
}

namespace detail {
ActivityToken::ActivityToken() { transactionBegin(); }
ActivityToken::~ActivityToken() { transactionEnd(); }
}  // namespace detail

}  // namespace vemo
