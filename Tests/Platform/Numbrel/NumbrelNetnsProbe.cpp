// Runs inside a private network namespace (the test starts it under `unshare --net`): builds two
// veth pairs with default routes (netns-setup.sh), then checks the route sources, their counts and
// the interface histogram's kinds against real traffic. Prints "ok" (status 0) or what failed.
//
//   numbrel_netns_probe SETUP_SCRIPT

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Numbrel/NumbrelInterfaces.h"
#include "Platform/Numbrel/NumbrelRoutes.h"
#include "Source/KmdMetrics/InterfaceHistogramCounter.h"
#include "Tests/Support/PrivateNetns.h"

namespace {

// Sets a route manager and an interface histogram against real traffic, while the callbacks
// registered in main fill gSeen with one entry per route source under gLock. main waits for three
// described sources, sorts them by interface and family, and compares byte counts of the routes
// and of their link from before and after a burst of UDP. It then deletes one route and waits
// until both gSeen and the histogram show it gone. Each step builds on the state left by the one
// before, so a failed check ends the run through fail().
struct Seen {
  numbrel::SourceRef source;
  // Set under the same hold of gLock as `description`, so whoever sees true under the lock also
  // sees the description.
  bool described = false;
  numbrel::RouteDescription description;
  // The entry stays in gSeen after removal, which keeps the indexes held by the other callbacks
  // valid.
  bool removed = false;
};

std::mutex gLock;
// Only grows. The callbacks address entries by index, because push_back may move the elements and
// leave references dangling.
std::vector<Seen> gSeen;
pid_t gFar = 0;

int fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  // Only a real process id may be signalled: kill() with 0 would hit this probe's whole process
  // group.
  if (gFar > 0) ::kill(gFar, SIGKILL);
  return 1;
}

// Polls every 50 ms. `f` is called with no lock held, so it takes whatever lock its data needs.
template <typename F>
bool waitUntil(F f, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return f();
}

numbrel::RouteCounts countsOf(const numbrel::SourceRef& s) {
  std::mutex lock;
  bool done = false;
  numbrel::RouteCounts out;
  s->setCountsCallback([&](const numbrel::RouteCounts& c) {
    std::lock_guard<std::mutex> held(lock);
    out = c;
    done = true;
  });
  // Asked only once the callback is in place, so the answer finds a receiver.
  s->queryCounts();
  waitUntil([&] {
    std::lock_guard<std::mutex> held(lock);
    return done;
  }, std::chrono::seconds(10));
  std::lock_guard<std::mutex> held(lock);
  return out;
}

