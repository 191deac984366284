#pragma once
// The REST property and event server: one per process, serving "/wd/props/..." and
// "/wd/events/..." to the clients' REST modules.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/SharedSynchronizable.h"

class GroupHold;
class ShutdownStageGroups;

class WdRestServer : public hvu::SharedSynchronizable<WdRestServer> {
 public:
  // Creates the server when absent and registers it with the service manager (stage 1).
  static void instantiate();
  static std::shared_ptr<WdRestServer> getInstance();  // null before instantiate

  // The service adapter's side (ServiceManager::FullService<WdRestServer>).
  std::string getName() const { return "WdRestServer"; }
  std::vector<uint8_t> getShutdownStages() const { return {1}; }
  void bootstrap(GroupHold hold);
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  ~WdRestServer() override;

 private:
  WdRestServer();
};
