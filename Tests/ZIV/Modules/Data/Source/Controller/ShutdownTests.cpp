// The controller in shutdown stage 1: holding the Notify group while the drivers take their
// contexts down, the safety timer, and the finish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/ServiceManager.h"
#include "Tests/ZIV/Modules/Data/Source/Controller/ControllerTestSupport.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using wdtest::controller::journal;
using wdtest::controller::RecordingDriver;

// Runs the data service controller's shutdown against recording drivers and a test clock, then
// checks the log lines, the journal of calls and whether the Notify group is still held. A test
// sets the drivers' active counts and calls shutdown(). It then lowers the counts and wakes the
// wait through contextWentDown() or a count event, or moves the clock until the controller gives
// up. The journal is shared and cleared by each shutdown(), while the captured log lines build up
// over the whole test. Each helper that triggers work drains before it returns, so checks can
// follow directly.
class Shutdown : public wdtest::controller::ControllerTest {
 protected:
  void SetUp() override {
    // The clock goes in before the base set-up and is released after the base tear-down, so it
    // covers the whole time the base fixture is at work.
    fClock = dispatch::TestClock::install();
    ControllerTest::SetUp();
    // The monitor comes from the driver about to be replaced, so it has to be read before the
    // swap.
    fTech = std::make_shared<RecordingDriver>("Tech", fData->techDataDriverForTesting()->getMonitor());
    onQueue([&] { fData->setTechDataDriverForTesting(fTech); });
  }
  void TearDown() override {
    ControllerTest::TearDown();
    fClock.reset();
  }
  void addBaseband() {
    fQMI = std::make_shared<RecordingDriver>("QMI", fTech->getMonitor());
    onQueue([&] { fData->setBasebandDriverForTesting(fQMI); });
  }
  // The stage's record lives while the manager calls its services, as in the daemon.
  void shutdown(const dispatch::GroupRef& notify) {
    // Clearing here limits finishCalls() and starting() to what this call caused. The log is not
    // cleared, so a second shutdown() in one test still sees the first one's lines in
    // shutdownLines().
    journal().clear();
    {
      // Only the Notify group is the caller's; the other two are fresh and go unchecked. The
      // record is gone before drain(), so a group that still counts as held afterwards is held by
      // the controller itself.
      ShutdownStageGroups groups(notify, dispatch::Group::create(), dispatch::Group::create());
      fData->shutdown(kVemoServices, groups);
    }
    drain();
  }
  void advance(std::chrono::milliseconds by) {
    // Moving the clock only makes timers due; the drain lets their handlers finish before the test
    // looks.
    fClock->advance(by);
    drain();
  }
  void fireCount(event::EventLogger<void(int)>& event, int count) {
    event(count);
    drain();
  }
  // What the Wi-Fi driver's contextDeactivated does: the wait looks again.
  void contextWentDown() {
    onQueue([&] { fData->checkContextsDown(); });
    drain();
  }
  std::vector<std::string> shutdownLines() {
    // The result is grouped by source, not by time: the lines of shutDownDataService come first,
    // then those of the wait. "Giving up on Shutdown" would therefore precede a "Still waiting"
    // line that was written earlier.
    std::vector<std::string> out = texts("shutDownDataService");
    for (const auto& t : texts("pdpContextActiveCountChanged")) out.push_back(t);
    return out;
  }
  // The finish as the journal shows it: connections, drivers, collocations.
  static std::vector<std::string> finishCalls() {
    // Calls to deactivateAllDataContexts are left out on purpose, so an empty result means that
    // the finish has not begun, even if the drivers were already asked to take their contexts
    // down.
    std::vector<std::string> out;
    for (const auto& e : journal().entries()) {
      if (e.find(".handleShutdown") != std::string::npos || e.find(".shutDownDriver") != std::string::npos ||
          e.find(".shutDownCollocation") != std::string::npos)
        out.push_back(e);
    }
    return out;
  }
  static std::vector<std::string> expectedFinish(bool baseband) {
    // Compared as a whole vector, this fixes the order and also the number of calls: a finish that
    // ran twice would double the list and fail.
    std::vector<std::string> out;
    for (uint32_t t = 0; t < kDataConnectionTotal; ++t)
      out.push_back(wdtest::controller::shortName(static_cast<DataConnectionType>(t)) + ".handleShutdown");
    if (baseband) out.push_back("QMI.shutDownDriver");
    out.push_back("Tech.shutDownDriver");
    out.push_back("Collocation0.shutDownCollocation");
    out.push_back("Collocation1.shutDownCollocation");
    return out;
  }

  std::shared_ptr<dispatch::TestClock> fClock;
  std::shared_ptr<RecordingDriver> fTech;
  std::shared_ptr<RecordingDriver> fQMI;
  dispatch::GroupRef fNotify = dispatch::Group::create();
};

