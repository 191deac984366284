// Runs inside a private network namespace (the test starts it under `unshare --net`) on the
// test's platform root: starts the real WendmireHelper there and drives the tunnel units through
// the client, with real IKE engines (charon-systemd), checking each step with `ip -j`. Prints "ok"
// (status 0) or what failed.
//
//   tunnel_engine_netns_probe HELPER_PROGRAM LOG_FILE

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Helper/Shared/Client/WdRootHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"

namespace {

using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::linkExists;
using wdtest::netns::run;

// A code from outside the kernel domain becomes -1000 minus its value: 5 turns into -1005, which
// matches none of the helper's answers.
int32_t code(WdHelperResult r) { return r.domain == kWdHelperDomainKernel ? r.code : -1000 - r.code; }

constexpr int kInvalid = wdhelper::kHelperInvalidArgument;
// The answer for a valid unit that has no engine. A unit out of range, such as 16, gets kInvalid
// instead.
constexpr int kNoEngine = wdhelper::kHelperNotFound;
constexpr int kBadArguments = kWdHelperBadArguments;  // the client's own refusal

// A file that is missing gives an empty string, not an error. Reading to the end of the stream
// also suits /proc files, which report no size, and keeps the zero bytes between the entries of an
// environ file.
std::string readText(const std::string& hostPath) {
  std::ifstream in(hostPath);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string engineFolder(int unit) { return plat::path("/var/run/wendmire/ike/" + std::to_string(unit)); }

// Without a pid file the text is empty and the result is 0, which running() takes as not running.
pid_t enginePid(int unit) { return static_cast<pid_t>(std::atol(readText(engineFolder(unit) + "/charon.pid").c_str())); }

// Children the helper left to us (an engine whose helper was killed) are reaped here.
void reapOrphans() {
  // WNOHANG makes the call return 0 when no child has ended and -1 when there are none, so the
  // loop never blocks. Orphans arrive here because main makes the probe a child subreaper.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Reaping comes first because an ended child that was not waited for keeps its /proc entry and its
// name, and would still look alive. Comparing the name also guards against a pid taken over by
// another program; "charon-systemd" has 14 characters and fits the kernel's limit of 15 uncut.
bool running(pid_t pid) {
  reapOrphans();
  std::string comm;
  std::ifstream(std::string("/proc/") + std::to_string(pid) + "/comm") >> comm;
  return pid > 0 && comm == "charon-systemd";
}

size_t engines() {
  // Without this an ended engine that became our child could still be counted.
  reapOrphans();
  return wdtest::netns::processesHere("charon-systemd");
}

// Each ip call lists one address family, so the two listings are joined and a search covers both.
std::string rules() { return run("ip -j rule") + run("ip -j -6 rule"); }
std::string table(int number) {
  return run("ip -j route show table " + std::to_string(number)) + run("ip -j -6 route show table " + std::to_string(number));
}
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// Nothing of the unit is left: no rule at its priorities, no route in its tables.
void checkCleared(int unit, const std::string& what) {
  const std::string r = rules();
  // For unit 3 these are 903, the steering rule, and 2203, the engine's catch-all rule.
  for (int priority : {900 + unit, 2200 + unit}) {
    check(!has(r, "\"priority\":" + std::to_string(priority) + ","), what + ": no rule at " + std::to_string(priority), r);
  }
  // Each unit has a block of 200 priorities for its policies: 1600 to 1799 for unit 3, 1800 to
  // 1999 for unit 4. The first hit is reported and ends the search, so leftovers give one failure
  // and not up to 200.
  for (int order = 0; order < 200; ++order) {
    if (has(r, "\"priority\":" + std::to_string(1000 + 200 * unit + order) + ",")) {
      check(false, what + ": no policy rule of unit " + std::to_string(unit), r);
      break;
    }
  }
  // The unit's three tables, for unit 3: 2203 for the engine, 2303 for the policies and 2403 for
  // steering.
  for (int base : {2200, 2300, 2400}) {
    const std::string t = table(base + unit);
    // Looks for a route entry instead of comparing with empty text, since an empty listing may
    // still print its brackets.
    check(!has(t, "\"dst\""), what + ": table " + std::to_string(base + unit) + " is empty", t);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: tunnel_engine_netns_probe HELPER_PROGRAM LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string logFile = argv[2];
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  run("ip link set lo up");
  // The Wi-Fi link with its gateway, and a point-to-point cellular link.
  run("ip link add en0 type veth peer name far0 && ip addr add 10.9.0.1/24 dev en0 && ip link set en0 up && "
      "ip link set far0 up && ip route add default via 10.9.0.254 dev en0");
  // No route through a gateway is added for this link, so steering over it has to work with the
  // device alone.
  run("ip link add pdp_ip3 type veth peer name far3 && ip addr add 10.8.0.1 peer 10.8.0.2/32 dev pdp_ip3 && "
      "ip link set pdp_ip3 up && ip link set far3 up");
  // A veth behaves like Ethernet and looks up neighbours by ARP; with ARP and multicast off it
  // comes closer to a point-to-point link.
  run("ip link set dev pdp_ip3 arp off && ip link set dev pdp_ip3 multicast off");
  // Taken after the probe's own routes are in place, so a later difference comes from the helper
  // or its engines.
  const std::string mainBefore = run("ip -j route show table main");

  {
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    WdHelperRef client = WdRootHelperCreate();
    // Borrowed from client, which has to outlive its uses in this block.
    WdHelper* c = client.get();

    // Without an engine, or outside the units.
    std::string link;
    check(code(WdRootHelperStartEngine(c, 16, &link)) == kInvalid, "unit 16 is refused");
    // Unit 3 is valid, so these three calls fail just for want of an engine. None of them may
    // start one on its own, which the count below confirms.
    check(code(WdRootHelperSetEngineLinkMtu(c, 3, 1400)) == kNoEngine, "MTU without an engine");
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "10.5.0.2", 32)) == kNoEngine, "address without an engine");
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", "en0")) == kNoEngine, "steering without an engine");
    check(engines() == 0, "no engine yet");

    // The start: the engine answers, its TUN device is the unit's link, its catch-all rule is gone.
    check(code(WdRootHelperStartEngine(c, 3, &link)) == 0, "start of unit 3");
    // Only the start of the name is fixed. The checks below use the name the call handed back.
    check(link.rfind("ipsec", 0) == 0, "the link is the engine's TUN device: " + link);
    // Kept to show later that a second start replaced this process.
    const pid_t first = enginePid(3);
    check(running(first), "the engine of unit 3 runs", std::to_string(first));
    // This variable points the engine at its unit's own configuration, so two engines do not read
    // the same one.
    const std::string environment = readText("/proc/" + std::to_string(first) + "/environ");
    check(has(environment, "STRONGSWAN_CONF=" + engineFolder(3) + "/strongswan.conf"), "STRONGSWAN_CONF is passed",
          environment);
    const std::string conf = readText(engineFolder(3) + "/strongswan.conf");
    // The line break at the end of each entry pins the value, so "retransmit_tries = 40" would not
    // match. Port 0 lets each engine take free ports, so several can run side by side. With a
    // timeout of 5.0, a base of 1.0 and 4 tries, the waits stay at 5 seconds and a peer that does
    // not answer is given up after 5 x 5 = 25 seconds. Table and priority 2203 are 2200 plus the
    // unit.
    for (const std::string& line :
         {std::string("install_routes = no\n"), std::string("install_virtual_ip = yes\n"), std::string("port = 0\n"),
          std::string("port_nat_t = 0\n"), std::string("prefer_best_path = yes\n"),
          std::string("retransmit_tries = 4\n"), std::string("retransmit_timeout = 5.0\n"),
          std::string("retransmit_base = 1.0\n"), std::string("routing_table = 2203\n"),
          std::string("routing_table_prio = 2203\n"), std::string("process_rules = yes\n"),
          "socket = unix://" + engineFolder(3) + "/charon.vici\n", "file = " + engineFolder(3) + "/resolv.conf\n",
          "path = " + plat::path("/var/log/ike3.log") + "\n"}) {
      check(has(conf, line), "strongswan.conf has " + line, conf);
    }
    struct stat socketStat {};
    // The mask drops the file type bits. Owner and group may use the socket, others may not.
    check(::stat((engineFolder(3) + "/charon.vici").c_str(), &socketStat) == 0 && (socketStat.st_mode & 0777) == 0770,
          "the control socket is 0770");
    // The configuration above still names priority 2203, so the rule has to be removed after the
    // engine has started.
    check(!has(rules(), "\"priority\":2203,"), "the engine's catch-all rule is deleted", rules());
    const std::string l = run("ip -j link show dev " + link);
    // No MTU call has succeeded yet, so 1400 is what the start itself sets.
    check(has(l, "\"mtu\":1400"), "the TUN device's MTU is 1400", l);

    // A second unit has an engine and link of its own.
    std::string second;
    // The start has to stand first in the condition, because it fills in the name that the other
    // two parts use.
    check(code(WdRootHelperStartEngine(c, 4, &second)) == 0 && second != link && linkExists(second),
          "unit 4 has its own link: " + second);
    check(engines() == 2, "two engines", run("ps -eo pid,comm"));

    // MTU and addresses.
    check(code(WdRootHelperSetEngineLinkMtu(c, 3, 1280)) == 0, "MTU 1280");
    check(has(run("ip -j link show dev " + link), "\"mtu\":1280"), "MTU 1280 is set", run("ip -j link show dev " + link));
    // 67 is one below the smallest IPv4 MTU, 68, and 65536 is one above what 16 bits hold.
    for (uint32_t mtu : {0u, 67u, 65536u}) {
      check(code(WdRootHelperSetEngineLinkMtu(c, 3, mtu)) == kInvalid, "MTU " + std::to_string(mtu) + " is refused");
    }
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "10.5.0.2", 32)) == 0, "IPv4 address");
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "10.5.0.2", 32)) == 0, "an address already there counts as added");
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "fd00:5::2", 64)) == 0, "IPv6 address");
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "10.5.0.3", 33)) == kBadArguments, "prefix 33 is refused");
    check(code(WdRootHelperAddEngineLinkAddress(c, 3, "not an address", 32)) == kBadArguments, "a text is refused");
    std::string a = run("ip -j addr show dev " + link);
    // The count shows that the repeated add above answered 0 without making a second entry.
    check(count(a, "\"local\":\"10.5.0.2\"") == 1 && has(a, "\"local\":\"fd00:5::2\""), "both addresses, once", a);

    // Policies: the bound interface and the local address through the tunnel, the ePDG's subnet
    // beside it.
    std::vector<WdTunnelPolicy> policies = {
        {WdTunnelPolicy::kOutputInterface, 0, true, "", 0, link},
        {WdTunnelPolicy::kFrom, 1, true, "10.5.0.2", 32, ""},
        {WdTunnelPolicy::kTo, 2, false, "10.9.0.0", 24, ""},
    };
    // A policy's priority is 1000 + 200 x unit + order, so orders 0, 1 and 2 of unit 3 become
    // 1600, 1601 and 1602. The flag after the order picks the table: true leads to the unit's
    // 2303, false to main, past the tunnel.
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, link.c_str(), policies)) == 0, "policies applied");
    std::string r = rules();
    // An output interface belongs to no address family, so this one policy needs an IPv4 and an
    // IPv6 rule. The other two have an IPv4 address and give one rule each.
    check(count(r, "\"priority\":1600,") == 2 && has(r, "\"oif\":\"" + link + "\""), "oif rules at 1600, both families",
          r);
    check(has(r, "{\"priority\":1601,\"src\":\"10.5.0.2\",\"table\":\"2303\"}"), "from the address at 1601", r);
    check(has(r, "{\"priority\":1602,\"src\":\"all\",\"dst\":\"10.9.0.0\",\"dstlen\":24,\"table\":\"main\"}"),
          "the skip rule at 1602", r);
    std::string t = table(2303);
    check(count(t, "\"dst\":\"default\",\"dev\":\"" + link + "\"") == 2, "IPv4 and IPv6 defaults through the tunnel", t);
    check(run("ip -j route show table main") == mainBefore, "no main-table route is added", run("ip -j route show"));
    // en0 exists, so the refusal is about whose link it is and not about a missing one.
    const std::vector<WdTunnelPolicy> otherLink = {{WdTunnelPolicy::kOutputInterface, 0, true, "", 0, "en0"}};
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, link.c_str(), otherLink)) == kInvalid,
          "an output interface other than the unit's link is refused");
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, "en0", policies)) == kInvalid,
          "a tunnel interface other than the unit's link is refused");
    // Order 200 would give 1000 + 600 + 200 = 1800, the first priority of unit 4.
    const std::vector<WdTunnelPolicy> order200 = {{WdTunnelPolicy::kFrom, 200, true, "10.5.0.2", 32, ""}};
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, link.c_str(), order200)) == kInvalid, "order 200 is refused");
    // r and t still hold the state after the last set that was accepted. A refused set must be
    // turned down before the old rules are taken away, or the unit would be left without policies.
    check(rules() == r && table(2303) == t, "a refused set leaves the applied one", rules());
    // Without the tunnel interface the rules stay without routes.
    check(code(WdRootHelperApplyTunnelPolicies(c, 4, "", {{WdTunnelPolicy::kTo, 7, true, "2001:db8:1::", 48, ""}})) ==
              0,
          "unit 4's rule without routes");
    // 1000 + 200 x 4 + 7 = 1807, and the table is 2300 + 4.
    check(has(rules(), "{\"priority\":1807,\"src\":\"all\",\"dst\":\"2001:db8:1::\",\"dstlen\":48,\"table\":\"2304\"}"),
          "unit 4's rule at 1807", rules());
    check(!has(table(2304), "\"dst\""), "and no route in its table", table(2304));

    // Steering: the ePDG through the Wi-Fi gateway, then moved to the point-to-point link.
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", "en0")) == 0, "steering out of en0");
    t = table(2403);
    check(has(t, "\"dst\":\"198.51.100.7\",\"gateway\":\"10.9.0.254\",\"dev\":\"en0\""), "the host route via the gateway",
          t);
    // Lower priorities are looked up first, so 903 comes ahead of the policies at 1600 and later,
    // and packets to the ePDG are not sent into the tunnel they carry.
    check(has(rules(), "{\"priority\":903,\"src\":\"all\",\"dst\":\"198.51.100.7\",\"table\":\"2403\"}"),
          "the steering rule at 903", rules());
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", "pdp_ip3")) == 0, "steering moved to pdp_ip3");
    t = table(2403);
    // The new route takes the old one's place: one entry is left, without the gateway that
    // belonged to en0.
    check(has(t, "\"dst\":\"198.51.100.7\",\"dev\":\"pdp_ip3\"") && count(t, "\"dst\"") == 1 && !has(t, "gateway"),
          "one route, on the point-to-point link", t);
    check(count(rules(), "\"priority\":903,") == 1, "one steering rule", rules());
    // The tunnel's own outer packets would otherwise be routed back into it.
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", link.c_str())) == kInvalid,
          "steering through the tunnel itself is refused");
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", "nosuch0")) == kInvalid, "an unknown interface");
    check(code(WdRootHelperSetTunnelSteering(c, 4, "2001:db8::7", "en0")) == 0, "IPv6 steering of unit 4");
    // The probe gives en0 no IPv6 gateway, so the route names the device directly after the
    // address.
    check(has(table(2404), "\"dst\":\"2001:db8::7\",\"dev\":\"en0\""), "unit 4's IPv6 host route", table(2404));

    // Removing all: addresses, policies, steering.
    check(code(WdRootHelperRemoveEngineLinkAddresses(c, 3)) == 0, "remove all addresses");
    a = run("ip -j addr show dev " + link);
    // The kernel may keep a link-local address on the device, so only global ones are looked for.
    check(!has(a, "\"scope\":\"global\""), "no global address is left", a);
    // An empty list with no link clears the unit's rules and routes while its engine keeps
    // running.
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, "", {})) == 0, "no policies");
    check(code(WdRootHelperClearTunnelSteering(c, 3)) == 0, "steering cleared");
    checkCleared(3, "unit 3 emptied");
    check(has(table(2404), "2001:db8::7"), "unit 4 keeps its steering", table(2404));

    // A start of a running unit starts it afresh.
    check(code(WdRootHelperApplyTunnelPolicies(c, 3, link.c_str(), policies)) == 0, "policies again");
    // Overwrites link with the new engine's device, which the checks after the stop rely on.
    check(code(WdRootHelperStartEngine(c, 3, &link)) == 0, "unit 3 started again");
    check(!running(first) && running(enginePid(3)), "a new engine took the old one's place");
    checkCleared(3, "a new start");

    // The stop leaves nothing of the unit.
    check(code(WdRootHelperSetTunnelSteering(c, 3, "198.51.100.7", "en0")) == 0, "steering before the stop");
    // Read before the stop, while the pid file still names the running engine.
    const pid_t third = enginePid(3);
    check(code(WdRootHelperStopEngine(c, 3)) == 0, "stop of unit 3");
    check(!running(third) && !linkExists(link), "the engine and its link are gone");
    checkCleared(3, "after the stop");
    check(code(WdRootHelperSetEngineLinkMtu(c, 3, 1400)) == kNoEngine, "no engine after the stop");

    // An engine that ends by itself: the next operation says so, the one after finds no engine,
    // and the stop still clears the unit.
    std::string sixth;
    check(code(WdRootHelperStartEngine(c, 6, &sixth)) == 0, "start of unit 6");
    const pid_t crashed = enginePid(6);
    // Gives the unit a rule and a route that outlast the engine, so the clearing at the end has
    // something to remove.
    check(code(WdRootHelperSetTunnelSteering(c, 6, "198.51.100.9", "en0")) == 0, "unit 6's steering");
    ::kill(crashed, SIGKILL);
    while (linkExists(sixth)) ::sched_yield();  // until its end has taken its TUN device
    check(code(WdRootHelperSetEngineLinkMtu(c, 6, 1400)) == wdhelper::kHelperFailed, "an ended engine fails");
    check(code(WdRootHelperSetEngineLinkMtu(c, 6, 1400)) == kNoEngine, "then the unit has none");
    // Answers 0 although the unit no longer has an engine: a stop also has to clear what was set
    // up for the unit.
    check(code(WdRootHelperStopEngine(c, 6)) == 0, "its stop");
    checkCleared(6, "an ended engine's unit");

    // The helper's stop ends the engines it started, with their units.
    process.stop(SIGTERM);
    check(engines() == 0 && !linkExists(second), "the helper's stop ends unit 4's engine", run("ps -eo pid,comm"));
    checkCleared(4, "after the helper's stop");
  }

  {
    // An engine whose helper was killed is ended by the next helper.
    auto killed = std::make_unique<wdtest::HelperProcess>(helper, std::vector<std::string>{"--service", "root",
                                                                                          "--log-file", logFile});
    WdHelperRef client = WdRootHelperCreate();
    std::string link;
    check(code(WdRootHelperStartEngine(client.get(), 5, &link)) == 0, "start of unit 5");
    // Order 3 of unit 5 gives 1000 + 1000 + 3 = 2003, a rule that nobody removes when the helper
    // is killed.
    const std::vector<WdTunnelPolicy> bound = {{WdTunnelPolicy::kOutputInterface, 3, true, "", 0, link}};
    check(code(WdRootHelperApplyTunnelPolicies(client.get(), 5, link.c_str(), bound)) == 0, "unit 5's policies");
    const pid_t left = enginePid(5);
    // SIGKILL cannot be caught, so the helper has no chance to end its engine or clear the unit.
    killed->stop(SIGKILL);
    // The old helper's object is gone before the next helper starts.
    killed.reset();
    check(running(left), "the engine outlived its helper");
    wdtest::HelperProcess next(helper, {"--service", "root", "--log-file", logFile});
    check(next.ready(), "the next helper started");
    // The engine left behind became the probe's child when its helper died, so it is the reaping
    // in running() that lets its end be seen.
    check(!running(left) && engines() == 0, "the next helper ended the engine left", run("ps -eo pid,comm"));
    checkCleared(5, "the left unit");
  }
  // A helper the kernel refuses (no CAP_NET_ADMIN): the engine cannot start, and nothing is left.
  if (std::system("command -v setpriv >/dev/null 2>&1") == 0) {
    // The engine is started by this helper and inherits the reduced bounding set, so it cannot
    // gain the capability either.
    wdtest::HelperProcess refused("/usr/bin/setpriv", {"--bounding-set=-net_admin", "--inh-caps=-net_admin", helper,
                                                       "--service", "root", "--log-file", logFile});
    if (refused.ready()) {
      WdHelperRef client = WdRootHelperCreate();
      std::string link;
      check(code(WdRootHelperStartEngine(client.get(), 7, &link)) == wdhelper::kHelperFailed,
            "an engine without network administration fails to start");
      // A failed start must not leave a process behind, even though the caller got no engine to
      // stop.
      check(engines() == 0, "and is gone", run("ps -eo pid,comm"));
    } else {
      // Told but not counted as a failure, so the run can still end with "ok".
      std::printf("(no helper without CAP_NET_ADMIN here)\n");
    }
  }
  // Covers the whole run, with engines that were stopped, killed, left behind and refused.
  check(run("ip -j route show table main") == mainBefore, "the main table is as it was", run("ip -j route show"));
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
