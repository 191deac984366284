/*
 * Accepts client connections, finds the handler for each named request and decides whether the
 * sender may use it. Bookkeeping (clients, handler maps, assertions) belongs to fQueue, which the
 * _sync methods assert; handlers run afterwards on the serial fCallbackQueue, so a slow handler
 * does not hold up the bookkeeping. The static entry points find the server through a global
 * instance and hop onto fQueue. create must come before start, which fills the handler maps before
 * the listener resumes. Shutdown first flushes queued requests, then cancels the connections and
 * ends its stage when the last client record is gone.
 */
#include "Source/WdVemoServer/WdVemoServer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "Source/Assertions/PruvelVemoAssertion.h"
#include "Source/Assertions/WdVemoAssertionBase.h"
#include "Source/ServiceManager.h"
#include "Source/WdVemoServer/WdVemoPermissions.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "Source/WdVemoServer/WdVemoServerBuildGlue.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementChecker.h"
#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"
#include "Source/WdVemoServer/WdVemoServerWatchdog.h"

namespace {

// Guards both the gInstance pointer and the shared pointer it leads to.
std::mutex gInstanceLock;
std::shared_ptr<WdVemoServer>* gInstance = nullptr;  // never freed: the daemon exits at once

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace

WdVemoServer::ProcInfo::~ProcInfo() = default;

// =============================================================================================
// Life cycle

WdVemoServer::WdVemoServer(bool launchOnDemand)
    : SharedLoggable("WdVemoServer", "vemo"),
      fCallbackQueue(dispatch::createSerialQueue("WdVemoServer::callback")),
      fLaunchOnDemand(launchOnDemand),
      fFullDumps(wdVemoServerFullDumps()) {
  // Only created here; start_sync gives it a handler and resumes it, and skips both when the
  // listener is null.
  fListener = vemo::connection::createListener(kWdVemoServiceName, fQueue);
}

WdVemoServer::~WdVemoServer() = default;

std::shared_ptr<WdVemoServer> WdVemoServer::create(bool launchOnDemand) {
  std::shared_ptr<WdVemoServer> server = make_shared_ptr(new WdVemoServer(launchOnDemand));
  {
    std::lock_guard<std::mutex> lock(gInstanceLock);
    if (!gInstance) gInstance = new std::shared_ptr<WdVemoServer>;
    *gInstance = server;
  }
  ServiceManager::instance()->registerService(
      std::make_unique<ServiceManager::ShutdownService<WdVemoServer>>(server));
  // runHandler and runReplyHandler use fRequestLogger without a null test, so this block has to
  // run before the first request is dispatched. That holds as long as create comes before start,
  // which goes through the same queue.
  server->execute([s = server.get()] {
    s->fEventLogger = hvu::Logger::create(s->fQueue, "WdVemoServerEventLogger", "vemo.event", nullptr);
    s->fRequestLogger =
        hvu::Logger::create(s->fCallbackQueue, "WdVemoServerRequestLogger", "vemo.client", nullptr);
    s->fTracker = WdVemoServerEntitlementsTracker::create(s->fQueue);
  });
  return server;
}

// Returns a copy, so the server stays alive for the caller after the lock is released. Null until
// create has run, which is why the static entry points test the result.
std::shared_ptr<WdVemoServer> WdVemoServer::getInstance() {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  return gInstance ? *gInstance : nullptr;
}

void WdVemoServer::start() {
  // Waits for start_sync to finish, so the handlers are installed when start returns. Without a
  // prior create it does nothing.
  if (auto s = getInstance()) s->executeSync([&] { s->start_sync(); });
}

void WdVemoServer::start_sync() {
  assertSynchronized();
  // Every handler is installed before the listener resumes: no message is dispatched before
  // every handler is registered.
  installAllHandlers_sync();
  registerAssertion(PruvelVemoAssertion::create(fLaunchOnDemand));
  // The server owns the listener and the listener keeps its handler; a strong pointer in the
  // handler would make the server keep itself alive.
  std::weak_ptr<WdVemoServer> weak = weak_from_this();
  if (!fListener.isNull()) {
    fListener.setEventHandler([weak](vemo::object event) {
      auto self = weak.lock();
      if (!self) return;
      if (event.isConnection()) {
        self->acceptConnection_sync(vemo::connection(event));
      } else if (event.isError()) {
        HVU_LOG(self->fLogger, 70, "WdVemoServer got error: %s", event.description().c_str());
      }
    });
    fListener.resume();
  }
  startAppStateMonitor();
  execute([this] {
    // The watchdog gets an endpoint of this same listener, so its pings arrive in
    // handleMessage_sync like client messages. fWatchdog stays null until this block has run, so
    // its users test it first.
    fWatchdog = WdVemoServerWatchdog::create(fListener.createEndpoint(), fQueue, fCallbackQueue);
    wdVemoServerBindDumpState(weak_from_this());
  });
}

// =============================================================================================
// Registry

// The server's maps behind the registry interface, during installAllHandlers_sync.
class WdVemoServer::Registry final : public RequestHandlerRegistry {
 public:
  explicit Registry(WdVemoServer& server) : fServer(server) {}
  void addHandler(const std::string& name, Handler handler, PermissionId permission) override {
    fServer.registerHandler_sync(name, handler, permission);
  }
  void addReplyHandler(const std::string& name, ReplyHandler handler, PermissionId permission) override {
    fServer.registerHandler_sync(name, handler, permission);
  }

