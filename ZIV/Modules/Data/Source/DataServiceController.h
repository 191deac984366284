#pragma once
// The packet-data controller, in its first form: it exists so that the daemon's shutdown counts
// it in stage 1, and does nothing yet. It is not a DataServiceInterface, so the radio module's
// data service stays null and no caller starts using data operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ShutdownStageGroups;

class DataServiceController {
 public:
  // The process-wide controller, made and registered with the service manager on the first
  // call; later calls return the same one.
  static std::shared_ptr<DataServiceController> create();

  // The service adapter's side.
  std::string getName() const { return "DataServiceController"; }
  std::vector<uint8_t> getShutdownStages() const { return {1}; }
  void shutdown(uint8_t, ShutdownStageGroups&) {}

 private:
  DataServiceController() = default;
};
