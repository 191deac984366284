/*
 * Runs one overlay step on a carrier bundle and holds the helpers that read overlay type and
 * version back out of file names. run() loads the carrier file, gets a key, then a configuration,
 * lays that over the file, strips the step's own section and reuses or writes the plist. The calls
 * share state through members: copyOverlayKey() leaves the SIM configuration for
 * copyConfiguration(), and computePrefix() leaves the prefix by which writeOverriddenFile() clears
 * old staged files, so their order is fixed. run() changes fBundleFile only on success, so a
 * failed step hands back the bundle it started from.
 */
#include "Source/CarrierBundles/CarrierBundleOverlay.h"

#include <algorithm>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/SIMOverlay.h"
#include "Source/CarrierBundles/StagedInstall.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Source/DaemonUtilities.h"
#include "Source/ProductConfiguration.h"

using hvu::ts::TsSharedRef;

namespace {

// Indexed by the overlay type as a bit mask: by position, 1 is device, 2 multimode, 4 MVNO and 8
// s2, so entry 5 (4 + 1) is "kDeviceMVNOOverlay". The order has to match the bit values and kTags.
constexpr const char* kNames[16] = {
    "kNoOverlay",          "kDeviceOverlay",          "kMultimodeOverlay",       "kDeviceMultimodeOverlay",
    "kMVNOOverlay",        "kDeviceMVNOOverlay",      "kMVNOMultimodeOverlay",   "kDeviceMVNOMultimodeOverlay",
    "ks2Overlay",          "ks2DeviceOverlay",        "ks2MultimodeOverlay",     "ks2DeviceMultimodeOverlay",
    "ks2MVNOOverlay",      "ks2DeviceMVNOOverlay",    "ks2MVNOMultimodeOverlay", "ks2DeviceMVNOMultimodeOverlay"};

// Same index as kNames. No tag from entry 1 on is a prefix of another, because "carrier" closes
// each one; overlayTypeFromFileName() can therefore stop at the first hit. Changing a tag changes
// the names of generated files and stops older files from being recognized.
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

// Negative when a is the lower version. Both strings are created here, so adopt() takes over their
// references and they are released on return.
int compareVersions(const std::string& a, const std::string& b) {
  auto x = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(a));
  auto y = hvu::ts::TsSharedRef<TsStringRef>::adopt(TsStringCreateWithStdString(b));
  return _CompareBundleVersionStrings(x, y);
}

}  // namespace

// The range check guards the table index, since the type is a number that can hold values outside
// the 16 combinations.
const char* overlayTypeName(BundleOverlayType type) {
  return type >= 0 && type <= 15 ? kNames[type] : "overlay unknown";
}

// An out-of-range type gets the same tag as no overlay, so the result can go into a file name
// without a null check.
const char* overlayFileTag(BundleOverlayType type) { return type >= 0 && type <= 15 ? kTags[type] : "carrier"; }

BundleOverlayType overlayTypeFromFileName(const std::string& fileName) {
  // Starts at 1 because the bare "carrier" tag means no overlay. rfind(tag, 0) only tests position
  // 0, so a tag further into the name does not count: "mvno+carrier+Foo+A+5.0.plist" gives 4,
  // "carrier.plist" gives kNoOverlay.
  for (BundleOverlayType t = 1; t <= 15; ++t) {
    if (fileName.rfind(kTags[t], 0) == 0) return t;
  }
  return kNoOverlay;
}

// Takes the text between the last '+' and the first ".plist": "mvno+carrier+Foo+A+5.0.plist" gives
// "5.0". Every failure returns an empty string, which callers have to read as "no version".
std::string getVersionFromCarrierFileName(const std::string& fileName) {
  if (fileName.empty()) {
    logger().log(40, "Carrier file name is empty?");
    return "";
  }
  // Only names that start with an overlay tag carry a version, so a plain "carrier.plist" stops
  // here.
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
  // This is the form computePrefix() produces for a bundle without a version, "...+.plist".
  if (plus + 1 == stem.size()) {
    logger().log(40, "_ is the last character in the string, cannot get the version");
    return "";
  }
  return stem.substr(plus + 1);
}

