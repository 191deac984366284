#pragma once
// Operations of the root helper ("com.vorlane.wendmire.root-helper"). Each returns the routine's
// result in the kernel domain, or {1, 22} when a required argument is missing, {2, 5} when an
// argument does not fit its field.

#include <cstdint>
#include <string>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"

// Brings the IPv4 family of "pdp_ip<unit>" up with its addresses and MTU (making the link when
// missing), or down (`up` false: the destination and MTU are sent as 0); the link goes once its
// IPv6 family is down too.
WdHelperResult WdRootHelperConfigureInterface(WdHelper* helper, uint32_t unit, uint32_t address,
                                              uint32_t destination, uint32_t mtu, bool up);
// The IPv6 family of "pdp_ip<unit>": up makes the link when missing and sets its MTU and up flag;
// down lets the link go once its IPv4 family is down too. IPv6 addresses are not the helper's.
WdHelperResult WdRootHelperConfigureInterfaceIPv6(WdHelper* helper, uint32_t unit, uint32_t mtu, bool up);
// Writes at most 1024 bytes to the debug console; `written` receives the helper's count.
WdHelperResult WdRootHelperWriteConsole(WdHelper* helper, const void* data, uint32_t count, uint32_t* written);
// Sent once by the daemon at start-up.
WdHelperResult WdRootHelperStart(WdHelper* helper);
// Captures the system log into a file at `path` (a device path, at most 1023 bytes).
WdHelperResult WdRootHelperSyslogCapture(WdHelper* helper, const char* path);
// Runs a numbered diagnostics command for a process.
WdHelperResult WdRootHelperExecuteCommand(WdHelper* helper, uint8_t command, int32_t argument);

// The tunnel's IKE engine of `unit` (0 to 15) and the unit's own link (the engine's TUN device),
// tables and rules. Addresses are text ("10.0.0.1", "fd00::1"); one that is not an address, a
// prefix length too long for it, a name or list that does not fit its field answers {2, 5}. The
// helper answers 4 for a unit, value or name it does not take, 56 for a unit without an engine,
// 46 where the engine is not installed and 5 when the system refused.
//
// Starts the engine (stopping one that runs) and answers once it answers on its control socket;
// `linkName` receives its TUN device's name.
WdHelperResult WdRootHelperStartEngine(WdHelper* helper, uint32_t unit, std::string* linkName);
// Stops it; every address, route and rule of the unit goes.
WdHelperResult WdRootHelperStopEngine(WdHelper* helper, uint32_t unit);
// The link's MTU, 68 to 65535.
WdHelperResult WdRootHelperSetEngineLinkMtu(WdHelper* helper, uint32_t unit, uint32_t mtu);
// An address already on the link counts as added.
WdHelperResult WdRootHelperAddEngineLinkAddress(WdHelper* helper, uint32_t unit, const char* address,
                                                uint32_t prefixLength);
// Every global address of the link.
WdHelperResult WdRootHelperRemoveEngineLinkAddresses(WdHelper* helper, uint32_t unit);
// The ePDG's address `remote` is reached out of `interfaceName` (a route of the unit's steering
// table and its rule), through the main table's gateway on that interface; set again, it moves.
WdHelperResult WdRootHelperSetTunnelSteering(WdHelper* helper, uint32_t unit, const char* remote,
                                             const char* interfaceName);
WdHelperResult WdRootHelperClearTunnelSteering(WdHelper* helper, uint32_t unit);

struct WdTunnelPolicy {
  enum Match {
    kOutputInterface,  // what leaves `interfaceName` (the unit's link)
    kFrom,             // what comes from `address`/`prefixLength`
    kTo,               // what goes to `address`/`prefixLength`
  };
  Match match = kOutputInterface;
  uint32_t order = 0;         // 0 to 199: the rule's place among the unit's
  bool throughTunnel = true;  // the tunnel's table, else the main table (past the tunnel)
  std::string address;
  uint32_t prefixLength = 0;
  std::string interfaceName;
};
// Replaces the unit's policies (at most 32). With `tunnelInterface` (the unit's link) the
// tunnel's table holds the IPv4 and IPv6 default routes through it; with "" it is emptied. No
// policies and no interface remove everything.
WdHelperResult WdRootHelperApplyTunnelPolicies(WdHelper* helper, uint32_t unit, const char* tunnelInterface,
                                               const std::vector<WdTunnelPolicy>& policies);
