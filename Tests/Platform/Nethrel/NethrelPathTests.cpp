// Path evaluation: on the machine's loopback interface with the agents' real registry, and on
// veth interfaces in a private network namespace (the interface path, the default path).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Tests/Support/NetnsTestRun.h"

namespace {

// PlainAgent reports this class and onInterface() requires its domain and type, so the agent and
// the requirement match by construction.
const nethrel::AgentClass kPathClass("Cellular", "PathTest");

class PlainAgent : public nethrel::NetworkAgent {
 public:
  const nethrel::AgentClass& agentClass() const override { return kPathClass; }
  std::string agentDescription() const override { return "path test"; }
};

// What one observation delivered, and on which queue.
struct Deliveries {
  // Guards the members below: the observer fills them during a delivery while the test's thread
  // reads them.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<nethrel::Path> paths;
  std::vector<void*> contexts;
  bool offQueue = false;

  // The lambda writes into this object, so each observation in these tests gets a Deliveries of
  // its own; sharing one would mix their paths and counts.
  nethrel::PathEvaluator::Observer observer() {
    return [this](const nethrel::PathEvaluator& e, const nethrel::Path& path, void* context) {
      {
        std::lock_guard<std::mutex> held(lock);
        // Two rules share the flag: the observer runs on the path queue, and the evaluator's own
        // path() already equals the path being delivered.
        if (!nethrel::pathQueue()->isCurrent() || !(e.path() == path)) offQueue = true;
        paths.push_back(path);
        contexts.push_back(context);
      }
      changed.notify_all();
    };
  }
  // Waits for a delivered path that `match` accepts; false after 20 s.
  bool waitFor(const std::function<bool(const nethrel::Path&)>& match) {
    std::unique_lock<std::mutex> held(lock);
    // The predicate is tested before sleeping, and it scans the whole history, so a path delivered
    // before this call counts too. With unsatisfied, satisfied, unsatisfied recorded, waiting for
    // a satisfied path returns at once. A test that means the current state must also compare the
    // address with paths.back().
    return changed.wait_for(held, std::chrono::seconds(20), [&] {
      for (auto& p : paths)
        if (match(p)) return true;
      return false;
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> held(lock);
    return paths.size();
  }
  nethrel::Path last() {
    std::lock_guard<std::mutex> held(lock);
    // Before the first delivery this is a default-constructed Path, not an error.
    return paths.empty() ? nethrel::Path{} : paths.back();
  }
};

bool satisfied(const nethrel::Path& p) { return p.status == nethrel::PathStatus::kSatisfied; }

std::shared_ptr<nethrel::PathEvaluator> onInterface(const std::string& name, bool withAgent) {
  nethrel::PathParameters parameters;
  // Set even when the name is empty. That is a different request from leaving the field unset,
  // which asks for the default path.
  parameters.requiredInterface = name;
  if (withAgent) parameters.requiredAgent = nethrel::AgentRequirement{kPathClass.domain(), kPathClass.type()};
  return nethrel::PathEvaluator::create(parameters);
}

TEST(NethrelPath, TheInitialDeliveryCarriesTheContextOnTheLayersQueue) {
  auto evaluator = onInterface("lo", false);
  EXPECT_TRUE(satisfied(evaluator->path())) << evaluator->path().description();
  EXPECT_EQ(evaluator->path().interfaceType, nethrel::kInterfaceTypeLoopback);
  Deliveries d;
  int context = 0;
  const auto id = evaluator->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, &context,
                                         d.observer());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(d.waitFor(satisfied));
  // Flushes what is still queued, so that the comparison with a single context below would also
  // catch a second delivery.
  nethrel::waitForDeliveries();
  std::lock_guard<std::mutex> held(d.lock);
  EXPECT_EQ(d.contexts, std::vector<void*>{&context});
  EXPECT_FALSE(d.offQueue);
  EXPECT_EQ(d.paths[0].interfaceName, "lo");

  // Only "path" is observable.
  EXPECT_EQ(evaluator->addObserver("status", nethrel::kObservingInitial, nullptr, d.observer()), 0u);
  evaluator->removeObserver(id);
}

// An empty name is no interface, not the default path.
TEST(NethrelPath, AMissingInterfaceIsUnsatisfiedAndNamed) {
  for (const char* name : {"nosuch9", ""}) {
    auto evaluator = onInterface(name, false);
    const nethrel::Path p = evaluator->path();
    EXPECT_EQ(p.status, nethrel::PathStatus::kUnsatisfied) << name;
    // The requested name is kept in the path although nothing was found; the index 0 is what tells
    // a missing interface from one that exists but is down.
    EXPECT_EQ(p.interfaceName, name);
    EXPECT_EQ(p.interfaceIndex, 0) << name;
    EXPECT_TRUE(p.agents.empty()) << name;
  }
}

// The agent-bound path is satisfied and uses the class only while an agent of it is registered
// and added to the interface; the plain path does not need one.
TEST(NethrelPath, TheAgentBoundPathFollowsTheRegistry) {
  auto plain = onInterface("lo", false);
  auto bound = onInterface("lo", true);
  EXPECT_TRUE(satisfied(plain->path()));
  EXPECT_FALSE(satisfied(bound->path()));
  EXPECT_FALSE(bound->path().usesAgentClass(kPathClass));
  Deliveries d, initialOnly;
  bound->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr, d.observer());
  // Without kObservingNew this observer gets the first path and none of the later changes, hence
  // the count of 1 at the end although the bound path changes several times.
  bound->addObserver("path", nethrel::kObservingInitial, nullptr, initialOnly.observer());
  ASSERT_TRUE(d.waitFor([](const nethrel::Path& p) { return !satisfied(p); }));

