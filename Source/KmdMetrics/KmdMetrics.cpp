#include "Source/KmdMetrics/KmdMetrics.h"

#include <mutex>
#include <utility>

// Stand-in until the metrics connection is built: a connection object that talks to no service.

namespace kmd {

namespace {
std::mutex gLock;
std::shared_ptr<KmdServerConnection>* gKmdServerConnection = nullptr;  // never freed
}  // namespace

void KmdServerConnection::RegisterQueriableMetricCallbackForLogging(LoggingProfileCallback callback) {
  fLoggingCallback = std::move(callback);
}

namespace metrics {

void initKmdMetrics(uint32_t) {
  std::lock_guard<std::mutex> held(gLock);
  if (!gKmdServerConnection) {
    gKmdServerConnection =
        new std::shared_ptr<KmdServerConnection>(std::make_shared<KmdServerConnection>());
  }
}

std::shared_ptr<KmdServerConnection> getServerConnection() {
  std::lock_guard<std::mutex> held(gLock);
  return gKmdServerConnection ? *gKmdServerConnection : nullptr;
}

// Nothing to submit to without a service.
void submitAPSleepState(int) {}

}  // namespace metrics
}  // namespace kmd
