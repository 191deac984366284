// CarrierBundleManager: matching a bundle type (overlays, verification, comparison, links),
// look-ups, rescans, link removal and the state dump. FindBundle and the content cache are in
// BundleMatching.cpp.

#include <sys/stat.h>

#include <memory>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/CarrierBundles/CarrierBundleOverlay.h"
#include "Source/CarrierBundles/ICCIDCache.h"
#include "Source/DaemonUtilities.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsStringSharedRef;

constexpr const char* kImsiKey = "InternationalMobileSubscriberIdentity";
constexpr const char* kIccidKey = "IntegratedCircuitCardIdentity";
constexpr const char* k1xImsiKey = "1xIMSI";

hvu::StaticLogger logger() { return makeNamedLogger("cb.man"); }

bool holds(TsDictionaryRef d, const char* key) { return d && TsDictionaryGetValueForKey(d, key) != nullptr; }

std::string stringOf(TsDictionaryRef d, const char* key) {
  TsTypeRef v = d ? TsDictionaryGetValueForKey(d, key) : nullptr;
  if (TsGetTypeID(v) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

bool existsWithoutFollowing(const std::string& device) {
  struct stat st{};
  return !device.empty() && ::lstat(plat::path(device).c_str(), &st) == 0;
}

std::string bundleIdentifier(const std::string& path) {
  if (path.empty()) return {};
  auto id = TsStringSharedRef::adopt(_CopyBundleID(path.c_str()));
  return id ? std::string(TsStringGetView(id)) : std::string();
}

TsSharedRef<TsDictionaryRef> copyWithout(TsDictionaryRef d, const char* key) {
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(d));
  if (auto k = hvu::ts::makeTsStringFromStdString(key)) TsDictionaryRemoveValue(copy, k);
  return TsSharedRef<TsDictionaryRef>(copy.get());
}

void logStep(const char* what, OverrideResult result, const char* dumpTitle, const BundleFile& file, bool blank) {
  hvu::StaticLogger log = logger();
  log.log(40, "%s decision: %s", what, asString(result));
  log.log(20, "%s", dumpTitle);
  file.dump(false, 20);
  if (blank) log.log(20, "%s", "");
}

}  // namespace

bool CarrierBundleManager::findUnknownBundle(TsDictionaryRef criteria, BundleType type, BundleFile& file,
                                             bool includeCookie) const {
  if (criteria && TsGetTypeID(TsDictionaryGetValueForKey(criteria, kMatchCarrierIDKey)) == kTsTypeIDString) return false;
  auto unknown = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(unknown, kImsiKey, hvu::ts::makeTsStringFromStdString("Unknown.bundle"));
  return FindBundle(unknown.get(), type, file, includeCookie);
}

std::vector<BundleFile> CarrierBundleManager::initializeBundles() {
  hvu::StaticLogger log = logger();
  log.log(40, "Initializing Carrier Bundle Locations");
  log.log(40, "Using %s and %s for respective locations", fSystemLocation.c_str(), fUserLocation.c_str());
  scanCarrierBundles(fSystemLocation);
  for (BundleType type : {BundleType::kDefault, BundleType::kCarrier, BundleType::kCarrier_2, BundleType::kOperator,
                          BundleType::kBootstrap}) {
    initializeBundleEntry(type);
  }
  std::vector<BundleFile> records;
  for (BundleType type : {BundleType::kDefault, BundleType::kCarrier, BundleType::kOperator, BundleType::kBootstrap}) {
    records.push_back(fBundles[type].bundle);
  }
  return records;
}

void CarrierBundleManager::initializeBundleEntry(BundleType type) {
  BundleEntry& entry = fBundles[type];
  entry.linkPath = getBundleLinkPath(type);
  entry.preferencesPath = getBundlePreferencesPath(type);
  entry.preferencesDomain = getBundlePreferencesDomain(type);
  if (!existsWithoutFollowing(entry.linkPath)) return;
  entry.bundle.initFromLink(entry.linkPath, entry.preferencesPath);
  const std::string carrierFile = readLink(entry.preferencesPath);
  entry.bundle.setCarrierFile(carrierFile);
  entry.bundle.setOverlayType(overlayTypeFromFileName(baseName(carrierFile)));
  hvu::StaticLogger log = logger();
  log.log(40, "Is carrier bundle's plist file overridden: %s", overlayTypeName(entry.bundle.getOverlayType()));
  log.log(40, "Carrier bundle state on CarrierBundleManager initialization");
  entry.bundle.dump(true, 40);
}

