// Runs inside a private network namespace (the test starts it under `unshare --net`) on the
// test's platform root: the setup script puts an ePDG in a second namespace (its own IKE engine
// as the responder, a certificate from openssl, a UDP echo behind it), and the probe loads the
// responder's connection on that engine's control socket (EAP-MSCHAPv2, IPv4 and IPv6 pools, two
// DNS servers, P-CSCF attributes). The probe starts the real WendmireHelper and
// drives the tunnel's services (NethrelExtension.h) on the engine backend the daemon binds
// (TechEngineSystem, over the helper), as the Wi-Fi data context does, and checks each step with
// `ip -j` and real traffic. Prints "ok" (status 0) or what failed.
//
//   epdg_tunnel_netns_probe HELPER_PROGRAM SETUP_SCRIPT LOG_FILE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelExtension.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Helper/Support/EpdgRig.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"

namespace {

using namespace std::chrono_literals;
using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::linkExists;
using wdtest::epdg::readHostFile;
using wdtest::netns::run;

// Takes one tunnel from setup to release in a single pass through main and compares what the
// session reports with what the kernel shows. Session callbacks land in a Delivered on its serial
// queue, while main waits on that object's condition variable and compares indexes to prove order.
// Kernel state is read back as `ip -j` text and searched by substring. The responder is loaded
// before the helper starts, the stopped peer is resumed before the release, and the leftovers are
// checked while the helper still runs and again after it has gone. Failed checks add up in
// gFailures, which decides the exit status.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Returns whatever object the XML holds and asks for neither the format nor an error. main casts
// the result to a dictionary without a type check, so the root of kIke and kFirstChild must stay a
// dict.
TsTypeSharedRef plist(const std::string& xml) {
  return TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// The tunnel's IKE and first child SA dictionaries as the tech settings give them.
const char* kIke = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>RemoteAddress</key><string>192.0.2.10</string>
  <key>OutgoingInterface</key><string>en0</string>
  <key>LocalIdentifier</key><string>ue@example</string>
  <key>RemoteIdentifier</key><string>epdg.example</string>
  <key>AuthenticationMethod</key><string>EAP-MSCHAPv2</string>
  <key>MOBIKESupported</key><true/>
  <key>InitialContact</key><true/>
  <key>Proposals</key><array><string>aes128-sha256-modp2048</string></array>
  <key>ESPProposals</key><array><string>aes128gcm16</string></array>
  <key>ConfigurationAttributeRequest</key><array>
    <dict><key>Name</key><string>AssignedIPv4Address</string></dict>
    <dict><key>Name</key><string>AssignedIPv6Address</string></dict>
  </array>
</dict></plist>)";
// Both sides offer the whole range of each family, first address to last. In IKEv2 the responder
// may narrow such an offer, so what the child SA ends up carrying is not fixed by this text.
const char* kFirstChild = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>TrafficSelectorsLocal</key><array>
    <dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key><string>0.0.0.0</string>
          <key>TSEndAddress</key><string>255.255.255.255</string></dict>
    <dict><key>TSType</key><string>IPv6</string><key>TSStartAddress</key><string>::</string>
          <key>TSEndAddress</key><string>ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff</string></dict>
  </array>
  <key>TrafficSelectorsRemote</key><array>
    <dict><key>TSType</key><string>IPv4</string><key>TSStartAddress</key><string>0.0.0.0</string>
          <key>TSEndAddress</key><string>255.255.255.255</string></dict>
    <dict><key>TSType</key><string>IPv6</string><key>TSStartAddress</key><string>::</string>
          <key>TSEndAddress</key><string>ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff</string></dict>
  </array>
</dict></plist>)";
// The key repeats kIke's LocalIdentifier, so the two strings must change together. main writes
// this to secrets.plist before it starts the helper.
const char* kSecrets = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ue@example</key><string>lab-secret</string></dict></plist>
)";

// A value that is no string gives empty text instead of a bad cast, so items() still yields an
// entry for a dictionary whose Name or Address has another type.
std::string text(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(value))) : "";
}

