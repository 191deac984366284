#pragma once
// The network extension framework's tunnel services: a virtual interface, an IKEv2 session bound
// to it, and (NethrelAgents.h) the policy session that routes traffic into it. The entry points
// carry the names the tunnel's log lines use. A backend does the work: the IKE engine
// (`useEngineBackend`, NethrelEngineSystem.h for what it needs of the system), or in tests the
// scripted one (`testing::useScriptedBackend`, NethrelScripted.h). With none bound, creation
// fails.
//
//   auto vif = nethrel::NthVirtualInterfaceCreate(2, nullptr, nullptr);
//   nethrel::NthVirtualInterfaceSetMTU(vif, 1400);
//   auto session = nethrel::NthIPSecIKECreateSession("Wendmire Tech Session", ike, firstChild, vif,
//                                                    &onNotification, this);
//   nethrel::NthIPSecIKESetDispatchQueue(session, queue);   // every notification arrives there
//   uint32_t childId = nethrel::NthIPSecIKEStartConnection(session);  // 0: refused
//   ...
//   nethrel::NthIPSecIKEInvalidateSession(session);         // nothing arrives afterwards
//
// Notifications: a 16-bit type whose top four bits are 0x1; bits 8-11 the kind (0x0 the session's
// service went away, 0x1 a status change with the new status in the low byte, 0x2 configuration
// data); the child SA identifier (0 for the IKE SA itself). Data: {"ReasonCode" = n} with a status
// change or a service end, the array of configuration attribute items ({"Name", "Address",
// "Netmask"}) for the IKE SA's configuration, {"TrafficSelectorsLocal", "TrafficSelectorsRemote"}
// for a child SA's. Notifications that arrive before the session has its queue wait for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"

namespace nethrel {

class EngineSystem;
class ExtensionBackend;
struct NthVirtualInterface;
struct NthIPSecIKESession;
using NthVirtualInterfaceRef = std::shared_ptr<NthVirtualInterface>;
using NthIPSecIKESessionRef = std::shared_ptr<NthIPSecIKESession>;

inline constexpr int kNthVirtualInterfaceTypeIPSec = 2;
inline constexpr uint32_t kNthTrafficClassVoice = 800;

// Notification types.
inline constexpr uint32_t kNthNotifyServiceGone = 0x1000;
inline constexpr uint32_t kNthNotifyStatusDisconnected = 0x1101;
inline constexpr uint32_t kNthNotifyStatusConnected = 0x1103;
inline constexpr uint32_t kNthNotifyConfiguration = 0x1200;

// Reason codes this layer gives itself (the rest come from the engine, NethrelIkeReasons.h).
inline constexpr int32_t kNthReasonSessionMissing = 3000;
inline constexpr int32_t kNthReasonMigrationFailed = 3007;

// ---- Virtual interface -------------------------------------------------------------------------

// `type` 2 (IPsec) only; `queue` and `options` are unused. Null when refused.
NthVirtualInterfaceRef NthVirtualInterfaceCreate(int type, dispatch::QueueRef queue, TsDictionaryRef options);
bool NthVirtualInterfaceSetMTU(const NthVirtualInterfaceRef& vif, uint32_t mtu);
// "" for a released or null interface.
std::string NthVirtualInterfaceCopyName(const NthVirtualInterfaceRef& vif);
bool NthVirtualInterfaceSetDelegateInterface(const NthVirtualInterfaceRef& vif, const std::string& name);
// `mask` as an address ("255.255.255.0", "ffff:ffff:ffff:ffff::"); empty: a host address.
bool NthVirtualInterfaceAddAddress(const NthVirtualInterfaceRef& vif, const std::string& address,
                                   const std::string& mask);
bool NthVirtualInterfaceSetDNSServers(const NthVirtualInterfaceRef& vif, const std::vector<std::string>& servers);
bool NthVirtualInterfaceSetRankNever(const NthVirtualInterfaceRef& vif);
bool NthVirtualInterfaceSetTrafficClass(const NthVirtualInterfaceRef& vif, uint32_t trafficClass);
bool NthVirtualInterfaceRemoveAllAddresses(const NthVirtualInterfaceRef& vif);
bool NthVirtualInterfaceUpdateAdHocService(const NthVirtualInterfaceRef& vif);
// Ends the interface; every later call on it is refused.
void NthVirtualInterfaceRelease(const NthVirtualInterfaceRef& vif);

// ---- IKE session -------------------------------------------------------------------------------

// `data` is borrowed for the call. `session` names the session the notification is about.
using NthIPSecIKENotificationCallback = void (*)(NthIPSecIKESession* session, uint32_t childId, uint32_t type,
                                                TsTypeRef data, void* context);
using NthIPSecIKEMOBIKECompletion = std::function<void(bool success, TsDictionaryRef data)>;
using NthIPSecIKEDPDCompletion = std::function<void(bool success)>;

// Null when refused (no backend, a released interface, a configuration the backend rejects).
NthIPSecIKESessionRef NthIPSecIKECreateSession(const std::string& name, TsDictionaryRef ike, TsDictionaryRef firstChild,
                                               const NthVirtualInterfaceRef& vif,
                                               NthIPSecIKENotificationCallback callback, void* context);
bool NthIPSecIKESetDispatchQueue(const NthIPSecIKESessionRef& session, dispatch::QueueRef queue);
// The first child SA's identifier, 0 when refused.
uint32_t NthIPSecIKEStartConnection(const NthIPSecIKESessionRef& session);
// Ends the session and its tunnel. Called on the session's queue, it guarantees that no
// notification or completion is delivered afterwards.
void NthIPSecIKEInvalidateSession(const NthIPSecIKESessionRef& session);
bool NthIPSecIKEIsMobile(const NthIPSecIKESessionRef& session);
// Moves the session to `interfaceName`: 0 (the completion follows on `queue`), or 3000 when the
// session is gone (no completion). The completion's data holds "ReasonCode" on failure.
int32_t NthIPSecIKEInitiateMOBIKE(const NthIPSecIKESessionRef& session, const std::string& interfaceName,
                                  int32_t mode, uint32_t retries, uint32_t retryTimeoutMs, uint32_t flags,
                                  dispatch::QueueRef queue, NthIPSecIKEMOBIKECompletion completion);
// A dead-peer-detection probe: true when sent (the completion follows on `queue`), false when
// refused (no completion).
bool NthIPSecIKESendDPD(const NthIPSecIKESessionRef& session, uint32_t retries, uint32_t retryTimeoutMs,
                        uint32_t flags, dispatch::QueueRef queue, NthIPSecIKEDPDCompletion completion);

// ---- Backends ----------------------------------------------------------------------------------

// The IKE engine over its control socket, with the system operations of `system`; `canonical`
// names EAP methods (the tech settings' canonical spelling). Replaces the bound backend.
void useEngineBackend(std::shared_ptr<EngineSystem> system, std::function<const char*(std::string_view)> canonical);
// Binds `backend` (null: none). Sessions and interfaces made before keep theirs.
void setExtensionBackend(std::shared_ptr<ExtensionBackend> backend);
std::shared_ptr<ExtensionBackend> extensionBackend();

}  // namespace nethrel
