#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<CapabilitiesHandler::Maker> gMaker{nullptr};

std::mutex& installedLock() {
  static auto* lock = new std::mutex;  // never destroyed: used from any thread at exit
  return *lock;
}
std::shared_ptr<CapabilitiesHandler>& installed() {
  static auto* handler = new std::shared_ptr<CapabilitiesHandler>;  // never destroyed
  return *handler;
}

using Once = hvu::Singleton<CapabilitiesHandler, CapabilitiesHandler, hvu::PthreadMutexGuardPolicy<CapabilitiesHandler>>;

}  // namespace

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::instance() {
  {
    std::lock_guard<std::mutex> held(installedLock());
    if (installed()) return installed();
  }
  return Once::instance();
}

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::create() {
  Maker maker = gMaker.load();
  if (!maker) return nullptr;
  std::shared_ptr<CapabilitiesHandler> handler = make_shared_ptr(maker());
  handler->bootstrap();
  return handler;
}

void CapabilitiesHandler::install(std::shared_ptr<CapabilitiesHandler> handler) {
  std::lock_guard<std::mutex> held(installedLock());
  installed() = std::move(handler);
}

void CapabilitiesHandler::bindMaker(Maker maker) { gMaker.store(maker); }

const char* asString(WdCallSourceMode mode) {
  switch (mode) {
    case kWdCallSourceModeNormal: return "WdCallSourceMode::kWdCallSourceModeNormal";
    case kWdCallSourceModeRelay: return "WdCallSourceMode::kWdCallSourceModeRelay";
  }
  return "Unknown";
}
