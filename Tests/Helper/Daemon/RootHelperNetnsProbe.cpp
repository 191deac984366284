// Runs inside a private network namespace (the test starts it under `unshare --net`): starts the
// real WendmireHelper there and drives its interface configuration through the client, checking
// each step with `ip -j addr`, then writes datagrams into the TUN device it made. Prints "ok" (status 0) or what failed.
//
//   root_helper_netns_probe HELPER_PROGRAM LOG_FILE
//
// The kernel-refusal case runs a second helper without CAP_NET_ADMIN (setpriv), skipped where
// setpriv is missing.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"

namespace {


using wdtest::netns::addr;
using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::isUp;
using wdtest::netns::run;
using wdtest::netns::word;
using wdtest::netns::writeDatagrams;

int32_t code(WdHelperResult r) { return r.domain == kWdHelperDomainKernel ? r.code : -1000 - r.code; }

struct Case {
  const char* what;
  uint32_t unit;
  const char* address;
  uint32_t mtu;
  bool up;
  int32_t answer;
  std::function<void()> after;  // checks of the interfaces afterwards
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: root_helper_netns_probe HELPER_PROGRAM LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string logFile = argv[2];
  run("ip link set lo up");
  // A neighbour that must never be touched.
  run("ip link add en0 type veth peer name far0 && ip addr add 10.9.0.1/24 dev en0 && ip link set en0 up");
  const std::string neighbour = addr("en0");

  {
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    WdHelperRef client = WdRootHelperCreate();
    if (!client || !WdHelperGetServerMachPort(client.get())) {
      std::printf("no root helper client\n");
      return 1;
    }
    std::string before;
    const Case cases[] = {
        {"up 10.64.0.5", 0, "10.64.0.5", 1450, true, 0,
         [] {
           std::string a = addr("pdp_ip0");
           check(isUp(a), "pdp_ip0 is up", a);
           check(a.find("\"mtu\":1450") != std::string::npos, "mtu 1450", a);
           check(count(a, "\"family\":\"inet\"") == 1, "one IPv4 address", a);
           check(a.find("\"local\":\"10.64.0.5\",") != std::string::npos && a.find("\"prefixlen\":32") != std::string::npos,
                 "inet 10.64.0.5 peer 10.64.0.5/32", a);
         }},
        {"a second up replaces the address", 0, "10.64.0.9", 1400, true, 0,
         [] {
           std::string a = addr("pdp_ip0");
           check(count(a, "\"family\":\"inet\"") == 1, "still one IPv4 address", a);
           check(a.find("\"local\":\"10.64.0.9\",") != std::string::npos, "the new address", a);
           check(a.find("\"mtu\":1400") != std::string::npos, "the new MTU", a);
         }},
        {"down", 0, "10.64.0.9", 0, false, 0,
         [] {
           std::string a = addr("pdp_ip0");
           check(a.find("\"ifname\":\"pdp_ip0\"") != std::string::npos, "the link stays", a);
           check(count(a, "\"family\":\"inet\"") == 0, "no IPv4 address after down", a);
           check(!isUp(a), "pdp_ip0 is down", a);
         }},
        {"down of a missing interface", 3, "10.64.0.5", 0, false, 0,
         [] { check(addr("pdp_ip3").find("\"ifname\"") == std::string::npos, "pdp_ip3 still missing", addr("pdp_ip3")); }},
        {"unit 300", 300, "10.64.0.5", 1450, true, wdhelper::kHelperInvalidArgument, nullptr},
        {"MTU 20", 0, "10.64.0.5", 20, true, wdhelper::kHelperInvalidArgument, nullptr},
        {"MTU 65536", 0, "10.64.0.5", 65536, true, wdhelper::kHelperInvalidArgument, nullptr},
        {"up with address 0", 1, "0.0.0.0", 1450, true, wdhelper::kHelperInvalidArgument, nullptr},
        {"down of unit 256", 256, "0.0.0.0", 0, false, wdhelper::kHelperInvalidArgument, nullptr},
    };
    for (const auto& c : cases) {
      const std::string all = run("ip -j addr");
      uint32_t a = word(c.address);
      WdHelperResult r = WdRootHelperConfigureInterface(client.get(), c.unit, a, a, c.mtu, c.up);
      check(code(r) == c.answer, std::string(c.what) + ": answer " + std::to_string(code(r)));
      if (c.after) {
        c.after();
      } else {
        check(run("ip -j addr") == all, std::string(c.what) + " changes nothing", run("ip -j addr"));
      }
    }
    // The interface made is a TUN device a data path can attach to: what it writes is the link's
    // input.
    check(code(WdRootHelperConfigureInterface(client.get(), 0, word("10.64.0.5"), word("10.64.0.5"), 1450, true)) == 0,
          "up again");
    check(writeDatagrams("pdp_ip0", word("10.64.0.1"), word("10.64.0.5"), 3), "three datagrams into the TUN");
    const std::string stats = run("ip -s -j link show dev pdp_ip0");
    const size_t rx = stats.find("\"rx\":{");
    check(rx != std::string::npos &&
              stats.substr(rx, stats.find('}', rx) - rx).find("\"packets\":3,") != std::string::npos,
          "3 packets received", stats);
    // Down of address 0 removes every IPv4 address.
    WdRootHelperConfigureInterface(client.get(), 1, word("10.64.1.1"), word("10.64.1.1"), 1500, true);
    run("ip addr add 10.64.1.2/32 dev pdp_ip1");
    check(code(WdRootHelperConfigureInterface(client.get(), 1, 0, 0, 0, false)) == 0, "down with 0");
    check(count(addr("pdp_ip1"), "\"family\":\"inet\"") == 0, "down with 0 removes every address", addr("pdp_ip1"));
  }
  check(addr("en0") == neighbour, "en0 untouched", addr("en0"));

  // A helper the kernel refuses (no CAP_NET_ADMIN) answers 5.
  if (std::system("command -v setpriv >/dev/null 2>&1") == 0) {
    const std::string wrapper = "/usr/bin/setpriv";
    wdtest::HelperProcess process(wrapper, {"--bounding-set=-net_admin", "--inh-caps=-net_admin", helper, "--service",
                                            "root", "--log-file", logFile});
    if (process.ready()) {
      WdHelperRef client = WdRootHelperCreate();
      WdHelperResult r = WdRootHelperConfigureInterface(client.get(), 4, word("10.64.0.5"), word("10.64.0.5"), 1450, true);
      check(code(r) == wdhelper::kHelperFailed, "a kernel refusal answers 5, not " + std::to_string(code(r)));
    } else {
      std::printf("(no helper without CAP_NET_ADMIN here)\n");
    }
  }
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
