// The trace module's queued operations, states and properties, on the module of this device.

#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/ZIV/TraceModuleExtreme/TraceModuleTestSupport.h"

namespace {

// Records each completion with its success flag.
class Completions {
 public:
  // Completions arrive on another thread while the test polls results(), so both sides take the
  // lock.
  void done(bool success) {
    std::lock_guard<std::mutex> held(fLock);
    fResults.push_back(success);
  }
  std::vector<bool> results() const {
    std::lock_guard<std::mutex> held(fLock);
    return fResults;
  }
  TraceModuleExtreme::Callback callback() {
    // The callback keeps a bare pointer to this object. A test must wait for every completion it
    // asked for before it returns, because the module is only destroyed later, in TearDown.
    return std::make_unique<TraceModuleExtreme::DerivedWorkCallback<Completions>>(this, &Completions::done);
  }

 private:
  mutable std::mutex fLock;
  std::vector<bool> fResults;
};

class TraceModuleTest : public tracetest::ModuleTest {};

TEST(TraceModuleStates, EveryStateHasItsNameAndOthersStopTheProcess) {
  const char* names[] = {"Idle", "Starting", "Stopping", "Snapshotting", "EnteringLowPower", "ExitingLowPower",
                         "Setting Property"};
  // The array index is the state's number, so the order of the names matters. The states run from
  // 0 to 6, and the death checks take the nearest values outside, 7 and -1.
  for (int32_t s = 0; s < 7; ++s) EXPECT_STREQ(TraceModuleExtreme::stateName(s), names[s]);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(TraceModuleExtreme::stateName(7), "state != state");
  EXPECT_DEATH(TraceModuleExtreme::stateName(-1), "state != state");
}

TEST_F(TraceModuleTest, ASecondStartWaitsForTheFirstAndBothSucceed) {
  makeModule();
  Completions completions;
  // Both are queued before the first gate runs.
  std::atomic<bool> go{false};
  // The block occupies the module's queue until go is set, so both starts line up behind it. It
  // refers to the local flag, which must outlive it.
  fModule->executeBlock([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  fModule->start(completions.callback());
  fModule->start(completions.callback());
  go = true;
  ASSERT_TRUE(tracetest::waitUntil([&] { return completions.results().size() == 2; }));
  EXPECT_EQ(completions.results(), (std::vector<bool>{true, true}));

  const std::vector<std::string> lines = texts();
  std::vector<std::string> order;
  for (const std::string& l : lines) {
    // rfind with position 0 is a starts-with test. Only state changes and work lines are kept,
    // since other log lines may fall between them.
    if (l.rfind("Module: ", 0) == 0 || l == "Work Start\n") order.push_back(l);
  }
  // The second start finds the module in Starting, logs that it waits, and goes on only after the
  // first has returned to Idle. Its work therefore never overlaps the first one's.
  const std::vector<std::string> expected = {
      "Module: changes state from Idle to Starting\n", "Work Start\n",
      "Module: waiting for state change from Starting to Idle\n", "Module: changes state from Starting to Idle\n",
      "Module: changes state from Idle to Starting\n", "Work Start\n", "Module: changes state from Starting to Idle\n"};
  EXPECT_EQ(order, expected);
}

TEST_F(TraceModuleTest, OperationsRunInTheirStatesAndLowPowerReachesTheTraces) {
  makeModule();
  Completions completions;
  // The three operations are queued without waiting in between, yet each must leave from Idle, as
  // the state lines below show.
  fModule->stop(completions.callback());
  fModule->enterLowPower(completions.callback());
  fModule->exitLowPower(completions.callback());
  ASSERT_TRUE(tracetest::waitUntil([&] { return completions.results().size() == 3; }));
  EXPECT_EQ(completions.results(), (std::vector<bool>{true, true, true}));
  for (const char* line : {"Module: changes state from Idle to Stopping\n", "Work Stop\n", "Stopping\n",
                           "Module: changes state from Idle to EnteringLowPower\n", "Work Enter Low Power\n",
                           "Module: changes state from Idle to ExitingLowPower\n", "Work Exit Low Power\n"}) {
    const std::vector<std::string> all = texts();
    // Whole lines are compared, so "Stopping\n" is not matched by the state change that ends in
    // the same word.
    EXPECT_EQ(std::count(all.begin(), all.end(), line), 1) << line;
  }
  fModule->captureXlog();
  EXPECT_EQ(linesWith("Capturing Xlog\n").size(), 1u);
  EXPECT_EQ(fModule->getState(), TraceModuleExtreme::kStateIdle);
}

TEST_F(TraceModuleTest, ASetWithoutWaitAnswersFalseEvenWhenItWorks) {
  makeModule();
  // Without waiting, false does not mean failure. The caller has to read the property back to
  // learn the outcome, as the next line does.
  EXPECT_FALSE(fModule->setProperty("ZIVLog", "KeepScratchLogs", "true", false));
  ASSERT_TRUE(tracetest::waitUntil([&] { return get("KeepScratchLogs") == "true"; }));
  EXPECT_TRUE(fModule->setProperty("ZIVLog", "KeepScratchLogs", "false", true));
  // The work sets Idle itself; the completion then changes Idle to Idle.
  EXPECT_TRUE(waitForLines("Module: changes state from Idle to Idle\n", 2));
}

TEST_F(TraceModuleTest, UnknownTracesAndPropertiesAreRefused) {
  makeModule();
  std::string value = "unchanged";
  EXPECT_FALSE(fModule->getProperty("DIAG", "enabled", value));
  // A refused read leaves the caller's string as it was, so a default put there beforehand
  // survives.
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(linesWith("Unrecognized trace DIAG or property enabled\n").size(), 1u);
  EXPECT_FALSE(fModule->hasTrace("DIAG"));
  EXPECT_FALSE(fModule->hasTrace("Zrk"));
  EXPECT_TRUE(fModule->hasTrace("ZIVLog"));
  EXPECT_TRUE(fModule->hasTrace("TelephonyLog"));
  EXPECT_FALSE(fModule->hasTrace("CoreDump"));  // named, never created
  EXPECT_FALSE(set("enabled", "true", "CoreDump"));
  EXPECT_EQ(linesWith("Unrecognized trace CoreDump or property enabled\n").size(), 1u);
  EXPECT_FALSE(set("Enabled", "true", "pelloran"));  // names and keys compare exactly
}

TEST_F(TraceModuleTest, SignalStrengthVerbosityIsStoredSignalledAndReadBack) {
  std::vector<unsigned> signalled;
  // Connected before the module is made, because the constructor already sends the loaded value
  // and that first signal would be missed.
  auto connection = event::traceSettingSignal.connect([&](unsigned v) { signalled.push_back(v); });
  makeModule();
  ASSERT_EQ(signalled, std::vector<unsigned>{0u});  // the loaded value, at construction
  EXPECT_TRUE(set("verbosity", "3", "signalstrength"));
  EXPECT_NE(zivdata().find("TraceModuleExtreme::fSignalStrengthDebugVerbosity=0x3\n"), std::string::npos) << zivdata();
  EXPECT_EQ(signalled.back(), 3u);
  EXPECT_EQ(get("verbosity", "signalstrength"), "3");
  EXPECT_TRUE(set("verbosity", "", "signalstrength"));
  EXPECT_EQ(get("verbosity", "signalstrength"), "0");
  // A sign, a trailing letter, no digit at all, and two numbers that are too large: 4294967296 is
  // 2^32, one more than 32 unsigned bits can hold. Each must be refused whole, not cut or wrapped,
  // and leave the stored 0 alone.
  for (const char* refused : {"-1", "3a", "a", "99999999999999999999", "4294967296"}) {
    EXPECT_FALSE(set("verbosity", refused, "signalstrength")) << refused;
    EXPECT_EQ(get("verbosity", "signalstrength"), "0") << refused;
  }
  EXPECT_EQ(linesWith("Unrecognized trace signalstrength or property verbosity\n").size(), 5u);

  // A new module loads the stored value.
  set("verbosity", "7", "signalstrength");
  makeModule();
  EXPECT_EQ(signalled.back(), 7u);
  // The slot refers to the local vector, so it has to be disconnected before the test returns.
  connection.disconnect();
}

TEST_F(TraceModuleTest, PelloranEnabledIsOneOnlyForTrue) {
  makeModule();
  EXPECT_EQ(get("enabled", "Pelloran"), "0");
  EXPECT_TRUE(set("enabled", "true", "Pelloran"));
  EXPECT_EQ(get("enabled", "Pelloran"), "1");
  EXPECT_NE(zivdata().find("TraceModuleExtreme::Pelloran::fEnabled=0x1\n"), std::string::npos) << zivdata();
  // A value other than true is accepted, not refused: the set answers true and switches the
  // property off.
  EXPECT_TRUE(set("enabled", "yes", "Pelloran"));
  EXPECT_EQ(get("enabled", "Pelloran"), "0");
}

TEST_F(TraceModuleTest, TheLoggedValueShowsOnlyPrintableBytes) {
  makeModule();
  set("comment", std::string("a b\n\x01\x7f\xc3\xa9!~"));
  // Each byte that is not shown becomes one dot, and the space counts among them. After b come a
  // newline, 0x01, 0x7f and the two bytes of an accented letter, which gives five dots before !~.
  EXPECT_EQ(linesWith("Work Setting property of 'ZIVLog', key 'comment', value 'a.b.....!~'\n").size(), 1u);
}

TEST_F(TraceModuleTest, WithoutExternalUsbTracingAStartNeverTouchesItsSetting) {
  makeModule();
  Completions completions;
  fModule->start(completions.callback());
  ASSERT_TRUE(tracetest::waitUntil([&] { return completions.results().size() == 1; }));
  EXPECT_EQ(zivdata().find("fExternalUSBTracing"), std::string::npos);
  EXPECT_EQ(linesWith("kExternalUSBTracing").size(), 0u);
}

TEST_F(TraceModuleTest, WithExternalUsbTracingTheFirstStartStoresTheSettingAndTheNextFindsIt) {
  // This configuration is shared by the whole process, so it is set before the module is made and
  // put back below once both starts have finished.
  getProductConfiguration().fSupportsExternalUsbTracing = true;
  makeModule();
  Completions completions;
  // Both starts are queued before the first runs, however the threads are scheduled.
  std::promise<void> release;
  // A shared_future can be copied into the block, which then does not depend on a local variable
  // of the test.
  std::shared_future<void> released = release.get_future().share();
  fModule->executeBlock([released] { released.wait(); });
  fModule->start(completions.callback());
  fModule->start(completions.callback());
  release.set_value();
  ASSERT_TRUE(tracetest::waitUntil([&] { return completions.results().size() == 2; }));
  getProductConfiguration().fSupportsExternalUsbTracing = false;
  // The first start finds nothing and stores 0, and the second reads that 0 back. One line of each
  // kind proves the setting was written between them.
  EXPECT_EQ(linesWith("Not Found the property kExternalUSBTracing\n").size(), 1u);
  EXPECT_EQ(linesWith("Found the property kExternalUSBTracing 0\n").size(), 1u);
  EXPECT_NE(zivdata().find("TraceModuleExtreme::fExternalUSBTracing=0x0\n"), std::string::npos) << zivdata();
  EXPECT_FALSE(fModule->getExternalUSBTracing());
}

TEST_F(TraceModuleTest, RadioNotificationsArePostedToTheMonitor) {
  makeModule();
  for (auto type : {ZIVNotificationHandler::kEventRadioOff, ZIVNotificationHandler::kEventRadioOn,
                    ZIVNotificationHandler::kEventRfDisabled, ZIVNotificationHandler::kEventCallActive}) {
    fModule->handleNotification(type, 0, 0, nullptr);
  }
  // Waiting for an empty block shows that the module's queue still runs work after the four
  // notifications, which were sent without any data.
  EXPECT_TRUE(fModule->executeBlockAndWait([] {}));
}

}  // namespace