  auto agent = std::make_shared<PlainAgent>();
  {
    // Lives in a block of its own, because its destruction is the last change the test waits for.
    nethrel::AgentRegistration registration(kPathClass);
    ASSERT_TRUE(registration.registerNetworkAgent(agent));
    EXPECT_FALSE(bound->path().usesAgentClass(kPathClass));  // registered, not on the interface
    ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("lo"));
    ASSERT_TRUE(d.waitFor([](const nethrel::Path& p) { return satisfied(p) && p.usesAgentClass(kPathClass); }));
    ASSERT_TRUE(registration.removeNetworkAgentFromInterfaceNamed("lo"));
    // The address comparison works because waitFor passes the stored elements by reference and
    // holds the lock that guards d.paths. It is needed here: the first delivery was unsatisfied as
    // well and would match at once, before the removal had any effect.
    ASSERT_TRUE(d.waitFor([&](const nethrel::Path& p) { return &p == &d.paths.back() && !satisfied(p); }));
    ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("lo"));
    ASSERT_TRUE(d.waitFor([&](const nethrel::Path& p) { return &p == &d.paths.back() && satisfied(p); }));
  }  // the registration's end takes it away
  ASSERT_TRUE(d.waitFor([&](const nethrel::Path& p) { return &p == &d.paths.back() && !satisfied(p); }));
  nethrel::waitForDeliveries();
  EXPECT_EQ(initialOnly.count(), 1u);
  EXPECT_TRUE(satisfied(plain->path()));
}

