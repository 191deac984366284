#include "Helper/Daemon/TunnelEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Helper/Daemon/HelperFiles.h"
#include "Helper/Daemon/HelperPaths.h"
#include "Platform/Nethrel/NethrelViciClient.h"
#include "Platform/Root/PlatformRoot.h"

extern char** environ;

namespace wdhelperd {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartAnswerTime = std::chrono::seconds(5);
constexpr auto kStopTime = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(20);
constexpr uint32_t kMaxPolicyOrder = wdhelper::kMaxTunnelPolicyOrder;

// What the helper holds of a unit; every operation of the unit runs under its lock.
struct Unit {
  std::mutex lock;
  pid_t pid = 0;  // the engine, a child of this process
  std::string link;
  int ifindex = 0;
};
std::array<Unit, kMaxTunnelUnit + 1> gUnits;
std::atomic<gid_t> gEngineGroup{static_cast<gid_t>(-1)};

std::string folderOf(uint32_t unit) { return wdhelper::kEngineFolderPrefix + std::to_string(unit); }

bool validUnit(uint32_t unit, std::string* detail) {
  if (unit <= kMaxTunnelUnit) return true;
  *detail = "unit " + std::to_string(unit) + " is above " + std::to_string(kMaxTunnelUnit);
  return false;
}

TunnelResult failed(std::string* detail, const std::string& what) {
  *detail = what;
  return TunnelResult::kFailed;
}

// "exit 1", "signal 9": how a child ended, from its wait status.
std::string endText(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Whether the child `pid` has ended (and is reaped) by `deadline`.
bool reapedBy(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

// Whether the process exists and has not ended (a zombie waits only for its parent's reaping).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t end = line.rfind(')');  // the name may hold spaces and parentheses
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// Ends an engine: SIGTERM, then SIGKILL after kStopTime. `child`: a child of ours (reaped), else
// one an earlier helper left (watched through /proc until it is gone).
void endProcess(pid_t pid, bool child) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kStopTime;
  int status = 0;
  if (child) {
    if (reapedBy(pid, deadline, &status)) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return;
  }
  while (alive(pid) && Clock::now() < deadline) std::this_thread::sleep_for(kPollStep);
  ::kill(pid, SIGKILL);
}

// Every route, rule and table entry of the unit (its link's addresses go with the link).
bool clearUnit(uint32_t unit, std::string* detail) {
  int removed = 0;
  using tunnel::deleteRules;
  using tunnel::flushTable;
  return deleteRules(steeringPriority(unit), steeringPriority(unit), {steeringTable(unit)}, &removed, detail) == 0 &&
         deleteRules(policyPriority(unit, 0), policyPriority(unit, kMaxPolicyOrder), {tunnelTable(unit), RT_TABLE_MAIN},
                     &removed, detail) == 0 &&
         deleteRules(engineTable(unit), engineTable(unit), {engineTable(unit)}, &removed, detail) == 0 &&
         flushTable(engineTable(unit), detail) == 0 && flushTable(tunnelTable(unit), detail) == 0 &&
         flushTable(steeringTable(unit), detail) == 0;
}

// The name of the TUN device the engine holds open: the "iff:" line of the fdinfo of its
// /dev/net/tun descriptor. Empty when it holds none.
std::string tunNameOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* fds = ::opendir((proc + "/fd").c_str());
  if (!fds) return {};
  std::string name;
  while (dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    const ssize_t n = ::readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::strcmp(target, "/dev/net/tun") != 0) continue;
    std::ifstream info(proc + "/fdinfo/" + e->d_name);
    std::string line;
    while (std::getline(info, line)) {
      if (line.rfind("iff:", 0) != 0) continue;
      std::istringstream words(line.substr(4));
      words >> name;
    }
    if (!name.empty()) break;
  }
  ::closedir(fds);
  return name;
}

// The unit's engine is running and its link is still there. An engine that ended by itself, or
// lost its link (it serves nothing then), is reaped here and the unit has no engine from then on;
// its rules and routes stay until its stop.
TunnelResult checkEngine(Unit& u, uint32_t unit, std::string* detail) {
  if (u.pid == 0) {
    *detail = "unit " + std::to_string(unit) + " has no engine";
    return TunnelResult::kNotFound;
  }
  int status = 0;
  const bool ended = ::waitpid(u.pid, &status, WNOHANG) == u.pid;
  char name[IF_NAMESIZE] = {};
  const bool linked = ::if_indextoname(static_cast<unsigned>(u.ifindex), name) && u.link == name;
  if (ended || !linked) {
    if (!ended) endProcess(u.pid, true);
    u.pid = 0;
    return failed(detail, ended ? "the engine of unit " + std::to_string(unit) + " ended (" + endText(status) + ")"
                                : "the engine's link " + u.link + " is gone; the engine is stopped");
  }
  return TunnelResult::kDone;
}

