#include "Source/CarrierBundles/CarrierBundleOverlay.h"

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"

namespace {

constexpr const char* kNames[16] = {
    "kNoOverlay",          "kDeviceOverlay",          "kMultimodeOverlay",       "kDeviceMultimodeOverlay",
    "kMVNOOverlay",        "kDeviceMVNOOverlay",      "kMVNOMultimodeOverlay",   "kDeviceMVNOMultimodeOverlay",
    "ks2Overlay",          "ks2DeviceOverlay",        "ks2MultimodeOverlay",     "ks2DeviceMultimodeOverlay",
    "ks2MVNOOverlay",      "ks2DeviceMVNOOverlay",    "ks2MVNOMultimodeOverlay", "ks2DeviceMVNOMultimodeOverlay"};

constexpr const char* kTags[16] = {"carrier",
                                   "device+carrier",
                                   "multimode+carrier",
                                   "device+multimode+carrier",
                                   "mvno+carrier",
                                   "device+mvno+carrier",
                                   "mvno+multimode+carrier",
                                   "device+mvno+multimode+carrier",
                                   "s2+carrier",
                                   "s2+device+carrier",
                                   "s2+multimode+carrier",
                                   "s2+device+multimode+carrier",
                                   "s2+mvno+carrier",
                                   "s2+device+mvno+carrier",
                                   "s2+mvno+multimode+carrier",
                                   "s2+device+mvno+multimode+carrier"};

hvu::StaticLogger logger() { return makeNamedLogger("cb.overlay"); }

int compareVersions(const std::string& a, const std::string& b) {
  auto x = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(a));
  auto y = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(b));
  return _CompareBundleVersionStrings(x, y);
}

}  // namespace

const char* overlayTypeName(BundleOverlayType type) {
  return type >= 0 && type <= 15 ? kNames[type] : "overlay unknown";
}

const char* overlayFileTag(BundleOverlayType type) { return type >= 0 && type <= 15 ? kTags[type] : "carrier"; }

BundleOverlayType overlayTypeFromFileName(const std::string& fileName) {
  for (BundleOverlayType t = 1; t <= 15; ++t) {
    if (fileName.rfind(kTags[t], 0) == 0) return t;
  }
  return kNoOverlay;
}

std::string getVersionFromCarrierFileName(const std::string& fileName) {
  if (fileName.empty()) {
    logger().log(40, "Carrier file name is empty?");
    return "";
  }
  if (overlayTypeFromFileName(fileName) == kNoOverlay) {
    logger().log(40, "There is no overlay for the carrier file: %s", fileName.c_str());
    return "";
  }
  size_t extension = fileName.find(".plist");
  if (extension == std::string::npos) {
    logger().log(40, "plist extension is not present in the carrier file name");
    return "";
  }
  const std::string stem = fileName.substr(0, extension);
  size_t plus = stem.rfind('+');
  if (plus == std::string::npos) {
    logger().log(40, "_ is missing from the carrier file");
    return "";
  }
  if (plus + 1 == stem.size()) {
    logger().log(40, "_ is the last character in the string, cannot get the version");
    return "";
  }
  return stem.substr(plus + 1);
}

bool isCarrierFileVersionNewer(const std::string& linkedFileName, const std::string& candidateFileName) {
  const std::string linked = getVersionFromCarrierFileName(linkedFileName);
  if (linked.empty()) {
    logger().log(40, "Current carrier file does not have version: %s", linkedFileName.c_str());
    return false;
  }
  const std::string candidate = getVersionFromCarrierFileName(candidateFileName);
  if (candidate.empty()) {
    logger().log(40, "Matched carrier file does not have version: %s", candidateFileName.c_str());
    return false;
  }
  logger().log(40, "Versions in the plist files (%s, %s)", linked.c_str(), candidate.c_str());
  if (compareVersions(linked, candidate) < 0) {
    logger().log(40, "New version is higher");
    return true;
  }
  return false;
}

BundleChangeType overlayTypeChange(BundleOverlayType linked, BundleOverlayType matched) {
  if (linked == matched) return kBundleChangeTypeNoChange;
  if ((linked ^ matched) == kMultimodeOverlay) return kBundleChangeTypeOverrideSwitch;
  return kBundleChangeTypeUpdate;
}
