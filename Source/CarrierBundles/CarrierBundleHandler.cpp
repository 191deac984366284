#include "Source/CarrierBundles/CarrierBundleHandler.h"

#include <utility>

#include "Source/KmdMetrics/BundleMetrics.h"

std::shared_ptr<CarrierBundleHandler> CarrierBundleHandler::create() { return make_shared_ptr(new CarrierBundleHandler); }

void CarrierBundleHandler::start() {
  execute([this] {
    if (fStarted) return;
    fStarted = true;
    registerBundleMetrics(shared_from_this());
  });
}

void CarrierBundleHandler::setBundle(BundleType type, BundleFile file) {
  execute([this, type, file = std::move(file)]() mutable { fBundles[type] = std::move(file); });
}

void CarrierBundleHandler::setNextUpdateCheck(std::optional<TsAbsoluteTime> when) {
  execute([this, when] { fNextUpdateCheck = when; });
}