TEST_F(Shutdown, WithoutActiveContextsItFinishesAtOnce) {
  DataTimer* pending = nullptr;
  bool fired = false;
  // The timer is still pending when the shutdown starts, so a later step of the clock shows
  // whether the shutdown cancelled it.
  onQueue([&] { fData->createTimer("a pending timer", pending, 100, [&] { fired = true; }, 1); });
  shutdown(fNotify);
  advance(200ms);
  EXPECT_FALSE(fired);  // every timer was cancelled
  // Cancelling leaves the timer object in place, so the test still deletes it, on the queue, while
  // the captured flag is alive.
  onQueue([&] { fData->deleteTimer(pending); });
  EXPECT_THAT(shutdownLines(), ElementsAre("DataShutdown: Shutting down Data Service"));
  EXPECT_EQ(finishCalls(), expectedFinish(false));
  EXPECT_TRUE(journal().starting("Tech.deactivateAllDataContexts").empty());
  EXPECT_FALSE(fData->hasShutdownSafetyTimerForTesting());
  EXPECT_FALSE(fData->holdsShutdownGroupForTesting());
  EXPECT_TRUE(fNotify->isEmpty());
}

TEST_F(Shutdown, WiFiContextsHoldTheStageUntilTheirDriverSaysOneWentDownAndAnUnchangedCountWritesNothing) {
  fTech->fActive = 2;
  shutdown(fNotify);
  EXPECT_THAT(shutdownLines(), ElementsAre("DataShutdown: Shutting down Data Service",
                                           "DataShutdown: Holding off Shutdown due to 2 iWLAN contexts active"));
  EXPECT_THAT(journal().starting("Tech.deactivateAllDataContexts"),
              ElementsAre("Tech.deactivateAllDataContexts(kDataContextDeactivatePowerOff)"));
  EXPECT_TRUE(finishCalls().empty());
  EXPECT_FALSE(fNotify->isEmpty());
  EXPECT_TRUE(fData->hasShutdownSafetyTimerForTesting());

  advance(500ms);
  // The count is still 2, as at the start, so this look writes nothing. The drop to 1 below writes
  // one line, and the repeated look at 1 adds none.
  contextWentDown();
  EXPECT_TRUE(texts("pdpContextActiveCountChanged").empty());
  advance(500ms);
  fTech->fActive = 1;
  contextWentDown();
  contextWentDown();  // counted again: no new line
  // Neither the Wi-Fi driver's count announcements nor, without a baseband driver, the baseband
  // event wake the wait.
  fTech->fActive = 0;
  fireCount(event::pdpContextActiveCountChangediWLAN, 0);
  fireCount(event::pdpContextActiveCountChanged, 0);
  EXPECT_THAT(texts("pdpContextActiveCountChanged"), ElementsAre("Still waiting on contexts to go down"));
  // The last context is reported down 2000 ms after the start (500 + 500 + 1000), inside the 3
  // seconds of the safety timer. The later 3000 ms step passes that limit and would show a timer
  // left running.
  advance(1000ms);
  contextWentDown();
  EXPECT_THAT(texts("pdpContextActiveCountChanged"),
              ElementsAre("Still waiting on contexts to go down", "Done with Shutdown"));
  EXPECT_EQ(finishCalls(), expectedFinish(false));
  EXPECT_FALSE(fData->hasShutdownSafetyTimerForTesting());
  EXPECT_TRUE(fNotify->isEmpty());
  advance(3000ms);
  EXPECT_TRUE(texts("shutDownDataService").size() == 2u);  // the timer was gone: no giving up
}

TEST_F(Shutdown, BothDriversHoldTheStageOnceUntilTheirSumIsZero) {
  addBaseband();
  fQMI->fActive = 1;
  fTech->fActive = 2;
  shutdown(fNotify);
  EXPECT_THAT(shutdownLines(), ElementsAre("DataShutdown: Shutting down Data Service",
                                           "DataShutdown: Holding off Shutdown due to 1 QMI contexts active",
                                           "DataShutdown: Holding off Shutdown due to 2 iWLAN contexts active"));
  fQMI->fActive = 0;
  // With a baseband driver this event does wake the wait. The 0 it carries does not end it: the
  // drivers are counted again and 0 + 2 is still above zero.
  fireCount(event::pdpContextActiveCountChanged, 0);
  EXPECT_THAT(texts("pdpContextActiveCountChanged"), ElementsAre("Still waiting on contexts to go down"));
  fTech->fActive = 0;
  contextWentDown();
  EXPECT_THAT(texts("pdpContextActiveCountChanged"),
              ElementsAre("Still waiting on contexts to go down", "Done with Shutdown"));
  EXPECT_EQ(finishCalls(), expectedFinish(true));
  EXPECT_TRUE(fNotify->isEmpty());  // held once, released once
}

