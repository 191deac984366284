#pragma once
// The IMS client library's side of the IMS daemon's message service (ims/IMSClient.h uses it):
//
// - spv::VemoConnection: one connection to a named service, dispatching each received dictionary
//   by its "request" name to a message handler, or to the default handler; an interrupted
//   connection runs the interruption handler, an invalid one the disconnection handler.
// - spv::VemoConnectionClient: the client of one service that comes back after the service
//   restarts. It keeps its handlers and installs them on every new connection; the service's
//   restart notification (the platform-wide notification named after the service) makes a new
//   connection once the old one became invalid, then runs the restart handler.
//
// Everything a connection receives runs on the client's event queue, which targets the owner's
// queue; sends enter the client's connection queue synchronously, from any other thread. Every
// line goes to the system log at notice level.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoConnection.h"

namespace spv {

// Logs one line to the system log at notice level.
void logNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

using MessageHandler = std::function<void(const ::vemo::dict& message)>;
using ReplyMessageHandler = std::function<void(const ::vemo::dict& message, const ::vemo::dict& reply)>;
using ConnectionEventHandler = std::function<void()>;
// The reply to a message sent with sendVemoMessageWithReply: a dictionary, or the null
// dictionary for an error.
using ReplyHandler = std::function<void(const ::vemo::dict& reply)>;

class VemoConnection {
 public:
  // A client of the named service whose events run on `queue`; resumed at once unless `resume`
  // is false (then call resume() once the handlers are in place).
  VemoConnection(const std::string& serviceName, dispatch::QueueRef queue, bool resume = true);
  ~VemoConnection();
  VemoConnection(const VemoConnection&) = delete;
  VemoConnection& operator=(const VemoConnection&) = delete;

  void resume();
  void setHandlerForMessage(const std::string& name, MessageHandler handler);
  void setReplyHandlerForMessage(const std::string& name, ReplyMessageHandler handler);
  void setDefaultMessageHandler(MessageHandler handler);
  void setInterruptionHandler(ConnectionEventHandler handler);
  void setDisconnectionHandler(ConnectionEventHandler handler);

  // The platform's answer: false when the message was not handed to the service (such as a
  // named service with nothing listening, where the platform loses the message).
  bool sendVemoMessage(const ::vemo::dict& message) const;
  // False without a reply handler (nothing sent); otherwise the handler runs once on the
  // connection's queue with the reply or, on an error, the null dictionary.
  bool sendVemoMessageWithReply(const ::vemo::dict& message, ReplyHandler handler) const;

  // Dispatch of one received dictionary by its "request".
  void handleMessage(const ::vemo::dict& message);

 private:
  // What the platform connection's event handler reaches: it may outlive this object until the
  // platform lets go of the handler.
  struct Core {
    std::atomic<bool> alive{true};
    std::mutex lock;  // the handler tables, changed before the first message and read on dispatch
    std::map<std::string, MessageHandler> messageHandlers;
    std::map<std::string, ReplyMessageHandler> replyHandlers;
    ConnectionEventHandler disconnection;
    ConnectionEventHandler interruption;
    MessageHandler defaultHandler;

    void handleEvent(const ::vemo::object& event);
    void handleMessage(const ::vemo::dict& message);
  };
  void initializeConnection_nl(bool resume);

  ::vemo::connection fConnection;
  dispatch::QueueRef fQueue;
  std::shared_ptr<Core> fCore;
};

class VemoConnectionClient {
 public:
  // Runs after a restart notification: `reconnected` tells whether it made a new connection.
  using RestartHandler = std::function<void(bool reconnected)>;

  VemoConnectionClient(std::string serviceName, dispatch::QueueRef targetQueue);
  ~VemoConnectionClient();
  VemoConnectionClient(const VemoConnectionClient&) = delete;
  VemoConnectionClient& operator=(const VemoConnectionClient&) = delete;

  // Kept for every later connection and installed on the current one.
  void setDefaultMessageHandler(MessageHandler handler);
  void setInterruptionHandler(ConnectionEventHandler handler);
  void setRestartHandler(RestartHandler handler);

  // False while disconnected (the message is dropped) or when the platform refused it.
  bool sendVemoMessage(const ::vemo::dict& message);
  bool sendVemoMessageWithReply(const ::vemo::dict& message, ReplyHandler handler);

  bool isConnected();
  const dispatch::QueueRef& eventQueue() const { return fEventQueue; }

 private:
  void createConnection();
  void destroyConnection();
  void handleDaemonStart(const std::string& name);

  const std::string fServiceName;
  const dispatch::QueueRef fTargetQueue;
  dispatch::QueueRef fEventQueue;
  dispatch::QueueRef fConnectionQueue;
  // Guarded by fConnectionQueue:
  std::unique_ptr<VemoConnection> fConnection;
  std::shared_ptr<std::atomic<bool>> fAlive = std::make_shared<std::atomic<bool>>(true);
  std::map<std::string, MessageHandler> fHandlers;
  MessageHandler fDefaultHandler;
  ConnectionEventHandler fInterruptionHandler;
  RestartHandler fRestartHandler;
  uint64_t fObserver = 0;
};

}  // namespace spv
