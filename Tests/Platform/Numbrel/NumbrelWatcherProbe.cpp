// Runs inside a private network namespace (the test starts it under `unshare --net`): watches
// the kernel with its own rtnetlink watcher while `ip` makes a veth pair, addresses and default
// routes, and checks what each subscriber heard. Prints "ok" (status 0) or what failed.
//
//   numbrel_watcher_probe -

#include <arpa/inet.h>
#include <net/if.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Numbrel/NumbrelWatcher.h"

namespace {

// Records what three subscribers of one watcher hear, one each for links, addresses and routes,
// while main changes the network with `ip`. The callbacks append to a Heard under its lock and
// wake main, whose waitFor() searches everything heard so far, so other changes may come before or
// between the expected ones. Once the expected changes have arrived, main checks that no
// subscriber got a foreign kind and that the route subscriber's list stops growing after it
// unsubscribes.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<numbrel::Change> changes;

  numbrel::RtnetlinkWatcher::Callback callback() {
    return [this](const numbrel::Change& c) {
      {
        std::lock_guard<std::mutex> held(lock);
        changes.push_back(c);
      }
      // Notified after the lock is released, so the woken waiter can take it at once.
      changed.notify_all();
    };
  }
  // Waits for a change that `match` accepts.
  bool waitFor(const std::function<bool(const numbrel::Change&)>& match) {
    std::unique_lock<std::mutex> held(lock);
    // The list is searched before the first wait, so a change heard earlier counts immediately.
    // `match` runs with the lock held and must not call back into this Heard.
    return changed.wait_for(held, std::chrono::seconds(20), [&] {
      for (auto& c : changes)
        if (match(c)) return true;
      return false;
    });
  }
  // `kinds` is a bit mask: any(~kChangeLink) asks whether something other than a link change was
  // heard.
  bool any(uint32_t kinds) {
    std::lock_guard<std::mutex> held(lock);
    for (auto& c : changes)
      if (c.kind & kinds) return true;
    return false;
  }
};

std::vector<uint8_t> parse(int family, const char* text) {
  std::vector<uint8_t> out(family == AF_INET ? 4 : 16);
  inet_pton(family, text, out.data());
  return out;
}

int fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  return 1;
}

bool run(const char* command) { return std::system(command) == 0; }

}  // namespace

int main() {
  auto watcher = numbrel::RtnetlinkWatcher::create();
  if (!watcher->watching()) return fail("not watching");
  // All three subscribe before the first `ip` command, so that none of the changes checked below
  // can pass unheard.
  Heard links, addresses, routes;
  watcher->subscribe(numbrel::kChangeLink, links.callback());
  watcher->subscribe(numbrel::kChangeAddress4 | numbrel::kChangeAddress6, addresses.callback());
  const auto routeId = watcher->subscribe(numbrel::kChangeRoute4 | numbrel::kChangeRoute6, routes.callback());

  // The order matters: a default route is accepted only when its gateway is reachable, which takes
  // the link up and the address set. `nodad` makes the IPv6 address usable at once, without
  // duplicate address detection.
  if (!run("ip link add wt0 type veth peer name wt1") || !run("ip link set wt1 up") ||
      !run("ip link set wt0 up") || !run("ip addr add 10.9.0.1/24 dev wt0") ||
      !run("ip -6 addr add fd00:9::1/64 dev wt0 nodad") ||
      !run("ip route add default via 10.9.0.2 dev wt0 metric 70") ||
      !run("ip -6 route add default via fd00:9::2 dev wt0 metric 80"))
    return fail("setup failed");
  // Looked up while the link exists; the check for its removal at the end still needs the index.
  const int wt0 = static_cast<int>(::if_nametoindex("wt0"));
  if (wt0 <= 0) return fail("no wt0");

  if (!links.waitFor([&](const numbrel::Change& c) {
        return !c.removed && c.ifindex == wt0 && c.name == "wt0" && (c.linkFlags & IFF_UP);
      }))
    return fail("no link change of wt0 going up");
  const auto v4 = parse(AF_INET, "10.9.0.1"), v6 = parse(AF_INET6, "fd00:9::1");
  if (!addresses.waitFor([&](const numbrel::Change& c) {
        return c.kind == numbrel::kChangeAddress4 && c.ifindex == wt0 && c.address == v4 && c.prefixLength == 24;
      }))
    return fail("no IPv4 address change");
  if (!addresses.waitFor([&](const numbrel::Change& c) {
        return c.kind == numbrel::kChangeAddress6 && c.ifindex == wt0 && c.address == v6 && c.prefixLength == 64 &&
               c.scope == 0;
      }))
    return fail("no IPv6 address change");
  const auto gw4 = parse(AF_INET, "10.9.0.2");
  if (!routes.waitFor([&](const numbrel::Change& c) {
        return c.kind == numbrel::kChangeRoute4 && c.isDefaultRoute() && !c.removed && c.ifindex == wt0 &&
               c.metric == 70 && c.gateway == gw4;
      }))
    return fail("no IPv4 default route");
  if (!routes.waitFor([&](const numbrel::Change& c) {
        return c.kind == numbrel::kChangeRoute6 && c.isDefaultRoute() && c.ifindex == wt0 && c.metric == 80;
      }))
    return fail("no IPv6 default route");

  // Without -6 this touches IPv4 only, so the IPv6 default route stays.
  if (!run("ip route del default dev wt0")) return fail("route delete failed");
  if (!routes.waitFor([&](const numbrel::Change& c) {
        // `removed` tells this change from the earlier addition, which is still in the list with
        // the same metric.
        return c.kind == numbrel::kChangeRoute4 && c.isDefaultRoute() && c.removed && c.metric == 70;
      }))
    return fail("no removal of the IPv4 default route");

  if (links.any(~numbrel::kChangeLink) || addresses.any(~(numbrel::kChangeAddress4 | numbrel::kChangeAddress6)) ||
      routes.any(~(numbrel::kChangeRoute4 | numbrel::kChangeRoute6)))
    return fail("a subscriber heard a kind it did not ask for");

  // After unsubscribing, nothing more reaches the route subscriber.
  watcher->unsubscribe(routeId);
  size_t before;
  {
    std::lock_guard<std::mutex> held(routes.lock);
    // Counted only after unsubscribe() has returned, which waits for a callback that is still
    // running.
    before = routes.changes.size();
  }
  // This takes the IPv6 default route along with the link, so there is a route change that the old
  // subscriber could have heard.
  if (!run("ip link del wt0")) return fail("link delete failed");
  // Hearing the link's removal shows that the watcher went on delivering, so the comparison below
  // is not made before anything has happened.
  if (!links.waitFor([&](const numbrel::Change& c) { return c.removed && c.ifindex == wt0; }))
    return fail("no removal of wt0");
  {
    std::lock_guard<std::mutex> held(routes.lock);
    if (routes.changes.size() != before) return fail("an unsubscribed callback ran");
  }
  std::printf("ok\n");
  return 0;
}
