// The switching protocol with a test controller that records its de/activations and can hold
// them open, as a slow subsystem would.
#include "ZIV/Modules/Common/Source/Common/ModuleController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Events/ModuleSwitchingEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Tests/Support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr WirelessTechnologyList kGsm(kWirelessTechnologyGsmUmts);
constexpr WirelessTechnologyList kCdma(kWirelessTechnologyCdma);
constexpr WirelessTechnologyList kLte(kWirelessTechnologyLte);

class RecordingController : public SimpleController {
 public:
  RecordingController(WirelessTechnologyList supported) : SimpleController("TestController", supported) {}

  // While set, de/activations keep their group entered until release().
  std::atomic<bool> fHold{false};

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(fLock);
    return fCalls;
  }
  void release() {
    std::vector<dispatch::GroupRef> held;
    {
      std::lock_guard<std::mutex> lock(fLock);
      held.swap(fHeld);
    }
    for (auto& g : held) g->leave();
  }
  // On the controller's queue.
  void setActive(WirelessTechnologyList list) {
    executeBlockAndWait([&] { addToActiveTechnologyMask(list); });
  }
  WirelessTechnologyList active() {
    WirelessTechnologyList out;
    executeBlockAndWait([&] { out = getActiveTechnologies(); });
    return out;
  }
  ControllerState state() {
    ControllerState out = kStateIdle;
    executeBlockAndWait([&] { out = getState(); });
    return out;
  }
  void forceState(int32_t value) {
    executeBlockAndWait([&] { setState(static_cast<ControllerState>(value)); });
  }

 protected:
  void activate(WirelessTechnologyList list, dispatch::GroupRef group) override { run("activate", list, group); }
  void deactivate(WirelessTechnologyList list, dispatch::GroupRef group) override { run("deactivate", list, group); }
  void dumpState() override {
    assertSynchronized();
    std::lock_guard<std::mutex> lock(fLock);
    fCalls.push_back("dumpState");
  }

 private:
  void run(const char* what, WirelessTechnologyList list, const dispatch::GroupRef& group) {
    assertSynchronized();
    std::lock_guard<std::mutex> lock(fLock);
    fCalls.push_back(std::string(what) + " " + ::asString(list));
    group->enter();
    if (fHold) {
      fHeld.push_back(group);
    } else {
      group->leave();
    }
  }
  std::mutex fLock;
  std::vector<std::string> fCalls;
  std::vector<dispatch::GroupRef> fHeld;
};

class ModuleControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingController> make(WirelessTechnologyList supported, WirelessTechnologyList active) {
    auto c = std::make_shared<RecordingController>(supported);
    c->start();
    c->setActive(active);  // behind the registration on the queue
    fLogs.capture().clear();
    return c;
  }
  // Fires the event with a fresh group and waits for it.
  static bool fire(decltype(event::switching)& e, WirelessTechnologyList list, dispatch::GroupRef* out = nullptr,
                   dispatch::Nanos wait = 60s) {
    dispatch::GroupRef g = dispatch::Group::create();
    e(list, g);
    if (out) *out = g;
    return g->wait(wait);
  }
  std::vector<std::string> texts(const std::string& logger) { return fLogs.texts(logger); }

  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(ModuleControllerTest, SwitchingDeactivatesWhatTheNewListDrops) {
  auto c = make(kGsm | kLte, kGsm | kLte);
  ASSERT_TRUE(fire(event::switching, kLte));
  EXPECT_EQ(c->calls(), std::vector<std::string>{"deactivate (GSM/UMTS)"});
  EXPECT_EQ(texts("TestController:handleSwitching_sync"), std::vector<std::string>{"To (LTE), removed (GSM/UMTS)"});
  EXPECT_EQ(texts("arch"), (std::vector<std::string>{"TestController: Changing state from idle to deactivating",
                                                     "TestController: Changing state from deactivating to idle"}));
  EXPECT_EQ(texts("TestController:removeFromActiveTechnologyMask"), std::vector<std::string>{"Removing (GSM/UMTS)"});
  EXPECT_EQ(c->state(), ModuleController::kStateIdle);
  EXPECT_EQ(c->active(), kLte);
}

TEST_F(ModuleControllerTest, SwitchCompleteActivatesOnlySupportedAdditions) {
  auto c = make(kGsm | kLte, kLte);
  ASSERT_TRUE(fire(event::switchComplete, kGsm | kLte | kCdma));
  EXPECT_EQ(c->calls(), std::vector<std::string>{"activate (GSM/UMTS)"});
  EXPECT_EQ(texts("TestController:handleSwitchComplete_sync"),
            std::vector<std::string>{"To (GSM/UMTS, CDMA, LTE), added (GSM/UMTS)"});
  EXPECT_EQ(texts("arch"), (std::vector<std::string>{"TestController: Changing state from idle to activating",
                                                     "TestController: Changing state from activating to idle"}));
  EXPECT_EQ(texts("TestController:addToActiveTechnologyMask"), std::vector<std::string>{"Adding (GSM/UMTS)"});
  EXPECT_EQ(c->active(), kGsm | kLte);
}

