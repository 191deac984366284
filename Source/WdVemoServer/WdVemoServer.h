#pragma once
// The daemon's door for client processes on the service "com.vorlane.wendmire.vemo": one record
// per connection and per process, permission checks, the request handlers every unit registers,
// pushed client events, named client assertions and per-connection invalidation callbacks.
//
// Two queues: the server queue ("WdVemoServer") owns every map and record; handlers run one at a
// time on "WdVemoServer::callback". Units register their handlers with an installer made at
// static initialisation (Source/Base/RequestHandlerRegistry.h):
//
//   static void installMyHandlers(RequestHandlerRegistry& registry) {
//     registry.addReplyHandler("kMyRequest", &handleMyRequest, kPermissionSpi);
//   }
//   static const bool kRegistered = WdVemoServer::registerInstaller(&installMyHandlers);

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/Loggable.h"
#include "Source/Base/RequestHandlerRegistry.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "Platform/Tessaline/TsDictionary.h"

class PlqApplicationStateMonitor;

// A client's restriction by its application's run state.
enum class ClientAppRestriction : int32_t {
  kUnknown = 0,
  kNoRestrictions = 1,
  kInBackgroundUnknownRestriction = 2,
  kInForegroundUnknownRestriction = 3,
  kInBackgroundRestricted = 4,
  kInForegroundRestricted = 5,
};
const char* asString(ClientAppRestriction state);  // "???" outside 0..5
// True only for kInBackgroundRestricted.
bool isRestrictedInBackground(ClientAppRestriction state);

class ShutdownStageGroups;
class WdVemoAssertionBase;
class WdVemoServerEntitlementChecker;
class WdVemoServerEntitlementsTracker;
class WdVemoServerWatchdog;

inline constexpr const char* kWdVemoServiceName = "com.vorlane.wendmire.vemo";

class WdVemoServer : public hvu::SharedLoggable<WdVemoServer> {
 public:
  using Handler = RequestHandlerRegistry::Handler;
  using ReplyHandler = RequestHandlerRegistry::ReplyHandler;
  using Installer = RequestHandlerRegistry::Installer;
  using InvalidationCallback = std::function<void(const vemo::connection&)>;

  struct ProcInfo {
    pid_t fPid = 0;
    ClientAppRestriction fAppState = ClientAppRestriction::kUnknown;
    std::string fProcName = "(pending)";
    std::unique_ptr<WdVemoServerEntitlementChecker> fChecker;
    std::string fProcessKey;  // tells a reused pid from the process that had it
    ~ProcInfo();
  };
  struct ClientInfo {
    std::string fName = "(pending)";
    std::shared_ptr<ProcInfo> fProcInfo;
    std::vector<int32_t> fEvents;  // ascending, one entry per event
    std::vector<InvalidationCallback> fInvalidationCallbacks;
    vemo::connection fConnection;
    // The request lines' prefix, made once and again after a name changes (fNameChanges).
    std::shared_ptr<const std::string> fLogPrefix;
    uint64_t fLogPrefixNames = 0;
  };

  ~WdVemoServer() override;

  // Life cycle (start-up): create once, start once after the log server started.
  static std::shared_ptr<WdVemoServer> create(bool launchOnDemand);
  static std::shared_ptr<WdVemoServer> getInstance();
  static void start();

  // Registry (static initialisers and installers).
  static bool registerInstaller(Installer installer);
  static void addHandler(const std::shared_ptr<WdVemoServer>& server, const std::string& name,
                         Handler handler, PermissionId permission);
  static void addReplyHandler(const std::shared_ptr<WdVemoServer>& server, const std::string& name,
                              ReplyHandler handler, PermissionId permission);

  // Entry points; each does nothing (or returns its empty answer) without a server.
  static void executeOnServer(dispatch::OnceWork block);
  static void registerAssertion(const std::shared_ptr<WdVemoAssertionBase>& assertion);
  static void addAssertion(const std::string& assertionName, const vemo::object& connection,
                           const std::string& clientName);
  static void removeAssertion(const std::string& assertionName, const vemo::object& connection);
  static std::vector<std::string> copyAssertionHolders(const std::string& assertionName);
  // False (and the callback runs at once) while no server runs.
  static bool addInvalidationCallback(const vemo::connection& connection, InvalidationCallback block);
  static std::string getClientName(const vemo::object& connection);
  static std::string getClientNameForMessage(const vemo::dict& message);

  // Client events.
  static void sendEventToClients(HvEvent event, const vemo::dict& data, const vemo::object& additional);
  // The texts travel as strings, or, when asked, as their whole zero-padded buffers of 256, 256
  // and 1024 bytes.
  static void sendLegacyEventToClients(HvEvent event, uint32_t argCount, const int32_t* args,
                                       const uint8_t uuid[16], const std::string& str1,
                                       const std::string& str2, const std::string& longStr,
                                       bool str1AsData, bool str2AsData, bool longStrAsData);
  static void sendEventWithPublicVariant(HvEvent event, const vemo::dict& data,
                                         const vemo::object& fullAdditional,
                                         const vemo::object& reducedAdditional);
  static void sendEventToConnection(const vemo::connection& connection, HvEvent event,
                                    const vemo::dict& data, const vemo::object& additional);
  void sendEventToProcess_sync(const std::shared_ptr<ProcInfo>& proc, int32_t event, vemo::dict message);

