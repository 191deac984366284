#include "Source/CarrierBundles/CarrierBundleInterface.h"

#include <mutex>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/DaemonUtilities.h"

const char* const kBuiltInBundleVersionsUrl = WD_BUNDLE_VERSIONS_URL;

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

namespace {
std::mutex gLookupLock;
CarrierBundleInterface::LookupForTesting* gLookup = new CarrierBundleInterface::LookupForTesting;  // never freed
}  // namespace

std::shared_ptr<CarrierBundleInterface> CarrierBundleInterface::instance() {
  static std::shared_ptr<CarrierBundleInterface>* interface =
      new std::shared_ptr<CarrierBundleInterface>(std::make_shared<CarrierBundleInterface>());  // never freed
  return *interface;
}

BundleLookupResult CarrierBundleInterface::lookupBundle(TsDictionaryRef criteria) {
  LookupForTesting lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupLock);
    lookup = *gLookup;
  }
  return lookup ? lookup(criteria) : BundleLookupResult{};
}

void CarrierBundleInterface::setLookupForTesting(LookupForTesting lookup) {
  std::lock_guard<std::mutex> lock(gLookupLock);
  *gLookup = std::move(lookup);
}

void CarrierBundleInterface::resetCarrierBundle() {}

void CarrierBundleInterface::checkForBundleUpdate() {}

std::string CarrierBundleInterface::copyOTAServerOverrideUrl() {
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      TsPreferencesCopyValue(TSSTR("VersionsURL"), TSSTR("com.vorlane.wendmire.device_specific_nobackup"),
                             kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  if (hvu::ts::isA<TsStringRef>(value.get())) return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
  return kBuiltInBundleVersionsUrl;
}

void CarrierBundleInterface::setOTAServerOverrideUrl(const std::optional<std::string>& url) {
  hvu::ts::TsTypeSharedRef value;
  if (url) value = hvu::ts::TsTypeSharedRef::adopt(TsStringCreateWithStdString(*url));
  TsPreferencesSetValue(TSSTR("VersionsURL"), value.get(), TSSTR("com.vorlane.wendmire.device_specific_nobackup"),
                        kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsPreferencesSynchronize(TSSTR("com.vorlane.wendmire.device_specific_nobackup"), kTsPreferencesCurrentUser,
                           kTsPreferencesAnyHost);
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
