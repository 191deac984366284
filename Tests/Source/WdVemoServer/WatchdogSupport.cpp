/*
 * Parks the calling thread until the blocker is released, after announcing that it runs.
 */
#include "Tests/Source/WdVemoServer/WatchdogSupport.h"

void watchdogTestBlockingHandler(Blocker& blocker) {
  std::unique_lock<std::mutex> held(blocker.lock);
  blocker.running = true;
  blocker.cond.notify_all();
  blocker.cond.wait(held, [&] { return blocker.released; });
}