 private:
  // A plain reference will do because the registry lives on the stack of installAllHandlers_sync;
  // an installer must not keep the registry after it returns.
  WdVemoServer& fServer;
};

// The list is read when start_sync installs the handlers. An installer registered after that is
// not run, so registration has to happen before start.
bool WdVemoServer::registerInstaller(Installer installer) {
  return registerRequestHandlerInstaller(installer);
}

void WdVemoServer::installAllHandlers_sync() {
  assertSynchronized();
  const std::vector<Installer>& installers = requestHandlerInstallers();
  HVU_LOG(fLogger, 40, "Setting up Hv server handlers: %zu to run", installers.size());
  Registry registry(*this);
  for (Installer installer : installers) installer(registry);
  HVU_LOG(fLogger, 40, "Hv server handlers installed: %zu handlers, %zu reply-handlers",
          fHandlers.size(), fReplyHandlers.size());
}

// Despite taking the server as an argument, this does not switch queues: the caller must already
// be on fQueue, as registerHandler_sync asserts.
void WdVemoServer::addHandler(const std::shared_ptr<WdVemoServer>& server, const std::string& name,
                              Handler handler, PermissionId permission) {
  server->registerHandler_sync(name, handler, permission);
}

void WdVemoServer::addReplyHandler(const std::shared_ptr<WdVemoServer>& server,
                                   const std::string& name, ReplyHandler handler,
                                   PermissionId permission) {
  server->registerHandler_sync(name, handler, permission);
}

void WdVemoServer::registerHandler_sync(const std::string& name, Handler handler, PermissionId permission) {
  assertSynchronized();
  // A name may stand in one of the two maps only, so the check covers both. It comes before the
  // store, which would otherwise silently replace an entry of the same kind.
  if (fHandlers.count(name) || fReplyHandlers.count(name)) wdVemoServerDuplicateHandler(name);
  fHandlers[name] = HandlerEntry{handler, permission};
}

void WdVemoServer::registerHandler_sync(const std::string& name, ReplyHandler handler,
                                        PermissionId permission) {
  assertSynchronized();
  if (fHandlers.count(name) || fReplyHandlers.count(name)) wdVemoServerDuplicateHandler(name);
  fReplyHandlers[name] = ReplyHandlerEntry{handler, permission};
}

// =============================================================================================
// Connections

WdVemoServer::ClientInfo* WdVemoServer::findClient(const vemo::object& connection) {
  // The result points into fClients: use it only on fQueue and only until that client is erased. A
  // block queued for later must look the client up again.
  auto it = fClients.find(connection.identity());
  return it == fClients.end() ? nullptr : &it->second;
}

void WdVemoServer::acceptConnection_sync(const vemo::connection& peer) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "New HvServerConnection from pid %d (conn=%p).", static_cast<int>(peer.pid()),
          peer.identity());
  // The record has to exist before the connection resumes, because handleMessage_sync drops
  // requests from a connection it cannot find here.
  ClientInfo& info = fClients[peer.identity()];
  info.fConnection = peer;
  info.fProcInfo = getOrCreateProcInfo_sync(peer);
  std::weak_ptr<WdVemoServer> weak = weak_from_this();
  peer.setEventHandler([weak, peer](vemo::object event) {
    if (auto self = weak.lock()) self->handleConnectionEvent_sync(peer, event);
  });
  peer.setTargetQueue(fQueue);
  // When this queue and then the callback queue are idle, the I/O thread that read a request
  // runs both steps itself instead of waking a worker for each; otherwise they queue as before.
  peer.setInlineDelivery();
  peer.resume();
  // Accepted while the shutdown closes the others (its accept was on its way): closed as well.
  if (fClosing) peer.cancel();
}

