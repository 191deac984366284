#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"

#include "Source/Base/InstallableInstance.h"

namespace {

class StandIn final : public CapabilitiesHandler {
 public:
  AgentCapability getAgentCapability() override { return {}; }
  void setAgentCapability(bool) override {}
};

InstallableInstance<CapabilitiesHandler, StandIn>& slot() {
  static auto* s = new InstallableInstance<CapabilitiesHandler, StandIn>;  // never destroyed: used from any thread at exit
  return *s;
}

}  // namespace

std::shared_ptr<CapabilitiesHandler> CapabilitiesHandler::instance() { return slot().get(); }

void CapabilitiesHandler::install(std::shared_ptr<CapabilitiesHandler> handler) { slot().install(std::move(handler)); }
