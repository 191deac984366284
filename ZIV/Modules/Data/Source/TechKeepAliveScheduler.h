#pragma once
// Keeps one data context's tunnel alive: a persistent-connection manager of its own (service
// "TechKeepAlive-<context>") says when a keep-alive is due, and the scheduler fires
// "TechKeepAlive" with the context ID. Made, used and destroyed on the keep-alive controller's
// queue, which is also the manager's delegate queue. Logs on the data module's logger.

#include <cstdint>
#include <memory>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tenacor/Tenacor.h"

class TechKeepAliveScheduler final : public tenacor::ConnectionManager::Delegate {
 public:
  TechKeepAliveScheduler(int32_t contextId, dispatch::QueueRef delegateQueue, double maxInterval);
  ~TechKeepAliveScheduler() override;  // releases the manager: no event reaches it afterwards
  TechKeepAliveScheduler(const TechKeepAliveScheduler&) = delete;
  TechKeepAliveScheduler& operator=(const TechKeepAliveScheduler&) = delete;

  void startKeepAlive();
  void stopKeepAlive();
  void growKeepAliveInterval();
  void shrinkKeepAliveInterval();
  // The manager's event, on the delegate queue.
  void connectionManagerEvent(int32_t event) override;

  const int32_t contextID;

 private:
  std::unique_ptr<tenacor::ConnectionManager> fManager;
};
