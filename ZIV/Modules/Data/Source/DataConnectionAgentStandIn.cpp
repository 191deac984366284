// The network agents' stand-in: no network-agent service exists on this system yet.
#include <utility>

#include "ZIV/Modules/Data/Includes/DataConnectionAgentInterface.h"
#include "ZIV/Modules/Data/Includes/DataStandIns.h"

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

class DataConnectionAgentStandIn final : public DataConnectionAgentInterface {
 public:
  void updateAgentState(bool active, bool available, const std::string& interfaceName) override {
    recordControllerStandInCall(std::string("updateAgentState(") + text(active) + ", " + text(available) + ", " +
                                interfaceName + ")");
  }
  void handleStartFailure() override { recordControllerStandInCall("handleStartFailure()"); }
  std::string description() const override { return kDataConnectionAgentStandInDescription; }
};

}  // namespace

std::unique_ptr<DataConnectionAgentInterface> DataConnectionAgentInterface::create(DataConnectionType type,
                                                                                   const std::string& loggerName,
                                                                                   dispatch::QueueRef queue) {
  recordControllerStandInCall("DataConnectionAgentInterface::create(" + std::to_string(type) + ", " + loggerName +
                              ", " + (queue ? queue->label() : std::string("null")) + ")");
  return std::make_unique<DataConnectionAgentStandIn>();
}
