// The persistent-connection manager on the dispatch timers.
#include "Platform/Tenacor/Tenacor.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace tenacor {

// The manager holds the lasting strong reference, while timer handlers, posted events and the
// registry hold weak ones. Destroying the manager therefore lets the state expire even if some of
// those are still pending.
struct ConnectionManager::State {
  std::mutex lock;  // guards what the timer handler and the test hook read
  Delegate* delegate = nullptr;
  dispatch::QueueRef queue;
  std::string serviceId;
  int32_t connectionClass = 0;
  int32_t style = 0;
  bool nonCellular = false;
  double maximum = 3600.0;
  double interval = kFirstInterval;
  bool running = false;
  uint64_t generation = 0;  // a timer of an older arming fires into nothing
  dispatch::TimerRef timer;
};

namespace {

// Lock order: liveStates takes a state's lock while holding this one, so code holding a state's
// lock must not take this one.
std::mutex gRegistryLock;
std::vector<std::weak_ptr<ConnectionManager::State>> gRegistry;

dispatch::Nanos nanosOf(double seconds) {
  return std::chrono::duration_cast<dispatch::Nanos>(std::chrono::duration<double>(seconds));
}

// The delegate of a live manager whose arming is still `generation` (any when 0).
ConnectionManager::Delegate* liveDelegate(const std::shared_ptr<ConnectionManager::State>& state, uint64_t generation) {
  std::lock_guard<std::mutex> held(state->lock);
  if (generation != 0 && (!state->running || state->generation != generation)) return nullptr;
  return state->delegate;
}

// Re-arms the manager's timer: first due after `interval`, then every `interval`. Called with the
// state's lock held; answers the old timer, which the caller cancels once the lock is left (a
// cancel may wait for its running handler, which takes the lock).
dispatch::TimerRef armLocked(const std::shared_ptr<ConnectionManager::State>& state) {
  dispatch::TimerRef old = std::move(state->timer);
  // If start armed generation 1 and resume then armed 2, a late firing of the first timer finds 2
  // and delivers nothing.
  const uint64_t generation = ++state->generation;
  const dispatch::Nanos every = nanosOf(state->interval);
  state->timer = dispatch::TimerSource::create(state->queue, "tenacor " + state->serviceId);
  // The state owns the timer and the timer owns its handler, so a strong capture would form a
  // cycle and neither would be freed.
  std::weak_ptr<ConnectionManager::State> weak = state;
  state->timer->setHandler([weak, generation] {
    std::shared_ptr<ConnectionManager::State> s = weak.lock();
    if (!s) return;
    if (ConnectionManager::Delegate* d = liveDelegate(s, generation)) d->connectionManagerEvent(kEventKeepAliveDue);
  });
  state->timer->setTimer(dispatch::Time::after(every), every);
  state->timer->resume();
  return old;
}

void cancel(const dispatch::TimerRef& timer) {
  if (timer) timer->cancel();
}

}  // namespace

std::unique_ptr<ConnectionManager> ConnectionManager::create(int32_t connectionClass, Delegate* delegate,
                                                             dispatch::QueueRef delegateQueue, std::string serviceId) {
  if (!delegate || !delegateQueue) return nullptr;
  auto state = std::make_shared<State>();
  state->delegate = delegate;
  state->queue = std::move(delegateQueue);
  state->serviceId = std::move(serviceId);
  state->connectionClass = connectionClass;
  {
    std::lock_guard<std::mutex> held(gRegistryLock);
    // Expired entries are cleared only here, so the registry can hold dead ones until the next
    // create; readers must expect lock() to fail.
    gRegistry.erase(std::remove_if(gRegistry.begin(), gRegistry.end(), [](const auto& w) { return w.expired(); }),
                    gRegistry.end());
    gRegistry.push_back(state);
  }
  return std::unique_ptr<ConnectionManager>(new ConnectionManager(std::move(state)));
}

ConnectionManager::ConnectionManager(std::shared_ptr<State> state) : fState(std::move(state)) {}

ConnectionManager::~ConnectionManager() {
  dispatch::TimerRef timer;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    // Clearing the delegate also silences events already posted by deliverEvent, which do not look
    // at running or the generation.
    fState->delegate = nullptr;
    fState->running = false;
    timer = std::move(fState->timer);
  }
  cancel(timer);
}