std::pair<BundleChangeType, BundleFile> CarrierBundleManager::matchBundleWithCriteria(
    BundleType type, TsDictionaryRef criteria, WirelessTechnologyList technology) {
  const auto raw = static_cast<uint32_t>(type);
  if (raw < 1 || raw > 5) return {kBundleChangeTypeNoChange, BundleFile()};
  TsSharedRef<TsDictionaryRef> given(criteria);
  if (type == BundleType::kBootstrap && criteria) {
    TsTypeRef imsi = TsDictionaryGetValueForKey(criteria, kImsiKey);
    if (TsGetTypeID(imsi) == kTsTypeIDString) {
      auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(criteria));
      const std::string prefixed = "bs-" + std::string(TsStringGetView(static_cast<TsStringRef>(imsi)));
      if (auto value = hvu::ts::makeTsStringFromStdString(prefixed)) TsDictionarySetValueForKey(copy, kImsiKey, value);
      given = TsSharedRef<TsDictionaryRef>(copy.get());
    }
  }
  if (TsDictionaryGetCount(given) == 0) {
    logger().log(40, "Invalid matching information");
    return {kBundleChangeTypeNoChange, BundleFile()};
  }
  BundleEntry& entry = fBundles[type];
  if (entry.linkPath.empty()) {  // first use of the type without start-up
    entry.linkPath = getBundleLinkPath(type);
    entry.preferencesPath = getBundlePreferencesPath(type);
    entry.preferencesDomain = getBundlePreferencesDomain(type);
  }
  entry.criteria = given;
  entry.technology = technology;
  const BundleChangeType change = matchBundle(type);
  return {change, fBundles[type].bundle};
}

void CarrierBundleManager::showVerificationNotice(const std::string& matchedPath) const {
  if (!canDisplayNotice()) return;
  const std::string text = "Carrier bundle verification at \"" + matchedPath +
                           "\" failed.\n\nVerification is currently ON.\nFactory debug is " +
                           (fFactoryDebug ? "Enabled." : "Disabled.");
  dispatch::globalQueue()->async([text] { displayNotice(std::string("Verification Failed"), text); });
}

