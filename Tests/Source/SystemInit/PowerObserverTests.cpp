// The power observer thread driven by the platform's named power notifications, with a fake
// radio module and packet-data service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Hardel/Hardel.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Source/ModelMask.h"
#include "Source/SystemInit.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Source/SystemInit/PowerTestSupport.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using wdtest::SleepStates;

constexpr uint32_t kSleepBit = 0x200;

// Threads of this process named "PowerObserver".
int observerThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    n += wdtest::readFile(task.path().string() + "/comm") == "PowerObserver\n";
  }
  return n;
}

class PowerObserver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the machine's bus.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fRoot("/no-bus")).c_str(), 1);
    std::filesystem::create_directories(fRoot("/var/log"));
    getRadioModule();  // made now, so its start is not among a case's calls
    fRadio.reset();
    power::testing::setSleepStateSubmitter(&SleepStates::record);
  }
  void TearDown() override {
    if (fStarted) stopPowerObserver();
    ::unsetenv("WD_STANDIN_FAIL");
  }

  void start(uint32_t mask) {
    setModelMask(mask);
    const char* registered = "Power observer registered for system power notifications";
    const size_t before = fLog->count(registered);
    ASSERT_TRUE(startPowerObserver());
    fStarted = true;
    ASSERT_TRUE(fLog->waitFor(registered, before + 1));
  }
  static void post(const char* name) { ASSERT_EQ(TsNotifyPost(name), kTsNotifyStatusOK); }
  std::string systemLog() const { return wdtest::readFile(fRoot("/var/log/system.log")); }
  std::vector<std::string> pwrLines() const { return fLog->textsOf("pwr"); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::Acknowledgements fAcks;
  bool fStarted = false;
};

TEST_F(PowerObserver, WithoutTheSleepBitEveryMessageIsAcknowledgedAtOnce) {
  start(0x1000 | 0x4);
  post(hardel::kWillSleepNotification);
  ASSERT_TRUE(fAcks.waitFor(1));
  post(hardel::kWillNotSleepNotification);
  ASSERT_TRUE(fAcks.waitFor(2));
  post(hardel::kWillPowerOnNotification);
  ASSERT_TRUE(fAcks.waitFor(3));
  EXPECT_THAT(fAcks.ids(), ElementsAre(1, 2, 3));
  EXPECT_TRUE(fRadio.record.calls().empty()) << ::testing::PrintToString(fRadio.record.calls());
  EXPECT_TRUE(SleepStates::all().empty());
  EXPECT_THAT(systemLog(), Not(HasSubstr("low power")));
}

// A radio that refuses a number of rounds, or fails a number of entries, is asked again after
// each round until it enters low power; only its completion acknowledges the sleep.
TEST_F(PowerObserver, WillSleepWaitsForTheRadioThenAcknowledgesThroughItsCompletion) {
  start(kSleepBit);
  struct Case {
    int refusals;
    int failures;
  } cases[] = {{0, 0}, {2, 0}, {0, 1}};
  uint64_t id = 0;
  size_t wakes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "refusals " << c.refusals << " failures " << c.failures);
    fLog->clear();
    fRadio.record.clear();
    fRadio.setLowPowerRefusals(c.refusals, c.failures);
    post(hardel::kWillSleepNotification);
    ASSERT_TRUE(fAcks.waitFor(++id));
    ASSERT_TRUE(fLog->waitFor("Will sleep.  Heard from ZIV in"));
    std::vector<std::string> expected = {"Telling ZIV to go low power"};
    for (int i = 0; i < c.refusals; ++i) expected.push_back("ZIV can't enter low power yet, so wait longer");
    for (int i = 0; i < c.failures; ++i) {
      expected.push_back("ZIV can enter low power, so now telling to do so");
      expected.push_back("ZIV failed to enter low power, so will go back to waiting");
    }
    expected.push_back("ZIV can enter low power, so now telling to do so");
    std::vector<std::string> lines = pwrLines();
    ASSERT_FALSE(lines.empty());
    const std::string summary = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    // Each refusal costs one round of the run loop, at most half a second (any source that fires
    // ends it sooner); the summary tells the whole wait.
    double seconds = -1;
    ASSERT_EQ(std::sscanf(summary.c_str(), "Will sleep.  Heard from ZIV in %lf seconds", &seconds), 1) << summary;
    EXPECT_GE(seconds, 0.0);
    if (c.refusals > 0) {
      EXPECT_GT(seconds, 0.0);
    }
    std::vector<std::string> calls = {"deactivateNonAsserted", "waitForDeactivateNonAsserted 4"};
    for (int i = 0; i < c.failures; ++i) calls.push_back("enterLowPower failed");
    calls.push_back("enterLowPower");
    EXPECT_EQ(fRadio.record.calls(), calls);

    post(hardel::kWillPowerOnNotification);
    ASSERT_TRUE(fAcks.waitFor(++id));
    ++wakes;
  }
  EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "Telling ZIV to go low power.").size(), 3u);
  EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "Telling ZIV to exit low power.").size(), wakes);
  EXPECT_THAT(SleepStates::all(), ElementsAre(0, 1, 0, 1, 0, 1));
}

