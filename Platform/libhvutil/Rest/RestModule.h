#pragma once
// The client side of the REST bus: one per module, on the module's own queue.
//
//   fRest = std::make_unique<hvu::RestModule>(fQueue, "SystemObserver");
//   fRest->connect(WdRestServer::getEndpoint());          // null object: stays unconnected
//   fRest->setProperty("/wd/props/battery_saver_mode", vemo::makeBool(true));
//   fRest->observeProperty("/wd/props/rs_mode", [this](const vemo::object& v) { ... });
//
// Observers run on the module's queue, in the order the updates reached the server. Observing a
// value-keeping path delivers its current value first. Operations before `connect` are kept
// (observations are registered at connect) or dropped (sets and gets); nothing blocks.
//
// Every operation may be called from any thread.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Vemo/VemoObject.h"

namespace hvu {

class RestModule {
 public:
  using Observer = std::function<void(const vemo::object& value)>;

  RestModule(dispatch::QueueRef queue, std::string name);
  // Closes the connection. Made on its queue (or with that queue idle), no observer runs after it.
  ~RestModule();
  RestModule(const RestModule&) = delete;
  RestModule& operator=(const RestModule&) = delete;

  // Takes over `connection` (a client connection to the REST listener). Anything but a
  // connection leaves the module unconnected and answers false.
  bool connect(const vemo::object& connection);
  bool isConnected() const;
  void disconnect();

  const std::string& getName() const;
  const dispatch::QueueRef& getQueue() const;

  // No answer is awaited.
  void setProperty(const std::string& path, const vemo::object& value);
  void observeProperty(const std::string& path, Observer observer);
  // Events are observed like properties; their resources keep no value.
  void observeEvent(const std::string& path, Observer observer);
  void stopObserving(const std::string& path);
  // `done` runs on the module's queue with the value at `path` (the null object when there is
  // none, or when the module is not connected or the connection failed).
  void getProperty(const std::string& path, std::function<void(const vemo::object& value)> done);

  struct State;

 private:
  std::shared_ptr<State> fState;
};

}  // namespace hvu
