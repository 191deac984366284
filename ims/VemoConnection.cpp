#include "ims/VemoConnection.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"

namespace spv {

void logNotice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  systemlog::vsyslog(LOG_NOTICE, format, args);
  va_end(args);
}

namespace {

std::string queueName(const char* format, const void* owner) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, owner);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VemoConnection

VemoConnection::VemoConnection(const std::string& serviceName, dispatch::QueueRef queue, bool resume)
    : fConnection(::vemo::connection::createClient(serviceName, queue)), fQueue(std::move(queue)),
      fCore(std::make_shared<Core>()) {
  initializeConnection_nl(resume);
}

void VemoConnection::initializeConnection_nl(bool resume) {
  // The handler keeps the core alive, not this object: a handler running while this object goes
  // finds the alive flag false from then on.
  fConnection.setEventHandler([core = fCore](::vemo::object event) { core->handleEvent(event); });
  if (resume) fConnection.resume();
}

void VemoConnection::resume() { fConnection.resume(); }

VemoConnection::~VemoConnection() {
  fCore->alive = false;
  fConnection.cancel();
  // The handlers and the platform connection go on the connection's queue, after whatever runs
  // there now.
  auto release = [connection = std::move(fConnection), core = std::move(fCore)]() mutable {
    connection = ::vemo::connection();
    core.reset();
  };
  if (fQueue) {
    fQueue->async(std::move(release));
  } else {
    release();
  }
}

void VemoConnection::setHandlerForMessage(const std::string& name, MessageHandler handler) {
  std::lock_guard<std::mutex> held(fCore->lock);
  fCore->messageHandlers[name] = std::move(handler);
}

void VemoConnection::setReplyHandlerForMessage(const std::string& name, ReplyMessageHandler handler) {
  std::lock_guard<std::mutex> held(fCore->lock);
  fCore->replyHandlers[name] = std::move(handler);
}

void VemoConnection::setDefaultMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> held(fCore->lock);
  fCore->defaultHandler = std::move(handler);
}

void VemoConnection::setInterruptionHandler(ConnectionEventHandler handler) {
  std::lock_guard<std::mutex> held(fCore->lock);
  fCore->interruption = std::move(handler);
}

void VemoConnection::setDisconnectionHandler(ConnectionEventHandler handler) {
  std::lock_guard<std::mutex> held(fCore->lock);
  fCore->disconnection = std::move(handler);
}

bool VemoConnection::sendVemoMessage(const ::vemo::dict& message) const { return fConnection.send(message); }

bool VemoConnection::sendVemoMessageWithReply(const ::vemo::dict& message, ReplyHandler handler) const {
  if (!handler) return false;
  fConnection.sendWithReply(message, fQueue, [handler = std::move(handler)](::vemo::object reply) {
    if (reply.isError()) {
      logNotice("handleVEMOEvent: %s\n ", reply.description().c_str());
      handler(::vemo::dict::nullDict());
    } else if (reply.isDictionary()) {
      logNotice("Got a dictionary for reply handler");
      handler(::vemo::dict(reply));
    } else {
      logNotice("Ignoring unexpected event\n");
    }
  });
  return true;
}

void VemoConnection::handleMessage(const ::vemo::dict& message) { fCore->handleMessage(message); }

void VemoConnection::Core::handleEvent(const ::vemo::object& event) {
  if (!alive) return;
  if (event.isError()) {
    ConnectionEventHandler handler;
    if (event.errorCode() == ::vemo::ErrorCode::kConnectionInterrupted) {
      logNotice("Connection interrupted!\n");
      std::lock_guard<std::mutex> held(lock);
      handler = interruption;
    } else if (event.errorCode() == ::vemo::ErrorCode::kConnectionInvalid) {
      logNotice("Connection invalid!\n");
      std::lock_guard<std::mutex> held(lock);
      handler = disconnection;
    }
    if (handler) handler();
    return;
  }
  if (event.isDictionary()) {
    handleMessage(::vemo::dict(event));
    return;
  }
  logNotice("Got unexpected event\n");
}

void VemoConnection::Core::handleMessage(const ::vemo::dict& message) {
  const ::vemo::object request = message.get_value("request");
  if (request.isNull()) {
    logNotice("got no key named 'request'; got: %s\n", message.description().c_str());
    return;
  }
  if (!request.isString()) {
    logNotice("got empty request, dropping; got: %s\n", message.description().c_str());
    return;
  }
  const std::string name = request.stringValue();
  if (message.expectsReply()) {
    ReplyMessageHandler handler;
    {
      std::lock_guard<std::mutex> held(lock);
      auto it = replyHandlers.find(name);
      if (it != replyHandlers.end()) handler = it->second;
    }
    if (!handler) {
      logNotice("Unhandled message for request: %s\n", message.description().c_str());
      return;
    }
    ::vemo::dict reply = ::vemo::createReply(message);
    handler(message, reply);
    if (reply) message.remoteConnection().send(reply);
    return;
  }
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> held(lock);
    auto it = messageHandlers.find(name);
    handler = it != messageHandlers.end() ? it->second : defaultHandler;
  }
  if (!handler) {
    logNotice("Unhandled message for request: %s\n", message.description().c_str());
    return;
  }
  handler(message);
}