std::shared_ptr<WdVemoServer::ProcInfo> WdVemoServer::getOrCreateProcInfo_sync(const vemo::connection& peer) {
  assertSynchronized();
  vemo::PeerIdentity id = peer.peerIdentity();
  std::string key = id.processKey();
  // The scan also meets the record acceptConnection_sync has just added, whose fProcInfo is still
  // null, hence the null test. Two connections from pid 312 with equal process keys share one
  // ProcInfo, and with it the entitlement checker and the process name.
  for (auto& [k, client] : fClients) {
    const auto& p = client.fProcInfo;
    // The process key keeps a new process that reuses a pid from joining the old record.
    if (p && p->fPid == id.pid && p->fProcessKey == key) return p;
  }
  auto proc = std::make_shared<ProcInfo>();
  proc->fPid = id.pid;
  proc->fProcessKey = key;
  proc->fChecker = WdVemoServerEntitlementChecker::createForConnection(peer);
  HVU_LOG(fLogger, 40, " -- connection has entitlements: %s", proc->fChecker->description().c_str());
  initClientAppState_sync(proc);
  return proc;
}

void WdVemoServer::handleConnectionEvent_sync(const vemo::connection& connection,
                                              const vemo::object& event) {
  assertSynchronized();
  // Only dictionaries are messages. Any other event is taken as the end of the connection and
  // removes its record.
  if (event.isDictionary()) {
    handleMessage_sync(vemo::dict(event));
  } else {
    handleConnectionClosed_sync(connection);
  }
}

std::string WdVemoServer::describeRequest(const vemo::connection& connection,
                                          const ClientInfo* client) const {
  // For pid 312, process "tool", client "main" and connection 0x1008 the text is
  // WdVemoServer(312[tool]:'main'/0x1008), and without a client record WdVemoServer(312/0x1008),
  // each with a trailing space so that the log text can follow directly.
  if (client && client->fProcInfo) {
    return "WdVemoServer(" + std::to_string(client->fProcInfo->fPid) + "[" +
           client->fProcInfo->fProcName + "]:'" + client->fName + "'/" +
           pointerText(connection.identity()) + ") ";
  }
  return "WdVemoServer(" + std::to_string(connection.pid()) + "/" +
         pointerText(connection.identity()) + ") ";
}

// A caller waiting for a reply learns at once that its message named no handler, instead of
// waiting out its time-out; a message that expects no reply stays unanswered.
namespace {
void answerMissingRequestKey(const vemo::dict& message) {
  vemo::dict reply = vemo::createReply(message);
  if (reply.isNull()) return;
  reply.set_value("error", vemo::makeString("no string \"kRequest\" in the message"));
  message.remoteConnection().send(reply);
}
}  // namespace

const std::shared_ptr<const std::string>& WdVemoServer::requestPrefix_sync(const vemo::connection& connection,
                                                                          ClientInfo& client) {
  assertSynchronized();
  // Made once per client (and after a name changes), not per request: every request writes it.
  if (!client.fLogPrefix || client.fLogPrefixNames != fNameChanges) {
    // A new string is made and the old one left unchanged, since jobs on the callback queue may
    // still be reading it. Example: a prefix built at fNameChanges 3 is rebuilt at the client's
    // next request once handleWhois_sync has raised the count to 4.
    client.fLogPrefix = std::make_shared<const std::string>(describeRequest(connection, &client));
    client.fLogPrefixNames = fNameChanges;
  }
  return client.fLogPrefix;
}