// True only for a strictly higher candidate. Equal versions, or a version missing on either side,
// give false, so the linked file stays preferred in doubt.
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
  // XOR leaves the bits in which the two types differ, so this holds when multimode alone was
  // added or dropped. MVNO (4) to MVNO with multimode (6) gives 2, a switch; 4 to 7 gives 3, since
  // the device bit changed too, and is an update.
  if ((linked ^ matched) == kMultimodeOverlay) return kBundleChangeTypeOverrideSwitch;
  return kBundleChangeTypeUpdate;
}

// ------------------------------------------------------------------------------------------
// The steps.

namespace {

constexpr const char* kExcludeKey = "_Exclude";

// The pieces come back sorted, not in text order, because computePrefix() runs a binary search on
// them. Text without a '+' gives one piece, and an empty stretch between two '+' gives an empty
// piece.
std::vector<std::string> splitAtPlus(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t plus = text.find('+'); plus != std::string::npos; plus = text.find('+', start)) {
    pieces.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  pieces.push_back(text.substr(start));
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

// An overridden file's name without its "+<version>.plist".
std::string withoutVersion(const std::string& fileName) {
  // When ".plist" is not found, find() returns npos and substr() keeps the whole name, which the
  // size comparison then detects. "mvno+carrier+Foo+A+5.0.plist" becomes "mvno+carrier+Foo+A", and
  // "carrier.plist" becomes "carrier".
  std::string stem = fileName.substr(0, fileName.find(".plist"));
  if (stem.size() == fileName.size()) return stem;  // no ".plist": no version either
  const size_t plus = stem.rfind('+');
  return plus == std::string::npos ? stem : stem.substr(0, plus);
}

}  // namespace

const char* asString(OverrideResult result) {
  // There is no default case, so the return after the switch serves numbers outside the
  // enumerators.
  switch (result) {
    case kOverrideNotRequired:
      return "kOverrideNotRequired";
    case kCarrierInfoNotPresent:
      return "kCarrierInfoNotPresent";
    case kNoMatchForOverlay:
      return "kNoMatchForOverlay";
    case kOverrideBundleSuccess:
      return "kOverrideBundleSuccess";
    case kOverrideBundleFailure:
      return "kOverrideBundleFailure";
  }
  return "kOverrideUnknown";
}

// Keeps the bits of the steps already applied: a multimode step (2) on a bundle with the MVNO
// overlay (4) has type 6 and the tag "mvno+multimode+carrier". fStep holds the step's own bit
// alone, and the choices between steps depend on it.
CarrierBundleOverlay::CarrierBundleOverlay(TsDictionaryRef criteria, BundleOverlayType bit, const BundleFile& from)
    : Loggable("cb.overlay", "cb.overlay"),
      fStep(bit),
      fOverlayType(bit | from.getOverlayType()),
      fMatchingInfo(criteria),
      fBundleFile(from) {}

// A constructor has no result to return, so missing criteria or a failed search is only logged and
// fBundleFile stays reset; run() still goes ahead with it.
CarrierBundleOverlay::CarrierBundleOverlay(TsDictionaryRef criteria, BundleOverlayType bit,
                                           const BaseBundleFinder& first, const BaseBundleFinder& second)
    : Loggable("cb.overlay", "cb.overlay"), fStep(bit), fOverlayType(bit), fMatchingInfo(criteria) {
  fBundleFile.reset();
  if (!criteria) {
    fLogger.log(40, "Received base bundle matching info is invalid");
    return;
  }
  // Short-circuit evaluation asks the second finder only when the first is empty or answers false.
  // Both fill the same fBundleFile.
  const bool found = (first && first(criteria, fBundleFile, false)) || (second && second(criteria, fBundleFile, true));
  if (!found) {
    fLogger.log(40, "Failed to find a bundle");
    return;
  }
  fLogger.log(40, "Found the base bundle successfully with name %s", fBundleFile.getName().c_str());
  // The chain starts from the bundle's own plist, whose name has no '+', so computePrefix() finds
  // no earlier keys in it.
  fBundleFile.setCarrierFile(fBundleFile.getMatchedPath() + "/carrier.plist");
}

// The copy is made after run(), so on success it has the new carrier file and overlay type, and
// otherwise the ones the step began with.
OverrideResult CarrierBundleOverlay::overrideBundle(BundleFile& result) {
  const OverrideResult r = run();
  result = fBundleFile;
  return r;
}

// The device step cannot get past the configuration check, as copyConfiguration() has nothing for
// it; what it contributes is the bundle its finders chose. The other steps go on to merge and
// write.
OverrideResult CarrierBundleOverlay::run() {
  fLogger.log(40, "Loading carrier file %s", fBundleFile.getCarrierFile().c_str());
  fCarrierFile = copyDictionaryFromFile(fBundleFile.getCarrierFile());
  if (!fCarrierFile) {
    fLogger.log(40, "Failed to load the base bundle carrier file itself, carrier info not present");
    return kCarrierInfoNotPresent;
  }
  // Needs fCarrierFile, which the SIM overlays are built from, and has to come before
  // copyConfiguration(), which returns what this call stored.
  fOverlayKey = copyOverlayKey();
  if (fOverlayKey.empty()) {
    // A device without a model name has nothing to key its overlay by.
    if (fStep == kDeviceOverlay) {
      fLogger.log(40, "Model name is empty");
    } else {
      fLogger.log(40, "No overlay matching key, marking override not required");
    }
    return kOverrideNotRequired;
  }
  fLogger.log(40, "Overlay key: '%s'", fOverlayKey.c_str());
  TsSharedRef<TsDictionaryRef> configuration = copyConfiguration();
  if (!configuration) {
    fLogger.log(40, "No match for overlay");
    return kNoMatchForOverlay;
  }
  std::string fileName;
  // Done before the merge: it settles the file name and the prefix, and without a bundle name
  // there is nothing to write.
  if (!computePrefix(&fileName)) return kOverrideBundleFailure;
  TsSharedRef<TsDictionaryRef> merged = mergeBundleDictionaries(fCarrierFile, configuration);
  // The merge returns an immutable dictionary, while finish() has to remove a key from it.
  auto finished = TsSharedRef<TsMutableDictionaryRef>::adopt(merged ? TsDictionaryCreateMutableCopy(merged) : nullptr);
  if (!finished) {
    fLogger.log(40, "merge result is empty");
    return kOverrideBundleFailure;
  }
  // Must come before the comparison below. Files are written without the step's section, so a
  // dictionary still holding it would not equal the file on disk and the plist would be written
  // again each time.
  finish(finished);

  const std::string overridden = getOverlayFolderPath() + "/" + fileName;
  if (fileExists(overridden)) {
    fLogger.log(40, "Overridden file %s already exists, not generating again", overridden.c_str());
    fLogger.log(40, "Comparing the already present plist with the overlay dict because we are using new signatures");
    auto existing = TsSharedRef<TsDictionaryRef>::adopt(copyDictionaryWithContentsOfFile(overridden));
    // The name covers bundle, keys and version but not the contents, so an equal name is no proof
    // of an equal file. An unreadable or different file falls through and is written anew.
    if (existing && TsEqual(existing, finished)) {
      fBundleFile.addOverlayType(fOverlayType);
      fBundleFile.setCarrierFile(overridden);
      return kOverrideBundleSuccess;
    }
  } else {
    fLogger.log(40, "Overridden file does not exist");
  }
  // On failure the function returns before fBundleFile is touched, so the bundle does not point at
  // a plist that was not installed.
  if (!writeOverriddenFile(finished, fileName)) {
    fLogger.log(40, "Failed to generate overridden carrier plist");
    return kOverrideBundleFailure;
  }
  fBundleFile.setMatchedPath(fBundleFile.getMatchedPath());
  fLogger.log(40, "Successfully generated the carrier plist");
  fBundleFile.addOverlayType(fOverlayType);
  fBundleFile.setCarrierFile(overridden);
  return kOverrideBundleSuccess;
}

// For the two SIM steps this also sets fSimConfiguration, so one SIM overlay object supplies both
// the key and the configuration. A step bit without a case here gets an empty key, which run()
// reports as not required.
std::string CarrierBundleOverlay::copyOverlayKey() {
  if (fStep == kDeviceOverlay) return getProductConfiguration().fHardwareModel;
  if (fStep == kS2Overlay) return kS2OverridesKey;
  if (fStep == kMVNOOverlay || fStep == kMultimodeOverlay) {
    std::unique_ptr<SIMOverlay> sim;
    if (fStep == kMVNOOverlay) {
      sim = std::make_unique<MVNOOverlay>(fMatchingInfo, fCarrierFile);
    } else {
      sim = std::make_unique<MultimodeOverlay>(fMatchingInfo, fCarrierFile);
    }
    fSimConfiguration = sim->copyOverlayConfiguration();
    return sim->getOverlayKey();
  }
  return "";
}

TsSharedRef<TsDictionaryRef> CarrierBundleOverlay::copyConfiguration() {
  if (fStep == kMVNOOverlay || fStep == kMultimodeOverlay) return fSimConfiguration;
  if (fStep == kS2Overlay) {
    // The section's own name serves as the key of this step, so the key is present even if the
    // bundle has no such section. That is found out here, and the empty reference ends the step
    // with kNoMatchForOverlay.
    TsTypeRef value = TsDictionaryGetValueForKey(fCarrierFile, kS2OverridesKey);
    if (TsGetTypeID(value) != kTsTypeIDDictionary) {
      fLogger.log(40, "There is no %s in the base bundle", kS2OverridesKey);
      return TsSharedRef<TsDictionaryRef>();
    }
    return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(static_cast<TsDictionaryRef>(value)));
  }
  return TsSharedRef<TsDictionaryRef>();  // the device step has none
}

