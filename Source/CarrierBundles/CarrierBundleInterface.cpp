#include "Source/CarrierBundles/CarrierBundleInterface.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"

const char* const kBuiltInBundleVersionsUrl = WD_BUNDLE_VERSIONS_URL;

namespace {

std::string linkInLibrary(const char* name) {
  const char* home = _GetMobileUserDirectory();
  return std::string(home != nullptr ? home : "") + "/Library/" + name;
}

std::mutex gCarrierBundlePathLock;
std::optional<std::string>* gCarrierBundlePath = new std::optional<std::string>;  // never freed

std::mutex gLookupLock;
CarrierBundleInterface::LookupForTesting* gLookup = new CarrierBundleInterface::LookupForTesting;  // never freed

// Constant-initialised: a binding made by another unit's static initialiser is never lost.
std::atomic<CarrierBundleInterface::HandlerMaker> gHandlerMaker{nullptr};

}  // namespace

std::string CarrierBundleInterface::getDefaultBundlePath() { return linkInLibrary(kDefaultBundleLinkName); }

std::string CarrierBundleInterface::getCarrierBundlePath() {
  {
    std::lock_guard<std::mutex> lock(gCarrierBundlePathLock);
    if (*gCarrierBundlePath) return **gCarrierBundlePath;
  }
  return linkInLibrary(kCarrierBundleLinkName);
}

void CarrierBundleInterface::setCarrierBundlePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(gCarrierBundlePathLock);
  *gCarrierBundlePath = path;
}

void CarrierBundleInterface::bindHandlerMaker(HandlerMaker maker) { gHandlerMaker.store(maker); }

std::shared_ptr<CarrierBundleInterface> CarrierBundleInterface::create() {
  HandlerMaker maker = gHandlerMaker.load();
  return std::make_shared<CarrierBundleInterface>(maker ? maker() : nullptr);
}

CarrierBundleInterface::CarrierBundleInterface(std::shared_ptr<CarrierBundleHandlerAccess> handler)
    : fHandler(std::move(handler)) {}

BundleLookupResult CarrierBundleInterface::lookupBundle(TsDictionaryRef criteria) {
  LookupForTesting lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupLock);
    lookup = *gLookup;
  }
  if (lookup) return lookup(criteria);
  return fHandler ? fHandler->lookupBundle(criteria) : BundleLookupResult{};
}

void CarrierBundleInterface::setLookupForTesting(LookupForTesting lookup) {
  std::lock_guard<std::mutex> lock(gLookupLock);
  *gLookup = std::move(lookup);
}

void CarrierBundleInterface::resetCarrierBundle() {
  if (fHandler) fHandler->resetCarrierBundle();
}

void CarrierBundleInterface::checkForBundleUpdate() {
  if (fHandler) fHandler->checkForBundleUpdate();
}

std::string CarrierBundleInterface::getActiveCarrierBundlePath() {
  return fHandler ? fHandler->getActiveCarrierBundlePath() : getCarrierBundlePath();
}

BundleTechnologyType CarrierBundleInterface::getCarrierBundleTechnologyType() {
  return fHandler ? fHandler->getCarrierBundleTechnologyType() : kBundleTechnologyTypeUnknown;
}

std::optional<std::string> CarrierBundleInterface::copyCarrierBundleName() {
  return fHandler ? fHandler->copyCarrierBundleName() : std::nullopt;
}

std::optional<std::string> CarrierBundleInterface::copyActiveCarrierBundleName() {
  return fHandler ? fHandler->copyActiveCarrierBundleName() : std::nullopt;
}

BundleMatchInfo CarrierBundleInterface::getCarrierBundleMatchInfo() {
  return fHandler ? fHandler->getCarrierBundleMatchInfo() : BundleMatchInfo{};
}

BundleMatchInfo CarrierBundleInterface::getSecondaryCarrierBundleMatchInfo() {
  return fHandler ? fHandler->getSecondaryCarrierBundleMatchInfo() : BundleMatchInfo{};
}

std::string CarrierBundleInterface::getCarrierFile(BundleType type) {
  return fHandler ? fHandler->getCarrierFile(type) : std::string();
}

bool isMandatoryVerifyBundle() {
  auto value = hvu::ts::TsTypeSharedRef::adopt(carrierSettings().copyValue(
      TSSTR("com.vorlane.carrier.data"), TSSTR("MandatoryVerify"), nullptr, false));
  if (!hvu::ts::isA<TsDictionaryRef>(value.get())) return false;
  const std::optional<std::string> name = CarrierBundleInterface::instance()->copyActiveCarrierBundleName();
  if (!name) return false;
  TsTypeRef sims = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(value.get()), "SIMs");
  if (!hvu::ts::isA<TsArrayRef>(sims)) return false;
  auto wanted = hvu::ts::makeTsStringFromStdString(*name);
  auto list = static_cast<TsArrayRef>(sims);
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    TsTypeRef entry = TsArrayGetValueAtIndex(list, i);
    if (hvu::ts::isA<TsStringRef>(entry) && TsEqual(entry, wanted.get())) return true;
  }
  return false;
}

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
