// The keep-alive controller on a test clock, with the real persistent-connection manager, the
// Wi-Fi manager over a temporary platform root (its switch record and link hook) and the real
// network configuration store: schedulers, Wake-on-Wi-Fi, due keep-alives, the sleep-support
// watch and destruction.
#include "ZIV/Modules/Data/Source/TechKeepAliveController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "Platform/Tenacor/Tenacor.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kWoWKey = "State:/Network/Interface/wl0/ActiveDuringSleepSupported";

// What the controller fires, with the virtual second it fired at.
class FiredEvents {
 public:
  FiredEvents() {
    fConnections.push_back(event::TechKeepAlive.connect([this](int id) {
      std::lock_guard<std::mutex> held(fLock);
      fKeepAlives.push_back({id, fClock ? fClock->monotonicNanos() / 1'000'000'000 : 0});
      fChanged.notify_all();
    }));
    fConnections.push_back(event::wakeOnWifiChanged.connect([this](bool supported, const std::string& name) {
      std::lock_guard<std::mutex> held(fLock);
      fWoW.push_back(std::string(supported ? "true " : "false ") + name);
      fChanged.notify_all();
    }));
  }
  ~FiredEvents() {
    for (const auto& c : fConnections) c.disconnect();
  }
  void useClock(std::shared_ptr<dispatch::TestClock> clock) { fClock = std::move(clock); }
  std::vector<std::pair<int, int64_t>> keepAlives() {
    std::lock_guard<std::mutex> held(fLock);
    return fKeepAlives;
  }
  std::vector<std::string> woW() {
    std::lock_guard<std::mutex> held(fLock);
    return fWoW;
  }
  bool waitForWoW(size_t count) {
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(10), [&] { return fWoW.size() >= count; });
  }
  void clear() {
    std::lock_guard<std::mutex> held(fLock);
    fKeepAlives.clear();
    fWoW.clear();
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::shared_ptr<dispatch::TestClock> fClock;
  std::vector<std::pair<int, int64_t>> fKeepAlives;
  std::vector<std::string> fWoW;
  std::vector<event::Connection> fConnections;
};

class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main run loop belongs to the thread that first asks for it: this one, as in the daemon.
    (void)ts::RunLoop::main();
    fWasPhone = getProductConfiguration().fIsPhoneClass;
    getProductConfiguration().fIsPhoneClass = true;  // tech settings come from the carrier bundle
    bindCarrierSettings(&fCarrier);
    skeinwave::testing::clearSwitches();
  }
  void TearDown() override {
    destroy();
    removeWoWKey();
    bindCarrierSettings(nullptr);
    getProductConfiguration().fIsPhoneClass = fWasPhone;
  }
  void addInterface(const std::string& name, bool wireless) {
    std::filesystem::create_directories(fRoot("/sys/class/net/" + name + (wireless ? "/wireless" : "")));
  }
  void carrierMax(const std::string& value) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>PCKeepAliveMaxInterval</key>" + value + "</dict></plist>";
    fCarrier.set("TechSettings", TsPropertyListCreateWithBytes(text.data(), text.size(),
                                                               kTsPropertyListMutableContainers, nullptr, nullptr));
  }
  void make(int32_t count = 4) {
    fController = TechKeepAliveController::create(count);
    fQueue = fController->getQueue();
  }
  // Waits until what was posted to the controller so far has run.
  void drain() { fQueue->sync([] {}); }
  // Drops the controller and waits until it is gone (its deletion runs on its queue).
  void destroy() {
    if (!fController) return;
    fController.reset();
    drain();
  }
  std::vector<std::string> texts(const std::string& method) { return fLog->textsOf("DATA:TechKeepAlive:" + method); }
  // The schedulers' lines on the data module's logger.
  std::vector<std::string> dataTexts() {
    std::vector<std::string> out;
    for (const auto& t : fLog->textsOf("data"))
      if (t.rfind("TechKeepAlive-", 0) == 0) out.push_back(t);
    return out;
  }
  size_t count(const std::string& text) { return fLog->count(text); }
  std::vector<bool> switchStates() {
    std::vector<bool> out;
    for (const auto& s : skeinwave::testing::switches()) out.push_back(s.enabled);
    return out;
  }
  void setWoWKey(TsTypeRef value) {
    TsStringRef key = TsStringCreateWithCString(kWoWKey);
    ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, key, value));
    TsRelease(key);
  }
  void removeWoWKey() {
    TsStringRef key = TsStringCreateWithCString(kWoWKey);
    QcxDynamicStoreRemoveValue(nullptr, key);
    TsRelease(key);
  }
  // Runs the main run loop (this thread's) until `needle` was logged `times` times.
  bool runMainLoopUntil(const std::string& needle, size_t times = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count(needle) < times) {
      if (std::chrono::steady_clock::now() >= until) return false;
      ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true);
    }
    return true;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedLogCapture fLog;
  wdtest::FakeCarrierSettings fCarrier;
  FiredEvents fFired;
  std::shared_ptr<TechKeepAliveController> fController;
  dispatch::QueueRef fQueue;
  bool fWasPhone = false;
};