void CarrierBundleOverlay::finish(TsMutableDictionaryRef merged) const {
  // The merged dictionary starts as a copy of the base and so still has the section the overrides
  // were listed in. For the s2 step, {B:2, s2Overrides:{A:1}} merges to {A:1, B:2,
  // s2Overrides:{A:1}} and leaves here as {A:1, B:2}. The device step has no section, hence the
  // null.
  const char* section = fStep == kMVNOOverlay        ? kMVNOOverridesSection
                        : fStep == kMultimodeOverlay ? kAllowedMultimodeSIMsSection
                        : fStep == kS2Overlay        ? kS2OverridesKey
                                                     : nullptr;
  if (section) TsDictionaryRemoveValue(merged, hvu::ts::makeTsStringFromStdString(section));
}

// Worked example: a multimode step of type 6 with key B on bundle Foo, whose current file is
// "mvno+carrier+Foo+A+5.0.plist", begins with "mvno+multimode+carrier+Foo+B". Of the current
// name's pieces only A is new, so the prefix gets "+A", and with bundle version 5.0 the file is
// "mvno+multimode+carrier+Foo+B+A+5.0.plist".
bool CarrierBundleOverlay::computePrefix(std::string* fileName) {
  const std::string bundleName = fBundleFile.getName();
  if (bundleName.empty()) {
    // A finder that answered true without a bundle: nothing to name the file after.
    fLogger.log(40, "There is no valid carrier bundle name");
    return false;
  }
  std::string prefix = std::string(overlayFileTag(fOverlayType)) + "+" + bundleName + "+" + fOverlayKey;
  fLogger.log(40, "Overridden filename prefix: %s", prefix.c_str());
  const std::string& current = fBundleFile.getCarrierFile();
  fLogger.log(40, "Current carrier file path name: %s", current.c_str());
  // The keys of earlier steps stay in the name. File names only: the folders' paths and the
  // earlier file's version are no identifiers.
  const std::string currentName = withoutVersion(baseName(current));
  // A name without '+' is a bundle's plain carrier file; its only piece would be "carrier", which
  // is no key.
  if (currentName.find('+') != std::string::npos) {
    const std::vector<std::string> have = splitAtPlus(prefix);
    for (const std::string& piece : splitAtPlus(currentName)) {
      // Drops the tags, bundle name and key that the new prefix already has, leaving the keys of
      // earlier steps. The search is valid only because splitAtPlus() sorts.
      if (std::binary_search(have.begin(), have.end(), piece)) continue;
      fLogger.log(40, "Adding the extra identifier %s to the file name", piece.c_str());
      prefix += "+" + piece;
    }
  }
  // Stored without the version, so that staged files of other versions match it too.
  fOverriddenFilePrefix = prefix;
  // A bundle without a version still gets the '+', so the name ends in "+.plist" and
  // getVersionFromCarrierFileName() reads it as having none.
  hvu::ts::TsStringSharedRef version = fBundleFile.copyBundleVersion();
  *fileName = prefix + "+" + (version ? hvu::ts::asStdString(version) : std::string()) + ".plist";
  fLogger.log(40, "Overridden carrier file path name: %s/%s", getOverlayFolderPath().c_str(), fileName->c_str());
  return true;
}

