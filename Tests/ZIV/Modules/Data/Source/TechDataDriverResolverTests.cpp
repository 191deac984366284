// The Wi-Fi data driver's ePDG name resolution against real resolvers: in a private network
// namespace, veths "wl0" and "pdp_ip0" lead to two far namespaces that each run dnsmasq on the
// same 203.0.113.53, routed over both links, so only the interface binding picks the server.
// Behind "wl0" the ePDG is 192.0.2.10, behind "pdp_ip0" 198.51.100.10. The stand-in contexts
// record what they are told; the test runs the main run loop, where the resolver reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Events/DataPathEvents.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/ChildProcess.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/NetnsTestRun.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDoubles.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEpdg = "epdg.example";

// The data service as the resolution sees it: the Internet interface the test names.
struct InterfaceObserver : wdtest::data::TechDriverObserver {
  InterfaceObserver() { fInternet = "pdp_ip0"; }
};

// One far namespace behind `link`: its end `peer`, the /24 `subnet` ("10.1.0"), dnsmasq on
// 203.0.113.53 answering the ePDG name with `epdg`, 0.0.0.0 for "zero.example", only an AAAA
// for "v6only.example" and no such name for anything else under "example".
class FarEnd {
 public:
  FarEnd(std::string link, std::string peer, std::string subnet, std::string epdg)
      : fLink(std::move(link)), fPeer(std::move(peer)), fSubnet(std::move(subnet)), fEpdg(std::move(epdg)) {}

  ::testing::AssertionResult start() {
    // Both children die with the test process, whatever ends it, and write only to their pipes.
    fHolder = std::make_unique<wdtest::ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "KILL", "/usr/bin/unshare", "-n", "sh", "-c",
                                 "echo ready; exec sleep 600"},
        wdtest::ChildOptions{.captureStderr = true});
    std::string line;
    if (!fHolder->readLine(line) || line != "ready") return ::testing::AssertionFailure() << "no far namespace";
    const std::string pid = std::to_string(fHolder->pid());
    const std::string far = "nsenter -t " + pid + " -n ";
    if (!wdtest::sh("ip link add " + fLink + " type veth peer name " + fPeer + " && ip link set " + fPeer + " netns " +
                    pid) ||
        !wdtest::sh(far + "sh -c 'ip link set lo up && ip link set " + fPeer + " up && ip addr add " + fSubnet +
                    ".2/24 dev " + fPeer + " && ip addr add 203.0.113.53/32 dev lo'") ||
        !wdtest::sh("ip addr add " + fSubnet + ".1/24 dev " + fLink + " && ip link set " + fLink + " up"))
      return ::testing::AssertionFailure() << "cannot build the link " << fLink;
    fDns = std::make_unique<wdtest::ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "KILL", "/usr/bin/nsenter", "-t", pid, "-n", "/usr/sbin/dnsmasq", "--keep-in-foreground",
                                 "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--user=", "--group=",
                                 "--pid-file=" + plat::path("/dnsmasq-" + fLink + ".pid"),
                                 "--listen-address=203.0.113.53", "--bind-interfaces",
                                 "--address=/" + std::string(kEpdg) + "/" + fEpdg, "--address=/zero.example/0.0.0.0",
                                 "--host-record=v6only.example,2001:db8::10", "--local=/example/", "--log-queries",
                                 "--log-facility=-"},
        wdtest::ChildOptions{.captureStderr = true});
    while (fDns->readLine(line)) {
      if (line.find("started, version") != std::string::npos) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "dnsmasq did not start: " << fDns->output();
  }
  // The A queries for `name` dnsmasq logged.
  size_t aQueries(const std::string& name) { return count("query[A] " + name + " from "); }
  // Waits until dnsmasq has logged `times` answers for the ePDG name (an answer is logged before
  // it is sent).
  bool answered(size_t times) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string needle = std::string(kEpdg) + " is " + fEpdg;
    while (count(needle) < times) {
      std::string line;
      if (!fDns->readLine(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())))
        return false;
    }
    return true;
  }
  void stop() { fDns->kill(SIGSTOP); }
  void resume() { fDns->kill(SIGCONT); }

 private:
  size_t count(const std::string& needle) {
    const std::string out = fDns->output();
    size_t n = 0;
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
    return n;
  }

  std::string fLink, fPeer, fSubnet, fEpdg;
  std::unique_ptr<wdtest::ChildProcess> fHolder;
  std::unique_ptr<wdtest::ChildProcess> fDns;
};

