// The agent interface observer on real path evaluators: the machine's loopback interface with
// the agents' real registry, and an Internet agent on a veth end "pdp_ip0" in a private network
// namespace, end to end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgent.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceAvailabilityObserver.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionAgentInterfaceObserver.h"
#include "ZIV/Modules/Data/Source/DataConnectionAgent/DataConnectionNetworkAgent.h"

namespace {

// Checks how the interface observer turns two path evaluations, one of the interface itself and
// one bound to an agent class, into a single available or unavailable report. Naming an interface
// starts both evaluations; their results come in on the path layer's queue and end in a receiver
// that keeps them in order under a lock. Because that happens on another thread, the tests either
// hold the queue while they look at the starting state or wait for deliveries before they compare.
// The last test replaces the loopback interface by a veth pair and puts the complete Internet
// agent on top.
const nethrel::AgentClass kObservedClass("Cellular", "ObserverTest");
// The domain alone is filled in, which is enough for an interface path but leaves the observer no
// agent to look for.
const nethrel::AgentClass kNoTypeClass("Cellular", "");

// Shares its class with the observer under test, so registering it is what makes the agent-bound
// evaluation succeed.
class TestAgent : public nethrel::NetworkAgent {
 public:
  const nethrel::AgentClass& agentClass() const override { return kObservedClass; }
  std::string agentDescription() const override { return "observer test"; }
};

// The agent's side: every report, in order.
class Reports : public DataConnectionAgentInterfaceAvailabilityObserver {
 public:
  // The lock is released before the notification, so a woken waiter does not run straight into it.
  void handleInterfaceAvailabilityChanged(bool available) override {
    {
      std::lock_guard<std::mutex> held(fLock);
      fReports.push_back(available);
    }
    fChanged.notify_all();
  }
  // Hands out a copy, since further reports may be appended from the path layer's thread while the
  // caller compares.
  std::vector<bool> all() {
    std::lock_guard<std::mutex> held(fLock);
    return fReports;
  }
  // Waits until the latest report is `value`.
  bool waitForLast(bool value) {
    // Looks at the latest report, not at the history: a value already there ends the wait at once,
    // and one that was overwritten in the meantime does not count. Gives false after 20 seconds.
    std::unique_lock<std::mutex> held(fLock);
    return fChanged.wait_for(held, std::chrono::seconds(20),
                             [&] { return !fReports.empty() && fReports.back() == value; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<bool> fReports;
};

class ObserverTest : public ::testing::Test {
 protected:
  // The class is passed by address as well, so it has to outlive the observer, as the constants at
  // namespace scope do.
  std::unique_ptr<DataConnectionAgentInterfaceObserver> make(const nethrel::AgentClass& c) {
    return std::make_unique<DataConnectionAgentInterfaceObserver>(&fReports, c.domain(), c.type(), &c, kLogName, kUuid);
  }
  // The path layer's queue held while `f` runs, so no report comes in between.
  void withReportsHeld(const std::function<void()>& f) {
    // The block on the queue uses these locals by reference, so it has to be finished before this
    // function returns. What runs in between must not wait for the path queue itself, or both
    // sides would hang.
    std::mutex lock;
    std::condition_variable cond;
    bool holding = false, release = false;
    nethrel::pathQueue()->async([&] {
      // Waiting on the condition gives the lock up but keeps the queue's thread busy, which is
      // what holds the reports back.
      std::unique_lock<std::mutex> held(lock);
      holding = true;
      cond.notify_all();
      cond.wait(held, [&] { return release; });
    });
    {
      std::unique_lock<std::mutex> held(lock);
      // Without this wait the caller's function could run before the block has started, and a
      // report could still slip in.
      cond.wait(held, [&] { return holding; });
    }
    f();
    {
      std::lock_guard<std::mutex> held(lock);
      release = true;
    }
    cond.notify_all();
    // On return the reports that were held back have been delivered, so callers can compare right
    // away.
    nethrel::waitForDeliveries();
  }

  static constexpr const char* kLogName = "Connection:ObserverTest";
  static constexpr const char* kUuid = "0A0B0C0D-0000-4000-8000-000000000001";
  const std::string kUpdateLogger = std::string(kLogName) + ":-[DataConnectionAgentInterfaceObserver doUpdateInterface:]";
  const std::string kObserveLogger =
      std::string(kLogName) + ":-[DataConnectionAgentInterfaceObserver observeValueForKeyPath:ofObject:change:context:]";
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  // Observers are given its address; they are locals of the test bodies and so are gone before the
  // fixture's members.
  Reports fReports;
};

TEST_F(ObserverTest, BothFlagsStartFalseAndEachEvaluatorReports) {
  auto observer = make(kObservedClass);
  withReportsHeld([&] {
    observer->doUpdateInterface("lo");
    // Nothing can have been evaluated yet, so these are the values the observer starts with and
    // not a result for the interface.
    EXPECT_FALSE(observer->pathAvailable());
    EXPECT_FALSE(observer->agentAvailable());
  });
  // One report per evaluator: the interface path is satisfied, the agent is not on it.
  EXPECT_EQ(fReports.all(), (std::vector<bool>{false, false}));
  // The path is satisfied, yet both reports above were false: a report is true only when the path
  // and the agent are available together.
  EXPECT_TRUE(observer->pathAvailable());
  EXPECT_FALSE(observer->agentAvailable());
  EXPECT_EQ(fLogs.texts(kUpdateLogger),
            (std::vector<std::string>{
                std::string("NqAgent ") + kUuid +
                    " DataConnectionAgentInterfaceObserver path domain = Cellular, type = ObserverTest: updating "
                    "interface to lo",
                std::string("NqAgent ") + kUuid +
                    " DataConnectionAgentInterfaceObserver agent domain = Cellular, type = ObserverTest: updating "
                    "interface to lo"}));
  const auto observed = fLogs.texts(kObserveLogger);
  const std::string interfaceLine = std::string("NqAgent ") + kUuid +
                                    " Observe: DataConnectionAgentInterfaceObserver agent domain = Cellular, type = "
                                    "ObserverTest: check agent = 0, check satisfied path = 1, status = 1";
  const std::string agentLine = std::string("NqAgent ") + kUuid +
                                " Observe: DataConnectionAgentInterfaceObserver agent domain = Cellular, type = "
                                "ObserverTest: check agent = 0, check satisfied path = 1";
  // The order matters: the interface's result comes first and carries a status, the agent's result
  // follows without one.
  EXPECT_EQ(observed, (std::vector<std::string>{interfaceLine, agentLine}));
  for (const auto& line : fLogs.capture().linesOf(kObserveLogger)) EXPECT_EQ(line.level, 40);

  // The agent on the interface: both together report true; off it again, false.
  auto agent = std::make_shared<TestAgent>();
  nethrel::AgentRegistration registration(kObservedClass);
  ASSERT_TRUE(registration.registerNetworkAgent(agent));
  ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("lo"));
  // The latest report is still false at this point, so the wait cannot end on an old value.
  ASSERT_TRUE(fReports.waitForLast(true));
  EXPECT_TRUE(observer->agentAvailable());
  ASSERT_TRUE(registration.removeNetworkAgentFromInterfaceNamed("lo"));
  ASSERT_TRUE(fReports.waitForLast(false));

  // An agent on an interface whose path is not satisfied is not available either.
  ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("nosuch7"));
  // The registry accepts the agent on an interface that does not exist, which gives an agent that
  // is present without a satisfied path.
  withReportsHeld([&] { observer->doUpdateInterface("nosuch7"); });
  nethrel::waitForDeliveries();
  EXPECT_FALSE(observer->pathAvailable());
  EXPECT_FALSE(fReports.all().back());
}

// The agent sits on the interface, but an observer with an empty type cannot match it. It still
// makes two reports, and both are false although the path is available.
TEST_F(ObserverTest, WithoutAnAgentTypeItAlwaysReportsFalse) {
  auto observer = make(kNoTypeClass);
  auto agent = std::make_shared<TestAgent>();
  nethrel::AgentRegistration registration(kObservedClass);
  ASSERT_TRUE(registration.registerNetworkAgent(agent));
  ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("lo"));
  withReportsHeld([&] { observer->doUpdateInterface("lo"); });
  EXPECT_TRUE(observer->pathAvailable());
  EXPECT_FALSE(observer->agentAvailable());
  EXPECT_EQ(fReports.all(), (std::vector<bool>{false, false}));
  const auto updates = fLogs.texts(kUpdateLogger);
  ASSERT_EQ(updates.size(), 2u);
  // The first update line belongs to the interface path, which does not need the type; the second
  // is the agent's and says why it is skipped.
  EXPECT_EQ(updates[1], std::string("NqAgent ") + kUuid + " DataConnectionAgentInterfaceObserver domain or type empty");
  EXPECT_TRUE(fLogs.has(kObserveLogger,
                        std::string("NqAgent ") + kUuid + " Observe: DataConnectionAgentInterfaceObserver agentType is empty"));
}

// Interface changes racing with registry changes, then the observer's end: no report waits for
// the lock that a change holds while it stops the old evaluators, and none outlives the observer.
TEST_F(ObserverTest, InterfaceChangesAmidReportsNeitherHangNorOutliveTheObserver) {
  auto observer = make(kObservedClass);
  std::atomic<bool> stop{false};
  // Puts the agent on the interface and takes it off without pause, so results arrive while the
  // main thread is swapping evaluators.
  std::thread churn([&] {
    auto agent = std::make_shared<TestAgent>();
    nethrel::AgentRegistration registration(kObservedClass);
    registration.registerNetworkAgent(agent);
    while (!stop) {
      registration.addNetworkAgentToInterfaceNamed("lo");
      registration.removeNetworkAgentFromInterfaceNamed("lo");
    }
  });
  // Odd rounds name the loopback interface and even ones a missing interface; the last round is
  // 199, so it ends on the loopback interface.
  for (int i = 0; i < 200; ++i) observer->doUpdateInterface(i % 2 ? "lo" : "nosuch7");
  stop = true;
  churn.join();
  nethrel::waitForDeliveries();
  EXPECT_GE(fReports.all().size(), 2u);  // at least the last interface's two evaluators
  // A second burst leaves results possibly still on their way when the observer is destroyed right
  // after it.
  for (int i = 0; i < 20; ++i) observer->doUpdateInterface(i % 2 ? "lo" : "nosuch7");
  observer.reset();
  // Counted after the observer's end, so the forced evaluation below must add nothing to it.
  const size_t reports = fReports.all().size();
  nethrel::testing::reevaluate();
  nethrel::waitForDeliveries();
  EXPECT_EQ(fReports.all().size(), reports);
}

// The Internet agent on a veth end "pdp_ip0": down, not satisfied; up with 10.9.0.1/32,
// satisfied; the agent added to it makes the agent-bound path use it, and the active agent
// publishes its one update.
TEST_F(ObserverTest, TheInternetAgentOnARealInterfacePublishesOnceItIsSeen) {
  WDTEST_IN_PRIVATE_NETNS();
  // The far end is brought up first, because a veth end has a carrier only while its peer is up
  // too. The near end stays down, which is the starting state the test needs.
  ASSERT_TRUE(wdtest::sh("ip link add pdp_ip0 type veth peer name far0 && ip link set far0 up"));
  // The bare observer first: the interface path alone.
  auto observer = make(kObservedClass);
  withReportsHeld([&] { observer->doUpdateInterface("pdp_ip0"); });
  EXPECT_FALSE(observer->pathAvailable());
  ASSERT_TRUE(wdtest::sh("ip link set pdp_ip0 up && ip addr add 10.9.0.1/32 dev pdp_ip0"));
  ASSERT_TRUE(fLogs.capture().waitForLine(
      kObserveLogger, std::string("NqAgent ") + kUuid +
                          " Observe: DataConnectionAgentInterfaceObserver agent domain = Cellular, type = ObserverTest: "
                          "check agent = 0, check satisfied path = 1, status = 1"));
  EXPECT_TRUE(observer->pathAvailable());
  observer.reset();

  // The real Internet agent.
  ASSERT_TRUE(wdtest::sh("ip link set pdp_ip0 down"));
  dispatch::QueueRef queue = dispatch::createSerialQueue("Connection:netns");
  std::unique_ptr<DataConnectionAgent> agent;
  // The agent is made, driven and destroyed on its own serial queue throughout.
  queue->sync([&] { agent = std::make_unique<DataConnectionAgent>(kDataConnectionInternet, "Connection:Internet", queue); });
  const std::string name = "Connection:Internet";
  queue->sync([&] { agent->updateAgentState(false, true, "pdp_ip0"); });
  // Active while the interface is down: the state is taken over, but publication has to wait for
  // the platform's report.
  queue->sync([&] { agent->updateAgentState(true, true, "pdp_ip0"); });
  nethrel::waitForDeliveries();
  // Two stages are drained in order: first the path layer's deliveries, then the work they put on
  // the agent's queue. The other way round could miss the last of it.
  queue->sync([] {});
  // Forgets the calls made while setting up, so that the list compared at the end holds just what
  // bringing the interface up caused.
  nethrel::testing::clearCalls();
  EXPECT_EQ(fLogs.texts(name + ":setInterfaceAvailability").size(), 0u);

  ASSERT_TRUE(wdtest::sh("ip link set pdp_ip0 up"));
  const std::string uuid = agent->agent()->agentUUIDString();
  ASSERT_TRUE(fLogs.capture().waitForLine(name + ":setInterfaceAvailability",
                                          "NqAgent " + uuid + ": interface available 1\n"));
  ASSERT_TRUE(fLogs.capture().waitForLine(name + ":updateAgent", "Updating NqAgent " + uuid));
  nethrel::waitForDeliveries();
  queue->sync([] {});
  std::vector<std::string> calls;
  for (const auto& c : nethrel::testing::calls()) calls.push_back(c.text());
  // Exactly one entry: a repeated report of the same availability must not publish again.
  EXPECT_EQ(calls, std::vector<std::string>{"update Internet"});
  bool active = false;
  for (const auto& line : nethrel::dumpRegistry())
    if (line.rfind("Agent Cellular/Internet ", 0) == 0) active = line.find("active=true") != std::string::npos;
  EXPECT_TRUE(active);
  queue->sync([&] { agent.reset(); });
}

}  // namespace
