#pragma once
// The keep-alive controller of the Wi-Fi data path: one scheduler per data context, which the
// tech data driver creates and releases as APN records come and go, and the contexts start, stop,
// grow and shrink.
//
//   auto keepAlive = TechKeepAliveInterface::create(4);   // the data service controller, once
//   keepAlive->createScheduler(0);                          // posted to the controller's queue
//   keepAlive->startKeepAlive(0);                           // "TechKeepAlive"(0) fires when due
//
// The Wi-Fi data path binds the real controller (wd_wifi, bindMaker). Unbound, create makes a
// stand-in that keeps no scheduler and records each call on the caller's thread, in the
// packet-data stand-ins' record ("TechKeepAliveController::<call>(<context>)", marked when it did
// not run on the data service controller's queue).

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/libhvutil/SharedSynchronizable.h"

class TechKeepAliveInterface : public hvu::SharedSynchronizable<TechKeepAliveInterface> {
 public:
  // The controller of `contextCount` contexts: the bound maker's, else the stand-in.
  static std::shared_ptr<TechKeepAliveInterface> create(int32_t contextCount);
  using Maker = std::shared_ptr<TechKeepAliveInterface> (*)(int32_t contextCount);
  static void bindMaker(Maker maker);  // null restores the stand-in
  // The stand-in itself, for tests of a bound library that read the record.
  static std::shared_ptr<TechKeepAliveInterface> createStandIn(int32_t contextCount);

  // Each takes a context ID; the real controller only posts the work to its queue.
  virtual void createScheduler(int32_t contextId) = 0;
  virtual void releaseScheduler(int32_t contextId) = 0;
  virtual void startKeepAlive(int32_t contextId) = 0;
  virtual void stopKeepAlive(int32_t contextId) = 0;
  virtual void growKeepAliveInterval(int32_t contextId) = 0;
  virtual void shrinkKeepAliveInterval(int32_t contextId) = 0;
  ~TechKeepAliveInterface() override = default;

 protected:
  explicit TechKeepAliveInterface(std::string queueName) : SharedSynchronizable(std::move(queueName)) {}
};
