#pragma once
// What the private-network-namespace probes and their tests share: whether such a namespace can be
// had, the command that runs a probe in one, running `ip`, reading an interface as `ip -j addr`
// shows it, and writing datagrams into a TUN device as its data path would.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wdtest::netns {

// The probes' failures so far; `check` counts one and prints what failed.
inline int gFailures = 0;
inline void check(bool ok, const std::string& what, const std::string& seen = {}) {
  if (ok) return;
  ++gFailures;
  std::printf("FAILED: %s\n%s\n", what.c_str(), seen.c_str());
}

// `command` run by unshare in a new private network namespace (through an unprivileged user
// namespace when not root) and, with `ownPids`, as the first process of a new PID namespace with
// its own /proc: whatever it leaves running is killed with it, and it is killed when the unshare
// the test holds goes, however that ends.
inline std::vector<std::string> unshared(bool ownPids, const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/usr/bin/unshare", "--net"};
  if (ownPids) args.insert(args.end(), {"--pid", "--fork", "--kill-child", "--mount-proc"});
  if (::geteuid() != 0) args.push_back("--map-root-user");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}
inline bool runsQuietly(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

// A private network namespace, /dev/net/tun and ip are all there.
inline bool privateNamespaceAvailable() {
  return runsQuietly(unshared(false, {"true"})) && std::system("command -v ip >/dev/null 2>&1") == 0 &&
         ::access("/dev/net/tun", F_OK) == 0;
}
// The same, and a PID namespace around it (inPrivateNamespaces).
inline bool privateNamespacesAvailable() { return privateNamespaceAvailable() && runsQuietly(unshared(true, {"true"})); }

// `command` run in a new private network namespace.
inline std::vector<std::string> inPrivateNamespace(const std::vector<std::string>& command) {
  return unshared(false, command);
}
// `command` run in new private network and PID namespaces.
inline std::vector<std::string> inPrivateNamespaces(const std::vector<std::string>& command) {
  return unshared(true, command);
}

// The command's output, standard error included.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
  ::pclose(p);
  return out;
}

inline std::string addr(const std::string& name) { return run("ip -j addr show dev " + name); }

inline size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whether the link in `ip -j` output is up and carries traffic: its flags hold UP and LOWER_UP, its
// operstate is UP.
inline bool isUp(const std::string& json) {
  size_t flags = json.find("\"flags\":[");
  if (flags == std::string::npos) return false;
  const std::string list = json.substr(flags, json.find(']', flags) - flags);
  return list.find("\"UP\"") != std::string::npos && list.find("\"LOWER_UP\"") != std::string::npos &&
         json.find("\"operstate\":\"UP\"") != std::string::npos;
}

// Whether the link in `ip -j` output has its UP flag (whatever its carrier).
inline bool hasUpFlag(const std::string& json) {
  size_t flags = json.find("\"flags\":[");
  return flags != std::string::npos && json.substr(flags, json.find(']', flags) - flags).find("\"UP\"") != std::string::npos;
}

// Whether `ip -j link` output names the link.
inline bool linkExists(const std::string& name) {
  return run("ip -j link show dev " + name).find("\"ifname\":\"" + name + "\"") != std::string::npos;
}

// The processes named `comm` (as /proc shows it) in this process's network namespace; other
// namespaces' (other tests', the machine's) are not counted.
inline size_t processesHere(const std::string& comm) {
  char ours[64] = {};
  if (::readlink("/proc/self/ns/net", ours, sizeof ours - 1) <= 0) return 0;
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    std::ifstream(entry.path() / "comm") >> name;
    char theirs[64] = {};
    if (name != comm || ::readlink((entry.path() / "ns" / "net").c_str(), theirs, sizeof theirs - 1) <= 0) continue;
    std::string state;
    std::ifstream stat(entry.path() / "stat");
    std::getline(stat, state);
    const size_t end = state.rfind(')');
    if (end != std::string::npos && end + 2 < state.size() && state[end + 2] == 'Z') continue;  // ended
    if (std::strcmp(ours, theirs) == 0) ++n;
  }
  return n;
}

inline uint32_t word(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

inline uint16_t checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Attaches a queue of its own to the root helper's (multi-queue) TUN device `name` and writes `n`
// IPv4 UDP datagrams from `from` to `to`.
inline bool writeDatagrams(const std::string& name, uint32_t from, uint32_t to, int n) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, TUNSETIFF, &request) == 0;
  for (int i = 0; ok && i < n; ++i) {
    uint8_t packet[20 + 8 + 4] = {0x45, 0, 0, sizeof packet, 0, static_cast<uint8_t>(i), 0x40, 0, 64, IPPROTO_UDP};
    std::memcpy(packet + 12, &from, 4);
    std::memcpy(packet + 16, &to, 4);
    uint16_t sum = checksum(packet, 20);
    packet[10] = static_cast<uint8_t>(sum >> 8);
    packet[11] = static_cast<uint8_t>(sum);
    const uint8_t udp[8] = {0x30, 0x39, 0x30, 0x39, 0, 12, 0, 0};  // port 12345 to 12345, no checksum
    std::memcpy(packet + 20, udp, sizeof udp);
    std::memcpy(packet + 28, "ping", 4);
    ok = ::write(fd, packet, sizeof packet) == static_cast<ssize_t>(sizeof packet);
  }
  ::close(fd);
  return ok;
}

}  // namespace wdtest::netns