bool validPrefix(const tunnel::Prefix& p, bool host, std::string* detail) {
  const uint32_t bits = p.family == AF_INET ? 32 : p.family == AF_INET6 ? 128 : 0;
  if (bits == 0) {
    *detail = "family " + std::to_string(p.family) + " is neither IPv4 nor IPv6";
    return false;
  }
  if (p.prefixLength > bits || (host && p.prefixLength != bits)) {
    *detail = "prefix length " + std::to_string(p.prefixLength) + " of " + tunnel::prefixText(p);
    return false;
  }
  return true;
}

std::string groupName() {
  gid_t gid = gEngineGroup.load();
  if (gid == static_cast<gid_t>(-1)) gid = ::getgid();
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->gr_name;
}

pid_t spawnEngine(const std::string& configuration, std::string* detail) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The helper blocks its stop signals and ignores SIGPIPE; the engine gets the defaults, in a
  // process group of its own.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string conf = "STRONGSWAN_CONF=" + configuration;
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {conf.data(), path.data(), nullptr};
  char* args[] = {const_cast<char*>(kIkeEnginePath), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, kIkeEnginePath, &actions, &attributes, args, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    *detail = std::string("cannot start ") + kIkeEnginePath + ": " + std::strerror(err);
    return 0;
  }
  return pid;
}

// Waits until the engine's control socket answers "version"; false when the engine ended or
// did not answer in time.
// `ended`: it ended and is reaped already.
bool answersVersion(pid_t pid, const std::string& socketDevicePath, std::string* version, bool* ended,
                    std::string* detail) {
  const auto deadline = Clock::now() + kStartAnswerTime;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      *ended = true;
      *detail = "the engine ended at its start (" + endText(status) + ")";
      return false;
    }
    std::unique_ptr<nethrel::ViciConnection> connection;
    if (nethrel::ViciConnection::connect(socketDevicePath, &connection) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      nethrel::vici::Section answer;
      if (connection->command("version", {}, &answer, static_cast<int>(std::max<long long>(left, 1))) ==
          nethrel::ViciConnection::kOk) {
        if (const std::string* v = answer.value("version")) *version = *v;
        return true;
      }
    }
    if (Clock::now() >= deadline) {
      *detail = "the engine did not answer \"version\" within 5 s";
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// Stops the unit's engine (if any) and clears its unit; under the unit's lock.
bool stopLocked(Unit& u, uint32_t unit, std::string* detail) {
  if (u.pid != 0) endProcess(u.pid, true);
  u.pid = 0;
  u.link.clear();
  u.ifindex = 0;
  OpenFolder folder;
  const std::string host = realFolder(folderOf(unit));
  if (!host.empty() && folder.open(host)) {
    ::unlinkat(folder.fd(), "charon.pid", 0);
    ::unlinkat(folder.fd(), wdhelper::kEngineSocketName, 0);
    ::unlinkat(folder.fd(), wdhelper::kEngineResolveFileName, 0);
  }
  return clearUnit(unit, detail);
}

}  // namespace

uint32_t engineTable(uint32_t unit) { return 2200 + unit; }
uint32_t tunnelTable(uint32_t unit) { return 2300 + unit; }
uint32_t steeringTable(uint32_t unit) { return 2400 + unit; }
uint32_t steeringPriority(uint32_t unit) { return 900 + unit; }
uint32_t policyPriority(uint32_t unit, uint32_t order) { return 1000 + 200 * unit + order; }

void setEngineGroup(gid_t group) { gEngineGroup = group; }

