#include "Source/WdVemoServer/WdVemoServerEntitlementsTracker.h"

// Only counts for now; the per-process records and their metric submission come with the
// metrics service.

std::shared_ptr<WdVemoServerEntitlementsTracker> WdVemoServerEntitlementsTracker::create(
    dispatch::QueueRef serverQueue) {
  return std::shared_ptr<WdVemoServerEntitlementsTracker>(
      new WdVemoServerEntitlementsTracker(std::move(serverQueue)));
}

void WdVemoServerEntitlementsTracker::addFailedApiCall(const std::string&, pid_t, const std::string&) {
  ++fFailedApiCalls;
}

void WdVemoServerEntitlementsTracker::addFailedNotification(int32_t, pid_t, const std::string&) {
  ++fFailedNotifications;
}

void WdVemoServerEntitlementsTracker::clientClosed(pid_t) { ++fClosedClients; }