void ConnectionManager::setAllowedStyle(int32_t style) {
  std::lock_guard<std::mutex> held(fState->lock);
  fState->style = style;
}

void ConnectionManager::setMaximumKeepAliveInterval(double seconds) {
  std::lock_guard<std::mutex> held(fState->lock);
  fState->maximum = std::max(seconds, 1.0);
  // Lowering the maximum to 60 cuts an interval of 120 to 60, but raising it again does not
  // restore 120. An armed timer keeps its old period until the next arming.
  fState->interval = std::min(fState->interval, fState->maximum);
}

void ConnectionManager::setNonCellularAllowed(bool allowed) {
  std::lock_guard<std::mutex> held(fState->lock);
  fState->nonCellular = allowed;
}

// Calling this on a running manager restarts it: the interval returns to its first value and the
// earlier timer is replaced.
void ConnectionManager::start() {
  dispatch::TimerRef old;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    fState->running = true;
    fState->interval = std::min(kFirstInterval, fState->maximum);
    old = armLocked(fState);
  }
  cancel(old);
}

void ConnectionManager::stop() {
  dispatch::TimerRef timer;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    fState->running = false;
    // Makes a handler that has already begun to fire fail its generation check, even if start sets
    // running again before it looks.
    ++fState->generation;
    timer = std::move(fState->timer);
  }
  cancel(timer);
}

bool ConnectionManager::resume(int32_t action) {
  dispatch::TimerRef old;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    if (!fState->running) return false;
    if (action == kResumeGrow) {
      // With the default maximum of 3600, repeated growth from 120 gives 240, 480, 960, 1920 and
      // then 3600, since 3840 is capped.
      fState->interval = std::min(fState->interval * 2, fState->maximum);
    } else if (action == kResumeShrink) {
      // The floor is itself capped by the maximum. With a maximum of 20, an interval of 20 halves
      // to 10 and is lifted back to 20; a plain floor of 30 would exceed the maximum.
      fState->interval = std::max(fState->interval / 2, std::min(kMinimumInterval, fState->maximum));
    } else {
      return false;
    }
    old = armLocked(fState);
  }
  cancel(old);
  return true;
}

// Needs no lock: the id is set in create before the state is shared and does not change. The
// reference is good only while the manager lives.
const std::string& ConnectionManager::serviceId() const { return fState->serviceId; }

bool ConnectionManager::isRunning() const {
  std::lock_guard<std::mutex> held(fState->lock);
  return fState->running;
}

double ConnectionManager::currentInterval() const {
  std::lock_guard<std::mutex> held(fState->lock);
  return fState->interval;
}

double ConnectionManager::maximumInterval() const {
  std::lock_guard<std::mutex> held(fState->lock);
  return fState->maximum;
}

namespace testing {

namespace {
std::vector<std::shared_ptr<ConnectionManager::State>> liveStates(const std::string& serviceId) {
  std::vector<std::shared_ptr<ConnectionManager::State>> out;
  std::lock_guard<std::mutex> held(gRegistryLock);
  for (const auto& w : gRegistry) {
    std::shared_ptr<ConnectionManager::State> s = w.lock();
    if (!s || s->serviceId != serviceId) continue;
    std::lock_guard<std::mutex> stateHeld(s->lock);
    // A null delegate marks a manager being destroyed. Stopped managers still count as live here.
    if (s->delegate) out.push_back(s);
  }
  return out;
}
}  // namespace

size_t deliverEvent(const std::string& serviceId, int32_t event) {
  const auto states = liveStates(serviceId);
  for (const auto& s : states) {
    std::weak_ptr<ConnectionManager::State> weak = s;
    s->queue->async([weak, event] {
      std::shared_ptr<ConnectionManager::State> live = weak.lock();
      if (!live) return;
      // Generation 0 skips the running check, so a stopped manager receives the event too. One
      // destroyed before this runs gets nothing, although the returned count includes it.
      if (ConnectionManager::Delegate* d = liveDelegate(live, 0)) d->connectionManagerEvent(event);
    });
  }
  return states.size();
}

size_t managerCount(const std::string& serviceId) { return liveStates(serviceId).size(); }

}  // namespace testing

}  // namespace tenacor