std::string engineConfiguration(uint32_t unit, const std::string& groupName) {
  const std::string folder = plat::path(folderOf(unit));
  const std::string table = std::to_string(engineTable(unit));
  std::string text =
      "# The tunnel engine of unit " + std::to_string(unit) + ", written by the root helper at each start.\n"
      "charon-systemd {\n"
      "  load = random nonce openssl pem pkcs1 pkcs8 x509 pubkey revocation constraints kdf kernel-libipsec "
      "kernel-netlink socket-default vici resolve eap-identity eap-aka eap-mschapv2\n"
      "  install_routes = no\n"
      "  install_virtual_ip = yes\n"
      "  port = 0\n"
      "  port_nat_t = 0\n"
      "  prefer_best_path = yes\n"
      "  retransmit_tries = 4\n"
      "  retransmit_timeout = 5.0\n"
      "  retransmit_base = 1.0\n"
      "  routing_table = " + table + "\n"
      "  routing_table_prio = " + table + "\n";
  if (!groupName.empty()) text += "  group = " + groupName + "\n";
  text +=
      "  journal {\n"
      "    default = -1\n"
      "  }\n"
      "  filelog {\n"
      "    ike {\n"
      "      path = " + plat::path("/var/log/ike" + std::to_string(unit) + ".log") + "\n"
      "      time_format = %b %e %T\n"
      "      ike_name = yes\n"
      "      flush_line = yes\n"
      "      default = 1\n"
      "    }\n"
      "  }\n"
      "  plugins {\n"
      "    vici {\n"
      "      socket = unix://" + folder + "/" + wdhelper::kEngineSocketName + "\n"
      "    }\n"
      "    resolve {\n"
      "      file = " + folder + "/" + wdhelper::kEngineResolveFileName + "\n"
      // Never the machine's resolvconf, which would change the system's own DNS.
      "      resolvconf {\n"
      "        path = " + folder + "/no-resolvconf\n"
      "      }\n"
      "    }\n"
      "    kernel-netlink {\n"
      "      process_rules = yes\n"
      "    }\n"
      "  }\n"
      "}\n";
  return text;
}

TunnelResult startEngine(uint32_t unit, std::string* linkName, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  if (::access(kIkeEnginePath, X_OK) != 0) {
    *detail = std::string(kIkeEnginePath) + " is not installed";
    return TunnelResult::kNotSupported;
  }
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (!stopLocked(u, unit, detail)) return TunnelResult::kFailed;

  const std::string group = groupName();
  OpenFolder folder;
  OpenFolder logs;
  std::string why;
  if (!openOperationFolder(folderOf(unit), true, 0750, &folder, &why) ||
      !openOperationFolder("/var/log", true, 0, &logs, &why)) {
    return failed(detail, "the engine's folders: " + why);
  }
  gid_t gid = gEngineGroup.load();
  if (gid != static_cast<gid_t>(-1) && ::fchown(folder.fd(), static_cast<uid_t>(-1), gid) != 0) {
    return failed(detail, std::string("the engine's folder: ") + std::strerror(errno));
  }
  const std::string configuration = engineConfiguration(unit, group);
  if (int err = writeFileAt(folder.fd(), "strongswan.conf", configuration.data(), configuration.size(), 0644)) {
    return failed(detail, std::string("strongswan.conf: ") + std::strerror(err));
  }
  const pid_t pid = spawnEngine(folder.realPath() + "/strongswan.conf", detail);
  if (pid == 0) return TunnelResult::kFailed;
  u.pid = pid;

  std::string version;
  bool ended = false;
  if (!answersVersion(pid, folderOf(unit) + "/" + wdhelper::kEngineSocketName, &version, &ended, detail)) {
    if (ended) u.pid = 0;  // its number may be another process's by now
    std::string ignored;
    stopLocked(u, unit, &ignored);
    return TunnelResult::kFailed;
  }
  // Its look-ups follow the kernel's rules; the catch-all rule of its own table would shadow them.
  int removed = 0;
  if (tunnel::deleteRules(engineTable(unit), engineTable(unit), {engineTable(unit)}, &removed, detail) != 0) {
    std::string ignored;
    stopLocked(u, unit, &ignored);
    return TunnelResult::kFailed;
  }
  u.link = tunNameOf(pid);
  u.ifindex = u.link.empty() ? 0 : static_cast<int>(::if_nametoindex(u.link.c_str()));
  if (u.ifindex == 0) {
    std::string ignored;
    stopLocked(u, unit, &ignored);
    return failed(detail, "the engine holds no TUN device");
  }
  const std::string pidText = std::to_string(pid) + "\n";
  writeFileAt(folder.fd(), "charon.pid", pidText.data(), pidText.size(), 0644);
  *linkName = u.link;
  *detail = "pid " + std::to_string(pid) + ", " + version;
  return TunnelResult::kDone;
}

