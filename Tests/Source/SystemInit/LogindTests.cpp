// The power observer with systemd-logind: a fake login1 (Tests/Support/FakeLogind.cpp) on a
// private dbus-daemon under the temporary root, reached through DBUS_SYSTEM_BUS_ADDRESS.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hardel/Hardel.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Source/ModelMask.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/SystemInit.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Source/SystemInit/PowerTestSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::ElementsAre;

constexpr uint32_t kSleepBit = 0x200;

// The helpers build a chain that has to come up in order: bus, fake login1, observer. The fake
// reports each Inhibit call, each release and the number of open descriptors as text lines, which
// a test must read one by one. Acknowledgements are matched by message id, so a test that uses fId
// raises it once for each message, whether login1 or a named notification sent it.
class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    getRadioModule();
    fRadio.reset();
    std::filesystem::create_directories(fRoot("/var/log"));
    power::testing::setSleepStateSubmitter(&wdtest::SleepStates::record);
  }
  void TearDown() override {
    // Runs after a failed ASSERT_ too. The flag keeps it from stopping an observer that never
    // started or that the test has already stopped, and the observer goes while its bus is still
    // there.
    if (fStarted) stopPowerObserver();
    fLogind.reset();
    fBus.reset();
  }

  void startBus() {
    // The counter gives each bus a path of its own, since one test may start several under the
    // same root: the trouble table goes from bus-0 to bus-3.
    fBus = wdtest::startPrivateSystemBus(fRoot("/bus.conf"), fRoot("/bus-" + std::to_string(fBuses++)));
    ASSERT_TRUE(fBus) << "dbus-daemon did not start";
  }
  void startLogind(bool refuse = false) {
    fLogind = wdtest::startFakeLogind(refuse);
    ASSERT_TRUE(fLogind) << "the fake login1 did not start";
  }
  void expectLine(const std::string& expected) {
    std::string line;
    // A failed ASSERT_ leaves only this helper, not the calling test. Lines are consumed in order,
    // so one that a test forgets to expect makes every later comparison look at the wrong line.
    ASSERT_TRUE(fLogind->readLine(line)) << "waiting for " << expected;
    EXPECT_EQ(line, expected);
  }
  void startObserver() {
    setModelMask(kSleepBit);
    const char* registered = "Power observer registered for system power notifications";
    // Counts the registration lines already captured and then waits for one more, so a line from
    // an earlier start can't pass for this one.
    const size_t before = fLog->count(registered);
    ASSERT_TRUE(startPowerObserver());
    // Set before the wait below, so that TearDown still stops the observer when the line never
    // comes.
    fStarted = true;
    ASSERT_TRUE(fLog->waitFor(registered, before + 1));
  }
  void stopObserver() {
    stopPowerObserver();
    fStarted = false;
  }
  // A named will-power-on is still handled and acknowledged.
  void expectNamedNotificationsWork() {
    ASSERT_EQ(TsNotifyPost(hardel::kWillPowerOnNotification), kTsNotifyStatusOK);
    EXPECT_TRUE(fAcks.waitFor(++fId));
  }

  // Declared first and so destroyed last: the bus configuration and the bus path lie under this
  // root.
  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::Acknowledgements fAcks;
  std::unique_ptr<wdtest::ChildProcess> fBus;
  std::unique_ptr<wdtest::ChildProcess> fLogind;
  bool fStarted = false;
  uint64_t fId = 0;  // the last message id
  int fBuses = 0;
};

TEST_F(Logind, TheInhibitorIsClosedOnceTheRadioIsInLowPowerAndTakenAgainOnWake) {
  startBus();
  startLogind();
  startObserver();
  expectLine("inhibit sleep delay");
  expectLine("open 1");

  // The signal makes the fake send the login1 message. The inhibitor must then be closed, which
  // takes the open count from 1 to 0.
  fLogind->kill(SIGUSR1);  // PrepareForSleep(true)
  expectLine("released");
  expectLine("open 0");
  ASSERT_TRUE(fAcks.waitFor(++fId));
  EXPECT_EQ(fRadio.record.count("enterLowPower"), 1u);

  fLogind->kill(SIGUSR2);  // PrepareForSleep(false)
  expectLine("inhibit sleep delay");
  expectLine("open 1");
  ASSERT_TRUE(fAcks.waitFor(++fId));
  EXPECT_EQ(fRadio.record.count("exitLowPower"), 1u);

  // A named will-sleep is acknowledged but leaves logind's inhibitor open.
  ASSERT_EQ(TsNotifyPost(hardel::kWillSleepNotification), kTsNotifyStatusOK);
  // This is message 3: the two login1 signals took ids 1 and 2, and the will-power-on that follows
  // takes 4.
  ASSERT_TRUE(fAcks.waitFor(++fId));
  expectNamedNotificationsWork();
  stopObserver();  // leaving the bus closes the inhibitor
  expectLine("released");
  expectLine("open 0");
  // One state for each of the four messages: sleep and wake from login1, then will-sleep and
  // will-power-on by name. Sleeping submits 0 and waking 1.
  EXPECT_THAT(wdtest::SleepStates::all(), ElementsAre(0, 1, 0, 1));
}

