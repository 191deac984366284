#include "Platform/libnumbra/IPv6Service.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/Numbrel/NumbrelSocket.h"
#include "Platform/Numbrel/NumbrelWatcher.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"

namespace numbra {
namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

struct Script {
  std::mutex lock;
  bool scripted = false;
  std::map<std::string, std::optional<TsSharedRef<TsDictionaryRef>>> information;
  std::map<std::string, uint32_t> flags;
  std::vector<testing::Creation> creations;
  std::multimap<std::string, std::weak_ptr<std::function<void()>>> handlers;
  int createError = 0;
  int refreshes = 0;
};
Script& script() {
  static auto* s = new Script;  // never destroyed: services may go at exit
  return *s;
}

std::string firstAddress(TsDictionaryRef entity) {
  TsTypeRef list = TsDictionaryGetValueForKey(entity, "Addresses");
  if (TsGetTypeID(list) != kTsTypeIDArray || TsArrayGetCount(static_cast<TsArrayRef>(list)) == 0) return {};
  TsTypeRef first = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(list), 0);
  return TsGetTypeID(first) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(first))) : "";
}

int firstPrefix(TsDictionaryRef entity) {
  TsTypeRef list = TsDictionaryGetValueForKey(entity, "PrefixLength");
  int32_t n = 128;
  if (TsGetTypeID(list) == kTsTypeIDArray && TsArrayGetCount(static_cast<TsArrayRef>(list)) > 0) {
    TsTypeRef first = TsArrayGetValueAtIndex(static_cast<TsArrayRef>(list), 0);
    if (TsGetTypeID(first) == kTsTypeIDNumber) TsNumberGetInt32(static_cast<TsNumberRef>(first), &n);
  }
  return n;
}

class ServiceBase : public IPv6Service {
 public:
  explicit ServiceBase(std::string name) : IPv6Service(std::move(name)) {}
  std::string notificationKey() const override { return "State:/Network/Interface/" + fInterfaceName + "/IPv6Service"; }
  void setChangeHandler(std::function<void()> handler) override {
    std::lock_guard<std::mutex> held(script().lock);
    fHandler = std::make_shared<std::function<void()>>(std::move(handler));
    script().handlers.emplace(fInterfaceName, fHandler);
  }

 protected:
  std::shared_ptr<std::function<void()>> fHandler;
};

class ScriptedService final : public ServiceBase {
 public:
  using ServiceBase::ServiceBase;
  TsDictionaryRef copyInformation() override {
    std::lock_guard<std::mutex> held(script().lock);
    auto it = script().information.find(fInterfaceName);
    if (it == script().information.end() || !it->second) return nullptr;
    return static_cast<TsDictionaryRef>(TsRetain(it->second->get()));
  }
  bool refresh() override {
    std::lock_guard<std::mutex> held(script().lock);
    ++script().refreshes;
    return true;
  }
};

// The kernel form: libnl-route-3 on a NETLINK_ROUTE socket per operation.
using Socket = numbrel::RouteSocket;

int errnoOf(int nlError) {
  switch (-nlError) {
    case NLE_PERM:
      return EPERM;
    case NLE_NODEV:
    case NLE_OBJ_NOTFOUND:
      return ENODEV;
    case NLE_EXIST:
      return EEXIST;
    default:
      return EIO;
  }
}

// The interface's IPv6 setting in /proc (a kernel file, not a device path).
int writeSysctl(const std::string& name, const std::string& key, const char* value) {
  const std::string path = "/proc/sys/net/ipv6/conf/" + name + "/" + key;
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return errno;
  const int r = std::fputs(value, f) < 0 ? EIO : 0;
  const int closed = std::fclose(f) != 0 ? errno : 0;
  return r != 0 ? r : closed;
}

class KernelService final : public ServiceBase {
 public:
  KernelService(std::string name, int ifindex, const IPv6Options& options)
      : ServiceBase(std::move(name)), fIndex(ifindex), fOptions(options) {}
  ~KernelService() override {
    unwatch();
    removeAddress();
  }

  // The handler hears each IPv6 address change on this interface, each change of an IPv6
  // default route through it (the router of the information) and every resync, from the
  // process's rtnetlink watcher on its thread.
  void setChangeHandler(std::function<void()> handler) override {
    unwatch();  // no earlier handler runs after this
    auto current = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
    {
      std::lock_guard<std::mutex> held(script().lock);
      fHandler = current;
    }
    if (!current) return;
    const int index = fIndex;
    std::weak_ptr<std::function<void()>> weak = current;
    fWatcher = numbrel::RtnetlinkWatcher::shared();
    fSubscription = fWatcher->subscribe(
        numbrel::kChangeAddress6 | numbrel::kChangeRoute6, [index, weak](const numbrel::Change& change) {
          const bool ours = change.kind == numbrel::kChangeResync ||
                            (change.ifindex == index &&
                             (change.kind == numbrel::kChangeAddress6 || change.isDefaultRoute()));
          if (!ours) return;
          if (auto h = weak.lock(); h && *h) (*h)();
        });
  }

