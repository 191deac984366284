#pragma once
// Overlay information of carrier files: the names and file-name tags of the overlay types, and
// the versions embedded in overridden file names (the steps that make them: CarrierBundleOverlay.h).
//
//   BundleOverlayType t = overlayTypeFromFileName("mvno+carrier+X.bundle+310410+31.0.plist");  // 4
//   std::string v = getVersionFromCarrierFileName("mvno+carrier+X.bundle+310410+31.0.plist");  // "31.0"

#include <cstdint>
#include <string>

#include "Source/CarrierBundles/BundleChangeType.h"

// A set of bits in a signed 32-bit value: 1 device, 2 multimode, 4 MVNO, 8 second SIM.
using BundleOverlayType = int32_t;
inline constexpr BundleOverlayType kNoOverlay = 0;
inline constexpr BundleOverlayType kDeviceOverlay = 1;
inline constexpr BundleOverlayType kMultimodeOverlay = 2;
inline constexpr BundleOverlayType kMVNOOverlay = 4;
inline constexpr BundleOverlayType kS2Overlay = 8;

// "kNoOverlay" ... "ks2DeviceMVNOMultimodeOverlay"; "overlay unknown" outside 0 to 15.
const char* overlayTypeName(BundleOverlayType type);
inline const char* asString(BundleOverlayType type) { return overlayTypeName(type); }
// "carrier", "device+carrier", ... "s2+device+mvno+multimode+carrier"; "carrier" outside 0 to 15.
const char* overlayFileTag(BundleOverlayType type);
// The type whose (non-zero) tag the name begins with; 0 for none.
BundleOverlayType overlayTypeFromFileName(const std::string& fileName);
// The version after the last "+" before ".plist" of an overridden file name; empty (logged on
// "cb.overlay") when the name has no overlay tag, no ".plist" or no version.
std::string getVersionFromCarrierFileName(const std::string& fileName);
// Whether the candidate's version is higher than the linked file's (both must have one).
bool isCarrierFileVersionNewer(const std::string& linkedFileName, const std::string& candidateFileName);
// kBundleChangeTypeNoChange when equal, kBundleChangeTypeOverrideSwitch when only the multimode
// bit differs, kBundleChangeTypeUpdate otherwise.
BundleChangeType overlayTypeChange(BundleOverlayType linked, BundleOverlayType matched);