TunnelResult stopEngine(uint32_t unit, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  return stopLocked(u, unit, detail) ? TunnelResult::kDone : TunnelResult::kFailed;
}

TunnelResult setEngineLinkMtu(uint32_t unit, uint32_t mtu, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  if (mtu < kMinTunnelMtu || mtu > kMaxTunnelMtu) {
    *detail = "MTU " + std::to_string(mtu) + " is outside " + std::to_string(kMinTunnelMtu) + "-" +
              std::to_string(kMaxTunnelMtu);
    return TunnelResult::kInvalidArgument;
  }
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (TunnelResult r = checkEngine(u, unit, detail); r != TunnelResult::kDone) return r;
  return tunnel::setLinkMtu(u.ifindex, mtu, detail) == 0 ? TunnelResult::kDone : TunnelResult::kFailed;
}

TunnelResult addEngineLinkAddress(uint32_t unit, const tunnel::Prefix& address, std::string* detail) {
  if (!validUnit(unit, detail) || !validPrefix(address, false, detail)) return TunnelResult::kInvalidArgument;
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (TunnelResult r = checkEngine(u, unit, detail); r != TunnelResult::kDone) return r;
  return tunnel::addAddress(u.ifindex, address, detail) == 0 ? TunnelResult::kDone : TunnelResult::kFailed;
}

TunnelResult removeEngineLinkAddresses(uint32_t unit, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (TunnelResult r = checkEngine(u, unit, detail); r != TunnelResult::kDone) return r;
  return tunnel::removeGlobalAddresses(u.ifindex, detail) == 0 ? TunnelResult::kDone : TunnelResult::kFailed;
}

TunnelResult setSteering(uint32_t unit, const tunnel::Prefix& remote, const std::string& interfaceName,
                         std::string* detail) {
  if (!validUnit(unit, detail) || !validPrefix(remote, true, detail)) return TunnelResult::kInvalidArgument;
  const int ifindex = interfaceName.empty() ? 0 : static_cast<int>(::if_nametoindex(interfaceName.c_str()));
  if (ifindex == 0) {
    *detail = "no interface \"" + interfaceName + "\"";
    return TunnelResult::kInvalidArgument;
  }
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (TunnelResult r = checkEngine(u, unit, detail); r != TunnelResult::kDone) return r;
  if (ifindex == u.ifindex) {
    *detail = "the ePDG cannot be reached through the tunnel itself";
    return TunnelResult::kInvalidArgument;
  }
  tunnel::Route route;
  route.table = steeringTable(unit);
  route.destination = remote;
  route.ifindex = ifindex;
  unsigned flags = 0;
  const bool pointToPoint = tunnel::linkFlags(ifindex, &flags) && (flags & IFF_POINTOPOINT) != 0;
  if (!pointToPoint && tunnel::mainTableGateway(remote, ifindex, &route.gateway, detail) != 0) {
    return TunnelResult::kFailed;
  }
  // The engine roams on route changes only, once a short while after the first of a burst, and
  // does not watch rules: the rule is set first, then the route moves in one replacing change
  // (the last the engine sees), and only then do the table's other routes go.
  tunnel::Rule rule;
  rule.family = remote.family;
  rule.priority = steeringPriority(unit);
  rule.table = steeringTable(unit);
  rule.destination = remote;
  int removed = 0;
  if (tunnel::deleteRules(rule.priority, rule.priority, {rule.table}, &removed, detail) != 0 ||
      tunnel::addRule(rule, detail) != 0 || tunnel::addRoute(route, detail) != 0 ||
      tunnel::flushTable(steeringTable(unit), detail, &route.destination) != 0) {
    return TunnelResult::kFailed;
  }
  *detail = route.gateway.family != 0 ? "via " + tunnel::addressText(route.gateway) : "on the link";
  return TunnelResult::kDone;
}

TunnelResult clearSteering(uint32_t unit, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  int removed = 0;
  if (tunnel::deleteRules(steeringPriority(unit), steeringPriority(unit), {steeringTable(unit)}, &removed, detail) !=
          0 ||
      tunnel::flushTable(steeringTable(unit), detail) != 0) {
    return TunnelResult::kFailed;
  }
  return TunnelResult::kDone;
}

