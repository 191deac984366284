#include "Source/CarrierBundles/CarrierBundleInterface.h"

#include "Source/CarrierBundles/BundleChangeType.h"

namespace {

// The mobile user's home folder on the device. Replace with _GetMobileUserDirectory once the
// daemon utilities provide it.
constexpr const char* kMobileUserHome = "/var/mobile";

}  // namespace

std::string CarrierBundleInterface::getDefaultBundlePath() {
  return std::string(kMobileUserHome) + "/Library/CarrierDefault.bundle";
}

const char* asString(BundleChangeType type) {
  switch (type) {
    case kBundleChangeTypeUnknown: return "kBundleChangeTypeUnknown";
    case kBundleChangeTypeNoChange: return "kBundleChangeTypeNoChange";
    case kBundleChangeTypeUpdate: return "kBundleChangeTypeUpdate";
    case kBundleChangeTypeCarrierChange: return "kBundleChangeTypeCarrierChange";
    case kBundleChangeTypeInitialSetUp: return "kBundleChangeTypeInitialSetUp";
    case kBundleChangeTypeOverrideSwitch: return "kBundleChangeTypeOverrideSwitch";
    case kBundleChangeTypeSetupError: return "kBundleChangeTypeSetupError";
  }
  return "Could not determine the change type";
}
