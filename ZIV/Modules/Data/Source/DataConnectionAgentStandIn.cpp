// The network agents' stand-in: the default until the packet-data platform binds its agents.
#include <atomic>
#include <utility>

#include "ZIV/Modules/Data/Includes/DataConnectionAgentInterface.h"
#include "ZIV/Modules/Data/Includes/DataStandIns.h"

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

// Acts on nothing: state updates and start failures are only recorded as text, while an
// availability change leaves no record.
class DataConnectionAgentStandIn final : public DataConnectionAgentInterface {
 public:
  // The record reads like the call, for example "updateAgentState(false, true, pdp_ip0)".
  void updateAgentState(bool active, bool available, const std::string& interfaceName) override {
    recordControllerStandInCall(std::string("updateAgentState(") + text(active) + ", " + text(available) + ", " +
                                interfaceName + ")");
  }
  void handleStartFailure() override { recordControllerStandInCall("handleStartFailure()"); }
  std::string dumpState() const override { return kDataConnectionAgentStandInDescription; }
  void handleInterfaceAvailabilityChanged(bool) override {}
};

// Constant-initialised: a binding made by another unit's static initialiser is never overwritten.
std::atomic<DataConnectionAgentInterface::Maker> gMaker{nullptr};

}  // namespace

// Affects later create calls only; objects already made keep their kind. Binding null brings back
// the recording object.
void DataConnectionAgentInterface::bindMaker(Maker maker) { gMaker.store(maker); }

std::unique_ptr<DataConnectionAgentInterface> DataConnectionAgentInterface::create(DataConnectionType type,
                                                                                   const std::string& loggerName,
                                                                                   dispatch::QueueRef queue) {
  // The maker is loaded once, so the pointer tested is the one called even if bindMaker runs on
  // another thread.
  if (Maker maker = gMaker.load()) return maker(type, loggerName, std::move(queue));
  // A null queue is accepted here and recorded as "null". The type is recorded as its number, and
  // the object returned keeps neither type, name nor queue.
  recordControllerStandInCall("DataConnectionAgentInterface::create(" + std::to_string(type) + ", " + loggerName +
                              ", " + (queue ? queue->label() : std::string("null")) + ")");
  return std::make_unique<DataConnectionAgentStandIn>();
}
