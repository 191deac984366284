#include "Source/CarrierBundles/SIMOverlay.h"

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleNameParsing.h"

using hvu::ts::TsSharedRef;

namespace {

hvu::StaticLogger logger() { return makeNamedLogger("cb.overlay"); }

TsSharedRef<TsMutableDictionaryRef> withoutCarrierID(TsDictionaryRef criteria) {
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(
      criteria ? TsDictionaryCreateMutableCopy(criteria) : TsDictionaryCreateMutable());
  TsDictionaryRemoveValue(copy, TSSTR("kHvPostponementInfoCarrierID"));
  return copy;
}

TsSharedRef<TsDictionaryRef> immutable(const TsSharedRef<TsMutableDictionaryRef>& d) {
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(d));
}

}  // namespace

SIMOverlay::SIMOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile, TsDictionaryRef keyDictionary,
                       const std::string& section)
    : fMatchingInfo(criteria), fCarrierFile(carrierFile), fSection(section) {
  hvu::StaticLogger log = logger();
  TsSharedRef<TsDictionaryRef> merged = buildMergedConfiguration(*this);
  if (!merged) {
    log.log(40, "There is no merged %s overlay configuration", fSection.c_str());
    return;
  }
  TsTypeRef imsi = TsDictionaryGetValueForKey(keyDictionary, kBundleNameImsiKey);
  if (TsGetTypeID(imsi) != kTsTypeIDString) {
    log.log(40, "Failed to find IMSI in the overlay matching info");
    return;
  }
  MatchPair pair = findBestMatchInDictionary(static_cast<TsStringRef>(imsi), keyDictionary, merged, true);
  if (pair.member1.target.empty()) {
    log.log(40, "There is no match to perform Multimode overlay");
    return;
  }
  fKey = pair.member1.target;
  TsTypeRef config = TsDictionaryGetValueForKey(merged, fKey);
  if (TsGetTypeID(config) == kTsTypeIDDictionary) fConfiguration = TsSharedRef<TsDictionaryRef>(static_cast<TsDictionaryRef>(config));
}

MVNOOverlay::MVNOOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile)
    : SIMOverlay(criteria, carrierFile, immutable(withoutCarrierID(criteria)), kMVNOOverridesSection) {}

TsSharedRef<TsDictionaryRef> MVNOOverlay::makeKeyDictionary(TsDictionaryRef criteria) const {
  return immutable(withoutCarrierID(criteria));
}

MultimodeOverlay::MultimodeOverlay(TsDictionaryRef criteria, TsDictionaryRef carrierFile)
    : SIMOverlay(criteria, carrierFile, makeMultimodeKeyDictionary(criteria), kAllowedMultimodeSIMsSection) {}

TsSharedRef<TsDictionaryRef> buildMergedConfiguration(const SIMOverlay& overlay) {
  hvu::StaticLogger log = logger();
  TsTypeRef section = TsDictionaryGetValueForKey(overlay.carrierFile(), overlay.section());
  if (TsGetTypeID(section) != kTsTypeIDDictionary) {
    log.log(40, "There is no %s in the base bundle", overlay.section().c_str());
    return {};
  }
  auto merged = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionaryApply(static_cast<TsDictionaryRef>(section), [&](TsStringRef, TsTypeRef group) {
    if (TsGetTypeID(group) != kTsTypeIDDictionary) {
      log.log(40, "Failed to get the config dictionary in Allowed Multimode SIMs section");
      return;
    }
    auto g = static_cast<TsDictionaryRef>(group);
    TsTypeRef sims = TsDictionaryGetValueForKey(g, "SupportedSIMs");
    if (TsGetTypeID(sims) != kTsTypeIDArray) {
      log.log(40, "No Supported SIMs found in the config dictionary");
      return;
    }
    TsTypeRef config = TsDictionaryGetValueForKey(g, "OverrideConfiguration");
    if (TsGetTypeID(config) != kTsTypeIDDictionary) {
      log.log(40, "No Override Configuration found in the config dictionary");
      return;
    }
    auto list = static_cast<TsArrayRef>(sims);
    for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
      TsTypeRef key = TsArrayGetValueAtIndex(list, i);
      if (TsGetTypeID(key) != kTsTypeIDString) continue;
      // The first group listing a key keeps it.
      if (!TsDictionaryGetValue(merged, static_cast<TsStringRef>(key))) {
        TsDictionarySetValue(merged, static_cast<TsStringRef>(key), config);
      }
    }
  });
  return TsSharedRef<TsDictionaryRef>(merged.get());
}

TsSharedRef<TsDictionaryRef> makeMultimodeKeyDictionary(TsDictionaryRef criteria) {
  hvu::StaticLogger log = logger();
  auto keys = withoutCarrierID(criteria);
  if (TsGetTypeID(TsDictionaryGetValueForKey(criteria, "1xIMSI")) != kTsTypeIDString) {
    log.log(40, "SIM info part will act as the multimode key");
    return immutable(keys);
  }
  log.log(40, "1x's cards GW part will act as the multimode key");
  TsDictionaryRemoveValue(keys, TSSTR("1xIMSI"));
  TsTypeRef gw = TsDictionaryGetValueForKey(criteria, "GwIMSI");
  if (gw) {
    TsDictionarySetValueForKey(keys, kBundleNameImsiKey, gw);
  } else {
    TsDictionaryRemoveValue(keys, TSSTR(kBundleNameImsiKey));
  }
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"GwGID1", "GID1"}, {"GwGID2", "GID2"}}) {
    TsTypeRef v = TsDictionaryGetValueForKey(criteria, from);
    if (TsGetTypeID(v) == kTsTypeIDString) TsDictionarySetValueForKey(keys, to, v);
  }
  return immutable(keys);
}
