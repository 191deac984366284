// Runs inside private network and PID namespaces (the test starts it under `unshare`) on the
// test's platform root, against the ePDG of Tests/Helper/Daemon/epdg-netns-setup.sh (its own IKE
// engine as the responder, EAP-MSCHAPv2, a UDP echo behind it): the real Wi-Fi data driver makes
// the real context of an installed APN of the IMS type, with a "default_tech" that names that
// ePDG, on the tunnel engine the daemon binds (TechEngineSystem, over the real WendmireHelper).
// The APN's settings activate IPv4; the probe checks the context against the kernel's view, the
// network configuration store, the resolver file and real traffic, deactivates and checks that
// nothing is left. Then, with the tunnel up again and the cellular Internet connection up on
// pdp_ip0 (CELLULAR_SCRIPT's link), Wi-Fi goes (the access point goes: wl0 loses its carrier and
// the data network monitor's default path moves to pdp_ip0): the tunnel moves to pdp_ip0 by
// MOBIKE, still carries traffic and leaves one metric; with the ePDG stopped, the keep-alive
// event's probe fails once and the engine's 2001 tears the tunnel down. Prints "ok" (status 0) or
// what failed.
//
//   tech_context_netns_probe HELPER_PROGRAM SETUP_SCRIPT CELLULAR_SCRIPT LOG_FILE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_include) && __has_include(<sanitizer/lsan_interface.h>) && \
    (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__))
#include <sanitizer/lsan_interface.h>
#define WD_PROBE_HAS_LSAN 1
#else
#define WD_PROBE_HAS_LSAN 0
#endif

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Helper/Support/EpdgRig.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/ZIV/Modules/Data/Source/DataTestSupport.h"
#include "Tests/ZIV/Modules/Data/Source/TechDriverDoubles.h"
#include "Tests/ZIV/Modules/Data/Source/TunnelDataService.h"
#include "Tests/ZIV/Modules/Data/Source/WifiAvailabilityEvents.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"
#include "ZIV/Modules/Data/Source/TechDataDriver.h"

