/*
 * Reads and changes the kernel's links, addresses, routes and policy rules over rtnetlink. The
 * public calls share no state: each that talks to the kernel opens its own socket through
 * connected() and drops it on return, along with the libnl objects held by the smart pointers.
 * Additions build one object and send it, and can be repeated. Removals list the kernel's objects
 * into a cache, pick out the matching ones and delete them one by one, so a failure part way
 * leaves the earlier deletions in place.
 */
#include "Helper/Daemon/TunnelNetwork.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace wdhelperd::tunnel {
namespace {

struct SocketFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct NlAddrPut {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;
using NlAddr = std::unique_ptr<nl_addr, NlAddrPut>;
// Links, addresses, routes and rules are all reference-counted libnl objects with a common header,
// which makes the cast valid. Entries met while walking a cache belong to that cache and must not
// be wrapped in this, or their reference would be dropped twice.
template <typename T>
struct Put {
  void operator()(T* o) const { nl_object_put(reinterpret_cast<nl_object*>(o)); }
};
template <typename T>
using Object = std::unique_ptr<T, Put<T>>;

// Hands `err` back so that a caller can report and return in one statement. `detail` is written
// without a test and must not be null.
int fail(std::string* detail, const std::string& what, int err) {
  *detail = what + ": " + nl_geterror(err);
  return err;
}

int connected(Socket* out, std::string* detail) {
  out->reset(nl_socket_alloc());
  if (!*out) return fail(detail, "netlink socket", -NLE_NOMEM);
  int err = nl_connect(out->get(), NETLINK_ROUTE);
  if (err < 0) return fail(detail, "netlink connect", err);
  return 0;
}

// Whatever is not AF_INET6 counts as 4 bytes, an unset family of 0 included, so optional prefixes
// are tested for a family before they get here.
size_t byteLength(int family) { return family == AF_INET6 ? 16 : 4; }

NlAddr addressOf(const Prefix& p) {
  nl_addr* a = nl_addr_build(p.family, p.bytes, byteLength(p.family));
  // A freshly built address covers its full length, 32 or 128 bits; without this step a /24 would
  // be sent as a host address.
  if (a) nl_addr_set_prefixlen(a, static_cast<int>(p.prefixLength));
  return NlAddr(a);
}

// Whether `outer` (address and prefix length of a route) holds `host`.
bool holds(nl_addr* outer, const Prefix& host) {
  if (!outer || nl_addr_get_family(outer) != host.family) return false;
  const unsigned bits = nl_addr_get_prefixlen(outer);
  // A prefix of length 0 matches before the byte length is looked at, because the destination of a
  // default route may carry no address bytes.
  if (bits == 0) return true;
  if (nl_addr_get_len(outer) != byteLength(host.family)) return false;
  const auto* bytes = static_cast<const uint8_t*>(nl_addr_get_binary_addr(outer));
  for (unsigned i = 0; i < bits; ++i) {
    // Bits are compared from the most significant one down. For a /20 the last is i = 19: byte 2,
    // mask 0x80 >> 3 = 0x10, so the low four bits of that byte are ignored.
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((bytes[i / 8] & mask) != (host.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Errors that mean the object or its link has already disappeared. The removals work from a
// listing that can be out of date by the time of the delete, and count these as done.
bool gone(int err) { return err == -NLE_OBJ_NOTFOUND || err == -NLE_NOADDR || err == -NLE_NODEV; }

}  // namespace

std::string addressText(const Prefix& prefix) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(prefix.family == AF_INET6 ? AF_INET6 : AF_INET, prefix.bytes, text, sizeof text);
  return text;
}

std::string prefixText(const Prefix& prefix) { return addressText(prefix) + "/" + std::to_string(prefix.prefixLength); }

// False covers a failed socket as well as a missing link, and leaves `flags` unwritten.
bool linkFlags(int ifindex, unsigned* flags) {
  Socket sock;
  std::string ignored;
  if (connected(&sock, &ignored) < 0) return false;
  rtnl_link* raw = nullptr;
  if (rtnl_link_get_kernel(sock.get(), ifindex, nullptr, &raw) < 0) return false;
  Object<rtnl_link> link(raw);
  *flags = rtnl_link_get_flags(link.get());
  return true;
}

int setLinkMtu(int ifindex, uint32_t mtu, std::string* detail) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  rtnl_link* raw = nullptr;
  int err = rtnl_link_get_kernel(sock.get(), ifindex, nullptr, &raw);
  if (err < 0) return fail(detail, "link look-up", err);
  Object<rtnl_link> link(raw);
  // The change object starts empty and gets only the MTU, so the link's other settings are not
  // part of the request.
  Object<rtnl_link> change(rtnl_link_alloc());
  if (!change) return fail(detail, "MTU", -NLE_NOMEM);
  rtnl_link_set_mtu(change.get(), mtu);
  err = rtnl_link_change(sock.get(), link.get(), change.get(), 0);
  if (err < 0) return fail(detail, "MTU", err);
  return 0;
}

int addAddress(int ifindex, const Prefix& address, std::string* detail) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  Object<rtnl_addr> a(rtnl_addr_alloc());
  NlAddr local = addressOf(address);
  if (!a || !local) return fail(detail, "address", -NLE_NOMEM);
  rtnl_addr_set_ifindex(a.get(), ifindex);
  rtnl_addr_set_family(a.get(), address.family);
  int err = rtnl_addr_set_local(a.get(), local.get());
  if (err < 0) return fail(detail, "address", err);
  rtnl_addr_set_prefixlen(a.get(), static_cast<int>(address.prefixLength));
  if (address.family == AF_INET6) rtnl_addr_set_flags(a.get(), IFA_F_NODAD);
  // NLM_F_EXCL makes the kernel report an address that is already there instead of altering it,
  // which the next test turns into success.
  err = rtnl_addr_add(sock.get(), a.get(), NLM_F_EXCL);
  if (err == -NLE_EXIST) return 0;  // the engine put its virtual IP there already
  if (err < 0) return fail(detail, "address " + prefixText(address), err);
  return 0;
}

int removeGlobalAddresses(int ifindex, std::string* detail) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  nl_cache* raw = nullptr;
  int err = rtnl_addr_alloc_cache(sock.get(), &raw);
  if (err < 0) return fail(detail, "address list", err);
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    // The listing holds the addresses of all links and both families. The scope test spares
    // link-local ones, so an IPv6 link keeps its fe80 address.
    if (rtnl_addr_get_ifindex(a) != ifindex || rtnl_addr_get_scope(a) != RT_SCOPE_UNIVERSE) continue;
    err = rtnl_addr_delete(sock.get(), a, 0);
    if (err < 0 && !gone(err)) return fail(detail, "address removal", err);
  }
  return 0;
}

