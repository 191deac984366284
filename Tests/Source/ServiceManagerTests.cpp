#include "Source/ServiceManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What the fake services did, in order, with the virtual time of each step.
class Journal {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> held(fLock);
    fEntries.push_back(what);
    fTimes.push_back(dispatch::Time::now().nanos());
    fChanged.notify_all();
  }
  // Blocks (in real time) until `what` was added.
  void waitFor(const std::string& what) {
    std::unique_lock<std::mutex> held(fLock);
    fChanged.wait(held, [&] { return std::find(fEntries.begin(), fEntries.end(), what) != fEntries.end(); });
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> held(fLock);
    return fEntries;
  }
  // Virtual time of the first entry `what`, relative to `origin`.
  dispatch::Nanos timeOf(const std::string& what, int64_t origin) const {
    std::lock_guard<std::mutex> held(fLock);
    for (size_t i = 0; i < fEntries.size(); ++i) {
      if (fEntries[i] == what) return dispatch::Nanos(fTimes[i] - origin);
    }
    return dispatch::Nanos(-1);
  }

 private:
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fEntries;
  std::vector<int64_t> fTimes;
};

// A service whose every step is written to the journal; hooks let a test hold its groups.
class FakeService : public ServiceManager::Service {
 public:
  FakeService(std::string name, std::vector<uint8_t> stages, Journal& journal)
      : fName(std::move(name)), fStages(std::move(stages)), fJournal(journal) {}

  std::function<void(const dispatch::GroupRef&)> onBootstrap;
  std::function<void(uint8_t, ShutdownStageGroups&)> onShutdown;

  std::string getName() const override { return fName; }
  std::vector<uint8_t> getShutdownStages() const override { return fStages; }
  void bootstrap(const dispatch::GroupRef& group) override {
    fJournal.add("bootstrap " + fName);
    if (onBootstrap) onBootstrap(group);
  }
  void start() override { fJournal.add("start " + fName); }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups) override {
    fJournal.add("notify " + fName + " " + std::to_string(stage));
    if (onShutdown) {
      onShutdown(stage, groups);
    } else {
      std::string name = fName;
      Journal* journal = &fJournal;
      groups.dispatchAfterGate(dispatch::globalQueue(), [journal, name, stage] {
        journal->add("perform " + name + " " + std::to_string(stage));
      });
    }
  }

 private:
  std::string fName;
  std::vector<uint8_t> fStages;
  Journal& fJournal;
};

class ServiceManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<dispatch::TestClock> fClock = dispatch::TestClock::install();
  int64_t fOrigin = dispatch::Time::now().nanos();
  std::shared_ptr<hvu::MemoryBufferedLogWriter> fLog =
      hvu::MemoryBufferedLogWriter::create(2000, hvu::MemoryBufferedLogWriter::UNLIMITED);
  std::shared_ptr<hvu::LogServer> fServer = hvu::LogServer::create("test", fLog);
  std::shared_ptr<ServiceManager> fManager = ServiceManager::create(fServer);
  Journal fJournal;

  // The manager's lines as "<level> <text>[ MD[[item]]]".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const hvu::LogMessagePtr& m : fLog->copyMessages()) {
      if (m->getName() != "svcmgr") continue;
      std::string line = std::to_string(m->getLevel()) + " " + m->getText();
      for (const std::string& md : m->getMetaData()) line += " MD[[" + md + "]]";
      out.push_back(line);
    }
    return out;
  }
  size_t count(const std::string& line) const {
    std::vector<std::string> all = lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }

  FakeService* add(const std::string& name, std::vector<uint8_t> stages) {
    auto service = std::make_unique<FakeService>(name, std::move(stages), fJournal);
    FakeService* raw = service.get();
    fManager->registerService(std::move(service));
    return raw;
  }
  static void waitDone(const dispatch::GroupRef& group) {
    ASSERT_TRUE(group->wait(dispatch::Time::forever()));
  }
  // Blocks until the manager sits in one of its bounded waits.
  void waitForManagerToWait() { ASSERT_TRUE(fClock->waitForWaiters(1)); }
  dispatch::Nanos at(const std::string& what) const { return fJournal.timeOf(what, fOrigin); }
};

