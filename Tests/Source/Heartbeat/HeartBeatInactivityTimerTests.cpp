// The mobile helper's heartbeat switch with the real helper program as a child under a temporary
// platform root, a recording radio double as the loaded radio module and the dispatch layer's
// test clock for the inactivity timer.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Source/Heartbeat/HeartBeatInactivityTimer.h"
#include "Source/SystemInit.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateDoubles.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStarting = "Starting heart beat inactivity timer";
constexpr const char* kStopping = "Stopping heart beat inactivity timer";
constexpr const char* kKickedIn = "Heartbeat inactivity timer kicked in, shutting down heartbeat";

class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    // One system init per process: it loads the radio double as the radio module.
    static const bool loaded = systemInit(nullptr, nullptr, false) && isRadioModuleLoaded();
    ASSERT_TRUE(loaded);
    fRadio.reset();
    startHelper();
    fClock = dispatch::TestClock::install();
  }
  void TearDown() override {
    setHeartBeatInactivityTimer(WdMobileHelperCreate(), false, 0);  // the next test starts off
    heartbeat::testing::drain();
    fClock.reset();
  }
  void startHelper() {
    fHelper = std::make_unique<wdtest::HelperProcess>(wdtest::helperProgram(),
                                                      std::vector<std::string>{"--log-file", fRoot("/helper.log")});
    ASSERT_TRUE(fHelper->ready());
  }
  // The helper's "heartbeat state N" lines so far, as N; waits a while for at least `atLeast`.
  std::vector<int> states(size_t atLeast) {
    std::vector<int> seen;
    for (int i = 0; i < 3000; ++i) {
      seen.clear();
      std::istringstream lines(wdtest::readFile(fRoot("/helper.log")));
      for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("mobile-helper: heartbeat state ");
        if (at != std::string::npos) seen.push_back(std::stoi(line.substr(at + 31)));
      }
      if (seen.size() >= atLeast) break;
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }
  std::vector<std::string> dormancyCalls() const {
    std::vector<std::string> calls;
    for (const std::string& c : fRadio.record.calls()) {
      if (c.rfind("enableFastDormancySupport", 0) == 0) calls.push_back(c);
    }
    return calls;
  }
  std::vector<std::string> ppLines() const { return fLog->textsOf("pp"); }
  void advance(std::chrono::nanoseconds by) {
    fClock->advance(by);
    heartbeat::testing::drain();
  }

  wdtest::TempRoot fRoot;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::ScopedLogCapture fLog;
  std::unique_ptr<wdtest::HelperProcess> fHelper;
  std::shared_ptr<dispatch::TestClock> fClock;
};

TEST_F(Heartbeat, EnabledWithoutSecondsSwitchesItOff) {
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 240);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 0);
  heartbeat::testing::drain();
  EXPECT_EQ(states(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(dormancyCalls(),
            (std::vector<std::string>{"enableFastDormancySupport false false", "enableFastDormancySupport true false"}));
  // The timer is disarmed: nothing fires, however long.
  advance(3600s);
  EXPECT_EQ(ppLines(), (std::vector<std::string>{kStarting, kStopping}));
  EXPECT_EQ(states(2), (std::vector<int>{1, 0}));
}

TEST_F(Heartbeat, ARenewalMovesTheDeadlineAndTheTimerSwitchesItOffOnce) {
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 240);
  advance(100s);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 240);
  heartbeat::testing::drain();
  // 240 s after the first call the renewed timer is still waiting.
  advance(239s);
  EXPECT_EQ(fLog->count(kKickedIn), 0u);
  EXPECT_EQ(states(2), (std::vector<int>{1, 1}));
  // At 340 s it fires, and switches the heartbeat off through a new helper connection.
  advance(1s);
  ASSERT_TRUE(fLog->waitFor(kStopping, 1));
  heartbeat::testing::drain();
  EXPECT_EQ(ppLines(), (std::vector<std::string>{kStarting, kStarting, kKickedIn, kStopping}));
  EXPECT_EQ(states(3), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(dormancyCalls(),
            (std::vector<std::string>{"enableFastDormancySupport false false", "enableFastDormancySupport false false",
                                      "enableFastDormancySupport true false"}));
  // One shot: nothing more later.
  advance(1000s);
  EXPECT_EQ(fLog->count(kKickedIn), 1u);
}

