// Runs inside a private network namespace (the test starts it under `unshare --net`) on the
// test's platform root: the setup script puts an ePDG in a second namespace (its own IKE engine
// as the responder, EAP-MSCHAPv2, IPv4 and IPv6 pools, two DNS servers, P-CSCF attributes, a
// certificate from openssl, a UDP echo behind it). The probe starts the real WendmireHelper,
// drives the tunnel's system side through the daemon's binding (TechEngineSystem) and the
// engine over its control socket as the tunnel's session does, and checks each step with `ip -j`
// and real traffic. Prints "ok" (status 0) or what failed.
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Platform/Nethrel/NethrelIkeConnection.h"
#include "Platform/Nethrel/NethrelViciClient.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Helper/Support/NetnsTools.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Source/TechEngineSystem.h"

namespace {

using nethrel::ViciConnection;
using nethrel::vici::Packet;
using nethrel::vici::Section;
using wdtest::netns::check;
using wdtest::netns::count;
using wdtest::netns::linkExists;
using wdtest::netns::run;

constexpr uint32_t kUnit = 0;
constexpr int kEventWaitMs = 60000;

std::string readText(const std::string& hostPath) {
  std::ifstream in(hostPath);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

hvu::ts::TsTypeSharedRef plist(const std::string& xml) {
  return hvu::ts::TsTypeSharedRef::adopt(
      TsPropertyListCreateWithBytes(xml.data(), xml.size(), kTsPropertyListImmutable, nullptr, nullptr));
}

// The tunnel's IKE and first child SA dictionaries as the tech settings give them.
const char* kIke = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>RemoteAddress</key><string>192.0.2.10</string>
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

// The next event of one of `names` on the event connection (false when none came in time).
bool nextEvent(ViciConnection& events, const std::vector<std::string>& names, Packet* out, int timeoutMs = kEventWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (events.read(out, static_cast<int>(left)) != ViciConnection::kOk) return false;
    if (out->type != nethrel::vici::kEvent) continue;
    for (const std::string& name : names) {
      if (out->name == name) return true;
    }
  }
}

// The SA section of an ike-* event ({ tech0 = { ... } }).
const Section* saOf(const Packet& p) { return p.body.section(nethrel::ikeConnectionName(kUnit)); }

bool succeeded(const Section& answer) {
  const std::string* ok = answer.value("success");
  return ok && *ok == "yes";
}

// A datagram from `from` to the far echo and its echo back within 10 s.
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
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  // The first datagram may meet a policy still being installed: a few tries, each waiting 2 s.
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
std::string table(int number) {
  return run("ip -j route show table " + std::to_string(number)) + run("ip -j -6 route show table " + std::to_string(number));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: epdg_tunnel_netns_probe HELPER_PROGRAM SETUP_SCRIPT LOG_FILE\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string logFile = argv[3];
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // what failed shows even when the test stops the probe
  const std::string work = plat::path("/epdg");
  const std::string cacerts = plat::path("/etc/wendmire/ipsec/cacerts");
  std::filesystem::create_directories(cacerts);
  const std::string farPidFile = work + ".far";
  const std::string setup = std::string(argv[2]) + " " + farPidFile + " " + work + " " + cacerts + "/lab-ca.pem";
  if (std::system((setup + " >" + work + ".setup.log 2>&1").c_str()) != 0) {
    std::printf("the ePDG setup failed:\n%s\n%s\n", readText(work + ".setup.log").c_str(),
                readText(work + "/swanctl.out").c_str());
    return 1;
  }
  const pid_t epdg = static_cast<pid_t>(std::atol(readText(work + "/epdg.pid").c_str()));
  const std::string mainBefore4 = run("ip -j route show table main");

  {
    wdtest::HelperProcess process(helper, {"--service", "root", "--log-file", logFile});
    if (!process.ready()) {
      std::printf("the helper did not start\n");
      return 1;
    }
    TechEngineSystem system;
    nethrel::EngineInstance engine;
    check(system.startEngine(kUnit, &engine) == 0, "the engine starts");
    const std::string tun = engine.tunName;

    std::unique_ptr<ViciConnection> commands;
    std::unique_ptr<ViciConnection> events;
    check(ViciConnection::connect(engine.socketPath, &commands) == 0 &&
              ViciConnection::connect(engine.socketPath, &events) == 0,
          "the control socket answers");
    if (!commands || !events) return 1;
    for (const char* name : {"ike-updown", "child-updown", "ike-update", "ike-rekey"}) {
      check(events->registerEvent(name, true, 5000) == ViciConnection::kOk, std::string("event ") + name);
    }

    // The credentials: the CA certificate of the root's cacerts, the EAP secret.
    Section answer;
    Section cert;
    cert.add("type", "X509").add("flag", "CA").add("data", readText(cacerts + "/lab-ca.pem"));
    check(commands->command("load-cert", cert, &answer, 5000) == ViciConnection::kOk && succeeded(answer),
          "load-cert of the CA");
    Section shared;
    shared.add("type", "EAP").add("data", "lab-secret").addList("owners", {"ue@example"});
    check(commands->command("load-shared", shared, &answer, 5000) == ViciConnection::kOk && succeeded(answer),
          "load-shared of the EAP secret");

    // The connection from the tech settings, steered out of en0, then initiated.
    Section conn;
    std::string why;
    auto ike = plist(kIke);
    auto child = plist(kFirstChild);
    check(nethrel::ikeConnectionFor(static_cast<TsDictionaryRef>(ike.get()), static_cast<TsDictionaryRef>(child.get()),
                                    {kUnit, 0}, canonicalEAPMethod, &conn, &why),
          "the connection: " + why);
    check(commands->command("load-conn", conn, &answer, 5000) == ViciConnection::kOk && succeeded(answer),
          "load-conn", answer.value("errmsg") ? *answer.value("errmsg") : "");
    check(system.setSteering(kUnit, "192.0.2.10", "en0") == 0, "steering out of en0");
    Section initiate;
    initiate.add("child", "first").add("ike", nethrel::ikeConnectionName(kUnit)).add("timeout", "-1");
    check(commands->command("initiate", initiate, &answer, 30000) == ViciConnection::kOk, "initiate");

    Packet up;
    std::vector<std::string> vips;
    check(nextEvent(*events, {"ike-updown"}, &up) && saOf(up) && up.body.value("up"), "the IKE SA comes up",
          readText(plat::path("/var/log/ike0.log")));
    if (const Section* sa = saOf(up)) {
      if (const auto* list = sa->list("local-vips")) vips = *list;
    }
    std::string vip4;
    std::string vip6;
    for (const std::string& v : vips) (v.find(':') == std::string::npos ? vip4 : vip6) = v;
    check(vip4.rfind("10.99.0.", 0) == 0 && vip6.rfind("fd99::", 0) == 0, "virtual IPv4 and IPv6 from the pools",
          vip4 + " " + vip6);
    Packet childUp;
    check(nextEvent(*events, {"child-updown"}, &childUp), "the child SA comes up");
    const std::string resolved = readText(plat::path(engine.resolveFile));
    check(has(resolved, "10.99.1.53") && has(resolved, "10.99.1.54"), "both DNS servers in the resolve file", resolved);
    check(has(readText(plat::path("/var/log/ike0.log")), "handling P_CSCF_IP4_ADDRESS attribute failed"),
          "the engine keeps no P-CSCF address", readText(plat::path("/var/log/ike0.log")));

    // The system side: MTU, addresses (the engine's virtual IP already there), policies, service.
    check(system.setLinkMtu(kUnit, tun, 1280) == 0, "MTU");
    check(system.addAddress(kUnit, tun, vip4, 32) == 0, "the IPv4 virtual IP counts as added");
    check(system.addAddress(kUnit, tun, vip6, 128) == 0, "the IPv6 virtual IP");
    const std::vector<nethrel::EngineRule> policies = {
        {1000, nethrel::EngineRule::Match::kOutputInterface, tun, 2300},
        {1001, nethrel::EngineRule::Match::kFrom, vip4, 2300},
        {1002, nethrel::EngineRule::Match::kTo, "10.20.0.0/24", nethrel::kMainTable},
    };
    check(system.applyPolicies(kUnit, tun, policies) == 0, "policies applied");
    const std::string a = run("ip -j addr show dev " + tun);
    check(has(a, "\"mtu\":1280") && count(a, "\"local\":\"" + vip4 + "\"") == 1 && has(a, "\"local\":\"" + vip6 + "\""),
          "the MTU and both addresses on the link", a);
    const std::string r = rules();
    check(has(r, "\"priority\":1000,") && has(r, "\"oif\":\"" + tun + "\"") &&
              has(r, "{\"priority\":1001,\"src\":\"" + vip4 + "\",\"table\":\"2300\"}") &&
              has(r, "{\"priority\":1002,\"src\":\"all\",\"dst\":\"10.20.0.0\",\"dstlen\":24,\"table\":\"main\"}"),
          "the tunnel and skip rules", r);
    check(count(table(2300), "\"dst\":\"default\",\"dev\":\"" + tun + "\"") == 2, "the tunnel's default routes",
          table(2300));
    const std::string mainNow = run("ip -j route show table main") + run("ip -j -6 route show table main");
    check(!has(mainNow, "\"dst\":\"default\",\"dev\":\"" + tun + "\""), "no main-table default through the tunnel",
          mainNow);
    check(run("ip -j route show table main") == mainBefore4, "the IPv4 main table is untouched", run("ip route"));

    // Traffic from the virtual IP reaches the far echo through the tunnel, and comes back.
    check(echoes(vip4, "through en0"), "a datagram from the virtual IP is echoed");

    // MOBIKE: the steering route moves to en1; the engine roams and updates the SA's addresses.
    check(system.setSteering(kUnit, "192.0.2.10", "en1") == 0, "steering out of en1");
    Packet update;
    bool moved = false;
    while (!moved && nextEvent(*events, {"ike-update"}, &update)) {
      const Section* sa = saOf(update);
      moved = sa && sa->value("local-host") && *sa->value("local-host") == "10.21.0.1";
    }
    check(moved, "the SA moved to en1", readText(plat::path("/var/log/ike0.log")));
    check(echoes(vip4, "through en1"), "traffic flows after the move");

    // The probe of the peer: a rekey of the IKE SA completes.
    Section rekey;
    rekey.add("ike", nethrel::ikeConnectionName(kUnit));
    check(commands->command("rekey", rekey, &answer, 5000) == ViciConnection::kOk && succeeded(answer), "rekey sent");
    Packet rekeyed;
    check(nextEvent(*events, {"ike-rekey"}, &rekeyed), "the rekey completes");
    // With the responder stopped it does not, and the engine gives up: the SA goes down.
    ::kill(epdg, SIGSTOP);
    check(commands->command("rekey", rekey, &answer, 5000) == ViciConnection::kOk, "rekey sent to a stopped peer");
    Packet down;
    bool wentDown = false;
    while (!wentDown && nextEvent(*events, {"ike-updown", "ike-rekey"}, &down, 90000)) {
      check(down.name != "ike-rekey", "no rekey completes with the peer stopped");
      wentDown = down.name == "ike-updown" && !down.body.value("up");
    }
    check(wentDown, "the SA goes down after the retransmits");
    check(has(readText(plat::path("/var/log/ike0.log")), "giving up after 4 retransmits"),
          "the engine logged its retransmits", readText(plat::path("/var/log/ike0.log")));
    ::kill(epdg, SIGCONT);

    // Release: nothing of the unit is left.
    commands->command("unload-conn", Section().add("name", nethrel::ikeConnectionName(kUnit)), &answer, 5000);
    events->shutdown();
    commands->shutdown();
    check(system.applyPolicies(kUnit, "", {}) == 0, "no policies");
    check(system.clearSteering(kUnit) == 0, "steering cleared");
    check(system.stopEngine(kUnit) == 0, "the engine stops");
    const std::string left = rules();
    check(!has(left, "\"priority\":900,") && !has(left, "\"priority\":1000,") && !has(left, "\"priority\":2200,"),
          "no rule is left", left);
    for (int t : {2200, 2300, 2400}) check(!has(table(t), "\"dst\""), "table " + std::to_string(t) + " is empty", table(t));
    check(!linkExists(tun), "the link is gone");
    check(!has(run("ip -j addr"), vip4), "the address is gone", run("ip -j addr"));
    check(wdtest::netns::processesHere("charon-systemd") == 0, "no engine is left here", run("ps -eo pid,comm"));
  }
  check(run("ip -j route show table main") == mainBefore4, "the IPv4 main table is as it was", run("ip route"));
  check(!has(run("ip -j -6 route show table main"), "fd99:"), "no IPv6 route of the tunnel is left",
        run("ip -6 route"));
  ::kill(epdg, SIGTERM);
  ::kill(static_cast<pid_t>(std::atol(readText(work + "/echo.pid").c_str())), SIGTERM);
  ::kill(static_cast<pid_t>(std::atol(readText(farPidFile).c_str())), SIGTERM);
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  if (wdtest::netns::gFailures == 0) std::printf("ok\n");
  return wdtest::netns::gFailures == 0 ? 0 : 1;
}
