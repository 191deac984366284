#include "Source/CarrierBundleFeatures.h"

#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"

namespace {
constexpr uint32_t kFeaturesMask = 0x4000 | 0x20;
}  // namespace

hvu::ts::TsDictionarySharedRef copyCarrierBundleFeatures() {
  if (!_IsInternalOrCarrierBuild() || !modelMaskContains(kFeaturesMask)) return {};
  const std::string bundle = CarrierBundleInterface::getCarrierBundlePath();
  // No linked bundle: a relative "com.vorlane.tems.plist" must not be looked for.
  if (bundle.empty() || !fileExists(bundle + "/com.vorlane.tems.plist")) return {};
  auto features = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(features.get(), "kHvTEMSsupport", kTsBooleanTrue);
  return hvu::ts::TsDictionarySharedRef(features.get());
}