// The daemon's services in their registration order.
void addDaemonServices(ServiceManagerTest& t, std::function<FakeService*(const std::string&,
                                                                          std::vector<uint8_t>)> add) {
  (void)t;
  add("ziv", {kLoggingSystem});
  add("WdVemoServer", {kVemoServices});
  add("WdRestServer", {kVemoServices});
  add("DataServiceController", {kVemoServices});
  add("SystemDeterminationManager", {kShutdownBegin});
  add("PhoneServicesControl", {kShutdownBegin});
  add("PowerObserver", {kShutdownBegin});
  add("StopTelephony", {kBaseband});
}

TEST_F(ServiceManagerTest, BootstrapsAndStartsInRegistrationOrder) {
  addDaemonServices(*this, [this](const std::string& n, std::vector<uint8_t> s) { return add(n, s); });
  waitDone(fManager->bootstrap());
  EXPECT_THAT(fJournal.entries(),
              ElementsAre("bootstrap ziv", "bootstrap WdVemoServer", "bootstrap WdRestServer",
                          "bootstrap DataServiceController", "bootstrap SystemDeterminationManager",
                          "bootstrap PhoneServicesControl", "bootstrap PowerObserver",
                          "bootstrap StopTelephony", "start ziv", "start WdVemoServer",
                          "start WdRestServer", "start DataServiceController",
                          "start SystemDeterminationManager", "start PhoneServicesControl",
                          "start PowerObserver", "start StopTelephony"));
  EXPECT_THAT(lines(), ElementsAre("50 Bootstrap in progress MD[[bootstrap]]",
                                   "50 All services ready; Starting! MD[[start]]"));
}

TEST_F(ServiceManagerTest, StagesRunInAscendingOrderWithNotifyBeforePerform) {
  addDaemonServices(*this, [this](const std::string& n, std::vector<uint8_t> s) { return add(n, s); });
  waitDone(fManager->shutdown());
  std::vector<std::string> e = fJournal.entries();
  ASSERT_EQ(e.size(), 16u);
  // Within a stage the notify calls keep registration order; perform tasks run on a concurrent
  // queue, so only their stage is fixed.
  EXPECT_THAT(std::vector<std::string>(e.begin(), e.begin() + 3),
              ElementsAre("notify SystemDeterminationManager 0", "notify PhoneServicesControl 0",
                          "notify PowerObserver 0"));
  EXPECT_THAT(std::vector<std::string>(e.begin() + 3, e.begin() + 6),
              ::testing::UnorderedElementsAre("perform SystemDeterminationManager 0",
                                              "perform PhoneServicesControl 0",
                                              "perform PowerObserver 0"));
  EXPECT_THAT(std::vector<std::string>(e.begin() + 6, e.begin() + 9),
              ElementsAre("notify WdVemoServer 1", "notify WdRestServer 1",
                          "notify DataServiceController 1"));
  EXPECT_THAT(std::vector<std::string>(e.begin() + 12, e.end()),
              ElementsAre("notify StopTelephony 3", "perform StopTelephony 3", "notify ziv 5",
                          "perform ziv 5"));
  EXPECT_THAT(lines(),
              ElementsAre("50 Shutdown in progress MD[[shutdown]]",
                          "50 ---- Shutdown stage kShutdownBegin: Notify :: 3 interested parties",
                          "50   -- Shutdown stage kShutdownBegin: Perform :: ",
                          "50   -- Shutdown stage kShutdownBegin: Done.",
                          "50 ---- Shutdown stage kVemoServices: Notify :: 3 interested parties",
                          "50   -- Shutdown stage kVemoServices: Perform :: ",
                          "50   -- Shutdown stage kVemoServices: Done.",
                          "50 ---- Shutdown stage kBaseband: Notify :: 1 interested parties",
                          "50   -- Shutdown stage kBaseband: Perform :: ",
                          "50   -- Shutdown stage kBaseband: Done.",
                          "50 ---- Shutdown stage kLoggingSystem: Notify :: 1 interested parties",
                          "50   -- Shutdown stage kLoggingSystem: Perform :: ",
                          "50   -- Shutdown stage kLoggingSystem: Done."));
}