// Gives a value-initialized InterfaceStats when no link has that name.
numbrel::InterfaceStats link(const char* name) {
  std::vector<numbrel::InterfaceStats> links;
  numbrel::copyInterfaceStats(&links);
  for (auto& l : links)
    if (l.name == name) return l;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gFar = wdtest::setUpFarNamespace(argv[1], "numbrel");
  if (gFar <= 0) return fail("setup failed");

  dispatch::QueueRef queue = dispatch::createSerialQueue("probe");
  auto manager = numbrel::createManager(queue, [](numbrel::SourceRef s) {
    // Held until the end of this block. The callbacks set below take gLock too and std::mutex is
    // not recursive, so they have to run after this one has returned, not from inside the calls.
    std::lock_guard<std::mutex> held(gLock);
    const size_t i = gSeen.size();
    Seen seen;
    seen.source = s;
    gSeen.push_back(std::move(seen));
    s->setDescriptionCallback([i](const numbrel::RouteDescription& d) {
      std::lock_guard<std::mutex> held(gLock);
      gSeen[i].described = true;
      gSeen[i].description = d;
    });
    s->setRemovalCallback([i] {
      std::lock_guard<std::mutex> held(gLock);
      gSeen[i].removed = true;
    });
    s->queryDescription();
  });
  if (!manager) return fail("no manager");
  manager->addAllRoutes();
  if (!waitUntil([] {
        std::lock_guard<std::mutex> held(gLock);
        size_t n = 0;
        for (auto& s : gSeen) n += s.described;
        // Both conditions are needed: with three described sources and a fourth still undescribed,
        // n is 3 but the size is 4, and the wait goes on.
        return n == 3 && gSeen.size() == 3;
      }, std::chrono::seconds(15)))
    return fail("not three described default routes");

  const int pdp = static_cast<int>(::if_nametoindex("pdp_ip0"));
  const int en0 = static_cast<int>(::if_nametoindex("en0"));
  numbrel::SourceRef v4, v6, wifi;
  {
    std::lock_guard<std::mutex> held(gLock);
    for (auto& s : gSeen) {
      const auto& d = s.description;
      // The size test comes first because the second byte of the destination is read as the family
      // below.
      if (d.destination.size() < 2 || !(d.flags & numbrel::kRouteUp) || (d.flags & numbrel::kRouteHost))
        return fail("bad description");
      const uint8_t family = d.destination[1];
      if (d.ifindex == pdp && family == numbrel::kFamilyInet) v4 = s.source;
      if (d.ifindex == pdp && family == numbrel::kFamilyInet6) v6 = s.source;
      if (d.ifindex == en0 && family == numbrel::kFamilyInet) wifi = s.source;
    }
  }
  if (!v4 || !v6 || !wifi) return fail("routes not on the expected interfaces");

  // The histogram sees them with kinds 1, 2 and 3.
  auto counter = kmd::metrics::InterfaceHistogramCounter::create();
  const std::vector<int> expected = {1, 2, 3};
  // The counter was given nothing from the manager above and may learn of the routes later, hence
  // the polling. Vector equality also checks the order of the kinds.
  if (!waitUntil([&] { return counter->executeSync([c = counter.get()] { return c->trackedKinds_sync(); }) == expected; },
                 std::chrono::seconds(15)))
    return fail("histogram kinds are not 1, 2, 3");

  // 1 MB of IPv6 over pdp_ip0.
  const auto before4 = countsOf(v4), before6 = countsOf(v6);
  // Read after the two routes, as at the end. A packet that passes between those readings and this
  // one is in the routes' difference but not in the link's.
  const auto linkBefore = link("pdp_ip0");
  int sock = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(9);
  inet_pton(AF_INET6, "fd00:1::2", &to.sin6_addr);
  std::string payload(1000, 'v');
  for (int i = 0; i < 1000; ++i)
    if (::sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      return fail("send failed");
  ::close(sock);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto after4 = countsOf(v4), after6 = countsOf(v6);
  const auto linkAfter = link("pdp_ip0");
  const uint64_t d6 = after6.txBytes - before6.txBytes;
  const uint64_t d4 = after4.txBytes - before4.txBytes;
  const uint64_t dl = linkAfter.txBytes - linkBefore.txBytes;
  std::printf("ipv6 %llu ipv4 %llu link %llu\n", (unsigned long long)d6, (unsigned long long)d4, (unsigned long long)dl);
  // 1000 datagrams of 1000 bytes are 1,000,000 bytes of payload alone; with 48 bytes of UDP and
  // IPv6 headers each they come to 1,048,000.
  if (d6 < 1'000'000) return fail("the IPv6 route did not count the traffic");
  // 1000 Ethernet headers of 14 bytes are 14,000 bytes, well under this limit of 65,536, while
  // payload counted on the wrong route would far exceed it.
  if (d4 > 64 * 1024) return fail("the IPv4 route counted more than the link overhead");
  // The three counts are read one after another, and the namespace's own neighbour and router
  // messages may pass in between: a few packets of slack.
  if (d4 + d6 > dl + 4096) return fail("the two routes together exceed the link");

  // Deleting a route removes its source.
  if (std::system("ip route del default dev en0") != 0) return fail("route delete failed");
  if (!waitUntil([] {
        std::lock_guard<std::mutex> held(gLock);
        int removed = 0;
        for (auto& s : gSeen) removed += s.removed;
        // Exactly one: the flags are never cleared, so a second removal would make this wait fail.
        return removed == 1;
      }, std::chrono::seconds(20)))
    return fail("no removal");
  const std::vector<int> left = {1, 2};
  if (!waitUntil([&] { return counter->executeSync([c = counter.get()] { return c->trackedKinds_sync(); }) == left; },
                 std::chrono::seconds(20)))
    return fail("histogram still tracks the removed route");
  ::kill(gFar, SIGKILL);
  std::printf("ok\n");
  return 0;
}
