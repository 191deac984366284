#include "Source/Rest/WdRestServer.h"

#include <cstdio>

#include "Platform/libhvutil/Rest/RestMessage.h"
#include "Platform/libhvutil/Rest/RestResourceContextDelegater.h"
#include "Source/DaemonUtilities.h"
#include "Source/Rest/PlistResource.h"
#include "Source/ServiceManager.h"

namespace {

constexpr const char* kDeviceSpecificDomain = "com.vorlane.wendmire.device_specific_nobackup";

std::string connText(const vemo::object& connection) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", connection.identity());
  return buf;
}

std::string describe(const vemo::object& value) { return value.description(); }

// The context of the daemon's own queries and sets: the answer is the value replied.
class MockRestResourceContext : public hvu::DictRestResourceContext {
 public:
  MockRestResourceContext(WdRestServer& server, vemo::dict message)
      : DictRestResourceContext(std::move(message)), fServer(server) {}

  bool reply(const vemo::object& value) override {
    HVU_LOG(logger(), 10, "Setting reply value: %s", describe(value).c_str());
    fAnswer = value;
    return true;
  }
  vemo::object makeAutoReplyValue() override { return vemo::object(); }
  bool sendNotify(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
                  const vemo::object& value) override {
    return fServer.sendNotify(record, author, path, value);
  }
  bool sendGet(const hvu::RestConnectionRef&, const std::string&, const std::string&, const vemo::object&,
               const hvu::RestAnswerSlot&) override {
    return true;
  }
  bool forward(const std::string& path) override {
    // The same bound as for peers: a resource that forwards in a circle must not hang the queue.
    if (fForwards >= WdRestServer::kForwardBudget) return false;
    ++fForwards;
    return fServer.forwardMessage(*this, path);
  }
  hvu::RestConnectionRef getAuthorRecord() override { return nullptr; }
  ~MockRestResourceContext() override = default;

  const vemo::object& answer() const { return fAnswer; }

 private:
  static const hvu::StaticLogger& logger() {
    static const hvu::StaticLogger* l = new hvu::StaticLogger("module");  // never freed
    return *l;
  }

  WdRestServer& fServer;
  vemo::object fAnswer;
  int fForwards = 0;
};

}  // namespace

// =============================================================================================
// Life cycle

WdRestServer::WdRestServer() : SharedLoggable("WdRestServer", "rest") {
  fListener = vemo::connection::createAnonymousListener(fQueue);
}

WdRestServer::~WdRestServer() {
  if (!fStarted && fListener.isConnection()) {
    fListener.cancel();
    fListener.setEventHandler([](vemo::object) {});
    fListener.resume();
  }
  fRoot.reset();
  fConnectionsResource.reset();
  fListener = vemo::connection();
}

std::shared_ptr<WdRestServer> WdRestServer::create() {
  std::shared_ptr<WdRestServer> server = make_shared_ptr(new WdRestServer);
  server->execute([s = server.get()] { s->buildResourceTree_sync(); });
  ServiceManager::instance()->registerService(std::make_unique<ServiceManager::FullService<WdRestServer>>(server));
  return server;
}

void WdRestServer::instantiate() { (void)getInstance(); }
std::shared_ptr<WdRestServer> WdRestServer::getInstance() { return instance(); }
std::shared_ptr<WdRestServer> WdRestServer::peekInstance() { return existingInstance(); }

vemo::object WdRestServer::getEndpoint() {
  std::shared_ptr<WdRestServer> server = peekInstance();
  if (!server) return vemo::object();
  vemo::object endpoint = server->createEndpoint();
  if (endpoint.isNull()) return vemo::object();
  vemo::connection c = vemo::connection::createFromEndpoint(endpoint);
  return c.isNull() ? vemo::object() : vemo::object(c);
}

vemo::object WdRestServer::createEndpoint() const { return fListener.createEndpoint(); }

