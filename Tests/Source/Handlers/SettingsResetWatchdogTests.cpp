// The settings requests' waits against the request-server watchdog: the request server of this
// process with its watchdog on a test clock, clients as separate processes (copies of vemoctl
// granted by a policy under a temporary root), and reset steps that finish late or never.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "Source/Base/SettingsServices.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/Handlers/PreferencesClient.h"
#include "Tests/Source/Handlers/RegistrationDoubles.h"
#include "Tests/Source/Handlers/SettingsDoubles.h"
#include "Tests/Source/WdVemoServer/WatchdogSupport.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/TempRoot.h"

namespace {

using namespace std::chrono_literals;

class SettingsResetWatchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    fClient = wdtest::installPreferencesClient(fRoot);
    wdtest::RegistrationRadio::installed();  // a radio with a settings model
    setModelMask(0x6000);
    getProductConfiguration().fTriState3 = 1;
    MaxDataRateManager::install(fMaxRate);
    installSubscriberInterfaceForTesting(fSubscriber);
    installPellackInterfaceForTesting(fPellack);
    fRig.start();
  }
  void TearDown() override {
    fMaxRate->resets.keep = false;
    fMaxRate->resets.release();
    fSubscriber->csim.complete(true);
    fPellack->completions.complete(true);
    dispatch::globalQueue()->sync([] {});
    dispatch::globalQueue()->sync([] {});
    VemoServerWatchdog::resetForTesting();
    installPellackInterfaceForTesting(nullptr);
    installSubscriberInterfaceForTesting(nullptr);
    MaxDataRateManager::install(nullptr);
    getProductConfiguration().fTriState3 = 0;
    setModelMask(0);
  }
  // A client process sending `request` (waiting for its reply unless `plain`).
  std::unique_ptr<wdtest::ChildProcess> send(const std::string& request, bool plain = false) {
    std::vector<std::string> args = {fClient, "send", kWdVemoServiceName, request, "--timeout", "120"};
    if (plain) args.push_back("--no-reply");
    return std::make_unique<wdtest::ChildProcess>(args, wdtest::ChildOptions{.separateStderr = true});
  }
  static std::string finished(wdtest::ChildProcess& c) {
    const int status = c.wait(std::chrono::seconds(60));
    std::string out = c.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return std::to_string(status) + " " + out;
  }
  size_t count(const std::string& text) { return fRig.lines->count(text); }

  wdtest::TempRoot fRoot;
  std::string fClient;
  std::shared_ptr<wdtest::FakeMaxDataRate> fMaxRate = std::make_shared<wdtest::FakeMaxDataRate>();
  std::shared_ptr<wdtest::FakeSubscriber> fSubscriber = std::make_shared<wdtest::FakeSubscriber>();
  std::shared_ptr<wdtest::FakePellack> fPellack = std::make_shared<wdtest::FakePellack>();
  WatchdogRig fRig;
};

constexpr const char* kReset = R"({"kRequest":"kSettingsModelEraseNetworkSettings"})";

TEST_F(SettingsResetWatchdog, AStuckResetStepNeverHoldsTheCallbackQueueIntoTheWatchdog) {
  fMaxRate->resets.keep = true;  // this step never lets go until the end
  auto first = send(kReset);
  ASSERT_TRUE(fRig.clock->waitForWaiters(1, std::chrono::seconds(60)));
  // Eight more resets and a ping queue up behind the waiting one. The waiting handler holds the
  // thread that reads client input too, so nothing shows they have arrived: give them a moment.
  std::vector<std::unique_ptr<wdtest::ChildProcess>> queued;
  for (int i = 0; i < 8; ++i) queued.push_back(send(kReset));
  auto ping = send(R"({"kRequest":"kPing"})");
  std::this_thread::sleep_for(2s);

  fRig.clock->advance(10s);
  EXPECT_EQ(finished(*first), "0 {}");
  EXPECT_EQ(count("not complete after 10 s (still running: Max Data Rate Manager); answering now"), 1u);
  for (auto& c : queued) EXPECT_EQ(finished(*c), "0 {}");
  const std::string pong = finished(*ping);
  EXPECT_EQ(pong.rfind("0 {", 0), 0u) << pong;
  EXPECT_EQ(count("an earlier reset is still running"), 8u);
  EXPECT_EQ(fMaxRate->resets.calls, 1);

  // The watchdog's probes find the callback queue answering all the while: 90 s in all. Each
  // period also waits for the server queue's answer, which comes over a connection: a clock
  // moved on before it would fail that record, not the callback queue's.
  fRig.clock->advance(5s);
  ASSERT_TRUE(fRig.lines->waitFor("Callback Watchdog: all is well!", 1, 30s));
  ASSERT_TRUE(fRig.lines->waitFor("Callback Watchdog: checkin", 1, 30s));
  ASSERT_TRUE(fRig.lines->waitFor("Server Watchdog: checkin", 1, 30s));
  for (size_t tick = 2; tick <= 6; ++tick) {
    ASSERT_TRUE(fRig.tick("Callback", tick));
    ASSERT_TRUE(fRig.lines->waitFor("Server Watchdog: checkin", tick, 30s));
  }
  EXPECT_EQ(count("Callback Watchdog: lagging by"), 0u);
  EXPECT_EQ(count("Callback Watchdog: Failed! Lag is"), 0u);

  // The step lets go late: the reset completes once.
  EXPECT_EQ(count("All reset network setting handlers are complete"), 0u);
  fMaxRate->resets.release();
  ASSERT_TRUE(fRig.lines->waitFor("All reset network setting handlers are complete", 1, 30s));
  dispatch::globalQueue()->sync([] {});
  EXPECT_EQ(count("All reset network setting handlers are complete"), 1u);
}

TEST_F(SettingsResetWatchdog, LateCSIMAndProfileCompletionsFindWhatTheyTouch) {
  fSubscriber->resetsCsim = true;
  fPellack->hold = true;
  auto erase = send(R"({"kRequest":"kSettingsModelEraseBasebandSettings","kSettingsModelEraseWhat":"kHvBasebandSettingsEraseEFS"})");
  ASSERT_TRUE(fRig.clock->waitForWaiters(1, std::chrono::seconds(60)));
  fRig.clock->advance(3s);
  EXPECT_EQ(finished(*erase), "0 {}");
  auto profiles = send(R"({"kRequest":"kSettingsModelEraseAllUserProfiles"})", true);
  EXPECT_EQ(finished(*profiles), "0 ");
  ASSERT_TRUE(fRig.clock->waitForWaiters(1, std::chrono::seconds(60)));
  fRig.clock->advance(10s);
  auto ping = send(R"({"kRequest":"kPing"})");
  const std::string pong = finished(*ping);
  EXPECT_EQ(pong.rfind("0 {", 0), 0u) << pong;
  EXPECT_EQ(fSubscriber->csim.asked, 1);
  EXPECT_EQ(fPellack->completions.asked, 1);

  // Both complete after their waiters have gone, from other threads.
  std::thread([this] { fSubscriber->csim.complete(true); }).join();
  std::thread([this] { fPellack->completions.complete(true); }).join();
  EXPECT_TRUE(fRig.lines->waitFor("CSIM reset complete", 1, 30s));
  EXPECT_TRUE(fRig.lines->waitFor("Pellack: Deleted all user profiles", 1, 30s));
}

}  // namespace
