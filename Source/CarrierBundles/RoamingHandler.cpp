#include "Source/CarrierBundles/RoamingHandler.h"

#include <mutex>

namespace {

std::mutex gInstalledLock;
std::shared_ptr<RoamingHandler>& installed() {
  static auto* handler = new std::shared_ptr<RoamingHandler>;  // never destroyed: any thread may ask at exit
  return *handler;
}

}  // namespace

RoamingHandler::RoamingHandler() : SharedLoggable("RoamingHandler", "roam") {}

RoamingHandler::~RoamingHandler() = default;

std::shared_ptr<RoamingHandler> RoamingHandler::create() { return make_shared_ptr(new RoamingHandler); }

int32_t RoamingHandler::getRoamingStatus(uint32_t) { return 0; }

std::shared_ptr<RoamingHandler> RoamingHandler::getInstance() {
  {
    std::lock_guard<std::mutex> hold(gInstalledLock);
    if (installed()) return installed();
  }
  return instance();
}

void RoamingHandler::install(std::shared_ptr<RoamingHandler> handler) {
  std::lock_guard<std::mutex> hold(gInstalledLock);
  installed() = std::move(handler);
}
