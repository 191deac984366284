#pragma once
// The IKE engine's connection for a tunnel's IKE and first child SA dictionaries (the tech
// settings' "IKE" and "FirstChild" as the Wi-Fi data path builds them): the "load-conn" body of
// connection "tech<unit>" with its child "first".
//
//   nethrel::vici::Section conn;
//   if (!nethrel::ikeConnectionFor(ike, firstChild, {unit, 800}, canonicalEAPMethod, &conn, &why)) ...
//
// "RemoteAddress" -> remote_addrs, "LocalIdentifier" -> local id and eap_id, "RemoteIdentifier"
// -> remote id, "MOBIKESupported" -> mobike, "InitialContact" true/false -> unique no/never,
// the "AssignedIPv4Address"/"AssignedIPv6Address" items of "ConfigurationAttributeRequest" ->
// vips (their "Address" when given, else 0.0.0.0 or ::), "AuthenticationMethod" (default
// EAP-AKA) -> local auth with remote auth pubkey, "Proposals"/"ESPProposals" -> proposals and
// esp_proposals, the selectors ("TSType" IPv4 or IPv6, "TSStartAddress", "TSEndAddress",
// "TSProtocol", "TSStartPort", "TSEndPort") -> local_ts/remote_ts. UDP encapsulation is always on
// ("DisableSwitchToNATTPort" has nothing left to switch) and the engine's own dead-peer
// detection is off (the daemon times its probes).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Nethrel/NethrelVici.h"
#include "Platform/Tessaline/TsDictionary.h"

namespace nethrel {

struct IkeConnectionOptions {
  uint32_t unit = 0;
  uint32_t trafficClass = 0;  // 800: the IKE packets carry DSCP 46 (EF)
};

// The canonical spelling of an EAP method name ("EAP-AKA"), or null for an unknown one.
using EapMethodCanonicaliser = std::function<const char*(std::string_view)>;

// The connection's name for `unit`: "tech<unit>".
std::string ikeConnectionName(uint32_t unit);

// `out` becomes the load-conn body ({ "tech<unit>" = { ... } }); false (with `why`) for a missing
// "RemoteAddress", an unknown EAP method or a selector of another type.
bool ikeConnectionFor(TsDictionaryRef ike, TsDictionaryRef firstChild, const IkeConnectionOptions& options,
                      const EapMethodCanonicaliser& canonical, vici::Section* out, std::string* why = nullptr);

}  // namespace nethrel
