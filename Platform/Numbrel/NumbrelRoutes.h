#pragma once
// Per-route statistics: every default route of the main routing table (IPv4 and IPv6) is a
// source with a description and traffic counts, and goes away with its route.
//
//   auto manager = numbrel::createManager(queue, [](numbrel::SourceRef s) { ... });
//   manager->addAllRoutes();                         // a source per default route, now and later
//   source->setDescriptionCallback(...); source->queryDescription();
//
// Callbacks run on the manager's queue. Linux keeps no round-trip times or retransmissions per
// route: those counts are 0. The traffic of a route is its interface's: an IPv6 route counts the
// interface's IPv6 octets, an IPv4 route the interface's 64-bit counts minus those (never below
// 0), so an interface's two default routes do not both count its whole traffic.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace numbrel {

// Route flags as descriptions carry them.
inline constexpr uint32_t kRouteUp = 1u << 0;
inline constexpr uint32_t kRouteHost = 1u << 2;
inline constexpr uint32_t kRouteCondemned = 1u << 25;
// Address families in descriptions (the second byte of a socket address).
inline constexpr uint8_t kFamilyInet = 2;
inline constexpr uint8_t kFamilyInet6 = 30;

struct RouteDescription {
  uint32_t flags = 0;
  int ifindex = 0;
  // Socket addresses: byte 0 the length, byte 1 the family, then the address in the layout of
  // its family (IPv4: 16 bytes, address at 4 to 7; IPv6: 28 bytes, address at 8 to 23).
  std::vector<uint8_t> mask;         // empty: none
  std::vector<uint8_t> destination;  // empty: none
};

struct RouteCounts {
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
  uint64_t retransmittedBytes = 0;
  double minRtt = 0;  // seconds
  double avgRtt = 0;
  double varRtt = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual void setRemovalCallback(std::function<void()> callback) = 0;
  virtual void setDescriptionCallback(std::function<void(const RouteDescription&)> callback) = 0;
  virtual void queryDescription() = 0;
  virtual void setCountsCallback(std::function<void(const RouteCounts&)> callback) = 0;
  virtual void queryCounts() = 0;
};
using SourceRef = std::shared_ptr<Source>;
using NewSourceCallback = std::function<void(SourceRef)>;

class Manager {
 public:
  virtual ~Manager() = default;
  virtual void addAllRoutes() = 0;
  // The interface's index, 0 when there is none.
  virtual int interfaceIndex(const std::string& name) = 0;
};

// The kernel's routes (netlink through libnl-route-3, looked at again every kRescanInterval).
// Null when netlink cannot be reached.
inline constexpr dispatch::Nanos kRescanInterval = std::chrono::seconds(5);
std::unique_ptr<Manager> createManager(dispatch::QueueRef queue, NewSourceCallback onNewSource);

// What createManager makes (tests: a scripted manager); null restores the kernel's.
using ManagerFactory = std::function<std::unique_ptr<Manager>(dispatch::QueueRef, NewSourceCallback)>;
void setManagerFactoryForTesting(ManagerFactory factory);

// A socket address of `family` (kFamilyInet or kFamilyInet6) holding `address` (4 or 16 bytes).
std::vector<uint8_t> socketAddress(uint8_t family, const std::vector<uint8_t>& address);
// The mask of a prefix of `bits` in that form.
std::vector<uint8_t> prefixMask(uint8_t family, int bits);

}  // namespace numbrel