TEST_F(PowerObserver, WillNotSleepDuringTheWaitEndsItAndTheSleepIsNeverAcknowledged) {
  start(kSleepBit);
  fRadio.refuseLowPowerForever();
  post(hardel::kWillSleepNotification);  // id 1
  ASSERT_TRUE(fLog->waitFor("ZIV can't enter low power yet, so wait longer"));
  post(hardel::kWillNotSleepNotification);  // id 2
  ASSERT_TRUE(fLog->waitFor("Will not sleep.  Heard from ZIV in"));
  ASSERT_TRUE(fAcks.waitFor(2));
  EXPECT_THAT(fAcks.ids(), ElementsAre(2));
  EXPECT_THAT(SleepStates::all(), ElementsAre(0, 2));
  EXPECT_EQ(fRadio.record.count("enterLowPower"), 0u);
  EXPECT_EQ(fRadio.record.count("exitLowPower"), 1u);
  EXPECT_EQ(fRadio.record.count("wakeUpTimers"), 1u);
  EXPECT_EQ(fLog->count("Will not sleep.  Heard from ZIV in"), 1u);
  EXPECT_EQ(fLog->count("Will sleep."), 0u);
}

TEST_F(PowerObserver, ASecondWillSleepInARowIsNeitherAcknowledgedNorActedOn) {
  start(kSleepBit);
  post(hardel::kWillSleepNotification);  // id 1
  ASSERT_TRUE(fAcks.waitFor(1));
  post(hardel::kWillSleepNotification);  // id 2
  ASSERT_TRUE(SleepStates::waitForCount(2));
  post(hardel::kWillPowerOnNotification);  // id 3
  ASSERT_TRUE(fAcks.waitFor(3));
  EXPECT_THAT(fAcks.ids(), ElementsAre(1, 3));
  EXPECT_THAT(SleepStates::all(), ElementsAre(0, 0, 1));
  EXPECT_EQ(fLog->count("Telling ZIV to go low power"), 1u);
  EXPECT_EQ(fRadio.record.count("enterLowPower"), 1u);
  EXPECT_EQ(fRadio.record.count("deactivateNonAsserted"), 1u);
}

// Will-power-on and will-not-sleep (no sleep pending) both run the wake steps; each sends its
// own sleep-state metric.
TEST_F(PowerObserver, WakeMessagesRunTheWakeStepsAndAreAcknowledged) {
  start(kSleepBit);
  struct Case {
    const char* name;
    int metric;
  } cases[] = {{hardel::kWillPowerOnNotification, 1}, {hardel::kWillNotSleepNotification, 2}};
  uint64_t id = 0;
  std::vector<int> metrics;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fRadio.record.clear();
    fLog->clear();
    post(c.name);
    ASSERT_TRUE(fAcks.waitFor(++id));
    metrics.push_back(c.metric);
    EXPECT_EQ(SleepStates::all(), metrics);
    EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{"exitLowPower", "wakeUpTimers"}));
    EXPECT_EQ(pwrLines(), (std::vector<std::string>{"Telling ZIV to exit low power"}));
  }
  EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "<notice>: Telling ZIV to exit low power.").size(),
            2u);
}

TEST_F(PowerObserver, WithoutADataServiceTheSleepStillReachesTheRadio) {
  fRadio.withDataService = false;
  start(kSleepBit);
  post(hardel::kWillSleepNotification);
  ASSERT_TRUE(fAcks.waitFor(1));
  EXPECT_EQ(fRadio.record.calls(), (std::vector<std::string>{"enterLowPower"}));
}

// --- stopping --------------------------------------------------------------------------------

TEST_F(PowerObserver, AFailedRegistrationEndsTheThreadAndStopReturnsAfterItsTwoLines) {
  ::setenv("WD_STANDIN_FAIL", "registerForSystemPower", 1);
  ASSERT_TRUE(startPowerObserver());
  ASSERT_TRUE(fLog->waitFor("Cannot register for system power notifications"));
  EXPECT_TRUE(stopPowerObserver());
  EXPECT_EQ(pwrLines(), (std::vector<std::string>{"Cannot register for system power notifications",
                                                  "Power observer shutting down", "Power observer shutdown"}));
}

TEST_F(PowerObserver, StartAndStopInALoopNeverDeadlock) {
  setModelMask(kSleepBit);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(startPowerObserver());
    // Stopping at once: the stop waits until the thread's stopper exists.
    ASSERT_TRUE(stopPowerObserver());
  }
  EXPECT_EQ(fLog->count("Power observer shutdown"), 40u);
  // A stop that ran before its thread's stopper existed would have left that thread running.
  EXPECT_TRUE(wdtest::waitUntil([] { return observerThreads() == 0; })) << observerThreads();
  // After the loop the observer still works.
  start(kSleepBit);
  EXPECT_EQ(observerThreads(), 1);
  post(hardel::kWillPowerOnNotification);
  EXPECT_TRUE(fAcks.waitFor(1));
}

