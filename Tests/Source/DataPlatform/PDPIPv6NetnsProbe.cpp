// Runs inside a private network namespace (the test starts it under `unshare --net`, with the
// platform root in VORLANE_ROOT): makes a persistent TUN "pdp_ip0" and drives a PDP manager's
// IPv6 family on it through the real IP configuration service, with a carrier MTU of 1400 for
// LTE. Checks the kernel with `ip -j addr`, the entity the manager publishes, its lines and the
// "IPv6ServiceUp" event. Prints "ok" (status 0) or what failed.
//
//   pdp_ipv6_netns_probe

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/OstrelPDPManager.h"
#include "Source/PDPStoreEntities.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Source/DataPlatform/CarrierMTUItems.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;
using wdtest::netns::addr;
using wdtest::netns::check;
using wdtest::netns::run;
using namespace std::chrono_literals;

// The router of unit 0's published IPv6 entity ("<none>" without one).
std::string publishedRouter() {
  auto id = TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
  if (!id) return "<no service>";
  auto key = TsSharedRef<TsStringRef>::adopt(
      QcxDynamicStoreKeyCreateNetworkServiceEntity(kQcxDynamicStoreDomainState, id.get(), kQcxEntNetIPv6));
  auto entity = TsTypeSharedRef::adopt(QcxDynamicStoreCopyValue(nullptr, key.get()));
  if (TsGetTypeID(entity.get()) != kTsTypeIDDictionary) return "<none>";
  TsTypeRef router = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(entity.get()), "Router");
  return TsGetTypeID(router) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(router)))
                                                 : "<none>";
}

bool logged(const wdtest::ScopedDefaultLogServer& logs, const std::string& text) {
  for (const std::string& t : logs.capture().texts()) {
    if (t == text) return true;
  }
  return false;
}

// Runs main-loop turns (where the store's change callbacks run) until `done` holds or 20 s passed.
template <typename F>
bool runMainLoopUntil(F done) {
  for (int i = 0; i < 400 && !done(); ++i) ts::RunLoop::main()->runInMode(50ms, true);
  return done();
}

}  // namespace

int main() {
  run("ip link set lo up");
  const std::string made = run("ip tuntap add dev pdp_ip0 mode tun && ip link set pdp_ip0 up && echo made");
  if (made.find("made") == std::string::npos) {
    std::printf("no TUN pdp_ip0: %s\n", made.c_str());
    return 1;
  }
  wdtest::ScopedDefaultLogServer logs;
  wdtest::FakeCarrierSettings carrier("com.vorlane.carrier.data");
  carrier.set("MTU", wdtest::createCarrierMTUItems({{1400, 8}}));
  bindCarrierSettings(&carrier);
  std::atomic<int> upForUnit0{0};
  event::Connection up = event::IPv6ServiceUp.connect([&](int unit, const ZIVPacketAddress&) {
    if (unit == 0) ++upForUnit0;
  });
  {
    OstrelPDPManager manager(true, 0);
    manager.updateServiceEntry(false, true, kLTE);

    IPAddress address("fd00:1::5");
    address.setPrefixLength(64);
    check(manager.goOnline(address, IPAddress("fd00:9::53"), IPAddress(), kDataProtocolFamilyIPv6, false), "online");
    std::string a = addr("pdp_ip0");
    check(a.find("\"mtu\":1400") != std::string::npos, "mtu 1400", a);
    check(a.find("\"local\":\"fd00:1::5\",\"prefixlen\":64") != std::string::npos, "inet6 fd00:1::5/64", a);
    check(logged(logs, "IPv6 service 0 is going up with address fd00:1::5/64"), "the bring-up line");
    check(logged(logs, "IPv6iface:pdp_ip0:flags: 0"), "a stable address's flags");
    check(publishedRouter() == "fd00:1::", "router fd00:1:: published", publishedRouter());
    check(upForUnit0 == 1, "IPv6ServiceUp for unit 0", std::to_string(upForUnit0));

    // The kernel's own temporary address: the watcher brings the change, and a stable address
    // stays the choice.
    logs.capture().clear();
    const std::string tempaddr = run(
        "echo 2 > /proc/sys/net/ipv6/conf/pdp_ip0/use_tempaddr && "
        "ip -6 addr add fd00:2::1/64 dev pdp_ip0 mngtmpaddr nodad && echo added");
    check(tempaddr.find("added") != std::string::npos, "fd00:2::1 added", tempaddr);
    auto onlineLines = [&] {
      std::vector<std::string> out;
      for (const std::string& t : logs.capture().texts()) {
        if (t.rfind("Unit 0 is online for IPv6 with IP address ", 0) == 0) out.push_back(t);
      }
      return out;
    };
    // The run that saw the temporary address ends with its choice.
    check(runMainLoopUntil([&] { return logged(logs, "IPv6iface:pdp_ip0:flags: 80") && !onlineLines().empty(); }),
          "a temporary address's flags, then a choice", addr("pdp_ip0"));
    bool viaWatcher = false;
    for (const std::string& t : logs.capture().texts()) {
      viaWatcher |= t.rfind("Received callback for IPv6 QcxDynamicStore change at object: ", 0) == 0;
    }
    check(viaWatcher, "the change came through the store's callback");
    check(logged(logs, "IPv6iface:pdp_ip0:flags: 0"), "the stable addresses' flags");
    for (const std::string& line : onlineLines()) {
      check(line == "Unit 0 is online for IPv6 with IP address fd00:1::5" ||
                line == "Unit 0 is online for IPv6 with IP address fd00:2::1",
            "a stable address chosen", line);
    }

    // Without its interface a second context cannot bring IPv6 up.
    OstrelPDPManager second(false, 1);
    check(!second.goOnline(IPAddress("fd00:3::5"), IPAddress("fd00:9::53"), IPAddress(), kDataProtocolFamilyIPv6,
                           false),
          "no pdp_ip1");
    check(logged(logs, "Failed to create IPv6 service 1"), "the creation failure line");
    check(logged(logs, "Error bringup interface for unit 1 for IPfamily 2"), "the bring-up error line");

    manager.goOffline(kDataProtocolFamilyIPv6);
    a = addr("pdp_ip0");
    check(a.find("fd00:1::5") == std::string::npos, "fd00:1::5 removed", a);
    check(logged(logs, "IPv6 service 0 tear down successfully"), "the tear-down line");
    check(runMainLoopUntil([] { return publishedRouter() == "<none>"; }), "the entity withdrawn", publishedRouter());
  }
  up.disconnect();
  bindCarrierSettings(nullptr);
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