// Removing an observation under a lock its observer is waiting for returns, and the running
// delivery finishes afterwards; nothing is delivered after that.
TEST(NethrelPath, RemovingDoesNotWaitForADeliveryBlockedOnTheCallersLock) {
  auto bound = onInterface("lo", true);
  std::mutex ownerLock;
  std::atomic<int> entered{0}, finished{0};
  const auto id = bound->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr,
                                     [&](const nethrel::PathEvaluator&, const nethrel::Path&, void*) {
                                       // Counted before the lock while finished is counted after
                                       // it, so entered at 2 with finished at 1 means that a
                                       // delivery is waiting for ownerLock.
                                       ++entered;
                                       std::lock_guard<std::mutex> held(ownerLock);
                                       ++finished;
                                     });
  nethrel::waitForDeliveries();
  // The initial delivery must be through before the lock is taken below; from here on, a second
  // entry can only come from the agent's change.
  ASSERT_EQ(finished, 1);
  {
    // Taken before the agent is added, so that the delivery this causes has to block. The
    // registration is declared later and therefore ends first, still under the lock, but by then
    // the observer is removed and the change is not delivered to it.
    std::unique_lock<std::mutex> held(ownerLock);
    auto agent = std::make_shared<PlainAgent>();
    nethrel::AgentRegistration registration(kPathClass);
    ASSERT_TRUE(registration.registerNetworkAgent(agent));
    ASSERT_TRUE(registration.addNetworkAgentToInterfaceNamed("lo"));
    while (entered < 2) nethrel::testing::reevaluate(), std::this_thread::yield();
    bound->removeObserver(id);  // returns though the delivery waits for ownerLock
  }
  nethrel::waitForDeliveries();
  // The delivery that was already running is completed, not dropped: once the block releases the
  // lock, finished goes from 1 to 2.
  EXPECT_EQ(finished, 2);
  nethrel::testing::reevaluate();
  nethrel::waitForDeliveries();
  // The agent is gone by now, so the path has changed again, yet a removed observer is not entered
  // a third time.
  EXPECT_EQ(entered, 2);
}

