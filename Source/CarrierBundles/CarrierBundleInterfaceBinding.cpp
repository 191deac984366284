// The carrier-bundle interface's way to the daemon's one bundle handler: each operation hops onto
// the handler's queue, waiting for synchronous answers.

#include <memory>
#include <type_traits>
#include <utility>

#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/CarrierBundleHandler.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierBundles/SimulatedSim.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

class HandlerAccess final : public CarrierBundleHandlerAccess {
 public:
  explicit HandlerAccess(std::shared_ptr<CarrierBundleHandler> handler)
      : fHandler(std::move(handler)), fSimulatedSim(SimulatedSim::createIfInternal(fHandler)) {}

  BundleLookupResult lookupBundle(TsDictionaryRef criteria) override {
    hvu::ts::TsSharedRef<TsDictionaryRef> held(criteria);
    return sync("lookupBundle", [&] { return fHandler->lookupBundleWithEquivalents_sync(BundleType::kCarrier, held.get()); });
  }
  void resetCarrierBundle() override {
    fHandler->execute([h = fHandler.get()] { h->resetCarrierBundle_sync(); });
  }
  void checkForBundleUpdate() override {
    fHandler->execute([h = fHandler.get()] {
      h->setUpdateTrigger_sync(CheckBundleUpdateUpon::kTimerNow, BundleUpdateCheckTrigger::kUser);
    });
  }
  std::string getActiveCarrierBundlePath() override {
    return sync("getActiveCarrierBundlePath", [] { return getBundleLinkPath(BundleType::kCarrier); });
  }
  BundleTechnologyType getCarrierBundleTechnologyType() override {
    return sync("getCarrierBundleTechnologyType",
                [&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier).fTechnologyType; });
  }
  std::optional<std::string> copyCarrierBundleName() override {
    return sync("copyCarrierBundleName", [&] { return fHandler->copyBundleName(BundleType::kCarrier); });
  }
  std::optional<std::string> copyActiveCarrierBundleName() override {
    return sync("copyActiveCarrierBundleName", [&] {
      return fHandler->copyBundleName(fHandler->radioSimMode() == RadioSimMode::kModeTwo ? BundleType::kCarrier_2
                                                                                          : BundleType::kCarrier);
    });
  }
  BundleMatchInfo getCarrierBundleMatchInfo() override {
    return sync("getCarrierBundleMatchInfo", [&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier); });
  }
  BundleMatchInfo getSecondaryCarrierBundleMatchInfo() override {
    return sync("getSecondaryCarrierBundleMatchInfo", [&] { return fHandler->getBundleMatchInfo(BundleType::kCarrier_2); });
  }
  std::string getCarrierFile(BundleType type) override {
    return sync("getCarrierFile", [&] { return fHandler->copyCarrierFile(type); });
  }

 private:
  template <typename F>
  auto sync(const char* operation, F&& work) -> std::invoke_result_t<F&> {
    ZIV_ASSERT_MSG("CarrierBundleInterface", !fHandler->isSynchronized(),
                   "CarrierBundleInterface::%s: called on the bundle handler's queue, it would wait on itself",
                   operation);
    return fHandler->executeSync(std::forward<F>(work));
  }

  std::shared_ptr<CarrierBundleHandler> fHandler;
  std::shared_ptr<SimulatedSim> fSimulatedSim;
};

std::shared_ptr<CarrierBundleHandlerAccess> makeHandlerAccess() {
  return std::make_shared<HandlerAccess>(CarrierBundleHandler::create());
}

}  // namespace

std::shared_ptr<CarrierBundleHandlerAccess> makeCarrierBundleHandlerAccess(std::shared_ptr<CarrierBundleHandler> handler) {
  return std::make_shared<HandlerAccess>(std::move(handler));
}

namespace {

const bool kBound = [] {
  CarrierBundleInterface::bindHandlerMaker(&makeHandlerAccess);
  return true;
}();

}  // namespace