// A context that ends its activation as soon as it hears the ePDG, as one that fails at once.
class ClearingContext final : public wdtest::data::QuietTechContext {
 public:
  ClearingContext(int32_t index, TechDataDriverInterface& driver) : QuietTechContext(index, driver), fDriver(driver) {}
  void handleePDGResolved(const std::string& address) override {
    std::lock_guard<std::mutex> held(lock());
    heard().push_back(std::to_string(getContextId()) + " " + address);
    fDriver.clearActivating(getContextId());
  }
  static std::unique_ptr<TechDataContextInterface> make(int32_t index, TechDataDriverInterface& driver) {
    return std::make_unique<ClearingContext>(index, driver);
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& heard() {
    static std::vector<std::string> h;
    return h;
  }

 private:
  TechDataDriverInterface& fDriver;
};

// The rig and a driver of four contexts.
class EpdgResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wdtest::inPrivateNetnsRun()) return;
    ts::RunLoop::main();  // made here: the thread that makes it owns it
    fSavedCount = getProductConfiguration().fPdpContextCount;
    getProductConfiguration().fPdpContextCount = 4;
    packet_data_standins::testing::clear();
  }
  void TearDown() override {
    if (!wdtest::inPrivateNetnsRun()) return;
    wdtest::data::releaseOnItsQueue(fDriver);
    getProductConfiguration().fPdpContextCount = fSavedCount;
  }

  // Both links, "wl0" carrying the default route and tracked as the Wi-Fi interface; "wl0"'s
  // server comes from the root's resolver file, "pdp_ip0"'s from its service's DNS entity.
  void buildRig() {
    ASSERT_TRUE(wdtest::sh("ip link set lo up"));
    ASSERT_TRUE(fWifi.start());
    ASSERT_TRUE(fCell.start());
    ASSERT_TRUE(wdtest::sh("ip route add default via 10.1.0.2 dev wl0 metric 100 && "
                           "ip route add default via 10.2.0.2 dev pdp_ip0 metric 200"));
    std::filesystem::create_directories(plat::path("/etc"));
    wdtest::writeFile(plat::path("/etc/resolv.conf"), "# the Wi-Fi network's\nnameserver 203.0.113.53\n");
    publishCellularDns();
    wdtest::CallRecord seen;
    event::Connection spy = event::dataWifiAvailable.connect([&](bool available, const std::vector<std::string>& names) {
      if (available && !names.empty()) seen.add(names.front());
    });
    nethrel::testing::setWifiInterface("wl0", true);
    nethrel::waitForDeliveries();
    DataWifiMonitor::instance();
    ASSERT_TRUE(seen.waitFor("wl0"));
    spy.disconnect();
    fDriver = TechDataDriverImpl::create(fObserver, fCollocations.parent());
    drain();
    packet_data_standins::testing::clear();
  }
  static void publishCellularDns() {
    using hvu::ts::TsSharedRef;
    const char* ipv4 =
        "<plist version=\"1.0\"><dict><key>InterfaceName</key><string>pdp_ip0</string></dict></plist>";
    const char* dns = "<plist version=\"1.0\"><dict><key>ServerAddresses</key><array><string>203.0.113.53</string>"
                      "</array></dict></plist>";
    for (const auto& [key, text] : {std::pair{"State:/Network/Service/cell0/IPv4", ipv4},
                                    std::pair{"State:/Network/Service/cell0/DNS", dns}}) {
      auto value = hvu::ts::TsTypeSharedRef::adopt(
          TsPropertyListCreateWithBytes(text, std::strlen(text), kTsPropertyListImmutable, nullptr, nullptr));
      auto name = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(key));
      ASSERT_TRUE(QcxDynamicStoreSetValue(nullptr, name.get(), value.get())) << key;
    }
  }

  void onQueue(const std::function<void()>& work) { fDriver->getQueue()->sync(work); }
  void drain() { onQueue([] {}); }
  // The address context `id` gets, and whether it must wait.
  std::pair<std::string, bool> ask(int32_t id, DataContextType transport, const std::string& name = kEpdg) {
    std::pair<std::string, bool> out;
    onQueue([&] { out.first = fDriver->getResolvedAddress(name, id, transport, out.second); });
    return out;
  }
  static std::vector<std::string> told() {
    std::vector<std::string> out;
    for (const auto& c : packet_data_standins::testing::calls())
      if (c.find("::handleePDGResolved(") != std::string::npos) out.push_back(c);
    return out;
  }
  // Runs the main run loop until the contexts were told `count` times (or 10 s passed), then
  // lets the driver's queue finish.
  static std::vector<std::string> runUntilTold(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (told().size() < count && std::chrono::steady_clock::now() < deadline)
      ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true);
    return told();
  }
  // What every context hears, then each of `waiting` once more.
  static std::vector<std::string> expected(const std::string& address, const std::vector<int>& waiting) {
    std::vector<std::string> out;
    for (int i = 0; i < 4; ++i) out.push_back("TechContext:" + std::to_string(i) + "::handleePDGResolved(" + address + ")");
    for (int i : waiting) out.push_back("TechContext:" + std::to_string(i) + "::handleePDGResolved(" + address + ")");
    return out;
  }
  std::vector<std::string> texts(const std::string& method) { return fLog->textsOf("DATA:TechDriver:" + method); }

  wdtest::ScopedLogCapture fLog;
  wdtest::data::ScopedCollocations fCollocations{4};
  InterfaceObserver fObserver;
  FarEnd fWifi{"wl0", "farw", "10.1.0", "192.0.2.10"};
  FarEnd fCell{"pdp_ip0", "farc", "10.2.0", "198.51.100.10"};
  std::shared_ptr<TechDataDriverImpl> fDriver;
  uint32_t fSavedCount = 0;
};