namespace {

using namespace std::chrono_literals;
using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::linkExists;
using wdtest::epdg::readHostFile;
using wdtest::netns::run;

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string plistText(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

// The framework's tech settings: the lab's ePDG, its identity and EAP method; the tunnel policy
// bound to the context's own link ("$pdp"). The wearable's carrier tech settings ("tech_config"):
// Wi-Fi calling over the cellular Internet connection too, and short keep-alive probes (2 tries of
// 1 s), so that a probe of the stopped ePDG fails well before the engine gives the SA up.
void writeDefaultTech() {
  const std::string folder = plat::path("/System/Library/PrivateFrameworks/Halvessa.framework");
  std::filesystem::create_directories(folder + "/Support");
  std::ofstream(folder + "/Info.plist") << plistText("<key>TsBundleIdentifier</key><string>com.vorlane.halvessa</string>");
  const std::string selector =
      "<dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key><string>0.0.0.0</string>"
      "<key>TSEndAddress</key><string>255.255.255.255</string></dict>";
  std::ofstream(folder + "/Support/tech_config.plist")
      << plistText("<key>SupportOverCell</key><true/><key>PCKeepAliveMaxRetries</key><integer>2</integer>"
                   "<key>PCKeepAliveRetryTimeoutMilliSeconds</key><integer>1000</integer>");
  std::ofstream(folder + "/Support/default_tech.plist") << plistText(
      "<key>IKE</key><dict>"
      "<key>RemoteAddress</key><string>192.0.2.10</string>"
      "<key>LocalIdentifier</key><string>ue@example</string>"
      "<key>RemoteIdentifier</key><string>epdg.example</string>"
      "<key>AuthenticationMethod</key><string>EAP-MSCHAPv2</string>"
      "<key>InternalInterface</key><string>$pdp</string>"
      "<key>Proposals</key><array><string>aes128-sha256-modp2048</string></array>"
      "<key>ESPProposals</key><array><string>aes128gcm16</string></array>"
      "<key>ConfigurationAttributeRequest</key><array/></dict>"
      "<key>ChildSAs</key><dict><key>FirstChild</key><dict><key>TrafficSelectorsLocal</key><array/>"
      "<key>TrafficSelectorsRemote</key><array/></dict></dict>"
      "<key>ConfigurationAttributeRequestv4</key><array>"
      "<dict><key>Name</key><string>AssignedIPv4Address</string></dict>"
      "<dict><key>Name</key><string>AssignedIPv4DNS</string></dict></array>"
      "<key>TrafficSelectorsv4</key>" + selector);
}

// The data service as the Wi-Fi driver sees it: it keeps the settings served for each type.
class ServingObserver : public wdtest::data::TechDriverObserver {
 public:
  bool setDataSettingsForConnection(DataDriverInterface*, DataConnectionType type,
                                    const std::shared_ptr<DataSettings>& settings, bool&) override {
    std::lock_guard<std::mutex> held(fLock);
    fServed[type] = settings;
    return false;
  }
  std::shared_ptr<DataSettings> served(DataConnectionType type) {
    std::lock_guard<std::mutex> held(fLock);
    return fServed[type];
  }
  // The Internet connection's availability: none (-3) until the probe brings it up (0).
  int32_t getConnectionAvailabilityCode(DataConnectionType type, bool) override {
    return type == kDataConnectionInternet ? fInternetCode.load() : -3;
  }
  std::atomic<int32_t> fInternetCode{-3};

 private:
  std::mutex fLock;
  std::map<DataConnectionType, std::shared_ptr<DataSettings>> fServed;
};

// The IMS connection, which holds the Wi-Fi context as its forced type.
class ImsConnection : public wdtest::data::RecordingSettingsObserver {
 public:
  ImsConnection() : RecordingSettingsObserver("IMS", kDataConnectionIM, dispatch::createSerialQueue("probe.ims")) {
    fMask = 1u << kDataConnectionIM;
    fAsserted = true;
  }
  DataContextType getForceContextType() override { return kDataContextTech; }
};

// The state changes the collocation was told, in order, to wait for.
struct Posted {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  void add(const std::string& call) {
    std::lock_guard<std::mutex> held(lock);
    calls.push_back(call);
    changed.notify_all();
  }
  // Waits for a call containing `text`; the bound only ends a broken run.
  bool waitFor(const std::string& text, std::chrono::seconds bound = 60s) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, bound, [&] {
      for (const auto& c : calls)
        if (has(c, text)) return true;
      return false;
    });
  }
  std::string all() {
    std::lock_guard<std::mutex> held(lock);
    std::string out;
    for (const auto& c : calls) out += c + "\n";
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> held(lock);
    calls.clear();
  }
};

// A datagram sent on `link` to the far echo, and its echo back.
bool echoesOver(const std::string& link, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, link.c_str(), static_cast<socklen_t>(link.size())) == 0;
  sockaddr_in echo{};
  echo.sin_family = AF_INET;
  echo.sin_port = htons(7777);
  ::inet_pton(AF_INET, "10.99.1.7", &echo.sin_addr);
  // A datagram sent while the engine installs the child SA may be lost: a few tries.
  for (int attempt = 0; ok && attempt < 5; ++attempt) {
    if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&echo), sizeof echo) < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) == 1) {
      char back[256] = {};
      const ssize_t n = ::recv(fd, back, sizeof back, 0);
      ::close(fd);
      return n == static_cast<ssize_t>(payload.size()) && std::string(back, static_cast<size_t>(n)) == payload;
    }
  }
  ::close(fd);
  return false;
}

std::string rules() { return run("ip -j rule") + run("ip -j -6 rule"); }

// The texts of `key` of the store's entity "State:/Network/Service/<service>/<entity>" (one for a
// string, each of an array); none without the entity.
std::vector<std::string> storeTexts(const std::string& service, const std::string& entity, const char* key) {
  const std::string path = "State:/Network/Service/" + service + "/" + entity;
  auto name = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(path));
  auto value = hvu::ts::TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, name.get()));
  std::vector<std::string> out;
  if (TsGetTypeID(value.get()) != kTsTypeIDDictionary) return out;
  TsTypeRef field = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(value.get()), key);
  auto add = [&](TsTypeRef v) {
    if (TsGetTypeID(v) == kTsTypeIDString) out.emplace_back(TsStringGetView(static_cast<TsStringRef>(v)));
  };
  if (TsGetTypeID(field) == kTsTypeIDArray) {
    for (TsIndex i = 0; i < TsArrayGetCount(static_cast<TsArrayRef>(field)); ++i)
      add(TsArrayGetValueAtIndex(static_cast<TsArrayRef>(field), i));
  } else {
    add(field);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + " ";
  return out;
}

