#include "Source/CarrierBundles/CarrierBundleInterface.h"

#include <mutex>

#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/DaemonUtilities.h"

std::string CarrierBundleInterface::getDefaultBundlePath() {
  const char* home = _GetMobileUserDirectory();
  return std::string(home != nullptr ? home : "") + "/Library/CarrierDefault.bundle";
}

namespace {
std::mutex gCarrierBundlePathLock;
std::string* gCarrierBundlePath = new std::string;  // never freed
}  // namespace

std::string CarrierBundleInterface::getCarrierBundlePath() {
  std::lock_guard<std::mutex> lock(gCarrierBundlePathLock);
  return *gCarrierBundlePath;
}

void CarrierBundleInterface::setCarrierBundlePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(gCarrierBundlePathLock);
  *gCarrierBundlePath = path;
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
