#include "Helper/Daemon/PdpInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Helper/Shared/Client/WdHelperMessages.h"

namespace wdhelperd {
namespace {

struct SocketFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct LinkPut {
  void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct AddrPut {
  void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};
struct NlAddrPut {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
struct CachePut {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using Socket = std::unique_ptr<nl_sock, SocketFree>;
using Link = std::unique_ptr<rtnl_link, LinkPut>;
using Addr = std::unique_ptr<rtnl_addr, AddrPut>;
using NlAddr = std::unique_ptr<nl_addr, NlAddrPut>;
using Cache = std::unique_ptr<nl_cache, CachePut>;

PdpInterfaceResult failed(std::string* detail, const std::string& what, int nlError) {
  *detail = what + ": " + nl_geterror(nlError);
  return PdpInterfaceResult::kFailed;
}

// IF_OPER_UP of <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr uint8_t kOperationalStateUp = 6;

bool isMissing(int nlError) { return nlError == -NLE_OBJ_NOTFOUND || nlError == -NLE_NODEV; }

// Reads and drops what the kernel sends on the helper's TUN devices, as a data path would take
// it, so nothing waits in their queues. One thread for all of them, started with the first.
class Drain {
 public:
  static Drain& shared() {
    static auto* drain = new Drain;  // never destroyed: the thread reads until the process ends
    return *drain;
  }
  void add(int fd) {
    std::lock_guard<std::mutex> held(fLock);
    fFds.insert(fd);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fd, &e);
  }
  // Before the descriptor is closed; once it returns the thread never reads that number again
  // (which a socket opened next could reuse).
  void remove(int fd) {
    std::lock_guard<std::mutex> held(fLock);
    fFds.erase(fd);
    ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, fd, nullptr);
  }

 private:
  Drain() : fEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
    std::thread([this] {
      epoll_event events[16];
      static char packet[65536];
      for (;;) {
        const int n = ::epoll_wait(fEpoll, events, 16, -1);
        std::lock_guard<std::mutex> held(fLock);
        for (int i = 0; i < n; ++i) {
          if (!fFds.count(events[i].data.fd)) continue;
          while (::read(events[i].data.fd, packet, sizeof packet) > 0) {  // non-blocking
          }
        }
      }
    }).detach();
  }
  std::mutex fLock;
  std::set<int> fFds;
  int fEpoll;
};

// What the helper holds for each unit: the families up, and the TUN descriptor of a link it made.
struct UnitState {
  bool ipv4 = false;
  bool ipv6 = false;
  int tun = -1;
};
std::mutex gLock;  // every change runs under it, one at a time
std::map<uint32_t, UnitState> gUnits;

// A TUN device of that name whose first queue the helper keeps (non-persistent: it goes with the
// descriptor); -1 (errno kept in *err) when TUN is not there. Multi-queue, so a tool may attach a
// queue of its own beside the helper's.
int makeTun(const std::string& name, int* err) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  *err = 0;
  return fd;
}

int makeDummy(nl_sock* sock, const std::string& name) {
  Link link(rtnl_link_alloc());
  if (!link) return -NLE_NOMEM;
  rtnl_link_set_name(link.get(), name.c_str());
  int err = rtnl_link_set_type(link.get(), "dummy");
  if (err < 0) return err;
  return rtnl_link_add(sock, link.get(), NLM_F_CREATE | NLM_F_EXCL);
}

NlAddr ipv4Address(uint32_t word) {
  nl_addr* a = nl_addr_build(AF_INET, &word, sizeof word);
  if (a) nl_addr_set_prefixlen(a, 32);
  return NlAddr(a);
}

bool holds(nl_addr* a, uint32_t word) {
  return a && nl_addr_get_family(a) == AF_INET && nl_addr_get_len(a) == sizeof word &&
         std::memcmp(nl_addr_get_binary_addr(a), &word, sizeof word) == 0;
}

// The IPv4 addresses of the interface (every interface's for 0), each with a reference of its own.
int ipv4AddressesOf(nl_sock* sock, int ifindex, std::vector<Addr>* out) {
  nl_cache* raw = nullptr;
  int err = rtnl_addr_alloc_cache(sock, &raw);
  if (err < 0) return err;
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if ((ifindex != 0 && rtnl_addr_get_ifindex(a) != ifindex) || rtnl_addr_get_family(a) != AF_INET) continue;
    nl_object_get(o);
    out->emplace_back(a);
  }
  return 0;
}

