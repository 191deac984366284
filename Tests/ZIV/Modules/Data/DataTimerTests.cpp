#include "ZIV/Modules/Data/Includes/DataTimer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Tests/Support/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using std::chrono::milliseconds;

class Owner : public DataTimerObserver {
 public:
  dispatch::QueueRef getTimerQueue() override { return fQueue; }
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("timer-owner");
};

class DataTimers : public ::testing::Test {
 protected:
  ~DataTimers() override {
    fQueue()->sync([&] {
      fOwner.deleteTimer(fA);
      fOwner.deleteTimer(fB);
    });
  }
  const dispatch::QueueRef& fQueue() { return fOwner.fQueue; }
  // Moves virtual time, then lets the handlers it posted run.
  void advance(uint32_t ms) {
    fClock->advance(milliseconds(ms));
    fQueue()->sync([] {});
  }
  // Creates a timer on the owner's queue that counts its firings in `fired`.
  void create(const char* name, DataTimer*& holder, uint64_t interval, std::atomic<int>& fired,
              uint64_t leeway = 1) {
    fQueue()->sync([&] { fOwner.createTimer(name, holder, interval, [&fired] { ++fired; }, leeway); });
  }
  std::vector<std::string> textsOf(const std::string& logger) { return fLogs.texts(logger); }

  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedDefaultLogServer fLogs;
  Owner fOwner;
  DataTimer* fA = nullptr;
  DataTimer* fB = nullptr;
  std::atomic<int> fFiredA{0};
  std::atomic<int> fFiredB{0};
};

TEST_F(DataTimers, CreateReplacesTheHeldTimerAndDeleteOfNoneSaysNothing) {
  create("x", fA, 1000, fFiredA);
  EXPECT_THAT(textsOf("Timer:x:DataTimer"), ElementsAre("Timer:x created interval 1000"));
  fLogs.capture().clear();
  create("x", fA, 2000, fFiredA);
  EXPECT_THAT(fLogs.capture().texts(), ElementsAre("Timer:x destroyed", "Timer:x created interval 2000"));
  EXPECT_THAT(textsOf("Timer:x:~DataTimer"), ElementsAre("Timer:x destroyed"));
  fQueue()->sync([&] { fOwner.deleteTimer(fA); });
  EXPECT_EQ(fA, nullptr);
  fLogs.capture().clear();
  fQueue()->sync([&] { fOwner.deleteTimer(fA); });
  EXPECT_TRUE(fLogs.capture().texts().empty());
}

TEST_F(DataTimers, RepeatsOnTheOwnersQueueAndAOneShotDeletesItself) {
  std::atomic<int> onQueue{0};
  std::atomic<int> oneShot{0};
  fQueue()->sync([&] {
    fOwner.createTimer("repeat", fA, 100, [&] { onQueue += fQueue()->isCurrent() ? 1 : 100; }, 1);
    fOwner.createTimer("once", fB, 50, [&] {
      fOwner.deleteTimer(fB);
      ++oneShot;
    }, 1);
  });
  advance(350);
  EXPECT_EQ(onQueue.load(), 3);
  EXPECT_EQ(oneShot.load(), 1);
  EXPECT_EQ(fB, nullptr);
  EXPECT_EQ(fLogs.count("Timer:once:~DataTimer", "Timer:once destroyed"), 1u);
}

TEST_F(DataTimers, WakeUpFiresALateTimerAtOnceAndAnOnTimeOneAfterWhatIsLeft) {
  create("a", fA, 1000, fFiredA);
  advance(1);
  create("b", fB, 1000, fFiredB);
  // A busy owner queue stands in for a system asleep: the firings wait, so the last firing
  // times stay those of the creation.
  dispatch::Semaphore busy;
  fQueue()->async([&] { busy.wait(); });
  fClock->advance(milliseconds(1000));  // a: 1001 ms elapsed, b: exactly 1000
  DataTimer::wakeUpAll();
  EXPECT_THAT(fLogs.capture().texts(),
              ::testing::IsSupersetOf({"Timer:b is ok, adjusting", "Timer:a is late, firing asap"}));
  const auto texts = fLogs.capture().texts();
  EXPECT_LT(std::find(texts.begin(), texts.end(), "Timer:b is ok, adjusting"),
            std::find(texts.begin(), texts.end(), "Timer:a is late, firing asap"));  // newest first
  busy.signal();
  fQueue()->sync([] {});
  const int a = fFiredA.load();
  const int b = fFiredB.load();
  advance(0);  // a at once; b after the 0 ms left of its interval
  EXPECT_EQ(fFiredA.load(), a + 1);
  EXPECT_EQ(fFiredB.load(), b + 1);
  advance(999);
  EXPECT_EQ(fFiredA.load(), a + 1);
  advance(1);
  EXPECT_EQ(fFiredA.load(), a + 2);
  EXPECT_EQ(fFiredB.load(), b + 2);
}