TEST_F(EpdgResolution, OneResolutionOverTheTunnelsInterfaceServesEveryWaitingContext) {
  WDTEST_IN_PRIVATE_NETNS();
  buildRig();
  // Contexts 0 and 2 ask while one resolution runs: one host, both wait.
  EXPECT_EQ(ask(0, kDataContextTech), std::make_pair(std::string(), true));
  EXPECT_EQ(ask(2, kDataContextTech), std::make_pair(std::string(), true));
  EXPECT_EQ(texts("getResolvedAddress"),
            (std::vector<std::string>{"start resolving ePDG domain name epdg.example", "Context 0 is waiting on DNS resolving.",
                                      "Context 2 is waiting on DNS resolving."}));
  EXPECT_EQ(runUntilTold(6), expected("192.0.2.10", {0, 2}));
  EXPECT_EQ(texts("ePDGResolveCallback"), std::vector<std::string>{"resolved ePDG to 192.0.2.10"});
  ASSERT_TRUE(fWifi.answered(1));
  EXPECT_EQ(fWifi.aQueries(kEpdg), 1u);
  EXPECT_EQ(fCell.aQueries(kEpdg), 0u) << "bound to wl0";

  // Resolved: context 1 gets it at once and does not wait.
  packet_data_standins::testing::clear();
  EXPECT_EQ(ask(1, kDataContextTech), std::make_pair(std::string("192.0.2.10"), false));
  EXPECT_EQ(texts("getResolvedAddress").size(), 3u) << "no new line";
  // Context 1 is not waiting: its clear keeps the address while 0 and 2 wait.
  onQueue([&] { fDriver->clearActivating(1); });
  EXPECT_EQ(ask(3, kDataContextTech).first, "192.0.2.10");

  // Once 0 and 2 have cleared, the next ask resolves again, here over the cellular link.
  onQueue([&] {
    fDriver->clearActivating(0);
    fDriver->clearActivating(2);
  });
  EXPECT_EQ(ask(1, kDataContextBB), std::make_pair(std::string(), true));
  EXPECT_EQ(runUntilTold(5), expected("198.51.100.10", {1}));
  ASSERT_TRUE(fCell.answered(1));
  EXPECT_EQ(fCell.aQueries(kEpdg), 1u);
  EXPECT_EQ(fWifi.aQueries(kEpdg), 1u);
  EXPECT_TRUE(told().size() == 5u) << "nothing more came";
}

TEST_F(EpdgResolution, AContextThatClearsWhileItIsToldLeavesTheAddressForTheOthers) {
  WDTEST_IN_PRIVATE_NETNS();
  TechDataContext::bindMaker(&ClearingContext::make);
  buildRig();
  TechDataContext::bindMaker(&TechDataContext::createStandIn);
  EXPECT_TRUE(ask(0, kDataContextTech).second);
  EXPECT_TRUE(ask(2, kDataContextTech).second);
  // Context 2's clear is the last wait's: the driver forgets the address before context 3 is told.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto heard = [] {
    std::lock_guard<std::mutex> held(ClearingContext::lock());
    return ClearingContext::heard();
  };
  while (heard().size() < 4 && std::chrono::steady_clock::now() < deadline)
    ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true);
  drain();
  EXPECT_EQ(heard(), (std::vector<std::string>{"0 192.0.2.10", "1 192.0.2.10", "2 192.0.2.10", "3 192.0.2.10"}))
      << "every context hears the address the resolution ended with; none waits any more";
  bool waiting = true;
  onQueue([&] { (void)fDriver->getResolvedAddress(kEpdg, 1, kDataContextTech, waiting); });
  EXPECT_TRUE(waiting) << "the address was forgotten: a new resolution runs";
}

