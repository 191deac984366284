#pragma once
// The carrier bundle's technology mask: the integer under "technology-mask" of the bundle's APN
// sections and of the items of the carrier key "MTU".
//
//   bundleTechMaskToString(kBundleTechMaskCdma | kBundleTechMaskLte);            // "[CDMA, LTE]"
//   bundleTechMaskToWirelessTechnology(15);                                       // 44: GSM/UMTS, CDMA, LTE

#include <cstdint>
#include <string>

#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

using BundleTechMask = uint32_t;
inline constexpr BundleTechMask kBundleTechMaskUmts = 1;
inline constexpr BundleTechMask kBundleTechMaskCdma = 2;
inline constexpr BundleTechMask kBundleTechMaskEhrpd = 4;
inline constexpr BundleTechMask kBundleTechMaskLte = 8;

// "[" + the names of the set bits in the order "UMTS", "CDMA", "eHRPD", "LTE", separated by ", "
// + "]"; other bits are not named.
std::string bundleTechMaskToString(BundleTechMask mask);
// UMTS → GSM/UMTS (4), CDMA → CDMA (8), LTE → LTE (32); eHRPD has no counterpart and is dropped.
WirelessTechnologyList bundleTechMaskToWirelessTechnology(BundleTechMask mask);