// Ends the probe without running the static destructors: the platform's reachability watch still
// delivers the far side's links going away to the system observer's queue, whose work emits
// through static signals that the destructors would free under it. Leaks are checked first.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
#if WD_PROBE_HAS_LSAN
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("usage: tech_context_netns_probe HELPER_PROGRAM SETUP_SCRIPT CELLULAR_SCRIPT LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string logFile = argv[4];
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // what failed shows even when the test stops the probe
  // The radio's data service, before anything asks for the radio: the context's keep-alive calls
  // and the MOBIKE metric's two values come from it.
  wdtest::tunnel::RecordingKeepAlive& keepAlive = *wdtest::tunnel::tunnelRadio().fService.fKeepAlive;
  kmd::metrics::initKmdMetrics(8);
  kmd::LocalService::shared()->setConfiguration(kmd::metrics::allMetricIds());
  kmd::LocalService::shared()->drain();
  wdtest::ScopedLogCapture log;
  const std::string work = plat::path("/epdg");
  const std::string ipsec = plat::path("/etc/wendmire/ipsec");
  std::filesystem::create_directories(ipsec + "/cacerts");
  std::ofstream(ipsec + "/secrets.plist")
      << plistText("<key>ue@example</key><string>lab-secret</string>");
  std::filesystem::permissions(ipsec + "/secrets.plist",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string farPidFile = work + ".far";
  const std::string setup = std::string(argv[2]) + " " + farPidFile + " " + work + " " + ipsec + "/cacerts/lab-ca.pem";
  if (std::system((setup + " >" + work + ".setup.log 2>&1").c_str()) != 0) {
    std::printf("the ePDG setup failed:\n%s\n", readHostFile(work + ".setup.log").c_str());
    return 1;
  }
  auto far = std::make_unique<wdtest::epdg::FarSide>(std::vector<std::string>{work + "/epdg.pid", work + "/echo.pid",
                                                                              work + "/watchdog.pid", farPidFile});
  const std::string cellular = std::string(argv[3]) + " " + farPidFile;
  if (std::system((cellular + " >" + work + ".cellular.log 2>&1").c_str()) != 0) {
    std::printf("the cellular link's setup failed:\n%s\n", readHostFile(work + ".cellular.log").c_str());
    return 1;
  }
  if (std::string why; !wdtest::epdg::loadResponder("/epdg/epdg.vici", work, &why)) {
    std::printf("the ePDG's connection was not loaded: %s\n%s\n", why.c_str(), readHostFile(work + "/epdg.log").c_str());
    return 1;
  }
  const pid_t epdg = static_cast<pid_t>(std::atol(readHostFile(work + "/epdg.pid").c_str()));
  // A command run in the ePDG's namespace.
  const std::string farPid = std::to_string(std::atol(readHostFile(farPidFile).c_str()));
  auto onFarSide = [&](const std::string& command) {
    return std::system(("nsenter -t " + farPid + " -n " + command + " >/dev/null 2>&1").c_str()) == 0;
  };
  writeDefaultTech();
  const std::string engineLog = plat::path("/var/log/ike0.log");
  const std::string mainBefore = run("ip -j route show table main");
  getProductConfiguration().fIsPhoneClass = false;  // the wearable: the context's link is the tunnel's own
  auto logText = [&] {
    std::string out;
    for (const auto& l : log->lines()) out += l.name + ": " + l.text + "\n";
    return out;
  };

  {
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    auto exporter = confluxa::ResolverExport::start();
    check(exporter != nullptr, "the resolver export");
    if (!exporter) return 1;
    // The real driver makes the contexts of two PDP contexts; an APN of the IMS type on context 1
    // gives that context its settings, and Wi-Fi comes up on wl0.
    getProductConfiguration().fPdpContextCount = 2;
    wdtest::data::ScopedCollocations collocations(2);
    Posted posted;
    collocations[1].fOnCall = [&](const std::string& call) { posted.add(call); };
    ServingObserver observer;
    observer.fInternet = "pdp_ip0";
    auto driver = TechDataDriverImpl::create(observer, collocations.parent());
    auto onDriver = [&](const std::function<void()>& work) { driver->getQueue()->sync(work); };
    onDriver([] {});
    // Connected after the driver, so each change is told to the driver's queue before it is seen here.
    wdtest::data::WifiAvailabilityEvents wifi;
    APNInfo apn;
    apn.fApn = "ims";
    apn.fTechTypeMask = 1u << kDataConnectionIM;
    apn.fAllowedProtocolMask = 1;
    apn.fSupportSwitchOver = true;
    ostrel_pdp_config::testing::setAPNAtIndex(1, apn);
    onDriver([&] { driver->refreshAllDataSettings(static_cast<DataSettingsUpdateReason>(0)); });
    // Wi-Fi as the platform tells it: the data network monitor follows the default path, wl0's,
    // which is Wi-Fi once marked so (a private namespace has no wireless device).
    nethrel::testing::setWifiInterface("wl0", true);
    (void)DataWifiMonitor::instance();
    check(wifi.waitFor(true, "wl0"), "the data network monitor announces Wi-Fi on wl0");
    onDriver([] {});
    auto* context = dynamic_cast<TechDataContextImpl*>(driver->getDataContext(1));
    check(context != nullptr, "the driver made the tunnel's context for PDP context 1");
    std::shared_ptr<DataSettings> settings = observer.served(kDataConnectionIM);
    check(settings != nullptr, "the driver serves IMS with the settings of its APN");
    if (!context || !settings) return 1;
    ImsConnection ims;
    settings->registerObserver(&ims);
    auto on = [&](const std::function<void()>& work) { context->getQueue()->sync(work); };
    on([] {});  // the driver's startUsing and Wi-Fi have reached the context

    bool started = false;
    on([&] { started = !context->getIPSecInterfaceName().empty(); });
    check(started, "the context uses its interface");
    std::string tun, address, dns1, dns2;
    auto goOnline = [&](const char* what) {
      onDriver([&] { settings->activateDataSettings(kDataProtocolFamilyIPv4, "probe", "probe", false); });
      check(posted.waitFor("tech active"), what, posted.all() + readHostFile(engineLog));
      on([&] {
        tun = context->getIPSecInterfaceName();
        address = context->getIPAddress(kDataProtocolFamilyIPv4).toString();
        dns1 = context->getDNS1Address(kDataProtocolFamilyIPv4).toString();
        dns2 = context->getDNS2Address(kDataProtocolFamilyIPv4).toString();
      });
    };
    goOnline("the context goes online");
    check(tun.rfind("ipsec", 0) == 0, "the context's link is the engine's TUN device: " + tun);
    const std::string a = run("ip -j addr show dev " + tun);
    check(address.rfind("10.99.0.", 0) == 0 && has(a, "\"local\":\"" + address + "\""),
          "the context's address is the link's", address + "\n" + a);
    check(dns1 == "10.99.1.53" && dns2 == "10.99.1.54", "the context's DNS servers are the ePDG's", dns1 + " " + dns2);
    // The interface's service in the store, and the resolver file the export writes of it.
    const std::string service = "com.vorlane.Wendmire.tech" + tun.substr(5);
    check(storeTexts(service, "IPv4", "Addresses") == std::vector<std::string>{address}, "the store's IPv4 entity",
          joined(storeTexts(service, "IPv4", "Addresses")));
    check(storeTexts(service, "DNS", "ServerAddresses") == std::vector<std::string>{dns1, dns2},
          "the store's DNS entity", joined(storeTexts(service, "DNS", "ServerAddresses")));
    exporter->waitUntilIdle();
    const std::string resolver = plat::path(std::string(confluxa::kResolverFolder) + "/" + service + ".conf");
    check(readHostFile(resolver) == "# " + tun + "\nnameserver " + dns1 + "\nnameserver " + dns2 + "\n",
          "the resolver file", readHostFile(resolver));
    // The skip policy sends traffic to the ePDG past the tunnel (the main table); the one tunnel
    // policy steers what is bound to the tunnel's link into the tunnel's table.
    const std::string r = run("ip -j rule");
    check(count(r, "\"dst\":\"192.0.2.10\",\"table\":\"main\"") == 1, "one skip rule for the ePDG", r);
    check(count(r, "\"oif\":\"" + tun + "\"") == 1, "one tunnel rule for the one policy, on the tunnel's link", r);
    check(echoesOver(tun, "through the context's tunnel"), "a datagram on the context's link is echoed");

    // What a tear-down leaves: nothing of the tunnel in the rules, the addresses, the store or the
    // resolver files.
    auto checkNothingLeft = [&] {
      on([&] { check(context->getStatus() == kTechStatusInvalid, "the context is back at status 0"); });
      const std::string left = rules();
      check(!has(left, "\"dst\":\"192.0.2.10\"") && !has(left, "\"oif\":\"" + tun + "\""), "no rule is left", left);
      check(!has(run("ip -j addr"), "\"local\":\"" + address + "\""), "the address is gone", run("ip -j addr"));
      check(storeTexts(service, "IPv4", "Addresses").empty() && storeTexts(service, "DNS", "ServerAddresses").empty(),
            "no address or DNS entity is left in the store",
            joined(storeTexts(service, "IPv4", "Addresses")) + joined(storeTexts(service, "DNS", "ServerAddresses")));
      exporter->waitUntilIdle();
      check(!std::filesystem::exists(resolver), "the resolver file is gone", readHostFile(resolver));
    };
    onDriver([&] {
      check(settings->deactivateDataSettings(kDataProtocolFamilyIPv4, "probe", "probe"), "the deactivation starts");
    });
    check(posted.waitFor("tech deactivated, true"), "the context reports its deactivation", posted.all());
    checkNothingLeft();

    // Up again over Wi-Fi, and the cellular Internet connection up on pdp_ip0 beside it.
    posted.clear();
    goOnline("the context goes online again");
    check(echoesOver(tun, "over Wi-Fi again"), "a datagram crosses the new tunnel");
    // The unit's steering table, which holds the ePDG's route (the TUN device is "ipsec<unit>").
    const std::string steering = "table " + std::to_string(2400 + (tun.size() > 5 ? std::atoi(tun.c_str() + 5) : 0));
    check(has(run("ip -j route show " + steering), "\"dev\":\"wl0\""), "the ePDG is reached over wl0",
          run("ip -j route show " + steering));
    check(has(joined(keepAlive.calls()), "startKeepAlive(1)"), "the live tunnel starts its keep-alive",
          joined(keepAlive.calls()));
    observer.fInternetCode = 0;
    event::pdpContextStateChange(0, packet::State{2}, 1 << kDataConnectionInternet, false, kIPFamilyIPv4);
    onDriver([] {});
    on([] {});

    // Wi-Fi goes as it does when the access point does: wl0 loses its carrier (its address and
    // routes stay), the default path moves to pdp_ip0, and the tunnel moves there by MOBIKE, which
    // the engine sees as the ePDG's route moving there. Only pdp_ip0 carries its path checks.
    const size_t metricsBefore = wdtest::tunnel::mobikeMetrics().size();
    wifi.clear();
    check(onFarSide("ip link set epdg0 down"), "the access point goes");
    check(wifi.waitFor(false, "pdp_ip0"), "the data network monitor announces that Wi-Fi is gone");
    check(posted.waitFor("MOBIKE handover to kDataContextBB"), "the tunnel moves to cellular",
          posted.all() + logText() + readHostFile(engineLog));
    check(log->waitFor("Back to connected from MOBIKE handover."), "the session is connected again after the move",
          logText() + readHostFile(engineLog));
    check(log->count("Lost data transport on kDataContextTech") == 1, "the lost transport is Wi-Fi", logText());
    check(log->count("MOBIKE handover from kDataContextTech to kDataContextBB succeeded.") == 1,
          "one successful move to cellular", logText());
    on([&] {
      check(context->getStatus() == kTechStatusConnected, "the context is at status 3 again");
      check(context->getTransportType() == kDataContextBB, "the tunnel is over cellular");
    });
    check(has(run("ip -j route show " + steering), "\"gateway\":\"10.22.0.2\",\"dev\":\"pdp_ip0\""),
          "the ePDG is reached over pdp_ip0", run("ip -j route show " + steering));
    check(echoesOver(tun, "over cellular"), "a datagram crosses the tunnel after the move");
    check(log->waitFor("Mobike handover result metric submitted. success: 1"), "the move's metric is submitted",
          logText());
    const auto metrics = wdtest::tunnel::mobikeMetrics();
    check(metrics.size() == metricsBefore + 1, "one MOBIKE metric",
          std::to_string(metrics.size() - metricsBefore) + " of them");
    if (metrics.size() == metricsBefore + 1) {
      const auto& m = metrics.back();
      check(m.a() == 1 && m.text() == "Lost data transport" && m.b() == static_cast<int>(kDataContextTech) &&
                m.c() == static_cast<int>(kDataContextBB),
            "the metric names context 1, the reason and both transports",
            std::to_string(m.a()) + " " + m.text() + " " + std::to_string(m.b()) + " " + std::to_string(m.c()));
      check(m.d() == 1 && !m.has_o(), "the metric says success, with no failure name", m.o());
      check(m.g() && m.h() == 7, "the metric carries the data service's two values");
    }

    // The ePDG stops answering: the keep-alive scheduler's event probes it, the probe fails (one
    // shrink) and the engine, giving the SA up, ends the tunnel with 2001 for the data layer.
    keepAlive.clear();
    posted.clear();
    on([&] { ims.fCalls.clear(); });  // its calls come on the context's queue
    ::kill(epdg, SIGSTOP);
    event::TechKeepAlive(1);
    check(log->waitFor("sending keep alive"), "the keep-alive event sends a probe", logText());
    check(posted.waitFor("tech deactivated, true", 120s), "the context reports the tear-down",
          posted.all() + logText() + readHostFile(engineLog));
    on([] {});
    check(keepAlive.intervalCalls() == std::vector<std::string>{"shrink(1)"}, "one keep-alive shrink",
          joined(keepAlive.calls()));
    // The IMS connection hears the network's disconnect and the deactivation; the cause the data
    // layer asks of the context once it is down is the engine's.
    on([&] {
      const std::vector<std::string> heard = ims.events();
      check(std::find(heard.begin(), heard.end(), "networkDisconnect(1, 6, 38)") != heard.end() &&
                !heard.empty() && heard.back() == "deactivated",
            "the IMS connection hears the disconnect, then the deactivation", joined(heard));
      check(context->getTechError() == 2001, "the tear-down's reason is 2001", std::to_string(context->getTechError()));
    });
    checkNothingLeft();
    ::kill(epdg, SIGCONT);

    // The APN goes: the driver takes the settings down and the context lets its interface go.
    ostrel_pdp_config::testing::setAPNAtIndex(1, std::nullopt);
    onDriver([&] { driver->refreshAllDataSettings(static_cast<DataSettingsUpdateReason>(0)); });
    on([] {});
    on([&] { check(context->getIPSecInterfaceName().empty(), "the interface is released"); });
    settings->unregisterObserver(&ims);
    settings.reset();
    driver.reset();
    collocations[1].fOnCall = nullptr;
    check(!linkExists(tun), "the link is gone");
    // The access point back, so that the main table is as it was (no "linkdown" on wl0's routes).
    wifi.clear();
    check(onFarSide("ip link set epdg0 up"), "the access point is back");
    check(wifi.waitFor(true, "wl0"), "the data network monitor announces Wi-Fi on wl0 again");
  }
  check(run("ip -j route show table main") == mainBefore, "the IPv4 main table is as it was", run("ip route"));
  far.reset();
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  finish(wdtest::netns::gFailures == 0 ? 0 : 1);
}