// ---------------------------------------------------------------------------------------------
// VemoConnectionClient

namespace {
const int kConnectionQueueKey = 0;
}  // namespace

VemoConnectionClient::VemoConnectionClient(std::string serviceName, dispatch::QueueRef targetQueue)
    : fServiceName(std::move(serviceName)), fTargetQueue(std::move(targetQueue)) {
  fConnectionQueue = dispatch::createSerialQueue(queueName("com.vorlane.sipvale.ConnectionClient.%p", this));
  fEventQueue =
      dispatch::createSerialQueue(queueName("com.vorlane.sipvale.ConnectionClient.%p.events", this), fTargetQueue);
  // The connection queue is owned through the event queue, as its context.
  fEventQueue->setSpecific(&kConnectionQueueKey, new dispatch::QueueRef(fConnectionQueue),
                           [](void* context) { delete static_cast<dispatch::QueueRef*>(context); });
  auto name = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(fServiceName));
  std::shared_ptr<std::atomic<bool>> alive = fAlive;
  // On a queue of ours: a callback observer would run on the main run loop.
  fObserver = TsNotificationCenterAddObserverOnQueue(
      TsNotificationCenterGetPlatformCenter(), name.get(), nullptr, fEventQueue,
      [this, alive](TsStringRef posted, const void*, TsDictionaryRef) {
        if (*alive) handleDaemonStart(posted ? TsStringGetUTF8(posted) : "");
      });
  createConnection();
}

VemoConnectionClient::~VemoConnectionClient() {
  TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetPlatformCenter(), fObserver);
  fConnectionQueue->sync([this] {
    destroyConnection();
    fHandlers.clear();
    fDefaultHandler = nullptr;
    fInterruptionHandler = nullptr;
    fRestartHandler = nullptr;
    *fAlive = false;
  });
  // A notification that started before the removal may still run on the event queue: wait for
  // it, unless this runs there (or on the owner's queue, which the event queue targets), where
  // nothing else of ours can run meanwhile.
  if (!fTargetQueue->isCurrent() && !fEventQueue->isCurrent()) fEventQueue->sync([] {});
}

void VemoConnectionClient::createConnection() {
  if (fConnection) return;
  fConnection = std::make_unique<VemoConnection>(fServiceName, fEventQueue, false);
  for (const auto& [name, handler] : fHandlers) fConnection->setHandlerForMessage(name, handler);
  if (fDefaultHandler) fConnection->setDefaultMessageHandler(fDefaultHandler);
  if (fInterruptionHandler) fConnection->setInterruptionHandler(fInterruptionHandler);
  std::shared_ptr<std::atomic<bool>> alive = fAlive;
  fConnection->setDisconnectionHandler([this, alive] {
    if (!*alive) return;
    fConnectionQueue->sync([this] { destroyConnection(); });
  });
  // Every handler is in place before the first event.
  fConnection->resume();
}

void VemoConnectionClient::destroyConnection() { fConnection.reset(); }

void VemoConnectionClient::handleDaemonStart(const std::string& name) {
  logNotice("received daemon re-start notification for service %s\n", name.c_str());
  bool reconnected = false;
  RestartHandler restart;
  fConnectionQueue->sync([&] {
    if (!*fAlive) return;
    if (!fConnection) {
      createConnection();
      reconnected = true;
    }
    restart = fRestartHandler;
  });
  if (restart) restart(reconnected);
}

namespace {

// Runs the owner's handler only while the client lives.
template <typename... Args>
std::function<void(Args...)> guarded(std::shared_ptr<std::atomic<bool>> alive, std::function<void(Args...)> handler) {
  if (!handler) return {};
  return [alive = std::move(alive), handler = std::move(handler)](Args... args) {
    if (*alive) handler(args...);
  };
}

}  // namespace

void VemoConnectionClient::setDefaultMessageHandler(MessageHandler handler) {
  fConnectionQueue->sync([&] {
    fDefaultHandler = guarded<const ::vemo::dict&>(fAlive, std::move(handler));
    if (fConnection) fConnection->setDefaultMessageHandler(fDefaultHandler);
  });
}

void VemoConnectionClient::setInterruptionHandler(ConnectionEventHandler handler) {
  fConnectionQueue->sync([&] {
    fInterruptionHandler = guarded<>(fAlive, std::move(handler));
    if (fConnection) fConnection->setInterruptionHandler(fInterruptionHandler);
  });
}

void VemoConnectionClient::setRestartHandler(RestartHandler handler) {
  fConnectionQueue->sync([&] { fRestartHandler = guarded<bool>(fAlive, std::move(handler)); });
}

bool VemoConnectionClient::sendVemoMessage(const ::vemo::dict& message) {
  return fConnectionQueue->syncResult([&] { return fConnection && fConnection->sendVemoMessage(message); });
}

bool VemoConnectionClient::sendVemoMessageWithReply(const ::vemo::dict& message, ReplyHandler handler) {
  return fConnectionQueue->syncResult(
      [&] { return fConnection && fConnection->sendVemoMessageWithReply(message, std::move(handler)); });
}

bool VemoConnectionClient::isConnected() {
  return fConnectionQueue->syncResult([&] { return fConnection != nullptr; });
}

}  // namespace spv
