#pragma once
// What the tunnel's engine backend needs of the system, done as root by the root helper and bound
// by the daemon to the helper's client: one IKE engine instance per virtual interface (unit
// 0-15), the unit's own link (MTU, addresses), the ePDG's steering route and rule, the policy
// rules with the tunnel's routing table, and the interface's service in the network
// configuration store. Only the unit's link, tables 2200+unit (engine), 2300+unit (tunnel) and
// 2400+unit (steering), and rule priorities 900+unit and 1000+200*unit+order are touched.
//
//   class HelperEngineSystem : public nethrel::EngineSystem { ... };   // over the helper client
//   nethrel::useEngineBackend(std::make_shared<HelperEngineSystem>(...));  // NethrelExtension.h
//
// Every operation answers 0 or an errno value (EINVAL for an argument out of range, e.g. a unit
// over 15 or an MTU outside 68-65535); the caller logs it with the operation's name. Operations
// may block (a start waits until the engine's control socket answers, at most 5 s); the layer
// calls them on the session's or the caller's queue, never on the engine's event thread.

#include <cstdint>
#include <string>
#include <vector>

namespace nethrel {

inline constexpr uint32_t kEngineUnits = 16;
inline constexpr uint32_t kEngineTableBase = 2200;    // + unit: the engine's own routes
inline constexpr uint32_t kTunnelTableBase = 2300;    // + unit: default routes into the tunnel
inline constexpr uint32_t kSteeringTableBase = 2400;  // + unit: the ePDG's host route
inline constexpr uint32_t kSteeringRuleBase = 900;    // + unit: "to <ePDG> lookup 2400+unit"
inline constexpr uint32_t kPolicyRuleBase = 1000;     // + 200*unit + order
inline constexpr uint32_t kPolicyRuleUnitSpan = 200;  // orders 0-199 per unit
inline constexpr uint32_t kMainTable = 254;

// A started engine instance, as device paths (under the platform root).
struct EngineInstance {
  std::string socketPath;   // its control socket (VICI), e.g. "/var/run/wendmire/ike/0/charon.vici"
  std::string resolveFile;  // where its resolve plugin writes the DNS servers it was given
  std::string tunName;      // its TUN device, e.g. "ipsec0"
};

// One routing rule of the tunnel's policies.
struct EngineRule {
  enum class Match {
    kOutputInterface,  // "oif <value>"
    kFrom,             // "from <value>"
    kTo,               // "to <value>"
  };
  uint32_t priority = 0;  // 1000 + 200*unit + the policy's order
  Match match = Match::kTo;
  std::string value;      // an interface name, or an address with an optional "/<prefix length>"
  uint32_t table = kMainTable;  // 2300+unit (the tunnel) or kMainTable (skip)

  bool operator==(const EngineRule&) const = default;
};

// The interface's own service in the network configuration store (IPv4, IPv6, DNS
// "ServerAddresses", Interface), so the resolver export writes its file.
struct EngineService {
  struct Address {
    std::string address;
    uint32_t prefixLength = 0;
    bool operator==(const Address&) const = default;
  };
  std::string interfaceName;          // the TUN device
  std::string delegateInterface;      // the physical interface the tunnel runs over ("" none)
  std::vector<Address> ipv4;
  std::vector<Address> ipv6;
  std::vector<std::string> dnsServers;  // in order
  bool rankNever = false;             // kQcxServicePrimaryRankNever: never the primary service

  bool operator==(const EngineService&) const = default;
};

class EngineSystem {
 public:
  virtual ~EngineSystem() = default;

  // Writes the instance's configuration under "var/run/wendmire/ike/<unit>/", starts the engine,
  // drops its catch-all rule on table 2200+unit and answers once its control socket answers.
  virtual int startEngine(uint32_t unit, EngineInstance* out) = 0;
  // Stops the engine; its TUN device and what the engine installed go with it.
  virtual int stopEngine(uint32_t unit) = 0;

  // The unit's link (the engine's TUN device `interfaceName`).
  virtual int setLinkMtu(uint32_t unit, const std::string& interfaceName, uint32_t mtu) = 0;
  // An address already present counts as added.
  virtual int addAddress(uint32_t unit, const std::string& interfaceName, const std::string& address,
                         uint32_t prefixLength) = 0;
  // Removes every global address of the link.
  virtual int removeAllAddresses(uint32_t unit, const std::string& interfaceName) = 0;

  // Table 2400+unit gets the ePDG's host route via `interfaceName` (the gateway from the main
  // table; none on a point-to-point link), and the rule 900+unit sends "to <ePDG>" there.
  // Replaces any earlier steering of the unit.
  virtual int setSteering(uint32_t unit, const std::string& epdgAddress, const std::string& interfaceName) = 0;
  virtual int clearSteering(uint32_t unit) = 0;

  // Replaces the unit's policy rules by `rules` (each priority within the unit's span). Table
  // 2300+unit holds the IPv4 and IPv6 default routes via `tunnelInterface`, or nothing when it is
  // empty; no rules and no interface removes everything.
  virtual int applyPolicies(uint32_t unit, const std::string& tunnelInterface,
                            const std::vector<EngineRule>& rules) = 0;

  // Publishes (replaces) the unit's service; withdraw removes it.
  virtual int publishService(uint32_t unit, const EngineService& service) = 0;
  virtual int withdrawService(uint32_t unit) = 0;
};

}  // namespace nethrel
