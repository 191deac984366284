#pragma once
// The root helper's packet-data interfaces "pdp_ip<unit>" (unit 0 to 255), in the helper's network
// namespace, through rtnetlink (libnl-route-3). Each family of a unit goes up and down on its own:
//   - up (IPv4 or IPv6), whichever comes first: a missing interface is made as a TUN device
//     (/dev/net/tun) whose descriptor the helper keeps, or as a dummy link where TUN is missing,
//     marked with the alias kRootPdpLinkAlias; its MTU is set and it is brought up. The helper
//     stands for the baseband's data path: it reads what the kernel sends on the link and drops
//     it, so the link has its carrier and counts what leaves through it.
//     IPv4 also leaves the IPv4 addresses exactly local = address, peer = destination, /32.
//     Neither the address nor the peer may be in 0.0.0.0/8, 127.0.0.0/8, 224.0.0.0/4, be
//     255.255.255.255 or be held (as address or peer) by another interface: such an up is refused.
//   - IPv4 down: the IPv4 address `address` (every IPv4 address for 0) is removed;
//   - once neither family is up, the link the helper made is removed (its descriptor closed); a
//     link it did not make is only brought down. A missing interface is already down.
// Addresses are IPv4 words in network order. No other interface is ever touched.

#include <cstdint>
#include <string>

namespace wdhelperd {

enum class PdpFamily { kIPv4, kIPv6 };

struct PdpInterfaceChange {
  uint32_t unit = 0;
  bool up = false;
  PdpFamily family = PdpFamily::kIPv4;
  uint32_t address = 0;      // IPv4 only
  uint32_t destination = 0;  // IPv4 up only; 0: the address
  uint32_t mtu = 0;          // up only
};

// kRefused: an address the link may not take; kInvalidArgument: any other wrong argument.
enum class PdpInterfaceResult { kDone, kAbsent, kInvalidArgument, kRefused, kFailed };

inline constexpr uint32_t kMaxPdpUnit = 255;
inline constexpr uint32_t kMinPdpMtu = 68;
inline constexpr uint32_t kMaxPdpMtu = 65535;

// Checks the change, then applies it. `detail` says which argument is wrong or what the kernel
// refused. Changes of all callers are applied one at a time.
PdpInterfaceResult configurePdpInterface(const PdpInterfaceChange& change, std::string* detail);

// Removes every "pdp_ip<unit>" link that carries the helper's alias: what an earlier helper left
// (its TUN devices went with it; dummy links stay). Answers how many went.
int removeLeftPdpInterfaces();

// "a.b.c.d" of a network-order word.
std::string ipv4Text(uint32_t word);

}  // namespace wdhelperd
