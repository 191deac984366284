#include "Helper/Daemon/PdpInterface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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

bool isMissing(int nlError) { return nlError == -NLE_OBJ_NOTFOUND || nlError == -NLE_NODEV; }

// A persistent TUN device of that name; false (errno kept in *err) when TUN is not there.
bool makeTun(const std::string& name, int* err) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  bool made = ::ioctl(fd, TUNSETIFF, &request) == 0 && ::ioctl(fd, TUNSETPERSIST, 1) == 0;
  *err = made ? 0 : errno;
  ::close(fd);
  return made;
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

// The interface's IPv4 addresses, each with a reference of its own.
int ipv4AddressesOf(nl_sock* sock, int ifindex, std::vector<Addr>* out) {
  nl_cache* raw = nullptr;
  int err = rtnl_addr_alloc_cache(sock, &raw);
  if (err < 0) return err;
  Cache cache(raw);
  for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_ifindex(a) != ifindex || rtnl_addr_get_family(a) != AF_INET) continue;
    nl_object_get(o);
    out->emplace_back(a);
  }
  return 0;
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
  if (change.unit > kMaxPdpUnit) {
    *detail = "unit " + std::to_string(change.unit) + " is above " + std::to_string(kMaxPdpUnit);
    return PdpInterfaceResult::kInvalidArgument;
  }
  if (change.up && change.address == 0) {
    *detail = "no address to bring up";
    return PdpInterfaceResult::kInvalidArgument;
  }
  if (change.up && (change.mtu < kMinPdpMtu || change.mtu > kMaxPdpMtu)) {
    *detail = "MTU " + std::to_string(change.mtu) + " is outside " + std::to_string(kMinPdpMtu) + "-" +
              std::to_string(kMaxPdpMtu);
    return PdpInterfaceResult::kInvalidArgument;
  }
  const std::string name = "pdp_ip" + std::to_string(change.unit);

  Socket sock(nl_socket_alloc());
  if (!sock) return failed(detail, "netlink socket", -NLE_NOMEM);
  int err = nl_connect(sock.get(), NETLINK_ROUTE);
  if (err < 0) return failed(detail, "netlink connect", err);

  rtnl_link* raw = nullptr;
  err = rtnl_link_get_kernel(sock.get(), 0, name.c_str(), &raw);
  if (isMissing(err)) {
    if (!change.up) return PdpInterfaceResult::kAbsent;
    int tunErr = 0;
    if (!makeTun(name, &tunErr)) {
      err = makeDummy(sock.get(), name);
      if (err < 0 && err != -NLE_EXIST) {
        *detail = std::string("cannot make the interface: TUN: ") + std::strerror(tunErr) + ", dummy: " +
                  nl_geterror(err);
        return PdpInterfaceResult::kFailed;
      }
    }
    err = rtnl_link_get_kernel(sock.get(), 0, name.c_str(), &raw);
  }
  if (err < 0) return failed(detail, "link look-up", err);
  Link link(raw);
  const int ifindex = rtnl_link_get_ifindex(link.get());

  std::vector<Addr> present;
  err = ipv4AddressesOf(sock.get(), ifindex, &present);
  if (err < 0) return failed(detail, "address list", err);
  const uint32_t peerWord = change.destination != 0 ? change.destination : change.address;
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
    err = rtnl_addr_delete(sock.get(), a.get(), 0);
    if (err < 0 && err != -NLE_NOADDR && err != -NLE_OBJ_NOTFOUND) return failed(detail, "address removal", err);
  }

  if (change.up && !wantedPresent) {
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
    err = rtnl_addr_add(sock.get(), wanted.get(), NLM_F_REPLACE);
    if (err < 0) return failed(detail, "address", err);
  }

  Link wantedLink(rtnl_link_alloc());
  if (!wantedLink) return failed(detail, "link change", -NLE_NOMEM);
  if (change.up) {
    rtnl_link_set_mtu(wantedLink.get(), change.mtu);
    rtnl_link_set_flags(wantedLink.get(), IFF_UP);
  } else {
    rtnl_link_unset_flags(wantedLink.get(), IFF_UP);
  }
  err = rtnl_link_change(sock.get(), link.get(), wantedLink.get(), 0);
  if (err < 0) return failed(detail, change.up ? "MTU and up" : "down", err);
  return PdpInterfaceResult::kDone;
}

}  // namespace wdhelperd