// Why `word` may not be a pdp link's address or peer by its range; null when it may.
const char* badRange(uint32_t word) {
  const uint32_t host = ntohl(word);
  if (host >> 24 == 0) return "in 0.0.0.0/8";
  if (host >> 24 == 127) return "a loopback address";
  if (host >> 28 == 0xE) return "a multicast address";
  if (host == 0xFFFFFFFFu) return "the broadcast address";
  return nullptr;
}

// The IPv4 address or peer is refused for `name`: its range, or another interface holds it.
PdpInterfaceResult checkAddresses(nl_sock* sock, const std::string& name, uint32_t address, uint32_t peer,
                                  std::string* detail) {
  for (auto [what, word] : {std::pair<const char*, uint32_t>{"address", address}, {"peer", peer}}) {
    if (const char* why = badRange(word)) {
      *detail = std::string(what) + " " + ipv4Text(word) + " is " + why;
      return PdpInterfaceResult::kRefused;
    }
  }
  std::vector<Addr> all;
  int err = ipv4AddressesOf(sock, 0, &all);
  if (err < 0) return failed(detail, "address list", err);
  nl_cache* raw = nullptr;
  err = rtnl_link_alloc_cache(sock, AF_UNSPEC, &raw);
  if (err < 0) return failed(detail, "link list", err);
  Cache links(raw);
  for (const auto& a : all) {
    char owner[IFNAMSIZ] = {};
    rtnl_link_i2name(links.get(), rtnl_addr_get_ifindex(a.get()), owner, sizeof owner);
    if (name == owner) continue;
    for (auto [what, word] : {std::pair<const char*, uint32_t>{"address", address}, {"peer", peer}}) {
      if (holds(rtnl_addr_get_local(a.get()), word) || holds(rtnl_addr_get_peer(a.get()), word)) {
        *detail = std::string(what) + " " + ipv4Text(word) + " is held by " + owner;
        return PdpInterfaceResult::kRefused;
      }
    }
  }
  return PdpInterfaceResult::kDone;
}

bool carriesAlias(rtnl_link* link) {
  const char* alias = rtnl_link_get_ifalias(link);
  return alias && std::strcmp(alias, wdhelper::kRootPdpLinkAlias) == 0;
}

// The link of `name`, made (TUN, else dummy, with the helper's alias) when missing.
PdpInterfaceResult linkForUp(nl_sock* sock, const std::string& name, UnitState& state, Link* out,
                             std::string* detail) {
  rtnl_link* raw = nullptr;
  int err = rtnl_link_get_kernel(sock, 0, name.c_str(), &raw);
  if (isMissing(err)) {
    if (state.tun >= 0) {  // the link went without the helper: its queue is stale
      Drain::shared().remove(state.tun);
      ::close(state.tun);
      state.tun = -1;
    }
    int tunErr = 0;
    const int fd = makeTun(name, &tunErr);
    if (fd >= 0) {
      state.tun = fd;
      Drain::shared().add(fd);
    } else {
      err = makeDummy(sock, name);
      if (err < 0 && err != -NLE_EXIST) {
        *detail = std::string("cannot make the interface: TUN: ") + std::strerror(tunErr) + ", dummy: " +
                  nl_geterror(err);
        return PdpInterfaceResult::kFailed;
      }
    }
    err = rtnl_link_get_kernel(sock, 0, name.c_str(), &raw);
    if (err >= 0) {
      Link made(raw);
      Link alias(rtnl_link_alloc());
      if (!alias) return failed(detail, "link alias", -NLE_NOMEM);
      rtnl_link_set_ifalias(alias.get(), wdhelper::kRootPdpLinkAlias);
      err = rtnl_link_change(sock, made.get(), alias.get(), 0);
      if (err < 0) return failed(detail, "link alias", err);
      raw = nullptr;
      err = rtnl_link_get_kernel(sock, 0, name.c_str(), &raw);
    }
  }
  if (err < 0) return failed(detail, "link look-up", err);
  out->reset(raw);
  return PdpInterfaceResult::kDone;
}

