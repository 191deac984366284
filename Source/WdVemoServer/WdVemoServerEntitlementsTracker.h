#pragma once
// Counts refused requests and event registrations per client process, for metrics.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"

class WdVemoServerEntitlementsTracker {
 public:
  // Lives on the request server's queue.
  static std::shared_ptr<WdVemoServerEntitlementsTracker> create(dispatch::QueueRef serverQueue);

  void addFailedApiCall(const std::string& request, pid_t pid, const std::string& procName);
  void addFailedNotification(int32_t event, pid_t pid, const std::string& procName);
  void clientClosed(pid_t pid);

  // Counts so far (for tests and state dumps).
  size_t failedApiCalls() const { return fFailedApiCalls; }
  size_t failedNotifications() const { return fFailedNotifications; }
  size_t closedClients() const { return fClosedClients; }

 private:
  explicit WdVemoServerEntitlementsTracker(dispatch::QueueRef q) : fQueue(std::move(q)) {}
  dispatch::QueueRef fQueue;
  size_t fFailedApiCalls = 0;
  size_t fFailedNotifications = 0;
  size_t fClosedClients = 0;
};