// What the session delivered, on its queue, in order.
struct Delivered {
  // One callback's arguments. The shared reference keeps the data alive after the callback
  // returns, which lets main read it later from its own thread.
  struct Notification {
    uint32_t childId;
    uint32_t type;
    TsTypeSharedRef data;
  };
  // Serial, so deliveries run one after another and the order in the vectors is the order of
  // arrival. main also uses it as a barrier: an empty sync returns after what was queued before
  // it.
  dispatch::QueueRef queue = dispatch::createSerialQueue("probe.context");
  // Guards the two vectors: the queue appends to them while main's thread waits, counts and
  // copies.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Notification> notifications;
  std::vector<std::pair<std::string, bool>> completions;  // "MOBIKE" / "DPD", success
  // Sticky: one delivery outside the queue sets it for the rest of the run, so a single check at
  // the end covers both notifications and completions.
  bool offQueue = false;

  // Runs inside the session's callback. The queue test has to happen here, because only the
  // delivering thread can tell whether it is on the queue.
  void add(Notification n) {
    std::lock_guard<std::mutex> held(lock);
    offQueue = offQueue || !queue->isCurrent();
    notifications.push_back(std::move(n));
    changed.notify_all();
  }
  // The completion handlers of MOBIKE and DPD call this, with the same queue test and wake-up as
  // add(). `what` is kept for the reader; the waits go by position, not by name.
  void complete(const std::string& what, bool success) {
    std::lock_guard<std::mutex> held(lock);
    offQueue = offQueue || !queue->isCurrent();
    completions.emplace_back(what, success);
    changed.notify_all();
  }
  // Waits for a notification of `type` (and child) after the first `from` ones; its index, or -1
  // when none came (the bound only ends a broken run).
  int waitForNotification(uint32_t type, uint32_t childId, size_t from, std::chrono::seconds bound = 60s) {
    std::unique_lock<std::mutex> held(lock);
    int found = -1;
    // The predicate runs before the first sleep and again on each wake, and rescans from `from`,
    // so a notification that came before the call counts too. On time-out `found` is still -1.
    changed.wait_for(held, bound, [&] {
      for (size_t i = from; i < notifications.size(); ++i) {
        if (notifications[i].type == type && notifications[i].childId == childId) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The completion after the first `from` ones.
  bool waitForCompletion(size_t from, std::pair<std::string, bool>* out, std::chrono::seconds bound = 60s) {
    std::unique_lock<std::mutex> held(lock);
    // Strictly greater, as `from` is the index wanted: with from = 1 two completions must be in,
    // and completions[1] is handed out. On time-out *out keeps its old value.
    if (!changed.wait_for(held, bound, [&] { return completions.size() > from; })) return false;
    *out = completions[from];
    return true;
  }
  // Also serves as a mark: the count now is the index the next notification will get, so passing
  // it later as `from` skips what had already arrived.
  size_t notificationCount() {
    std::lock_guard<std::mutex> held(lock);
    return notifications.size();
  }
  size_t completionCount() {
    std::lock_guard<std::mutex> held(lock);
    return completions.size();
  }
  // Returns a copy made under the lock, since a later push_back may move the vector's storage. An
  // index of -1 turns into a huge size_t and makes vector::at throw, so callers test the index
  // first.
  Notification at(int i) {
    std::lock_guard<std::mutex> held(lock);
    return notifications.at(static_cast<size_t>(i));
  }
};

// `context` is the Delivered that main passed to NthIPSecIKECreateSession, so that object has to
// outlive the session's deliveries.
void onNotification(nethrel::NthIPSecIKESession*, uint32_t childId, uint32_t type, TsTypeRef data, void* context) {
  static_cast<Delivered*>(context)->add({childId, type, TsTypeSharedRef(data)});
}

// The configuration items ("Name" -> "Address") of a 0x1200 array.
std::vector<std::pair<std::string, std::string>> items(TsTypeRef data) {
  std::vector<std::pair<std::string, std::string>> out;
  // Data of another type gives an empty list, and main's address checks then fail with a message
  // instead of reading a wrong object.
  if (TsGetTypeID(data) != kTsTypeIDArray) return out;
  TsArrayApply(static_cast<TsArrayRef>(data), [&](TsTypeRef item) {
    // Leaves this lambda, not items(): an entry that is no dictionary is skipped and the ones
    // after it are still read.
    if (TsGetTypeID(item) != kTsTypeIDDictionary) return;
    auto d = static_cast<TsDictionaryRef>(item);
    out.emplace_back(text(TsDictionaryGetValueForKey(d, "Name")), text(TsDictionaryGetValueForKey(d, "Address")));
  });
  return out;
}

// Keeps the order of the items. main prints it when a check fails and also searches it for
// "PCSCF", so the names must appear here unchanged.
std::string describe(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string out;
  for (const auto& [name, address] : list) out += name + "=" + address + " ";
  return out;
}

// A datagram from `from` to the far echo and its echo back.
bool echoes(const std::string& from, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in echo{};
  echo.sin_family = AF_INET;
  echo.sin_port = htons(7777);
  ::inet_pton(AF_INET, "10.99.1.7", &echo.sin_addr);
  // Binding to the virtual address gives the datagram the source that the rule at 1001 matches,
  // which sends it to the tunnel's table. The port stays 0, so the kernel picks one. If the bind
  // fails, the loop is skipped and the socket is closed below.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  // A datagram sent while the engine installs a rekeyed child SA may be lost: a few tries.
  for (int attempt = 0; ok && attempt < 5; ++attempt) {
    // A send error ends the tries at once; only silence is worth another one. Each try waits up to
    // 2000 ms, so five unanswered tries take about ten seconds.
    if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&echo), sizeof echo) < 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) == 1) {
      char back[256] = {};
      const ssize_t n = ::recv(fd, back, sizeof back, 0);
      ::close(fd);
      // The first reply decides, even a wrong one. If recv failed, n is -1 and differs from the
      // payload's size, so the string is not built from a negative length. Payloads must fit the
      // 256-byte buffer.
      return n == static_cast<ssize_t>(payload.size()) && std::string(back, static_cast<size_t>(n)) == payload;
    }
  }
  ::close(fd);
  return false;
}

