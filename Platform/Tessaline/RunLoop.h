#pragma once
// Run loops: one per thread, made on first use. The main thread's run loop also drains the main
// dispatch queue and the signal pipe, so main-queue work runs only inside its turns.

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

namespace ts {

class RunLoop;
class RunLoopSource;
class RunLoopTimer;
using RunLoopSourceRef = std::shared_ptr<RunLoopSource>;
using RunLoopTimerRef = std::shared_ptr<RunLoopTimer>;

enum class RunLoopResult { kFinished = 1, kStopped = 2, kTimedOut = 3, kHandledSource = 4 };

class RunLoop {
 public:
  static RunLoop* current();  // the calling thread's loop, made on first use; never freed
  static RunLoop* main();     // the loop of the process's initial thread

  // Runs until stopped, until `timeout` passed (Nanos::max() for no limit), or, when asked,
  // until one source (a version-0 source, a timer, a watched descriptor, the main-queue drain,
  // a signal) was handled. Only the owning thread may run its loop.
  RunLoopResult runInMode(dispatch::Nanos timeout, bool returnAfterSourceHandled);
  void run();  // until stopped

  void stop();    // from any thread: the current (or next) run returns kStopped
  void wakeUp();  // from any thread

  void addSource(const RunLoopSourceRef& source);
  void removeSource(const RunLoopSourceRef& source);
  void addTimer(const RunLoopTimerRef& timer);
  void removeTimer(const RunLoopTimerRef& timer);
  // Calls `handler` on this loop's thread whenever `fd` is readable. One handler per descriptor.
  void watchDescriptor(int fd, std::function<void()> handler);
  // The same for the poll(2) events of `interest` (POLLIN, POLLOUT); the handler receives what
  // poll reported (errors and hang-ups included). Watching again replaces interest and handler.
  void watchDescriptor(int fd, short interest, std::function<void(short revents)> handler);
  void unwatchDescriptor(int fd);

  bool isMain() const;
  struct Impl;
  explicit RunLoop(bool isMain);
  ~RunLoop();

 private:
  std::unique_ptr<Impl> fImpl;
};

// A version-0 source: signalled from any thread, its callback runs on the loop's thread at the
// next turn. Invalidating removes it from every loop.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
 public:
  static RunLoopSourceRef create(std::function<void()> perform);
  void signal();
  void invalidate();
  bool isValid() const;

  struct State;
  explicit RunLoopSource(std::function<void()> perform);
  ~RunLoopSource();

 private:
  friend class RunLoop;
  std::unique_ptr<State> fState;
};

class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
 public:
  // `interval` of zero: fires once.
  static RunLoopTimerRef create(dispatch::Time fireAt, dispatch::Nanos interval,
                                std::function<void(RunLoopTimer&)> callout);
  void invalidate();
  bool isValid() const;
  void setNextFireDate(dispatch::Time at);

  struct State;
  RunLoopTimer(dispatch::Time fireAt, dispatch::Nanos interval,
               std::function<void(RunLoopTimer&)> callout);
  ~RunLoopTimer();

 private:
  friend class RunLoop;
  std::unique_ptr<State> fState;
};

// Routes a POSIX signal to the main run loop: the handler itself only writes to a pipe; `handler`
// runs on the main thread in the next turn of the main run loop, where it may allocate, lock and
// post to the main queue.
bool watchSignal(int signo, std::function<void(int)> handler);

}  // namespace ts
