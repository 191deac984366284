// Runs inside a private network namespace (the test starts it under `unshare --net`, with the
// platform root in VORLANE_ROOT): starts the real WendmireHelper there, the route reader and the
// resolver export, and drives a PDP manager's two families on the one link "pdp_ip0", a table of
// cases each from a link that is gone. Checks the kernel with `ip -j`, the entities the manager
// publishes, the reader's routes and rules, its lines and the "IPv6ServiceUp" event. The last case
// is a manager killed with SIGKILL while online (this program again, "--hold"), then a new one.
// Prints "ok" (status 0) or what failed.
//
//   pdp_link_netns_probe HELPER_PROGRAM LOG_FILE
//   pdp_link_netns_probe --hold          (brings unit 0 online for both families, says "online",
//                                         then waits to be killed)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Confluxa/QcxRouteReader.h"
#include "Platform/Nethrel/NethrelPath.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/OstrelPDPManager.h"
#include "Source/PDPStoreEntities.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Source/DataPlatform/CarrierMTUItems.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/Files.h"
#include "Tests/Support/LogCapture.h"

// Takes PDP managers through going online and offline and checks after each step that the link,
// the published entities, the routes and rules and the resolver file agree. main() first makes a
// second interface with default routes, then starts the helper, the reader and the exporter, which
// must run before the first manager. Each table case gets a manager of its own, and its
// destruction must leave nothing behind for the next. Entities are read straight from the store,
// but routes and the resolver file follow later, so Probe::settle() comes before looking at them.
extern char** environ;

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using wdtest::netns::addr;
using wdtest::netns::check;
using wdtest::netns::isUp;
using wdtest::netns::linkExists;
using wdtest::netns::run;
using namespace std::chrono_literals;

constexpr DataProtocolFamily kV4 = kDataProtocolFamilyIPv4;
constexpr DataProtocolFamily kV6 = kDataProtocolFamilyIPv6;
// Kept as text because it goes both into the ip commands and into the rule lines they are compared
// with.
const std::string kTable = std::to_string(confluxa::kCellularRouteTable);

// The default of 64 is what the checks for "prefixlen":64 rely on.
IPAddress v6(const char* text, int prefix = 64) {
  IPAddress a(text);
  a.setPrefixLength(static_cast<uint8_t>(prefix));
  return a;
}

// Looks the service up afresh on each call and gives an empty reference without one. Callers test
// the type instead of null, so a missing service, a missing entity and a value of another type all
// count as no entity.
TsTypeSharedRef entity(TsStringRef name) {
  auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
  if (!id) return {};
  auto key = TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, id.get(), name));
  return TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, key.get()));
}
bool has(TsStringRef name) { return TsGetTypeID(entity(name).get()) == kTsTypeIDDictionary; }

// The DNS entity's servers, joined by " " ("<none>" without the entity).
std::string dnsServers() {
  auto dns = entity(kQcxEntNetDNS);
  if (TsGetTypeID(dns.get()) != kTsTypeIDDictionary) return "<none>";
  std::string out;
  TsTypeRef list = TsDictionaryGetValue(static_cast<TsDictionaryRef>(dns.get()), kQcxPropNetDNSServerAddresses);
  if (TsGetTypeID(list) != kTsTypeIDArray) return out;
  TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef v) {
    if (TsGetTypeID(v) != kTsTypeIDString) return;
    if (!out.empty()) out += ' ';
    out += TsStringGetView(static_cast<TsStringRef>(v));
  });
  return out;
}

// IPv4 routes come first, then IPv6, and an empty string means that neither family has a route in
// the table.
std::string tableRoutes() { return run("ip -4 route show table " + kTable + "; ip -6 route show table " + kTable); }
// Keeps only the rules of priority 31000 and 31001, so the kernel's standing rules don't matter.
// IPv4 is listed before IPv6, so with both families online the same pair appears twice.
std::string ourRules() {
  std::string out;
  for (const char* family : {"-4", "-6"}) {
    const std::string rules = run(std::string("ip ") + family + " rule show");
    for (size_t at = 0; at < rules.size();) {
      size_t end = rules.find('\n', at);
      const std::string line = rules.substr(at, end - at);
      if (line.rfind("31000:", 0) == 0 || line.rfind("31001:", 0) == 0) out += line + "\n";
      // A last line without a newline gives npos: substr() cuts its length to what is left, and
      // the loop ends here.
      at = end == std::string::npos ? rules.size() : end + 1;
    }
  }
  return out;
}