// Two JSON documents end to end, IPv4 first. That is no valid JSON as a whole, so callers search
// it as text, and a hit may come from either family.
std::string rules() { return run("ip -j rule") + run("ip -j -6 rule"); }
// Joins the IPv4 and IPv6 routes of one table like rules(), so a route present in both families is
// counted twice.
std::string table(int number) {
  return run("ip -j route show table " + std::to_string(number)) + run("ip -j -6 route show table " + std::to_string(number));
}

// An array with a single condition whose value sits under a key that depends on the type. With
// "BoundInterface", "InterfaceName" and "ipsec0" it is [{ConditionType: BoundInterface,
// InterfaceName: ipsec0}].
TsSharedRef<TsArrayRef> conditions(const char* type, const char* key, const std::string& value) {
  auto condition = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(condition, "ConditionType", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(type)));
  TsDictionarySetValueForKey(condition, key, TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(value)));
  TsTypeRef one[] = {condition.get()};
  return TsSharedRef<TsArrayRef>::adopt(TsArrayCreate(one, 1));
}

// Sends matching traffic into the tunnel: {Result: IPTunnel, TunnelInterface: tun}. The mutable
// dictionary is local; what the caller gets is a copy.
TsSharedRef<TsDictionaryRef> tunnelResult(const std::string& tun) {
  auto result = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(result, "Result", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("IPTunnel")));
  TsDictionarySetValueForKey(result, "TunnelInterface", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(tun)));
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(result.get()));
}

// Names no interface: matching traffic bypasses the tunnel, which main sees as a rule that points
// at the main table.
TsSharedRef<TsDictionaryRef> skipResult() {
  auto result = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(result, "Result", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString("Skip")));
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(result.get()));
}

// Gives -1 when the data is no dictionary, the code is no number or it cannot be read as an int32.
// -1 never equals the 2001 that main expects, so bad data fails the check.
int32_t reasonOf(TsTypeRef data) {
  if (TsGetTypeID(data) != kTsTypeIDDictionary) return -1;
  TsTypeRef n = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(data), "ReasonCode");
  int32_t value = -1;
  if (TsGetTypeID(n) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(n), &value)) return -1;
  return value;
}

}  // namespace

