// Interface counts from the kernel, on the loopback interface.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Tests/Support/PrivateNetns.h"

namespace {

// Compares readings of the kernel's interface counters taken before and after a known amount of
// loopback traffic. find() takes one reading, and sendToSelf() makes the traffic and receives it
// in the same process. The growth is checked against lower bounds only, since packet headers and
// other users of the interface add to it. The route test at the end instead runs a separate probe
// program and judges it by its status and output.
bool find(const char* name, numbrel::InterfaceStats* out) {
  std::vector<numbrel::InterfaceStats> links;
  if (numbrel::copyInterfaceStats(&links) != 0) return false;
  for (auto& l : links)
    if (l.name == name) {
      *out = l;
      return true;
    }
  return false;
}

// Sends `count` datagrams of `size` bytes to a socket of our own at `to`; false when the family
// is not available.
bool sendToSelf(int family, size_t size, int count) {
  int rx = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int tx = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (rx < 0 || tx < 0) return false;
  // Zeroed, so the port is 0 and bind() picks a free one. getsockname() then writes that port back
  // here, which makes `addr` the destination for sendto().
  sockaddr_storage addr{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  bool ok = ::bind(rx, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  std::string payload(size, 'n');
  std::vector<char> sink(size);
  for (int i = 0; ok && i < count; ++i) {
    ok = ::sendto(tx, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&addr), len) ==
         static_cast<ssize_t>(size);
    // Reading each datagram before sending the next keeps the receive buffer from filling up.
    if (ok) ::recv(rx, sink.data(), sink.size(), 0);
  }
  ::close(rx);
  ::close(tx);
  return ok;
}

TEST(NumbrelInterfaces, LoopbackCountsGrowByWhatWasSent) {
  numbrel::InterfaceStats before, after;
  ASSERT_TRUE(find("lo", &before));
  EXPECT_GT(before.ifindex, 0);
  constexpr size_t kSize = 1000;
  constexpr int kCount = 50;
  ASSERT_TRUE(sendToSelf(AF_INET, kSize, kCount));
  ASSERT_TRUE(find("lo", &after));
  EXPECT_EQ(after.ifindex, before.ifindex);
  // 50 datagrams of 1000 bytes are 50,000 bytes of payload; the 28 bytes of IPv4 and UDP headers
  // on each only raise the count. On loopback the same packets count as sent and as received.
  EXPECT_GE(after.txBytes - before.txBytes, kSize * kCount);
  EXPECT_GE(after.rxBytes - before.rxBytes, kSize * kCount);
}

// The MTU is the kernel's, in the list and in the look-up by name; an unknown link has none.
TEST(NumbrelInterfaces, TheLinksMTUIsTheKernels) {
  uint32_t kernel = 0;
  std::ifstream("/sys/class/net/lo/mtu") >> kernel;
  // If the file can't be read, `kernel` is 0, and the comparisons below could then pass on two
  // zeros.
  ASSERT_GT(kernel, 0u);
  numbrel::InterfaceStats listed, named;
  ASSERT_TRUE(find("lo", &listed));
  EXPECT_EQ(listed.mtu, kernel);
  ASSERT_EQ(numbrel::copyInterfaceStatsByName("lo", &named), 0);
  EXPECT_EQ(named.mtu, kernel);
  // `named` still holds the MTU of lo from the look-up above, so the 0 expected next shows that a
  // failed look-up clears it.
  EXPECT_EQ(numbrel::copyInterfaceStatsByName("wdnolink0", &named), ENODEV);
  EXPECT_EQ(named.mtu, 0u);
}

TEST(NumbrelInterfaces, LoopbackIpv6OctetsGrowOverIpv6) {
  numbrel::InterfaceStats before, after;
  ASSERT_TRUE(find("lo", &before));
  constexpr size_t kSize = 1000;
  constexpr int kCount = 50;
  // IPv6 may be switched off on the machine, which says nothing about the counters, so the test is
  // skipped, not failed.
  if (!sendToSelf(AF_INET6, kSize, kCount)) GTEST_SKIP() << "no ::1 here";
  ASSERT_TRUE(find("lo", &after));
  EXPECT_GE(after.ip6OutOctets - before.ip6OutOctets, kSize * kCount);
  EXPECT_GE(after.ip6InOctets - before.ip6InOctets, kSize * kCount);
}

}  // namespace

namespace {

// Real interfaces in a private network namespace (needs root or unprivileged user namespaces).
TEST(NumbrelRoutes, DefaultRoutesOfVethPairsInAPrivateNamespace) {
  if (!wdtest::privateNetnsAvailable()) GTEST_SKIP() << "no private network namespace here";
  std::string output;
  EXPECT_EQ(wdtest::runInPrivateNetns(std::string(WD_BINARY_DIR) + "/bin/numbrel_netns_probe",
                                      std::string(WD_SOURCE_DIR) + "/Tests/Platform/Numbrel/netns-setup.sh", &output),
            0)
      << output;
  // Wanted besides status 0, so that a run which ends early with a good status does not pass.
  EXPECT_NE(output.find("ok\n"), std::string::npos) << output;
}

}  // namespace
