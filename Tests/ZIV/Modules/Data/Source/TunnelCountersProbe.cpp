// Runs inside a private network namespace (the test starts it under `unshare --net`): builds the
// veth "ipsec0" (tunnel-netns-setup.sh), then checks the one-link look-up and the no-baseband
// collocation's counters against real traffic. Prints "ok" (status 0) or what failed.
//
//   tunnel_counters_probe SETUP_SCRIPT

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Platform/libhvutil/Monitor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"

namespace {

pid_t gFar = 0;

int fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  if (gFar > 0) ::kill(gFar, SIGKILL);
  return 1;
}

// `count` UDP datagrams of `size` bytes to the far end (which drops them); false on a failed send.
bool sendOut(int count, size_t size = 200) {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "10.7.0.2", &to.sin_addr);
  std::string payload(size, 't');
  bool ok = true;
  for (int i = 0; ok && i < count; ++i)
    ok = ::sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(size);
  ::close(sock);
  return ok;
}

struct Counters {
  uint32_t out = 0, in = 0, outBytes = 0, inBytes = 0;
};

Counters countersOf(DataCollocationCommon& c) {
  Counters k;
  c.getStatistics(k.out, k.in, k.outBytes, k.inBytes);
  return k;
}

std::string describe(const Counters& k) {
  return std::to_string(k.out) + " " + std::to_string(k.in) + " " + std::to_string(k.outBytes) + " " +
         std::to_string(k.inBytes);
}

int lookUpAndCounters() {
  numbrel::InterfaceStats link;
  if (numbrel::copyInterfaceStatsByName("ipsec0", &link) != 0) return fail("no ipsec0");
  if (link.name != "ipsec0" || link.ifindex != static_cast<int>(::if_nametoindex("ipsec0")))
    return fail("ipsec0 has another name or index");
  numbrel::InterfaceStats none;
  none.txPackets = 5;
  if (numbrel::copyInterfaceStatsByName("ipsec9", &none) != ENODEV || none.txPackets != 0 || !none.name.empty())
    return fail("a missing link is not ENODEV with empty counts");

  hvu::concurrency::Monitor parent("probe");
  NoBBDataCollocation c0(0, parent), c9(9, parent);
  const Counters before = countersOf(c0);
  if (!sendOut(100)) return fail("send failed");
  const Counters after = countersOf(c0);
  // Packets leave a veth in the sender's call: the counts have moved when sendto returns.
  if (after.out - before.out != 100 || after.in != before.in || after.outBytes - before.outBytes < 100 * 200)
    return fail("ipsec0 counts " + describe(before) + " then " + describe(after));
  const Counters missing = countersOf(c9);
  if (missing.out || missing.in || missing.outBytes || missing.inBytes)
    return fail("ipsec9 counts " + describe(missing));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string pidfile = "/tmp/tunnel-far-" + std::to_string(::getpid());
  if (std::system((std::string(argv[1]) + " " + pidfile + " >/dev/null 2>&1").c_str()) != 0)
    return fail("setup failed");
  std::ifstream(pidfile) >> gFar;
  ::unlink(pidfile.c_str());

  if (int rc = lookUpAndCounters()) return rc;
  ::kill(gFar, SIGKILL);
  std::printf("ok\n");
  return 0;
}