// Exit status 2 means wrong arguments, 1 a failed step or check, 0 a clean run. Steps the rest
// cannot do without return at once; the other checks are counted and the run goes on, so one run
// can show several failures.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: epdg_tunnel_netns_probe HELPER_PROGRAM SETUP_SCRIPT LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  // The helper's own log, printed when the interface cannot be made. The prctl after it makes this
  // process the new parent of orphaned descendants on Linux, so daemons left by an exited parent
  // end up here.
  const std::string logFile = argv[3];
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // what failed shows even when the test stops the probe
  // Used in two ways: as a folder (work + "/epdg.pid") and as a prefix for files beside that
  // folder (work + ".far", work + ".setup.log").
  const std::string work = plat::path("/epdg");
  const std::string ipsec = plat::path("/etc/wendmire/ipsec");
  std::filesystem::create_directories(ipsec + "/cacerts");
  // The stream is a temporary that closes at the semicolon, so the contents are written out before
  // the next statement sets the mode to owner read and write.
  std::ofstream(ipsec + "/secrets.plist") << kSecrets;
  std::filesystem::permissions(ipsec + "/secrets.plist",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string farPidFile = work + ".far";
  const std::string setup = std::string(argv[2]) + " " + farPidFile + " " + work + " " + ipsec + "/cacerts/lab-ca.pem";
  // Non-zero covers both a shell that could not be started and a script that failed. The script's
  // output goes to a file, so it is printed here together with the ePDG's log.
  if (std::system((setup + " >" + work + ".setup.log 2>&1").c_str()) != 0) {
    std::printf("the ePDG setup failed:\n%s\n%s\n", readHostFile(work + ".setup.log").c_str(),
                readHostFile(work + "/epdg.log").c_str());
    return 1;
  }
  // Kept for the SIGSTOP and SIGCONT further down, which make the peer fall silent and answer
  // again.
  const pid_t epdg = static_cast<pid_t>(std::atol(readHostFile(work + "/epdg.pid").c_str()));
  // The far side goes on every way out: the ePDG's engine, the echo, the watchdog, the namespace.
  auto far = std::make_unique<wdtest::epdg::FarSide>(std::vector<std::string>{work + "/epdg.pid", work + "/echo.pid",
                                                                work + "/watchdog.pid", farPidFile});
  if (std::string why; !wdtest::epdg::loadResponder("/epdg/epdg.vici", work, &why)) {
    std::printf("the ePDG's connection was not loaded: %s\n%s\n", why.c_str(), readHostFile(work + "/epdg.log").c_str());
    return 1;
  }
  // Taken before the helper runs. The later comparisons are for equal text, so any added, dropped
  // or changed IPv4 route in the main table shows.
  const std::string mainBefore4 = run("ip -j route show table main");
  const std::string engineLog = plat::path("/var/log/ike0.log");

  {
    // Lives in this inner block only, so the last route checks in main run after the helper has
    // been stopped.
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    Delivered delivered;
    auto vif = nethrel::NthVirtualInterfaceCreate(nethrel::kNthVirtualInterfaceTypeIPSec, nullptr, nullptr);
    check(vif != nullptr, "the virtual interface", readHostFile(logFile));
    if (!vif) return 1;
    const std::string tun = nethrel::NthVirtualInterfaceCopyName(vif);
    // rfind with position 0 is a starts-with test: it can match nowhere but at the front.
    check(tun.rfind("ipsec", 0) == 0, "its name is the engine's TUN device: " + tun);
    check(nethrel::NthVirtualInterfaceSetMTU(vif, 1280), "MTU");
    check(nethrel::NthVirtualInterfaceSetDelegateInterface(vif, "en0"), "delegate");

    auto ike = plist(kIke);
    auto child = plist(kFirstChild);
    auto session = nethrel::NthIPSecIKECreateSession("Wendmire Tech Session", static_cast<TsDictionaryRef>(ike.get()),
                                                     static_cast<TsDictionaryRef>(child.get()), vif, &onNotification,
                                                     &delivered);
    check(session != nullptr, "the session");
    if (!session) return 1;
    check(nethrel::NthIPSecIKESetDispatchQueue(session, delivered.queue), "its queue");
    // The value returned is the child's id. Below, notifications with child id 1 belong to this
    // child SA and those with 0 to the IKE SA.
    check(nethrel::NthIPSecIKEStartConnection(session) == 1, "the connection starts with child 1");

    // Up: the IKE SA with its configuration, then the child SA with its selectors.
    const int ikeUp = delivered.waitForNotification(nethrel::kNthNotifyStatusConnected, 0, 0);
    check(ikeUp >= 0, "the IKE SA comes up", readHostFile(engineLog));
    const int configuration = delivered.waitForNotification(nethrel::kNthNotifyConfiguration, 0, 0);
    // Each wait searches from index 0, so finding an event says nothing about order; the indexes
    // do. A run with 0, 1, 2 and 3 passes. Two time-outs give -1 > -1, which is false, so a
    // missing pair cannot pass as ordered.
    check(configuration > ikeUp, "then its configuration");
    const int childUp = delivered.waitForNotification(nethrel::kNthNotifyStatusConnected, 1, 0);
    const int selectors = delivered.waitForNotification(nethrel::kNthNotifyConfiguration, 1, 0);
    check(childUp > configuration && selectors > childUp, "then the child SA and its selectors");
    std::string vip4;
    std::string vip6;
    std::vector<std::string> dns;
    // at() throws on -1, so a configuration that never came becomes an empty list and shows up as
    // failed address checks.
    const auto attributes = configuration >= 0 ? items(delivered.at(configuration).data.get())
                                               : std::vector<std::pair<std::string, std::string>>{};
    for (const auto& [name, address] : attributes) {
      if (name == "AssignedIPv4Address") vip4 = address;
      if (name == "AssignedIPv6Address") vip6 = address;
      // Both families go into one list in the order delivered, and the check below wants exactly
      // two entries in that order.
      if (name == "AssignedIPv4DNS" || name == "AssignedIPv6DNS") dns.push_back(address);
    }
    check(vip4.rfind("10.99.0.", 0) == 0 && vip6.rfind("fd99::", 0) == 0, "the virtual IPv4 and IPv6 addresses",
          describe(attributes));
    check(dns == std::vector<std::string>{"10.99.1.53", "10.99.1.54"}, "both DNS servers in order", describe(attributes));
    check(!has(describe(attributes), "PCSCF"), "no P-CSCF item: the engine keeps none", describe(attributes));

    // The interface as the context sets it up.
    check(nethrel::NthVirtualInterfaceAddAddress(vif, vip4, "255.255.255.255"), "the IPv4 address (already there)");
    check(nethrel::NthVirtualInterfaceAddAddress(vif, vip6, "ffff:ffff:ffff:ffff::"), "the IPv6 address");
    check(nethrel::NthVirtualInterfaceSetDNSServers(vif, dns), "DNS servers");
    check(nethrel::NthVirtualInterfaceSetRankNever(vif), "rank never");
    check(nethrel::NthVirtualInterfaceUpdateAdHocService(vif), "the ad-hoc service");
    nethrel::PolicySession policies("NthIPSecIKE Child");
    // The orders 0, 1 and 2 come back as rule priorities 1000, 1001 and 1002 in the check below.
    // The && chain stops at the first policy that is turned down, and apply() comes after the last
    // add.
    check(policies.addPolicy(0, conditions("BoundInterface", "InterfaceName", tun).get(), tunnelResult(tun).get()) &&
              policies.addPolicy(1, conditions("LocalAddressSubnet", "Address", vip4).get(), tunnelResult(tun).get()) &&
              policies.addPolicy(2, conditions("RemoteAddressSubnet", "Address", "10.20.0.0/24").get(),
                                 skipResult().get()) &&
              policies.apply(),
          "the policies are applied");
    const std::string a = run("ip -j addr show dev " + tun);
    // The count must be exactly 1: the IPv4 address was on the link before it was added above, and
    // the second add must not leave a duplicate.
    check(has(a, "\"mtu\":1280") && count(a, "\"local\":\"" + vip4 + "\"") == 1 && has(a, "\"local\":\"" + vip6 + "\""),
          "the MTU and both addresses on the link", a);
    const std::string r = rules();
    // Linux tries rules from the lowest number up. The ePDG's own address matches at 900 and goes
    // to table 2400, ahead of the tunnel rules; otherwise the encrypted packets could be routed
    // back into the tunnel they carry.
    check(has(r, "\"priority\":1000,") && has(r, "\"oif\":\"" + tun + "\"") &&
              has(r, "{\"priority\":1001,\"src\":\"" + vip4 + "\",\"table\":\"2300\"}") &&
              has(r, "{\"priority\":1002,\"src\":\"all\",\"dst\":\"10.20.0.0\",\"dstlen\":24,\"table\":\"main\"}") &&
              has(r, "{\"priority\":900,\"src\":\"all\",\"dst\":\"192.0.2.10\",\"table\":\"2400\"}"),
          "the steering, tunnel and skip rules", r);
    // Two because table() joins both families: one IPv4 default and one IPv6 default through the
    // tunnel.
    check(count(table(2300), "\"dst\":\"default\",\"dev\":\"" + tun + "\"") == 2, "the tunnel's default routes",
          table(2300));
    check(has(table(2400), "\"dst\":\"192.0.2.10\",\"gateway\":\"10.20.0.2\",\"dev\":\"en0\""),
          "the ePDG's route out of en0", table(2400));
    const std::string mainNow = run("ip -j route show table main") + run("ip -j -6 route show table main");
    check(!has(mainNow, "\"dst\":\"default\",\"dev\":\"" + tun + "\""), "no main-table default through the tunnel",
          mainNow);
    check(run("ip -j route show table main") == mainBefore4, "the IPv4 main table is untouched", run("ip route"));

    // Traffic from the virtual IP reaches the far echo through the tunnel, and comes back.
    check(echoes(vip4, "through en0"), "a datagram from the virtual IP is echoed");

    // MOBIKE to the second link.
    size_t done = delivered.completionCount();
    check(nethrel::NthIPSecIKEIsMobile(session), "the session can move");
    // 0 means the move was accepted, not that it is done; the outcome comes through the handler on
    // the session's queue.
    check(nethrel::NthIPSecIKEInitiateMOBIKE(session, "en1", 0, 4, 2500, 0, delivered.queue,
                                             [&](bool ok, TsDictionaryRef) { delivered.complete("MOBIKE", ok); }) == 0,
          "MOBIKE to en1 starts");
    std::pair<std::string, bool> completion;
    check(delivered.waitForCompletion(done++, &completion) && completion.second, "MOBIKE completes true",
          readHostFile(engineLog));
    check(has(table(2400), "\"dev\":\"en1\""), "the ePDG's route moved to en1", table(2400));
    // Sent from the same virtual address as before, so the inner address has to survive the change
    // of the outer link.
    check(echoes(vip4, "through en1"), "traffic flows after the move");

    // Probes of the peer: answered, then with the peer stopped not, and the SA goes down.
    check(nethrel::NthIPSecIKESendDPD(session, 4, 5000, 0, delivered.queue,
                                      [&](bool ok) { delivered.complete("DPD", ok); }),
          "DPD sent");
    check(delivered.waitForCompletion(done++, &completion) && completion.second, "DPD completes true");
    // Taken before the peer is stopped, so the wait for the disconnect below ignores anything
    // delivered earlier.
    const size_t beforeStop = delivered.notificationCount();
    ::kill(epdg, SIGSTOP);
    check(nethrel::NthIPSecIKESendDPD(session, 2, 2000, 0, delivered.queue,
                                      [&](bool ok) { delivered.complete("DPD", ok); }),
          "DPD sent to a stopped peer");
    check(delivered.waitForCompletion(done++, &completion) && !completion.second, "DPD completes false");
    const int down = delivered.waitForNotification(nethrel::kNthNotifyStatusDisconnected, 0, beforeStop, 90s);
    // The reason is read only when the notification came; without it the engine's log is the
    // useful detail.
    check(down >= 0 && reasonOf(delivered.at(down).data.get()) == 2001, "then 0x1101 with 2001",
          down >= 0 ? std::to_string(reasonOf(delivered.at(down).data.get())) : readHostFile(engineLog));
    ::kill(epdg, SIGCONT);

    // Release: the session, the policies, the interface; nothing of the unit is left.
    delivered.queue->sync([&] { nethrel::NthIPSecIKEInvalidateSession(session); });
    // The invalidation ran on the session's queue, so deliveries queued ahead of it are already in
    // this count. The last comparison needs that.
    const size_t afterInvalidate = delivered.notificationCount();
    check(policies.removeAllPolicies() && policies.apply(), "the policies are removed");
    nethrel::NthVirtualInterfaceRelease(vif);
    const std::string left = rules();
    check(!has(left, "\"priority\":900,") && !has(left, "\"priority\":1000,") && !has(left, "\"priority\":2200,"),
          "no rule is left", left);
    for (int t : {2200, 2300, 2400}) check(!has(table(t), "\"dst\""), "table " + std::to_string(t) + " is empty", table(t));
    check(!linkExists(tun), "the link is gone");
    check(!has(run("ip -j addr"), vip4), "the address is gone", run("ip -j addr"));
    check(wdtest::netns::processesHere("charon-systemd") == 0, "no engine is left here", run("ps -eo pid,comm"));
    // Queued behind anything the session may still have sent, so when this returns a late delivery
    // would have raised the count compared next.
    delivered.queue->sync([] {});
    check(delivered.notificationCount() == afterInvalidate, "nothing is delivered after the invalidation");
    check(!delivered.offQueue, "everything arrived on the session's queue");
  }
  // Repeats the route check now that the helper has stopped, so a route changed by its exit shows
  // as well.
  check(run("ip -j route show table main") == mainBefore4, "the IPv4 main table is as it was", run("ip route"));
  check(!has(run("ip -j -6 route show table main"), "fd99:"), "no IPv6 route of the tunnel is left",
        run("ip -6 route"));
  // Takes the far side down before the result is printed, so whoever reads "ok" does not race with
  // that teardown.
  far.reset();
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