  int apply() {
    Socket s;
    if (!s.sock) return EIO;
    {
      // A link that is down takes no IPv6 address: it is brought up first, with the MTU.
      rtnl_link* change = rtnl_link_alloc();
      rtnl_link* current = nullptr;
      int r = rtnl_link_get_kernel(s.sock, fIndex, nullptr, &current);
      if (r >= 0 && (fOptions.mtu > 0 || !(rtnl_link_get_flags(current) & IFF_UP))) {
        if (fOptions.mtu > 0) rtnl_link_set_mtu(change, static_cast<unsigned>(fOptions.mtu));
        rtnl_link_set_flags(change, IFF_UP);
        r = rtnl_link_change(s.sock, current, change, 0);
      }
      if (current) rtnl_link_put(current);
      rtnl_link_put(change);
      if (r < 0) return errnoOf(r);
    }
    const std::string address = firstAddress(fOptions.ipv6Entity.get());
    if (address.empty()) {
      // No address given: the kernel configures one from router advertisements.
      if (int e = writeSysctl(fInterfaceName, "accept_ra", "2")) return e;
      return writeSysctl(fInterfaceName, "autoconf", "1");
    }
    nl_addr* local = nullptr;
    if (nl_addr_parse(address.c_str(), AF_INET6, &local) < 0) return EINVAL;
    nl_addr_set_prefixlen(local, firstPrefix(fOptions.ipv6Entity.get()));
    rtnl_addr* a = rtnl_addr_alloc();
    rtnl_addr_set_ifindex(a, fIndex);
    rtnl_addr_set_family(a, AF_INET6);
    rtnl_addr_set_local(a, local);
    rtnl_addr_set_flags(a, IFA_F_NODAD);
    int r = rtnl_addr_add(s.sock, a, NLM_F_REPLACE);
    rtnl_addr_put(a);
    nl_addr_put(local);
    if (r < 0) return errnoOf(r);
    fAdded = address;
    fAddedPrefix = firstPrefix(fOptions.ipv6Entity.get());
    return 0;
  }

  TsDictionaryRef copyInformation() override {
    Socket s;
    if (!s.sock) return nullptr;
    nl_cache* cache = nullptr;
    if (rtnl_addr_alloc_cache(s.sock, &cache) < 0) return nullptr;
    auto addresses = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    auto prefixes = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
      auto* a = reinterpret_cast<rtnl_addr*>(o);
      if (rtnl_addr_get_ifindex(a) != fIndex || rtnl_addr_get_family(a) != AF_INET6) continue;
      if (rtnl_addr_get_scope(a) != RT_SCOPE_UNIVERSE) continue;
      if (rtnl_addr_get_flags(a) & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      nl_addr* local = rtnl_addr_get_local(a);
      if (!local || !inet_ntop(AF_INET6, nl_addr_get_binary_addr(local), text, sizeof text)) continue;
      auto t = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(text));
      auto n = TsTypeSharedRef::adopt(TsNumberCreateInt32(rtnl_addr_get_prefixlen(a)));
      TsArrayAppendValue(addresses.get(), t.get());
      TsArrayAppendValue(prefixes.get(), n.get());
    }
    nl_cache_free(cache);
    // Until a first address shows there is nothing to tell; once one did, an empty list says
    // the addresses are gone (the link went, or they were removed).
    if (TsArrayGetCount(addresses.get()) == 0 && !fSeenAddress.load()) return nullptr;
    fSeenAddress = true;
    TsMutableDictionaryRef entity = TsDictionaryCreateMutable();
    TsDictionarySetValueForKey(entity, "Addresses", addresses.get());
    TsDictionarySetValueForKey(entity, "PrefixLength", prefixes.get());
    if (auto router = defaultRouter(s.sock)) {
      TsDictionarySetValueForKey(entity, "Router", TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(*router)).get());
    }
    TsMutableDictionaryRef info = TsDictionaryCreateMutable();
    TsDictionarySetValueForKey(info, "IPv6", entity);
    TsRelease(entity);
    return info;
  }

  bool refresh() override {
    const bool ok = apply() == 0;
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard<std::mutex> held(script().lock);
      handler = fHandler;
    }
    if (handler && *handler) (*handler)();
    return ok;
  }

 private:
  std::optional<std::string> defaultRouter(nl_sock* sock) {
    nl_cache* routes = nullptr;
    if (rtnl_route_alloc_cache(sock, AF_INET6, 0, &routes) < 0) return std::nullopt;
    std::optional<std::string> out;
    for (nl_object* o = nl_cache_get_first(routes); o && !out; o = nl_cache_get_next(o)) {
      auto* r = reinterpret_cast<rtnl_route*>(o);
      nl_addr* dst = rtnl_route_get_dst(r);
      if (dst && nl_addr_get_prefixlen(dst) != 0) continue;
      for (int i = 0; i < rtnl_route_get_nnexthops(r) && !out; ++i) {
        rtnl_nexthop* hop = rtnl_route_nexthop_n(r, i);
        nl_addr* gw = rtnl_route_nh_get_gateway(hop);
        if (rtnl_route_nh_get_ifindex(hop) != fIndex || !gw) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, nl_addr_get_binary_addr(gw), text, sizeof text)) out = text;
      }
    }
    nl_cache_free(routes);
    return out;
  }

  void removeAddress() {
    if (fAdded.empty()) return;
    Socket s;
    nl_addr* local = nullptr;
    if (!s.sock || nl_addr_parse(fAdded.c_str(), AF_INET6, &local) < 0) return;
    nl_addr_set_prefixlen(local, fAddedPrefix);
    rtnl_addr* a = rtnl_addr_alloc();
    rtnl_addr_set_ifindex(a, fIndex);
    rtnl_addr_set_family(a, AF_INET6);
    rtnl_addr_set_local(a, local);
    rtnl_addr_delete(s.sock, a, 0);
    rtnl_addr_put(a);
    nl_addr_put(local);
  }

  // Waits while a watcher callback of this service runs (never called from one).
  void unwatch() {
    if (!fWatcher) return;
    fWatcher->unsubscribe(fSubscription);
    fWatcher.reset();
  }

  int fIndex;
  IPv6Options fOptions;
  std::atomic<bool> fSeenAddress{false};
  std::shared_ptr<numbrel::RtnetlinkWatcher> fWatcher;
  numbrel::RtnetlinkWatcher::SubscriptionId fSubscription = 0;
  std::string fAdded;
  int fAddedPrefix = 128;
};

}  // namespace