// Writes to the staging folder first and then has the file installed in the overlay folder. Names
// are appended to the staging path directly, so stagingFolder() has to end with a slash, whereas
// getOverlayFolderPath() gets one added.
bool CarrierBundleOverlay::writeOverriddenFile(TsDictionaryRef dict, const std::string& fileName) {
  const std::string staging = stagingFolder();
  if (fileExists(staging)) {
    std::vector<std::string> names;
    contentsOfDirectory(staging, names, false);
    fLogger.log(40, "Going through the contents in the directory searching for pattern %s",
                fOverriddenFilePrefix.c_str());
    for (const std::string& name : names) {
      // Clears what earlier runs staged for the same tag, bundle and keys, whatever the version;
      // other files are left alone.
      if (name.rfind(fOverriddenFilePrefix, 0) != 0) continue;
      fLogger.log(40, "Removing file %s", name.c_str());
      removeFileAtPath(staging + name);
    }
  }
  const std::string staged = staging + fileName;
  if (!writeToFileAtomically(staged, dict)) {
    fLogger.log(40, "Failed to write the overridden carrier bundle file");
    return false;
  }
  fLogger.log(40, "The overridden file was successfully written to %s", staged.c_str());
  return installStagedFile(staging, getOverlayFolderPath() + "/", fileName, fLogger, true);
}

