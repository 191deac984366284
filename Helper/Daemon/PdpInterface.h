#pragma once
// The root helper's packet-data interfaces "pdp_ip<unit>" (unit 0 to 255), in the helper's network
// namespace, through rtnetlink (libnl-route-3):
//   - up: a missing interface is made as a persistent TUN device (/dev/net/tun), or as a dummy
//     link where TUN is missing; its IPv4 addresses become exactly local = address,
//     peer = destination, /32; its MTU is set and it is brought up;
//   - down: the IPv4 address `address` (every IPv4 address for 0) is removed and the interface is
//     brought down; it stays. A missing interface is already down.
// Addresses are IPv4 words in network order. No other interface is ever touched.

#include <cstdint>
#include <string>

namespace wdhelperd {

struct PdpInterfaceChange {
  uint32_t unit = 0;
  bool up = false;
  uint32_t address = 0;
  uint32_t destination = 0;
  uint32_t mtu = 0;
};

enum class PdpInterfaceResult { kDone, kAbsent, kInvalidArgument, kFailed };

inline constexpr uint32_t kMaxPdpUnit = 255;
inline constexpr uint32_t kMinPdpMtu = 68;
inline constexpr uint32_t kMaxPdpMtu = 65535;

// Checks the change, then applies it. `detail` says which argument is wrong or what the kernel
// refused.
PdpInterfaceResult configurePdpInterface(const PdpInterfaceChange& change, std::string* detail);

// "a.b.c.d" of a network-order word.
std::string ipv4Text(uint32_t word);

}  // namespace wdhelperd
