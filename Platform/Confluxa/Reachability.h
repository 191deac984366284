#pragma once
// Reachability of an address, as flags: bit 1 (0x2) reachable, bit 18 (0x40000) over the
// cellular interface. This layer answers for 0.0.0.0 (the internet) only:
//   - while the named notification "com.vorlane.confluxa.reachability" has a state, the flags are
//     its low 32 bits and each post of the name is a change (tsnotify set / unset);
//   - otherwise 0x2 when an IPv4 default route runs over an interface that is up, plus 0x40000
//     when that interface's name begins with "pdp_ip"; route and link changes (rtnetlink) are
//     changes. The routes are this process's network namespace's.
//
//   auto target = confluxa::ReachabilityTarget::createForInternet();
//   target->setCallback([](uint32_t flags) { ... });   // on the attached queue
//   target->attachToQueue(queue);                      // null detaches
//   uint32_t flags = 0; target->getFlags(&flags);

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Dispatch/Dispatch.h"

namespace confluxa {

inline constexpr uint32_t kReachable = 0x2;
inline constexpr uint32_t kIsWWAN = 0x40000;
inline constexpr const char* kReachabilityNotification = "com.vorlane.confluxa.reachability";

class ReachabilityTarget {
 public:
  // Null when `address` is not the IPv4 any-address.
  static std::shared_ptr<ReachabilityTarget> createWithAddress(const void* sockaddrBytes, size_t length);
  static std::shared_ptr<ReachabilityTarget> createForInternet();
  ~ReachabilityTarget();

  void setCallback(std::function<void(uint32_t flags)> callback);  // empty removes it
  // Starts watching for changes and delivering on `queue`; null stops.
  bool attachToQueue(dispatch::QueueRef queue);
  // The flags now; false when they cannot be told.
  bool getFlags(uint32_t* flags) const;

  struct Impl;
  ReachabilityTarget();

 private:
  std::shared_ptr<Impl> fImpl;
};

// The flags from the routing table alone (no notification state).
uint32_t routeFlags();

}  // namespace confluxa