// Neither family is up any more: the link the helper made goes, another is only set down.
PdpInterfaceResult retire(nl_sock* sock, rtnl_link* link, UnitState& state, std::string* detail) {
  if (state.tun >= 0) {
    Drain::shared().remove(state.tun);
    ::close(state.tun);  // a non-persistent TUN goes with its last queue
    state.tun = -1;
    rtnl_link* raw = nullptr;
    int err = rtnl_link_get_kernel(sock, rtnl_link_get_ifindex(link), nullptr, &raw);
    if (isMissing(err)) return PdpInterfaceResult::kDone;
    if (raw) rtnl_link_put(raw);
  }
  int err = 0;
  if (carriesAlias(link)) {
    err = rtnl_link_delete(sock, link);
    if (err < 0 && !isMissing(err)) return failed(detail, "link removal", err);
    return PdpInterfaceResult::kDone;
  }
  Link down(rtnl_link_alloc());
  if (!down) return failed(detail, "down", -NLE_NOMEM);
  rtnl_link_unset_flags(down.get(), IFF_UP);
  err = rtnl_link_change(sock, link, down.get(), 0);
  if (err < 0) return failed(detail, "down", err);
  return PdpInterfaceResult::kDone;
}

// Leaves exactly the wanted IPv4 address (up) or removes `address` (every one for 0, down).
PdpInterfaceResult setIPv4(nl_sock* sock, int ifindex, const PdpInterfaceChange& change, uint32_t peerWord,
                           std::string* detail) {
  std::vector<Addr> present;
  int err = ipv4AddressesOf(sock, ifindex, &present);
  if (err < 0) return failed(detail, "address list", err);
  bool wantedPresent = false;
  for (const auto& a : present) {
    bool keep;
    if (change.up) {
      keep = !wantedPresent && holds(rtnl_addr_get_local(a.get()), change.address) &&
             rtnl_addr_get_prefixlen(a.get()) == 32 &&
             (holds(rtnl_addr_get_peer(a.get()), peerWord) ||
              (!rtnl_addr_get_peer(a.get()) && peerWord == change.address));
      wantedPresent = wantedPresent || keep;
    } else {
      keep = change.address != 0 && !holds(rtnl_addr_get_local(a.get()), change.address);
    }
    if (keep) continue;
    err = rtnl_addr_delete(sock, a.get(), 0);
    if (err < 0 && err != -NLE_NOADDR && err != -NLE_OBJ_NOTFOUND) return failed(detail, "address removal", err);
  }
  if (!change.up || wantedPresent) return PdpInterfaceResult::kDone;
  Addr wanted(rtnl_addr_alloc());
  NlAddr local = ipv4Address(change.address);
  NlAddr peer = ipv4Address(peerWord);
  if (!wanted || !local || !peer) return failed(detail, "address", -NLE_NOMEM);
  rtnl_addr_set_ifindex(wanted.get(), ifindex);
  rtnl_addr_set_family(wanted.get(), AF_INET);
  if ((err = rtnl_addr_set_local(wanted.get(), local.get())) < 0 ||
      (err = rtnl_addr_set_peer(wanted.get(), peer.get())) < 0) {
    return failed(detail, "address", err);
  }
  rtnl_addr_set_prefixlen(wanted.get(), 32);
  err = rtnl_addr_add(sock, wanted.get(), NLM_F_REPLACE);
  if (err < 0) return failed(detail, "address", err);
  return PdpInterfaceResult::kDone;
}

}  // namespace

std::string ipv4Text(uint32_t word) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = word;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