TEST_F(Logind, AWakeAfterAnUnacknowledgedSleepHoldsOneInhibitorOnly) {
  startBus();
  startLogind();
  // With low power refused, the sleep stays unacknowledged and the observer still holds its
  // inhibitor when the wake arrives.
  fRadio.refuseLowPowerForever();
  startObserver();
  expectLine("inhibit sleep delay");
  expectLine("open 1");
  fLogind->kill(SIGUSR1);
  // The wake may only be sent once the observer is known to be waiting for the radio; otherwise
  // the two signals would not be sure to overlap as the test needs.
  ASSERT_TRUE(fLog->waitFor("ZIV can't enter low power yet, so wait longer"));
  fLogind->kill(SIGUSR2);
  // The observer closes the old descriptor before it asks again, but the fake login1 may handle
  // the new Inhibit call before it notices the close: either order, ending with one open.
  std::vector<std::string> lines(4);
  for (auto& line : lines) ASSERT_TRUE(fLogind->readLine(line));
  // The first line tells which order happened. If the close was seen first, the count goes 1, 0,
  // 1; if the new Inhibit was, it goes 1, 2, 1.
  if (lines[0] == "released") {
    EXPECT_THAT(lines, ElementsAre("released", "open 0", "inhibit sleep delay", "open 1"));
  } else {
    EXPECT_THAT(lines, ElementsAre("inhibit sleep delay", "open 2", "released", "open 1"));
  }
  ASSERT_TRUE(fLog->waitFor("Will not sleep.  Heard from ZIV in"));
  ASSERT_TRUE(fAcks.waitFor(2));
  // The sleep used id 1 and the wake id 2, so a list holding 2 alone shows that the sleep was not
  // acknowledged late either.
  EXPECT_THAT(fAcks.ids(), ElementsAre(2));  // the sleep itself never
}

// Each trouble with logind gives one line, and the named notifications carry on.
TEST_F(Logind, TroubleWithLogindGivesOneLineAndNamedNotificationsCarryOn) {
  struct Case {
    const char* what;
    std::function<void()> before;  // before the observer starts
    std::function<void()> after;   // once it runs
    const char* line;
  } cases[] = {
      {"no bus", [&] { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + fRoot("/none")).c_str(), 1); }, [] {},
       "No system bus"},
      {"login1 absent", [&] { startBus(); }, [] {}, "logind is not on the system bus"},
      {"Inhibit refused",
       [&] {
         startBus();
         startLogind(true);
       },
       [] {}, "logind refused the sleep inhibitor"},
      {"login1 appearing later", [&] { startBus(); },
       [&] {
         // Waiting for this line makes sure that the observer looked and found nothing before
         // login1 comes up, so the case can't turn into a normal start.
         ASSERT_TRUE(fLog->waitFor("logind is not on the system bus"));
         startLogind();
         expectLine("inhibit sleep delay");
       },
       "logind appeared on the system bus; taking the sleep inhibitor"},
      {"the bus daemon killed",
       [&] {
         startBus();
         startLogind();
       },
       [&] {
         // The Inhibit call proves that the observer was connected, so killing the daemon is a
         // loss and not a failed connection.
         expectLine("inhibit sleep delay");
         fBus->kill(SIGKILL);
       },
       "Lost the system bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the count of exactly one line below would include lines from the cases before.
    fLog->clear();
    c.before();
    startObserver();
    c.after();
    ASSERT_TRUE(fLog->waitFor(c.line));
    // The ids run on although the observer is started anew for each case: the first case waits for
    // 1, the fifth for 5.
    expectNamedNotificationsWork();
    EXPECT_EQ(fLog->count(c.line), 1u);
    stopObserver();
    fLogind.reset();
    fBus.reset();
  }
}

}  // namespace
