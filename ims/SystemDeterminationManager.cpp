#include "ims/SystemDeterminationManager.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/TraceFacades.h"

namespace {

std::mutex gClientLock;
IMSClientRef gClient;

class Facade final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return SystemDeterminationManager::getIMSClient() != nullptr; }
  void dumpState(const std::string& reason, const std::string& path) override {
    IMSClientDumpState(SystemDeterminationManager::getIMSClient(), reason, path);
  }
};

const bool kBound = [] {
  static Facade* facade = new Facade;  // never destroyed
  bindImsClientFacade(facade);
  return true;
}();

}  // namespace

IMSClientRef SystemDeterminationManager::getIMSClient() {
  (void)kBound;
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient;
}

void SystemDeterminationManager::setIMSClientForTesting(IMSClientRef client) {
  std::lock_guard<std::mutex> held(gClientLock);
  gClient = std::move(client);
}

void IMSClientDumpState(const IMSClientRef& client, const std::string& reason, const std::string& path) {
  if (!client) return;
  HVU_LOG(makeNamedLogger("SystemDeterminationManager"), 40, "kDumpState: reason '%s', path %s", reason.c_str(),
          path.c_str());
  std::lock_guard<std::mutex> held(client->lock);
  client->dumpStateRequests.push_back({reason, path});
}