TEST_F(Heartbeat, EachStateFollowsItsFastDormancyCallInCallOrder) {
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 240);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), false, 240);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), true, 60);
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), false, 0);
  heartbeat::testing::drain();
  EXPECT_EQ(states(4), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(dormancyCalls(),
            (std::vector<std::string>{"enableFastDormancySupport false false", "enableFastDormancySupport true false",
                                      "enableFastDormancySupport false false", "enableFastDormancySupport true false"}));
  advance(600s);
  EXPECT_EQ(fLog->count(kKickedIn), 0u);
}

TEST_F(Heartbeat, AHelperThatWentAwayDoesNotStopTheNextCall) {
  WdHelperRef gone = WdMobileHelperCreate();
  fHelper->stop(SIGKILL);
  setHeartBeatInactivityTimer(gone, true, 240);
  gone.reset();
  heartbeat::testing::drain();
  EXPECT_EQ(fLog->count("Could not send the heartbeat state 1 to the mobile helper"), 1u);
  startHelper();
  setHeartBeatInactivityTimer(WdMobileHelperCreate(), false, 0);
  heartbeat::testing::drain();
  EXPECT_EQ(states(1), (std::vector<int>{0}));
}

// The queued work keeps the connection: the caller's reference may go before the work runs.
TEST_F(Heartbeat, TheQueuedWorkHoldsTheConnectionTheCallerDropped) {
  WdHelperRef first = WdMobileHelperCreate();
  WdHelperRef second = WdMobileHelperCreate();
  // A stopped helper holds the first round trip, so the second call's work waits behind it.
  ASSERT_EQ(::kill(fHelper->pid(), SIGSTOP), 0);
  setHeartBeatInactivityTimer(std::move(first), true, 240);
  setHeartBeatInactivityTimer(second, false, 0);
  second.reset();
  ASSERT_EQ(::kill(fHelper->pid(), SIGCONT), 0);
  heartbeat::testing::drain();
  EXPECT_EQ(states(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(fLog->count("Could not send"), 0u);
}

// The OTA activation connection's heartbeat monitor reaches this switch through the base seam,
// with a mobile helper client of its own: one 240 s arm, which the inactivity timer ends.
TEST_F(Heartbeat, TheOtaConnectionArmsItFor240SecondsThroughTheHelper) {
  maxratetest::FakeCarrier carrier;
  carrier.setBool("RequiresHeartbeatForNAI0", true);
  bindCarrierSettings(&carrier);
  wdtest::data::TestConnectionObserver observer;
  {
    DataConnectionOTAActivation ota(observer);
    observer.run([&] { ota.activatedTrigger(nullptr); });
    heartbeat::testing::drain();
    EXPECT_EQ(states(1), (std::vector<int>{1}));
    advance(239s);
    EXPECT_EQ(fLog->count(kKickedIn), 0u);
    advance(1s);
    ASSERT_TRUE(fLog->waitFor(kStopping, 1));
    heartbeat::testing::drain();
    EXPECT_EQ(states(2), (std::vector<int>{1, 0}));
    observer.run([&] { ota.deactivatedTrigger(); });
    heartbeat::testing::drain();
    EXPECT_EQ(states(3), (std::vector<int>{1, 0, 0}));
  }
  bindCarrierSettings(nullptr);
  EXPECT_EQ(ppLines(), (std::vector<std::string>{"Starting heartbeat monitor", kStarting, kKickedIn, kStopping,
                                                 "Stopping heartbeat monitor", kStopping}));
}

}  // namespace
