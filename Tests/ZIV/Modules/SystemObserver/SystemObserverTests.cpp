// The system observer in this process: starts since boot over "zivdata", and Wi-Fi, cellular
// and internet availability from the reachability state and "pdpContextStateChange".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Confluxa/Reachability.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/DaemonUtilities.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using ::testing::ElementsAre;

TEST(SystemObserverBoot, BootTimeIsTheKernelsWholeSeconds) {
  const int64_t boot = SystemObserver::readBootTime();
  EXPECT_GT(boot, 0);
  EXPECT_EQ(SystemObserver::readBootTime(), boot);  // fixed, unlike a clock difference
}

TEST(SystemObserverBoot, StartsSinceBootFollowTheStoredBootTime) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  wdtest::LogCapture* log = &logs.capture();
  logs.server()->start();
  const uint64_t boot = static_cast<uint64_t>(SystemObserver::readBootTime());
  std::filesystem::create_directories(root(std::string(_GetWirelessUserDirectory()) + "/Library/Preferences"));
  ZIVPersistentProperties* props = ZIVPersistentProperties::instance();
  // The process's own observer first (the reachability callback reaches it), so only the
  // observers of the table count below.
  SystemObserver::instance()->getStartsSinceBoot();
  struct Case {
    const char* what;
    bool storeBoot;
    uint64_t storedBoot;
    const char* storedStarts;  // null: absent
    uint32_t expected;
    bool bootRewritten;
  } cases[] = {
      {"first start", false, 0, nullptr, 1, true},
      {"a restart", true, boot, "0x1", 2, false},
      {"a reboot", true, boot - 100, "0x7", 1, true},
      {"starts absent", true, boot, nullptr, 1, true},
      {"starts zero", true, boot, "0x0", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    props->remove("BootTime");
    props->remove("WendmireStartsThisBoot");
    // A marker shows whether BootTime is written again.
    if (c.storeBoot) props->setHexValue64("BootTime", c.storedBoot);
    if (c.storedStarts) props->set("WendmireStartsThisBoot", c.storedStarts);
    std::shared_ptr<SystemObserver> observer = SystemObserver::create();
    EXPECT_EQ(observer->getStartsSinceBoot(), c.expected);
    uint64_t storedBoot = 0;
    ASSERT_TRUE(props->getHexValue64("BootTime", storedBoot));
    EXPECT_EQ(storedBoot, c.bootRewritten ? boot : c.storedBoot);
    uint32_t starts = 0;
    ASSERT_TRUE(props->getHexValue("WendmireStartsThisBoot", starts));
    EXPECT_EQ(starts, c.expected);
    EXPECT_TRUE(log->waitFor("Wendmire starts since device boot: " + std::to_string(c.expected)));
  }
}

// Events fired, as text.
struct Fired {
  std::mutex lock;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(e);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> l(lock);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

TEST(SystemObserverReachability, WifiCellularAndInternetAvailability) {
  wdtest::TempRoot root;
  wdtest::ScopedDefaultLogServer logs;
  wdtest::LogCapture* log = &logs.capture();
  logs.server()->start();
  TsNotifySetStateForName(confluxa::kReachabilityNotification, 0);
  Fired fired;
  auto a = event::wifiAvailable.connect([&](bool v) { fired.add(std::string("wifi ") + (v ? "1" : "0")); });
  auto b = event::internetAvailable.connect([&](bool v) { fired.add(std::string("internet ") + (v ? "1" : "0")); });
  std::shared_ptr<SystemObserver> observer = SystemObserver::instance();
  ASSERT_EQ(observer->getStartsSinceBoot(), 1u);
  EXPECT_FALSE(observer->isWiFiAvailable());
  EXPECT_TRUE(fired.take().empty());

  auto setReachability = [&](uint64_t flags) {
    const size_t before = log->count("Qcx Reachability changed");
    TsNotifySetStateForName(confluxa::kReachabilityNotification, flags);
    TsNotifyPost(confluxa::kReachabilityNotification);
    ASSERT_TRUE(log->waitFor("Qcx Reachability changed", before + 1));
    // The callback's block has ended after one round of the queue; the availability block it
    // posted, after a second.
    observer->isWiFiAvailable();
    observer->isWiFiAvailable();
  };
  setReachability(0x2);
  EXPECT_TRUE(observer->isWiFiAvailable());
  EXPECT_TRUE(observer->isInternetAvailable());
  EXPECT_THAT(fired.take(), ElementsAre("wifi 1", "internet 1"));
  setReachability(0x40002);  // reachable, but over the cellular interface
  EXPECT_FALSE(observer->isWiFiAvailable());
  EXPECT_THAT(fired.take(), ElementsAre("wifi 0", "internet 0"));

  // Cellular internet holds the internet while Wi-Fi comes and goes.
  setReachability(0x2);
  fired.take();
  auto cellular = [&](int mask, int state) {
    event::pdpContextStateChange(0, static_cast<packet::State>(state), mask, false, kIPFamilyIPv4);
    observer->isInternetAvailable();
  };
  cellular(0x1, 2);
  setReachability(0);
  EXPECT_TRUE(observer->isInternetAvailable());
  EXPECT_THAT(fired.take(), ElementsAre("wifi 0"));
  cellular(0x2, 0);  // not the internet context: nothing
  EXPECT_TRUE(fired.take().empty());
  cellular(0x1, 0);
  EXPECT_THAT(fired.take(), ElementsAre("internet 0"));
  a.disconnect();
  b.disconnect();
}

TEST(SystemObserverReachability, WithoutAStateTheRoutingTableDecides) {
  wdtest::TempRoot root;
  TsNotifyUnsetStateForName(confluxa::kReachabilityNotification);
  auto target = confluxa::ReachabilityTarget::createForInternet();
  ASSERT_TRUE(target);
  uint32_t flags = 1;
  ASSERT_TRUE(target->getFlags(&flags));
  EXPECT_EQ(flags, confluxa::routeFlags());
  // Only the any-address has a target.
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_addr.s_addr = htonl(0x7f000001);
  EXPECT_EQ(confluxa::ReachabilityTarget::createWithAddress(&other, sizeof other), nullptr);
}

// In a network namespace of its own a child sees no default route, then one over "lo" once it
// adds it.
TEST(SystemObserverReachability, ANamespaceWithAndWithoutADefaultRoute) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    if (confluxa::routeFlags() != 0) ::_exit(1);
    if (std::system("ip link set lo up && ip route add default dev lo") != 0) ::_exit(77);
    ::_exit(confluxa::routeFlags() == confluxa::kReachable ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace or ip(8) here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
