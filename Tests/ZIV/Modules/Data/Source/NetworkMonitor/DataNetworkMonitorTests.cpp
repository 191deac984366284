// The data network monitor: its answers before and after its observer exists, the default path
// it follows on veth interfaces in a private network namespace (one marked Wi-Fi), the event
// "dataWifiAvailable", reports without a change or after the monitor's end, and the holder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Nethrel/NethrelPath.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/DataPathEvents.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/ZIV/Modules/Data/Source/WifiAvailabilityEvents.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Source/DataNetworkMonitor.h"
#include "ZIV/Modules/Data/Source/NetPathObserver.h"

namespace {

using WifiEvents = wdtest::data::WifiAvailabilityEvents;
using Fired = WifiEvents::Fired;

class NetworkMonitorTest : public ::testing::Test {
 protected:
  // Every report the path layer has started has ended, and what it posted has run.
  void settle(const std::shared_ptr<DataNetworkMonitor>& monitor) {
    nethrel::waitForDeliveries();
    monitor->executeSync([] {});
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(NetworkMonitorTest, BeforeItsObserverExistsItAnswersFalseAndEmpty) {
  auto monitor = DataNetworkMonitor::create();
  EXPECT_EQ(monitor->getName(), "DataNetworkMonitor");
  EXPECT_EQ(monitor->getQueue()->label(), "DataNetworkMonitor");
  EXPECT_FALSE(monitor->isWifiAvailable());
  EXPECT_EQ(monitor->getInterfaceName(), "");
  monitor->start();
  settle(monitor);
  const auto lines = fLogs.capture().linesOf("DATA.wifi");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "NetPathObserver created");
  EXPECT_EQ(lines[0].level, 20);
  EXPECT_TRUE(monitor->executeSync([&] { return monitor->observer_sync() != nullptr; }));
}

// Reports without a change of Wi-Fi use emit nothing; one after the monitor's end is dropped.
TEST_F(NetworkMonitorTest, RepeatedReportsEmitNothingAndLateOnesAreDropped) {
  WifiEvents events;
  auto monitor = DataNetworkMonitor::create();
  monitor->start();
  settle(monitor);
  const auto evaluator = monitor->executeSync([&] { return monitor->observer_sync()->evaluator(); });
  ASSERT_TRUE(evaluator);
  // The first report emits only where the machine's default path uses Wi-Fi; the repeats never.
  const size_t first = events.all().size();
  for (int i = 0; i < 3; ++i)
    monitor->executeSync([&] { monitor->observer_sync()->observeValueForKeyPath("path", *evaluator, nullptr); });
  settle(monitor);
  EXPECT_EQ(events.all().size(), first);
  EXPECT_GE(fLogs.capture().linesOf("DATA.wifi").size(), 4u);  // created, then a "Path:" line per report

  // An observer whose monitor has gone drops the report.
  std::weak_ptr<DataNetworkMonitor> gone = monitor;
  hvu::TrackedLogger logger("DATA.wifi", "DATA.wifi");
  monitor.reset();
  auto orphan = NetPathObserver::initWithMonitor(gone, &logger);
  ASSERT_TRUE(orphan);
  orphan->observeValueForKeyPath("path", *evaluator, nullptr);
  EXPECT_EQ(events.all().size(), first);
}

TEST_F(NetworkMonitorTest, AskingOnItsOwnQueueStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto monitor = DataNetworkMonitor::create();
  EXPECT_DEATH(monitor->executeSync([&] { return monitor->isWifiAvailable(); }), "");
}

// Veth ends "en0" (marked Wi-Fi, metric 50) and "pdp_ip0" (metric 100) in a private namespace.
TEST_F(NetworkMonitorTest, FollowsTheDefaultRouteOntoAndOffWifi) {
  WDTEST_IN_PRIVATE_NETNS();
  ASSERT_TRUE(wdtest::sh("ip link add en0 type veth peer name far0 && ip link add pdp_ip0 type veth peer name far1"));
  ASSERT_TRUE(wdtest::sh("ip link set far0 up && ip link set far1 up && ip link set en0 up && ip link set pdp_ip0 up"));
  ASSERT_TRUE(wdtest::sh("ip addr add 10.8.0.1/24 dev en0 && ip addr add 10.9.0.1/24 dev pdp_ip0"));
  nethrel::testing::setWifiInterface("en0", true);
  ASSERT_TRUE(wdtest::sh("ip route add default via 10.8.0.2 dev en0 metric 50"));
  ASSERT_TRUE(wdtest::sh("ip route add default via 10.9.0.2 dev pdp_ip0 metric 100"));
  nethrel::waitForDeliveries();

  WifiEvents events;
  auto monitor = DataNetworkMonitor::create();
  monitor->start();
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(events.all()[0], Fired(true, {"en0"}));
  EXPECT_TRUE(fLogs.capture().waitForLine("evt", "Firing event 'dataWifiAvailable': with params= 1, {en0}"));
  EXPECT_TRUE(monitor->isWifiAvailable());
  EXPECT_EQ(monitor->getInterfaceName(), "en0");

  // Reports while Wi-Fi stays in use emit nothing; nor does a route change that keeps it.
  const auto evaluator = monitor->executeSync([&] { return monitor->observer_sync()->evaluator(); });
  for (int i = 0; i < 3; ++i)
    monitor->executeSync([&] { monitor->observer_sync()->observeValueForKeyPath("path", *evaluator, nullptr); });
  settle(monitor);
  EXPECT_EQ(events.all().size(), 1u);
  ASSERT_TRUE(wdtest::sh("ip route del default dev pdp_ip0 && ip route add default via 10.9.0.2 dev pdp_ip0 metric 90"));
  ASSERT_TRUE(wdtest::sh("ip route del default dev en0"));
  ASSERT_TRUE(events.waitForCount(2));
  EXPECT_EQ(events.all()[1], Fired(false, {"pdp_ip0"}));
  EXPECT_FALSE(monitor->isWifiAvailable());
  EXPECT_EQ(monitor->getInterfaceName(), "pdp_ip0");

  // Back to Wi-Fi, then straight to no default route at all.
  ASSERT_TRUE(wdtest::sh("ip route add default via 10.8.0.2 dev en0 metric 50"));
  ASSERT_TRUE(events.waitForCount(3));
  EXPECT_EQ(events.all()[2], Fired(true, {"en0"}));
  ASSERT_TRUE(wdtest::sh("ip route del default dev pdp_ip0"));
  settle(monitor);
  EXPECT_EQ(events.all().size(), 3u);
  ASSERT_TRUE(wdtest::sh("ip route del default dev en0"));
  ASSERT_TRUE(events.waitForCount(4));
  EXPECT_EQ(events.all()[3], Fired(false, {""}));
  EXPECT_EQ(monitor->getInterfaceName(), "");
  settle(monitor);
  EXPECT_EQ(events.all().size(), 4u);
}

// The holder: one per process, started, and from then on the answer of the daemon's Wi-Fi data
// question; here over a veth end "en0" marked Wi-Fi.
TEST_F(NetworkMonitorTest, TheHolderIsOneStartedMonitorThatAnswersTheWifiQuestion) {
  WDTEST_IN_PRIVATE_NETNS();
  ASSERT_TRUE(wdtest::sh("ip link add en0 type veth peer name far0 && ip link set far0 up && ip link set en0 up"));
  ASSERT_TRUE(wdtest::sh("ip addr add 10.8.0.1/24 dev en0 && ip route add default via 10.8.0.2 dev en0"));
  nethrel::testing::setWifiInterface("en0", true);
  nethrel::waitForDeliveries();
  EXPECT_FALSE(isDataWifiAvailable());  // unbound yet
  WifiEvents events;
  auto first = DataWifiMonitor::instance();
  EXPECT_EQ(DataWifiMonitor::instance(), first);
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_TRUE(first->isWifiAvailable());
  EXPECT_EQ(first->getInterfaceName(), "en0");
  EXPECT_TRUE(isDataWifiAvailable());
}

}  // namespace
