#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using ::testing::ElementsAre;
using wdtest::controller::ControllerTest;

// The non-asserted deactivation and its wait, the waiter on a thread of its own.
class NonAsserted : public ControllerTest {
 protected:
  // Starts a wait of `seconds` on another thread; its log line tells the result.
  std::future<void> waitOnAnotherThread(uint32_t seconds) {
    return std::async(std::launch::async, [this, seconds] { fData->waitForDeactivateNonAsserted(seconds); });
  }
  std::vector<std::string> results() { return texts("waitForDeactivateNonAsserted"); }
  std::vector<std::string> rounds() { return texts("deactivateNonAsserted"); }
};

TEST_F(NonAsserted, NothingToTearDownSatisfiesAWaitBegunAfterwards) {
  fData->deactivateNonAsserted();
  drain();
  EXPECT_THAT(rounds(), ElementsAre("nothing to wait for"));
  // The signal came before the wait began: it is latched, so the wait returns at once.
  waitOnAnotherThread(60).get();
  EXPECT_THAT(results(), ElementsAre("result code 0"));
}

TEST_F(NonAsserted, AWaiterWakesOnceNoUnassertedContextIsLeft) {
  auto clock = dispatch::TestClock::install();
  collocation(0).fTearDown = 1;
  collocation(0).setActive(true);
  collocation(0).fAsserted = false;
  fData->deactivateNonAsserted();
  drain();
  EXPECT_THAT(rounds(), ElementsAre("wait for 1 contexts"));
  auto waiter = waitOnAnotherThread(60);
  ASSERT_TRUE(clock->waitForWaiters(1));
  // Still active: no completion yet, so a wait that ends at once reports the time-out.
  onQueue([this] { fData->deactivateNonAssertedDone(); });
  waitOnAnotherThread(0).get();
  EXPECT_THAT(results(), ElementsAre("result code 110"));
  // Gone: the waiter wakes without the clock moving.
  collocation(0).setActive(false);
  onQueue([this] { fData->deactivateNonAssertedDone(); });
  waiter.get();
  EXPECT_THAT(results(), ElementsAre("result code 110", "result code 0"));
}

TEST_F(NonAsserted, AnAssertedContextDoesNotHoldTheCompletion) {
  collocation(0).setActive(true);
  collocation(0).fAsserted = true;
  collocation(0).fTearDown = 1;
  fData->deactivateNonAsserted();
  drain();
  onQueue([this] { fData->deactivateNonAssertedDone(); });
  waitOnAnotherThread(60).get();
  EXPECT_THAT(results(), ElementsAre("result code 0"));
}

TEST_F(NonAsserted, AnEarlierRoundsCompletionNeverSatisfiesANewWait) {
  auto clock = dispatch::TestClock::install();
  fData->deactivateNonAsserted();  // round 1: nothing, signalled
  drain();
  collocation(1).fTearDown = 1;
  collocation(1).setActive(true);
  fData->deactivateNonAsserted();  // round 2: one context to wait for
  drain();
  EXPECT_THAT(rounds(), ElementsAre("nothing to wait for", "wait for 1 contexts"));
  auto waiter = waitOnAnotherThread(60);
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(std::chrono::seconds(59));
  EXPECT_TRUE(results().empty());
  clock->advance(std::chrono::seconds(2));
  waiter.get();
  EXPECT_THAT(results(), ElementsAre("result code 110"));
}

TEST_F(NonAsserted, ARoundStillQueuedWhenANewerOneBeganCannotSignalIt) {
  collocation(1).setActive(true);
  collocation(1).fTearDowns = {0, 1};  // round 1 finds nothing, round 2 one context
  // Both blocks run only after both rounds began.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  fData->getQueue()->async([held] { held.wait(); });
  fData->deactivateNonAsserted();
  fData->deactivateNonAsserted();
  release.set_value();
  drain();
  EXPECT_THAT(rounds(), ElementsAre("nothing to wait for", "wait for 1 contexts"));
  waitOnAnotherThread(0).get();
  EXPECT_THAT(results(), ElementsAre("result code 110"));
}

TEST_F(NonAsserted, ShuttingDownTearsNothingDown) {
  collocation(0).fTearDown = 1;
  fData->setShuttingDownForTesting();
  fData->deactivateNonAsserted();
  drain();
  EXPECT_THAT(rounds(), ElementsAre("nothing to wait for"));
  EXPECT_TRUE(wdtest::controller::journal().starting("Collocation0.tearDownUnasserted").empty());
}

using NonAssertedDeathTest = NonAsserted;

TEST_F(NonAssertedDeathTest, AWaitOnTheControllersQueueStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(onQueue([this] { fData->waitForDeactivateNonAsserted(1); }),
               "waitForDeactivateNonAsserted called on the controller's queue");
}

}  // namespace
