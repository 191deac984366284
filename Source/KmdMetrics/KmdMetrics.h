#pragma once
// The connection to the wireless-diagnostics metrics service.

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Tessaline/TsDictionary.h"

namespace kmd {

class KmdServerConnection {
 public:
  using LoggingProfileCallback = std::function<void(TsDictionaryRef profile)>;
  // The service's logging profile reaches `callback`.
  void RegisterQueriableMetricCallbackForLogging(LoggingProfileCallback callback);

 private:
  LoggingProfileCallback fLoggingCallback;
};

namespace metrics {

// Creates the process's connection for `component` (once, by main).
void initKmdMetrics(uint32_t component);
// The connection made by initKmdMetrics.
std::shared_ptr<KmdServerConnection> getServerConnection();

// The AP sleep-state metric: 0 about to sleep, 1 powered on, 2 will not sleep.
void submitAPSleepState(int state);

}  // namespace metrics
}  // namespace kmd
