#pragma once
// One carrier bundle and its two links in the mobile user's home: the bundle link (at the
// matched bundle folder) and the preferences link (at the bundle's carrier file), through which
// the carrier settings read the bundle. Links are made and removed only by the mobile helper.
// Paths are device paths; link targets are compared as the device paths readLink answers, so
// links that are relative under a platform root compare equal. Logs go to "cb.bun".
//
//   BundleFile file;
//   file.setMatchedPath("/System/Library/Carrier Bundles/Tablor/310410");
//   file.setCarrierFile(file.getMatchedPath() + "/carrier.plist");
//   if (file.establishLinks(getBundleLinkPath(BundleType::kCarrier), getBundlePreferencesPath(BundleType::kCarrier))) ...

#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "Source/CarrierBundles/BundleOverlayType.h"

inline constexpr int32_t kVerificationNo = 0;
inline constexpr int32_t kVerificationYes = 1;
inline constexpr int32_t kVerificationDontKnow = 2;

class BundleFile {
 public:
  BundleFile() = default;

  // From existing links: the matched path is what the bundle link points at, the resolved path
  // its real path, the version that of the matched bundle.
  void initFromLink(const std::string& bundleLink, const std::string& preferencesLink);
  // The linking path emptied, the matched path set, the resolved path recomputed.
  void setMatchedPath(const std::string& path);
  const std::string& getMatchedPath() const { return fMatchedPath; }
  const std::string& getResolvedPath() const { return fResolvedPath; }
  const std::string& getLinkingPath() const { return fLinkingPath; }
  const std::string& getPreferencesFile() const { return fPreferencesFile; }
  const std::string& getCarrierFile() const { return fCarrierFile; }
  void setCarrierFile(const std::string& path) { fCarrierFile = path; }
  void setOverlayType(BundleOverlayType type) { fOverlayType = type; }
  void addOverlayType(BundleOverlayType type) { fOverlayType |= type; }
  BundleOverlayType getOverlayType() const { return fOverlayType; }
  void setTechnologyType(BundleTechnologyType type) { fTechnologyType = type; }
  BundleTechnologyType getTechnologyType() const { return fTechnologyType; }
  void setVerification(int32_t skipped, int32_t result) {
    fVerificationSkipped = skipped;
    fVerificationResult = result;
  }
  int32_t getVerificationSkipped() const { return fVerificationSkipped; }
  int32_t getVerificationResult() const { return fVerificationResult; }
  hvu::ts::TsStringSharedRef copyVersion() const { return fVersion; }
  void setVersion(TsStringRef version) { fVersion = hvu::ts::TsStringSharedRef(version); }
  // The subscriber information the bundle was matched with (the bundle metrics report it); may
  // be null.
  void setMatchingInfo(TsDictionaryRef info) { fMatchingInfo = hvu::ts::TsSharedRef<TsDictionaryRef>(info); }
  hvu::ts::TsSharedRef<TsDictionaryRef> copyMatchingInfo() const { return fMatchingInfo; }

  std::string getName() const;  // the matched path's last component
  hvu::ts::TsStringSharedRef copyBundleVersion() const;
  hvu::ts::TsStringSharedRef copyBundleID() const;
  bool isUnknownBundle() const { return getName() == "Unknown.bundle"; }
  bool isDefaultBundle() const { return getName() == "Default.bundle"; }

  void reset();
  // The printed form (short: without version, links and verification), one item a line.
  std::string describe(bool full) const;
  void dump(bool full, int level) const;

  bool isWithinDirectory(const std::string& folder) const;
  bool linksExist() const;
  bool establishLinks(const std::string& bundleLink, const std::string& preferencesLink);
  bool removeLinks(const std::string& domain);
  bool removeFromSystem();
  // The validation's answer. While no scheme decides it, verification counts as skipped and
  // nothing is removed; after a decided failure only a generated overlay file goes, never the
  // bundle's own carrier file.
  bool verify();

 private:
  std::string fMatchedPath;
  std::string fResolvedPath;
  std::string fLinkingPath;
  std::string fPreferencesFile;
  std::string fCarrierFile;
  BundleOverlayType fOverlayType = kNoOverlay;
  BundleTechnologyType fTechnologyType = kBundleTechnologyTypeUnknown;
  int32_t fVerificationSkipped = kVerificationDontKnow;
  int32_t fVerificationResult = kVerificationDontKnow;
  hvu::ts::TsStringSharedRef fVersion;
  hvu::ts::TsSharedRef<TsDictionaryRef> fMatchingInfo;
};

BundleChangeType compareBundles(const BundleFile& linked, const BundleFile& matched);
// "<mobile home>/Library/Carrier Bundle.bundle" ...; empty for kUnknown.
std::string getBundleLinkPath(BundleType type);
// "com.vorlane.carrier" ...; empty outside 1 to 5.
std::string getBundlePreferencesDomain(BundleType type);
// "<mobile home>/Library/Preferences/<domain>.plist"; empty outside 1 to 5.
std::string getBundlePreferencesPath(BundleType type);
// The mobile user's overlay folder, "<mobile home>/Library/Carrier Bundles/Overlay".
std::string getOverlayFolderPath();
// A bundle with both a bundle version and a bundle identifier.
bool isValidBundle(const std::string& path);
// The names of the valid bundles in the folder (none when it cannot be listed or is empty).
// With `verify`, entries that validation rejects are skipped; nothing is removed.
hvu::ts::TsSharedRef<TsArrayRef> copyValidBundleNames(TsURLRef folder, bool verify);
