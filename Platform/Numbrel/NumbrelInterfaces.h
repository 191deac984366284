#pragma once
// Per-interface traffic counts and MTU from the kernel (netlink, through libnl-route-3).
//
//   std::vector<numbrel::InterfaceStats> links;
//   if (numbrel::copyInterfaceStats(&links) == 0) ...
//   numbrel::InterfaceStats tunnel;
//   if (numbrel::copyInterfaceStatsByName("ipsec0", &tunnel) == 0) ...

#include <cstdint>
#include <string>
#include <vector>

namespace numbrel {

struct InterfaceStats {
  std::string name;
  int ifindex = 0;
  uint64_t rxBytes = 0;      // 64-bit link counts
  uint64_t txBytes = 0;
  uint64_t rxPackets = 0;
  uint64_t txPackets = 0;
  uint64_t ip6InOctets = 0;  // the IPv6 share of them (0 without IPv6 on the link)
  uint64_t ip6OutOctets = 0;
  uint32_t mtu = 0;          // the link's MTU (0 when the kernel gave none)
};

// Every interface of this network namespace; 0 or an errno-like value (the list is then empty).
int copyInterfaceStats(std::vector<InterfaceStats>* out);

// The one interface of this network namespace named `name` (asked of the kernel alone, no list):
// 0, ENODEV when there is none, or another errno-like value (`out` is then reset).
int copyInterfaceStatsByName(const std::string& name, InterfaceStats* out);

}  // namespace numbrel