void WdVemoServer::handleMessage_sync(const vemo::dict& message) {
  assertSynchronized();
  vemo::connection connection = message.remoteConnection();
  ClientInfo* client = findClient(connection);
  std::shared_ptr<const std::string> prefixText =
      client ? requestPrefix_sync(connection, *client)
             : std::make_shared<const std::string>(describeRequest(connection, nullptr));
  const std::string& prefix = *prefixText;
  // Only the lines of a dropped message show it: made where one is written, not per request.
  auto dump = [&] { return fFullDumps ? " Got: " + redactedDescription(message) : std::string(); };

  vemo::object request = message.get_value("kRequest");
  if (request.isNull()) {
    // A ping counts only when it comes from the daemon's own pid; from another process it is
    // handled like any message without a request key. A real ping is used up here even while there
    // is no watchdog.
    if (message.contains("kWatchdogPing") && connection.pid() == ::getpid()) {
      if (fWatchdog) fWatchdog->checkIn_sync(message);
      return;
    }
    HVU_LOG(fLogger, 80, "%sgot no request key; dropping.%s", prefix.c_str(), dump().c_str());
    answerMissingRequestKey(message);
    return;
  }
  if (!request.isString()) {
    HVU_LOG(fLogger, 80, "%sgot empty request, dropping.%s", prefix.c_str(), dump().c_str());
    answerMissingRequestKey(message);
    return;
  }
  if (!client) {
    HVU_LOG(fLogger, 80, "%sclient information missing; that shouldnt happen!", prefix.c_str());
    return;
  }
  std::string name = request.stringValue();
  // Whether the sender expects a reply selects the map. A name that has only a plain handler is
  // therefore not found when it is sent with a reply expected, and the caller gets the "no reply
  // handler" error.
  vemo::dict reply = vemo::createReply(message);
  const bool expectsReply = !reply.isNull();
  const HandlerEntry* plain = nullptr;
  const ReplyHandlerEntry* withReply = nullptr;
  // The starting value for names without a handler: it is never granted, so an unknown name cannot
  // pass as permitted by default.
  PermissionId permission = kPermissionNever;
  if (expectsReply) {
    auto it = fReplyHandlers.find(name);
    if (it != fReplyHandlers.end()) {
      withReply = &it->second;
      permission = it->second.fPermission;
    }
  } else {
    auto it = fHandlers.find(name);
    if (it != fHandlers.end()) {
      plain = &it->second;
      permission = it->second.fPermission;
    }
  }
  const ProcInfo& proc = *client->fProcInfo;
  // The permissions belong to the process that connected; another process writing on its socket
  // (handed over, or inherited by a child) gets the public requests only.
  bool permitted =
      proc.fChecker && senderMayUse(*proc.fChecker, permission, vemo::isFromConnectingProcess(message));
  if (!permitted && fTracker) fTracker->addFailedApiCall(name, proc.fPid, proc.fProcName);

  // The maps never change after installation, so the entries stay valid for the handler job.
  std::shared_ptr<WdVemoServer> self = shared_from_this();
  if (expectsReply) {
    // The permission was settled on fQueue and travels as a plain bool. The ClientInfo pointer is
    // left out on purpose, because the connection may close and its record be erased before this
    // job runs; self keeps the server, and so the map entry, alive.
    fCallbackQueue->async([self, prefixText, name, message, withReply, permitted, reply, connection] {
      hvu::LogTag tag;
      self->runReplyHandler(*prefixText, name, message, withReply, permitted, reply, connection);
    });
  } else {
    fCallbackQueue->async([self, prefixText, name, message, plain, permitted] {
      hvu::LogTag tag;
      self->runHandler(*prefixText, name, message, plain, permitted);
    });
  }
}

