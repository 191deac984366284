#include "Platform/Confluxa/QcxRouteReader.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/route/rule.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "Platform/Confluxa/QcxDynamicStore.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Numbrel/NumbrelSocket.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace confluxa {
namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kMainTable = RT_TABLE_MAIN;
constexpr unsigned kMaxUnit = 255;

// One route of the table: family, destination ("default" or an address) and prefix, link.
struct Route {
  int family;
  std::string destination;
  int prefix;
  int ifindex;
  bool operator<(const Route& o) const {
    return std::tie(family, destination, prefix, ifindex) < std::tie(o.family, o.destination, o.prefix, o.ifindex);
  }
};

std::string textOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(value))) : "";
}

// The unit of "pdp_ip<unit>"; -1 for any other name.
int unitOf(const std::string& name) {
  constexpr std::string_view kPrefix = "pdp_ip";
  if (name.rfind(kPrefix, 0) != 0 || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 3) return -1;
  unsigned unit = 0;
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    unit = unit * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (name.size() > kPrefix.size() + 1 && name[kPrefix.size()] == '0') return -1;
  return unit <= kMaxUnit ? static_cast<int>(unit) : -1;
}

using Socket = numbrel::RouteSocket;

// The entities the routes follow: the State-domain addresses and the Setup-domain interfaces.
std::vector<std::string> watchedPatterns() {
  const std::string any(TsStringGetView(kQcxDynamicStoreAnyRegex));
  return {"State:/Network/Service/" + any + "/(IPv4|IPv6)", "Setup:/Network/Service/" + any + "/Interface"};
}

// A rule of ours: to the main table without its default routes, or to the cellular table.
int sendRule(nl_sock* sock, int type, int family, uint32_t priority, uint32_t table, bool withoutDefaults) {
  nl_msg* msg = nlmsg_alloc_simple(type, type == RTM_NEWRULE ? NLM_F_CREATE | NLM_F_EXCL : 0);
  if (!msg) return -NLE_NOMEM;
  fib_rule_hdr header{};
  header.family = static_cast<uint8_t>(family);
  header.action = FR_ACT_TO_TBL;
  header.table = static_cast<uint8_t>(table < 256 ? table : static_cast<uint32_t>(RT_TABLE_UNSPEC));
  int err = nlmsg_append(msg, &header, sizeof header, NLMSG_ALIGNTO);
  if (err >= 0) err = nla_put_u32(msg, FRA_PRIORITY, priority);
  if (err >= 0) err = nla_put_u32(msg, FRA_TABLE, table);
  if (err >= 0 && withoutDefaults) err = nla_put_u32(msg, FRA_SUPPRESS_PREFIXLEN, 0);
  if (err < 0) {
    nlmsg_free(msg);
    return err;
  }
  return nl_send_sync(sock, msg);  // frees the message
}

}  // namespace

struct RouteReader::Impl {
  dispatch::QueueRef queue = dispatch::createSerialQueue("confluxa.routes");
  QcxDynamicStoreRef store = nullptr;
  std::string alias;

