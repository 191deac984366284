// The persistent-connection manager on a test clock: when keep-alives fall due under each
// sequence of starts, resumes and stops, and the test hook's events.
#include "Platform/Tenacor/Tenacor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Keeps each event with the test clock's second at which it arrived. The lock is there because
// events are recorded during queue work while the test's thread reads them.
class RecordingDelegate final : public tenacor::ConnectionManager::Delegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<dispatch::TestClock> clock) : fClock(std::move(clock)) {}
  void connectionManagerEvent(int32_t event) override {
    std::lock_guard<std::mutex> held(fLock);
    // Whole seconds, rounded down: 1,999,999,999 ns counts as second 1.
    fEvents.push_back({event, fClock->monotonicNanos() / 1'000'000'000});
  }
  // Returns a copy, so callers can walk it without holding the lock.
  std::vector<std::pair<int32_t, int64_t>> events() {
    std::lock_guard<std::mutex> held(fLock);
    return fEvents;
  }

 private:
  std::shared_ptr<dispatch::TestClock> fClock;
  std::mutex fLock;
  std::vector<std::pair<int32_t, int64_t>> fEvents;
};

// The manager gets a raw pointer to the delegate, so the delegate has to outlive it. The manager
// is made, used and destroyed in work on the serial queue.
class TenacorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fClock = dispatch::TestClock::install();
    fQueue = dispatch::createSerialQueue("tenacor.test");
    fDelegate = std::make_unique<RecordingDelegate>(fClock);
    // Due times are measured from here, so the tests don't depend on where the clock starts.
    fBase = fClock->monotonicNanos() / 1'000'000'000;
  }
  void TearDown() override {
    // The manager goes first, and on its queue, because it still points at the delegate freed
    // next.
    onQueue([&] { fManager.reset(); });
    fDelegate.reset();
    fClock.reset();
  }
  // Waits until the work has run, so lambdas may capture locals by reference. As the queue is
  // serial, an empty item also waits for everything posted before it.
  void onQueue(const std::function<void()>& work) { fQueue->sync(work); }
  // Without a maximum, the manager keeps its own default.
  void make(std::optional<double> maximum) {
    onQueue([&] {
      fManager = tenacor::ConnectionManager::create(0, fDelegate.get(), fQueue, "TechKeepAlive-0");
      fManager->setAllowedStyle(0);
      if (maximum) fManager->setMaximumKeepAliveInterval(*maximum);
      fManager->setNonCellularAllowed(true);
    });
  }
  // The seconds (from the start of the test) at which keep-alives fell due.
  std::vector<int64_t> dueTimes() {
    std::vector<int64_t> out;
    for (const auto& [event, at] : fDelegate->events()) {
      // Any other event fails the test here, but its time is still listed.
      EXPECT_EQ(event, tenacor::kEventKeepAliveDue);
      out.push_back(at - fBase);
    }
    return out;
  }

  std::shared_ptr<dispatch::TestClock> fClock;
  dispatch::QueueRef fQueue;
  std::unique_ptr<RecordingDelegate> fDelegate;
  std::unique_ptr<tenacor::ConnectionManager> fManager;
  int64_t fBase = 0;
};

struct PolicyCase {
  const char* name;
  std::optional<double> maximum;
  std::map<int64_t, std::vector<const char*>> actions;  // second -> actions, after that second's dues
  // Last second to run, inclusive. It ends before the next due that isn't listed, or the
  // comparison would find one too many.
  int64_t horizon;
  std::vector<int64_t> due;
};