void WdVemoServer::runReplyHandler(const std::string& prefix, const std::string& name,
                                   const vemo::dict& message, const ReplyHandlerEntry* entry,
                                   bool permitted, vemo::dict reply,
                                   const vemo::connection& connection) {
  const hvu::Logger& log = *fRequestLogger;
  if (!entry) {
    HVU_LOG(log, 40, "%shas no reply-handler for '%s'; dropping.%s", prefix.c_str(), name.c_str(),
            fFullDumps ? (" Got: " + redactedDescription(message)).c_str() : "");
    // The caller is waiting, so even an unknown name is answered and not just logged.
    reply.set_value("error", vemo::makeString("no reply handler"));
    connection.send(reply);
    return;
  }
  // The request's line is made once the reply has left (or at the handler's first line, which
  // it still comes before, with the time the request was taken up): the caller waits for the
  // reply, not for the formatting, nor for an internal build's dump of the request.
  struct RequestLine {
    const std::string& prefix;
    const std::string& name;
    const vemo::dict& message;
    bool fullDump;
  } line{prefix, name, message, fFullDumps};
  // Declared after line and so destroyed before it: the deferred line holds the address of line,
  // which in turn refers to this call's arguments.
  std::optional<hvu::DeferredLine> requestLine;
  if (log.enabled(40)) {
    requestLine.emplace(
        log, 40,
        [](const void* context, hvu::LogMessageBuffer& out) {
          const auto& l = *static_cast<const RequestLine*>(context);
          // Appended, not formatted: the same text as "%srequest: %s, expects reply." (each
          // piece ends at a NUL there too), for a fraction of a formatting pass.
          out << l.prefix.c_str() << "request: " << l.name.c_str() << ", expects reply.";
          if (l.fullDump) out << " Full request: " << redactedDescription(l.message);
        },
        &line);
  }
  if (permitted) {
    entry->fHandler(message, reply);
  } else {
    HVU_LOG(log, 80, "%sVEMO Entitlement Failed: '%s' entitlement required for %s; dropping.",
            prefix.c_str(), permissionName(entry->fPermission), name.c_str());
    // A refused caller still gets its reply, carrying this error in place of a handler's result;
    // the handler itself is not run.
    reply.set_value("kPosixError", vemo::makeInt64(13));
  }
  // The handler decides through reply what happens next: if it leaves something other than a
  // dictionary there, nothing is sent from here and only the removal is logged.
  if (reply.isDictionary()) {
    // Its line right after it: the caller waits for the reply, not for the line's formatting
    // (an internal build's dump of the reply with it). Sending does not change the reply.
    connection.send(reply);
    if (requestLine) requestLine->emit();
    // Tested before the text is built, so that redacting and describing a whole reply costs
    // nothing when the level is off.
    if (log.enabled(40)) {
      hvu::LogMessageBuffer text;
      text << prefix.c_str() << "reply to request '" << name.c_str() << "'.";
      if (fFullDumps) text << " Full reply: " << redactedDescription(reply);
      log.forceLog(40, std::move(text));
    }
  } else {
    HVU_LOG(log, 40, "%sreply to request '%s' was removed.", prefix.c_str(), name.c_str());
  }
}

void WdVemoServer::runHandler(const std::string& prefix, const std::string& name,
                              const vemo::dict& message, const HandlerEntry* entry, bool permitted) {
  const hvu::Logger& log = *fRequestLogger;
  auto dump = [&] { return fFullDumps ? " Full request: " + redactedDescription(message) : std::string(); };
  if (!entry) {
    HVU_LOG(log, 40, "%shas no handler for '%s'; dropping.%s", prefix.c_str(), name.c_str(), dump().c_str());
    return;
  }
  HVU_LOG(log, 40, "%srequest: %s.%s", prefix.c_str(), name.c_str(), dump().c_str());
  // The sender expects no reply, so a refusal shows only in the log and in the tracker's record
  // made by handleMessage_sync.
  if (permitted) {
    entry->fHandler(message);
  } else {
    HVU_LOG(log, 80, "%sVEMO Entitlement Failed: '%s' entitlement required for %s; dropping.",
            prefix.c_str(), permissionName(entry->fPermission), name.c_str());
  }
}

void WdVemoServer::handleWhois_sync(const vemo::dict& message) {
  assertSynchronized();
  vemo::connection connection = message.remoteConnection();
  ClientInfo* client = findClient(connection);
  // The client may have closed, and its record been erased, before its name is handled here.
  if (!client) {
    HVU_LOG(fLogger, 40, "HvServerConnection from pid %d went away before its name came.",
            static_cast<int>(connection.pid()));
    return;
  }
  vemo::object n = message.get_value("kName");
  vemo::object p = message.get_value("kProgName");
  client->fName = n.isString() ? n.stringValue() : "(unknown)";
  // fName belongs to this connection, but fProcName sits in the shared ProcInfo: the name set last
  // applies to all connections of the process.
  client->fProcInfo->fProcName = p.isString() ? p.stringValue() : "(unknown)";
  ++fNameChanges;  // every client of the process shows the new names from its next request
  HVU_LOG(fLogger, 40, "HvServerConnection from pid %d[%s] is named '%s'.",
          static_cast<int>(client->fProcInfo->fPid), client->fProcInfo->fProcName.c_str(),
          client->fName.c_str());
}

