#include "Source/CarrierBundles/BundleFile.h"

#include <sys/stat.h>

#include <sstream>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/DaemonUtilities.h"

using hvu::ts::TsStringSharedRef;

namespace {

hvu::StaticLogger logger() { return makeNamedLogger("cb.bun"); }

bool isLink(const std::string& device) {
  struct stat st {};
  return ::lstat(plat::path(device).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const std::string& device) {
  struct stat st {};
  return !device.empty() && ::lstat(plat::path(device).c_str(), &st) == 0;
}


std::string mobileHome() {
  const char* home = _GetMobileUserDirectory();
  return home ? home : "/var/mobile";
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TsStringSharedRef versionAt(const std::string& path) {
  if (path.empty()) return TsStringSharedRef();
  auto v = hvu::ts::TsTypeSharedRef::adopt(_CopyBundleVersion(path.c_str()));
  return TsGetTypeID(v) == kTsTypeIDString ? TsStringSharedRef(static_cast<TsStringRef>(v.get())) : TsStringSharedRef();
}

std::string text(const TsStringSharedRef& s) { return s ? std::string(TsStringGetView(s)) : std::string(); }

bool helperRemove(WdHelper* helper, const std::string& path, const std::string& domain) {
  return WdHelperSucceeded(WdMobileHelperRemoveBundle(helper, path.c_str(), domain.c_str()));
}

struct LinkPlace {
  BundleType type;
  const char* link;
  const char* domain;
};
constexpr LinkPlace kPlaces[] = {
    {BundleType::kCarrier, kCarrierBundleLinkName, "com.vorlane.carrier"},
    {BundleType::kCarrier_2, "Carrier2Bundle.bundle", "com.vorlane.carrier_2"},
    {BundleType::kOperator, "Operator Bundle.bundle", "com.vorlane.operator"},
    {BundleType::kBootstrap, "CarrierBootstrap.bundle", "com.vorlane.carrier.bootstrap"},
    {BundleType::kDefault, kDefaultBundleLinkName, "com.vorlane.carrier.default"},
};

const LinkPlace* placeOf(BundleType type) {
  for (const LinkPlace& p : kPlaces) {
    if (p.type == type) return &p;
  }
  return nullptr;
}

// The domain whose preferences file the path names ("<domain>.plist"); empty for none.
std::string domainOfPreferencesPath(const std::string& path) {
  const std::string name = lastComponent(path);
  for (const LinkPlace& p : kPlaces) {
    if (name == std::string(p.domain) + ".plist") return p.domain;
  }
  return "";
}

const char* triState(int32_t value, const char* yes, const char* no) {
  return value == 1 ? yes : value == 0 ? no : "Don't know";
}

// Removes what is inside `folder`, depth first, through the helper; false at the first failure.
bool removeContents(WdHelper* helper, const std::string& folder) {
  std::vector<std::string> entries;
  if (contentsOfDirectory(folder, entries, true) != 0) return true;
  for (const std::string& entry : entries) {
    struct stat st {};
    if (::lstat(plat::path(entry).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && !removeContents(helper, entry)) return false;
    if (!helperRemove(helper, entry, "")) return false;
  }
  return true;
}

}  // namespace

void BundleFile::initFromLink(const std::string& bundleLink, const std::string& preferencesLink) {
  fLinkingPath = bundleLink;
  fMatchedPath = readLink(bundleLink);
  fResolvedPath = realPath(bundleLink);
  fVersion = versionAt(fMatchedPath);
  fPreferencesFile = preferencesLink;
}

void BundleFile::setMatchedPath(const std::string& path) {
  fLinkingPath.clear();
  fMatchedPath = path;
  fResolvedPath = realPath(path);
}

std::string BundleFile::getName() const { return fMatchedPath.empty() ? "" : lastComponent(fMatchedPath); }

TsStringSharedRef BundleFile::copyBundleVersion() const { return versionAt(fMatchedPath); }

TsStringSharedRef BundleFile::copyBundleID() const {
  if (fMatchedPath.empty()) return TsStringSharedRef();
  return TsStringSharedRef::adopt(_CopyBundleID(fMatchedPath.c_str()));
}

void BundleFile::reset() {
  logger().log(40, "Resetting bundle object");
  fMatchedPath.clear();
  fResolvedPath.clear();
  fLinkingPath.clear();
  fPreferencesFile.clear();
  fCarrierFile.clear();
  fOverlayType = kNoOverlay;
  fVersion.reset();
  fVerificationSkipped = kVerificationDontKnow;
  fVerificationResult = kVerificationDontKnow;
}

std::string BundleFile::describe(bool full) const {
  std::ostringstream out;
  out << "----------Bundle File----------\n"
      << "Matched path         : " << fMatchedPath << "\n"
      << "Resolved path        : " << fResolvedPath << "\n"
      << "Carrier plist        : " << fCarrierFile << "\n"
      << "Overridden           : " << overlayTypeName(fOverlayType) << "\n"
      << "Bundle Tech Type     : " << asString(static_cast<BundleTechnologyType>(fTechnologyType & 0xff)) << "\n";
  if (full) {
    out << "Bundle Version       : " << text(fVersion) << "\n"
        << "Linking Path         : " << fLinkingPath << "\n"
        << "Preferences file     : " << fPreferencesFile << "\n"
        << "Verification Skipped : " << triState(fVerificationSkipped, "Yes", "No") << "\n"
        << "Verification Result  : " << triState(fVerificationResult, "Success", "Failed") << "\n";
  }
  out << "----------Bundle File----------\n";
  return out.str();
}

void BundleFile::dump(bool full, int level) const {
  std::istringstream lines(describe(full));
  for (std::string line; std::getline(lines, line);) logger().log(static_cast<hvu::LogLevel>(level), "%s", line.c_str());
}

bool BundleFile::isWithinDirectory(const std::string& folder) const {
  const std::string folderReal = realPath(folder);
  const std::string parent = fResolvedPath.empty() ? std::string() : dirName(fResolvedPath);
  const bool within = !fResolvedPath.empty() && !folderReal.empty() && parent == folderReal;
  logger().log(40, "%s is %s within %s, it's parentDir is %s", fMatchedPath.c_str(), within ? "" : "not",
               folderReal.c_str(), parent.c_str());
  return within;
}

bool BundleFile::linksExist() const {
  const bool present = exists(fLinkingPath) && exists(fMatchedPath) && exists(fResolvedPath);
  const bool match = !fMatchedPath.empty() && readLink(fLinkingPath) == fMatchedPath &&
                     realPath(fMatchedPath) == fResolvedPath;
  const std::string preferencesTarget = readLink(fPreferencesFile);
  const bool preferences = exists(fPreferencesFile) && !preferencesTarget.empty() && exists(preferencesTarget);
  logger().log(40, "Links exist: Bundle links present: %d, Bundle links match: %d, Bundle preferences link present: %d",
               present, match, preferences);
  return present && match && preferences;
}

bool BundleFile::establishLinks(const std::string& bundleLink, const std::string& preferencesLink) {
  fLinkingPath = bundleLink;
  fPreferencesFile = preferencesLink;
  bool linked = false;
  if (WdHelperRef helper = WdMobileHelperCreate()) {
    logger().log(40, "Establishing bundle %s. Symlink points to %s", fLinkingPath.c_str(), fMatchedPath.c_str());
    WdMobileHelperEstablishBundleLink(helper.get(), fMatchedPath.c_str(), fLinkingPath.c_str(), nullptr);
    const std::string pointsAt = readLink(fLinkingPath);
    if (pointsAt != fMatchedPath) {
      logger().log(40, "Problem linking the bundle, %s does not link to %s, instead it links to %s",
                   fLinkingPath.c_str(), fMatchedPath.c_str(), pointsAt.c_str());
    } else {
      const std::string domain = domainOfPreferencesPath(fPreferencesFile);
      logger().log(40, "Establishing pref %s. Symlink points to %s with domain: %s", fPreferencesFile.c_str(),
                   fCarrierFile.c_str(), domain.c_str());
      WdMobileHelperEstablishBundleLink(helper.get(), fCarrierFile.c_str(), fPreferencesFile.c_str(), domain.c_str());
      helper.reset();
      if (readLink(fPreferencesFile) == fCarrierFile) {
        fVersion = versionAt(fMatchedPath);
        linked = true;
      } else {
        fVersion.reset();
      }
    }
  }
  logger().log(40, "Dump state of the bundle being linked");
  dump(true, 40);
  return linked;
}

bool BundleFile::removeLinks(const std::string& domain) {
  if (fLinkingPath.empty()) {
    logger().log(40, "Bundle path is invalid, cannot remove");
    return true;
  }
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) return false;
  logger().log(40, "Removing bundle %s. Symlink is %s", fLinkingPath.c_str(), fMatchedPath.c_str());
  if (isLink(fLinkingPath)) {
    if (!helperRemove(helper.get(), fLinkingPath, domain)) return false;
  } else {
    logger().log(40, "Bundle %s does not exist, nothing to delete", fLinkingPath.c_str());
  }
  logger().log(40, "Removing pref file %s. Symlink is %s", fPreferencesFile.c_str(), fCarrierFile.c_str());
  bool preferencesFailed = false;
  if (isLink(fPreferencesFile)) {
    preferencesFailed = !helperRemove(helper.get(), fPreferencesFile, domain);
  } else {
    logger().log(40, "Pref file %s does not exist, nothing to delete", fPreferencesFile.c_str());
  }
  if (!exists(fLinkingPath) && !exists(fPreferencesFile) && !preferencesFailed) {
    reset();
    return true;
  }
  return false;
}

bool BundleFile::removeFromSystem() {
  const std::string resolved = fResolvedPath, matched = fMatchedPath;  // removeLinks resets the record
  logger().log(40, "Attempting to remove the bundle %s from the system, this means it failed to verify",
               resolved.c_str());
  if (!removeLinks("")) return false;
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper || resolved.empty()) return true;
  std::vector<std::string> entries;
  if (contentsOfDirectory(dirName(resolved), entries, true) != 0) return true;
  for (const std::string& entry : entries) {
    if (entry == matched || realPath(entry) != resolved) continue;
    if (isLink(entry)) {
      logger().log(40, "Deleting Symlink %s", entry.c_str());
      if (!helperRemove(helper.get(), entry, "")) return false;
    } else {
      logger().log(40, "%s was either not a symlink or invalid, not removing", entry.c_str());
    }
  }
  logger().log(40, "Deleting Bundle %s", resolved.c_str());
  if (!removeContents(helper.get(), resolved) || !helperRemove(helper.get(), resolved, "")) return false;
  fMatchedPath.clear();
  fResolvedPath.clear();
  return true;
}

bool BundleFile::verify() {
  _SynchronizeWendmirePreferences();
  fVerificationSkipped = kVerificationNo;
  bool validateSims = false;
  if (isDefaultBundle()) {
    logger().log(40, "Default bundle, not validating the SIMs");
  } else if (fOverlayType != kNoOverlay) {
    logger().log(40, "Overlay active, not validating the SIMs");
  } else {
    validateSims = !isUnknownBundle();
    logger().log(40, "Validating the SIMs: %d", validateSims);
  }
  auto carrier = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(copyDictionaryWithContentsOfFile(fCarrierFile));
  if (!carrier) logger().log(40, "There was an error getting bundle data at %s", fCarrierFile.c_str());
  logger().log(40, "Verifying using new signatures");
  bool decided = false;
  const bool valid = validateCarrierBundle(fMatchedPath, carrier, validateSims, &decided);
  logger().log(40, "Validity of the bundle with SIM verification %s : %s is %s", validateSims ? "ON" : "OFF",
               fCarrierFile.c_str(), valid ? "true" : "false");
  fVerificationResult = valid ? kVerificationYes : kVerificationNo;
  if (!decided) {
    fVerificationSkipped = kVerificationYes;  // no scheme decided: nothing is removed
    return valid;
  }
  // After a decided failure only a generated overlay file goes; the bundle's own carrier file
  // is never removed.
  const bool generated = fOverlayType != kNoOverlay && dirName(fCarrierFile) == getOverlayFolderPath();
  if (!valid && generated) {
    if (WdHelperRef helper = WdMobileHelperCreate()) {
      const bool removed = helperRemove(helper.get(), fCarrierFile, "");
      logger().log(40, "Deletion of overridden file at path: %s resulted in %s", fCarrierFile.c_str(),
                   removed ? "succeeded" : "failed");
    }
  }
  return valid;
}

BundleChangeType compareBundles(const BundleFile& linked, const BundleFile& matched) {
  hvu::StaticLogger log = logger();
  log.log(40, "---> Bundle Comparison");
  BundleChangeType result = kBundleChangeTypeNoChange;
  if (!linked.linksExist()) {
    log.log(40, "Original Bundle Links Do Not Exist. Treat as Carrier Change");
    result = kBundleChangeTypeInitialSetUp;
  } else {
    TsStringSharedRef a = linked.copyBundleID(), b = matched.copyBundleID();
    if (!a || !b) {
      log.log(40, "No Bundle ID. Carrier Change");
      result = kBundleChangeTypeCarrierChange;
    } else if (TsStringGetView(a) != TsStringGetView(b)) {
      log.log(40, "Different Bundle IDs. Carrier Change");
      result = kBundleChangeTypeCarrierChange;
    } else {
      log.log(40, "Same Bundle IDs");
      TsStringSharedRef linkedVersion = linked.copyVersion(), matchedVersion = matched.copyBundleVersion();
      const std::string linkedName = lastComponent(linked.getCarrierFile());
      const std::string matchedName = lastComponent(matched.getCarrierFile());
      if (linkedVersion && matchedVersion && _CompareBundleVersionStrings(linkedVersion, matchedVersion) < 0) {
        log.log(40, "Newer Bundle Version. Bundle Update");
        result = kBundleChangeTypeUpdate;
      } else if (linkedName != matchedName &&
                 (log.log(40, "Carrier path file names (%s, %s) are not matching, checking further",
                          linked.getCarrierFile().c_str(), matched.getCarrierFile().c_str()),
                  isCarrierFileVersionNewer(linkedName, matchedName))) {
        log.log(40, "Newer Bundle Version. Bundle Update");
        result = kBundleChangeTypeUpdate;
      } else {
        result = overlayTypeChange(linked.getOverlayType(), matched.getOverlayType());
        log.log(40, "Same bundles, but carrier file comparison result: %s", asString(result));
      }
    }
  }
  log.log(40, "<--- Bundle Comparison");
  return result;
}

std::string getBundleLinkPath(BundleType type) {
  const LinkPlace* p = placeOf(type);
  return p ? mobileHome() + "/Library/" + p->link : std::string();
}

std::string getBundlePreferencesDomain(BundleType type) {
  const LinkPlace* p = placeOf(type);
  return p ? p->domain : std::string();
}

std::string getBundlePreferencesPath(BundleType type) {
  const LinkPlace* p = placeOf(type);
  return p ? mobileHome() + "/Library/Preferences/" + p->domain + ".plist" : std::string();
}

std::string getOverlayFolderPath() { return mobileHome() + "/Library/Carrier Bundles/Overlay"; }

bool isValidBundle(const std::string& path) {
  auto version = hvu::ts::TsTypeSharedRef::adopt(_CopyBundleVersion(path.c_str()));
  auto identifier = TsStringSharedRef::adopt(_CopyBundleID(path.c_str()));
  return version && identifier;
}

hvu::ts::TsSharedRef<TsArrayRef> copyValidBundleNames(TsURLRef folder, bool verify) {
  const std::string path = pathOfURL(folder);
  std::vector<std::string> entries;
  if (contentsOfDirectory(path, entries, true) != 0) {
    systemlog::syslog(LOG_ERR, "Failed to get contents of directory at path: %s\n", path.c_str());
    return {};
  }
  if (entries.empty()) {
    systemlog::syslog(LOG_ERR, "Directory at path: %s is empty\n", path.c_str());
    return {};
  }
  auto names = hvu::ts::TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (const std::string& entry : entries) {
    auto url = hvu::ts::TsSharedRef<TsURLRef>::adopt(urlForPath(entry));
    if (!url) {
      systemlog::syslog(LOG_ERR, "Failed to get the url from string %s\n", entry.c_str());
      continue;
    }
    if (!isValidBundle(entry)) {
      systemlog::syslog(LOG_ERR, "Not a valid bundle %s\n", entry.c_str());
      continue;
    }
    if (verify) {
      if (!exists(entry)) {
        systemlog::syslog(LOG_ERR, "Scanning for directory contents, bundle %s is not present\n", entry.c_str());
        continue;
      }
      // A rejected entry is skipped, never deleted here: listings also serve look-ups (which
      // change nothing) and the system location, and the manager removes a rejected bundle of
      // the user location itself, with its links, its log line and the notice.
      if (!validateCarrierBundle(entry, nullptr, false)) {
        systemlog::syslog(LOG_ERR, "Verification is failing for the bundle: %s\n", entry.c_str());
        continue;
      }
    }
    TsArrayAppendValue(names, hvu::ts::makeTsStringFromStdString(lastComponent(entry)));
  }
  if (TsArrayGetCount(names) == 0) systemlog::syslog(LOG_ERR, "Failed to create the directory contents in string format\n");
  return hvu::ts::TsSharedRef<TsArrayRef>(names.get());
}

