/*
 * Checks the run loop together with the dispatch queues: main queue items, sources, timers, stops
 * and signals all take effect while a thread is inside runInMode. The main loop's tests run it
 * from the test's own thread, one turn at a time, and judge each turn by its result. The second
 * argument of runInMode decides whether it returns after one handled source or goes on until its
 * limit or a stop. Long limits such as 10 s are only ceilings for a failing run; short ones are
 * meant to run out.
 */
#include "Platform/Tessaline/RunLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using dispatch::Group;
using dispatch::Semaphore;
using dispatch::Time;
using ts::RunLoop;
using ts::RunLoopResult;

namespace {

// The daemon's way of waiting for a group while the main queue keeps running.
void waitForGroupWithRunLoop(const dispatch::GroupRef& group) {
  // The empty item reaches the main queue once the group is empty and so wakes the loop. Without
  // it, the last leave could pass unnoticed and the turn, which has no time limit, would not
  // return.
  group->notify(dispatch::mainQueue(), [] {});
  while (!group->isEmpty()) RunLoop::main()->runInMode(dispatch::Nanos::max(), true);
}

TEST(RunLoop, MainQueueItemsRunOnlyInsideAMainRunLoopTurn) {
  // The main loop is run from this thread below, so the test only makes sense on the main thread.
  ASSERT_TRUE(dispatch::isMainThread());
  std::atomic<bool> ran{false};
  std::atomic<bool> onMain{false};
  dispatch::mainQueue()->async([&] {
    onMain = dispatch::isMainThread() && dispatch::mainQueue()->isCurrent();
    ran = true;
  });
  std::this_thread::sleep_for(30ms);  // give any wrong thread a chance to run it
  EXPECT_FALSE(ran);
  // An item of the main queue counts as a handled source and ends the turn.
  EXPECT_EQ(RunLoop::main()->runInMode(10s, true), RunLoopResult::kHandledSource);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onMain);
}

TEST(RunLoop, WorkPostedToTheMainQueueFromAnotherQueueWakesTheLoop) {
  std::atomic<int> count{0};
  auto q = dispatch::createSerialQueue("poster");
  // The delay lets the loop below go to sleep first, so that the post has to wake it.
  q->after(20ms, [&] { dispatch::mainQueue()->async([&] { ++count; }); });
  EXPECT_EQ(RunLoop::main()->runInMode(10s, true), RunLoopResult::kHandledSource);
  EXPECT_EQ(count.load(), 1);
}

TEST(RunLoop, ReturnsAfterOneSourceWhenAskedAndTimesOutOtherwise) {
  RunLoop* loop = RunLoop::main();
  int performed = 0;
  auto source = ts::RunLoopSource::create([&] { ++performed; });
  loop->addSource(source);
  EXPECT_EQ(loop->runInMode(50ms, true), RunLoopResult::kTimedOut);
  source->signal();
  EXPECT_EQ(loop->runInMode(10s, true), RunLoopResult::kHandledSource);
  EXPECT_EQ(performed, 1);
  source->signal();
  // Without returning after a source, the loop performs it and still runs to its limit, so the
  // result is a timeout though the count went up.
  EXPECT_EQ(loop->runInMode(30ms, false), RunLoopResult::kTimedOut);
  EXPECT_EQ(performed, 2);
  // An invalidated source ignores later signals: the turn times out and the count stays at 2.
  source->invalidate();
  source->signal();
  EXPECT_EQ(loop->runInMode(20ms, true), RunLoopResult::kTimedOut);
  EXPECT_EQ(performed, 2);
}

TEST(RunLoop, AnotherThreadRunsItsOwnLoopAndCanBeStoppedAndSignalled) {
  std::atomic<RunLoop*> loop{nullptr};
  std::atomic<int> performed{0};
  std::atomic<int> timerFires{0};
  ts::RunLoopSourceRef source = ts::RunLoopSource::create([&] { ++performed; });
  Semaphore started, finished;
  // Starts at a value the test doesn't expect, so kStopped can only come from the thread's
  // runInMode.
  std::atomic<RunLoopResult> result{RunLoopResult::kFinished};
  std::thread t([&] {
    RunLoop* me = RunLoop::current();
    EXPECT_FALSE(me->isMain());
    me->addSource(source);
    me->addTimer(ts::RunLoopTimer::create(Time::after(1ms), 0ns, [&](ts::RunLoopTimer&) { ++timerFires; }));
    // Stored before the semaphore is signalled, so the main thread never reads a null loop after
    // its wait.
    loop = me;
    started.signal();
    result = me->runInMode(dispatch::Nanos::max(), false);
    finished.signal();
  });
  ASSERT_TRUE(started.wait(Time::after(10s)));
  // The thread may not have entered runInMode yet; the signal has to stay pending until it does.
  source->signal();
  // Polls for about 5 s at least before giving up. Stopping only after both have run keeps the
  // stop from overtaking the source or the timer.
  for (int i = 0; i < 5000 && (performed.load() == 0 || timerFires.load() == 0); ++i) std::this_thread::sleep_for(1ms);
  loop.load()->stop();
  ASSERT_TRUE(finished.wait(Time::after(10s)));
  t.join();
  EXPECT_EQ(result.load(), RunLoopResult::kStopped);
  EXPECT_EQ(performed.load(), 1);
  // An interval of 0 makes a timer that fires once.
  EXPECT_EQ(timerFires.load(), 1);
}

TEST(RunLoop, SignalDuringAGroupWaitRunsItsMainQueueTask) {
  std::atomic<bool> taskRan{false};
  std::atomic<bool> taskOnMain{false};
  ASSERT_TRUE(ts::watchSignal(SIGTERM, [&](int) {
    // Handler context is the run loop, not the signal: posting is allowed here.
    dispatch::mainQueue()->async([&] {
      taskOnMain = dispatch::isMainThread();
      taskRan = true;
    });
  }));
  auto g = Group::create();
  // Keeps the group from being empty until the other thread leaves it, so the signal arrives
  // during the wait.
  g->enter();
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(20ms);
    g->leave();
  });
  waitForGroupWithRunLoop(g);
  other.join();
  // The group may empty before the posted task has run, so the loop gets up to 100 more short
  // turns.
  for (int i = 0; i < 100 && !taskRan; ++i) RunLoop::main()->runInMode(10ms, true);
  EXPECT_TRUE(taskRan);
  EXPECT_TRUE(taskOnMain);
  // Gives SIGTERM its default action again for the rest of the program.
  signal(SIGTERM, SIG_DFL);
}

TEST(RunLoop, TimersFollowTheTestClock) {
  // Installed before the timer is made, so that its 15 s are counted on the test clock.
  auto clock = dispatch::TestClock::install();
  int fires = 0;
  auto timer = ts::RunLoopTimer::create(Time::after(15s), 0ns, [&](ts::RunLoopTimer&) { ++fires; });
  RunLoop::main()->addTimer(timer);
  // Time limits are virtual too: a zero limit looks once and returns.
  EXPECT_EQ(RunLoop::main()->runInMode(0ms, true), RunLoopResult::kTimedOut);
  // At 14 s the timer isn't due yet; one more second reaches 15, and the next turn fires it.
  clock->advance(14s);
  EXPECT_EQ(RunLoop::main()->runInMode(0ms, true), RunLoopResult::kTimedOut);
  clock->advance(1s);
  EXPECT_EQ(RunLoop::main()->runInMode(1ms, true), RunLoopResult::kHandledSource);
  EXPECT_EQ(fires, 1);
  // A timer without an interval becomes invalid once it has fired.
  EXPECT_FALSE(timer->isValid());
}

}  // namespace