TEST_F(KeepAliveTest, CreateMakesTheRealControllerWithTheCarriersMaximum) {
  struct Case {
    const char* carrier;  // the value element, null: none
    double maximum;
  };
  for (const Case& c : {Case{nullptr, 3600.0}, Case{"<integer>1800</integer>", 1800.0},
                        Case{"<real>900.5</real>", 900.5}, Case{"<string>1800</string>", 3600.0}}) {
    SCOPED_TRACE(c.carrier ? c.carrier : "none");
    if (c.carrier) carrierMax(c.carrier);
    auto made = TechKeepAliveInterface::create(4);
    auto* controller = dynamic_cast<TechKeepAliveController*>(made.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getMaxInterval(), c.maximum);
    dispatch::QueueRef queue = made->getQueue();
    EXPECT_EQ(queue->label(), "DATA:TechKeepAlive");
    made.reset();
    queue->sync([] {});
  }
  EXPECT_EQ(count("with 4 contexts"), 4u);
}

TEST_F(KeepAliveTest, SchedulersAreMadeOncePerContextInRange) {
  addInterface("wl0", true);
  make();
  fController->createScheduler(0);
  fController->createScheduler(0);
  fController->createScheduler(4);
  fController->createScheduler(-1);
  fController->startKeepAlive(4);
  fController->startKeepAlive(-1);
  drain();
  EXPECT_THAT(texts("createScheduler_sync"),
              ElementsAre("TechKeepAlive-0: Scheduler created", "scheduler on context 0 has already been created",
                          "context ID 4 is too large, not exist", "context ID -1 is too large, not exist"));
  EXPECT_THAT(texts("callToScheduler_sync"),
              ElementsAre("context ID 4 is too large, not exist", "context ID -1 is too large, not exist"));
  EXPECT_THAT(dataTexts(), ElementsAre("TechKeepAlive-0:PC connection Manager created"));
  EXPECT_EQ(tenacor::testing::managerCount("TechKeepAlive-0"), 1u);
  EXPECT_TRUE(skeinwave::testing::switches().empty());
}

TEST_F(KeepAliveTest, WakeOnWifiIsOnWhileAnyContextKeepsAlive) {
  addInterface("wl0", true);
  make();
  for (int id : {0, 1}) fController->createScheduler(id);
  fController->startKeepAlive(3);  // no scheduler: neither the bit nor the switch
  drain();
  EXPECT_THAT(texts("callToScheduler_sync"), ElementsAre("there is no scheduler on context 3"));
  EXPECT_TRUE(switchStates().empty());

  fController->startKeepAlive(0);
  fController->startKeepAlive(1);
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true));
  EXPECT_EQ(count("Wake on Wifi enabled"), 1u);
  fController->stopKeepAlive(0);
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true));
  fController->stopKeepAlive(1);
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true, false));
  EXPECT_EQ(count("Wake on Wifi disabled"), 1u);
  EXPECT_THAT(dataTexts(), ::testing::IsSupersetOf({"TechKeepAlive-0:Starting PC connection Manager",
                                                   "TechKeepAlive-1:PC connection Manager Stopped"}));
  // Without a wiphy the switch took nowhere; keep-alive goes on regardless.
  for (const auto& s : skeinwave::testing::switches()) EXPECT_FALSE(s.answered);
}

