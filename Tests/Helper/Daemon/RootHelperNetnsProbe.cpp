// Runs inside a private network namespace (the test starts it under `unshare --net`): starts the
// real WendmireHelper there and drives its interface configuration through the client, checking
// each step with `ip -j addr`, then writes datagrams into the TUN device it made. Prints "ok"
// (status 0) or what failed.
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
using wdtest::netns::hasUpFlag;
using wdtest::netns::isUp;
using wdtest::netns::linkExists;
using wdtest::netns::run;
using wdtest::netns::word;
using wdtest::netns::writeDatagrams;

// Results outside the kernel domain are moved to -1000 minus their code, so a code 5 from another
// domain reads -1005 and cannot pass for the helper's own answer 5.
int32_t code(WdHelperResult r) { return r.domain == kWdHelperDomainKernel ? r.code : -1000 - r.code; }

enum Family { kV4, kV6 };

// One call and what it must answer. The rows run in order against the same helper and share its
// interfaces, so a row often relies on what the ones before it left: moving or removing one can
// break those after it.
struct Case {
  const char* what;
  uint32_t unit;
  Family family;
  // Null in the IPv6 rows, whose call takes no address.
  const char* address;  // IPv4 only
  const char* peer;     // IPv4 up only; null: the address
  uint32_t mtu;
  bool up;
  // Compared with what code() returns, so a result from outside the kernel domain shows up near
  // -1000 and fails the row.
  int32_t answer;
  std::function<void()> after;  // checks of the interfaces afterwards; null: nothing changed
};

WdHelperResult apply(WdHelper* client, const Case& c) {
  if (c.family == kV6) return WdRootHelperConfigureInterfaceIPv6(client, c.unit, c.mtu, c.up);
  return WdRootHelperConfigureInterface(client, c.unit, word(c.address), word(c.peer ? c.peer : c.address), c.mtu,
                                        c.up);
}

// Counts by the start of the name, whoever made the link: pdp_ip8, made below by the probe itself,
// is part of the number, while far7 or far8 is not.
size_t pdpLinks() { return count(run("ip -j link"), "\"ifname\":\"pdp_ip"); }

}  // namespace

