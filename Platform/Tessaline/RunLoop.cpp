/*
 * Implements an event loop per thread that performs signalled sources, fires due timers and calls
 * handlers of ready descriptors; the main thread's loop also drains the dispatch main queue. Each
 * pass of runInMode does the pending work first and then sleeps in poll, which other threads cut
 * short by writing to an eventfd. Sources and timers record their loops while the loops hold
 * references to them, each side under its own lock, and the two locks are not held together.
 * Callbacks run with neither held, so they may add, remove, signal or stop. Unix signals enter
 * through a pipe that the main loop watches.
 */
#include "Platform/Tessaline/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ts {

// What sources and timers share: the loops they are in, and whether they are still valid.
struct Attachment {
  // Also guards the changing fields of the derived states, fSignalled and fFireAt.
  std::mutex fLock;
  bool fValid = true;
  std::vector<RunLoop*> fLoops;

  bool attach(RunLoop* loop) {  // false once invalid
    std::lock_guard<std::mutex> lock(fLock);
    if (!fValid) return false;
    // A loop is listed once however often it is added, so a single detach is enough.
    if (std::find(fLoops.begin(), fLoops.end(), loop) == fLoops.end()) fLoops.push_back(loop);
    return true;
  }
  void detach(RunLoop* loop) {
    std::lock_guard<std::mutex> lock(fLock);
    fLoops.erase(std::remove(fLoops.begin(), fLoops.end(), loop), fLoops.end());
  }
  // Marks it invalid; the loops it must leave, or none when it was invalid already.
  std::vector<RunLoop*> invalidate() {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fValid) return {};
    fValid = false;
    // Returned as a copy because the caller then calls removeSource or removeTimer, whose detach
    // takes this same lock and edits fLoops. A second invalidate gets an empty list and does
    // nothing.
    return fLoops;
  }
  bool valid() {
    std::lock_guard<std::mutex> lock(fLock);
    return fValid;
  }
};

struct RunLoopSource::State : Attachment {
  std::function<void()> fPerform;
  // A flag, not a count: three signals before the loop's next pass lead to one perform.
  bool fSignalled = false;
};

struct RunLoopTimer::State : Attachment {
  dispatch::Time fFireAt;
  // Zero means one-shot. It is not changed after construction, which is why runInMode may read it
  // without the lock.
  dispatch::Nanos fInterval;
  std::function<void(RunLoopTimer&)> fCallout;
  State(dispatch::Time at, dispatch::Nanos interval, std::function<void(RunLoopTimer&)> c)
      : fFireAt(at), fInterval(interval), fCallout(std::move(c)) {}
};

namespace {

template <typename Ref>
void addOnce(std::vector<Ref>& list, const Ref& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename Ref>
void removeAll(std::vector<Ref>& list, const Ref& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

struct RunLoop::Impl {
  bool fIsMain;
  std::thread::id fOwner;
  int fWakeFd = -1;
  std::mutex fLock;
  bool fStopRequested = false;
  std::vector<RunLoopSourceRef> fSources;
  std::vector<RunLoopTimerRef> fTimers;
  struct Watch {
    short fInterest;
    std::function<void(short)> fHandler;
  };
  // One watch per descriptor. The shared pointer lets runInMode keep a handler alive while it
  // runs, even if that handler unwatches its own descriptor.
  std::map<int, std::shared_ptr<Watch>> fDescriptors;

  // The eventfd counter stays non-zero until it is read, so a wake sent just before the loop
  // enters poll is not lost, and several wakes merge into one.
  void wake() {
    uint64_t one = 1;
    ssize_t n = ::write(fWakeFd, &one, sizeof one);
    (void)n;  // a full counter already means "wake"
  }
};

RunLoop::RunLoop(bool isMain) : fImpl(std::make_unique<Impl>()) {
  fImpl->fIsMain = isMain;
  fImpl->fOwner = std::this_thread::get_id();
  // Non-blocking, so that wake cannot stall its caller and the draining read in runInMode ends
  // once the counter is empty.
  fImpl->fWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fImpl->fWakeFd < 0) dispatch::fatal("run loop: eventfd failed");
}

RunLoop::~RunLoop() {
  std::vector<RunLoopSourceRef> sources;
  std::vector<RunLoopTimerRef> timers;
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    sources.swap(fImpl->fSources);
    timers.swap(fImpl->fTimers);
  }
  // Detaching comes before the descriptor is closed: signal and setNextFireDate wake their loops
  // under the attachment lock, so afterwards none can write to a closed descriptor. It runs
  // outside the loop's lock to keep the two locks apart.
  for (auto& src : sources) src->fState->detach(this);
  for (auto& t : timers) t->fState->detach(this);
  ::close(fImpl->fWakeFd);
}

RunLoop* RunLoop::main() {
  static RunLoop* loop = [] {
    auto* l = new RunLoop(true);  // lives as long as the process
    Impl* impl = l->fImpl.get();
    dispatch::setMainQueueWaker([impl] { impl->wake(); });
    return l;
  }();
  return loop;
}

RunLoop* RunLoop::current() {
  if (dispatch::isMainThread()) return main();
  // Destroyed when its thread exits, so a pointer obtained here must not be used beyond that
  // thread's life.
  thread_local std::unique_ptr<RunLoop> loop;
  if (!loop) loop.reset(new RunLoop(false));
  return loop.get();
}

bool RunLoop::isMain() const { return fImpl->fIsMain; }

// The request is remembered: stopping an idle loop makes its next run return at once. One
// runInMode call consumes it, so with nested runs only the innermost one returns.
void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    fImpl->fStopRequested = true;
  }
  fImpl->wake();
}

