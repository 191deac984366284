#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"

#include "Source/Base/InstallableInstance.h"

namespace {

class StandIn final : public MaxDataRateManager {
 public:
  int64_t getMaxDataRate() override { return 0; }
  std::vector<int64_t> getAvailableDataRates() override { return {}; }
  bool setMaxDataRate(int64_t) override { return false; }
};

InstallableInstance<MaxDataRateManager, StandIn>& slot() {
  static auto* s = new InstallableInstance<MaxDataRateManager, StandIn>;  // never destroyed: used from any thread at exit
  return *s;
}

}  // namespace

std::shared_ptr<MaxDataRateManager> MaxDataRateManager::getInstance() { return slot().get(); }

void MaxDataRateManager::install(std::shared_ptr<MaxDataRateManager> manager) { slot().install(std::move(manager)); }
