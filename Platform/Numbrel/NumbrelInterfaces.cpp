#include "Platform/Numbrel/NumbrelInterfaces.h"

#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace numbrel {

namespace {

// The IPv6 octet counts of one interface from the kernel's per-interface IPv6 statistics
// (/proc/net/dev_snmp6/<name>, this network namespace's). libnl-route-3.7 maps the kernel's
// IPv6 statistics array onto its own ids with an offset on current kernels (the outgoing octets
// read as 0 and show up under another id), so its RTNL_LINK_IP6_* values are not used for these.
// False when the file is missing (no IPv6 on the link, or no /proc).
bool readIpv6Octets(const std::string& name, uint64_t* in, uint64_t* out) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  const std::string path = "/proc/net/dev_snmp6/" + name;
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char key[64];
  unsigned long long value;
  int found = 0;
  while (std::fscanf(f, "%63s %llu", key, &value) == 2) {
    if (!std::strcmp(key, "Ip6InOctets")) {
      *in = value;
      ++found;
    } else if (!std::strcmp(key, "Ip6OutOctets")) {
      *out = value;
      ++found;
    }
  }
  std::fclose(f);
  return found == 2;
}

// The counts of one link as the kernel gave them.
InterfaceStats statsOf(rtnl_link* link) {
  InterfaceStats s;
  const char* name = rtnl_link_get_name(link);
  s.name = name ? name : "";
  s.ifindex = rtnl_link_get_ifindex(link);
  s.rxBytes = rtnl_link_get_stat(link, RTNL_LINK_RX_BYTES);
  s.txBytes = rtnl_link_get_stat(link, RTNL_LINK_TX_BYTES);
  s.rxPackets = rtnl_link_get_stat(link, RTNL_LINK_RX_PACKETS);
  s.txPackets = rtnl_link_get_stat(link, RTNL_LINK_TX_PACKETS);
  s.mtu = rtnl_link_get_mtu(link);
  if (!readIpv6Octets(s.name, &s.ip6InOctets, &s.ip6OutOctets)) {
    s.ip6InOctets = rtnl_link_get_stat(link, RTNL_LINK_IP6_INOCTETS);
    s.ip6OutOctets = rtnl_link_get_stat(link, RTNL_LINK_IP6_OUTOCTETS);
  }
  return s;
}

}  // namespace

int copyInterfaceStats(std::vector<InterfaceStats>* out) {
  out->clear();
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return ENOMEM;
  int err = nl_connect(sock, NETLINK_ROUTE);
  if (err < 0) {
    nl_socket_free(sock);
    return EIO;
  }
  nl_cache* cache = nullptr;
  err = rtnl_link_alloc_cache(sock, AF_UNSPEC, &cache);
  if (err < 0 || !cache) {
    nl_socket_free(sock);
    return EIO;
  }
  for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
    out->push_back(statsOf(reinterpret_cast<rtnl_link*>(o)));
  }
  nl_cache_free(cache);
  nl_socket_free(sock);
  return 0;
}

int copyInterfaceStatsByName(const std::string& name, InterfaceStats* out) {
  *out = InterfaceStats();
  // The kernel takes at most IFNAMSIZ - 1 characters; a longer or empty name names no link.
  if (name.empty() || name.size() >= 16 || name.find('\0') != std::string::npos) return ENODEV;
  nl_sock* sock = nl_socket_alloc();
  if (!sock) return ENOMEM;
  if (nl_connect(sock, NETLINK_ROUTE) < 0) {
    nl_socket_free(sock);
    return EIO;
  }
  rtnl_link* link = nullptr;
  const int err = rtnl_link_get_kernel(sock, 0, name.c_str(), &link);
  nl_socket_free(sock);
  if (err < 0 || !link) return err == -NLE_OBJ_NOTFOUND || err == -NLE_NODEV ? ENODEV : EIO;
  *out = statsOf(link);
  rtnl_link_put(link);
  return 0;
}

}  // namespace numbrel