  // The link of a service: its IPv4 entity's interface name, else the one its Setup-domain
  // Interface entity names (device "ip<n>" of the type "com.vorlane.Wendmire" is pdp_ip<n - 1>).
  std::string linkNameOf(const std::string& id, TsDictionaryRef values) {
    auto key = [&](TsStringRef domain, TsStringRef entity) {
      auto idRef = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(id));
      return TsSharedRef<TsStringRef>::adopt(QcxDynamicStoreKeyCreateNetworkServiceEntity(domain, idRef.get(), entity));
    };
    auto ipv4Key = key(kQcxDynamicStoreDomainState, kQcxEntNetIPv4);
    TsTypeRef ipv4 = ipv4Key ? TsDictionaryGetValue(values, ipv4Key.get()) : nullptr;
    if (TsGetTypeID(ipv4) == kTsTypeIDDictionary) {
      std::string name = textOf(TsDictionaryGetValue(static_cast<TsDictionaryRef>(ipv4), kQcxPropInterfaceName));
      if (!name.empty()) return name;
    }
    auto interfaceKey = key(kQcxDynamicStoreDomainSetup, kQcxEntNetInterface);
    TsTypeRef interface = interfaceKey ? TsDictionaryGetValue(values, interfaceKey.get()) : nullptr;
    if (TsGetTypeID(interface) != kTsTypeIDDictionary) return {};
    auto entity = static_cast<TsDictionaryRef>(interface);
    if (textOf(TsDictionaryGetValue(entity, kQcxPropNetInterfaceType)) != "com.vorlane.Wendmire") return {};
    const std::string device = textOf(TsDictionaryGetValue(entity, kQcxPropNetInterfaceDeviceName));
    const int n = device.rfind("ip", 0) == 0 ? unitOf("pdp_ip" + device.substr(2)) : -1;
    return n >= 1 ? "pdp_ip" + std::to_string(n - 1) : "";
  }

  // The routes the entities name now, on links that carry the alias.
  std::set<Route> wanted(nl_sock* sock) {
    std::set<Route> out;
    auto patternArray = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    for (const std::string& pattern : watchedPatterns()) {
      TsArrayAppendValue(patternArray.get(), TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(pattern)).get());
    }
    auto values = TsSharedRef<TsDictionaryRef>::adopt(QcxDynamicStoreCopyMultiple(store, nullptr, patternArray.get()));
    if (!values) return out;

    struct Service {
      std::string id;
      int unit = -1;
      int ifindex = 0;
      std::string router4;  // empty: no IPv4 entity
      bool ipv4 = false;
      bool ipv6 = false;
    };
    std::map<std::string, Service> services;
    constexpr std::string_view kPrefix = "State:/Network/Service/";
    TsDictionaryApply(values.get(), [&](TsStringRef keyRef, TsTypeRef value) {
      std::string_view key = TsStringGetView(keyRef);
      if (key.substr(0, kPrefix.size()) != kPrefix || TsGetTypeID(value) != kTsTypeIDDictionary) return;
      key.remove_prefix(kPrefix.size());
      const size_t slash = key.find('/');
      if (slash == std::string_view::npos) return;
      Service& s = services[std::string(key.substr(0, slash))];
      s.id = std::string(key.substr(0, slash));
      if (key.substr(slash + 1) == "IPv4") {
        s.ipv4 = true;
        s.router4 = textOf(TsDictionaryGetValue(static_cast<TsDictionaryRef>(value), kQcxPropNetIPv4Router));
      } else {
        s.ipv6 = true;
      }
    });

    nl_cache* raw = nullptr;
    if (rtnl_link_alloc_cache(sock, AF_UNSPEC, &raw) < 0) return out;
    const Service* primary = nullptr;
    for (auto& [id, s] : services) {
      const std::string name = linkNameOf(id, values.get());
      s.unit = unitOf(name);
      if (s.unit < 0) continue;
      rtnl_link* link = rtnl_link_get_by_name(raw, name.c_str());
      if (!link) continue;
      const char* linkAlias = rtnl_link_get_ifalias(link);
      if (linkAlias && alias == linkAlias) s.ifindex = rtnl_link_get_ifindex(link);
      rtnl_link_put(link);
      if (s.ifindex == 0) continue;
      in_addr router{};
      if (s.ipv4 && ::inet_pton(AF_INET, s.router4.c_str(), &router) == 1) {
        out.insert({AF_INET, s.router4, 32, s.ifindex});
      }
      auto idRef = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(id));
      if (QcxDynamicStoreGetServicePrimaryRank(idRef.get()) == kQcxServicePrimaryRankNever) continue;
      if (!primary || s.unit < primary->unit) primary = &s;
    }
    nl_cache_free(raw);
    if (primary) {
      if (primary->ipv4) out.insert({AF_INET, "default", 0, primary->ifindex});
      if (primary->ipv6) out.insert({AF_INET6, "default", 0, primary->ifindex});
    }
    return out;
  }

  std::set<Route> present(nl_sock* sock, std::map<Route, rtnl_route*>* objects) {
    std::set<Route> out;
    nl_cache* raw = nullptr;
    if (rtnl_route_alloc_cache(sock, AF_UNSPEC, 0, &raw) < 0) return out;
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
      auto* r = reinterpret_cast<rtnl_route*>(o);
      if (rtnl_route_get_table(r) != kCellularRouteTable || rtnl_route_get_nnexthops(r) < 1) continue;
      nl_addr* dst = rtnl_route_get_dst(r);
      char text[INET6_ADDRSTRLEN] = {};
      Route route{static_cast<int>(rtnl_route_get_family(r)), "default", 0,
                  rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(r, 0))};
      if (dst && nl_addr_get_prefixlen(dst) != 0) {
        ::inet_ntop(route.family, nl_addr_get_binary_addr(dst), text, sizeof text);
        route.destination = text;
        route.prefix = static_cast<int>(nl_addr_get_prefixlen(dst));
      }
      out.insert(route);
      nl_object_get(o);
      objects->emplace(route, r);
    }
    nl_cache_free(raw);
    return out;
  }

  int addRoute(nl_sock* sock, const Route& route) {
    rtnl_route* r = rtnl_route_alloc();
    nl_addr* dst = nullptr;
    int err = nl_addr_parse(route.destination.c_str(), route.family, &dst);
    if (err >= 0) {
      nl_addr_set_prefixlen(dst, route.prefix);
      rtnl_route_set_family(r, static_cast<uint8_t>(route.family));
      rtnl_route_set_table(r, kCellularRouteTable);
      rtnl_route_set_scope(r, RT_SCOPE_LINK);
      rtnl_route_set_protocol(r, RTPROT_STATIC);
      rtnl_route_set_dst(r, dst);
      rtnl_nexthop* hop = rtnl_route_nh_alloc();
      rtnl_route_nh_set_ifindex(hop, route.ifindex);
      rtnl_route_add_nexthop(r, hop);
      err = rtnl_route_add(sock, r, NLM_F_CREATE | NLM_F_REPLACE);
    }
    if (dst) nl_addr_put(dst);
    rtnl_route_put(r);
    return err;
  }

  // Which families have both rules now.
  std::set<int> ruleFamilies(nl_sock* sock) {
    std::map<int, int> seen;
    nl_cache* raw = nullptr;
    if (rtnl_rule_alloc_cache(sock, AF_UNSPEC, &raw) < 0) return {};
    for (nl_object* o = nl_cache_get_first(raw); o; o = nl_cache_get_next(o)) {
      auto* rule = reinterpret_cast<rtnl_rule*>(o);
      const uint32_t prio = rtnl_rule_get_prio(rule);
      if ((prio == kRulePriority && rtnl_rule_get_table(rule) == kMainTable) ||
          (prio == kRulePriority + 1 && rtnl_rule_get_table(rule) == kCellularRouteTable)) {
        ++seen[rtnl_rule_get_family(rule)];
      }
    }
    nl_cache_free(raw);
    std::set<int> out;
    for (auto [family, n] : seen) out.insert(family);
    return out;
  }

  void removeRules(nl_sock* sock, int family) {
    // Every copy, in case more than one was left.
    while (sendRule(sock, RTM_DELRULE, family, kRulePriority, kMainTable, true) >= 0) {
    }
    while (sendRule(sock, RTM_DELRULE, family, kRulePriority + 1, kCellularRouteTable, false) >= 0) {
    }
  }

  // Brings the table and the rules in step with `routes`.
  void apply(const std::set<Route>& routes) {
    Socket s;
    if (!s.sock) return;
    std::map<Route, rtnl_route*> objects;
    const std::set<Route> now = present(s.sock, &objects);
    for (auto& [route, object] : objects) {
      if (!routes.count(route)) {
        int err = rtnl_route_delete(s.sock, object, 0);
        if (err < 0) ts::logf(ts::kLogWarning, "route reader: cannot remove a route: %s", nl_geterror(err));
      }
      rtnl_route_put(object);
    }
    std::set<int> families;
    for (const Route& route : routes) {
      families.insert(route.family);
      if (now.count(route)) continue;
      int err = addRoute(s.sock, route);
      // A link that went since the look-up: the removal of its entities brings the next pass.
      if (err < 0 && err != -NLE_NODEV && err != -NLE_OBJ_NOTFOUND) {
        ts::logf(ts::kLogWarning, "route reader: cannot add %s/%d: %s", route.destination.c_str(), route.prefix,
                 nl_geterror(err));
      }
    }
    const std::set<int> ruled = ruleFamilies(s.sock);
    for (int family : {AF_INET, AF_INET6}) {
      const bool want = families.count(family) > 0;
      if (!want) {
        if (ruled.count(family)) removeRules(s.sock, family);
        continue;
      }
      if (ruled.count(family)) continue;
      removeRules(s.sock, family);  // a half pair a killed run left
      int err = sendRule(s.sock, RTM_NEWRULE, family, kRulePriority, kMainTable, true);
      if (err >= 0) err = sendRule(s.sock, RTM_NEWRULE, family, kRulePriority + 1, kCellularRouteTable, false);
      if (err < 0) ts::logf(ts::kLogWarning, "route reader: cannot add the rules: %s", nl_geterror(err));
    }
  }

  void resync() {
    Socket s;
    if (!s.sock) return;
    apply(wanted(s.sock));
  }

  static void changed(QcxDynamicStoreRef, TsArrayRef, void* info) { static_cast<Impl*>(info)->resync(); }
  static void disconnected(QcxDynamicStoreRef, void* info) { static_cast<Impl*>(info)->resync(); }
};

RouteReader::RouteReader(std::shared_ptr<Impl> impl) : fImpl(std::move(impl)) {}

std::unique_ptr<RouteReader> RouteReader::start(const std::string& linkAlias) {
  if (!Socket().sock) return nullptr;
  auto impl = std::make_shared<Impl>();
  impl->alias = linkAlias;
  impl->store = createQueueWatcher("com.vorlane.confluxa:routes", &Impl::changed, &Impl::disconnected, impl.get(),
                                   watchedPatterns(), impl->queue);
  if (!impl->store) return nullptr;
  impl->queue->async([impl] { impl->resync(); });
  return std::make_unique<RouteReader>(impl);
}

RouteReader::~RouteReader() {
  auto impl = fImpl;
  impl->queue->sync([impl] {
    QcxDynamicStoreRelease(impl->store);
    impl->store = nullptr;
    impl->apply({});
  });
}

void RouteReader::waitUntilIdle() {
  fImpl->queue->sync([] {});
}

bool startRouteReaderOnce(const std::string& linkAlias) {
  static std::once_flag once;
  static RouteReader* reader = nullptr;
  std::call_once(once, [&] { reader = RouteReader::start(linkAlias).release(); });
  return reader != nullptr;
}

}  // namespace confluxa