TEST_F(Shutdown, TheSafetyTimerGivesUpAfter3SecondsAndOnlyOnce) {
  fTech->fActive = 2;
  shutdown(fNotify);
  advance(2999ms);
  EXPECT_FALSE(fNotify->isEmpty());
  // 2999 + 2 = 3001 ms, just past the limit, so the two steps enclose the 3 seconds from both
  // sides.
  advance(2ms);
  EXPECT_THAT(shutdownLines(), ElementsAre("DataShutdown: Shutting down Data Service",
                                           "DataShutdown: Holding off Shutdown due to 2 iWLAN contexts active",
                                           "DataShutdown: Giving up on Shutdown"));
  EXPECT_EQ(finishCalls(), expectedFinish(false));
  EXPECT_TRUE(fNotify->isEmpty());
  EXPECT_FALSE(fData->hasShutdownSafetyTimerForTesting());

  fTech->fActive = 0;
  contextWentDown();
  // A fresh group shows whether the second call takes hold of anything. The journal stays empty,
  // and the three log lines are those of the first shutdown.
  dispatch::GroupRef again = dispatch::Group::create();
  shutdown(again);
  EXPECT_TRUE(journal().entries().empty());
  EXPECT_EQ(shutdownLines().size(), 3u);
  EXPECT_TRUE(again->isEmpty());
}

// A Wi-Fi driver announces every count it takes, as the real one does: the wait's own counts
// must not wake it again, or it would run block after block until the safety timer.
class CountingDriver final : public DataDriverInterface {
 public:
  explicit CountingDriver(const hvu::concurrency::Monitor& parent) : fMonitor("Tech", &parent) {}
  hvu::concurrency::Monitor& getMonitor() override { return fMonitor; }
  void refreshAllDataSettings(DataSettingsUpdateReason) override {}
  void iRatChanged(int32_t, DataContextType, int32_t) override {}
  void iWLanPolicyChanged(uint32_t, bool) override {}
  void handleCallActive() override {}
  void handleCallInactive() override {}
  void deactivateAllDataContexts(DataContextDeactivateReason) override {}
  int32_t countActiveContexts() override {
    ++fCounts;
    // The value is read once, so the announced and the returned count agree even if a test changes
    // it meanwhile. The event fires before the return, while the caller is still in the middle of
    // its count.
    const int32_t n = fActive.load();
    event::pdpContextActiveCountChangediWLAN(n);
    return n;
  }
  void shutDownDriver() override {}
  void releaseQos(int32_t) override {}
  void enterLowPower(std::function<void(bool)> completion) override {
    // Calling an empty std::function throws, hence the check. The completion runs at once, before
    // this method returns.
    if (completion) completion(true);
  }
  void addiRatSubscription(const std::vector<int32_t>&) override {}
  void removeiRatSubscription(const std::vector<int32_t>&) override {}
  int32_t getHOPreferredMode() override { return 0; }
  void dump() override {}
  void setHighPriorityCellularDataAssertion(bool) override {}
  uint64_t queryBasebandDriver() override { return 0; }

  // Atomic because the tests read and write both counters directly, without going through the
  // queue where the driver counts.
  std::atomic<int32_t> fActive{0};
  std::atomic<int> fCounts{0};

 private:
  hvu::concurrency::Monitor fMonitor;
};

TEST_F(Shutdown, ADriverAnnouncingEveryCountRunsABoundedWaitThatEndsWhenItsContextGoesDown) {
  auto counting = std::make_shared<CountingDriver>(fTech->getMonitor());
  counting->fActive = 1;
  onQueue([&] { fData->setTechDataDriverForTesting(counting); });
  shutdown(fNotify);
  // The driver counts as its context changes state on the way down, and announces the count.
  onQueue([&] { counting->countActiveContexts(); });
  drain();
  const int counted = counting->fCounts.load();
  // One of these counts is the explicit call above, which leaves at most two for the shutdown and
  // for any wake-up caused by the announcements.
  EXPECT_LE(counted, 3);
  // Two more rounds give a block that posts its own successor the chance to raise the count.
  drain();
  drain();
  EXPECT_EQ(counting->fCounts.load(), counted) << "no block follows another while the context stays up";
  EXPECT_FALSE(fNotify->isEmpty());
  counting->fActive = 0;
  contextWentDown();
  // No "Still waiting" line comes first, because the count went from 1 straight to 0.
  EXPECT_THAT(texts("pdpContextActiveCountChanged"), ElementsAre("Done with Shutdown"));
  EXPECT_TRUE(fNotify->isEmpty());
  EXPECT_FALSE(fData->hasShutdownSafetyTimerForTesting());
  onQueue([&] { fData->setTechDataDriverForTesting(fTech); });
}

}  // namespace
