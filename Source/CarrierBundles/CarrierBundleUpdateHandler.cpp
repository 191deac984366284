#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"

#include <mutex>

namespace {

std::mutex gCheckLock;
BundleUpdateCheckForTesting gCheck;

}  // namespace

std::shared_ptr<CarrierBundleUpdateHandler> CarrierBundleUpdateHandler::create(TsDictionaryRef criteria,
                                                                               BundleUpdateCheckTrigger trigger) {
  return std::shared_ptr<CarrierBundleUpdateHandler>(new CarrierBundleUpdateHandler(criteria, trigger));
}

BundleUpdateResults CarrierBundleUpdateHandler::checkForUpdate() {
  BundleUpdateCheckForTesting check;
  {
    std::lock_guard<std::mutex> lock(gCheckLock);
    check = gCheck;
  }
  // Called outside the lock, so a held check does not hold up setting another.
  return check ? check(fCriteria, fTrigger) : BundleUpdateResults{};
}

void setBundleUpdateCheckForTesting(BundleUpdateCheckForTesting check) {
  std::lock_guard<std::mutex> lock(gCheckLock);
  gCheck = std::move(check);
}
