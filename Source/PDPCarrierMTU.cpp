#include "Source/PDPCarrierMTU.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "ZIV/Modules/Data/Includes/BundleTechMask.h"

namespace pdp {
namespace {

using hvu::ts::TsTypeSharedRef;

constexpr int kLevel = 40;

TsNumberRef numberOf(TsDictionaryRef item, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(item, key);
  return TsGetTypeID(v) == kTsTypeIDNumber ? static_cast<TsNumberRef>(v) : nullptr;
}

}  // namespace

int32_t fetchCarrierMTU(DataMode dataMode) {
  hvu::StaticLogger log = makeLogger("DATA:pdp:fetchCarrierMTU");
  auto value = TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier.data"), TSSTR("MTU"), nullptr, false));
  if (TsGetTypeID(value.get()) != kTsTypeIDArray) {
    HVU_LOG(log, kLevel, "No MTU value set in carrier plist, using default value!");
    return 0;
  }
  auto items = static_cast<TsArrayRef>(value.get());
  if (TsArrayGetCount(items) == 0) {
    HVU_LOG(log, kLevel, "MTU value set has zero items, using default value!");
    return 0;
  }
  const WirelessTechnology current = dataModeToWirelessTechnology(dataMode);
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    const unsigned long index = static_cast<unsigned long>(i);
    TsTypeRef entry = TsArrayGetValueAtIndex(items, i);
    if (TsGetTypeID(entry) != kTsTypeIDDictionary) {
      HVU_LOG(log, kLevel, "Item %lu is not an dictionary, continuing to next item!", index);
      continue;
    }
    auto item = static_cast<TsDictionaryRef>(entry);
    if (!TsDictionaryGetValueForKey(item, "size") || !TsDictionaryGetValueForKey(item, "technology-mask")) {
      HVU_LOG(log, kLevel, "Item %lu doesn't have keys kTsMTUSizeKey and kTsTechMaskKey , continuing to next item!",
              index);
      continue;
    }
    TsNumberRef size = numberOf(item, "size");
    TsNumberRef maskNumber = numberOf(item, "technology-mask");
    if (!size || !maskNumber) {
      HVU_LOG(log, kLevel,
              "Item %lu doesn't have keys kTsMTUSizeKey and kTsTechMaskKey properly formatted, continuing to next item!",
              index);
      continue;
    }
    int64_t wide = 0;
    if (!TsNumberGetInt64(maskNumber, &wide) || wide < 0 || wide > UINT32_MAX) {
      HVU_LOG(log, kLevel, "Item %lu couldn't retrieve from kTsTechMaskKey , continuing to next item!", index);
      continue;
    }
    const BundleTechMask mask = static_cast<BundleTechMask>(wide);
    if (mask == 0) {
      HVU_LOG(log, kLevel, "Item %lu kTsTechMaskKey has mask = %u, continuing to next item!", index, mask);
      continue;
    }
    const bool matches = dataMode == keHRPD ? (mask & kBundleTechMaskEhrpd) != 0
                                            : (bundleTechMaskToWirelessTechnology(mask).fMask & current) != 0;
    const std::string maskText = bundleTechMaskToString(mask);
    if (!matches) {
      HVU_LOG(log, kLevel, "The current technology %s (data mode:%s) is not in the CB MTU mask %s , continuing to next item!",
              asString(current), asString(dataMode), maskText.c_str());
      continue;
    }
    int32_t mtu = 0;
    if (!TsNumberGetInt32(size, &mtu)) {
      HVU_LOG(log, kLevel, "MTU fetching from carrier bundle was a error , re-mapping MTU to default");
      return 0;
    }
    HVU_LOG(log, kLevel, "MTU size %d found for current wireless technology %s (data mode:%s). CB mask %s", mtu,
            asString(current), asString(dataMode), maskText.c_str());
    return mtu;
  }
  return 0;
}

uint32_t getMTU(DataMode dataMode) {
  const int32_t mtu = fetchCarrierMTU(dataMode);
  if (mtu >= kMinMTU && mtu <= kMaxMTU) return static_cast<uint32_t>(mtu);
  hvu::StaticLogger log = makeLogger("DATA:pdp:getMTU");
  HVU_LOG(log, kLevel, "MTU from Carrier Bundle is %d exceeds min./max. limit, using default value of %u!", mtu,
          kDefaultMTU);
  return kDefaultMTU;
}

}  // namespace pdp
