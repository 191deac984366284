#include "ZIV/Modules/Registration/Includes/Common/IsoMccCache.h"

#include <cstdio>
#include <optional>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/Events/CarrierBundleEvents.h"

namespace {

using hvu::ts::TsDictionarySharedRef;

// Each loader reads its table afresh from the folder the default bundle has at the time.
TsDictionarySharedRef readTable(const char* name) {
  std::string path = CarrierBundleInterface::getDefaultBundlePath() + "/" + name;
  return TsDictionarySharedRef::adopt(TsPropertyListCopyDictionaryFromFile(path));
}

std::optional<std::string> loadIsoForMcc(const std::string& mcc) {
  TsDictionarySharedRef table = readTable("MCC2ISO.plist");
  if (!table) return std::nullopt;
  TsStringRef iso = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(table, mcc));
  if (iso == nullptr) return std::nullopt;
  return std::string(TsStringGetView(iso));
}

std::optional<std::vector<std::string>> loadMccsForIso(const std::string& iso) {
  TsDictionarySharedRef table = readTable("ISO2MCC.plist");
  if (!table) return std::nullopt;
  TsArrayRef mccs = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(table, iso));
  if (mccs == nullptr) return std::nullopt;
  std::vector<std::string> out;
  TsArrayApply(mccs, [&out](TsTypeRef value) {
    if (TsStringRef s = hvu::ts::as<TsStringRef>(value)) out.emplace_back(TsStringGetView(s));
  });
  return out;
}

}  // namespace

IsoMccCache& IsoMccCache::instance() {
  // Never destroyed: look-ups may come from threads that outlive static destruction.
  static IsoMccCache* cache = new IsoMccCache();
  return *cache;
}

IsoMccCache::IsoMccCache()
    : fMccToIso(kIsoMccCacheCapacity, std::string(), loadIsoForMcc),
      fIsoToMccs(kIsoMccCacheCapacity, std::vector<std::string>(), loadMccsForIso) {
  // The cache lives as long as the process, so the connection is never broken.
  event::default_bundle_setup.connect(hvu::bindDispatchSlot(
      dispatch::globalQueue(dispatch::Priority::kDefault), &IsoMccCache::onDefaultBundleChanged, this));
}

std::string IsoMccCache::copyIsoForMcc(const std::string& mcc) {
  std::lock_guard<std::mutex> lock(fLock);
  return fMccToIso.get(mcc);
}

std::string IsoMccCache::copyIsoForMcc(unsigned mcc) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%u", mcc);
  return copyIsoForMcc(std::string(buffer));
}

std::vector<std::string> IsoMccCache::copyMccsForIso(const std::string& iso) {
  std::lock_guard<std::mutex> lock(fLock);
  return fIsoToMccs.get(iso);
}

bool IsoMccCache::isEuCountry(const std::string& iso) {
  std::lock_guard<std::mutex> lock(fLock);
  if (!fEuCountries) loadEuSet_locked();
  return fEuCountries->count(iso) != 0;
}

void IsoMccCache::loadEuSet_locked() {
  // A missing file or key leaves the set empty until the next change of the default bundle.
  fEuCountries = std::make_shared<std::unordered_set<std::string>>();
  TsDictionarySharedRef table = readTable("EUISO.plist");
  if (!table) return;
  TsArrayRef codes = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(table, "eu-countries"));
  if (codes == nullptr) return;
  TsArrayApply(codes, [this](TsTypeRef value) {
    if (TsStringRef s = hvu::ts::as<TsStringRef>(value)) fEuCountries->emplace(TsStringGetView(s));
  });
}

void IsoMccCache::onDefaultBundleChanged(BundleChangeType type) {
  if (type == kBundleChangeTypeNoChange) return;
  std::lock_guard<std::mutex> lock(fLock);
  fMccToIso.clear();
  fIsoToMccs.clear();
  fEuCountries.reset();
}