int addRoute(const Route& route, std::string* detail) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  Object<rtnl_route> r(rtnl_route_alloc());
  NlAddr dst = addressOf(route.destination);
  // The next hop is a plain pointer until the route takes it over, so each early return before
  // that point has to free it by hand.
  rtnl_nexthop* nh = rtnl_route_nh_alloc();
  if (!r || !dst || !nh) {
    if (nh) rtnl_route_nh_free(nh);
    return fail(detail, "route", -NLE_NOMEM);
  }
  rtnl_route_set_family(r.get(), static_cast<uint8_t>(route.destination.family));
  rtnl_route_set_table(r.get(), route.table);
  rtnl_route_set_protocol(r.get(), RTPROT_STATIC);
  rtnl_route_set_type(r.get(), RTN_UNICAST);
  const bool viaGateway = route.gateway.family != 0;
  // An IPv4 destination reached without a gateway lies on the link itself and gets link scope; one
  // behind a gateway gets universe. IPv6 routes do not use this distinction and get universe
  // either way.
  rtnl_route_set_scope(r.get(), viaGateway || route.destination.family == AF_INET6 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
  int err = rtnl_route_set_dst(r.get(), dst.get());
  if (err < 0) {
    rtnl_route_nh_free(nh);
    return fail(detail, "route", err);
  }
  rtnl_route_nh_set_ifindex(nh, route.ifindex);
  if (viaGateway) {
    NlAddr gateway = addressOf(route.gateway);
    if (!gateway) {
      rtnl_route_nh_free(nh);
      return fail(detail, "route", -NLE_NOMEM);
    }
    rtnl_route_nh_set_gateway(nh, gateway.get());
  }
  rtnl_route_add_nexthop(r.get(), nh);  // the route owns it now
  // With NLM_F_REPLACE an existing route to the same destination in this table is exchanged, so
  // repeating the call with another gateway or link needs no deletion first.
  err = rtnl_route_add(sock.get(), r.get(), NLM_F_REPLACE);
  if (err < 0) {
    return fail(detail, "route " + prefixText(route.destination) + " table " + std::to_string(route.table), err);
  }
  return 0;
}

int flushTable(uint32_t table, std::string* detail, const Prefix* keep) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  nl_cache* raw = nullptr;
  int err = rtnl_route_alloc_cache(sock.get(), AF_UNSPEC, 0, &raw);
  if (err < 0) return fail(detail, "route list", err);
  Cache cache(raw);
  // Deleting asks the kernel only and leaves the local cache as it was, so the walk can go on from
  // the entry just removed.
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* r = reinterpret_cast<rtnl_route*>(o);
    if (rtnl_route_get_table(r) != table) continue;
    nl_addr* dst = rtnl_route_get_dst(r);
    // Equal length plus containment means the same prefix. With a /32 as `keep`, a /24 around it
    // still goes, since 24 is not 32. Family is compared inside holds(), so a kept IPv4 default
    // route does not spare the IPv6 one.
    if (keep && dst && nl_addr_get_prefixlen(dst) == keep->prefixLength && holds(dst, *keep)) continue;
    err = rtnl_route_delete(sock.get(), r, 0);
    if (err < 0 && !gone(err)) return fail(detail, "route removal from table " + std::to_string(table), err);
  }
  return 0;
}