TEST_F(ModuleControllerTest, ASwitchThatDoesNotConcernTheControllerChangesNothing) {
  struct Case {
    const char* name;
    decltype(event::switching)* e;
    WirelessTechnologyList list;
  } cases[] = {
      {"switching keeps every active technology", &event::switching, kGsm | kLte},
      {"switching drops only an unsupported one", &event::switching, kGsm},
      {"complete adds only an unsupported one", &event::switchComplete, kGsm | kCdma},
  };
  auto c = make(kGsm, kGsm);
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // The switch's group is entered while the hop waits for the controller's queue, and left
    // after it.
    dispatch::Semaphore blocked, release;
    c->executeBlock([&] {
      blocked.signal();
      release.wait();
    });
    ASSERT_TRUE(blocked.wait());
    dispatch::GroupRef g = dispatch::Group::create();
    (*cs.e)(cs.list, g);
    EXPECT_FALSE(g->isEmpty());
    release.signal();
    EXPECT_TRUE(g->wait(60s));
  }
  EXPECT_TRUE(c->calls().empty());
  EXPECT_TRUE(texts("arch").empty());
  EXPECT_TRUE(texts("TestController:handleSwitching_sync").empty());
  EXPECT_TRUE(texts("TestController:handleSwitchComplete_sync").empty());
  EXPECT_EQ(c->active(), kGsm);
}

TEST_F(ModuleControllerTest, TheEmittersGroupEmptiesOnlyAfterTheMaskChanged) {
  auto c = make(kGsm | kLte, kGsm | kLte);
  c->fHold = true;
  dispatch::GroupRef g;
  EXPECT_FALSE(fire(event::switching, kLte, &g, 50ms));
  EXPECT_EQ(c->state(), ModuleController::kStateDeactivating);
  EXPECT_EQ(c->active(), kGsm | kLte);  // not yet
  c->release();
  ASSERT_TRUE(g->wait(60s));
  EXPECT_EQ(c->active(), kLte);
  EXPECT_EQ(c->state(), ModuleController::kStateIdle);
}

TEST_F(ModuleControllerTest, ASecondSwitchDuringASlowDeactivationWaitsForIt) {
  // Either the second switch arrives while the first one's deactivation runs, or both hops are
  // already queued before the first one began.
  for (bool queuedTogether : {false, true}) {
    SCOPED_TRACE(queuedTogether ? "hops queued together" : "during the deactivation");
    auto c = make(kGsm | kCdma | kLte, kGsm | kCdma | kLte);
    c->fHold = true;
    dispatch::Semaphore blocked, release;
    if (queuedTogether) {
      c->executeBlock([&] {
        blocked.signal();
        release.wait();
      });
      ASSERT_TRUE(blocked.wait());
    }
    dispatch::GroupRef first = dispatch::Group::create(), second = dispatch::Group::create(),
                       third = dispatch::Group::create();
    event::switching(kLte, first);  // drops GSM/UMTS and CDMA, slowly
    if (!queuedTogether) {
      while (c->calls().empty()) std::this_thread::yield();
    }
    event::switching(kCdma, second);      // would drop LTE
    event::switchComplete(kCdma, third);  // would add CDMA back
    if (queuedTogether) release.signal();
    EXPECT_FALSE(second->wait(50ms));
    EXPECT_EQ(c->calls(), std::vector<std::string>{"deactivate (GSM/UMTS, CDMA)"});  // nothing started meanwhile
    c->fHold = false;
    c->release();
    ASSERT_TRUE(first->wait(60s));
    ASSERT_TRUE(second->wait(60s));
    ASSERT_TRUE(third->wait(60s));
    EXPECT_EQ(c->calls(),
              (std::vector<std::string>{"deactivate (GSM/UMTS, CDMA)", "deactivate (LTE)", "activate (CDMA)"}));
    EXPECT_EQ(c->state(), ModuleController::kStateIdle);
    EXPECT_EQ(c->active(), kCdma);
    const std::vector<std::string> states = texts("arch");
    ASSERT_EQ(states.size(), 6u);
    for (size_t i = 0; i < states.size(); i += 2) {  // every busy state went back to idle before the next
      EXPECT_NE(states[i].find("from idle to "), std::string::npos) << states[i];
      EXPECT_NE(states[i + 1].find(" to idle"), std::string::npos) << states[i + 1];
    }
  }
}

TEST_F(ModuleControllerTest, DumpStateRunsOnTheControllersQueueAndAGoneControllerHearsNothing) {
  auto c = make(kLte, kLte);
  event::dumpState();
  c->executeBlockAndWait([] {});
  while (c->calls().empty()) std::this_thread::yield();
  EXPECT_EQ(c->calls(), std::vector<std::string>{"dumpState"});
  std::weak_ptr<RecordingController> weak = c;
  c.reset();
  while (!weak.expired()) std::this_thread::yield();
  event::dumpState();
  EXPECT_TRUE(fire(event::switching, WirelessTechnologyList()));
}

TEST_F(ModuleControllerTest, StateNamesPersonalitiesAndTheTransport) {
  auto c = make(kLte, kLte);
  c->forceState(7);
  EXPECT_EQ(texts("arch"), std::vector<std::string>{"TestController: Changing state from idle to ???"});
  EXPECT_STREQ(ModuleController::asString(ModuleController::kStateActivating), "activating");

  ModulePersonality p("pdp_ip0", "DataService");
  EXPECT_EQ(TsStringGetView(p.fName), "pdp_ip0");
  EXPECT_EQ(TsStringGetView(p.fType), "DataService");
  EXPECT_EQ(TsStringGetView(p.fIdentity), "DataService:pdp_ip0");

  TsMutableDictionaryRef params = TsDictionaryCreateMutable();
  EXPECT_EQ(getPersonalityTransport(params), "");
  auto one = hvu::ts::TsNumberSharedRef::adopt(TsNumberCreateInt32(1));
  TsDictionarySetValueForKey(params, "transport", one);
  EXPECT_EQ(getPersonalityTransport(params), "");  // not a string
  TsDictionarySetValueForKey(params, "transport", TSSTR("qmux"));
  EXPECT_EQ(getPersonalityTransport(params), "qmux");
  TsRelease(params);
  EXPECT_EQ(getPersonalityTransport(nullptr), "");
}

}  // namespace