BundleChangeType CarrierBundleManager::matchBundle(BundleType type) {
  hvu::StaticLogger log = logger();
  const char* typeName = asString(type);
  log.log(40, "%s", "");
  log.log(40, "=========================== Potentially Resetting %s Bundle ===========================", typeName);
  log.log(40, "%s", "");
  BundleEntry& entry = fBundles[type];
  logCarrierInfo(entry.criteria);

  const bool oneX = holds(entry.criteria, k1xImsiKey);
  bool carrierId = holds(entry.criteria, kMatchCarrierIDKey);
  const bool sim = holds(entry.criteria, kImsiKey) && holds(entry.criteria, kIccidKey);
  if ((type == BundleType::kCarrier || type == BundleType::kBootstrap) && !oneX && !carrierId && !sim) {
    log.log(40, "There is no CarrierID or SIM Info present");
    return kBundleChangeTypeNoChange;
  }

  BundleFile matched;
  for (bool again = true; again;) {
    again = false;
    matched = BundleFile();
    log.log(40, "------------ Device Overlay ------------ ");
    BaseBundleFinder first = [this, type](TsDictionaryRef c, BundleFile& f, bool cookie) {
      return FindBundle(c, type, f, cookie);
    };
    BaseBundleFinder second = [this, type](TsDictionaryRef c, BundleFile& f, bool cookie) {
      return findUnknownBundle(c, type, f, cookie);
    };
    auto device = std::make_shared<CarrierBundleOverlay>(entry.criteria, kDeviceOverlay, first, second);
    logStep("Device overlay", device->overrideBundle(matched), "Dump state for the bundle after device specific overlay",
            matched, true);
    log.log(40, "Is the matching bundle found: %s", matched.getName().empty() ? "No" : "Yes");
    if (sim) {
      log.log(40, "------------ MVNO Overlay ------------");
      auto mvno = std::make_shared<CarrierBundleOverlay>(entry.criteria, kMVNOOverlay, matched);
      logStep("MVNO overlay", mvno->overrideBundle(matched), "Dump state for the bundle after MVNO specific overlay",
              matched, true);
    }
    if (type == BundleType::kCarrier_2) {
      log.log(40, "------------ s2 Overlay ------------");
      auto s2 = std::make_shared<CarrierBundleOverlay>(entry.criteria, kS2Overlay, matched);
      logStep("s2 overlay", s2->overrideBundle(matched), "Dump state for the bundle after s2 specific overlay", matched,
              true);
    }
    if (type == BundleType::kCarrier && sim && (oneX || carrierId)) {
      log.log(40, "------------ Multimode Overlay ------------");
      const std::string carrierFile = matched.getCarrierFile();
      const BundleOverlayType overlay = matched.getOverlayType();
      auto multimode = std::make_shared<CarrierBundleOverlay>(entry.criteria, kMultimodeOverlay, matched);
      const OverrideResult result = multimode->overrideBundle(matched);
      logStep("Device overlay", result, "Dump state for the bundle after multimode overlay", matched, false);
      switch (result) {
        case kOverrideNotRequired:
        case kCarrierInfoNotPresent:
        case kNoMatchForOverlay:
        case kOverrideBundleFailure:
          if (!holds(entry.criteria, k1xImsiKey)) {
            log.log(40, "Removing carrier id from the Info passed in");
            entry.criteria = copyWithout(entry.criteria, kMatchCarrierIDKey);
            carrierId = false;
            again = true;
          }
          break;
        case kOverrideBundleSuccess: {
          const std::string list = asString(entry.technology);
          log.log(40, "Provided technology is %s", list.c_str());
          if (entry.technology.contains(kWirelessTechnologyGsmUmts)) {
            log.log(40, "Going to use overlay bundle bundle");
          } else {
            log.log(40, "Not going to use overlay SIMs bundle as Wireless Technologies is %s", list.c_str());
            log.log(40, "Restoring the carrier file name to %s", carrierFile.c_str());
            matched.setCarrierFile(carrierFile);
            log.log(40, "Restoring the carrier file name overridden state to %s", overlayTypeName(overlay));
            matched.setOverlayType(overlay);
          }
          break;
        }
      }
      log.log(40, "%s", "");
    }
  }

  // Verification. While no scheme decides, every bundle fails it: then nothing is deleted and
  // no link is removed, or the phone would lose its bundles (the default one included) at every
  // start with nothing on this build able to make them again. A search that verifies then skips
  // the user location's bundles, so "not found" counts as such only when no bundle would fit
  // unverified either: a subscriber that matches nothing loses the type's links whatever the
  // scheme, as the old link names a carrier that no longer matches.
  bool failure = false;
  bool removeLinks = false;
  const bool found = !matched.getName().empty();
  if (found) {
    if (!matched.verify()) {
      showVerificationNotice(matched.getMatchedPath());
      const bool decided = matched.getVerificationSkipped() != kVerificationYes;
      if (decided && matched.isWithinDirectory(fUserLocation)) {
        log.log(40, "%s failed to verify and it's within the mobile directory, removing from file system", typeName);
        const std::string path = matched.getMatchedPath();
        if (matched.removeFromSystem() && canDisplayNotice()) {
          const std::string text = "Verification failed, bundle at " + path + " is removed";
          dispatch::globalQueue()->async([text] { displayNotice(std::string("Bundle Removed"), text); });
        }
      }
      failure = true;
      removeLinks = bundleValidationDecides();
    }
  } else {
    log.log(40, "Unable to find a matching %s bundle", typeName);
    failure = true;
    removeLinks = bundleValidationDecides() || !hasUnverifiedCandidate(entry.criteria);
  }
  entry.bundle.setVerification(matched.getVerificationSkipped(), matched.getVerificationResult());

  BundleChangeType change = kBundleChangeTypeSetupError;
  if (failure) {
    if (removeLinks) entry.bundle.removeLinks(entry.preferencesDomain);
    log.log(40, "There was an error setting up the %s bundle, unfortunately we now have to brick the phone", typeName);
    auto domain = hvu::ts::makeTsStringFromStdString(entry.preferencesDomain);
    if (domain) TsPreferencesSynchronize(domain, _TsStringGetMobileUser(), kTsPreferencesAnyHost);
  } else {
    change = compareBundles(entry.bundle, matched);
    if (change != kBundleChangeTypeNoChange) {
      log.log(40, "Bundle Compare decision %s", asString(change));
      if (change == kBundleChangeTypeCarrierChange && type == BundleType::kCarrier &&
          holds(entry.criteria, kIccidKey) && isIccidCachedForLinkedBundle(entry.bundle, matched, entry.criteria)) {
        log.log(40, "ICCID of this sim is stored in cache. Not considering this as a bundle change");
        if (matched.isWithinDirectory(fUserLocation)) matched.removeFromSystem();
        return kBundleChangeTypeNoChange;
      }
      entry.bundle = matched;
      if (!entry.bundle.establishLinks(entry.linkPath, entry.preferencesPath)) {
        // A failed link is a failed set-up, not "no change": the record keeps the new values, so
        // the next match finds the links missing or wrong and links again.
        log.log(40, "Could not link bundle file!");
        return kBundleChangeTypeSetupError;
      }
    } else {
      if (entry.bundle.isWithinDirectory(fUserLocation)) {
        TsStringSharedRef onDisk = entry.bundle.copyBundleVersion();
        TsStringSharedRef kept = entry.bundle.copyVersion();
        const bool differ = (onDisk && kept) ? _CompareBundleVersionStrings(onDisk, kept) != 0 : onDisk != kept;
        if (differ) {
          BundleFile stale;
          stale.setMatchedPath(entry.bundle.getMatchedPath());
          if (stale.removeFromSystem()) return matchBundle(type);
        }
      }
      entry.bundle.setTechnologyType(matched.getTechnologyType());
    }
    log.log(40, "Dump state for the bundle after match procedure");
    entry.bundle.dump(true, 40);
    if (type == BundleType::kCarrier) updateIccidCache(entry.criteria, entry.bundle);
  }
  log.log(40, "Carrier Bundle Match Result: %s", asString(change));
  return change;
}