TEST_F(TenacorTest, KeepAlivesFallDueAsThePolicySays) {
  // The first interval is 120, or the maximum if that is lower. In the capped grow case, the grow
  // at 120 makes it 240, due at 360; the grow there would make 480 but stops at 300, due at 660
  // and 960. A resume between dues drops the pending one: a grow at 50 gives 50 + 240 = 290, and
  // nothing falls due at 120.
  const std::vector<PolicyCase> cases = {
      {"repeated without a resume", std::nullopt, {{0, {"start"}}}, 500, {120, 240, 360, 480}},
      {"a maximum below 120 comes first", 50, {{0, {"start"}}}, 160, {50, 100, 150}},
      {"a grow doubles the interval from now", std::nullopt, {{0, {"start"}}, {120, {"grow"}}, {360, {"grow"}}},
       900, {120, 360, 840}},
      {"a grow stops at the maximum", 300, {{0, {"start"}}, {120, {"grow"}}, {360, {"grow"}}}, 961,
       {120, 360, 660, 960}},
      {"a resume between dues re-arms from now", std::nullopt, {{0, {"start"}}, {50, {"grow"}}}, 300, {290}},
      {"a shrink halves it, down to 30", std::nullopt,
       {{0, {"start"}}, {120, {"shrink"}}, {180, {"shrink"}}, {210, {"shrink"}}}, 280, {120, 180, 210, 240, 270}},
      {"a shrink stops at a maximum below 30", 20, {{0, {"start"}}, {20, {"shrink"}}}, 61, {20, 40, 60}},
      {"none after stop; a new start begins at 120", std::nullopt,
       {{0, {"start"}}, {120, {"grow"}}, {200, {"stop"}}, {400, {"start"}}}, 700, {120, 520, 640}},
      {"a resume while stopped changes nothing", std::nullopt, {{10, {"shrink", "start"}}}, 140, {130}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's manager must be gone before its delegate is replaced on the next line.
    onQueue([&] { fManager.reset(); });
    fDelegate = std::make_unique<RecordingDelegate>(fClock);
    // The clock runs on from case to case, so each needs a new base.
    fBase = fClock->monotonicNanos() / 1'000'000'000;
    make(c.maximum);
    for (int64_t t = 0; t <= c.horizon; ++t) {
      // Steps of one second let every due be recorded at its own time. Second 0 doesn't advance,
      // so its actions happen exactly at the base.
      if (t > 0) fClock->advance(std::chrono::seconds(1));
      onQueue([] {});  // the dues of second t have run
      auto it = c.actions.find(t);
      if (it == c.actions.end()) continue;
      onQueue([&] {
        // Copied into a std::string so that the comparisons below are of text, not of pointers.
        for (const std::string action : it->second) {
          if (action == "start") fManager->start();
          if (action == "stop") fManager->stop();
          if (action == "grow") fManager->resume(tenacor::kResumeGrow);
          if (action == "shrink") fManager->resume(tenacor::kResumeShrink);
        }
      });
    }
    EXPECT_THAT(dueTimes(), ElementsAreArray(c.due));
  }
}

TEST_F(TenacorTest, ResumeAnswersWhetherItChangedTheInterval) {
  make(600);
  onQueue([&] {
    EXPECT_FALSE(fManager->resume(tenacor::kResumeGrow));  // stopped
    fManager->start();
    EXPECT_EQ(fManager->currentInterval(), 120.0);
    // An unknown resume kind is refused and leaves the interval as it was.
    EXPECT_FALSE(fManager->resume(7));
    EXPECT_EQ(fManager->currentInterval(), 120.0);
    EXPECT_TRUE(fManager->resume(tenacor::kResumeGrow));
    EXPECT_EQ(fManager->currentInterval(), 240.0);
    EXPECT_EQ(fManager->maximumInterval(), 600.0);
    // A lower maximum also pulls the current interval down at once, here from 240 to 1.
    fManager->setMaximumKeepAliveInterval(0);  // below a second: one second
    EXPECT_EQ(fManager->maximumInterval(), 1.0);
    EXPECT_EQ(fManager->currentInterval(), 1.0);
  });
  // A manager needs both a delegate and a queue; without either, create gives null.
  EXPECT_EQ(tenacor::ConnectionManager::create(0, nullptr, fQueue, "x"), nullptr);
  EXPECT_EQ(tenacor::ConnectionManager::create(0, fDelegate.get(), nullptr, "x"), nullptr);
}

TEST_F(TenacorTest, TheHookDeliversAnyEventToTheLiveManagersOfAService) {
  make(std::nullopt);
  EXPECT_EQ(tenacor::testing::managerCount("TechKeepAlive-0"), 1u);
  // The answer is the number of managers reached, not whether the delegate has heard the event
  // yet.
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-0", 3), 1u);
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-0", tenacor::kEventKeepAliveDue), 1u);
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-1", 3), 0u);
  // Waits for both deliveries to pass through the queue before the events are read.
  onQueue([] {});
  std::vector<int32_t> events;
  for (const auto& e : fDelegate->events()) events.push_back(e.first);
  EXPECT_THAT(events, ElementsAre(3, tenacor::kEventKeepAliveDue));

  // Posted before the manager goes, delivered after: the delegate hears nothing.
  fQueue->async([&] { fManager.reset(); });
  // The answer isn't checked, since the queued reset may or may not have run by now.
  tenacor::testing::deliverEvent("TechKeepAlive-0", 3);
  onQueue([] {});
  EXPECT_EQ(fDelegate->events().size(), 2u);
  EXPECT_EQ(tenacor::testing::managerCount("TechKeepAlive-0"), 0u);
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-0", 3), 0u);
}

TEST_F(TenacorTest, ADestroyedRunningManagerFallsDueNoMore) {
  make(std::nullopt);
  onQueue([&] { fManager->start(); });
  // Exactly one interval, so the first due comes while the manager is still alive.
  fClock->advance(std::chrono::seconds(120));
  onQueue([&] { fManager.reset(); });
  // Time enough for five more dues, at 240 to 720, had the timer outlived its manager.
  fClock->advance(std::chrono::seconds(600));
  onQueue([] {});
  EXPECT_THAT(dueTimes(), ElementsAre(120));
}

}  // namespace
