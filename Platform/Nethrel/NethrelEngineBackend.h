#pragma once
// The tunnel backend on the IKE engine: one engine instance per virtual interface (unit 0-15),
// started through the system seam (NethrelEngineSystem.h) and driven over its control socket
// (VICI). A session loads connection "tech<unit>" with child "first" and initiates it; the
// engine's events become the layer's notifications:
//   IKE SA up      0x1103 (child 0), then 0x1200 (child 0) with the assigned addresses
//                  ("local-vips") and DNS servers (the resolve plugin's file, read bottom-up since
//                  the plugin prepends)
//   child SA up    0x1103 (child 1), then 0x1200 (child 1) with its traffic selectors
//   down           0x1101 with "ReasonCode" (NethrelIkeReasons.h)
//   socket closed  0x1000 with "ReasonCode" 3000
// MOBIKE moves the steering route to the new interface (the engine roams on the route change) and
// completes on the engine's address update from that interface, or fails with 3007 after
// retries x timeout. A dead-peer-detection probe is a rekey of the IKE SA (the nearest exchange
// the peer must answer): true on the rekey, false after retries x timeout or when the SA goes.
// Policies map to rules at 1000+200*unit+order: "IPTunnel" with "BoundInterface" -> oif, with
// "LocalAddressSubnet" -> from, both into table 2300+unit; "Skip" with "RemoteAddressSubnet" ->
// to, lookup main.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Nethrel/NethrelAgents.h"
#include "Platform/Nethrel/NethrelEngineSystem.h"
#include "Platform/Nethrel/NethrelExtensionBackend.h"
#include "Platform/Nethrel/NethrelViciClient.h"

namespace nethrel {

struct EngineBackendOptions {
  std::shared_ptr<EngineSystem> system;
  // The canonical spelling of an EAP method ("EAP-AKA"), null for an unknown one.
  std::function<const char*(std::string_view)> canonical;
  // Connects to the engine's control socket (a device path); 0 or an errno. Default:
  // ViciConnection::connect.
  std::function<int(const std::string& socketPath, std::unique_ptr<ViciConnection>* out)> connect;
  // The interface that holds a local address, "" when none. Default: the kernel's.
  std::function<std::string(const std::string& address)> interfaceOfAddress;
  // Bounds each control-socket answer.
  int commandTimeoutMs = 5000;
};

std::shared_ptr<ExtensionBackend> makeEngineBackend(EngineBackendOptions options);

// The rules of a unit's applied policies; false (with `why`) for a policy this backend cannot
// install (another result, a condition of another kind, an order over 199).
bool enginePolicyRules(uint32_t unit, const std::vector<Policy>& policies, std::string* tunnelInterface,
                       std::vector<EngineRule>* rules, std::string* why = nullptr);

// The engine's traffic selector text ("10.0.0.0/24", "10.0.0.1..10.0.0.9", with an optional
// "[proto/port]" or "[proto/from-to]") as {"TSType", "TSStartAddress", "TSEndAddress",
// "TSProtocol"[, "TSStartPort", "TSEndPort"]}; null when it does not parse. Caller releases.
TsDictionaryRef engineTrafficSelectorCreate(const std::string& text);

// The DNS servers of the resolve plugin's file contents, bottom-up; lines other than
// "nameserver <address>" are skipped.
std::vector<std::string> engineResolveServers(const std::string& contents);

}  // namespace nethrel
