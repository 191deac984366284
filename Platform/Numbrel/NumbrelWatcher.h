#pragma once
// The kernel's link, address and route changes (rtnetlink), watched once per process: one
// netlink socket joined to the link, IPv4/IPv6 address and IPv4/IPv6 route groups, read on a
// thread of its own. Subscribers choose the kinds they hear; each change reaches them on that
// thread, so a callback only records or posts and returns.
//
//   auto watcher = numbrel::RtnetlinkWatcher::shared();
//   auto id = watcher->subscribe(numbrel::kChangeLink | numbrel::kChangeAddress6,
//                                [queue](const numbrel::Change& c) { queue->async(...); });
//   ...
//   watcher->unsubscribe(id);   // after this no callback of `id` runs or is running
//
// A message the kernel could not deliver (the socket's buffer overflowed) means changes were
// lost: every subscriber then hears one change of kind kChangeResync and should look again.
// Messages that do not decode (short, bad lengths) are logged and skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace numbrel {

// Kinds of change, as subscription mask bits.
inline constexpr uint32_t kChangeLink = 1u << 0;      // RTM_NEWLINK / RTM_DELLINK
inline constexpr uint32_t kChangeAddress4 = 1u << 1;  // RTM_NEWADDR / RTM_DELADDR, AF_INET
inline constexpr uint32_t kChangeAddress6 = 1u << 2;  // the same, AF_INET6
inline constexpr uint32_t kChangeRoute4 = 1u << 3;    // RTM_NEWROUTE / RTM_DELROUTE, AF_INET
inline constexpr uint32_t kChangeRoute6 = 1u << 4;    // the same, AF_INET6
inline constexpr uint32_t kChangeAll = kChangeLink | kChangeAddress4 | kChangeAddress6 | kChangeRoute4 | kChangeRoute6;
// Not a mask bit: changes were lost; delivered to every subscriber whatever its mask.
inline constexpr uint32_t kChangeResync = 1u << 31;

struct Change {
  uint32_t kind = 0;     // one of the kinds above
  bool removed = false;  // a RTM_DEL… message
  int ifindex = 0;
  // Links: the name (IFLA_IFNAME, "" when absent) and the interface flags (IFF_UP, …).
  std::string name;
  uint32_t linkFlags = 0;
  // Addresses: the address (4 or 16 bytes: IFA_LOCAL for IPv4 when present, else IFA_ADDRESS),
  // its prefix length, scope (RT_SCOPE_…) and flags (IFA_FLAGS when present, else ifa_flags).
  std::vector<uint8_t> address;
  uint8_t prefixLength = 0;
  uint8_t scope = 0;
  uint32_t addressFlags = 0;
  // Routes: destination (empty for a default route) and its length, gateway (empty: none), the
  // table (RTA_TABLE when present), the metric (RTA_PRIORITY, 0 when absent) and the route type
  // (RTN_…). `ifindex` is the output interface (RTA_OIF, 0 when absent).
  std::vector<uint8_t> destination;
  uint8_t destinationLength = 0;
  std::vector<uint8_t> gateway;
  uint32_t table = 0;
  uint32_t metric = 0;
  uint8_t routeType = 0;

  bool isDefaultRoute() const { return (kind == kChangeRoute4 || kind == kChangeRoute6) && destinationLength == 0; }
};

// Decodes a buffer of netlink messages as read from the socket: the changes of kinds this layer
// knows, in order, appended to `out`. Other message types are ignored; a message that does not
// decode is skipped (and the rest of the buffer after a header whose length cannot be trusted).
// Answers the number of messages skipped as bad.
int decodeMessages(const uint8_t* data, size_t length, std::vector<Change>* out);

class RtnetlinkWatcher {
 public:
  using Callback = std::function<void(const Change&)>;
  using SubscriptionId = uint64_t;

  // The process-wide watcher, made on first use.
  static std::shared_ptr<RtnetlinkWatcher> shared();
  // A watcher of its own on a new socket (its tests); also when the kernel refuses the socket,
  // then watching() is false and nothing is ever delivered.
  static std::shared_ptr<RtnetlinkWatcher> create();
  // A watcher reading datagrams from `fd` (taken over) instead of the kernel: tests feed it
  // crafted messages.
  static std::shared_ptr<RtnetlinkWatcher> createOnDescriptorForTesting(int fd);

  ~RtnetlinkWatcher();  // stops and joins the thread
  RtnetlinkWatcher(const RtnetlinkWatcher&) = delete;
  RtnetlinkWatcher& operator=(const RtnetlinkWatcher&) = delete;

  bool watching() const;
  // `kinds`: a mask of kChange… bits. Never 0.
  SubscriptionId subscribe(uint32_t kinds, Callback callback);
  // Forgets the subscription and waits while its callback runs, unless called from that callback
  // (or another on the watcher's thread), which would never return. Unknown ids do nothing.
  void unsubscribe(SubscriptionId id);

  struct Impl;

 private:
  RtnetlinkWatcher(int fd, bool fromKernel);
  std::shared_ptr<Impl> fImpl;
};

}  // namespace numbrel