int mainTableGateway(const Prefix& host, int ifindex, Prefix* gateway, std::string* detail) {
  *gateway = Prefix{};
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  nl_cache* raw = nullptr;
  int err = rtnl_route_alloc_cache(sock.get(), host.family, 0, &raw);
  if (err < 0) return fail(detail, "route list", err);
  Cache cache(raw);
  // Starts below 0 so that a default route, of length 0, can be chosen. With candidates of length
  // 0, 24 and 16 in that order, best goes 0, then 24, and the 16 is passed over; of two equal
  // lengths the first listed stays.
  int best = -1;
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* r = reinterpret_cast<rtnl_route*>(o);
    if (rtnl_route_get_table(r) != RT_TABLE_MAIN || rtnl_route_get_type(r) != RTN_UNICAST) continue;
    nl_addr* dst = rtnl_route_get_dst(r);
    if (!holds(dst, host) || static_cast<int>(nl_addr_get_prefixlen(dst)) <= best) continue;
    for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
      rtnl_nexthop* nh = rtnl_route_nexthop_n(r, i);
      // `best` rises only once a next hop on the wanted link is found, so a more specific route
      // out of another interface does not hide a usable one. If nothing matches, the call still
      // answers 0 with the gateway's family at 0, just as for an on-link route.
      if (rtnl_route_nh_get_ifindex(nh) != ifindex) continue;
      best = static_cast<int>(nl_addr_get_prefixlen(dst));
      *gateway = Prefix{};
      nl_addr* via = rtnl_route_nh_get_gateway(nh);
      if (via && nl_addr_get_family(via) == host.family && nl_addr_get_len(via) == byteLength(host.family)) {
        gateway->family = host.family;
        gateway->prefixLength = host.family == AF_INET6 ? 128 : 32;
        std::memcpy(gateway->bytes, nl_addr_get_binary_addr(via), byteLength(host.family));
      }
      break;
    }
  }
  return 0;
}

int addRule(const Rule& rule, std::string* detail) {
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  Object<rtnl_rule> r(rtnl_rule_alloc());
  if (!r) return fail(detail, "rule", -NLE_NOMEM);
  rtnl_rule_set_family(r.get(), rule.family);
  rtnl_rule_set_prio(r.get(), rule.priority);
  rtnl_rule_set_table(r.get(), rule.table);
  rtnl_rule_set_action(r.get(), FR_ACT_TO_TBL);
  int err = 0;
  // Each selector is added only when set; a rule with none of the three applies to all traffic of
  // its family.
  if (rule.source.family != 0) {
    NlAddr a = addressOf(rule.source);
    // When the address cannot be built, `err` is still 0, so the null pointer has to choose the
    // error; passing `err` on would report success.
    if (!a || (err = rtnl_rule_set_src(r.get(), a.get())) < 0) return fail(detail, "rule source", a ? err : -NLE_NOMEM);
  }
  if (rule.destination.family != 0) {
    NlAddr a = addressOf(rule.destination);
    if (!a || (err = rtnl_rule_set_dst(r.get(), a.get())) < 0) {
      return fail(detail, "rule destination", a ? err : -NLE_NOMEM);
    }
  }
  if (!rule.outputInterface.empty() && (err = rtnl_rule_set_oif(r.get(), rule.outputInterface.c_str())) < 0) {
    return fail(detail, "rule interface", err);
  }
  err = rtnl_rule_add(sock.get(), r.get(), NLM_F_EXCL);
  // An identical rule already in place counts as added.
  if (err == -NLE_EXIST) return 0;
  if (err < 0) return fail(detail, "rule at " + std::to_string(rule.priority), err);
  return 0;
}

int deleteRules(uint32_t first, uint32_t last, const std::vector<uint32_t>& tables, int* removed,
                std::string* detail) {
  *removed = 0;
  Socket sock;
  if (int err = connected(&sock, detail); err < 0) return err;
  nl_cache* raw = nullptr;
  int err = rtnl_rule_alloc_cache(sock.get(), AF_UNSPEC, &raw);
  if (err < 0) return fail(detail, "rule list", err);
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* r = reinterpret_cast<rtnl_rule*>(o);
    const uint32_t priority = rtnl_rule_get_prio(r);
    // Both ends belong to the range: the policies of unit 3 sit at 1600 to 1799, and 1800 is
    // already unit 4's first.
    if (priority < first || priority > last) continue;
    // Priority alone does not prove ownership. A rule of some other program inside the range
    // survives as long as it looks up a table not in `tables`.
    if (std::find(tables.begin(), tables.end(), rtnl_rule_get_table(r)) == tables.end()) continue;
    err = rtnl_rule_delete(sock.get(), r, 0);
    if (err < 0 && !gone(err)) return fail(detail, "rule removal at " + std::to_string(priority), err);
    // A rule that had vanished before the delete is no failure, but is not counted either.
    if (err >= 0) ++*removed;
  }
  return 0;
}

}  // namespace wdhelperd::tunnel