// What the cases share. The lock guards upSeen, which the "IPv6ServiceUp" handler appends to.
// upSeen is not cleared between cases, so a case compares ups() with the count it took before its
// own step.
struct Probe {
  wdtest::ScopedDefaultLogServer* logs;
  std::unique_ptr<confluxa::RouteReader> reader;
  std::unique_ptr<confluxa::ResolverExport> exporter;
  std::mutex lock;
  std::vector<std::string> upSeen;  // for each "IPv6ServiceUp" of unit 0, what the kernel showed then

  bool logged(const std::string& text) const {
    for (const std::string& t : logs->capture().texts()) {
      if (t == text) return true;
    }
    return false;
  }
  // Must not be called while reader is null, as it is in the last case between the reset and the
  // new start.
  void settle() {
    reader->waitUntilIdle();
    exporter->waitUntilIdle();
  }
  size_t ups() {
    std::lock_guard<std::mutex> held(lock);
    return upSeen.size();
  }
};

// Runs main-loop turns (where the store's change callbacks run) until `done` holds or 20 s passed.
template <typename F>
bool runMainLoopUntil(F done) {
  // 400 turns of 50 ms make the 20 s. The condition is tested before each turn, so one that
  // already holds costs no wait, and once more after the last turn.
  for (int i = 0; i < 400 && !done(); ++i) ts::RunLoop::main()->runInMode(50ms, true);
  return done();
}

