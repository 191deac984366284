// The request-server watchdog on a test clock, with a handler that really blocks a queue.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Kemtrel/KemtrelService.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/WdVemoServer/WatchdogSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

// Values come back in record order, so comparing the whole vector checks how many records were
// posted as well as what each one held.
std::vector<int64_t> metricValues(uint32_t id) {
  std::vector<int64_t> out;
  for (auto& r : metrictest::recordsOf(id)) out.push_back(metrictest::decode<kmd::metrics::SimpleIntegerMetric>(r).value());
  return out;
}

// Gives each test a running server and watchdog on a test clock, plus two blockers for stalling
// queues.
class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { fRig.start(); }
  void TearDown() override {
    // Both blockers are released before the reset, so a test that ended early on a failed
    // assertion does not leave a handler holding its queue.
    fBlocker.release();
    fSecondBlocker.release();
    VemoServerWatchdog::resetForTesting();
  }
  // Declared before the rig, so the temporary root is in place first and goes away last.
  wdtest::TempRoot fRoot;
  WatchdogRig fRig;
  Blocker fBlocker;
  Blocker fSecondBlocker;
};

// Stalls one queue while the other keeps answering, and follows the lag from tick to tick: tick 1
// sees lag 0, ticks 2 to 4 warn with lags 1 to 3, and tick 5 reaches lag 4 and writes the
// stackshot. One more tick would stop the process.
TEST_F(Watchdog, AStalledQueueWarnsThreeTimesThenSnapshots) {
  struct Case {
    const char* stalled;
    const char* healthy;
    // Selects the queue to block and the blocker that holds it.
    bool serverQueue;
    const char* reason;
    const char* code;
    uint32_t metric;
  };
  const Case cases[] = {
      {"Callback", "Server", false, "Wendmire VEMO Callback Stall", "0xc51c5100", 0x800cf},
      {"Server", "Callback", true, "Wendmire VEMO Server Stall", "0xc51c5111", 0x800d0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stalled);
    Blocker& blocker = c.serverQueue ? fSecondBlocker : fBlocker;
    if (c.serverQueue) {
      // A fresh watchdog for the second case, once the first handler has let go.
      fBlocker.release();
      // Waits behind the blocked handler, so the callback queue is free again before the new
      // watchdog starts probing it.
      fRig.server->getCallbackQueue()->sync([] {});
      VemoServerWatchdog::resetForTesting();
      // The line counts start over here, because the ticks below wait for the first, second and
      // later lines of the new watchdog.
      fRig.lines->clear();
      ASSERT_TRUE(metrictest::recordsOf(0x800d0).empty());
      VemoServerWatchdog::start(fRig.server->executeSync([&] { return fRig.server->endpointForTesting(); }),
                                fRig.server->getCallbackQueue());
    }
    dispatch::QueueRef blocked = c.serverQueue ? fRig.server->getQueue() : fRig.server->getCallbackQueue();
    blocked->async([&blocker] { watchdogTestBlockingHandler(blocker); });
    // The clock may move only once the handler holds the queue; otherwise the first probe could
    // still be answered and each lag would come out lower.
    blocker.waitRunning();
    ASSERT_TRUE(fRig.tick(c.healthy, 1));  // the first probe goes unanswered
    // No earlier probe was outstanding at the first tick, so even the stalled queue is reported
    // well once.
    EXPECT_EQ(fRig.lines->count(std::string(c.stalled) + " Watchdog: all is well!"), 1u);
    for (int lag = 1; lag <= 3; ++lag) {
      // Lag 1 belongs to the second tick, hence lag + 1 as the healthy queue's line count.
      ASSERT_TRUE(fRig.tick(c.healthy, lag + 1));
      EXPECT_TRUE(fRig.lines->waitFor(std::string(c.stalled) + " Watchdog: lagging by " + std::to_string(lag), 1, 30s));
    }
    ASSERT_TRUE(fRig.tick(c.healthy, 5));
    ASSERT_TRUE(fRig.lines->waitFor(std::string(c.stalled) + " Watchdog: Failed! Lag is 4. Snapshotting", 1, 30s));
    ASSERT_TRUE(fRig.lines->waitFor(std::string(c.stalled) + " Watchdog: stackshot written to ", 1, 30s));
    // Lag 0 posts nothing, so five ticks leave four values.
    EXPECT_EQ(metricValues(c.metric), (std::vector<int64_t>{1, 2, 3, 4}));
    // The lines of each level, and the system log's.
    for (const auto& l : fRig.lines->linesOf("vemo.watchdog")) {
      // The loop alone would pass if no line matched, but the waits above have already seen both
      // kinds.
      if (l.text.find("lagging by") != std::string::npos) {
        EXPECT_EQ(l.level, 70) << l.text;
      }
      if (l.text.find("Failed!") != std::string::npos) {
        EXPECT_EQ(l.level, 80) << l.text;
      }
    }
    std::string syslog = wdtest::readFile(fRoot.path() + "/var/log/system.log");
    EXPECT_NE(syslog.find(std::string("Wendmire ") + c.stalled + " Watchdog: lagging by 3"), std::string::npos);
    EXPECT_NE(syslog.find(std::string("Wendmire ") + c.stalled +
                          " Watchdog: Failed! Lag is 4. Snapshotting and will die."),
              std::string::npos);
    // The report names the stall and shows the blocked thread in the handler.
    std::string line;
    for (const auto& t : fRig.lines->textsOf("vemo.watchdog"))
      if (t.find("stackshot written to ") != std::string::npos) line = t;
    // 11 is the length of "written to ", which leaves just the report's path.
    const std::string path = line.substr(line.find("written to ") + 11);
    std::string report = wdtest::readFile(path);
    EXPECT_NE(report.find(std::string("reason: ") + c.reason), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("code: ") + c.code), std::string::npos) << report;
    EXPECT_NE(report.find("watchdogTestBlockingHandler"), std::string::npos) << report;
  }
}