TEST_F(EpdgResolution, UnusableAnswersAndSilenceLeaveEveryContextWithoutAnAddress) {
  WDTEST_IN_PRIVATE_NETNS();
  buildRig();
  struct Case {
    std::string name;
    std::string address;             // what the contexts are told
    std::vector<std::string> lines;  // of ePDGResolveCallback
  };
  const Case cases[] = {
      {"zero.example", "", {"resolved ePDG to 0.0.0.0", "DNS resolve got invalid address 0.0.0.0",
                            "Failed to resolve DNS name for ePDG (0:0)"}},
      {"v6only.example", "2001:db8::10", {"resolved ePDG to 2001:db8::10"}},
      {"unknown.example", "", {"Failed to resolve DNS name for ePDG (12:" + std::to_string(4) + ")"}},
  };
  for (const Case& c : cases) {
    packet_data_standins::testing::clear();
    const size_t before = texts("ePDGResolveCallback").size();
    EXPECT_EQ(ask(3, kDataContextTech, c.name), std::make_pair(std::string(), true)) << c.name;
    EXPECT_EQ(runUntilTold(5), expected(c.address, {3})) << c.name;
    std::vector<std::string> lines = texts("ePDGResolveCallback");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, c.lines) << c.name;
    onQueue([&] { fDriver->clearActivating(3); });
  }
  // A server that answers nothing: the tries run out and every context hears null.
  fWifi.stop();
  packet_data_standins::testing::clear();
  EXPECT_EQ(ask(0, kDataContextTech), std::make_pair(std::string(), true));
  EXPECT_EQ(runUntilTold(5), expected("", {0}));
  EXPECT_EQ(texts("ePDGResolveCallback").back(), "Failed to resolve DNS name for ePDG (12:12)");
  fWifi.resume();
}

TEST_F(EpdgResolution, AResolutionThatCannotStartIsLoggedAndNotifiesNobody) {
  WDTEST_IN_PRIVATE_NETNS();
  buildRig();
  struct Case {
    const char* what;
    std::string name;
    std::string internet;  // the observer's Internet interface
    std::string line;
  };
  const Case cases[] = {
      {"no Internet interface", kEpdg, "", "No interface to resolve ePDG epdg.example"},
      {"no name", "", "pdp_ip0", "domainName is nullptr"},
      {"a missing interface", kEpdg, "pdp_ip9", "Failed to start name reselution for ePDG epdg.example: 19: POSIX"},
  };
  for (const Case& c : cases) {
    fObserver.fInternet = c.internet;
    const size_t before = texts("getResolvedAddress").size();
    EXPECT_EQ(ask(0, kDataContextBB, c.name), std::make_pair(std::string(), false)) << c.what;
    const std::vector<std::string> lines = texts("getResolvedAddress");
    ASSERT_EQ(lines.size(), before + 1) << c.what;
    EXPECT_EQ(lines.back(), c.line);
  }
  ts::RunLoop::main()->runInMode(dispatch::Nanos(0), false);
  drain();
  EXPECT_TRUE(told().empty());
  EXPECT_EQ(fCell.aQueries(kEpdg), 0u);
  EXPECT_EQ(fWifi.aQueries(kEpdg), 0u);
}

TEST_F(EpdgResolution, ShutDownDropsTheResolutionInFlightAndTheNextAskStartsAnew) {
  WDTEST_IN_PRIVATE_NETNS();
  buildRig();
  fWifi.stop();
  EXPECT_EQ(ask(0, kDataContextTech), std::make_pair(std::string(), true));
  onQueue([&] { fDriver->shutDownDriver(); });
  // The held query is answered now; nobody is there to hear it.
  fWifi.resume();
  ASSERT_TRUE(fWifi.answered(1));
  ts::RunLoop::main()->runInMode(std::chrono::milliseconds(0), false);
  drain();
  EXPECT_TRUE(told().empty());
  onQueue([&] { fDriver->clearActivating(0); });
  EXPECT_EQ(ask(0, kDataContextTech), std::make_pair(std::string(), true));
  EXPECT_EQ(runUntilTold(5), expected("192.0.2.10", {0}));
  const std::vector<std::string> lines = texts("getResolvedAddress");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start resolving ePDG domain name epdg.example"), 2);
}

}  // namespace