void RunLoop::wakeUp() { fImpl->wake(); }

void RunLoop::addSource(const RunLoopSourceRef& source) {
  if (!source->fState->attach(this)) return;
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  addOnce(fImpl->fSources, source);
}

void RunLoop::removeSource(const RunLoopSourceRef& source) {
  source->fState->detach(this);
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  removeAll(fImpl->fSources, source);
}

void RunLoop::addTimer(const RunLoopTimerRef& timer) {
  if (!timer->fState->attach(this)) return;
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    addOnce(fImpl->fTimers, timer);
  }
  // A sleeping loop chose its poll timeout from the timers it knew; waking it makes it take the
  // new one into account.
  fImpl->wake();
}

void RunLoop::removeTimer(const RunLoopTimerRef& timer) {
  timer->fState->detach(this);
  std::lock_guard<std::mutex> lock(fImpl->fLock);
  removeAll(fImpl->fTimers, timer);
}

void RunLoop::watchDescriptor(int fd, std::function<void()> handler) {
  watchDescriptor(fd, POLLIN, [handler = std::move(handler)](short) { handler(); });
}

void RunLoop::watchDescriptor(int fd, short interest, std::function<void(short)> handler) {
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    // A second watch on the same descriptor replaces the first. The loop does not take ownership
    // of the descriptor and does not close it.
    fImpl->fDescriptors[fd] = std::make_shared<Impl::Watch>(Impl::Watch{interest, std::move(handler)});
  }
  fImpl->wake();
}

void RunLoop::unwatchDescriptor(int fd) {
  {
    std::lock_guard<std::mutex> lock(fImpl->fLock);
    fImpl->fDescriptors.erase(fd);
  }
  fImpl->wake();
}

void RunLoop::run() {
  while (runInMode(dispatch::Nanos::max(), false) != RunLoopResult::kStopped) {
  }
}