TunnelResult applyTunnelPolicies(uint32_t unit, const std::string& tunnelInterface,
                                 const std::vector<TunnelPolicyRule>& rules, std::string* detail) {
  if (!validUnit(unit, detail)) return TunnelResult::kInvalidArgument;
  Unit& u = gUnits[unit];
  std::lock_guard<std::mutex> held(u.lock);
  if (!rules.empty() || !tunnelInterface.empty()) {
    if (TunnelResult r = checkEngine(u, unit, detail); r != TunnelResult::kDone) return r;
  }
  if (!tunnelInterface.empty() && tunnelInterface != u.link) {
    *detail = "tunnel interface \"" + tunnelInterface + "\" is not the unit's link " + u.link;
    return TunnelResult::kInvalidArgument;
  }
  for (const TunnelPolicyRule& p : rules) {
    if (p.order > kMaxPolicyOrder) {
      *detail = "order " + std::to_string(p.order) + " is above " + std::to_string(kMaxPolicyOrder);
      return TunnelResult::kInvalidArgument;
    }
    if (p.match == TunnelPolicyRule::kOutputInterface && p.interfaceName != u.link) {
      *detail = "output interface \"" + p.interfaceName + "\" is not the unit's link " + u.link;
      return TunnelResult::kInvalidArgument;
    }
    if (p.match != TunnelPolicyRule::kOutputInterface && !validPrefix(p.address, false, detail)) {
      return TunnelResult::kInvalidArgument;
    }
  }
  int removed = 0;
  if (tunnel::deleteRules(policyPriority(unit, 0), policyPriority(unit, kMaxPolicyOrder),
                          {tunnelTable(unit), RT_TABLE_MAIN}, &removed, detail) != 0 ||
      tunnel::flushTable(tunnelTable(unit), detail) != 0) {
    return TunnelResult::kFailed;
  }
  if (!tunnelInterface.empty()) {
    for (int family : {AF_INET, AF_INET6}) {
      tunnel::Route route;
      route.table = tunnelTable(unit);
      route.destination.family = family;
      route.ifindex = u.ifindex;
      if (tunnel::addRoute(route, detail) != 0) return TunnelResult::kFailed;
    }
  }
  for (const TunnelPolicyRule& p : rules) {
    tunnel::Rule rule;
    rule.priority = policyPriority(unit, p.order);
    rule.table = p.throughTunnel ? tunnelTable(unit) : RT_TABLE_MAIN;
    if (p.match == TunnelPolicyRule::kOutputInterface) {
      rule.outputInterface = p.interfaceName;
      for (int family : {AF_INET, AF_INET6}) {
        rule.family = family;
        if (tunnel::addRule(rule, detail) != 0) return TunnelResult::kFailed;
      }
      continue;
    }
    rule.family = p.address.family;
    (p.match == TunnelPolicyRule::kFrom ? rule.source : rule.destination) = p.address;
    if (tunnel::addRule(rule, detail) != 0) return TunnelResult::kFailed;
  }
  return TunnelResult::kDone;
}

int removeLeftEngines() {
  int ended = 0;
  for (uint32_t unit = 0; unit <= kMaxTunnelUnit; ++unit) {
    Unit& u = gUnits[unit];
    std::lock_guard<std::mutex> held(u.lock);
    OpenFolder folder;
    const std::string host = realFolder(folderOf(unit));
    std::vector<uint8_t> bytes;
    if (!host.empty() && folder.open(host) && readFileAt(folder.fd(), "charon.pid", 64, &bytes) == 0) {
      const pid_t pid = static_cast<pid_t>(std::atol(std::string(bytes.begin(), bytes.end()).c_str()));
      std::string comm;
      std::ifstream(std::string("/proc/") + std::to_string(pid) + "/comm") >> comm;
      if (pid > 1 && comm == "charon-systemd") {
        endProcess(pid, false);
        ++ended;
      }
    }
    std::string ignored;
    stopLocked(u, unit, &ignored);
  }
  return ended;
}

void stopAllEngines() {
  for (uint32_t unit = 0; unit <= kMaxTunnelUnit; ++unit) {
    Unit& u = gUnits[unit];
    std::lock_guard<std::mutex> held(u.lock);
    if (u.pid == 0) continue;
    std::string ignored;
    stopLocked(u, unit, &ignored);
  }
}

}  // namespace wdhelperd