TEST_F(ServiceManagerTest, BootstrapWaitsForHoldsAtMostTwelveSeconds) {
  GroupHold kept;
  FakeService* slow = add("slow", {});
  slow->onBootstrap = [&kept](const dispatch::GroupRef& g) { kept = GroupHold(g); };
  add("other", {});
  dispatch::GroupRef done = fManager->bootstrap();
  waitForManagerToWait();
  fClock->advance(11s);
  EXPECT_EQ(at("start slow"), dispatch::Nanos(-1));
  fClock->advance(1s);
  waitDone(done);
  EXPECT_EQ(at("start slow"), 12s);
  EXPECT_EQ(at("start other"), 12s);
  EXPECT_THAT(lines(), ElementsAre("50 Bootstrap in progress MD[[bootstrap]]",
                                   "70 Bootstrap: TIME-OUT! proceeding anyway",
                                   "50 All services ready; Starting! MD[[start]]"));
}

TEST_F(ServiceManagerTest, StartsAsSoonAsTheLastBootstrapHoldIsDropped) {
  auto kept = std::make_shared<GroupHold>();
  FakeService* svc = add("rest", {});
  svc->onBootstrap = [kept](const dispatch::GroupRef& g) {
    *kept = GroupHold(g);
    dispatch::globalQueue()->after(3s, [kept] { kept->reset(); });
  };
  dispatch::GroupRef done = fManager->bootstrap();
  waitForManagerToWait();
  fClock->advance(3s);
  waitDone(done);
  EXPECT_EQ(at("start rest"), 3s);
  EXPECT_EQ(count("70 Bootstrap: TIME-OUT! proceeding anyway"), 0u);
}

// A notify hold of 20 s: the Notify wait times out after 12 s and Perform starts then.
TEST_F(ServiceManagerTest, NotifyHoldLongerThanTheLimitLetsPerformStartAfterTwelveSeconds) {
  GroupHold kept;
  FakeService* svc = add("holder", {kShutdownBegin});
  svc->onShutdown = [this, &kept](uint8_t, ShutdownStageGroups& groups) {
    kept = groups.holdNotify();
    Journal* j = &fJournal;
    groups.dispatchAfterGate(dispatch::globalQueue(), [j] { j->add("perform holder"); });
  };
  dispatch::GroupRef done = fManager->shutdown();
  waitForManagerToWait();
  fClock->advance(12s);
  waitDone(done);
  EXPECT_EQ(at("perform holder"), 12s);
  EXPECT_EQ(count("70    - Shutdown stage kShutdownBegin: Perform :: TIME-OUT! proceeding anyway"), 1u);
  kept.reset();
}

// A Perform task that never finishes delays the next stage by 12 s.
TEST_F(ServiceManagerTest, PerformThatNeverFinishesDelaysTheNextStageByTwelveSeconds) {
  auto kept = std::make_shared<GroupHold>();
  FakeService* stuck = add("stuck", {kShutdownBegin});
  Journal* j = &fJournal;
  stuck->onShutdown = [kept, j](uint8_t, ShutdownStageGroups& groups) {
    groups.dispatchAfterGateWithGroup(dispatch::globalQueue(), [kept, j](GroupHold hold) {
      *kept = hold;
      j->add("perform stuck");
    });
  };
  add("next", {kVemoServices});
  dispatch::GroupRef done = fManager->shutdown();
  waitForManagerToWait();
  fClock->advance(12s);
  waitDone(done);
  EXPECT_EQ(at("notify next 1"), 12s);
  EXPECT_EQ(count("70    - Shutdown stage kShutdownBegin: Perform :: TIME-OUT! proceeding anyway"), 1u);
  EXPECT_EQ(count("70    - Shutdown stage kVemoServices: Perform :: TIME-OUT! proceeding anyway"), 0u);
  fJournal.waitFor("perform stuck");
  kept->reset();
}