// ------------------------------------------------------------------------------------------
// Merging.

TsSharedRef<TsDictionaryRef> mergeBundleDictionaries(TsDictionaryRef base, TsDictionaryRef overlay) {
  // Works on a copy, so the base is not changed. Example: {A:{x:1, y:2}, B:3} with overlay
  // {A:{y:5}, B:4} gives {A:{x:1, y:5}, B:4}.
  auto result = TsSharedRef<TsMutableDictionaryRef>::adopt(base ? TsDictionaryCreateMutableCopy(base)
                                                                 : TsDictionaryCreateMutable());
  TsDictionaryApply(overlay, [&](TsStringRef key, TsTypeRef value) {
    TsTypeRef mine = TsDictionaryGetValue(base, key);
    // Recursion needs a dictionary on both sides. Each nested call handles the "_Exclude" of its
    // own level, so an inner list cannot remove outer keys.
    if (mine && TsGetTypeID(value) == kTsTypeIDDictionary && TsGetTypeID(mine) == kTsTypeIDDictionary) {
      TsSharedRef<TsDictionaryRef> nested =
          mergeBundleDictionaries(static_cast<TsDictionaryRef>(mine), static_cast<TsDictionaryRef>(value));
      TsDictionarySetValue(result, key, nested);
    } else {
      TsDictionarySetValue(result, key, value);
    }
  });
  // Runs after the merge, so a name listed here is removed even if the same overlay has just set
  // it. An "_Exclude" that is not an array is left in the result like an ordinary value.
  TsTypeRef exclude = TsDictionaryGetValueForKey(overlay, kExcludeKey);
  if (TsGetTypeID(exclude) == kTsTypeIDArray) {
    auto names = static_cast<TsArrayRef>(exclude);
    for (TsIndex i = 0; i < TsArrayGetCount(names); ++i) {
      TsTypeRef name = TsArrayGetValueAtIndex(names, i);
      // Entries that are not strings cannot name a key and are skipped.
      if (TsGetTypeID(name) == kTsTypeIDString) TsDictionaryRemoveValue(result, static_cast<TsStringRef>(name));
    }
    TsDictionaryRemoveValue(result, hvu::ts::makeTsStringFromStdString(kExcludeKey));
  }
  return TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(result));
}
