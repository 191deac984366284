/*
 * Polls the kernel's main routing table over netlink and turns default routes into source objects.
 * createManager makes a manager over a shared state; addAllRoutes starts the first scan on the
 * queue, and each scan schedules the next while that state is alive. A scan compares the routes it
 * read with the known sources, hands out new ones and tells those whose route has gone. Sources
 * answer queries by posting to the same queue.
 */
#include "Platform/Numbrel/NumbrelRoutes.h"

#include <net/if.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "Platform/Numbrel/NumbrelInterfaces.h"

namespace numbrel {

std::vector<uint8_t> socketAddress(uint8_t family, const std::vector<uint8_t>& address) {
  std::vector<uint8_t> sa(family == kFamilyInet6 ? 28 : 16, 0);
  sa[0] = static_cast<uint8_t>(sa.size());
  sa[1] = family;
  const size_t at = family == kFamilyInet6 ? 8 : 4;
  for (size_t i = 0; i < address.size() && at + i < sa.size(); ++i) sa[at + i] = address[i];
  return sa;
}

std::vector<uint8_t> prefixMask(uint8_t family, int bits) {
  std::vector<uint8_t> address(family == kFamilyInet6 ? 16 : 4, 0);
  for (size_t i = 0; i < address.size(); ++i) {
    // `left` is the number of mask bits remaining at byte i. For 20 bits of IPv4 it is 20, 12, 4
    // and -4, which gives ff, ff, f0 and 00; the cast drops the bits shifted above the byte.
    const int left = bits - static_cast<int>(i) * 8;
    address[i] = left >= 8 ? 0xff : left <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - left));
  }
  return socketAddress(family, address);
}

namespace {

std::mutex gFactoryLock;
ManagerFactory gFactory;

// A default route of the main table.
struct RouteKey {
  uint8_t family;  // kFamilyInet / kFamilyInet6
  int ifindex;
  uint32_t priority;
  // The gateway is not part of the key, so routes that differ only in it compare equal and share
  // one source.
  bool operator<(const RouteKey& o) const {
    return std::tie(family, ifindex, priority) < std::tie(o.family, o.ifindex, o.priority);
  }
};

// `ok` tells a table without default routes (true, empty list) from a failed read (false).
std::vector<RouteKey> readDefaultRoutes(bool* ok) {
  std::vector<RouteKey> out;
  *ok = false;
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return out;
  nl_cache* cache = nullptr;
  if (nl_connect(sock, NETLINK_ROUTE) < 0 || rtnl_route_alloc_cache(sock, AF_UNSPEC, 0, &cache) < 0 || !cache) {
    nl_socket_free(sock);
    return out;
  }
  for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
    auto* route = reinterpret_cast<rtnl_route*>(o);
    if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST) continue;
    nl_addr* dst = rtnl_route_get_dst(route);
    // A default route has no destination, or one of prefix length 0.
    if (dst && nl_addr_get_prefixlen(dst) != 0) continue;
    const int family = rtnl_route_get_family(route);
    if (family != AF_INET && family != AF_INET6) continue;
    if (rtnl_route_get_nnexthops(route) < 1) continue;
    // A route over several next hops counts once, under the interface of the first.
    rtnl_nexthop* nh = rtnl_route_nexthop_n(route, 0);
    const int ifindex = nh ? rtnl_route_nh_get_ifindex(nh) : 0;
    if (ifindex <= 0) continue;
    // Linux's AF_INET6 is 10 while kFamilyInet6 is 30, so the family is translated here.
    out.push_back({family == AF_INET6 ? kFamilyInet6 : kFamilyInet, ifindex, rtnl_route_get_priority(route)});
  }
  nl_cache_free(cache);
  nl_socket_free(sock);
  *ok = true;
  return out;
}

// Each callback is copied under the lock and run on the queue without it, so a callback may set
// callbacks or query again. Replacing a callback does not affect an answer already posted, and a
// query with no callback set delivers nothing.
class KernelSource : public Source {
 public:
  KernelSource(dispatch::QueueRef queue, RouteKey key) : fQueue(std::move(queue)), fKey(key) {}