// A stage-3 function runs only after the Perform phases of stages 0 and 1 have finished or
// timed out.
TEST_F(ServiceManagerTest, StageThreeFunctionWaitsForEarlierPerformPhases) {
  auto hold0 = std::make_shared<GroupHold>();
  auto hold1 = std::make_shared<GroupHold>();
  auto keepPerform = [this](std::shared_ptr<GroupHold> slot, const std::string& name) {
    return [this, slot, name](uint8_t, ShutdownStageGroups& groups) {
      Journal* j = &fJournal;
      groups.dispatchAfterGateWithGroup(dispatch::globalQueue(), [slot, j, name](GroupHold h) {
        *slot = h;  // before the entry: the test releases the hold once it sees it
        j->add("perform " + name);
      });
    };
  };
  add("first", {kShutdownBegin})->onShutdown = keepPerform(hold0, "first");
  add("second", {kVemoServices})->onShutdown = keepPerform(hold1, "second");
  Journal* j = &fJournal;
  fManager->registerShutdownFunctor("StopTelephony", kBaseband, [j] { j->add("StopTelephony"); });
  dispatch::GroupRef done = fManager->shutdown();

  fJournal.waitFor("perform first");
  waitForManagerToWait();
  fClock->advance(12s);  // stage 0 Perform times out
  fJournal.waitFor("perform second");
  EXPECT_EQ(at("StopTelephony"), dispatch::Nanos(-1));
  fClock->advance(5s);
  hold1->reset();  // stage 1 Perform finishes at 17 s
  waitDone(done);
  EXPECT_EQ(at("StopTelephony"), 17s);
  EXPECT_THAT(fJournal.entries(), ElementsAre("notify first 0", "perform first", "notify second 1",
                                              "perform second", "StopTelephony"));
  hold0->reset();
}

TEST_F(ServiceManagerTest, StageAboveFiveRunsLast) {
  add("nine", {9});
  add("log", {kLoggingSystem});
  add("begin", {kShutdownBegin});
  waitDone(fManager->shutdown());
  EXPECT_THAT(fJournal.entries(), ElementsAre("notify begin 0", "perform begin 0", "notify log 5",
                                              "perform log 5", "notify nine 9", "perform nine 9"));
  EXPECT_EQ(count("50 ---- Shutdown stage ???: Notify :: 1 interested parties"), 1u);
  EXPECT_EQ(count("50   -- Shutdown stage ???: Done."), 1u);
  EXPECT_STREQ(shutdownStageName(9), "???");
  EXPECT_STREQ(shutdownStageName(3), "kBaseband");
}

TEST_F(ServiceManagerTest, ServiceNamingAStageTwiceIsShutDownTwice) {
  add("twice", {kVemoServices, kVemoServices});
  waitDone(fManager->shutdown());
  EXPECT_THAT(fJournal.entries(),
              ElementsAre("notify twice 1", "notify twice 1", "perform twice 1", "perform twice 1"));
}

// The registration hook sees each adapter's name as it is appended, in registration order,
// also for registrations no run follows.
std::mutex gRegisteredLock;
std::vector<std::string> gRegistered;
void recordRegistration(const std::string& name) {
  std::lock_guard<std::mutex> held(gRegisteredLock);
  gRegistered.push_back(name);
}