// Real interfaces: a veth end "pdp_ip0" and one "en0", in a namespace of their own. A link counts
// as up with IFF_UP and a carrier (IFF_RUNNING).
TEST(NethrelPath, InterfaceAndDefaultPathsOnRealInterfaces) {
  // Has to come before the ip commands, which would otherwise create and change interfaces in the
  // machine's own namespace.
  WDTEST_IN_PRIVATE_NETNS();
  ASSERT_TRUE(wdtest::sh("ip link set lo up"));
  ASSERT_TRUE(wdtest::sh("ip link add pdp_ip0 type veth peer name far0"));
  ASSERT_TRUE(wdtest::sh("ip link add en0 type veth peer name far1"));
  auto pdp = onInterface("pdp_ip0", false);
  // No required interface at all: this evaluator follows the default route instead of a name.
  nethrel::PathParameters none;
  auto fallback = nethrel::PathEvaluator::create(none);
  Deliveries p, f;
  pdp->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr, p.observer());
  fallback->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr, f.observer());
  // The interface exists but is down, so the path is unsatisfied with a real index, unlike the
  // index 0 of a missing interface.
  ASSERT_TRUE(p.waitFor([](const nethrel::Path& x) { return !satisfied(x) && x.interfaceIndex > 0; }));
  // Both interfaces are veth ends, yet this one is expected as cellular and en0 further down as
  // wired, so the kind of link cannot be what decides the type.
  EXPECT_EQ(p.last().interfaceType, nethrel::kInterfaceTypeCellular);
  ASSERT_TRUE(f.waitFor([](const nethrel::Path& x) { return !satisfied(x) && x.interfaceName.empty(); }));

  // Up with only its link-local IPv6 address: not yet.
  ASSERT_TRUE(wdtest::sh("ip link set far0 up && ip link set pdp_ip0 up"));
  ASSERT_TRUE(wdtest::sh("ip -6 addr add fe80::9/64 dev pdp_ip0 nodad"));
  nethrel::waitForDeliveries();
  // No change is expected here, so there is no delivery to wait for. The queue is flushed, an
  // evaluation is forced and the queue is flushed again, so that the check sees a result that
  // takes the link-local address into account.
  nethrel::testing::reevaluate();
  nethrel::waitForDeliveries();
  EXPECT_FALSE(satisfied(pdp->path())) << pdp->path().description();
  // An IPv4 address is enough for an interface path, even a /32 with no route through it. The
  // plain wait for satisfied will do, as no earlier path of this observation was satisfied.
  ASSERT_TRUE(wdtest::sh("ip addr add 10.9.0.1/32 dev pdp_ip0"));
  ASSERT_TRUE(p.waitFor(satisfied));
  ASSERT_TRUE(wdtest::sh("ip addr del 10.9.0.1/32 dev pdp_ip0"));
  ASSERT_TRUE(p.waitFor([&](const nethrel::Path& x) { return &x == &p.paths.back() && !satisfied(x); }));
  // A unique local address counts where the link-local one did not. The nodad option skips
  // duplicate address detection, so the address is usable at once.
  ASSERT_TRUE(wdtest::sh("ip -6 addr add fd00:9::1/64 dev pdp_ip0 nodad"));
  ASSERT_TRUE(p.waitFor([&](const nethrel::Path& x) { return &x == &p.paths.back() && satisfied(x); }));
  ASSERT_TRUE(wdtest::sh("ip link set pdp_ip0 down"));
  ASSERT_TRUE(p.waitFor([&](const nethrel::Path& x) { return &x == &p.paths.back() && !satisfied(x); }));
  // Linux drops the IPv6 addresses of a link that is taken down, so the address has to be added
  // again. The default route in the IPv6 step below needs its prefix.
  ASSERT_TRUE(wdtest::sh("ip link set pdp_ip0 up && ip -6 addr add fd00:9::1/64 dev pdp_ip0 nodad"));

  // The default path: the lowest IPv4 metric whose link is up, else IPv6.
  ASSERT_TRUE(wdtest::sh("ip addr add 10.9.0.1/24 dev pdp_ip0 && ip route add default via 10.9.0.2 dev pdp_ip0 metric 100"));
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) { return x.interfaceName == "pdp_ip0" && satisfied(x); }));
  ASSERT_TRUE(wdtest::sh("ip link set far1 up && ip link set en0 up && ip addr add 10.8.0.1/24 dev en0"));
  // Metric 50 beats the 100 of the route through pdp_ip0, so the default path moves to en0 while
  // both links are up.
  ASSERT_TRUE(wdtest::sh("ip route add default via 10.8.0.2 dev en0 metric 50"));
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) { return &x == &f.paths.back() && x.interfaceName == "en0"; }));
  EXPECT_EQ(f.last().interfaceType, nethrel::kInterfaceTypeWired);
  // Changes the type of en0 without touching its link or routes; the observer must still get a new
  // path for it.
  nethrel::testing::setWifiInterface("en0", true);
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) {
    return &x == &f.paths.back() && x.usesInterfaceType(nethrel::kInterfaceTypeWifi);
  }));
  nethrel::testing::setWifiInterface("en0", false);
  ASSERT_TRUE(wdtest::sh("ip link set far1 down"));  // en0 loses its carrier; its route stays
  // The metric 50 route is still in the table but is passed over for want of a carrier, which
  // leaves the metric 100 route through pdp_ip0.
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) { return &x == &f.paths.back() && x.interfaceName == "pdp_ip0"; }));
  ASSERT_TRUE(wdtest::sh("ip route del default dev pdp_ip0 && ip -6 route add default via fd00:9::2 dev pdp_ip0"));
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) {
    return &x == &f.paths.back() && x.interfaceName == "pdp_ip0" && satisfied(x);
  }));
  ASSERT_TRUE(wdtest::sh("ip -6 route del default dev pdp_ip0"));
  // The IPv4 route through en0 still exists, but its link has no carrier. With no usable route in
  // either family the path has an empty name again, as at the start.
  ASSERT_TRUE(f.waitFor([&](const nethrel::Path& x) { return &x == &f.paths.back() && x.interfaceName.empty(); }));
}

}  // namespace