// Two probes are outstanding when the handler lets go, and their late answers bring the lag back
// to zero.
TEST_F(Watchdog, ALateAnswerCountsAndLagZeroPostsNothing) {
  fRig.server->getCallbackQueue()->async([this] { watchdogTestBlockingHandler(fBlocker); });
  fBlocker.waitRunning();
  ASSERT_TRUE(fRig.tick("Server", 1));
  ASSERT_TRUE(fRig.tick("Server", 2));
  EXPECT_TRUE(fRig.lines->waitFor("Callback Watchdog: lagging by 1", 1, 30s));
  fBlocker.release();  // both probes answered between two ticks
  // Both answers must be in before the clock moves again, or the third tick could still count a
  // lag.
  EXPECT_TRUE(fRig.lines->waitFor("Callback Watchdog: checkin", 2, 30s));
  ASSERT_TRUE(fRig.tick("Server", 3));
  // The second such line: ticks 1 and 3 are well, tick 2 lagged.
  EXPECT_TRUE(fRig.lines->waitFor("Callback Watchdog: all is well!", 2, 30s));
  EXPECT_EQ(metricValues(0x800cf), std::vector<int64_t>{1});
  EXPECT_TRUE(metricValues(0x800d0).empty());
}

TEST_F(Watchdog, ASecondStartThrowsAndStopEndsTheProbes) {
  try {
    // The rig has already started a watchdog, so this call must throw and leave that one running,
    // as the tick below shows.
    VemoServerWatchdog::start(vemo::object(), fRig.server->getCallbackQueue());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Santa's Little Helper is already watching!");
  }
  ASSERT_TRUE(fRig.tick("Server", 1));
  VemoServerWatchdog::stop();
  fRig.clock->advance(std::chrono::seconds(120));
  // Emptying both queues lets a stray probe or answer show up before the counts are compared.
  fRig.server->executeSync([] {});
  fRig.server->getCallbackQueue()->sync([] {});
  EXPECT_EQ(fRig.lines->count("Server Watchdog: all is well!"), 1u);
  EXPECT_EQ(fRig.lines->count("Callback Watchdog: checkin"), 1u);
  EXPECT_TRUE(metrictest::recordsOf(0x800cf).empty());
}

// A null connection object turns the server probe off, while the callback queue is still probed on
// each tick.
TEST_F(Watchdog, WithoutAConnectionOnlyTheCallbackQueueIsWatched) {
  VemoServerWatchdog::resetForTesting();
  fRig.lines->clear();
  VemoServerWatchdog::start(vemo::object(), fRig.server->getCallbackQueue());
  // Six ticks are as many as bring the process down in the crash test, so a server lag counted by
  // mistake would not go unnoticed.
  for (size_t n = 1; n <= 6; ++n) {
    fRig.clock->advance(std::chrono::microseconds(VemoServerWatchdog::kPeriodMicros));
    ASSERT_TRUE(fRig.lines->waitFor("Callback Watchdog: checkin", n, 30s));
  }
  EXPECT_EQ(fRig.lines->count("Callback Watchdog: all is well!"), 6u);
  EXPECT_EQ(fRig.lines->count("Server Watchdog"), 0u);  // neither probed nor checked
  EXPECT_TRUE(metrictest::recordsOf(0x800d0).empty());
}

// Runs in a child process because the expected outcome is an abort, which would take the test
// binary with it.
TEST(WatchdogProcess, TheTickAfterTheSnapshotStopsTheDaemon) {
  wdtest::TempRoot root;
  wdtest::ChildProcess child({std::string(WD_BINARY_DIR) + "/bin/watchdog_crash_child"}, {.captureStderr = true});
  const int status = child.wait(120s);
  // The child exits with 3 if a tick fails and 4 if it survives, so only death by SIGABRT matches.
  EXPECT_EQ(status, 128 + SIGABRT) << child.output();
  std::string syslog = wdtest::readFile(root.path() + "/var/log/system.log");
  EXPECT_NE(syslog.find("Wendmire Callback Watchdog: Failed! Watchdog: VEMO callback faulted and snapshotted. "
                        "Crashing intentionally!"),
            std::string::npos)
      << syslog;
  EXPECT_NE(syslog.find("Assertion failure: ( false && \"Callback fault reached; crashing\" )"), std::string::npos)
      << syslog;
  // The fifth tick posted the metric before it stopped.
  EXPECT_EQ(metricValues(0x800cf), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // The child's log writer flushes after each line, so the last one gets out before the abort.
  EXPECT_NE(child.output().find("Callback Watchdog: VEMO callback faulted and snapshotted. Crashing intentionally!"),
            std::string::npos)
      << child.output();
}

}  // namespace
