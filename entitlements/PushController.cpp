#include "entitlements/PushController.h"

#include <algorithm>
#include <utility>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/StateDumpEvents.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;

// "(a, b)": the topic list as the log shows it.
std::string describe(const std::vector<std::string>& topics) {
  std::string out = "(";
  for (size_t i = 0; i < topics.size(); ++i) out += (i ? ", " : "") + topics[i];
  return out + ")";
}

// Whether entry `e` stands for `listener`: the same object, or, for a null listener, an entry
// whose object is gone.
bool refersTo(const std::weak_ptr<push::PushMessageListenerInterface>& e,
              const std::weak_ptr<push::PushMessageListenerInterface>& listener) {
  std::shared_ptr<push::PushMessageListenerInterface> given = listener.lock();
  std::shared_ptr<push::PushMessageListenerInterface> held = e.lock();
  if (!given) return !held;
  return held == given;
}

}  // namespace

// ---- HvPushManager

HvPushManager::HvPushManager(const std::shared_ptr<push::PushController>& controller, dispatch::QueueRef queue)
    : _queue(std::move(queue)), _controller(controller) {}

std::shared_ptr<HvPushManager> HvPushManager::initWithPushController(
    const std::shared_ptr<push::PushController>& controller, dispatch::QueueRef queue) {
  return std::shared_ptr<HvPushManager>(new HvPushManager(controller, std::move(queue)));
}

const hvu::TrackedLogger& HvPushManager::log() const {
  static const hvu::TrackedLogger none("PushController", "push");
  std::shared_ptr<push::PushController> c = _controller.lock();
  // The controller lives for the process; the manager never outlives it in use.
  return c ? c->getLogger() : none;
}

void HvPushManager::setEnabledTopics(const std::vector<std::string>& topics) {
  std::weak_ptr<HvPushManager> weak = weak_from_this();
  _queue->async([weak, topics] {
    if (auto self = weak.lock()) self->_setEnabledTopics_sync(topics);
  });
}

void HvPushManager::useDevelopmentEnvironment(bool development) {
  _queue->assertCurrent();
  const std::string environment = development ? kTrwEnvironmentDevelopment : kTrwEnvironmentProduction;
  const bool changed = environment != _environment;
  _environment = environment;
  if (!changed) return;
  HVU_LOG(log(), kLevel, "setting trwn environment due to change %s", _environment.c_str());
  _reconnect();
}

void HvPushManager::startConnection() {
  std::weak_ptr<HvPushManager> weak = weak_from_this();
  _queue->async([weak] {
    if (auto self = weak.lock(); self && !self->_connection) self->_connect();
  });
}

void HvPushManager::_connect() {
  _queue->assertCurrent();
  if (_connection) {
    HVU_LOG(log(), 20, "Already connected to trwd");
    return;
  }
  HVU_LOG(log(), kLevel, "Starting connection to trwd environment:%s", _environment.c_str());
  _connection = TrwConnection::open(_environment, _queue, weak_from_this());
}

void HvPushManager::_disconnect() {
  _queue->assertCurrent();
  HVU_LOG(log(), kLevel, "Stopping connection to trwd");
  if (_connection) _connection->close();
  _connection.reset();
}

void HvPushManager::_reconnect() {
  _queue->assertCurrent();
  _disconnect();
  _connect();
  if (_currentTopics) {
    std::vector<std::string> topics = *_currentTopics;
    _setEnabledTopics_sync(topics);
  }
}

void HvPushManager::_setEnabledTopics_sync(const std::vector<std::string>& topics) {
  _queue->assertCurrent();
  if (!_connection) _connect();
  if (_currentTopics) {
    for (const std::string& t : *_currentTopics) _connection->invalidateTokenForTopic(t);
    _currentTopics.reset();
  }
  if (!topics.empty()) {
    HVU_LOG_STREAM(log(), kLevel) << "setting topics:" << describe(topics);
    _currentTopics = topics;
    for (const std::string& t : topics) _connection->requestTokenForTopic(t);
    _connection->setEnabledTopics(topics);
  } else {
    HVU_LOG(log(), kLevel, "no topics to listen to");
    _disconnect();
  }
}

void HvPushManager::connectionDidReceivePublicToken(const std::vector<uint8_t>&) {
  _queue->assertCurrent();
  HVU_LOG(log(), kLevel, "received device push token");
}

void HvPushManager::connectionDidReceiveToken(const std::optional<std::vector<uint8_t>>& token,
                                              const std::optional<std::string>& topic) {
  _queue->assertCurrent();
  if (!token || !topic) {
    HVU_LOG(log(), 70, "received token update with missing token and/or topic");
    return;
  }
  HVU_LOG(log(), kLevel, "received push token update for topic:%s", topic->c_str());
  if (std::shared_ptr<push::PushController> c = _controller.lock()) c->handleTokenUpdate(*token, *topic);
}

