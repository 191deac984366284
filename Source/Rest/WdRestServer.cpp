#include "Source/Rest/WdRestServer.h"

#include <mutex>

#include "Source/ServiceManager.h"

// Stand-in until the REST server is built: it serves nothing, but takes part in the life cycle
// as the real one does: bootstrap work on its queue under the bootstrap group, shutdown work
// under the stage's notify group.

namespace {
std::mutex gLock;
std::shared_ptr<WdRestServer>* gServer = nullptr;  // never freed
}  // namespace

WdRestServer::WdRestServer() : SharedSynchronizable("WdRestServer") {}
WdRestServer::~WdRestServer() = default;

void WdRestServer::instantiate() {
  std::shared_ptr<WdRestServer> server;
  {
    std::lock_guard<std::mutex> held(gLock);
    if (gServer) return;
    gServer = new std::shared_ptr<WdRestServer>(make_shared_ptr(new WdRestServer));
    server = *gServer;
  }
  ServiceManager::instance()->registerService(
      std::make_unique<ServiceManager::FullService<WdRestServer>>(server));
}

std::shared_ptr<WdRestServer> WdRestServer::getInstance() {
  std::lock_guard<std::mutex> held(gLock);
  return gServer ? *gServer : nullptr;
}

void WdRestServer::bootstrap(GroupHold hold) {
  execute([hold]() mutable { hold.reset(); });
}

void WdRestServer::shutdown(uint8_t, ShutdownStageGroups& groups) {
  execute([hold = groups.holdNotify()]() mutable { hold.reset(); });
}