// A datagram to an address beyond the router; whether it left through pdp_ip0, counted there.
bool datagramLeavesThroughTheLink(OstrelPDPManager& manager, int family) {
  // Only the first of the four counters matters here; r, bs and br just take up the others. The
  // baseline must be read before the datagram goes out, or its own count would be part of it.
  uint32_t sentBefore = 0, r = 0, bs = 0, br = 0, sentAfter = 0;
  manager.getStatistics(sentBefore, r, bs, br);
  const int sock = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool sent = false;
  if (family == AF_INET) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = wdtest::netns::word("198.51.100.7");
    sent = ::sendto(sock, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 4;
  } else {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    ::inet_pton(AF_INET6, "2001:db8:77::7", &to.sin6_addr);
    sent = ::sendto(sock, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 4;
  }
  ::close(sock);
  check(sent, "the datagram was sent");
  // A TUN counts what leaves once its reader (the helper) has taken it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Reads at least once, then polls, because the count rises some time after sendto() has
  // returned.
  do {
    manager.getStatistics(sentAfter, r, bs, br);
    // Returns sent rather than true, so a count raised by other traffic doesn't hide a failed
    // send.
    if (sentAfter > sentBefore) return sent;
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Whether a path evaluator that requires the interface reports it satisfied (waits up to 20 s for
// the report).
bool pathSatisfied(const std::string& name) {
  nethrel::PathParameters parameters;
  parameters.requiredInterface = name;
  auto evaluator = nethrel::PathEvaluator::create(parameters);
  std::mutex lock;
  std::condition_variable changed;
  bool satisfied = false;
  auto id = evaluator->addObserver("path", nethrel::kObservingNew | nethrel::kObservingInitial, nullptr,
                                   [&](const nethrel::PathEvaluator&, const nethrel::Path& path, void*) {
                                     std::lock_guard<std::mutex> held(lock);
                                     // Keeps the latest report only; an unsatisfied one leaves the
                                     // wait below running.
                                     satisfied = path.status == nethrel::PathStatus::kSatisfied;
                                     changed.notify_all();
                                   });
  bool out = false;
  {
    std::unique_lock<std::mutex> held(lock);
    // The predicate reads the flag under the lock, so a report that came before the wait began is
    // not lost. The inner block then frees the lock, which a late delivery needs in order to
    // finish.
    out = changed.wait_for(held, 20s, [&] { return satisfied; });
  }
  // The observer refers to this function's lock, changed and satisfied. Removing it and then
  // waiting out the deliveries under way keeps a callback from touching them after the return.
  evaluator->removeObserver(id);
  nethrel::waitForDeliveries();
  return out;
}

// The child's side of the last case. It starts a reader of its own, since the parent has dropped
// its one by then, and it doesn't return, so no destructor takes the link or the routes away.
int hold() {
  wdtest::ScopedDefaultLogServer logs;
  auto reader = confluxa::RouteReader::start(wdhelper::kRootPdpLinkAlias);
  auto* manager = new OstrelPDPManager(true, 0);  // never destroyed: the process is killed
  manager->updateServiceEntry(false, true, kLTE);
  // IPv6 is tried only once IPv4 is online, so "online" stands for both families.
  const bool online = manager->goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kV4, false) &&
                      manager->goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false);
  // The parent looks at the routes as soon as it has read the line, so they must be in place
  // before it is printed.
  reader->waitUntilIdle();
  std::printf(online ? "online\n" : "not online\n");
  // Stdout is a pipe here and so fully buffered. Without the flush the line would stay in this
  // process and the parent's read would wait on.
  std::fflush(stdout);
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the argument count, which would turn the single argument away with the usage
  // line.
  if (argc == 2 && std::string(argv[1]) == "--hold") return hold();
  if (argc != 3) {
    std::printf("usage: pdp_link_netns_probe HELPER_PROGRAM LOG_FILE\n");
    return 2;
  }
  run("ip link set lo up");
  // The machine's own default routes, which nothing may change.
  run("ip link add en0 type veth peer name far0 && ip addr add 10.9.0.1/24 dev en0 && ip -6 addr add fd09::1/64 dev en0 "
      "nodad && ip link set en0 up && ip link set far0 up && ip route add default via 10.9.0.254 dev en0 && "
      "ip -6 route add default via fd09::fe dev en0");
  // Taken after en0 has its default routes and before the helper starts, as the text that each
  // case's end is compared with.
  const std::string mainDefaults = run("ip -4 route show default; ip -6 route show default");
  wdtest::HelperProcess helper(argv[1], {"--service", "root", "--log-file", argv[2]});
  if (!helper.ready()) {
    std::printf("the helper did not start\n");
    return 1;
  }
  wdtest::ScopedDefaultLogServer logs;
  wdtest::FakeCarrierSettings carrier("com.vorlane.carrier.data");
  // Mask 8 is the LTE bit, and the managers of unit 0 are set to kLTE, so this item gives their
  // link its MTU of 1400.
  carrier.set("MTU", wdtest::createCarrierMTUItems({{1400, 8}}));
  bindCarrierSettings(&carrier);
  Probe probe{&logs, confluxa::RouteReader::start(wdhelper::kRootPdpLinkAlias), confluxa::ResolverExport::start(), {}, {}};
  if (!probe.reader || !probe.exporter) {
    std::printf("no route reader or resolver export\n");
    return 1;
  }
  event::Connection up = event::IPv6ServiceUp.connect([&](int unit, const ZIVPacketAddress&) {
    if (unit != 0) return;
    // Asks the kernel during the event itself, since a look after goOnline() could not tell
    // whether the link was up by the time of the event. The command runs before the lock is taken.
    const std::string a = addr("pdp_ip0");
    std::lock_guard<std::mutex> held(probe.lock);
    // Stores the raw output when the state is not the expected one, so that the failure printed
    // later shows what was there.
    probe.upSeen.push_back(isUp(a) && a.find("\"local\":\"fd00:1::5\"") != std::string::npos ? "up with the address" : a);
  });
  auto upsWereSeenUp = [&] {
    std::lock_guard<std::mutex> held(probe.lock);
    for (const auto& seen : probe.upSeen) check(seen == "up with the address", "IPv6ServiceUp while the link is up", seen);
  };

  struct Case {
    const char* name;
    std::function<void(OstrelPDPManager&)> steps;
  };
  const Case cases[] = {
      {"dual stack, then IPv4 offline",
       [&](OstrelPDPManager& m) {
         check(m.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kV4, false), "IPv4 online");
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         // The IPv6 server comes first although IPv4 went online first.
         check(dnsServers() == "fd00:9::53 192.0.2.1", "both families' servers", dnsServers());
         // The link is shared, so taking one family offline may remove only that family's address,
         // entity and servers.
         m.goOffline(kV4);
         const std::string a = addr("pdp_ip0");
         check(isUp(a), "the link stays up and carries traffic", a);
         // The closing quote and comma keep this from matching "inet6", which must still be there.
         check(a.find("\"family\":\"inet\",") == std::string::npos, "no IPv4 address", a);
         check(a.find("\"local\":\"fd00:1::5\",\"prefixlen\":64") != std::string::npos, "the IPv6 address stays", a);
         check(run("ip -6 route show dev pdp_ip0").find("fd00:1::/64") != std::string::npos, "its route stays",
               run("ip -6 route show dev pdp_ip0"));
         check(!has(kQcxEntNetIPv4) && has(kQcxEntNetIPv6), "only the IPv6 entity");
         check(dnsServers() == "fd00:9::53", "the IPv6 server stays", dnsServers());
         // The exporter writes the file some time after the store changed, so wait before reading
         // it. The entities above need no such wait.
         probe.settle();
         const std::string file = plat::path(std::string(confluxa::kResolverFolder) + "/" +
                                             std::string(TsStringGetView(TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0)).get())) +
                                             ".conf");
         check(wdtest::readFile(file) == "nameserver fd00:9::53\n", "the resolver file names the IPv6 server",
               wdtest::readFile(file));
         // Bringing IPv4 back must reuse the link that IPv6 holds, without losing the IPv6
         // address.
         check(m.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kV4, false), "IPv4 again");
         check(isUp(addr("pdp_ip0")) && addr("pdp_ip0").find("\"local\":\"fd00:1::5\"") != std::string::npos,
               "both families on the link", addr("pdp_ip0"));
       }},
      {"IPv6 only",
       [&](OstrelPDPManager& m) {
         const size_t before = probe.ups();
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         const std::string a = addr("pdp_ip0");
         check(isUp(a), "the link is made and up", a);
         check(a.find("\"mtu\":1400") != std::string::npos, "mtu 1400", a);
         check(a.find("\"local\":\"fd00:1::5\",\"prefixlen\":64") != std::string::npos, "inet6 fd00:1::5/64", a);
         // No run-loop turn comes between, so the event must have been handled by the time
         // goOnline() returns.
         check(probe.ups() == before + 1, "IPv6ServiceUp", std::to_string(probe.ups() - before));
         check(!probe.logged("Failed to create IPv6 service 0"), "no creation failure");
         check(pathSatisfied("pdp_ip0"), "a path that requires pdp_ip0 is satisfied");
         check(probe.logged("IPv6iface:pdp_ip0:flags: 0"), "a stable address's flags");
       }},
      {"IPv4 up and down, then IPv6 up",
       [&](OstrelPDPManager& m) {
         check(m.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kV4, false), "IPv4 online");
         m.goOffline(kV4);
         // Unlike the dual-stack case, no other family holds the link here, so it must go, and the
         // IPv6 bring-up below has to make it anew.
         check(!linkExists("pdp_ip0"), "the link went with its last family");
         const size_t before = probe.ups();
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         check(isUp(addr("pdp_ip0")), "the link is up again", addr("pdp_ip0"));
         check(probe.ups() == before + 1, "IPv6ServiceUp", std::to_string(probe.ups() - before));
       }},
      {"IPv6 off and on again",
       [&](OstrelPDPManager& m) {
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         m.goOffline(kV6);
         check(!linkExists("pdp_ip0") && !has(kQcxEntNetIPv6) && !has(kQcxEntNetDNS), "link and entities gone");
         const size_t before = probe.ups();
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online again");
         check(isUp(addr("pdp_ip0")) && has(kQcxEntNetIPv6), "up and published again", addr("pdp_ip0"));
         check(probe.ups() == before + 1, "IPv6ServiceUp again", std::to_string(probe.ups() - before));
       }},
      {"the IPv6 address removed under the manager",
       [&](OstrelPDPManager& m) {
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         // Changes the kernel directly, without telling the manager.
         run("ip -6 addr del fd00:1::5/64 dev pdp_ip0");
         // The manager learns of it through the store's callbacks, which run only while the main
         // loop turns, so settle() would not do here.
         check(runMainLoopUntil([] { return !has(kQcxEntNetIPv6); }), "the entity follows the kernel");
         check(dnsServers() == "<none>", "its servers went too", dnsServers());
         check(m.getContextAddress(kV6).isZero(), "the family is offline");
       }},
      {"routes of the primary service",
       [&](OstrelPDPManager& m) {
         check(m.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress(), kV4, false), "IPv4 online");
         check(m.goOnline(v6("fd00:1::5"), IPAddress("fd00:9::53"), IPAddress(), kV6, false), "IPv6 online");
         probe.settle();
         check(tableRoutes() ==
                   "default dev pdp_ip0 proto static scope link \n10.64.0.5 dev pdp_ip0 proto static scope link \n"
                   "default dev pdp_ip0 proto static metric 1024 pref medium\n",
               "the host route of the router and a default route per family", tableRoutes());
         check(ourRules() == "31000:\tfrom all lookup main suppress_prefixlength 0\n31001:\tfrom all lookup " + kTable +
                                 "\n31000:\tfrom all lookup main suppress_prefixlength 0\n31001:\tfrom all lookup " +
                                 kTable + "\n",
               "the rules of both families", ourRules());
         check(run("ip route get 198.51.100.7").find("dev pdp_ip0") != std::string::npos, "IPv4 leaves through pdp_ip0",
               run("ip route get 198.51.100.7"));
         check(run("ip route get 10.9.0.7").find("dev en0") != std::string::npos, "the machine's subnet keeps its route",
               run("ip route get 10.9.0.7"));
         check(pathSatisfied("pdp_ip0"), "a path that requires pdp_ip0 is satisfied");
         check(datagramLeavesThroughTheLink(m, AF_INET), "an IPv4 datagram is counted on pdp_ip0");
         check(datagramLeavesThroughTheLink(m, AF_INET6), "an IPv6 datagram is counted on pdp_ip0");
         m.setInterfaceRank(false);  // "Never": no longer primary, the host route stays
         probe.settle();
         // Both default routes go, and as IPv6 had nothing else in the table, the one IPv4 line is
         // all that remains.
         check(tableRoutes() == "10.64.0.5 dev pdp_ip0 proto static scope link \n", "only the host route",
               tableRoutes());
         check(ourRules().find("31001:\tfrom all lookup " + kTable) != std::string::npos, "the IPv4 rules stay",
               ourRules());
         m.setInterfaceRank(true);
         probe.settle();
         check(tableRoutes().find("default dev pdp_ip0") != std::string::npos, "primary again", tableRoutes());
         // IPv6 goes first, while IPv4 is still online, to show that one family's routes go
         // without waiting for the other's.
         m.goOffline(kV6);
         probe.settle();
         check(run("ip -6 route show table " + kTable).empty(), "no IPv6 route without the IPv6 entity",
               tableRoutes());
         m.goOffline(kV4);
         probe.settle();
         check(tableRoutes().empty() && ourRules().empty(), "nothing once the entities went",
               tableRoutes() + ourRules());
       }},
  };
  for (const Case& c : cases) {
    std::printf("case: %s\n", c.name);
    // logged() searches all captured lines, so without this a line from an earlier case could
    // satisfy a check, or make "no creation failure" fail.
    logs.capture().clear();
    {
      // The block destroys the manager before the checks that follow. Some cases, such as "IPv6
      // only", end while still online, so the destructor has to take down the link and the
      // entities itself.
      OstrelPDPManager manager(true, 0);
      manager.updateServiceEntry(false, true, kLTE);
      c.steps(manager);
    }
    probe.settle();
    check(!linkExists("pdp_ip0"), std::string(c.name) + ": the link is removed at the end", run("ip -br link"));
    check(!has(kQcxEntNetIPv4) && !has(kQcxEntNetIPv6) && !has(kQcxEntNetDNS),
          std::string(c.name) + ": no entity of the unit is left");
    check(tableRoutes().empty() && ourRules().empty(), std::string(c.name) + ": no route or rule is left",
          tableRoutes() + ourRules());
    check(run("ip -4 route show default; ip -6 route show default") == mainDefaults,
          std::string(c.name) + ": the main table's default routes are the machine's", run("ip route"));
  }
  // Goes through what the handler stored in all the cases above.
  upsWereSeenUp();

  // A link the helper did not make carries the unit's traffic but gets no routes.
  std::printf("case: a link the helper did not make\n");
  // Made by ip with no alias, while the reader was started with kRootPdpLinkAlias.
  run("ip link add pdp_ip3 type veth peer name far3");
  {
    // Unit 3 works on pdp_ip3. The has() and dnsServers() helpers look only at unit 0, so this
    // case checks just the link, the routes and the rules.
    OstrelPDPManager manager(false, 3);
    check(manager.goOnline(IPAddress("10.64.3.1"), IPAddress("192.0.2.1"), IPAddress(), kV4, false), "IPv4 online");
    probe.settle();
    check(tableRoutes().empty() && ourRules().empty(), "no route or rule for pdp_ip3", tableRoutes() + ourRules());
    manager.goOffline(kV4);
    // The manager sets the link down but doesn't remove it, so it is deleted by hand below.
    check(linkExists("pdp_ip3") && !wdtest::netns::hasUpFlag(addr("pdp_ip3")), "pdp_ip3 stays, down", addr("pdp_ip3"));
  }
  run("ip link del pdp_ip3");

  // A manager killed while online, then a new one, as a daemon restarted after SIGKILL.
  std::printf("case: killed while online\n");
  // Leaves the held process with the only reader, and lets a fresh one start after the kill and
  // find what was left.
  probe.reader.reset();
  int out[2];
  if (::pipe(out) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, so its one line arrives here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The kernel resolves this link to the running program, so the child is this same probe. The
    // arrays are writable because posix_spawn takes char* arguments.
    char self[] = "/proc/self/exe";
    char holdArg[] = "--hold";
    char* args[] = {self, holdArg, nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char said[32] = {};
    // The parent's own write end is closed by now, so a child that exits without a word ends the
    // read with 0 instead of blocking it. One byte fewer than the buffer is read, which keeps said
    // terminated.
    const ssize_t n = spawned ? ::read(out[0], said, sizeof said - 1) : -1;
    ::close(out[0]);
    check(n > 0 && std::string(said) == "online\n", "the held manager went online", said);
    check(!tableRoutes().empty() && isUp(addr("pdp_ip0")), "its link and routes are there", tableRoutes());
    // A pid of -1 must not reach kill(), where it means every process that may be signalled.
    // waitpid() then makes sure the child is gone before its successors start.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Started only now, with the dead process's routes and rules still in place, as clearing them
    // is its job.
    probe.reader = confluxa::RouteReader::start(wdhelper::kRootPdpLinkAlias);
    {
      // No goOnline() follows: constructing the manager must be enough to remove the stale link.
      OstrelPDPManager manager(true, 0);
      probe.settle();
      check(!linkExists("pdp_ip0"), "the new manager's start removed the link", run("ip -br link"));
      check(tableRoutes().empty() && ourRules().empty(), "the new reader's start removed the routes and rules",
            tableRoutes() + ourRules());
      check(!has(kQcxEntNetIPv4) && !has(kQcxEntNetIPv6) && !has(kQcxEntNetDNS), "no entity");
      check(run("ip -4 route show default; ip -6 route show default") == mainDefaults, "the main defaults stay");
    }
  }
  // The handler refers to probe, so it is disconnected while probe still exists.
  up.disconnect();
  bindCarrierSettings(nullptr);
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