void WdVemoServer::handleConnectionClosed_sync(const vemo::connection& connection) {
  assertSynchronized();
  auto it = fClients.find(connection.identity());
  if (it != fClients.end()) {
    ClientInfo& client = it->second;
    // The callback queue is serial, so these run after the requests this connection had already
    // queued, and a clean-up cannot overtake the handler whose work it undoes. Each callback is
    // copied into its job because the record is erased below.
    for (auto& cb : client.fInvalidationCallbacks) {
      fCallbackQueue->async([cb, connection] { cb(connection); });
    }
    pid_t pid = client.fProcInfo ? client.fProcInfo->fPid : connection.pid();
    HVU_LOG(fLogger, 40, "HvServerConnection from pid %d has closed (conn=%p)", static_cast<int>(pid),
            connection.identity());
    // A count of 1 means this record holds the last reference, so the process has no other
    // connection. With two connections, the first close sees 2 and reports nothing, the second
    // sees 1 and reports. The test must come before the erase, which drops the reference.
    if (client.fProcInfo && client.fProcInfo.use_count() == 1 && fTracker) fTracker->clientClosed(pid);
    fClients.erase(it);
  }
  // A closed client holds nothing any more, however often it took an assertion.
  for (auto& [name, assertion] : fAssertions) assertion->removeAll(connection);
  // During shutdown the last client to go ends the stage here; at other times there is no hold and
  // the call returns at once.
  finishClosing_sync();
}

// =============================================================================================
// Assertions, invalidation callbacks, names

void WdVemoServer::executeOnServer(dispatch::OnceWork block) {
  // Without a server the block is dropped and never run, so it must not be the only place that
  // releases something.
  if (auto s = getInstance()) s->execute(std::move(block));
}

void WdVemoServer::registerAssertion(const std::shared_ptr<WdVemoAssertionBase>& assertion) {
  auto s = getInstance();
  if (!s || !assertion) return;
  // Stored under the assertion's own name; a second one with the same name replaces the first.
  s->execute([s = s.get(), assertion] { s->fAssertions[assertion->getName()] = assertion; });
}

void WdVemoServer::addAssertion(const std::string& assertionName, const vemo::object& connection,
                                const std::string& clientName) {
  auto s = getInstance();
  if (!s) return;
  s->execute([s = s.get(), assertionName, connection, clientName] {
    auto it = s->fAssertions.find(assertionName);
    if (it == s->fAssertions.end()) {
      HVU_LOG(s->fLogger, 40, "WdVemoServer has no assertion named '%s'; dropping addition for client %p/%s",
              assertionName.c_str(), connection.identity(), clientName.c_str());
      return;
    }
    // The client may have closed before this block ran, and its removeAll is then already over. A
    // null object is passed in place of the connection, so that nothing is recorded under one that
    // gets no further clean-up.
    it->second->add(s->findClient(connection) ? connection : vemo::object(), clientName);
  });
}

void WdVemoServer::removeAssertion(const std::string& assertionName, const vemo::object& connection) {
  auto s = getInstance();
  if (!s) return;
  s->execute([s = s.get(), assertionName, connection] {
    auto it = s->fAssertions.find(assertionName);
    if (it != s->fAssertions.end()) it->second->remove(connection);
  });
}

std::vector<std::string> WdVemoServer::copyAssertionHolders(const std::string& assertionName) {
  auto s = getInstance();
  if (!s) return {};
  // Only the look-up runs on the server's queue. copyHolders is called afterwards on the caller's
  // thread, with the shared pointer keeping the assertion alive.
  std::shared_ptr<WdVemoAssertionBase> assertion = s->executeSync([&]() -> std::shared_ptr<WdVemoAssertionBase> {
    auto it = s->fAssertions.find(assertionName);
    return it == s->fAssertions.end() ? nullptr : it->second;
  });
  return assertion ? assertion->copyHolders() : std::vector<std::string>();
}