RunLoopResult RunLoop::runInMode(dispatch::Nanos timeout, bool returnAfterSourceHandled) {
  if (std::this_thread::get_id() != fImpl->fOwner) {
    dispatch::fatal("run loop run from a thread that does not own it");
  }
  const dispatch::Time deadline =
      timeout == dispatch::Nanos::max() ? dispatch::Time::forever() : dispatch::Time::after(timeout);

  for (;;) {
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      if (fImpl->fStopRequested) {
        fImpl->fStopRequested = false;
        return RunLoopResult::kStopped;
      }
    }
    bool handled = false;

    if (fImpl->fIsMain && dispatch::mainQueueHasWork()) {
      handled = dispatch::drainMainQueue() > 0 || handled;
    }

    // Works on copies, so callbacks can add or remove entries without disturbing the iteration,
    // and the references keep each object alive throughout the pass.
    std::vector<RunLoopSourceRef> sources;
    std::vector<RunLoopTimerRef> timers;
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      sources = fImpl->fSources;
      timers = fImpl->fTimers;
    }
    for (auto& s : sources) {
      std::function<void()> perform;
      {
        std::lock_guard<std::mutex> sl(s->fState->fLock);
        if (!s->fState->fValid || !s->fState->fSignalled) continue;
        // Cleared before performing, so a signal raised during perform is kept and leads to
        // another perform on the next pass.
        s->fState->fSignalled = false;
        perform = s->fState->fPerform;
      }
      if (perform) perform();
      handled = true;
    }

    int64_t nextTimer = INT64_MAX;
    for (auto& t : timers) {
      std::function<void(RunLoopTimer&)> callout;
      {
        std::lock_guard<std::mutex> tl(t->fState->fLock);
        if (!t->fState->fValid) continue;
        int64_t left = t->fState->fFireAt.remaining();
        if (left > 0) {
          nextTimer = std::min(nextTimer, left);
          continue;
        }
        callout = t->fState->fCallout;
        if (t->fState->fInterval.count() > 0) {
          // Keeps to the original schedule where possible. With an interval of 2 s and a firing
          // due at 10 s, handling it at 11 s gives 12 s next. Handling it at 15 s finds 12 s
          // already past, so the next is 17 s and the missed firings are not made up.
          dispatch::Time next = t->fState->fFireAt + t->fState->fInterval;
          if (next.remaining() <= 0) next = dispatch::Time::after(t->fState->fInterval);
          // Stored before the callout runs, so a setNextFireDate made inside the callout wins.
          t->fState->fFireAt = next;
        }
      }
      // A one-shot timer is already invalid when its callout runs, and setting a new fire date
      // there does not revive it. The local reference keeps it alive for the call.
      if (t->fState->fInterval.count() == 0) t->invalidate();
      if (callout) callout(*t);
      handled = true;
    }

    if (handled && returnAfterSourceHandled) return RunLoopResult::kHandledSource;
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      // Tested before the deadline, so a stop requested by a callback is reported as kStopped even
      // if the time has also run out.
      if (fImpl->fStopRequested) continue;  // reported at the top
    }
    int64_t left = deadline.remaining();
    // The deadline is looked at only after the work, so a timeout of zero still makes one full
    // pass.
    if (left <= 0) return RunLoopResult::kTimedOut;
    if (handled) continue;  // look again before sleeping: a callout may have queued more

    // Wait for a wake-up, a descriptor, the next timer or the deadline.
    int64_t waitNs = std::min(left, nextTimer);
    // poll sleeps in real time while a test clock moves on its own, so the sleep is limited to 2
    // ms before the timers are read again.
    if (dispatch::TestClock::isInstalled()) waitNs = std::min<int64_t>(waitNs, 2'000'000);
    // Rounds up to whole milliseconds: 1,500,000 ns becomes 2 ms. Rounding down would turn the
    // last fraction into 0 and spin until the timer was due. With neither timer nor deadline, -1
    // waits indefinitely; the one-day cap keeps the value within int.
    int waitMs = waitNs == INT64_MAX ? -1
                                     : static_cast<int>(std::min<int64_t>((waitNs + 999'999) / 1'000'000,
                                                                          24 * 3600 * 1000));
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Impl::Watch>> handlers;
    // The wake descriptor takes index 0, so fds[i] belongs to handlers[i - 1] below.
    fds.push_back(pollfd{fImpl->fWakeFd, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(fImpl->fLock);
      for (auto& [fd, h] : fImpl->fDescriptors) {
        fds.push_back(pollfd{fd, h->fInterest, 0});
        handlers.push_back(h);
      }
    }
    int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) dispatch::fatal("run loop: poll failed");
    // A timeout or an interrupting signal goes back to the top, where stop, timers and deadline
    // are evaluated afresh.
    if (n <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      while (::read(fImpl->fWakeFd, &count, sizeof count) > 0) {
      }
    }
    bool fdHandled = false;
    for (size_t i = 1; i < fds.size(); ++i) {
      // poll reports hang-up and error without being asked, so a handler can be called for those
      // even when its own interest did not occur.
      if (fds[i].revents & (fds[i].events | POLLHUP | POLLERR)) {
        handlers[i - 1]->fHandler(fds[i].revents);
        fdHandled = true;
      }
    }
    if (fdHandled && returnAfterSourceHandled) return RunLoopResult::kHandledSource;
  }
}

// ---------------------------------------------------------------------------------------------

RunLoopSource::RunLoopSource(std::function<void()> perform) : fState(std::make_unique<State>()) {
  fState->fPerform = std::move(perform);
}
RunLoopSource::~RunLoopSource() = default;

