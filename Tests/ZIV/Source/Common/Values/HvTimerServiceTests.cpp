#include "ZIV/Source/Common/HvTimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts fires and lets the test wait for them in real time while virtual time is frozen.
class FireLog {
 public:
  std::function<void()> recorder(const dispatch::QueueRef& queue, int id) {
    return [this, queue, id] {
      std::lock_guard<std::mutex> lock(fMutex);
      fFires.push_back(id);
      fOnQueue = fOnQueue && queue->isCurrent();
      fChanged.notify_all();
    };
  }
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> lock(fMutex);
    return fChanged.wait_for(lock, 20s, [&] { return fFires.size() >= n; });
  }
  std::vector<int> fires() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fFires;
  }
  bool allOnQueue() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fOnQueue;
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::vector<int> fFires;
  bool fOnQueue = true;
};

class HvTimerServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  std::shared_ptr<HvTimerService> fService = hvu::Singleton<HvTimerService>::instance();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("timer-test");
  FireLog fLog;
};

TEST_F(HvTimerServiceTest, OneSingletonInitialisedOnItsQueue) {
  EXPECT_EQ(fService, HvTimerService::instance());
  fService->getQueue()->sync([] {});
  EXPECT_TRUE(fService->isInitialized());
  EXPECT_EQ(fService->getLogger().getName(), "DispatchTimerService");
}

TEST_F(HvTimerServiceTest, OneShotFiresOnceOnTheGivenQueueAfterItsDelay) {
  int64_t start = fService->getCurrentTime();
  std::atomic<int64_t> firedAt{0};
  auto record = fLog.recorder(fQueue, 1);
  hvu::TimerPtr timer = fService->createOneShotTimer(
      "test", hvu::TimerService::kMonotonic, 5'000'000, fQueue, [&, record] {
        firedAt = fService->getCurrentTime();
        record();
      });
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->getName(), "test");
  fClock->advance(5s);
  ASSERT_TRUE(fLog.waitForCount(1));
  EXPECT_GE(firedAt.load() - start, 5'000'000'000);
  // A sentinel later on the same queue: once it has fired, a second fire would have shown.
  hvu::TimerPtr sentinel = fService->createOneShotTimer("sentinel", hvu::TimerService::kMonotonic,
                                                        1'000'000, fQueue, fLog.recorder(fQueue, 2));
  fClock->advance(10s);
  ASSERT_TRUE(fLog.waitForCount(2));
  EXPECT_EQ(fLog.fires(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(fLog.allOnQueue());
}

TEST_F(HvTimerServiceTest, CancelAndDestructionStopATimer) {
  hvu::TimerPtr cancelled = fService->createOneShotTimer("cancelled", hvu::TimerService::kMonotonic,
                                                         1'000'000, fQueue, fLog.recorder(fQueue, 1));
  hvu::TimerPtr dropped = fService->createOneShotTimer("dropped", hvu::TimerService::kMonotonic,
                                                       1'000'000, fQueue, fLog.recorder(fQueue, 2));
  hvu::TimerPtr sentinel = fService->createOneShotTimer("sentinel", hvu::TimerService::kMonotonic,
                                                        2'000'000, fQueue, fLog.recorder(fQueue, 3));
  cancelled->cancel();
  cancelled->cancel();  // twice is harmless
  dropped.reset();
  fClock->advance(3s);
  ASSERT_TRUE(fLog.waitForCount(1));
  EXPECT_EQ(fLog.fires(), (std::vector<int>{3}));
}

TEST_F(HvTimerServiceTest, WallClockTimersRunOnTheWallClock) {
  hvu::TimerPtr wall = fService->createOneShotTimer("wall", hvu::TimerService::kWallClock,
                                                    2'000'000, fQueue, fLog.recorder(fQueue, 1));
  fClock->advance(2s);
  ASSERT_TRUE(fLog.waitForCount(1));
}

TEST_F(HvTimerServiceTest, PeriodicTimerFiresOncePerPeriod) {
  hvu::TimerPtr periodic =
      fService->createPeriodicTimer("tick", 1'000'000, fQueue, fLog.recorder(fQueue, 7));
  ASSERT_NE(periodic, nullptr);
  for (size_t n = 1; n <= 3; ++n) {
    fClock->advance(1s);
    ASSERT_TRUE(fLog.waitForCount(n)) << n;
  }
  periodic.reset();
  EXPECT_EQ(fService->createPeriodicTimer("zero", 0, fQueue, [] {}), nullptr);
  EXPECT_EQ(fService->createPeriodicTimer("negative", -5, fQueue, [] {}), nullptr);
}

}  // namespace