std::pair<bool, BundleFile> CarrierBundleManager::lookupBundle(BundleType type, TsDictionaryRef criteria) const {
  hvu::StaticLogger log = logger();
  log.log(40, "%s", "");
  log.log(40, "================================= Lookup Bundle for %s =================================", asString(type));
  log.log(40, "%s", "");
  logCarrierInfo(criteria);
  BundleFile record;
  bool found = FindBundle(criteria, type, record, true);
  if (!found) found = findUnknownBundle(criteria, type, record, true);
  log.log(40, "%s", "");
  return {found, record};
}

void CarrierBundleManager::rescanCarrierBundles() const {
  resetContentCache(fSystemLocation);
  scanCarrierBundles(fSystemLocation);
}

void CarrierBundleManager::deleteBundleLinks() {
  for (auto& [type, entry] : fBundles) entry.bundle.removeLinks("");
}

void CarrierBundleManager::logCarrierInfo(TsDictionaryRef criteria) const {
  if (!criteria) return;
  hvu::StaticLogger log = logger();
  log.log(40, "---Begin Carrier Info for Bundle Matching---");
  log.log(40, "Number of key-values: %ld", static_cast<long>(TsDictionaryGetCount(criteria)));
  static constexpr std::pair<const char*, const char*> kLines[] = {
      {"Carrier ID", kMatchCarrierIDKey},
      {"MCC", "MCC"},
      {"MNC", "MNC"},
      {"GID1", "GID1"},
      {"Gw GID1", "GwGID1"},
      {"GID2", "GID2"},
      {"Gw GID2", "GwGID2"},
      {"ICCID", kIccidKey},
      {"IMSI", kImsiKey},
      {"1x IMSI", k1xImsiKey},
      {"Gw IMSI", "GwIMSI"},
  };
  for (const auto& [label, key] : kLines) {
    TsTypeRef v = TsDictionaryGetValueForKey(criteria, key);
    if (TsGetTypeID(v) != kTsTypeIDString) continue;
    std::string text(TsStringGetView(static_cast<TsStringRef>(v)));
    if (text.size() > 1023) text.resize(1023);
    log.log(40, "%s = '%s'", label, text.c_str());
  }
  log.log(40, "---End of Carrier Info---");
}

void CarrierBundleManager::dumpState() const {
  hvu::StaticLogger log = logger();
  log.log(40, "%s", "");
  log.log(40, "=========================== Carrier Bundle Manager Dump State ===========================");
  log.log(40, "%s", "");
  for (const auto& [type, entry] : fBundles) {
    log.log(40, "Bundle type: %s", asString(type));
    logCarrierInfo(entry.criteria);
    log.log(40, "Tech: %s", asString(entry.technology).c_str());
    log.log(40, "Bundle location: %s", entry.linkPath.c_str());
    log.log(40, "Pref file path: %s", entry.preferencesPath.c_str());
    log.log(40, "Pref domain: %s", entry.preferencesDomain.c_str());
    entry.bundle.dump(true, 40);
  }
}

bool isIccidCachedForLinkedBundle(const BundleFile& linked, const BundleFile& matched, TsDictionaryRef criteria) {
  const std::string iccid = stringOf(criteria, kIccidKey);
  const std::string linkedId = bundleIdentifier(linked.getMatchedPath());
  const std::string matchedId = bundleIdentifier(matched.getMatchedPath());
  if (iccid.empty() || linkedId.empty() || matchedId.empty() || linkedId == matchedId) return false;
  return ICCIDCache(iccid, linkedId).isCached();
}

void updateIccidCache(TsDictionaryRef criteria, const BundleFile& linked) {
  const std::string iccid = stringOf(criteria, kIccidKey);
  const std::string id = bundleIdentifier(linked.getMatchedPath());
  if (iccid.empty() || id.empty()) return;
  ICCIDCache cache(iccid, id);
  if (shouldSaveICCIDToCache(linked.getCarrierFile())) {
    if (!cache.isCached()) cache.add();
  } else {
    cache.removeBundle();
  }
}