  void setRemovalCallback(std::function<void()> callback) override {
    std::lock_guard<std::mutex> held(fLock);
    fRemoval = std::move(callback);
  }
  void setDescriptionCallback(std::function<void(const RouteDescription&)> callback) override {
    std::lock_guard<std::mutex> held(fLock);
    fDescription = std::move(callback);
  }
  void setCountsCallback(std::function<void(const RouteCounts&)> callback) override {
    std::lock_guard<std::mutex> held(fLock);
    fCounts = std::move(callback);
  }
  void queryDescription() override {
    RouteDescription d;
    d.flags = kRouteUp;
    d.ifindex = fKey.ifindex;
    d.mask = prefixMask(fKey.family, 0);
    d.destination = socketAddress(fKey.family, {});
    std::function<void(const RouteDescription&)> callback;
    {
      std::lock_guard<std::mutex> held(fLock);
      callback = fDescription;
    }
    if (callback) fQueue->async([callback, d] { callback(d); });
  }
  // Reads the interface list on the calling thread; only the answer goes through the queue. If the
  // interface is not in the list, the counts sent are all 0.
  void queryCounts() override {
    RouteCounts c;
    std::vector<InterfaceStats> links;
    copyInterfaceStats(&links);
    for (const auto& l : links) {
      if (l.ifindex != fKey.ifindex) continue;
      if (fKey.family == kFamilyInet6) {
        c.rxBytes = l.ip6InOctets;
        c.txBytes = l.ip6OutOctets;
      } else {
        // The total and the IPv6 octets can come from separate readings, so the second may be
        // larger, and the unsigned difference would wrap. 1000 bytes with 300 of IPv6 give 700;
        // 1000 with 1200 give 0.
        c.rxBytes = l.rxBytes > l.ip6InOctets ? l.rxBytes - l.ip6InOctets : 0;
        c.txBytes = l.txBytes > l.ip6OutOctets ? l.txBytes - l.ip6OutOctets : 0;
      }
    }
    std::function<void(const RouteCounts&)> callback;
    {
      std::lock_guard<std::mutex> held(fLock);
      callback = fCounts;
    }
    if (callback) fQueue->async([callback, c] { callback(c); });
  }
  void removed() {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> held(fLock);
      callback = fRemoval;
    }
    if (callback) fQueue->async([callback] { callback(); });
  }

 private:
  dispatch::QueueRef fQueue;
  RouteKey fKey;
  std::mutex fLock;
  std::function<void()> fRemoval;
  std::function<void(const RouteDescription&)> fDescription;
  std::function<void(const RouteCounts&)> fCounts;
};

// The manager's state, shared with its pending rescans (which stop once the manager is gone).
struct KernelState {
  dispatch::QueueRef queue;
  NewSourceCallback onNew;
  std::map<RouteKey, std::shared_ptr<KernelSource>> sources;  // on the queue

  // Moves known sources into `next`, so those left in `sources` have lost their route. With A and
  // B known and B and C read, B keeps its source, C gets a new one through onNew, and A is told of
  // its removal.
  void rescan_sync() {
    queue->assertCurrent();
    bool ok = false;
    std::vector<RouteKey> now = readDefaultRoutes(&ok);
    if (!ok) return;  // keep what is known until netlink answers again
    std::map<RouteKey, std::shared_ptr<KernelSource>> next;
    for (const RouteKey& k : now) {
      auto it = sources.find(k);
      if (it != sources.end()) {
        next[k] = it->second;
        sources.erase(it);
      } else if (!next.count(k)) {
        auto s = std::make_shared<KernelSource>(queue, k);
        next[k] = s;
        if (onNew) onNew(s);
      }
    }
    for (auto& [k, s] : sources) s->removed();
    sources = std::move(next);
  }
};

// The timer holds the state weakly, so it does not keep it alive. The next wait starts only after
// a scan has finished, so scans do not pile up.
void scheduleRescan(const std::shared_ptr<KernelState>& state) {
  std::weak_ptr<KernelState> weak = state;
  state->queue->after(kRescanInterval, [weak] {
    if (auto s = weak.lock()) {
      s->rescan_sync();
      scheduleRescan(s);
    }
  });
}

class KernelManager : public Manager {
 public:
  explicit KernelManager(std::shared_ptr<KernelState> state) : fState(std::move(state)) {}
  void addAllRoutes() override {
    // A second call would start a second chain of rescans.
    if (fStarted) return;
    fStarted = true;
    // The task holds the state strongly, so the first scan runs even if the manager is destroyed
    // before it.
    auto state = fState;
    fState->queue->async([state] {
      state->rescan_sync();
      scheduleRescan(state);
    });
  }
  int interfaceIndex(const std::string& name) override { return static_cast<int>(::if_nametoindex(name.c_str())); }

 private:
  std::shared_ptr<KernelState> fState;
  bool fStarted = false;
};

}  // namespace

void setManagerFactoryForTesting(ManagerFactory factory) {
  std::lock_guard<std::mutex> held(gFactoryLock);
  gFactory = std::move(factory);
}

std::unique_ptr<Manager> createManager(dispatch::QueueRef queue, NewSourceCallback onNewSource) {
  ManagerFactory factory;
  {
    std::lock_guard<std::mutex> held(gFactoryLock);
    // Copied so that the factory runs without the lock and may itself call
    // setManagerFactoryForTesting.
    factory = gFactory;
  }
  if (factory) return factory(std::move(queue), std::move(onNewSource));
  // Netlink must answer once, or there is no manager.
  bool ok = false;
  // The routes read here are dropped: only success counts, and a table without default routes is a
  // success. Sources first appear after addAllRoutes.
  readDefaultRoutes(&ok);
  if (!ok) return nullptr;
  auto state = std::make_shared<KernelState>();
  state->queue = std::move(queue);
  state->onNew = std::move(onNewSource);
  return std::make_unique<KernelManager>(std::move(state));
}

}  // namespace numbrel