// A scheduler released while its keep-alive runs (the APN went before the tunnel's tear-down)
// gives its bit back: Wake-on-Wi-Fi goes off with the last, and the next start switches it on.
TEST_F(KeepAliveTest, ReleasingARunningSchedulerClearsItsBit) {
  addInterface("wl0", true);
  make();
  for (int id : {0, 1}) fController->createScheduler(id);
  fController->startKeepAlive(0);
  fController->releaseScheduler(0);
  fController->stopKeepAlive(0);  // the tear-down's stop finds none
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true, false));
  EXPECT_THAT(texts("releaseScheduler_sync"), ElementsAre("TechKeepAlive-0: Scheduler released"));
  EXPECT_THAT(texts("callToScheduler_sync"), ElementsAre("there is no scheduler on context 0"));
  EXPECT_EQ(tenacor::testing::managerCount("TechKeepAlive-0"), 0u);
  fController->startKeepAlive(1);
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true, false, true));
  // A stopped one released changes nothing.
  fController->createScheduler(0);
  fController->releaseScheduler(0);
  drain();
  EXPECT_THAT(switchStates(), ElementsAre(true, false, true));
}

TEST_F(KeepAliveTest, ADueKeepAliveFiresTheEventWithTheContext) {
  addInterface("wl0", true);
  make();
  fController->createScheduler(2);
  drain();
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-2", 3), 1u);
  drain();
  EXPECT_THAT(dataTexts(), ::testing::Contains("TechKeepAlive-2:Got PC event 3"));
  EXPECT_TRUE(fFired.keepAlives().empty());
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-2", tenacor::kEventKeepAliveDue), 1u);
  drain();
  EXPECT_THAT(dataTexts(), ::testing::Contains("TechKeepAlive-2:Got PC Push Keep Alive event"));
  ASSERT_EQ(fFired.keepAlives().size(), 1u);
  EXPECT_EQ(fFired.keepAlives().front().first, 2);
}

struct DueCase {
  const char* name;
  const char* carrier;                                 // the maximum's value element, null: none
  std::map<int64_t, std::vector<const char*>> actions;  // second -> controller calls on context 0
  int64_t horizon;
  std::vector<int64_t> due;
};

TEST_F(KeepAliveTest, KeepAlivesFallDueOnTheManagersPolicy) {
  addInterface("wl0", true);
  const std::vector<DueCase> cases = {
      {"120 s, repeated without a resume", nullptr, {{0, {"start"}}}, 370, {120, 240, 360}},
      {"240 s after a grow", nullptr, {{0, {"start"}}, {120, {"grow"}}}, 600, {120, 360, 600}},
      {"a grow stops at the carrier's maximum", "<integer>200</integer>", {{0, {"start"}}, {120, {"grow"}}}, 521,
       {120, 320, 520}},
      {"halved after a shrink, down to 30 s", nullptr,
       {{0, {"start"}}, {120, {"shrink"}}, {180, {"shrink"}}, {210, {"shrink"}}}, 250, {120, 180, 210, 240}},
      {"none after stop", nullptr, {{0, {"start"}}, {130, {"stop"}}}, 500, {120}},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    destroy();
    if (c.carrier) carrierMax(c.carrier);
    auto clock = dispatch::TestClock::install();
    fFired.useClock(clock);
    fFired.clear();
    const int64_t base = clock->monotonicNanos() / 1'000'000'000;
    make();
    fController->createScheduler(0);
    for (int64_t t = 0; t <= c.horizon; ++t) {
      if (t > 0) clock->advance(std::chrono::seconds(1));
      drain();  // the dues of second t have fired
      auto it = c.actions.find(t);
      if (it == c.actions.end()) continue;
      for (const std::string action : it->second) {
        if (action == "start") fController->startKeepAlive(0);
        if (action == "stop") fController->stopKeepAlive(0);
        if (action == "grow") fController->growKeepAliveInterval(0);
        if (action == "shrink") fController->shrinkKeepAliveInterval(0);
      }
      drain();
    }
    std::vector<int64_t> due;
    for (const auto& [id, at] : fFired.keepAlives()) {
      EXPECT_EQ(id, 0);
      due.push_back(at - base);
    }
    EXPECT_THAT(due, ElementsAreArray(c.due));
    destroy();
    fFired.useClock(nullptr);
  }
  EXPECT_GE(count("TechKeepAlive-0:Enlarge keep alive interval"), 2u);
  EXPECT_EQ(count("TechKeepAlive-0:Shrink keep alive interval"), 3u);
}