RunLoopSourceRef RunLoopSource::create(std::function<void()> perform) {
  return std::make_shared<RunLoopSource>(std::move(perform));
}

// The loops are woken under the attachment's lock: a loop ends (its thread exits) by detaching
// under that lock, so none can be freed between the look-up and the wake-up. Waking takes no lock.
void RunLoopSource::signal() {
  std::lock_guard<std::mutex> lock(fState->fLock);
  if (!fState->fValid) return;
  fState->fSignalled = true;
  for (RunLoop* l : fState->fLoops) l->wakeUp();
}

void RunLoopSource::invalidate() {
  // Removing the source may drop the last other reference, so this one keeps the object alive
  // until the loop over its run loops ends. The object must be owned by a shared_ptr.
  auto self = shared_from_this();
  for (RunLoop* l : fState->invalidate()) l->removeSource(self);
}

bool RunLoopSource::isValid() const { return fState->valid(); }

RunLoopTimer::RunLoopTimer(dispatch::Time fireAt, dispatch::Nanos interval,
                           std::function<void(RunLoopTimer&)> callout)
    : fState(std::make_unique<State>(fireAt, interval, std::move(callout))) {}
RunLoopTimer::~RunLoopTimer() = default;

RunLoopTimerRef RunLoopTimer::create(dispatch::Time fireAt, dispatch::Nanos interval,
                                     std::function<void(RunLoopTimer&)> callout) {
  return std::make_shared<RunLoopTimer>(fireAt, interval, std::move(callout));
}

void RunLoopTimer::invalidate() {
  auto self = shared_from_this();
  for (RunLoop* l : fState->invalidate()) l->removeTimer(self);
}

bool RunLoopTimer::isValid() const { return fState->valid(); }

void RunLoopTimer::setNextFireDate(dispatch::Time at) {
  std::lock_guard<std::mutex> lock(fState->fLock);  // as in RunLoopSource::signal
  fState->fFireAt = at;
  // Waking lets each loop work out its sleep again from the new date.
  for (RunLoop* l : fState->fLoops) l->wakeUp();
}

// ---------------------------------------------------------------------------------------------
// Signals: the handler writes the signal number to a pipe that the main run loop drains.

namespace {

int gSignalPipe[2] = {-1, -1};
std::mutex gSignalLock;
// Created once and not freed, so no static destructor can remove it while signals are still being
// drained.
std::map<int, std::function<void(int)>>* gSignalHandlers = nullptr;

// Runs in signal context, where locks and allocation are off limits, so it only writes one byte.
// errno is restored because write may change it under the interrupted code.
extern "C" void onSignal(int signo) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(signo);
  ssize_t n = ::write(gSignalPipe[1], &b, 1);
  (void)n;  // a full pipe already holds a pending wake-up
  errno = saved;
}

void drainSignalPipe() {
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(gSignalPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // Copied out so that the handler runs without the lock and may itself call watchSignal.
      std::function<void(int)> h;
      {
        std::lock_guard<std::mutex> lock(gSignalLock);
        auto it = gSignalHandlers->find(buf[i]);
        if (it != gSignalHandlers->end()) h = it->second;
      }
      if (h) h(buf[i]);
    }
  }
}

}  // namespace

bool watchSignal(int signo, std::function<void(int)> handler) {
  static std::once_flag once;
  static bool ready = false;
  // Setup is tried once per process. If the pipe cannot be created, ready stays false and later
  // calls return false as well.
  std::call_once(once, [] {
    if (::pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    gSignalHandlers = new std::map<int, std::function<void(int)>>;
    RunLoop::main()->watchDescriptor(gSignalPipe[0], drainSignalPipe);
    ready = true;
  });
  // The number travels through the pipe as a single byte, hence the upper limit of 255.
  if (!ready || signo <= 0 || signo > 255) return false;
  {
    std::lock_guard<std::mutex> lock(gSignalLock);
    (*gSignalHandlers)[signo] = std::move(handler);
  }
  // Installed only after the handler is stored, so the first signal delivered already finds it.
  // Registering a signal again replaces its earlier handler.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Lets many interrupted system calls resume by themselves. poll is not among them, which is why
  // runInMode accepts EINTR.
  sa.sa_flags = SA_RESTART;
  return ::sigaction(signo, &sa, nullptr) == 0;
}

}  // namespace ts
