#pragma once
// The root helper's tunnel units 0 to 15: one IKE engine (charon-systemd) per unit, with the
// kernel state the tunnel needs, each unit touching only its own link (the engine's TUN device),
// its tables and its rule priorities:
//   - table 2200+unit is the engine's own (its catch-all rule there is deleted after the start:
//     the engine installs no routes, its look-ups follow the kernel's rules);
//   - table 2300+unit holds the IPv4 and IPv6 default routes through the tunnel while a policy
//     sends traffic there;
//   - table 2400+unit holds the ePDG's host route out of the outgoing interface, and the rule at
//     900+unit sends traffic to the ePDG there (steering);
//   - the policies are rules at 1000+200*unit+order (order 0 to 199).
// The pdp_ip<unit> links and tables of PdpInterface.h are never touched.
//
// The engine's folder is /var/run/wendmire/ike/<unit>/ under the platform root: its
// strongswan.conf, its control socket "charon.vici" (mode 0770, group the daemon's), the resolve
// file "resolv.conf" and "charon.pid". It logs to /var/log/ike<unit>.log under the root.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Helper/Daemon/TunnelNetwork.h"
#include "Helper/Shared/Client/WdHelperMessages.h"

namespace wdhelperd {

// kInvalidArgument: a unit, value or name outside what the operation takes; kNotFound: the unit
// has no engine; kNotSupported: the engine is not installed.
enum class TunnelResult { kDone, kInvalidArgument, kNotFound, kNotSupported, kFailed };

inline constexpr uint32_t kMinTunnelMtu = 68;
inline constexpr uint32_t kMaxTunnelMtu = 65535;
inline constexpr const char* kIkeEnginePath = "/usr/sbin/charon-systemd";

inline constexpr uint32_t kMaxTunnelUnit = wdhelper::kMaxEngineUnit;
uint32_t engineTable(uint32_t unit);    // 2200+unit
uint32_t tunnelTable(uint32_t unit);    // 2300+unit
uint32_t steeringTable(uint32_t unit);  // 2400+unit
uint32_t steeringPriority(uint32_t unit);                  // 900+unit
uint32_t policyPriority(uint32_t unit, uint32_t order);    // 1000+200*unit+order

// The group the engine's control socket is given: the daemon's (the primary group of the first
// user the helper serves besides itself), else the helper's own.
void setEngineGroup(gid_t group);

// The text of the unit's strongswan.conf, with host paths of the platform root.
std::string engineConfiguration(uint32_t unit, const std::string& groupName);

// Starts the unit's engine (a running one is stopped first) and answers once its control socket
// answers "version", within 5 s; `linkName` is its TUN device.
TunnelResult startEngine(uint32_t unit, std::string* linkName, std::string* detail);
// Stops the engine and removes every route, rule and address of the unit; a unit without an
// engine has nothing left to remove but is cleared all the same.
TunnelResult stopEngine(uint32_t unit, std::string* detail);

TunnelResult setEngineLinkMtu(uint32_t unit, uint32_t mtu, std::string* detail);
TunnelResult addEngineLinkAddress(uint32_t unit, const tunnel::Prefix& address, std::string* detail);
TunnelResult removeEngineLinkAddresses(uint32_t unit, std::string* detail);

// The ePDG `remote` (a host address) is reached out of `interfaceName`: through the main table's
// gateway on that interface, on the link itself for a point-to-point one.
TunnelResult setSteering(uint32_t unit, const tunnel::Prefix& remote, const std::string& interfaceName,
                         std::string* detail);
TunnelResult clearSteering(uint32_t unit, std::string* detail);

struct TunnelPolicyRule {
  enum Match { kOutputInterface, kFrom, kTo } match = kOutputInterface;
  uint32_t order = 0;
  bool throughTunnel = true;  // table 2300+unit, else the main table
  tunnel::Prefix address;     // kFrom, kTo
  std::string interfaceName;  // kOutputInterface: the unit's link
};
// Replaces the unit's policies with `rules`; with `tunnelInterface` (which must be the unit's
// link) table 2300+unit holds the IPv4 and IPv6 default routes through it, without it the table
// is emptied.
TunnelResult applyTunnelPolicies(uint32_t unit, const std::string& tunnelInterface,
                                 const std::vector<TunnelPolicyRule>& rules, std::string* detail);

// At the helper's start: engines an earlier helper left are stopped and every unit is cleared.
// Answers how many engines went.
int removeLeftEngines();
// At the helper's stop: every engine is stopped and its unit cleared.
void stopAllEngines();

}  // namespace wdhelperd