PdpInterfaceResult configurePdpInterface(const PdpInterfaceChange& change, std::string* detail) {
  const bool ipv4 = change.family == PdpFamily::kIPv4;
  if (change.unit > kMaxPdpUnit) {
    *detail = "unit " + std::to_string(change.unit) + " is above " + std::to_string(kMaxPdpUnit);
    return PdpInterfaceResult::kInvalidArgument;
  }
  if (ipv4 && change.up && change.address == 0) {
    *detail = "no address to bring up";
    return PdpInterfaceResult::kInvalidArgument;
  }
  if (!ipv4 && (change.address != 0 || change.destination != 0)) {
    *detail = "an IPv6 change takes no IPv4 address";
    return PdpInterfaceResult::kInvalidArgument;
  }
  if (change.up && (change.mtu < kMinPdpMtu || change.mtu > kMaxPdpMtu)) {
    *detail = "MTU " + std::to_string(change.mtu) + " is outside " + std::to_string(kMinPdpMtu) + "-" +
              std::to_string(kMaxPdpMtu);
    return PdpInterfaceResult::kInvalidArgument;
  }
  const std::string name = "pdp_ip" + std::to_string(change.unit);
  const uint32_t peerWord = change.destination != 0 ? change.destination : change.address;

  Socket sock(nl_socket_alloc());
  if (!sock) return failed(detail, "netlink socket", -NLE_NOMEM);
  int err = nl_connect(sock.get(), NETLINK_ROUTE);
  if (err < 0) return failed(detail, "netlink connect", err);

  std::lock_guard<std::mutex> held(gLock);
  UnitState& state = gUnits[change.unit];
  if (ipv4 && change.up) {
    PdpInterfaceResult checked = checkAddresses(sock.get(), name, change.address, peerWord, detail);
    if (checked != PdpInterfaceResult::kDone) return checked;
  }

  Link link;
  if (change.up) {
    PdpInterfaceResult made = linkForUp(sock.get(), name, state, &link, detail);
    if (made != PdpInterfaceResult::kDone) return made;
  } else {
    (ipv4 ? state.ipv4 : state.ipv6) = false;
    rtnl_link* raw = nullptr;
    err = rtnl_link_get_kernel(sock.get(), 0, name.c_str(), &raw);
    if (isMissing(err)) {
      if (!state.ipv4 && !state.ipv6 && state.tun >= 0) {
        Drain::shared().remove(state.tun);
        ::close(state.tun);
        state.tun = -1;
      }
      return PdpInterfaceResult::kAbsent;
    }
    if (err < 0) return failed(detail, "link look-up", err);
    link.reset(raw);
  }
  const int ifindex = rtnl_link_get_ifindex(link.get());

  if (ipv4) {
    PdpInterfaceResult set = setIPv4(sock.get(), ifindex, change, peerWord, detail);
    if (set != PdpInterfaceResult::kDone) return set;
  }
  if (!change.up) {
    if (state.ipv4 || state.ipv6) return PdpInterfaceResult::kDone;  // the other family keeps the link up
    return retire(sock.get(), link.get(), state, detail);
  }

  Link wantedLink(rtnl_link_alloc());
  if (!wantedLink) return failed(detail, "link change", -NLE_NOMEM);
  rtnl_link_set_mtu(wantedLink.get(), change.mtu);
  rtnl_link_set_flags(wantedLink.get(), IFF_UP);
  // A TUN device has its carrier from its first queue on, before it is up, so no carrier change
  // ever moves its operational state off "unknown": say it is up.
  if (state.tun >= 0) rtnl_link_set_operstate(wantedLink.get(), kOperationalStateUp);
  err = rtnl_link_change(sock.get(), link.get(), wantedLink.get(), 0);
  if (err < 0) return failed(detail, "MTU and up", err);
  (ipv4 ? state.ipv4 : state.ipv6) = true;
  return PdpInterfaceResult::kDone;
}

int removeLeftPdpInterfaces() {
  Socket sock(nl_socket_alloc());
  if (!sock || nl_connect(sock.get(), NETLINK_ROUTE) < 0) return 0;
  nl_cache* raw = nullptr;
  if (rtnl_link_alloc_cache(sock.get(), AF_UNSPEC, &raw) < 0) return 0;
  Cache links(raw);
  std::lock_guard<std::mutex> held(gLock);
  int removed = 0;
  for (nl_object* o = nl_cache_get_first(links.get()); o; o = nl_cache_get_next(o)) {
    auto* link = reinterpret_cast<rtnl_link*>(o);
    const char* name = rtnl_link_get_name(link);
    if (!name || std::strncmp(name, "pdp_ip", 6) != 0 || !carriesAlias(link)) continue;
    if (rtnl_link_delete(sock.get(), link) >= 0) ++removed;
  }
  gUnits.clear();
  return removed;
}

}  // namespace wdhelperd
