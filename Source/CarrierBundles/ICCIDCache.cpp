#include "Source/CarrierBundles/ICCIDCache.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/StagedInstall.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Source/DaemonUtilities.h"

using hvu::ts::TsSharedRef;

namespace {

constexpr const char* kCacheFileName = "ICCIDCache.plist";

hvu::StaticLogger logger() { return makeNamedLogger("cb.cache.util"); }

TsArrayRef storedEntries(TsDictionaryRef cache) {
  TsTypeRef value = TsDictionaryGetValueForKey(cache, kStoredBundleIdAndIccidsKey);
  return TsGetTypeID(value) == kTsTypeIDArray ? static_cast<TsArrayRef>(value) : nullptr;
}

bool startsWith(TsTypeRef value, const std::string& prefix) {
  return TsGetTypeID(value) == kTsTypeIDString && hvu::ts::asStdString(value).rfind(prefix, 0) == 0;
}

}  // namespace

ICCIDCache::ICCIDCache(const std::string& iccid, const std::string& bundleIdentifier)
    : fIccid(iccid), fBundleIdentifier(bundleIdentifier), fEntry(bundleIdentifier + ":" + iccid) {}

bool ICCIDCache::isCached() const {
  hvu::ts::TsDictionarySharedRef stored = copyDictionaryFromFile(getICCIDCacheFilePath());
  TsArrayRef entries = storedEntries(stored);
  for (TsIndex i = 0; i < TsArrayGetCount(entries); ++i) {
    TsTypeRef value = TsArrayGetValueAtIndex(entries, i);
    if (TsGetTypeID(value) == kTsTypeIDString && hvu::ts::asStdString(value) == fEntry) return true;
  }
  return false;
}

bool ICCIDCache::hasBundle() const {
  hvu::ts::TsDictionarySharedRef stored = copyDictionaryFromFile(getICCIDCacheFilePath());
  TsArrayRef entries = storedEntries(stored);
  for (TsIndex i = 0; i < TsArrayGetCount(entries); ++i) {
    if (startsWith(TsArrayGetValueAtIndex(entries, i), fBundleIdentifier + ":")) return true;
  }
  return false;
}

bool ICCIDCache::add() const {
  const std::string path = getICCIDCacheFilePath();
  TsSharedRef<TsMutableDictionaryRef> cache;
  TsSharedRef<TsMutableArrayRef> entries;
  if (fileExists(path)) {
    hvu::ts::TsDictionarySharedRef stored = copyDictionaryFromFile(path);
    if (!stored) return false;  // not ours to overwrite
    cache = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(stored));
    TsArrayRef old = storedEntries(stored);
    entries = TsSharedRef<TsMutableArrayRef>::adopt(old ? TsArrayCreateMutableCopy(old) : TsArrayCreateMutable());
    while (TsArrayGetCount(entries) > kICCIDCacheMaxEntries - 1) TsArrayRemoveValueAtIndex(entries, 0);
  } else {
    cache = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
    entries = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  }
  TsArrayAppendValue(entries, hvu::ts::makeTsStringFromStdString(fEntry));
  TsDictionarySetValueForKey(cache, kStoredBundleIdAndIccidsKey, entries);
  if (writeICCIDCache(cache)) return true;
  logger().log(40, "Failed to write the dictionary to cache plist ");
  return false;
}

bool ICCIDCache::removeBundle() const {
  if (!hasBundle()) return false;
  hvu::ts::TsDictionarySharedRef stored = copyDictionaryFromFile(getICCIDCacheFilePath());
  if (!stored) return false;
  auto kept = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  TsArrayRef entries = storedEntries(stored);
  for (TsIndex i = 0; i < TsArrayGetCount(entries); ++i) {
    TsTypeRef value = TsArrayGetValueAtIndex(entries, i);
    if (TsGetTypeID(value) == kTsTypeIDString && !startsWith(value, fBundleIdentifier + ":")) {
      TsArrayAppendValue(kept, value);
    }
  }
  auto cache = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(stored));
  if (TsArrayGetCount(kept) > 0) {
    TsDictionarySetValueForKey(cache, kStoredBundleIdAndIccidsKey, kept);
  } else {
    TsDictionaryRemoveValue(cache, hvu::ts::makeTsStringFromStdString(kStoredBundleIdAndIccidsKey));
  }
  if (writeICCIDCache(cache)) return true;
  logger().log(40, "Failed to write the dictionary to cache plist ");
  return false;
}

std::string getICCIDCacheFolderPath() {
  const char* home = _GetMobileUserDirectory();
  return std::string(home ? home : "") + "/Library/Carrier Bundles/ICCIDCache/";
}

std::string getICCIDCacheFilePath() { return getICCIDCacheFolderPath() + kCacheFileName; }

bool shouldSaveICCIDToCache(const std::string& carrierFilePath) {
  if (!fileExists(carrierFilePath)) return false;
  hvu::ts::TsDictionarySharedRef carrier = copyDictionaryFromFile(carrierFilePath);
  TsTypeRef value = TsDictionaryGetValueForKey(carrier, "SaveICCIDToCache");
  return TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
}

bool writeICCIDCache(TsDictionaryRef cache) {
  hvu::StaticLogger log = logger();
  const std::string staging = stagingFolder();
  if (!writeToFileAtomically(staging + kCacheFileName, cache)) {
    log.log(40, "Failed to write to plist");
    return false;
  }
  return installStagedFile(staging, getICCIDCacheFolderPath(), kCacheFileName, log, false);
}
