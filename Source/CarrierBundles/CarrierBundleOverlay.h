#pragma once
// One step of a bundle's overlay chain (device, MVNO, second SIM, multimode): the bundle's
// carrier file with the step's configuration laid over it, written as an overridden carrier file
// "<tag>+<bundle>+<key>[+earlier keys]+<version>.plist" into the mobile user's overlay folder
// (through the mobile helper), and the bundle file pointed at it. An identical file already
// there is reused. Logs go to "cb.overlay". Made for one use, on the bundle manager's queue.
//
//   CarrierBundleOverlay step(criteria, kMVNOOverlay, bundleFile);
//   BundleFile result;
//   if (step.overrideBundle(result) == kOverrideBundleSuccess) ... result.getCarrierFile() ...
//
// The device step starts from the bundle its finders give (the first asked without the
// include-cookie flag, the second with it) and never has a configuration of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/BundleOverlayType.h"

enum OverrideResult : int32_t {
  kOverrideNotRequired = 0,    // no overlay key: nothing to do
  kCarrierInfoNotPresent = 1,  // the base carrier file cannot be read
  kNoMatchForOverlay = 2,      // a key, but no configuration for it
  kOverrideBundleSuccess = 3,  // the bundle file points at an overridden file
  kOverrideBundleFailure = 4,  // the overridden file was not produced
};
// "kOverrideNotRequired" ... "kOverrideBundleFailure"; "kOverrideUnknown" for any other value.
const char* asString(OverrideResult result);

// Fills `file` with the bundle found for the criteria; `includeCookie` as the finder's caller
// passes it.
using BaseBundleFinder = std::function<bool(TsDictionaryRef criteria, BundleFile& file, bool includeCookie)>;

inline constexpr const char* kS2OverridesKey = "s2Overrides";

class CarrierBundleOverlay : public std::enable_shared_from_this<CarrierBundleOverlay>,
                             public hvu::Loggable<CarrierBundleOverlay> {
 public:
  // MVNO (kMVNOOverlay), second-SIM (kS2Overlay) and multimode (kMultimodeOverlay) steps,
  // starting from `from`.
  CarrierBundleOverlay(TsDictionaryRef criteria, BundleOverlayType bit, const BundleFile& from);
  // The device step (bit kDeviceOverlay): the base bundle comes from the finders.
  CarrierBundleOverlay(TsDictionaryRef criteria, BundleOverlayType bit, const BaseBundleFinder& first,
                       const BaseBundleFinder& second);

  // Runs the step; `result` receives the step's bundle file whatever the outcome.
  OverrideResult overrideBundle(BundleFile& result);

  const char* getName() const { return "CarrierBundleOverlay"; }
  BundleOverlayType getOverlayType() const { return fOverlayType; }

 private:
  OverrideResult run();
  std::string copyOverlayKey();
  hvu::ts::TsSharedRef<TsDictionaryRef> copyConfiguration();
  void finish(TsMutableDictionaryRef merged) const;
  bool computePrefix(std::string* fileName);
  bool writeOverriddenFile(TsDictionaryRef dict, const std::string& fileName);

  BundleOverlayType fStep = kNoOverlay;  // this step's own bit
  BundleOverlayType fOverlayType = kNoOverlay;
  hvu::ts::TsSharedRef<TsDictionaryRef> fMatchingInfo;
  hvu::ts::TsSharedRef<TsDictionaryRef> fCarrierFile;
  BundleFile fBundleFile;
  std::string fOverlayKey;
  std::string fOverriddenFilePrefix;
  hvu::ts::TsSharedRef<TsDictionaryRef> fSimConfiguration;  // what the SIM overlay chose
};

// The overlay laid over the base, key by key: dictionaries merge recursively, every other value
// replaces the base's whole; an "_Exclude" array of a level removes the keys it names from that
// level's result, itself included. A dictionary over a key the base lacks (or holds as another
// type) is taken unchanged. A null overlay gives a copy of the base.
hvu::ts::TsSharedRef<TsDictionaryRef> mergeBundleDictionaries(TsDictionaryRef base, TsDictionaryRef overlay);
