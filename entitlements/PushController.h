#pragma once
// The daemon's one client of the push notification service. Listeners register for topics; the
// controller keeps the set of enabled topics on its push manager, which owns the connection to
// the push daemon, and hands each message and each per-topic token to the listeners of the
// topic. Listeners are held weakly and called on the controller's queue
// ("com.vorlane.wendmire.push"); they move the work to their own queue.
//
//   auto push = push::PushController::getInstance();
//   push->registerForTopic("com.carrier.topic", weakListener);
//   push->useDevelopmentEnvironment(false);
//
// Token values are never logged.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tarrow/TrwConnection.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Singleton.h"

namespace push {

class PushMessageListenerInterface {
 public:
  virtual ~PushMessageListenerInterface() = default;
  // `payload` as the push daemon sent it; null when there was none.
  virtual void handlePushMessage(const std::string& topic, const hvu::ts::TsTypeSharedRef& payload) = 0;
  virtual void handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic) = 0;
};

class PushController;

}  // namespace push

// The connection's delegate: keeps the connection in the requested environment with the enabled
// topics and hands its callbacks to the controller. Lives on the controller's queue.
class HvPushManager final : public TrwConnectionDelegate, public std::enable_shared_from_this<HvPushManager> {
 public:
  static std::shared_ptr<HvPushManager> initWithPushController(const std::shared_ptr<push::PushController>& controller,
                                                               dispatch::QueueRef queue);
  // Posts _setEnabledTopics_sync.
  void setEnabledTopics(const std::vector<std::string>& topics);
  // On the queue.
  void useDevelopmentEnvironment(bool development);
  // Posts _connect when there is no connection.
  void startConnection();

  void connectionDidReceivePublicToken(const std::vector<uint8_t>& token) override;
  void connectionDidReceiveToken(const std::optional<std::vector<uint8_t>>& token,
                                 const std::optional<std::string>& topic) override;
  void connectionDidReceiveMessage(const std::optional<std::string>& topic,
                                   const hvu::ts::TsTypeSharedRef& payload) override;

  void _connect();
  void _disconnect();
  void _reconnect();
  void _setEnabledTopics_sync(const std::vector<std::string>& topics);

 private:
  HvPushManager(const std::shared_ptr<push::PushController>& controller, dispatch::QueueRef queue);
  const hvu::TrackedLogger& log() const;

  dispatch::QueueRef _queue;
  std::shared_ptr<TrwConnection> _connection;
  std::optional<std::vector<std::string>> _currentTopics;
  std::weak_ptr<push::PushController> _controller;
  std::string _environment = kTrwEnvironmentProduction;
};

namespace push {

class PushController final : public hvu::Singleton<PushController>,
                             public hvu::SharedLoggable<PushController> {
 public:
  using ListenerRef = std::weak_ptr<PushMessageListenerInterface>;

  static std::shared_ptr<PushController> getInstance() { return instance(); }
  static std::shared_ptr<PushController> create();
  const char* getName() const { return "PushController"; }

  // Posted to the queue.
  void useDevelopmentEnvironment(bool development);
  void registerForTopic(const std::string& topic, ListenerRef listener);
  void unregisterFromTopic(const std::string& topic, ListenerRef listener);

  // The push manager's calls, on the queue.
  void handlePushMessage(const std::string& topic, const hvu::ts::TsTypeSharedRef& payload);
  void handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic);
  void handleDumpState_sync();

  // Read-only views for tests, on the queue.
  const std::vector<std::string>& enabledTopics() const { return fEnabledTopics; }
  const std::shared_ptr<HvPushManager>& pushManager() const { return fPushManager; }

 private:
  friend class HvPushManager;
  PushController();
  void init_sync();
  void registerForTopic_sync(const std::string& topic, const ListenerRef& listener);
  void unregisterFromTopic_sync(const std::string& topic, const ListenerRef& listener);
  std::vector<ListenerRef> listenersOf(const std::string& topic) const;

  std::vector<std::string> fEnabledTopics;
  std::map<std::string, std::vector<ListenerRef>> fListeners;
  std::shared_ptr<HvPushManager> fPushManager;
};

}  // namespace push
