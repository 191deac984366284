// Scheduled wakes: alarm timers per identifier in the kernel, the one line without them, and the
// recording double.

#include "Platform/Helvar/ScheduledWake.h"

#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsLog.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Captures log lines, so tests can count them, and undoes in TearDown the timer failure a test may
// have set; that setting isn't tied to the fixture and would otherwise reach later tests.
class ScheduledWakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fPrevious = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> held(fLock);
      fLines.emplace_back(line);
    });
  }
  void TearDown() override {
    helvar::testing::failTimerCreationWith(0);
    ts::setLogSink(fPrevious);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(fLock);
    return fLines;
  }
  // Whether this process may arm alarm timers at all.
  static bool alarmTimersAvailable() {
    // Linux refuses this clock with EPERM to a process without CAP_WAKE_ALARM, so creating a timer
    // and closing it again answers the question without arming anything.
    int fd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  std::mutex fLock;
  std::vector<std::string> fLines;
  ts::LogSink fPrevious;
};

// Within a second of `expected` (the kernel answers the time left, read back against the clock).
void expectNear(std::optional<Clock::time_point> got, Clock::time_point expected) {
  // Returns from this helper when there is no time, before the optional is dereferenced below.
  ASSERT_TRUE(got);
  // The allowance covers the moments between the two clock readings; the wakes in these tests lie
  // 30 minutes or more apart, so it can't hide a mix-up.
  EXPECT_LT(std::chrono::abs(*got - expected), 1s);
}

TEST_F(ScheduledWakeTest, OneAlarmTimerPerIdentifierReplacedAndCancelled) {
  if (!alarmTimersAvailable()) GTEST_SKIP() << "this process may not arm CLOCK_REALTIME_ALARM timers";
  const auto inAnHour = Clock::now() + 1h;
  helvar::scheduleWake("com.example.A", inAnHour);
  helvar::scheduleWake("com.example.B", inAnHour + 1h);
  expectNear(helvar::scheduledWakeTime("com.example.A"), inAnHour);
  expectNear(helvar::scheduledWakeTime("com.example.B"), inAnHour + 1h);

  // Scheduling again under the same identifier replaces the wake: A moves from 60 to 90 minutes
  // ahead, and B stays at 120.
  helvar::scheduleWake("com.example.A", inAnHour + 30min);
  expectNear(helvar::scheduledWakeTime("com.example.A"), inAnHour + 30min);

  helvar::cancelScheduledWake("com.example.A");
  EXPECT_FALSE(helvar::scheduledWakeTime("com.example.A"));
  expectNear(helvar::scheduledWakeTime("com.example.B"), inAnHour + 1h);  // another identifier keeps its wake
  helvar::cancelScheduledWake("com.example.B");
  // Cancelling an identifier that was not scheduled does nothing and, as the check on lines()
  // shows, logs nothing.
  helvar::cancelScheduledWake("com.example.unknown");
  EXPECT_FALSE(helvar::scheduledWakeTime("com.example.B"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(ScheduledWakeTest, WithoutTheCapabilityOneLineAndNoWake) {
  // Makes timer creation fail as it does without the capability, so this test gives the same
  // result on machines that have it.
  helvar::testing::failTimerCreationWith(EPERM);
  helvar::scheduleWake("com.example.A", Clock::now() + 1h);
  helvar::scheduleWake("com.example.B", Clock::now() + 1h);
  // Third failure, and a repeat of A: the line is logged once in all, not once for an identifier
  // or a call.
  helvar::scheduleWake("com.example.A", Clock::now() + 2h);
  EXPECT_FALSE(helvar::scheduledWakeTime("com.example.A"));
  EXPECT_FALSE(helvar::scheduledWakeTime("com.example.B"));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("CAP_WAKE_ALARM"), std::string::npos) << lines()[0];
  helvar::cancelScheduledWake("com.example.A");
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ScheduledWakeTest, RecorderTakesThePlaceOfTheKernel) {
  const auto at = Clock::now() + 5min;
  {
    // The recorder's lifetime is the switch: while it exists calls are noted and no timer is
    // armed, and after the block they reach the kernel again.
    helvar::ScheduledWakeRecorder recorder;
    helvar::cancelScheduledWake("com.example.A");
    helvar::scheduleWake("com.example.A", at);
    EXPECT_FALSE(helvar::scheduledWakeTime("com.example.A")) << "nothing armed";
    using Call = helvar::ScheduledWakeRecorder::Call;
    // Order counts, and a cancel is recorded with an empty time.
    EXPECT_EQ(recorder.calls(), (std::vector<Call>{{Call::kCancel, "com.example.A", {}},
                                                   {Call::kSchedule, "com.example.A", at}}));
  }
  // A plain return rather than a skip, because the recorder half above has already been checked.
  if (!alarmTimersAvailable()) return;
  helvar::scheduleWake("com.example.A", at);
  EXPECT_TRUE(helvar::scheduledWakeTime("com.example.A")) << "the kernel again once the recorder is gone";
  // Leaves no armed alarm behind in the process.
  helvar::cancelScheduledWake("com.example.A");
}

}  // namespace
