// The timed updater on a test clock: the jittered plan, its place in the daemon's preferences
// file (read back with Python's plistlib), restarts that resume or drop it, cancel, the system
// wake, and an updater dropped before its time.

#include "entitlements/TimedUpdater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Helvar/ScheduledWake.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using entitlements::TimedUpdater;

// The same name is passed to create(), forms the preferences key with "NextUpdate" appended, and
// is expected as the identifier of the system wake. The two log categories below repeat it, so a
// new name has to be changed in those strings as well, or created() and checked() would look under
// the wrong category.
constexpr const char* kName = "CarrierEntitlementsController";
constexpr const char* kCreating = "CarrierEntitlementsController:scheduleNextUpdate";
constexpr const char* kChecking = "CarrierEntitlementsController:checkPersistence_sync";

// Updaters built by make() count their runs in fRuns and work on the serial fQueue, whose timers
// follow fClock. The helpers start something and then run an empty block on fQueue: since the
// queue is serial, whatever was posted before that block has finished when sync returns, and a
// test can then read counts, log lines and the file without sleeping.
class TimedUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Virtual time on a whole second: the preferences file keeps dates in whole seconds.
    const int64_t intoSecond = fClock->wallNanos() % 1000000000;
    // For example, a clock standing at 12.25 s has 250000000 ns into the second and moves on by
    // 750000000 ns to 13 s. Plans computed from here then match the file to the second.
    if (intoSecond) fClock->advance(std::chrono::nanoseconds(1000000000 - intoSecond));
    ts::testing::resetPreferencesCache();
    // A fixed jitter makes the firing time exact: 1440 minutes is 86400 s, less 300 gives the
    // 86100 s that the tests advance by.
    TimedUpdater::setJitterForTesting(-300);
  }
  void TearDown() override {
    TimedUpdater::setJitterForTesting(std::nullopt);
    // The action captures the fixture, so blocks still waiting on the queue have to finish before
    // the members go away.
    fQueue->sync([] {});
    ts::testing::resetPreferencesCache();
  }

  std::shared_ptr<TimedUpdater> make(int periodMinutes = 1440) {
    auto updater = TimedUpdater::create(fQueue, kName, [this] { ++fRuns; });
    fQueue->sync([&] { updater->setPeriodMinutes(periodMinutes); });
    return updater;
  }
  // Returns true when an update is due now, and false when a stored plan still ahead was taken up
  // with a new timer. The call has to run on the queue; the death test at the end shows what
  // happens otherwise.
  bool check(const std::shared_ptr<TimedUpdater>& updater) {
    bool due = false;
    fQueue->sync([&] { due = updater->checkPersistence_sync(); });
    fQueue->sync([] {});  // the timer creation it posted
    return due;
  }
  void schedule(const std::shared_ptr<TimedUpdater>& updater) {
    updater->scheduleNextUpdate();
    fQueue->sync([] {});
  }
  // Moves virtual time on, then lets the queue run what fell due.
  void advance(std::chrono::nanoseconds by) {
    fClock->advance(by);
    fQueue->sync([] {});
  }
  double wallSeconds() const { return static_cast<double>(fClock->wallNanos()) / 1e9; }

  std::string prefsFile() const {
    return fRoot(TsPreferencesFilePath(TsStringGetConstant(kWendmirePreferencesDomain), kTsPreferencesCurrentUser,
                                       kTsPreferencesAnyHost));
  }
  // The stored plan in seconds since 1970, read by Python; "none" without one (or without a file).
  std::string storedPlan() const {
    // Reading through another process checks what is really on disk rather than a cached value.
    // plistlib returns a date without a time zone, so it is marked as UTC before timestamp(),
    // which would otherwise take it for local time.
    wdtest::ChildProcess python({"/usr/bin/env", "python3", "-c",
                                 "import plistlib, sys, datetime, os\n"
                                 "d = plistlib.load(open(sys.argv[1], 'rb')).get(sys.argv[2]) "
                                 "if os.path.exists(sys.argv[1]) else None\n"
                                 "print('none' if d is None else "
                                 "'%.0f' % d.replace(tzinfo=datetime.timezone.utc).timestamp())\n",
                                 prefsFile(), std::string(kName) + "NextUpdate"});
    EXPECT_EQ(python.wait(30s), 0);
    std::string out = python.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Writes the preferences file as another process would, with `value` (plist XML) as the plan.
  void writePlan(const std::string& value) {
    std::filesystem::create_directories(std::filesystem::path(prefsFile()).parent_path());
    wdtest::writeFile(prefsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" +
                                       std::string(kName) + "NextUpdate</key>" + value + "</dict></plist>\n");
  }
  // A plan `seconds` from now, on a whole second after it (so the timer made from it is exactly
  // that far, the stored time being written in whole seconds).
  void writePlanIn(int64_t seconds) {
    // A negative count gives a plan in the past, as the test with -60 needs.
    const time_t at = static_cast<time_t>(std::ceil(wallSeconds())) + seconds;
    char text[32];
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    writePlan(std::string("<date>") + text + "</date>");
  }
  std::vector<std::string> created() const { return fLogs.texts(kCreating); }
  std::vector<std::string> checked() const { return fLogs.texts(kChecking); }

  // Members are built in this order and destroyed in reverse, so the root and the clock are in
  // place before the queue is created and outlast it.
  wdtest::TempRoot fRoot;
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  wdtest::ScopedDefaultLogServer fLogs;
  helvar::ScheduledWakeRecorder fWakes;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("TimedUpdaterTest");
  // Atomic because the queue increments it while the test thread reads it.
  std::atomic<int> fRuns{0};
};

