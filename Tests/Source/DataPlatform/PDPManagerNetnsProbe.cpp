// Runs inside a private network namespace (the test starts it under `unshare --net`, with the
// platform root in VORLANE_ROOT): starts the real WendmireHelper there and drives a PDP manager
// against it, with a carrier MTU of 1400 for LTE. Checks the interface with `ip -j addr`, the
// resolver file of the published DNS entity and the manager's counters of datagrams written into
// the TUN device. Prints "ok" (status 0) or what failed.
//
//   pdp_manager_netns_probe HELPER_PROGRAM LOG_FILE

#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Confluxa/QcxResolverExport.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/OstrelPDPManager.h"
#include "Source/PDPStoreEntities.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "Tests/Source/DataPlatform/CarrierMTUItems.h"
#include "Tests/Support/FakeCarrierSettings.h"

namespace {

using wdtest::netns::addr;
using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::isUp;
using wdtest::netns::run;
using wdtest::netns::word;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: pdp_manager_netns_probe HELPER_PROGRAM LOG_FILE\n");
    return 2;
  }
  run("ip link set lo up");
  wdtest::HelperProcess process(argv[1], {"--service", "root", "--log-file", argv[2]});
  if (!process.ready()) {
    std::printf("the helper did not start\n");
    return 1;
  }
  wdtest::FakeCarrierSettings carrier("com.vorlane.carrier.data");
  carrier.set("MTU", wdtest::createCarrierMTUItems({{1400, 8}}));
  bindCarrierSettings(&carrier);
  auto exporter = confluxa::ResolverExport::start();
  if (!exporter) {
    std::printf("no resolver export\n");
    return 1;
  }
  {
    OstrelPDPManager manager(true, 0);
    manager.updateServiceEntry(false, true, kLTE);
    auto id = hvu::ts::TsSharedRef<TsStringRef>::adopt(pdp::findServiceID(0));
    const std::string file =
        plat::path(std::string(confluxa::kResolverFolder) + "/" + std::string(id ? TsStringGetView(id.get()) : "") + ".conf");

    check(manager.goOnline(IPAddress("10.64.0.5"), IPAddress("192.0.2.1"), IPAddress("192.0.2.2"),
                           kDataProtocolFamilyIPv4, false),
          "online");
    std::string a = addr("pdp_ip0");
    check(isUp(a), "pdp_ip0 is up", a);
    check(a.find("\"mtu\":1400") != std::string::npos, "mtu 1400", a);
    check(count(a, "\"family\":\"inet\"") == 1 && a.find("\"local\":\"10.64.0.5\",") != std::string::npos &&
              a.find("\"prefixlen\":32") != std::string::npos,
          "inet 10.64.0.5 peer 10.64.0.5/32", a);
    exporter->waitUntilIdle();
    check(wdtest::readFile(file) == "# pdp_ip0\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n", "the resolver file " + file,
          wdtest::readFile(file));

    uint32_t sent = 0, received = 0, bytesSent = 0, bytesReceived = 0;
    manager.getStatistics(sent, received, bytesSent, bytesReceived);
    check(received == 0, "nothing counted right after going online", std::to_string(received));
    check(wdtest::netns::writeDatagrams("pdp_ip0", word("10.64.0.1"), word("10.64.0.5"), 3), "three datagrams");
    manager.getStatistics(sent, received, bytesSent, bytesReceived);
    check(received == 3, "3 packets received", std::to_string(received));
    check(bytesReceived == 3 * 32, "their bytes", std::to_string(bytesReceived));

    manager.goOffline(kDataProtocolFamilyIPv4);
    a = addr("pdp_ip0");
    check(count(a, "\"family\":\"inet\"") == 0, "no address after going offline", a);
    check(!wdtest::netns::linkExists("pdp_ip0"), "pdp_ip0 is removed with its last family", a);
    exporter->waitUntilIdle();
    check(!std::filesystem::exists(file), "the resolver file is gone");
  }
  bindCarrierSettings(nullptr);
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