TEST_F(DataTimers, ThreeHundredOfAThousandFiresSevenHundredLaterThenEveryThousand) {
  create("x", fA, 1000, fFiredA);
  advance(300);
  DataTimer::wakeUpAll();
  advance(699);
  EXPECT_EQ(fFiredA.load(), 0);
  advance(1);
  EXPECT_EQ(fFiredA.load(), 1);
  advance(999);
  EXPECT_EQ(fFiredA.load(), 1);
  advance(1);
  EXPECT_EQ(fFiredA.load(), 2);
}

TEST_F(DataTimers, ElapsedTimeCountsAcrossTheWrapOfTheMillisecondCounter) {
  // Move the clock to 10 ms before the 32-bit millisecond counter wraps.
  const uint32_t now = DataTimer::nowMsec();
  fClock->advance(milliseconds(static_cast<uint64_t>(0xFFFFFFFFu - now) - 9));
  ASSERT_EQ(DataTimer::nowMsec(), 0xFFFFFFFFu - 9);
  create("wrap", fA, 1000, fFiredA);
  advance(20);
  ASSERT_LT(DataTimer::nowMsec(), 20u);
  fLogs.capture().clear();
  DataTimer::wakeUpAll();
  EXPECT_THAT(fLogs.capture().texts(), ElementsAre("Timer:wrap is ok, adjusting"));
  advance(979);  // 20 ms counted, 980 left
  EXPECT_EQ(fFiredA.load(), 0);
  advance(1);
  EXPECT_EQ(fFiredA.load(), 1);
}

TEST_F(DataTimers, CancelledTimersStayListedButNeverFireOrWake) {
  create("x", fA, 1000, fFiredA);
  create("y", fB, 2000, fFiredB, 1);
  DataTimer::cancelAll();
  fLogs.capture().clear();
  DataTimer::wakeUpAll();
  EXPECT_TRUE(fLogs.capture().texts().empty());
  advance(5000);
  EXPECT_EQ(fFiredA.load(), 0);
  EXPECT_EQ(fFiredB.load(), 0);
  const uint32_t last = fB->getLastFireMsec();
  DataTimer::dumpAll();
  EXPECT_THAT(textsOf("DATA:"),
              ElementsAre("DataTimers: (", "Timer:y: fLeewayMsec=1, fIntervalMsec=2000, fLastFireMsec=" +
                                               std::to_string(last),
                          "Timer:x: fLeewayMsec=1, fIntervalMsec=1000, fLastFireMsec=" +
                              std::to_string(fA->getLastFireMsec()),
                          ")"));
}

TEST_F(DataTimers, AnEmptyDumpIsTwoLines) {
  DataTimer::dumpAll();
  EXPECT_THAT(textsOf("DATA:"), ElementsAre("DataTimers: (", ")"));
}

TEST_F(DataTimers, IntervalsBeyondThirtyTwoBitsAreClampedNotCut) {
  // 2^32 + 704 ms cut to 32 bits would be a 704 ms period.
  create("long", fA, (1ull << 32) + 704, fFiredA, (1ull << 32) + 5);
  EXPECT_EQ(fA->getIntervalMsec(), 0xFFFFFFFFu);
  EXPECT_EQ(fA->getLeewayMsec(), 0xFFFFFFFFu);
  EXPECT_EQ(fLogs.count("Timer:long:DataTimer", "Timer:long created interval 4294967295"), 1u);
  advance(1000);
  EXPECT_EQ(fFiredA.load(), 0);
}

}  // namespace