std::shared_ptr<IPv6Service> IPv6Service::create(const std::string& interfaceName, const IPv6Options& options,
                                                 int* error) {
  int ignored = 0;
  int& err = error ? *error : ignored;
  {
    std::lock_guard<std::mutex> held(script().lock);
    if (script().scripted) {
      script().creations.push_back(
          {interfaceName, options.mtu, options.performNUD, firstAddress(options.ipv6Entity.get())});
      err = script().createError;
      if (err != 0) return nullptr;
      return std::make_shared<ScriptedService>(interfaceName);
    }
  }
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  if (index == 0) {
    err = errno ? errno : ENODEV;
    return nullptr;
  }
  auto service = std::make_shared<KernelService>(interfaceName, static_cast<int>(index), options);
  err = service->apply();
  if (err != 0) return nullptr;
  return service;
}

uint32_t addressFlags(const std::string& interfaceName, const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address, text, sizeof text);
  {
    std::lock_guard<std::mutex> held(script().lock);
    if (script().scripted) {
      auto it = script().flags.find(text);
      return it == script().flags.end() ? 0 : it->second;
    }
  }
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  Socket s;
  nl_cache* cache = nullptr;
  if (index == 0 || !s.sock || rtnl_addr_alloc_cache(s.sock, &cache) < 0) return 0;
  uint32_t out = 0;
  for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    nl_addr* local = rtnl_addr_get_local(a);
    if (rtnl_addr_get_ifindex(a) != static_cast<int>(index) || rtnl_addr_get_family(a) != AF_INET6 || !local ||
        std::memcmp(nl_addr_get_binary_addr(local), &address, sizeof address) != 0) {
      continue;
    }
    // Only the temporary bit is passed on: the kernel's 0x80 is IFA_F_PERMANENT, set on every
    // address added by hand.
    if (rtnl_addr_get_flags(a) & IFA_F_TEMPORARY) out = kIPv6AddressFlagTemporary;
  }
  nl_cache_free(cache);
  return out;
}

namespace testing {
void useScriptedServices(bool scripted) {
  std::lock_guard<std::mutex> held(script().lock);
  script().scripted = scripted;
}
void setInformation(const std::string& interfaceName, std::optional<TsSharedRef<TsDictionaryRef>> info) {
  std::lock_guard<std::mutex> held(script().lock);
  script().information[interfaceName] = std::move(info);
}
void setAddressFlags(const std::string& address, uint32_t flags) {
  std::lock_guard<std::mutex> held(script().lock);
  script().flags[address] = flags;
}
void setCreateError(int error) {
  std::lock_guard<std::mutex> held(script().lock);
  script().createError = error;
}
void announce(const std::string& interfaceName) {
  std::vector<std::shared_ptr<std::function<void()>>> run;
  {
    std::lock_guard<std::mutex> held(script().lock);
    auto [from, to] = script().handlers.equal_range(interfaceName);
    for (auto it = from; it != to; ++it) {
      if (auto h = it->second.lock()) run.push_back(h);
    }
  }
  for (auto& h : run) {
    if (*h) (*h)();
  }
}
std::vector<Creation> creations() {
  std::lock_guard<std::mutex> held(script().lock);
  return script().creations;
}
int refreshes() {
  std::lock_guard<std::mutex> held(script().lock);
  return script().refreshes;
}
void reset() {
  std::lock_guard<std::mutex> held(script().lock);
  script().information.clear();
  script().flags.clear();
  script().creations.clear();
  script().handlers.clear();
  script().createError = 0;
  script().refreshes = 0;
}
}  // namespace testing

}  // namespace numbra
