#pragma once
// The IP configuration service for IPv6 on one network interface: brings the interface's IPv6 up
// (MTU, a manual address or router-advertisement autoconfiguration), reports what the kernel
// has, and removes what it added when released.
//
//   int error = 0;
//   auto service = numbra::IPv6Service::create("pdp_ip0", options, &error);   // null: error set
//   service->setChangeHandler([] { ... });      // on the watcher's thread, for each address change
//                                               // (Platform/Numbrel's rtnetlink watcher); it only
//                                               // posts; setting another or none waits for it
//   auto info = TsSharedRef<TsDictionaryRef>::adopt(service->copyInformation());
//   service.reset();                            // the added address goes
//
// Creation brings a link that is down up (and sets the MTU) before it adds the address; a link
// that cannot be brought up fails the creation with its error.
//
// Information: {"IPv6": {"Addresses" [text], "PrefixLength" [number], "Router" text}}, with the
// global-scope addresses that are neither tentative nor failed duplicate detection, in the
// kernel's order, and the router when a default route through the interface has a gateway. Null
// until the interface first has such an address; after that, empty lists once none is left (the
// addresses or the link went). Key names are the store layer's.
//
// Tests script services with `numbra::testing::useScriptedServices(true)`: creation then only
// records its interface and options, and information and flags are what the test set.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

namespace numbra {

// The flag the address choice reads: the address is a temporary (privacy) address.
inline constexpr uint32_t kIPv6AddressFlagTemporary = 0x80;

struct IPv6Options {
  int32_t mtu = 0;                                  // 0: leave the MTU
  bool performNUD = true;                           // nothing to do on a point-to-point link
  hvu::ts::TsSharedRef<TsDictionaryRef> ipv6Entity;  // {"Addresses" [a], "PrefixLength" [n]}; null: SLAAC
};

class IPv6Service {
 public:
  virtual ~IPv6Service() = default;
  // Null and `*error` (an errno value) when the interface is missing or may not be configured.
  static std::shared_ptr<IPv6Service> create(const std::string& interfaceName, const IPv6Options& options, int* error);

  virtual TsDictionaryRef copyInformation() = 0;  // caller owns; null: none yet
  virtual bool refresh() = 0;                     // re-applies the options and announces a change
  virtual std::string notificationKey() const = 0;
  virtual void setChangeHandler(std::function<void()> handler) = 0;
  const std::string& interfaceName() const { return fInterfaceName; }

 protected:
  explicit IPv6Service(std::string name) : fInterfaceName(std::move(name)) {}
  std::string fInterfaceName;
};

// The flags of `address` on `interfaceName` (kIPv6AddressFlagTemporary or 0) from the kernel's
// address list (RTM_GETADDR); 0 when the request fails.
uint32_t addressFlags(const std::string& interfaceName, const in6_addr& address);

namespace testing {
void useScriptedServices(bool scripted);
// The information each scripted service answers from now on (nullopt: absent) and the flags of
// addresses (text → flags); announce runs the change handlers of the services on `interfaceName`.
void setInformation(const std::string& interfaceName, std::optional<hvu::ts::TsSharedRef<TsDictionaryRef>> info);
void setAddressFlags(const std::string& address, uint32_t flags);
void setCreateError(int error);  // 0: creation succeeds
void announce(const std::string& interfaceName);
// The creations so far: interface, MTU, NUD, and the entity's first address ("" without one).
struct Creation {
  std::string interfaceName;
  int32_t mtu;
  bool performNUD;
  std::string address;
};
std::vector<Creation> creations();
int refreshes();
void reset();
}  // namespace testing

}  // namespace numbra
