#pragma once
// Serves the main queue on the test's thread (the process's initial one, as the daemon's run
// loop does), so that work for the main queue runs where and when a test lets it.
//
//   wdtest::MainQueuePump pump;               // the waker is set while it lives
//   pump.drain();                             // what is queued now, and what that posts
//   ASSERT_TRUE(pump.until([&] { return done; }));   // until a main-queue item made it true

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"

namespace wdtest {

class MainQueuePump {
 public:
  MainQueuePump() {
    dispatch::setMainQueueWaker([this] {
      std::lock_guard<std::mutex> g(fLock);
      fWoken = true;
      fCond.notify_all();
    });
  }
  ~MainQueuePump() { dispatch::setMainQueueWaker(nullptr); }
  MainQueuePump(const MainQueuePump&) = delete;
  MainQueuePump& operator=(const MainQueuePump&) = delete;

  // Runs main-queue items until none is queued.
  void drain() {
    while (dispatch::drainMainQueue() > 0) {
    }
  }
  // Serves the main queue until `done()` holds after an item ran (true), or nothing woke it for
  // `timeout` (false). `done` must become true through main-queue work.
  template <typename Done>
  bool until(Done done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    for (;;) {
      drain();
      if (done()) return true;
      std::unique_lock<std::mutex> l(fLock);
      if (!fCond.wait_for(l, timeout, [&] { return fWoken; })) return false;
      fWoken = false;
    }
  }

 private:
  std::mutex fLock;
  std::condition_variable fCond;
  bool fWoken = false;
};

}  // namespace wdtest