// Returns 2 for a wrong command line and 1 when a check failed or the helper could not be reached.
// The links are laid out before the helper starts, because what it does with links it finds at its
// start is checked too.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: root_helper_netns_probe HELPER_PROGRAM LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string logFile = argv[2];
  // A new network namespace starts with its loopback down.
  run("ip link set lo up");
  // Neighbours that must never be touched: one with a subnet, one point-to-point.
  run("ip link add en0 type veth peer name far0 && ip addr add 10.9.0.1/24 dev en0 && ip link set en0 up");
  run("ip link add ptp0 type veth peer name far1 && ip addr add 10.8.0.1 peer 10.8.0.2/32 dev ptp0 && "
      "ip link set ptp0 up");
  // A link an earlier helper left (its alias) and one it did not make.
  run(std::string("ip link add pdp_ip7 type veth peer name far7 && ip link set pdp_ip7 alias ") +
      wdhelper::kRootPdpLinkAlias);
  // The name fits the helper's pattern but the link has no alias, so a cleanup that went by name
  // would wrongly take it.
  run("ip link add pdp_ip8 type veth peer name far8");
  // Taken before the helper runs and compared as a whole at the end, so a change of address, MTU
  // or flags on en0 is noticed.
  const std::string neighbour = addr("en0");

  {
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    // Looked at as soon as ready() has returned, so the cleanup has to be finished before the
    // helper counts as started.
    check(!linkExists("pdp_ip7"), "the left link is removed at the helper's start");
    check(linkExists("pdp_ip8"), "a link the helper did not make stays");
    WdHelperRef client = WdRootHelperCreate();
    // A client object alone is not enough: without a server port the calls below could not reach
    // the helper, so the run ends here.
    if (!client || !WdHelperGetServerMachPort(client.get())) {
      std::printf("no root helper client\n");
      return 1;
    }
    // The rows tell two refusals apart. kInvalid is for a unit above 255, an MTU such as 20 or
    // 65536, or an up with address 0. kRefused is for a well-formed address that may not be used:
    // loopback, multicast, broadcast, 0.x.x.x, or one that another link holds as its own or its
    // peer's.
    const int kRefused = wdhelper::kHelperRefused;
    const int kInvalid = wdhelper::kHelperInvalidArgument;
    // Unit 0 starts with IPv4 and unit 2 with IPv6, so both orders of sharing a link are covered:
    // the first family up makes it and the last one down removes it. Unit 8 uses the link the
    // probe made, and unit 1 takes the refused addresses, so pdp_ip1 must never appear during the
    // table.
    const Case cases[] = {
        {"up 10.64.0.5", 0, kV4, "10.64.0.5", nullptr, 1450, true, 0,
         [] {
           std::string a = addr("pdp_ip0");
           check(isUp(a), "pdp_ip0 is up with its carrier", a);
           check(a.find("\"mtu\":1450") != std::string::npos, "mtu 1450", a);
           // The closing quote keeps "inet6" entries out of the count.
           check(count(a, "\"family\":\"inet\"") == 1, "one IPv4 address", a);
           check(a.find("\"local\":\"10.64.0.5\",") != std::string::npos && a.find("\"prefixlen\":32") != std::string::npos,
                 "inet 10.64.0.5 peer 10.64.0.5/32", a);
           // The kind of device is listed only with -d.
           std::string l = run("ip -j -d link show dev pdp_ip0");
           check(l.find(std::string("\"ifalias\":\"") + wdhelper::kRootPdpLinkAlias + "\"") != std::string::npos,
                 "the helper's alias", l);
           check(l.find("\"info_kind\":\"tun\"") != std::string::npos, "a TUN device", l);
         }},
        {"a second up replaces the address", 0, kV4, "10.64.0.9", nullptr, 1400, true, 0,
         [] {
           std::string a = addr("pdp_ip0");
           // An address added beside the old one instead of replacing it would give 2 here.
           check(count(a, "\"family\":\"inet\"") == 1, "still one IPv4 address", a);
           check(a.find("\"local\":\"10.64.0.9\",") != std::string::npos, "the new address", a);
           check(a.find("\"mtu\":1400") != std::string::npos, "the new MTU", a);
         }},
        {"IPv6 up beside IPv4", 0, kV6, nullptr, nullptr, 1400, true, 0,
         [] {
           // The helper's IPv6 call carries no address, so the probe adds one itself. With nodad
           // it is usable at once instead of staying tentative during duplicate address detection.
           run("ip -6 addr add fd00:1::5/64 dev pdp_ip0 nodad");
           check(isUp(addr("pdp_ip0")), "pdp_ip0 still up", addr("pdp_ip0"));
         }},
        {"IPv4 down while IPv6 is up", 0, kV4, "10.64.0.9", nullptr, 0, false, 0,
         [] {
           std::string a = addr("pdp_ip0");
           check(count(a, "\"family\":\"inet\"") == 0, "no IPv4 address", a);
           check(isUp(a), "the link stays up for IPv6", a);
           // By default the kernel drops a link's IPv6 addresses and routes when the link goes
           // down. Finding both still here shows that the link was not set down and up again on
           // the way.
           check(a.find("\"local\":\"fd00:1::5\"") != std::string::npos, "the IPv6 address stays", a);
           check(run("ip -6 route show dev pdp_ip0").find("fd00:1::/64") != std::string::npos, "its route stays",
                 run("ip -6 route show dev pdp_ip0"));
         }},
        {"IPv6 down too", 0, kV6, nullptr, nullptr, 0, false, 0,
         [] { check(!linkExists("pdp_ip0"), "pdp_ip0 is removed", run("ip -j link")); }},
        {"IPv6 up first makes the link", 2, kV6, nullptr, nullptr, 1500, true, 0,
         [] {
           std::string a = addr("pdp_ip2");
           check(isUp(a), "pdp_ip2 is up", a);
           // The link was made by the IPv6 call, so no IPv4 address may have come with it.
           check(count(a, "\"family\":\"inet\"") == 0, "no IPv4 address", a);
           check(a.find("\"mtu\":1500") != std::string::npos, "mtu 1500", a);
         }},
        {"IPv4 up beside IPv6", 2, kV4, "10.64.2.1", nullptr, 1500, true, 0,
         [] { check(count(addr("pdp_ip2"), "\"family\":\"inet\"") == 1, "one IPv4 address", addr("pdp_ip2")); }},
        {"IPv6 down while IPv4 is up", 2, kV6, nullptr, nullptr, 0, false, 0,
         [] { check(isUp(addr("pdp_ip2")), "pdp_ip2 stays up for IPv4", addr("pdp_ip2")); }},
        {"IPv4 down last", 2, kV4, "10.64.2.1", nullptr, 0, false, 0,
         [] { check(!linkExists("pdp_ip2"), "pdp_ip2 is removed", run("ip -j link")); }},
        {"down of a missing interface", 3, kV4, "10.64.0.5", nullptr, 0, false, 0, nullptr},
        {"IPv6 down of a missing interface", 3, kV6, nullptr, nullptr, 0, false, 0, nullptr},
        {"a link the helper did not make", 8, kV4, "10.64.8.1", nullptr, 1500, true, 0,
         [] { check(hasUpFlag(addr("pdp_ip8")), "pdp_ip8 is up", addr("pdp_ip8")); }},
        {"is only set down", 8, kV4, "10.64.8.1", nullptr, 0, false, 0,
         [] {
           check(linkExists("pdp_ip8"), "pdp_ip8 stays");
           // Only the flag is tested for this link, not isUp(): its veth peer far8 is never set
           // up, so pdp_ip8 has no carrier.
           check(!hasUpFlag(addr("pdp_ip8")), "pdp_ip8 is down", addr("pdp_ip8"));
         }},
        {"unit 300", 300, kV4, "10.64.0.5", nullptr, 1450, true, kInvalid, nullptr},
        {"unit 4294967295 (pdp_ip4294967295)", 4294967295u, kV4, "10.64.0.5", nullptr, 1450, true, kInvalid, nullptr},
        {"IPv6 of unit 256", 256, kV6, nullptr, nullptr, 1450, true, kInvalid, nullptr},
        {"MTU 20", 0, kV4, "10.64.0.5", nullptr, 20, true, kInvalid, nullptr},
        {"MTU 65536", 0, kV4, "10.64.0.5", nullptr, 65536, true, kInvalid, nullptr},
        {"IPv6 MTU 20", 0, kV6, nullptr, nullptr, 20, true, kInvalid, nullptr},
        {"up with address 0", 1, kV4, "0.0.0.0", nullptr, 1450, true, kInvalid, nullptr},
        {"down of unit 256", 256, kV4, "0.0.0.0", nullptr, 0, false, kInvalid, nullptr},
        {"address 0.1.2.3", 1, kV4, "0.1.2.3", nullptr, 1450, true, kRefused, nullptr},
        {"address 127.0.0.1", 1, kV4, "127.0.0.1", nullptr, 1450, true, kRefused, nullptr},
        {"address 127.9.9.9", 1, kV4, "127.9.9.9", nullptr, 1450, true, kRefused, nullptr},
        {"address 224.0.0.1", 1, kV4, "224.0.0.1", nullptr, 1450, true, kRefused, nullptr},
        {"address 239.255.255.250", 1, kV4, "239.255.255.250", nullptr, 1450, true, kRefused, nullptr},
        {"address 255.255.255.255", 1, kV4, "255.255.255.255", nullptr, 1450, true, kRefused, nullptr},
        {"address of en0", 1, kV4, "10.9.0.1", nullptr, 1450, true, kRefused, nullptr},
        {"peer address of ptp0", 1, kV4, "10.8.0.2", nullptr, 1450, true, kRefused, nullptr},
        {"peer 0.0.0.1", 1, kV4, "10.64.1.1", "0.0.0.1", 1450, true, kRefused, nullptr},
        {"peer 127.0.0.1", 1, kV4, "10.64.1.1", "127.0.0.1", 1450, true, kRefused, nullptr},
        {"peer 224.0.0.1", 1, kV4, "10.64.1.1", "224.0.0.1", 1450, true, kRefused, nullptr},
        {"peer 255.255.255.255", 1, kV4, "10.64.1.1", "255.255.255.255", 1450, true, kRefused, nullptr},
        {"peer of en0", 1, kV4, "10.64.1.1", "10.9.0.1", 1450, true, kRefused, nullptr},
        {"peer of ptp0", 1, kV4, "10.64.1.1", "10.8.0.1", 1450, true, kRefused, nullptr},
        {"unit 4 up", 4, kV4, "10.64.4.1", nullptr, 1450, true, 0,
         [] { check(isUp(addr("pdp_ip4")), "pdp_ip4 is up", addr("pdp_ip4")); }},
        {"address of pdp_ip4", 1, kV4, "10.64.4.1", nullptr, 1450, true, kRefused, nullptr},
        {"peer of pdp_ip4", 1, kV4, "10.64.1.1", "10.64.4.1", 1450, true, kRefused, nullptr},
        {"its own address again", 4, kV4, "10.64.4.1", nullptr, 1450, true, 0,
         [] { check(count(addr("pdp_ip4"), "\"family\":\"inet\"") == 1, "one address", addr("pdp_ip4")); }},
        {"unit 4 down", 4, kV4, "10.64.4.1", nullptr, 0, false, 0,
         [] { check(!linkExists("pdp_ip4"), "pdp_ip4 is removed"); }},
    };
    for (const auto& c : cases) {
      // Taken afresh for each row, since the rows before it may have changed the interfaces.
      const std::string all = run("ip -j addr");
      WdHelperResult r = apply(client.get(), c);
      check(code(r) == c.answer, std::string(c.what) + ": answer " + std::to_string(code(r)));
      if (c.after) {
        c.after();
      } else {
        // The whole listing is compared, so a refused up that had already made its link or changed
        // an MTU fails here even though its answer was right.
        check(run("ip -j addr") == all, std::string(c.what) + " changes nothing", run("ip -j addr"));
      }
    }
    // The interface made is a TUN device a data path can attach to: what it writes is the link's
    // input.
    check(code(WdRootHelperConfigureInterface(client.get(), 0, word("10.64.0.5"), word("10.64.0.5"), 1450, true)) == 0,
          "up again");
    // pdp_ip0 was removed in the table and has just been made anew, so its counters start at zero
    // and the number below can be exact.
    check(writeDatagrams("pdp_ip0", word("10.64.0.1"), word("10.64.0.5"), 3), "three datagrams into the TUN");
    const std::string stats = run("ip -s -j link show dev pdp_ip0");
    // The statistics hold a "packets" value for each direction. Cutting the text from "rx":{ to
    // the next brace keeps the sent count from satisfying the check, and the comma after 3 rules
    // out 30.
    const size_t rx = stats.find("\"rx\":{");
    check(rx != std::string::npos &&
              stats.substr(rx, stats.find('}', rx) - rx).find("\"packets\":3,") != std::string::npos,
          "3 packets received", stats);
    check(isUp(addr("pdp_ip0")), "the helper's queue keeps the carrier after the writer left", addr("pdp_ip0"));
    // Down of address 0 removes every IPv4 address, and the link with them.
    WdRootHelperConfigureInterface(client.get(), 1, word("10.64.1.1"), word("10.64.1.1"), 1500, true);
    // This second address does not come from the helper, so the down below has to clear more than
    // the address of the last up.
    run("ip addr add 10.64.1.2/32 dev pdp_ip1");
    // Address 0 is invalid for an up, as a row above shows, but valid for a down.
    check(code(WdRootHelperConfigureInterface(client.get(), 1, 0, 0, 0, false)) == 0, "down with 0");
    check(!linkExists("pdp_ip1"), "down with 0 removes pdp_ip1", addr("pdp_ip1"));

    // Every unit up, then down: none is left.
    int answers = 0;
    for (uint32_t unit = 0; unit <= 255; ++unit) {
      const uint32_t address = word(("10.70." + std::to_string(unit) + ".1").c_str());
      answers += code(WdRootHelperConfigureInterface(client.get(), unit, address, address, 1500, true)) == 0;
      if (unit % 2 == 0) answers += code(WdRootHelperConfigureInterfaceIPv6(client.get(), unit, 1500, true)) == 0;
    }
    check(answers == 256 + 128, "256 units up: " + std::to_string(answers) + " answers 0");
    // 255 links made by the helper and pdp_ip8, which it only set up.
    check(pdpLinks() == 256, "256 links (pdp_ip8 the one not made)", std::to_string(pdpLinks()));
    answers = 0;
    for (uint32_t unit = 0; unit <= 255; ++unit) {
      const uint32_t address = word(("10.70." + std::to_string(unit) + ".1").c_str());
      // On an even unit this call leaves the link up for IPv6, and the IPv6 down after it removes
      // the link. On an odd unit this call already does.
      answers += code(WdRootHelperConfigureInterface(client.get(), unit, address, 0, 0, false)) == 0;
      if (unit % 2 == 0) answers += code(WdRootHelperConfigureInterfaceIPv6(client.get(), unit, 0, false)) == 0;
    }
    check(answers == 256 + 128, "256 units down: " + std::to_string(answers) + " answers 0");
    // The helper did not make pdp_ip8, so its down only cleared the flag.
    check(pdpLinks() == 1, "only pdp_ip8 is left", run("ip -br link"));

    // A link that is up when the helper stops goes with it.
    WdRootHelperConfigureInterfaceIPv6(client.get(), 5, 1500, true);
    check(linkExists("pdp_ip5"), "pdp_ip5 made");
    // Unit 5 is still up for IPv6 here and gets no down call, so removing its link is left to the
    // helper's own shutdown.
    process.stop(SIGTERM);
    check(!linkExists("pdp_ip5"), "pdp_ip5 went with the helper", run("ip -br link"));
  }
  check(addr("en0") == neighbour, "en0 untouched", addr("en0"));

  // A helper the kernel refuses (no CAP_NET_ADMIN) answers 5.
  if (std::system("command -v setpriv >/dev/null 2>&1") == 0) {
    const std::string wrapper = "/usr/bin/setpriv";
    // setpriv drops the capability and then executes the helper. Once it is out of the bounding
    // set, a process running as root does not get it back on exec.
    wdtest::HelperProcess process(wrapper, {"--bounding-set=-net_admin", "--inh-caps=-net_admin", helper, "--service",
                                            "root", "--log-file", logFile});
    if (process.ready()) {
      WdHelperRef client = WdRootHelperCreate();
      WdHelperResult r = WdRootHelperConfigureInterface(client.get(), 4, word("10.64.0.5"), word("10.64.0.5"), 1450, true);
      check(code(r) == wdhelper::kHelperFailed, "a kernel refusal answers 5, not " + std::to_string(code(r)));
    } else {
      // A helper that does not start this way is reported but not counted as a failure, so "ok"
      // can still follow this line.
      std::printf("(no helper without CAP_NET_ADMIN here)\n");
    }
  }
  // The printed word and the exit status come from the same counter, so they cannot disagree.
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