TEST_F(PowerObserver, AThreadThatCannotBeCreatedFailsTheStartAndAStopReturnsAtOnce) {
  ::setenv("WD_STANDIN_FAIL", "startPowerObserver", 1);
  EXPECT_FALSE(startPowerObserver());
  EXPECT_TRUE(stopPowerObserver());
  EXPECT_EQ(pwrLines(), (std::vector<std::string>{"Power observer shutting down", "Power observer shutdown"}));
  ::unsetenv("WD_STANDIN_FAIL");
  start(kSleepBit);  // the hand-off was given back
}

// --- power sources ---------------------------------------------------------------------------

class PowerSources : public PowerObserver {
 protected:
  void supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
    const std::string folder = fRoot(std::string(hardel::kPowerSupplyFolder) + name);
    std::filesystem::create_directories(folder);
    for (const auto& [file, text] : attributes) wdtest::writeFile(folder + "/" + file, text + "\n");
  }
  void removeAttribute(const std::string& name, const std::string& file) {
    std::filesystem::remove(fRoot(std::string(hardel::kPowerSupplyFolder) + name + "/" + file));
  }
  BatteryMeasurementModel::PowerSourceInfo waitForReport(uint32_t reports) {
    EXPECT_TRUE(wdtest::waitUntil([&] { return fRadio.battery.getPowerSourceInfo().reports >= reports; }));
    return fRadio.battery.getPowerSourceInfo();
  }
};

TEST_F(PowerSources, StateFollowsAmperageAdapterAndCycleCount) {
  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"current_now", "-250000"}, {"cycle_count", "0"}});
  const uint32_t before = fRadio.battery.getPowerSourceInfo().reports;
  start(0x4);
  auto info = waitForReport(before + 1);  // read at once for the battery already there
  EXPECT_EQ(info.state, 2);
  EXPECT_EQ(info.amperage, 250);  // charging: positive whatever the driver's sign

  struct Case {
    const char* what;
    std::function<void()> change;
    int state;
    int amperage;
  } cases[] = {
      {"an aged battery", [&] { supply("BAT0", {{"cycle_count", "5"}}); }, 1, 250},
      {"no cycle count", [&] { removeAttribute("BAT0", "cycle_count"); }, 0, 250},
      {"no adapter online",
       [&] {
         supply("BAT0", {{"cycle_count", "0"}});
         supply("AC", {{"online", "0"}});
       },
       0, 250},
      {"discharging",
       [&] {
         supply("AC", {{"online", "1"}});
         supply("BAT0", {{"status", "Discharging"}, {"current_now", "300000"}});
       },
       0, -300},
      {"charging again over USB",
       [&] {
         supply("AC", {{"online", "0"}});
         supply("USB", {{"type", "USB"}, {"online", "1"}});
         supply("BAT0", {{"status", "Charging"}, {"current_now", "120000"}});
       },
       2, 120},
  };
  uint32_t reports = info.reports;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    post(hardel::kBatteryStatusChangedNotification);  // a battery-status-changed post reads again
    info = waitForReport(++reports);
    EXPECT_EQ(info.state, c.state);
    EXPECT_EQ(info.amperage, c.amperage);
  }
}

TEST_F(PowerSources, WithoutTheBatteryBitNothingIsReported) {
  supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"current_now", "100000"}, {"cycle_count", "0"}});
  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  const uint32_t before = fRadio.battery.getPowerSourceInfo().reports;
  start(kSleepBit);
  post(hardel::kBatteryStatusChangedNotification);
  post(hardel::kWillPowerOnNotification);  // handled after the battery post
  ASSERT_TRUE(fAcks.waitFor(1));
  EXPECT_EQ(fRadio.battery.getPowerSourceInfo().reports, before);
}

// --- modem power-off -------------------------------------------------------------------------

TEST_F(PowerObserver, PowerOffModemOnlyWithItsBit) {
  struct Case {
    uint32_t mask;
    bool powersOff;
  } cases[] = {{kSleepBit, false}, {0x1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    fLog->clear();
    fRadio.record.clear();
    setModelMask(c.mask);
    powerOffModem();
    std::vector<std::string> expected =
        c.powersOff ? std::vector<std::string>{"Powering off the modem", "Modem is off"} : std::vector<std::string>{};
    // In every case the notification dispatch is stopped.
    expected.push_back("Notification dispatch shutting down");
    expected.push_back("Notification dispatch shutdown");
    EXPECT_EQ(fLog->textsOf("misc"), expected);
    EXPECT_EQ(fRadio.record.count("powerOff"), c.powersOff ? 1u : 0u);
    EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "<notice>: Modem is off").size(),
              c.powersOff ? 1u : 0u);
    EXPECT_EQ(wdtest::linesContaining(fRoot("/var/log/system.log"), "<notice>: Powering off the modem").size(),
              c.powersOff ? 1u : 0u);
  }
}

}  // namespace