TEST_F(ServiceManagerTest, RegistrationHookSeesTheDaemonsServicesInRegistrationOrder) {
  ServiceManager::setRegistrationHookForTesting(&recordRegistration);
  addDaemonServices(*this, [this](const std::string& n, std::vector<uint8_t> s) { return add(n, s); });
  waitDone(fManager->shutdown());
  add("after shutdown", {kShutdownBegin});
  waitDone(fManager->bootstrap());  // queued behind the append
  ServiceManager::setRegistrationHookForTesting(nullptr);
  add("unobserved", {kShutdownBegin});
  waitDone(fManager->bootstrap());
  std::lock_guard<std::mutex> held(gRegisteredLock);
  EXPECT_THAT(gRegistered, ElementsAre("ziv", "WdVemoServer", "WdRestServer", "DataServiceController",
                                       "SystemDeterminationManager", "PhoneServicesControl", "PowerObserver",
                                       "StopTelephony", "after shutdown"));
}

// Registered after the bootstrap run was posted: neither bootstrapped nor started, but shut
// down. Registered after the shutdown run was posted: not shut down.
TEST_F(ServiceManagerTest, LateRegistrationsJoinOnlyTheRunsPostedAfterThem) {
  add("early", {kShutdownBegin});
  dispatch::GroupRef booted = fManager->bootstrap();
  add("late", {kShutdownBegin});
  waitDone(booted);
  dispatch::GroupRef stopped = fManager->shutdown();
  add("too late", {kShutdownBegin});
  waitDone(stopped);
  EXPECT_THAT(fJournal.entries(),
              ElementsAre("bootstrap early", "start early", "notify early 0", "notify late 0",
                          ::testing::_, ::testing::_));
}

// The adapters forward to their objects; FunctorShutdownService runs its function behind the
// gate on the global queue.
struct FakeObject {
  std::string getName() const { return "ziv"; }
  std::vector<uint8_t> getShutdownStages() const { return {kLoggingSystem}; }
  void bootstrap(GroupHold hold) { bootHold = std::move(hold); }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups) {
    shutStage = stage;
    notifyHold = groups.holdNotify();
  }
  GroupHold bootHold;
  GroupHold notifyHold;
  int shutStage = -1;
};

TEST_F(ServiceManagerTest, AdaptersForwardToTheirObjects) {
  auto object = std::make_shared<FakeObject>();
  ServiceManager::FullService<FakeObject> full(object);
  EXPECT_EQ(full.getName(), "ziv");
  EXPECT_THAT(full.getShutdownStages(), ElementsAre(kLoggingSystem));
  dispatch::GroupRef group = dispatch::Group::create();
  full.bootstrap(group);
  EXPECT_FALSE(group->isEmpty());
  object->bootHold.reset();
  EXPECT_TRUE(group->isEmpty());

  ServiceManager::ShutdownService<FakeObject> shut(object);
  shut.bootstrap(group);
  EXPECT_TRUE(group->isEmpty());
  dispatch::GroupRef n = dispatch::Group::create(), g = dispatch::Group::create(),
                     p = dispatch::Group::create();
  {
    ShutdownStageGroups groups(n, g, p);
    shut.shutdown(kLoggingSystem, groups);
  }
  EXPECT_EQ(object->shutStage, kLoggingSystem);
  EXPECT_FALSE(n->isEmpty());
  object->notifyHold.reset();
  EXPECT_TRUE(n->isEmpty() && g->isEmpty() && p->isEmpty());
}

TEST(GroupHoldTest, CopiesEnterAgainAndEachLeavesOnce) {
  dispatch::GroupRef g = dispatch::Group::create();
  {
    GroupHold a(g);
    GroupHold b = a;
    GroupHold c = std::move(b);
    a.reset();
    EXPECT_FALSE(g->isEmpty());
  }
  EXPECT_TRUE(g->isEmpty());
}

}  // namespace