void WdRestServer::buildResourceTree_sync() {
  assertSynchronized();
  fRoot = std::make_shared<hvu::TreeRestResource>();
  fConnectionsResource = std::make_shared<hvu::ConnectionRestResource>();
  fRoot->installSubResource("/connections", fConnectionsResource);
  fRoot->installSubResource("/wd", std::make_shared<hvu::TreeRestResource>());
  fRoot->installSubResource("/wd/device_info", std::make_shared<hvu::PropertyRestResource>(true));
  fRoot->installSubResource("/wd/props", std::make_shared<hvu::PropertyRestResource>(true));
  fRoot->installSubResource("/wd/events", std::make_shared<hvu::PropertyRestResource>(false));
  fRoot->installSubResource("/wd/triggers", std::make_shared<hvu::PropertyRestResource>(false));
  fRoot->installSubResource("/wd/requests", std::make_shared<hvu::RequestRestResource>());
  fRoot->installSubResource("/wd/prefs-nb", std::make_shared<PlistResource>(kDeviceSpecificDomain));
  if (_IsInternalOrCarrierBuild()) {
    fRoot->installSubResource("/wd/internal", std::make_shared<hvu::PropertyRestResource>(true));
  }
}

void WdRestServer::installResource(const std::string& path, hvu::RestResourceRef resource) {
  execute([this, path, resource] {
    if (!fRoot->installSubResource(path, resource)) {
      HVU_LOG(fLogger, 70, "Could not install a resource at %s", path.c_str());
    }
  });
}

void WdRestServer::bootstrap(GroupHold hold) {
  execute([this, hold]() mutable {
    start_sync();
    hold.reset();
  });
}

void WdRestServer::start_sync() {
  assertSynchronized();
  if (fStarted) HVU_LOG(fLogger, 80, "WdRestServer::start_sync called twice?");
  HVU_LOG(fLogger, 50, "Starting VEMO listener");
  fStarted = true;
  connect(fListener);
}

void WdRestServer::stop_sync() {
  assertSynchronized();
  if (!fStarted) HVU_LOG(fLogger, 80, "WdRestServer::stop_sync called without calling start?");
  fConnector.cancel();
  if (fListener.isConnection()) fListener.cancel();
  HVU_LOG(fLogger, 50, "VEMO listener halted");
}

void WdRestServer::shutdown(uint8_t, ShutdownStageGroups& groups) {
  execute([this, hold = groups.holdNotify()] {
    HVU_LOG(fLogger, 50, "Flush of all incoming requests complete. (could be more, but oh well)");
  });
  std::weak_ptr<WdRestServer> weak = weak_from_this();
  groups.dispatchAfterGateWithGroup(fQueue, [weak](GroupHold perform) {
    std::shared_ptr<WdRestServer> self = weak.lock();
    if (!self) return;
    self->stop_sync();
    self->execute([s = self.get(), perform] { HVU_LOG(s->fLogger, 50, "WdRestServer shut down all VEMO services"); });
  });
}

// =============================================================================================
// Messages

void WdRestServer::handleRestMessage(const vemo::connection& connection, const vemo::dict& message) {
  assertSynchronized();
  HVU_LOG(fLogger, 10, "[conn %s] Got REST message: %s", connText(connection).c_str(), describe(message).c_str());
  hvu::RestResourceContextDelegater<WdRestServer> context(*this, message, kForwardBudget);
  fRoot->handleMessage(context, hvu::rest::getResourcePath(message));
}

void WdRestServer::handleConnectionClosed(const vemo::connection& connection) {
  assertSynchronized();
  HVU_LOG(fLogger, 10, "[conn %s] Connection closed.", connText(connection).c_str());
  if (hvu::RestConnectionRef record = fConnectionsResource->findRecord(connection)) fRoot->connectionClosed(record);
}

hvu::RestConnectionRef WdRestServer::connectionRecordFor(const vemo::connection& connection,
                                                         const std::string& author) {
  std::string name = author.empty() ? "conn-" + connText(connection) : author;
  return fConnectionsResource->recordFor(connection, name);
}

bool WdRestServer::sendReply(const vemo::dict& message, const vemo::object& value) {
  assertSynchronized();
  return sendBuiltReply(message, hvu::rest::createReplyWithValue(message, value));
}

bool WdRestServer::sendErrorReply(const vemo::dict& message, const std::string& text) {
  assertSynchronized();
  return sendBuiltReply(message, hvu::rest::createErrorReply(message, text));
}

