/*
 * Connects one module to the REST server: property sets, observer registrations and questions go
 * out, while notifications and the server's own GETs come in. The state lives in a shared State
 * block that the connection's event handler holds only weakly, so a late event finds nothing once
 * the module is gone. Outgoing calls change the maps under the lock, release it, and then send
 * over a copy of the connection. Incoming events run on the module's queue through handleEvent.
 * Observations are remembered across connections, and connect registers them again.
 */
#include "Platform/libhvutil/Rest/RestModule.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Vemo/VemoConnection.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Rest/RestMessage.h"

namespace hvu {

struct RestModule::State {
  State(dispatch::QueueRef q, std::string n) : queue(std::move(q)), name(std::move(n)) {}

  const dispatch::QueueRef queue;
  const std::string name;

  // Guards what follows; never held while an observer runs or a message is sent.
  mutable std::mutex lock;
  // The null object while unconnected. It is replaced by connect and cleared by disconnect or by
  // an error event.
  vemo::connection connection;
  // Keyed by the path exactly as the caller wrote it. A key present here has at least one
  // observer, because stopObserving erases the whole entry.
  std::map<std::string, std::vector<Observer>> observers;
  std::map<std::string, vemo::object> published;  // what a GET from the server answers

  // Hands out a copy so that the caller can send after the lock is released.
  vemo::connection currentConnection() const {
    std::lock_guard<std::mutex> held(lock);
    return connection;
  }
  // Without a connection the message is dropped, not queued.
  void send(std::string_view operation, const std::string& path, const vemo::object& value) const {
    vemo::connection c = currentConnection();
    if (!c.isNull()) c.send(rest::createRestMessage(operation, name, path, value));
  }
  void handleEvent(const vemo::connection& from, const vemo::object& event);
};

namespace {
const StaticLogger& moduleLogger() {
  static const StaticLogger* logger = new StaticLogger("rest");  // never freed
  return *logger;
}
}  // namespace

void RestModule::State::handleEvent(const vemo::connection& from, const vemo::object& event) {
  if (event.isError()) {
    {
      std::lock_guard<std::mutex> held(lock);
      // After connect replaced connection A by B, a late error from A must not clear B, so only
      // the current connection's identity counts.
      if (connection.identity() != from.identity()) return;  // an older connection
      connection = vemo::connection();
    }
    HVU_LOG(moduleLogger(), 70, "RestModule(%s): connection to the REST server closed", name.c_str());
    return;
  }
  vemo::dict message(event);
  if (!message) return;
  std::string path = rest::getResourcePath(message);
  switch (rest::parseOperation(rest::getOperationName(message))) {
    case rest::Operation::kNotify: {
      // The list is copied so that observers run without the lock and may call observeProperty or
      // stopObserving themselves. An observer removed during this loop still gets the current
      // value.
      std::vector<Observer> list;
      {
        std::lock_guard<std::mutex> held(lock);
        auto it = observers.find(path);
        if (it != observers.end()) list = it->second;
      }
      vemo::object value = message.get_value(rest::kValueKey);
      for (const auto& o : list) o(value);
      break;
    }
    case rest::Operation::kGet: {
      vemo::object value;
      {
        std::lock_guard<std::mutex> held(lock);
        auto it = published.find(path);
        if (it != published.end()) value = it->second;
      }
      // A path never set here is answered with the null object. The reply itself is null when the
      // sender expects none, and then nothing is sent.
      vemo::dict reply = rest::createReplyWithValue(message, value);
      if (reply) from.send(reply);
      break;
    }
    default:
      HVU_LOG(moduleLogger(), 20, "RestModule(%s): ignoring %s for %s", name.c_str(),
              rest::getOperationName(message).c_str(), path.c_str());
      break;
  }
}

RestModule::RestModule(dispatch::QueueRef queue, std::string name)
    : fState(std::make_shared<State>(std::move(queue), std::move(name))) {}

RestModule::~RestModule() { disconnect(); }

// A wrong argument returns before any state is touched, so a connection already in use stays in
// place.
bool RestModule::connect(const vemo::object& connection) {
  if (!connection.isConnection()) {
    HVU_LOG(moduleLogger(), 40, "RestModule(%s): no connection to the REST server; not connected",
            fState->name.c_str());
    return false;
  }
  vemo::connection c(connection);
  // A strong reference here would let the handler keep State alive after the module is destroyed.
  // The lock in the handler keeps it alive just for the length of one event.
  std::weak_ptr<State> weak = fState;
  c.setEventHandler([weak, c](vemo::object event) {
    if (std::shared_ptr<State> s = weak.lock()) s->handleEvent(c, event);
  });
  c.setTargetQueue(fState->queue);
  std::vector<std::string> paths;
  vemo::connection old;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    // The swap and the collecting of paths share one lock. An observer added earlier is in the
    // list, and one added later sends its own push over the new connection. A path pushed twice
    // still gives one registration in PropertyRestResource.
    old = std::exchange(fState->connection, c);
    for (const auto& [path, list] : fState->observers) paths.push_back(path);
  }
  if (!old.isNull()) old.cancel();
  c.resume();
  for (const auto& path : paths) fState->send(rest::kPush, path, vemo::object());
  return true;
}

// Tells whether a connection is held. A peer that closed is noticed only once its error event has
// been handled.
bool RestModule::isConnected() const { return !fState->currentConnection().isNull(); }

void RestModule::disconnect() {
  vemo::connection old;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    old = std::exchange(fState->connection, vemo::connection());
  }
  if (!old.isNull()) old.cancel();
}

const std::string& RestModule::getName() const { return fState->name; }
const dispatch::QueueRef& RestModule::getQueue() const { return fState->queue; }

void RestModule::setProperty(const std::string& path, const vemo::object& value) {
  {
    std::lock_guard<std::mutex> held(fState->lock);
    // Stored even while unconnected: the SET below is then lost, and connect does not repeat it,
    // but a later GET from the server finds the value.
    fState->published[path] = value;
  }
  fState->send(rest::kSet, path, value);
}

void RestModule::observeProperty(const std::string& path, Observer observer) {
  bool first;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    auto& list = fState->observers[path];
    first = list.empty();
    list.push_back(std::move(observer));
  }
  // One registration per path: the server sends each update once, for every local observer.
  if (first) fState->send(rest::kPush, path, vemo::object());
}

void RestModule::observeEvent(const std::string& path, Observer observer) {
  observeProperty(path, std::move(observer));
}

// Removes every local observer of the path at once. A path that was not observed sends no pop.
void RestModule::stopObserving(const std::string& path) {
  bool known;
  {
    std::lock_guard<std::mutex> held(fState->lock);
    known = fState->observers.erase(path) > 0;
  }
  if (known) fState->send(rest::kPop, path, vemo::object());
}

void RestModule::getProperty(const std::string& path, std::function<void(const vemo::object& value)> done) {
  vemo::connection c = fState->currentConnection();
  if (c.isNull()) {
    // Goes through the queue so that `done` does not run inside the caller's own call.
    fState->queue->async([done = std::move(done)] { done(vemo::object()); });
    return;
  }
  c.sendWithReply(rest::createRestMessage(rest::kGet, fState->name, path, vemo::object()), fState->queue,
                  [done = std::move(done)](vemo::object reply) { done(rest::getReplyValue(reply)); });
}

}  // namespace hvu
