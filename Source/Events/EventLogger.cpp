#include "Source/Events/EventLogger.h"

#include "Source/Base/ModuleLoggers.h"

namespace event {

namespace {

constexpr uint32_t kZivModuleEvt = 6;
constexpr hvu::LogLevel kFiringLevel = 40;

// The "evt" module logger. It is made once: the log server it binds to lives for the whole
// process, and the logger follows level changes by itself, so firing need not build one. Never
// destroyed: events fire from other threads while the process exits.
const hvu::StaticLogger& evtLogger() {
  static const hvu::StaticLogger* logger = new hvu::StaticLogger(makeModuleLogger(kZivModuleEvt));
  return *logger;
}

}  // namespace

bool ZIVEventLogger::isEnabled() { return evtLogger().enabled(kFiringLevel); }

void ZIVEventLogger::logFiring() const {
  HVU_LOG(evtLogger(), kFiringLevel, "Firing event '%s'", fName);
}

void ZIVEventLogger::logFiringWithParams(const std::string& params) const {
  HVU_LOG(evtLogger(), kFiringLevel, "Firing event '%s': with params= %s", fName, params.c_str());
}

}  // namespace event