TEST_F(KeepAliveTest, TheWifiInterfacesSleepSupportIsWatchedInTheStore) {
  addInterface("wl0", true);
  make();
  fController->createScheduler(0);
  drain();
  EXPECT_THAT(texts("continueSetupWoWMonitoring_sync"),
              ElementsAre(std::string("Service key for WoW is ") + kWoWKey));
  EXPECT_EQ(count("Received callback for WoW QcxDynamicStore change"), 1u);  // the first look
  EXPECT_TRUE(fFired.woW().empty());

  setWoWKey(kTsBooleanTrue);
  ASSERT_TRUE(fFired.waitForWoW(1));
  EXPECT_THAT(fFired.woW(), ElementsAre("true wl0"));
  EXPECT_EQ(count("fIsWoWSupported changed from false to true"), 1u);
  setWoWKey(kTsBooleanFalse);  // its content does not matter
  ASSERT_TRUE(fLog->waitFor("Received callback for WoW QcxDynamicStore change", 3));
  drain();
  EXPECT_THAT(fFired.woW(), ElementsAre("true wl0"));
  removeWoWKey();
  ASSERT_TRUE(fFired.waitForWoW(2));
  EXPECT_THAT(fFired.woW(), ElementsAre("true wl0", "false wl0"));
  EXPECT_EQ(count("fIsWoWSupported changed from true to false"), 1u);
  fController->createScheduler(1);  // the client exists: no second set-up
  drain();
  EXPECT_EQ(count("Service key for WoW is"), 1u);
}

TEST_F(KeepAliveTest, WithoutWifiDevicesAnAttachmentStartsTheMonitoring) {
  addInterface("eth0", false);
  make();
  fController->createScheduler(0);
  drain();
  EXPECT_THAT(texts("setupWoWMonitoring_sync"), ElementsAre("no WiFi devices found"));
  addInterface("wl0", true);
  skeinwave::testing::announceLink("wl0");
  ASSERT_TRUE(runMainLoopUntil("Received callback for Wifi Device Attachment"));
  drain();
  EXPECT_THAT(texts("continueSetupWoWMonitoring_sync"),
              ElementsAre(std::string("Service key for WoW is ") + kWoWKey));
  addInterface("wl1", true);
  skeinwave::testing::announceLink("wl1");
  ASSERT_TRUE(runMainLoopUntil("Received callback for Wifi Device Attachment", 2));
  drain();
  EXPECT_THAT(texts("continueSetupWoWMonitoring_sync"),
              ElementsAre(std::string("Service key for WoW is ") + kWoWKey, "WoW monitoring has already been setup"));
  setWoWKey(kTsBooleanTrue);
  ASSERT_TRUE(fFired.waitForWoW(1));
  EXPECT_THAT(fFired.woW(), ElementsAre("true wl0"));  // the first device's name
}

TEST_F(KeepAliveTest, WithoutAWifiManagerKeepAlivesRunAndNothingIsSwitched) {
  // No /sys/class/net under the root: no manager client.
  auto clock = dispatch::TestClock::install();
  make();
  fController->createScheduler(0);
  fController->startKeepAlive(0);
  drain();
  EXPECT_THAT(texts("createScheduler"), ElementsAre("SkeinwaveManagerClientCreate failed"));
  clock->advance(std::chrono::seconds(120));
  drain();
  EXPECT_EQ(fFired.keepAlives().size(), 1u);
  fController->stopKeepAlive(0);
  drain();
  EXPECT_TRUE(skeinwave::testing::switches().empty());
  EXPECT_EQ(count("Wake on Wifi"), 0u);
  destroy();
}

TEST_F(KeepAliveTest, DestructionEndsTheManagersAndTheAttachmentCallback) {
  addInterface("eth0", false);
  make();
  fController->createScheduler(0);
  fController->startKeepAlive(0);
  drain();
  destroy();
  EXPECT_EQ(tenacor::testing::managerCount("TechKeepAlive-0"), 0u);
  EXPECT_EQ(tenacor::testing::deliverEvent("TechKeepAlive-0", tenacor::kEventKeepAliveDue), 0u);
  addInterface("wl0", true);
  skeinwave::testing::announceLink("wl0");  // no client left to hear it
  ts::RunLoop::main()->runInMode(std::chrono::milliseconds(0), false);
  EXPECT_EQ(count("Received callback for Wifi Device Attachment"), 0u);
  EXPECT_TRUE(fFired.keepAlives().empty());
}

}  // namespace