void HvPushManager::connectionDidReceiveMessage(const std::optional<std::string>& topic,
                                                const hvu::ts::TsTypeSharedRef& payload) {
  _queue->assertCurrent();
  const std::string name = topic.value_or("");
  HVU_LOG_STREAM(log(), kLevel) << "received push message topic:" << name << " "
                                << (payload ? TsDescription(payload.get()) : std::string("(null)"));
  if (std::shared_ptr<push::PushController> c = _controller.lock()) c->handlePushMessage(name, payload);
}

// ---- push::PushController

namespace push {

PushController::PushController() : SharedLoggable("com.vorlane.wendmire.push", "push") {
  fLogger.setInheritedLogLevel(20);
}

std::shared_ptr<PushController> PushController::create() {
  std::shared_ptr<PushController> c = make_shared_ptr(new PushController);
  c->execute([c = c.get()] { c->init_sync(); });
  return c;
}

void PushController::init_sync() {
  assertSynchronized();
  fPushManager = HvPushManager::initWithPushController(shared_from_this(), getQueue());
  hvu::connect(*this, event::dumpState, &PushController::handleDumpState_sync);
}

void PushController::handleDumpState_sync() {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, kLevel) << "Listening to " << fListeners.size() << " topic(s)";
}

void PushController::useDevelopmentEnvironment(bool development) {
  execute([this, development] {
    if (fPushManager) fPushManager->useDevelopmentEnvironment(development);
  });
}

void PushController::registerForTopic(const std::string& topic, ListenerRef listener) {
  execute([this, topic, listener = std::move(listener)] { registerForTopic_sync(topic, listener); });
}

void PushController::unregisterFromTopic(const std::string& topic, ListenerRef listener) {
  execute([this, topic, listener = std::move(listener)] { unregisterFromTopic_sync(topic, listener); });
}

void PushController::registerForTopic_sync(const std::string& topic, const ListenerRef& listener) {
  assertSynchronized();
  if (topic.empty()) {
    HVU_LOG(fLogger, 70, "No topic when trying to register with push controller");
    return;
  }
  HVU_LOG_STREAM(fLogger, kLevel) << "Registering for topic:" << topic;
  auto found = fListeners.find(topic);
  if (found == fListeners.end()) {
    fListeners.emplace(topic, std::vector<ListenerRef>{listener});
    if (std::find(fEnabledTopics.begin(), fEnabledTopics.end(), topic) == fEnabledTopics.end()) {
      fEnabledTopics.push_back(topic);
      if (fPushManager) fPushManager->setEnabledTopics(fEnabledTopics);
    }
    return;
  }
  std::vector<ListenerRef>& list = found->second;
  const bool present = std::any_of(list.begin(), list.end(), [&](const ListenerRef& e) {
    return !listener.owner_before(e) && !e.owner_before(listener);
  });
  if (!present) list.push_back(listener);
}

void PushController::unregisterFromTopic_sync(const std::string& topic, const ListenerRef& listener) {
  assertSynchronized();
  HVU_LOG_STREAM(fLogger, kLevel) << "Unregistering from topic:" << topic;
  auto found = fListeners.find(topic);
  if (found == fListeners.end()) return;
  std::vector<ListenerRef>& list = found->second;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ListenerRef& e) { return refersTo(e, listener); }),
             list.end());
  if (!list.empty()) return;
  fListeners.erase(found);
  HVU_LOG_STREAM(fLogger, kLevel) << "Stop listening to topic:" << topic;
  auto enabled = std::find(fEnabledTopics.begin(), fEnabledTopics.end(), topic);
  if (enabled != fEnabledTopics.end()) {
    fEnabledTopics.erase(enabled);
    if (fPushManager) fPushManager->setEnabledTopics(fEnabledTopics);
  }
}

std::vector<PushController::ListenerRef> PushController::listenersOf(const std::string& topic) const {
  auto found = fListeners.find(topic);
  return found == fListeners.end() ? std::vector<ListenerRef>{} : found->second;
}

void PushController::handlePushMessage(const std::string& topic, const hvu::ts::TsTypeSharedRef& payload) {
  assertSynchronized();
  HVU_LOG(fLogger, kLevel, "Incoming push message");
  if (fListeners.find(topic) == fListeners.end()) {
    HVU_LOG(fLogger, kLevel, "No one registerd for topic.");
    return;
  }
  // A copy: listeners may register and unregister while they are called.
  for (const ListenerRef& e : listenersOf(topic)) {
    if (std::shared_ptr<PushMessageListenerInterface> l = e.lock()) l->handlePushMessage(topic, payload);
  }
}

void PushController::handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic) {
  assertSynchronized();
  HVU_LOG(fLogger, kLevel, "Push Token changed");
  if (fListeners.find(topic) == fListeners.end()) {
    HVU_LOG(fLogger, kLevel, "No one registerd for topic.");
    return;
  }
  for (const ListenerRef& e : listenersOf(topic)) {
    if (std::shared_ptr<PushMessageListenerInterface> l = e.lock()) l->handleTokenUpdate(token, topic);
  }
}

}  // namespace push