// With jitter -300 the timer runs at 86400 - 300 = 86100 s and the file holds start + 86700; with
// +600 the numbers are 87000 and 87600.
TEST_F(TimedUpdaterTest, NewPlanIsThePeriodWithJitterStoredTenMinutesLater) {
  struct Case {
    int64_t jitter;
    int64_t fireAt;
    const char* line;
  } cases[] = {{-300, 86100, "Creating next timer for 1440minutes-300 seconds jitter"},
               {600, 87000, "Creating next timer for 1440minutes+600 seconds jitter"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TimedUpdater::setJitterForTesting(c.jitter);
    fLogs.capture().clear();
    fRuns = 0;
    auto updater = make();
    const double start = wallSeconds();
    schedule(updater);
    EXPECT_EQ(created(), std::vector<std::string>{c.line});
    EXPECT_EQ(storedPlan(), std::to_string(static_cast<int64_t>(start) + c.fireAt + 600));
    advance(std::chrono::seconds(c.fireAt - 1));
    EXPECT_EQ(fRuns, 0);
    advance(1s);
    EXPECT_EQ(fRuns, 1);
    // Besides showing that the timer does not repeat, this day puts the stored plan in the past
    // (86100 + 86400 is beyond 86700), so the second case draws a new plan instead of resuming the
    // old one.
    advance(24h);
    EXPECT_EQ(fRuns, 1) << "once";
  }
}

TEST_F(TimedUpdaterTest, RealJitterCoversItsRangeEvenly) {
  TimedUpdater::setJitterForTesting(std::nullopt);
  // Both start outside the range, so the first draw replaces them.
  int64_t lowest = 1000, highest = -1000;
  // The range holds 901 values. With an even draw, the chance that 20000 draws miss one given end
  // is about (900/901)^20000, roughly 2 in 10 billion.
  for (int i = 0; i < 20000; ++i) {
    const int64_t j = TimedUpdater::drawJitter();
    ASSERT_GE(j, -300);
    ASSERT_LE(j, 600);
    lowest = std::min(lowest, j);
    highest = std::max(highest, j);
  }
  EXPECT_EQ(lowest, -300);
  EXPECT_EQ(highest, 600);
}

// The timer runs at the stored time itself: neither the jitter nor the ten minutes is applied a
// second time.
TEST_F(TimedUpdaterTest, StoredPlanAheadIsResumed) {
  writePlanIn(1800);
  auto updater = make();
  EXPECT_FALSE(check(updater));
  EXPECT_EQ(checked(), std::vector<std::string>{"Found an update in the persistant store"});
  EXPECT_EQ(created(), std::vector<std::string>{"Creating next timer from persisted value: +1800 seconds from now"});
  advance(1799s);
  EXPECT_EQ(fRuns, 0);
  advance(1s);
  EXPECT_EQ(fRuns, 1);
}

TEST_F(TimedUpdaterTest, PastMissingOrForeignPlanIsDueNow) {
  writePlanIn(-60);
  EXPECT_TRUE(check(make()));
  EXPECT_EQ(checked(), (std::vector<std::string>{"Found an update in the persistant store", "Timer has expired"}));

  fLogs.capture().clear();
  // A string under the key is not taken as a plan: the update is due, as with no file, but not
  // even the line about a found update is written.
  writePlan("<string>2030-01-01T00:00:00Z</string>");
  EXPECT_TRUE(check(make()));
  std::filesystem::remove(prefsFile());
  EXPECT_TRUE(check(make()));
  EXPECT_TRUE(checked().empty());
  EXPECT_TRUE(created().empty());
}

// The plan stored is 86700 s after the start and the timer fires at 86100. Five minutes later, at
// 86400, 300 s remain; six minutes after that, at 86760, the plan is 60 s past.
TEST_F(TimedUpdaterTest, RestartAfterFiringResumesWithinTenMinutes) {
  auto updater = make();
  schedule(updater);
  const std::string plan = storedPlan();
  advance(86100s);
  ASSERT_EQ(fRuns, 1);
  EXPECT_EQ(storedPlan(), plan) << "the file keeps the plan after firing";

  advance(5min);
  auto early = make();
  EXPECT_FALSE(check(early)) << "5 minutes after the firing";
  EXPECT_EQ(created().back(), "Creating next timer from persisted value: +300 seconds from now");
  early.reset();

  advance(6min);
  fLogs.capture().clear();
  EXPECT_TRUE(check(make())) << "11 minutes after the firing";
  EXPECT_EQ(checked().back(), "Timer has expired");
}

// Cancelling stops the timer but leaves the file alone. At 86100 s nothing runs, and an updater
// made then finds 86700 - 86100 = 600 s left.
TEST_F(TimedUpdaterTest, CancelKeepsTheStoredPlan) {
  auto updater = make();
  schedule(updater);
  const std::string plan = storedPlan();
  updater->cancel();
  fQueue->sync([] {});
  EXPECT_EQ(storedPlan(), plan);
  advance(86100s);
  EXPECT_EQ(fRuns, 0) << "cancelled";

  auto restarted = make();
  EXPECT_FALSE(check(restarted));
  EXPECT_EQ(created().back(), "Creating next timer from persisted value: +600 seconds from now");
  advance(600s);
  EXPECT_EQ(fRuns, 1);
}

// The first call stores a plan at 86700 s with its timer at 86100. The second finds that plan
// ahead and resumes from it, so the single run comes at 86700.
TEST_F(TimedUpdaterTest, SecondScheduleReplacesTheFirstTimerFromTheSamePlan) {
  auto updater = make();
  updater->scheduleNextUpdate();
  updater->scheduleNextUpdate();
  fQueue->sync([] {});
  EXPECT_EQ(created(), (std::vector<std::string>{"Creating next timer for 1440minutes-300 seconds jitter",
                                                 "Creating next timer from persisted value: +86700 seconds from now"}));
  advance(86100s);
  EXPECT_EQ(fRuns, 0) << "the first timer was stopped";
  advance(600s);
  EXPECT_EQ(fRuns, 1);
  advance(48h);
  EXPECT_EQ(fRuns, 1);
}

TEST_F(TimedUpdaterTest, WithoutAnActionNothingIsScheduled) {
  auto updater = TimedUpdater::create(fQueue, kName, nullptr);
  schedule(updater);
  EXPECT_EQ(created(), std::vector<std::string>{"Unable to schedule next update for CarrierEntitlementsController"});
  EXPECT_EQ(storedPlan(), "none");
  EXPECT_TRUE(fWakes.calls().empty());
}

// The wake is asked for at the time in the file, ten minutes after the timer itself. An earlier
// wake under the same identifier is cancelled first.
TEST_F(TimedUpdaterTest, WakeOnExpiryAsksForTheStoredTime) {
  auto updater = make();
  fQueue->sync([&] { updater->setWakeOnExpiry(true); });
  schedule(updater);
  EXPECT_EQ(created().back(), "Will power up AP on timer expiry");
  const auto calls = fWakes.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, helvar::ScheduledWakeRecorder::Call::kCancel);
  EXPECT_EQ(calls[0].identifier, kName);
  EXPECT_EQ(calls[1].kind, helvar::ScheduledWakeRecorder::Call::kSchedule);
  EXPECT_EQ(calls[1].identifier, kName);
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(calls[1].at.time_since_epoch()).count();
  EXPECT_EQ(std::to_string(at), storedPlan());

  // Without the switch no wake is asked for.
  auto quiet = make();
  schedule(quiet);
  EXPECT_EQ(fWakes.calls().size(), 2u);
}

TEST_F(TimedUpdaterTest, DroppedBeforeExpiryRunsNothing) {
  auto updater = make();
  schedule(updater);
  updater.reset();
  fQueue->sync([] {});  // its destruction
  // 25 hours is 90000 s, well past the 86100 s at which the timer would have run.
  advance(25h);
  EXPECT_EQ(fRuns, 0);
}

TEST_F(TimedUpdaterTest, CheckOffTheQueueStopsTheProcess) {
  // The threadsafe style runs the test again in a fresh process. The queue has threads of its own
  // here, and a plain fork would carry over just the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto updater = make();
  EXPECT_DEATH(updater->checkPersistence_sync(), "not on queue 'TimedUpdaterTest'");
}

}  // namespace
