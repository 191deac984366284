// The policy's one-shot timers on virtual time, and the registration threshold's expiry.

#include <gtest/gtest.h>

#include <chrono>

#include "Tests/Support/LogCapture.h"
#include "Tests/ims/HelperTestSupport.h"
#include "ims/SDRegistrationPolicy.h"
#include "ims/SDTimer.h"

namespace {

using namespace std::chrono_literals;

class SDTimerTest : public ::testing::Test {
 protected:
  // Installed before the queue and the timer, so that their delays run on virtual time from the
  // beginning and no test really waits.
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("SystemDeterminationManager");
  int fFired = 0;
  // The handler counts its runs, which lets a test tell "not yet", "once" and "again" apart.
  SDTimer fTimer{"Registration threshold", fQueue, [this] { ++fFired; }};

  void advance(std::chrono::seconds by) { imstest::advanceAndSettle(*fClock, fQueue, by); }
  // The timer belongs to its queue, so its state is read there; sync() also waits for work queued
  // earlier.
  bool running() {
    bool r = false;
    fQueue->sync([&] { r = fTimer.isRunning(); });
    return r;
  }
};

TEST_F(SDTimerTest, FiresOnceAfterItsSecondsAndNotBefore) {
  fQueue->sync([&] { fTimer.start(100); });
  EXPECT_TRUE(running());
  // One second short of the 100, then exactly 100: the pair pins the moment of firing from both
  // sides.
  advance(99s);
  EXPECT_EQ(fFired, 0);
  advance(1s);
  EXPECT_EQ(fFired, 1);
  EXPECT_FALSE(running());
  // Twice the period again, to show that the timer does not repeat.
  advance(200s);
  EXPECT_EQ(fFired, 1);
}

TEST_F(SDTimerTest, StartingAgainRestartsAndCancelStops) {
  fQueue->sync([&] { fTimer.start(30); });
  advance(20s);
  // Restarted at 20 seconds, so it is now due at 50 instead of 30. At 40 it must still be silent,
  // and at 50 it fires once.
  fQueue->sync([&] { fTimer.start(30); });
  advance(20s);
  EXPECT_EQ(fFired, 0);
  advance(10s);
  EXPECT_EQ(fFired, 1);
  fQueue->sync([&] { fTimer.start(30); });
  fQueue->sync([&] { fTimer.cancel(); });
  EXPECT_FALSE(running());
  advance(60s);
  EXPECT_EQ(fFired, 1);
}

// Stands in for the actions with empty bodies; only baseband reports of zero services are counted.
class NoActions : public SDRegistrationPolicy::Actions {
 public:
  int fReports = 0;
  bool hasClient() override { return false; }
  bool sendRegistration(uint64_t) override { return false; }
  bool sendReRegistration(uint64_t) override { return false; }
  bool sendLimitedAccessRegistration(uint64_t) override { return false; }
  void sendDeRegistration() override {}
  void resetClientState() override {}
  void activatePDN() override {}
  void deactivatePDN() override {}
  // The comparison yields 0 or 1, so a report that names any service leaves the count alone.
  void updateImsStatus(DataMode, uint64_t services) override { fReports += services == 0; }
  void publishRegistrationState(bool, uint64_t, bool) override {}
  void setDeactivateDelay(bool) override {}
  void startThresholdTimer() override {}
  void cancelThresholdTimer() override {}
  void dropImsPackets() override {}
  void resetBaseband(const std::string&) override {}
  void disableCountry() override {}
  void imsFeatureChanged(int64_t, int64_t) override {}
  void createClient() override {}
  void resetHelperServiceMasks() override {}
  void voLTEFeatureChanged(bool) override {}
  void imsFeatureSwitched(bool, bool) override {}
  void publishRegistrationMode(bool, DataContextType) override {}
  void transportChanged(bool, DataContextType) override {}
  void proceedWithSubscriptionChange() override {}
  void holdShutdown() override {}
  void releaseShutdown() override {}
};

TEST(SDRegistrationThreshold, ExpiryInformsTheBasebandAtLevel70) {
  wdtest::ScopedDefaultLogServer logs;
  NoActions actions;
  SDRegistrationPolicy policy{actions};
  // Called directly, with no timer involved; the 100 only has to reappear in the log line.
  policy.handleRegistrationThresholdExpired(100);
  EXPECT_EQ(actions.fReports, 1);
  bool at70 = false;
  // The level matters as well as the text, so the captured lines are searched one by one.
  for (const auto& line : logs.capture().lines()) {
    at70 |= line.text == "Registration didn't succeed in 100 seconds. Inform Baseband" && line.level == 70;
  }
  EXPECT_TRUE(at70);
}

}  // namespace