  static vemo::dict makeEventMessage(HvEvent event, const vemo::dict& data, const vemo::object& additional);
  static vemo::dict makeLegacyEventMessage(uint32_t argCount, const int32_t* args,
                                           const uint8_t uuid[16], const std::string& str1,
                                           const std::string& str2, const std::string& longStr,
                                           bool str1AsData, bool str2AsData, bool longStrAsData);

  // Shutdown service (stage 1, kVemoServices).
  std::string getName() const { return "WdVemoServer"; }
  std::vector<uint8_t> getShutdownStages() const { return {1}; }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  // For the request handlers of event registration and identification (on the callback queue).
  void registerForEvent_sync(const vemo::connection& connection, int32_t event, bool fromConnectingProcess = true);
  void unregisterForEvent_sync(const vemo::connection& connection, int32_t event);
  void handleWhois_sync(const vemo::dict& message);

  const dispatch::QueueRef& getCallbackQueue() const { return fCallbackQueue; }
  void dumpState_sync();
  const std::shared_ptr<WdVemoServerEntitlementsTracker>& trackerForTesting() const { return fTracker; }
  // An endpoint of the listener, as the watchdog gets one (server queue; tests).
  vemo::object endpointForTesting() const { return fListener.createEndpoint(); }

 private:
  struct HandlerEntry {
    Handler fHandler = nullptr;
    PermissionId fPermission = kPermissionNone;
  };
  struct ReplyHandlerEntry {
    ReplyHandler fHandler = nullptr;
    PermissionId fPermission = kPermissionNone;
  };

  class Registry;

  explicit WdVemoServer(bool launchOnDemand);

  void start_sync();
  void installAllHandlers_sync();
  void registerHandler_sync(const std::string& name, Handler handler, PermissionId permission);
  void registerHandler_sync(const std::string& name, ReplyHandler handler, PermissionId permission);
  void acceptConnection_sync(const vemo::connection& peer);
  std::shared_ptr<ProcInfo> getOrCreateProcInfo_sync(const vemo::connection& peer);
  void handleConnectionEvent_sync(const vemo::connection& connection, const vemo::object& event);
  void handleMessage_sync(const vemo::dict& message);
  void handleConnectionClosed_sync(const vemo::connection& connection);
  // The shutdown's closing ends once no client is left.
  void finishClosing_sync();
  std::string describeRequest(const vemo::connection& connection, const ClientInfo* client) const;
  const std::shared_ptr<const std::string>& requestPrefix_sync(const vemo::connection& connection, ClientInfo& client);
  bool isClientRegisteredFor(int32_t event, const ClientInfo& client) const;
  void deliverEvent_sync(int32_t event, const vemo::dict& message, bool logWhenEmpty,
                         const std::function<bool(const ClientInfo&)>& filter);
  void sendEventToClients_sync(int32_t event, vemo::dict message, bool logWhenEmpty);
  // Client application-state tracking (WdVemoServerAppState.cpp).
  void startAppStateMonitor();
  void stopAppStateMonitor();
  void initClientAppState_sync(const std::shared_ptr<ProcInfo>& proc);
  void handleAppStateInfo(TsDictionaryRef info);
  bool postAppStateTransition(pid_t pid, int64_t state);
  void handleAppSuspended_sync(pid_t pid);
  void handleAppRunChange_sync(pid_t pid, bool foreground);
  void handleApplicationInfo(pid_t pid, TsDictionaryRef info);
  void resolveBackgroundEntitlement_sync(pid_t pid, bool entitled);
  std::shared_ptr<ProcInfo> findProcInfo_sync(pid_t pid);
  void setAppState_sync(ProcInfo& proc, ClientAppRestriction state);
  ClientInfo* findClient(const vemo::object& connection);

  void runReplyHandler(const std::string& prefix, const std::string& name, const vemo::dict& message,
                       const ReplyHandlerEntry* entry, bool permitted, vemo::dict reply,
                       const vemo::connection& connection);
  void runHandler(const std::string& prefix, const std::string& name, const vemo::dict& message,
                  const HandlerEntry* entry, bool permitted);

  std::shared_ptr<hvu::Logger> fEventLogger;
  dispatch::QueueRef fCallbackQueue;
  std::shared_ptr<hvu::Logger> fRequestLogger;
  vemo::connection fListener;
  bool fLaunchOnDemand;
  bool fFullDumps;
  uint64_t fNameChanges = 1;  // counts the clients' and processes' names given (whois)
  std::map<std::string, HandlerEntry> fHandlers;
  std::map<std::string, ReplyHandlerEntry> fReplyHandlers;
  std::map<const void*, ClientInfo> fClients;  // keyed by the connection's identity
  std::map<std::string, std::shared_ptr<WdVemoAssertionBase>> fAssertions;
  std::shared_ptr<WdVemoServerEntitlementsTracker> fTracker;
  std::shared_ptr<WdVemoServerWatchdog> fWatchdog;
  std::shared_ptr<PlqApplicationStateMonitor> fAppStateMonitor;  // from start to teardown
  // From the shutdown's "Closing all" on: its stage waits on this until every client has closed.
  bool fClosing = false;
  dispatch::GroupHold fClosingHold;
};

// Connections one user may hold are bounded per listener by the message layer
// (Platform/Vemo/VemoPeerBudget.h), before the server sees them.

// Installed by the server itself: "kWhois", and the event registration requests.
void installEventRegistrationHandlers(RequestHandlerRegistry& registry);