// True means that the registration was queued, not that the client is still connected. The
// callback runs on fCallbackQueue when the client closes, but on a global queue when the server or
// the client is already gone, so it must not rely on one particular queue.
bool WdVemoServer::addInvalidationCallback(const vemo::connection& connection, InvalidationCallback block) {
  auto s = getInstance();
  if (!s) {
    // There is no server whose logger could be used, so this path makes its own on first use and
    // keeps it.
    static const hvu::StaticLogger* log = new hvu::StaticLogger("vemo");
    HVU_LOG(*log, 70, "WdVemoServer::addInvalidationCallback failed, WdVemoServer isnt running!");
    dispatch::globalQueue()->async([block, connection] { block(connection); });
    return false;
  }
  s->execute([s = s.get(), connection, block] {
    ClientInfo* client = s->findClient(connection);
    if (!client) {
      HVU_LOG(s->fLogger, 40,
              "WdVemoServer::addInvalidationCallback no longer tracks client; calling back immediately");
      dispatch::globalQueue()->async([block, connection] { block(connection); });
      return;
    }
    client->fInvalidationCallbacks.push_back(block);
  });
  return true;
}

std::string WdVemoServer::getClientName(const vemo::object& connection) {
  if (!connection.isConnection()) return "(nullptr)";
  auto s = getInstance();
  if (!s) return "(unknown)";
  return s->executeSync([&] {
    if (ClientInfo* client = s->findClient(connection)) return client->fName;
    // The record is gone, but the connection object still gives its pid: for pid 312 at 0x1008 the
    // answer is (dead conn, pid=312[0x1008]).
    vemo::connection c(connection);
    return "(dead conn, pid=" + std::to_string(c.pid()) + "[" + pointerText(connection.identity()) + "])";
  });
}

std::string WdVemoServer::getClientNameForMessage(const vemo::dict& message) {
  return getClientName(message.remoteConnection());
}

// =============================================================================================
// Shutdown and state

void WdVemoServer::shutdown(uint8_t stage, ShutdownStageGroups& groups) {
  if (stage != kVemoServices) return;
  // Both nested blocks carry a copy of the hold, so it lasts until fQueue and then fCallbackQueue
  // have worked through what was queued ahead of them.
  GroupHold notify = groups.holdNotify();
  execute([this, notify] {
    // Stopped before the later block cancels the listener, through which its pings arrive.
    if (fWatchdog) fWatchdog->stop();
    fCallbackQueue->async([this, notify] {
      HVU_LOG(fLogger, 50, "Flush of all incoming requests complete. (could be more, but oh well)");
    });
  });
  std::weak_ptr<WdVemoServer> weak = weak_from_this();
  groups.dispatchAfterGateWithGroup(fQueue, [weak](GroupHold perform) {
    auto self = weak.lock();
    if (!self) return;
    HVU_LOG(self->fLogger, 50, "Closing all WdVemoServer connections");
    self->stopAppStateMonitor();
    if (!self->fListener.isNull()) self->fListener.cancel();
    // A cancelled connection closes on the message layer's I/O thread and comes back here as its
    // last event: the stage ends once each has (its line written, its invalidation callbacks
    // posted), not before, when a later stage would stop the logging under it.
    self->fClosing = true;
    self->fClosingHold = std::move(perform);
    // The records are erased later, by each connection's closing event, so the map does not change
    // during this loop.
    for (auto& [key, client] : self->fClients) client.fConnection.cancel();
    // With no client connected no closing event would follow, so the stage has to be ended from
    // here.
    self->finishClosing_sync();
  });
}

void WdVemoServer::finishClosing_sync() {
  assertSynchronized();
  // Needs both a shutdown under way and an empty client map. Once the hold is reset, further calls
  // return here, so the stage ends a single time.
  if (!fClosingHold || !fClients.empty()) return;
  HVU_LOG(fLogger, 50, "WdVemoServer shut down all VEMO services");
  fClosingHold.reset();
}

void WdVemoServer::dumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Handler count=%zu; reply handler count=%zu", fHandlers.size(), fReplyHandlers.size());
  HVU_LOG(fLogger, 40, "Connected client count=%zu", fClients.size());
  for (const auto& [key, client] : fClients) {
    std::string events;
    // Joins the event numbers with commas and no trailing one: 3, 7 and 12 give events=[3,7,12],
    // and a client without events gives events=[].
    for (size_t i = 0; i < client.fEvents.size(); ++i) {
      if (i) events += ",";
      events += std::to_string(client.fEvents[i]);
    }
    const ProcInfo& p = *client.fProcInfo;
    HVU_LOG(fLogger, 40, " -- client '%s' pid=%d procname=%s events=[%s] %s", client.fName.c_str(),
            static_cast<int>(p.fPid), p.fProcName.c_str(), events.c_str(),
            p.fChecker ? p.fChecker->description().c_str() : "");
  }
}
