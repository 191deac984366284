#include "ZIV/Modules/Data/Includes/BundleTechMask.h"

std::string bundleTechMaskToString(BundleTechMask mask) {
  static constexpr struct {
    BundleTechMask bit;
    const char* name;
  } kNames[] = {{kBundleTechMaskUmts, "UMTS"},
                {kBundleTechMaskCdma, "CDMA"},
                {kBundleTechMaskEhrpd, "eHRPD"},
                {kBundleTechMaskLte, "LTE"}};
  std::string text = "[";
  for (const auto& n : kNames) {
    if ((mask & n.bit) == 0) continue;
    if (text.size() > 1) text += ", ";
    text += n.name;
  }
  return text + "]";
}

WirelessTechnologyList bundleTechMaskToWirelessTechnology(BundleTechMask mask) {
  uint32_t out = 0;
  if (mask & kBundleTechMaskUmts) out |= kWirelessTechnologyGsmUmts;
  if (mask & kBundleTechMaskCdma) out |= kWirelessTechnologyCdma;
  if (mask & kBundleTechMaskLte) out |= kWirelessTechnologyLte;
  return WirelessTechnologyList(out);
}