bool WdRestServer::sendBuiltReply(const vemo::dict& message, const vemo::dict& reply) {
  if (reply.isDictionary()) {
    vemo::connection connection = message.remoteConnection();
    connection.send(reply);
    HVU_LOG(fLogger, 10, "[conn %s] Sending reply: %s", connText(connection).c_str(), describe(reply).c_str());
    return true;
  }
  HVU_LOG(fLogger, 10, "[conn <unknown>] Attempt to send reply FAILED: %s", describe(reply).c_str());
  return false;
}

bool WdRestServer::sendNotify(const hvu::RestConnectionRef& record, const std::string& author,
                              const std::string& path, const vemo::object& value) {
  assertSynchronized();
  if (record && record->fConnection.isConnection()) {
    vemo::dict message = hvu::rest::createNotify(author, path, value);
    HVU_LOG(fLogger, 10, "[conn %s] Sending NOTIFY to %s: %s", connText(record->fConnection).c_str(),
            record->fName.c_str(), describe(message).c_str());
    record->fConnection.send(message);
    return true;
  }
  HVU_LOG(fLogger, 10, "[conn <unknown>] Sending NOTIFY failed due to missing connection");
  return false;
}

bool WdRestServer::sendGet(const hvu::RestConnectionRef& record, const std::string& author, const std::string& path,
                           const vemo::object& value, const hvu::RestAnswerSlot& answer) {
  assertSynchronized();
  if (!record || !record->fConnection.isConnection()) {
    HVU_LOG(fLogger, 10, "[conn <unknown>] Sending GET failed due to missing connection");
    return false;
  }
  vemo::connection connection = record->fConnection;
  vemo::dict message = hvu::rest::createRestMessage(hvu::rest::kGet, author, path, value);
  HVU_LOG(fLogger, 10, "[conn %s] Sending GET to %s: %s", connText(connection).c_str(), record->fName.c_str(),
          describe(message).c_str());
  std::weak_ptr<WdRestServer> weak = weak_from_this();
  connection.sendWithReply(message, fQueue, [weak, connection, answer](vemo::object reply) {
    std::shared_ptr<WdRestServer> self = weak.lock();
    if (!self) return;
    if (reply.isDictionary()) {
      HVU_LOG(self->fLogger, 10, "[conn %s] reply to GET was received: %s", connText(connection).c_str(),
              describe(reply).c_str());
      if (answer) *answer = hvu::rest::getReplyValue(reply);
    } else {
      HVU_LOG(self->fLogger, 10, "[conn %s] reply to GET was null and dropped? Got %s", connText(connection).c_str(),
              describe(reply).c_str());
    }
  });
  return true;
}

bool WdRestServer::forwardMessage(hvu::DictRestResourceContext& context, const std::string& path) {
  assertSynchronized();
  return fRoot->handleMessage(context, path);
}

// =============================================================================================
// Internal queries and sets

vemo::object WdRestServer::handleInternal_sync(const char* operation, const std::string& path,
                                               const vemo::object& value) {
  assertSynchronized();
  MockRestResourceContext context(*this,
                                  hvu::rest::createRestMessage(operation, hvu::rest::kInternalAuthor, path, value));
  fRoot->handleMessage(context, path);
  return context.answer();
}

void WdRestServer::queryInternalNode(const std::string& path, Completion completion) {
  execute([this, path, completion] {
    HVU_LOG(fLogger, 10, "Querying internal node: %s", path.c_str());
    vemo::object answer = handleInternal_sync(hvu::rest::kGet, path, vemo::object());
    HVU_LOG(fLogger, 10, "Querying internal node (%s) and got: %s", path.c_str(), describe(answer).c_str());
    if (completion) completion(answer);
  });
}

void WdRestServer::setInternalNode(const std::string& path, const vemo::object& value, Completion completion) {
  execute([this, path, value, completion] {
    HVU_LOG(fLogger, 10, "Setting internal node: %s", path.c_str());
    vemo::object answer = handleInternal_sync(hvu::rest::kSet, path, value);
    if (completion) completion(answer);
  });
}
