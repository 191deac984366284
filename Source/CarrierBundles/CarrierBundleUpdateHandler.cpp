#include "Source/CarrierBundles/CarrierBundleUpdateHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "Platform/Files/Files.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleArchive.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleMatching.h"
#include "Source/CarrierBundles/BundleSignature.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierBundles/CarrierBundleOverlay.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/BundleMetrics.h"
#include "Source/LocalizationHandler.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsSharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

constexpr const char* kTableKey = "PortavelCarrierBundlesByProductVersion";
constexpr const char* kTempTemplate = "/tmp/CBTemp.XXXXXXX";

std::mutex gHookLock;
BundleUpdateCheckForTesting gCheck;
std::function<void(const std::string&)> gAfterDownload;

std::optional<std::string> stringAt(TsDictionaryRef dict, const char* key) {
  TsStringRef s = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(dict, key));
  if (!s) return std::nullopt;
  return std::string(TsStringGetView(s));
}

TsDictionaryRef dictionaryAt(TsDictionaryRef dict, std::string_view key) {
  return hvu::ts::as<TsDictionaryRef>(TsDictionaryGetValueForKey(dict, key));
}

std::string text(TsStringRef s) { return s ? std::string(TsStringGetView(s)) : std::string(); }
std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

int compareVersions(const std::string& a, const std::string& b) {
  auto sa = hvu::ts::makeTsStringFromStdString(a);
  auto sb = hvu::ts::makeTsStringFromStdString(b);
  return _CompareBundleVersionStrings(sa, sb);
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bundle name becomes a file name in the daemon's folder: it must not lead anywhere else.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Removes the archive of a bundle whose check ended (a link there is removed, not followed).
void removeArchive(const hvu::LoggerBase& logger, const std::string& name) {
  if (!isPlainFileName(name)) return;
  const std::string path = bundleArchivePath(name);
  if (::unlink(plat::path(path).c_str()) == 0) {
    HVU_LOG(logger, 40, "Removed the bundle archive at %s", path.c_str());
  } else if (errno != ENOENT) {
    HVU_LOG(logger, 50, "Failed to remove the bundle archive at %s: %s", path.c_str(), std::strerror(errno));
  }
}

}  // namespace

std::string bundleArchivePath(const std::string& name) {
  return std::string(_GetWirelessUserDirectory()) + "/Library/" + name + ".kzbl";
}

std::shared_ptr<CarrierBundleUpdateHandler> CarrierBundleUpdateHandler::create(TsDictionaryRef criteria,
                                                                               BundleUpdateCheckTrigger trigger) {
  return std::shared_ptr<CarrierBundleUpdateHandler>(new CarrierBundleUpdateHandler(criteria, trigger));
}

CarrierBundleUpdateHandler::CarrierBundleUpdateHandler(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger)
    : Loggable("cb.update", "cb.update", factoryLogServer()), fCriteria(criteria), fTrigger(trigger) {
  TsBooleanRef voice = hvu::ts::as<TsBooleanRef>(TsDictionaryGetValueForKey(criteria, "SupportsVoiceCall"));
  fSupportsVoiceCall = voice && TsBooleanGetValue(voice);
  fDeviceName = stringAt(criteria, "DeviceName").value_or("");
}

BundleUpdateResults CarrierBundleUpdateHandler::checkForUpdate() {
  BundleUpdateCheckForTesting check;
  {
    std::lock_guard<std::mutex> lock(gHookLock);
    check = gCheck;
  }
  // Called outside the lock, so a held check does not hold up setting another.
  if (check) return check(fCriteria, fTrigger);

  fActivity = hvu::VemoPruvelAssertion::instance()->createActivity("CarrierBundleUpdateHandler");
  const std::string url = CarrierBundleInterface::copyOTAServerOverrideUrl();
  if (url == kBuiltInBundleVersionsUrl) HVU_LOG(fLogger, 40, "URL is not being overridden, using the default URL");
  HVU_LOG(fLogger, 40, "Connecting to the URL: %s", url.c_str());
  auto tsUrl = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(url));
  TsDictionarySharedRef versions;
  if (tsUrl) versions = hvu::ts::adoptCast<TsDictionaryRef>(copyPlistFromURL(tsUrl, false));
  if (!versions) {
    HVU_LOG(fLogger, 50, "Failed to load version.xml from the server");
    return {};
  }
  return processVersions(versions);
}

BundleUpdateResults CarrierBundleUpdateHandler::processVersions(TsDictionaryRef versions) {
  TsDictionarySharedRef collection = buildBundleCollection(versions);
  TsDictionarySharedRef table = copyVerifiedBundleTable(versions);
  TsArrayRef entries = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(fCriteria, "kBundleUpdateCheckCriteria"));
  if (!entries) {
    HVU_LOG(fLogger, 50, "Cannot find bundle match criteria in the device info");
    return {};
  }
  BundleUpdateResults results;
  std::set<std::string> covered;
  const TsIndex count = TsArrayGetCount(entries);
  for (TsIndex i = 0; i < count; ++i) {
    TsDictionarySharedRef entry(hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(entries, i)));
    if (!entry) entry = TsDictionarySharedRef::adopt(TsDictionaryCreateMutable());
    std::optional<std::string> name = stringAt(entry, "kBundleNameToCheckForUpdate");
    int64_t rawType = 0;
    hvu::ts::convert_copy(TsDictionaryGetValueForKey(entry, "kUpdateBundleType"), rawType);
    const auto type = static_cast<BundleType>(static_cast<uint8_t>(rawType & 0xff));
    HVU_LOG(fLogger, 40, "%s", "");
    HVU_LOG(fLogger, 40, "================================= Checking update for %s =================================",
            asString(type));
    HVU_LOG(fLogger, 40, "%s", "");

    if (type == BundleType::kBootstrap) {
      if (auto imsi = stringAt(entry, "InternationalMobileSubscriberIdentity")) {
        auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(entry));
        TsDictionarySetValueForKey(copy, "InternationalMobileSubscriberIdentity",
                                   hvu::ts::makeTsStringFromStdString("bs-" + *imsi));
        entry = TsDictionarySharedRef(copy.get());
      }
    }

    TsTypeSharedRef identification;
    if (name) {
      identification = TsTypeSharedRef(hvu::ts::makeTsStringFromStdString(*name).get());
    } else {
      name = copyBestMatchName(collection, entry);
      identification = TsTypeSharedRef(entry.get());
      HVU_LOG(fLogger, 40, "Bundle name is not provided, the best match found from the version.xml is %s",
              orNull(name).c_str());
    }
    if (!name) {
      HVU_LOG(fLogger, 40, "Did not get the bundle to look for the update");
      continue;
    }
    if (!covered.insert(*name).second) {
      HVU_LOG(fLogger, 40, "%s is already covered", name->c_str());
      continue;
    }
    submitUpdateCheckMetric(fLogger, type, *name, fTrigger);

    BundleCheck found = checkBundle(table, *name, entry);
    InstallOutcome outcome;
    if (found.result == BundleUpdateResult::kNewUpdate) {
      HVU_LOG(fLogger, 40, "Update downloaded for bundle: %s", name->c_str());
      outcome = install(*name, found.archivePath, found.digest);
      found.result = outcome.installed  ? BundleUpdateResult::kNewUpdate
                     : outcome.declined ? BundleUpdateResult::kNewUpdateRefused
                                        : BundleUpdateResult::kNewUpdateFailed;
    }
    // Nothing installs an archive later: it goes when its bundle's check ends, whatever the result.
    removeArchive(fLogger, *name);
    results.emplace_back(identification, found.result);
    submitUpdateResultMetric(fLogger, found.result, type, *name, lastComponent(found.archivePath),
                             found.availableVersion, outcome.declined || outcome.noticeShown);
    HVU_LOG(fLogger, 40, "%s", "");
  }
  return results;
}

TsDictionarySharedRef CarrierBundleUpdateHandler::buildBundleCollection(TsDictionaryRef versions) {
  TsDictionarySharedRef collection = TsDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  if (TsDictionaryRef byId = dictionaryAt(versions, "PortavelCarriersByCarrierID")) {
    HVU_LOG(fLogger, 20, "Merging the carriers by Carrier ID to bundle match collection");
    collection = mergeBundleDictionaries(collection, byId);
  }
  TsDictionaryRef byPlmn = dictionaryAt(versions, "PortavelCarriersByMccMnc");
  if (!byPlmn) return collection;
  auto map = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto add = [&](const std::string& key, const std::string& name) {
    HVU_LOG(fLogger, 20, "Adding %s mapping to %s to the bundle collection", key.c_str(), name.c_str());
    TsDictionarySetValueForKey(map, key, hvu::ts::makeTsStringFromStdString(name));
  };
  TsDictionaryApply(byPlmn, [&](TsStringRef key, TsTypeRef value) {
    TsDictionaryRef carrier = hvu::ts::as<TsDictionaryRef>(value);
    if (!hvu::ts::as<TsStringRef>(key) || !carrier) return;
    const std::string plmn = text(key);
    if (auto name = stringAt(carrier, "BundleName")) {
      add(plmn, *name);
    } else {
      HVU_LOG(fLogger, 40, "No bundle name mentioned for the PLMN: %s", plmn.c_str());
    }
    TsArrayRef mvnos = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(carrier, "MVNOs"));
    if (!mvnos) {
      HVU_LOG(fLogger, 40, "No MVNOs listed for %s", plmn.c_str());
      return;
    }
    for (TsIndex j = 0; j < TsArrayGetCount(mvnos); ++j) {
      TsDictionaryRef mvno = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(mvnos, j));
      auto name = stringAt(mvno, "BundleName");
      if (!name) {
        HVU_LOG(fLogger, 40, "No bundle name mentioned for MVNO with index: %ld", static_cast<long>(j));
        continue;
      }
      std::string mvnoKey = plmn;
      if (auto gid1 = stringAt(mvno, "GID1")) mvnoKey += "_GID1-" + *gid1;
      if (auto gid2 = stringAt(mvno, "GID2")) mvnoKey += "_GID2-" + *gid2;
      if (auto iccid = stringAt(mvno, "ICCID")) mvnoKey += "_ID-" + *iccid;
      add(mvnoKey, *name);
    }
  });
  return mergeBundleDictionaries(collection, map);
}

TsDictionarySharedRef CarrierBundleUpdateHandler::copyVerifiedBundleTable(TsDictionaryRef versions) {
  TsDictionaryRef table = dictionaryAt(versions, kTableKey);
  auto empty = [] { return TsDictionarySharedRef::adopt(TsDictionaryCreateMutable()); };
  if (!table) {
    HVU_LOG(fLogger, 40, "%s is not found in version.xml", kTableKey);
    return empty();
  }
  if (TsDictionaryGetCount(table) == 0) {
    HVU_LOG(fLogger, 40, "%s has 0 elements", kTableKey);
    return empty();
  }
  if (!isBundleTableVerified(table)) {
    HVU_LOG(fLogger, 50, "%s dict failed verification", kTableKey);
    return empty();
  }
  return TsDictionarySharedRef(table);
}

bool CarrierBundleUpdateHandler::isBundleTableVerified(TsDictionaryRef table) {
  TsDataRef signature = hvu::ts::as<TsDataRef>(TsDictionaryGetValueForKey(table, "signature"));
  if (!signature) return false;
  auto copy = TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutableCopy(table));
  TsDictionaryRemoveValue(copy, TSSTR("signature"));
  uint8_t digest[kBundleDigestLength];
  if (digestPropertyList(copy, digest) != 0) return false;
  return verifyBundleSignature(digest, sizeof digest, TsDataGetBytePtr(signature), TsDataGetLength(signature));
}

std::optional<std::string> CarrierBundleUpdateHandler::copyBestMatchName(TsDictionaryRef collection,
                                                                         TsDictionaryRef entry) {
  TsStringSharedRef prefix = copyMatchPrefix(entry);
  if (!prefix) return std::nullopt;
  MatchPair pair = findBestMatchInDictionary(prefix, entry, collection, true);
  if (pair.member1.target.empty()) return std::nullopt;
  auto name = stringAt(collection, pair.member1.target.c_str());
  if (name) HVU_LOG(fLogger, 40, "Best match found is %s", name->c_str());
  return name;
}

CarrierBundleUpdateHandler::BundleCheck CarrierBundleUpdateHandler::checkBundle(TsDictionaryRef table,
                                                                                const std::string& name,
                                                                                TsDictionaryRef entry) {
  BundleCheck check;
  TsDictionaryRef bundle = dictionaryAt(table, name);
  if (!bundle) {
    HVU_LOG(fLogger, 40, "No entry for bundle %s in the %s", name.c_str(), kTableKey);
    check.result = BundleUpdateResult::kNoUpdate;
    return check;
  }
  if (TsDictionaryGetCount(bundle) == 0) {
    HVU_LOG(fLogger, 40, "No product versions listed for %s", name.c_str());
    check.result = BundleUpdateResult::kNoUpdate;
    return check;
  }
  TsDictionaryRef types = dictionaryAt(bundle, "ByProductType");
  if (!types) {
    HVU_LOG(fLogger, 40, "No ByProductType key in the dictionary");
    return check;
  }
  TsDictionaryRef device = dictionaryAt(types, fDeviceName);
  if (!device) {
    HVU_LOG(fLogger, 40, "No entry for the device %s in ByProductType", fDeviceName.c_str());
    const char* kind = fSupportsVoiceCall ? "Handrel" : "Tablor";
    device = dictionaryAt(types, kind);
    if (!device) {
      HVU_LOG(fLogger, 40, "No entry for the device %s in ByProductType", kind);
      return check;
    }
  }
  TsBooleanRef fallback = hvu::ts::as<TsBooleanRef>(TsDictionaryGetValueForKey(device, "FallbackToByProductVersion"));
  if (fallback && TsBooleanGetValue(fallback)) {
    HVU_LOG(fLogger, 40, "Falling back to product version based search");
    return checkVersions(bundle, name, entry);
  }
  return checkVersions(device, name, entry);
}

CarrierBundleUpdateHandler::BundleCheck CarrierBundleUpdateHandler::checkVersions(TsDictionaryRef versions,
                                                                                  const std::string& name,
                                                                                  TsDictionaryRef entry) {
  BundleCheck check;
  const std::string os = quiddle::copyString("ProductVersion");
  std::optional<std::string> best;
  if (!os.empty()) {
    TsDictionaryApply(versions, [&](TsStringRef key, TsTypeRef) {
      if (!hvu::ts::as<TsStringRef>(key)) return;
      const std::string k = text(key);
      if (k == "ByProductType" || compareVersions(k, "7.0") < 0 || compareVersions(k, os) > 0) return;
      if (!best || compareVersions(k, *best) > 0) best = k;
    });
  }
  TsDictionaryRef version = best ? dictionaryAt(versions, *best) : nullptr;
  if (best) HVU_LOG(fLogger, 40, "latest version available: %s", best->c_str());
  if (!version) {
    HVU_LOG(fLogger, 40, "Cannot find version specific dict");
    return check;
  }
  auto url = stringAt(version, "BundleURL");
  if (!url) {
    HVU_LOG(fLogger, 40, "No bundle URL key found in the version specific dict");
    check.result = BundleUpdateResult::kMalformedXML;
    return check;
  }
  TsDataRef digest = hvu::ts::as<TsDataRef>(TsDictionaryGetValueForKey(version, "Digest"));
  if (!digest) HVU_LOG(fLogger, 40, "No bundle digest found in the version specific dict");
  TsStringRef available = hvu::ts::as<TsStringRef>(TsDictionaryGetValueForKey(version, "BuildVersion"));
  HVU_LOG(fLogger, 40, "Current bundle ID %s and version %s, Available bundle ID: %s and version %s",
          orNull(stringAt(entry, "BundleIDOnTheDevice")).c_str(),
          orNull(stringAt(entry, "BundleVersionOnTheDevice")).c_str(), name.c_str(),
          available ? text(available).c_str() : "(null)");
  if (!isNewBundle(entry, name, available)) {
    HVU_LOG(fLogger, 40, "Not a new bundle, nothing to download");
    check.result = BundleUpdateResult::kNoUpdate;
    return check;
  }
  if (!isPlainFileName(name)) {
    HVU_LOG(fLogger, 50, "Bundle name %s cannot name an archive file", name.c_str());
    check.result = BundleUpdateResult::kMalformedXML;
    return check;
  }
  const std::string path = bundleArchivePath(name);
  check.availableVersion = text(available);
  if (!download(*url, path, digest)) {
    HVU_LOG(fLogger, 50, "Failed to download and save the update");
    check.result = BundleUpdateResult::kDownloadFailed;
    if (::access(plat::path(path).c_str(), F_OK) == 0) check.archivePath = path;
    return check;
  }
  HVU_LOG(fLogger, 40, "Update has been successfully downloaded at %s", path.c_str());
  check.result = BundleUpdateResult::kNewUpdate;
  check.archivePath = path;
  check.digest.assign(TsDataGetBytePtr(digest), TsDataGetBytePtr(digest) + TsDataGetLength(digest));
  return check;
}

bool CarrierBundleUpdateHandler::isNewBundle(TsDictionaryRef entry, const std::string& name, TsStringRef available) {
  auto currentId = stringAt(entry, "BundleIDOnTheDevice");
  auto currentVersion = stringAt(entry, "BundleVersionOnTheDevice");
  if (!currentId || !currentVersion) {
    HVU_LOG(fLogger, 40, "Either no current bundle ID or version");
    return true;
  }
  if (*currentId != name) {
    HVU_LOG(fLogger, 40, "Current bundle ID does not match with the one available");
    return true;
  }
  // Without a published version nothing says the bundle is newer than the one on the device.
  if (!available) {
    HVU_LOG(fLogger, 40, "No available bundle version to compare with");
    return false;
  }
  if (compareVersions(text(available), *currentVersion) > 0) {
    HVU_LOG(fLogger, 40, "Current bundle ID has a lower version than the one available");
    return true;
  }
  return false;
}

bool CarrierBundleUpdateHandler::download(const std::string& url, const std::string& path, TsDataRef expectedDigest) {
  auto tsUrl = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithString(url));
  hvu::ts::TsDataSharedRef data;
  if (!tsUrl || !fetchURLData(tsUrl, data)) {
    HVU_LOG(fLogger, 50, "Failed to download the bundle");
    return false;
  }
  if (::unlink(plat::path(path).c_str()) != 0 && errno != ENOENT) {
    HVU_LOG(fLogger, 50, "A file at %s already exists, cannot remove it", path.c_str());
    return false;
  }
  if (!data || TsDataGetLength(data) == 0 || !writeToFileAtomically(path, data)) {
    HVU_LOG(fLogger, 50, "Failed to write the downloaded data to %s", path.c_str());
    return false;
  }
  if (changeOwner(path, _GetWirelessUserUID(), _GetWirelessUserGID(), false) != 0) {
    HVU_LOG(fLogger, 50, "Failed to restore the permissions of the downloaded file at %s", path.c_str());
    return false;
  }
  HVU_LOG(fLogger, 40, "Save location:%s", path.c_str());
  uint8_t digest[kBundleDigestLength];
  if (digestFile(path, digest) != 0) {
    HVU_LOG(fLogger, 50, "Not able to get the SHA1 signature of the downloaded file");
    return false;
  }
  if (expectedDigest && TsDataGetLength(expectedDigest) == sizeof digest &&
      std::memcmp(TsDataGetBytePtr(expectedDigest), digest, sizeof digest) == 0) {
    HVU_LOG(fLogger, 40, "Bundle has been downloaded at %s successfully", path.c_str());
    return true;
  }
  HVU_LOG(fLogger, 50, "Verification failed for the downloaded bundle");
  return false;
}

CarrierBundleUpdateHandler::InstallOutcome CarrierBundleUpdateHandler::install(const std::string& name,
                                                                               const std::string& archivePath,
                                                                               const std::vector<uint8_t>& digest) {
  InstallOutcome outcome;
  const std::string sourceFolder = dirName(archivePath);
  HVU_LOG(fLogger, 40, "Bundle source dir: %s, dest dir: /tmp, file name: %s, bundle path in mobile: %s",
          sourceFolder.c_str(), lastComponent(archivePath).c_str(), archivePath.c_str());
  {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(gHookLock);
      hook = gAfterDownload;
    }
    if (hook) hook(archivePath);
  }

  // The file unpacked is the one verified now, through one descriptor: no other name is used
  // after this open, so a link or another file put at the name meanwhile is never read.
  plat::files::UniqueFd fd(::open(plat::path(archivePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  uint8_t now[kBundleDigestLength];
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    HVU_LOG(fLogger, 50, "The downloaded bundle at %s is not a regular file", archivePath.c_str());
    HVU_LOG(fLogger, 50, "Verification failed for the downloaded bundle");
    return outcome;
  }
  if (digestDescriptor(fd.get(), now) != 0 || digest.size() != sizeof now ||
      std::memcmp(digest.data(), now, sizeof now) != 0) {
    HVU_LOG(fLogger, 50, "Verification failed for the downloaded bundle");
    return outcome;
  }

  std::string temporary = plat::path(kTempTemplate);
  if (!::mkdtemp(temporary.data())) {
    HVU_LOG(fLogger, 50, "Failed to make a temporary folder from %s: %s", kTempTemplate, std::strerror(errno));
    HVU_LOG(fLogger, 50, "MANIX copy failed from %s", archivePath.c_str());
    return outcome;
  }
  char resolved[PATH_MAX];
  std::string why;
  ArchiveUnpack unpacked = ArchiveUnpack::kRefused;
  if (!::realpath(temporary.c_str(), resolved)) {
    why = std::string("cannot resolve the temporary folder: ") + std::strerror(errno);
  } else {
    unpacked = unpackBundleArchive(fd.get(), resolved, &why);
  }
  if (unpacked == ArchiveUnpack::kNoReader) {
    HVU_LOG(fLogger, 50, "Failed to create MANIX copier");
  } else if (unpacked == ArchiveUnpack::kRefused) {
    HVU_LOG(fLogger, 50, "Unpacking %s stopped: %s", archivePath.c_str(), why.c_str());
    HVU_LOG(fLogger, 50, "MANIX copy failed from %s", archivePath.c_str());
  } else {
    const std::string folder = plat::devicePathOfHostPath(temporary);
    showUpdate(folder + "/Payload/" + name + ".bundle", archivePath, &outcome);
  }
  std::error_code ec;
  std::filesystem::remove_all(temporary, ec);
  if (ec) HVU_LOG(fLogger, 50, "Failed to remove %s: %s", temporary.c_str(), ec.message().c_str());
  return outcome;
}

void CarrierBundleUpdateHandler::showUpdate(const std::string& bundlePath, const std::string& archivePath,
                                            InstallOutcome* outcome) {
  auto l10n = LocalizationHandler::instance();
  const char* keys[] = {"CBMessageTitle", "CBMessageBody", "CBMessageAcceptButton", "CBMessageDeclineButton"};
  TsStringSharedRef strings[4];
  auto missing = [&](int i) { return !strings[i] || text(strings[i]) == keys[i]; };
  auto required = [&] { return missing(0) || missing(1) || missing(2); };
  auto path = hvu::ts::makeTsStringFromStdString(bundlePath);
  TsStringSharedRef keyStrings[4];
  for (int i = 0; i < 4; ++i) keyStrings[i] = hvu::ts::makeTsStringFromStdString(keys[i]);
  for (int i = 0; i < 4; ++i) strings[i] = l10n->localize(path, TSSTR(kLocalizationTableCBMessage), keyStrings[i], true);
  if (required()) {
    HVU_LOG(fLogger, 40,
            "There is no localization directory in the downloaded bundle, using the one from Halvessa framework itself");
    for (int i = 0; i < 4; ++i) {
      strings[i] = l10n->localizeWithBundleIdentifier(TSSTR(kLocalizationFrameworkBundleId),
                                                      TSSTR(kLocalizationTableCBMessage), keyStrings[i], true);
    }
  }
  if (required()) {
    HVU_LOG(fLogger, 50, "Failed to load user strings to show the dialog");
    return;
  }
  if (missing(3)) {
    HVU_LOG(fLogger, 40, "This is a mandatory update, showing the notice");
    TsUserNotificationDisplayNotice(0, kTsUserNotificationNoteAlertLevel, nullptr, nullptr, nullptr, strings[0],
                                    strings[1], strings[2]);
    outcome->noticeShown = true;
  } else {
    TsOptionFlags response = kTsUserNotificationDefaultResponse;
    TsUserNotificationDisplayAlert(0, kTsUserNotificationNoteAlertLevel, nullptr, nullptr, nullptr, strings[0],
                                   strings[1], strings[2], strings[3], nullptr, &response);
    if ((response & 0x3) == kTsUserNotificationAlternateResponse) {
      HVU_LOG(fLogger, 40, "User has declined the update, aborting the update");
      outcome->declined = true;
      return;
    }
    HVU_LOG(fLogger, 40, "User has accepted the update, will install the update");
  }
  HVU_LOG(fLogger, 40, "Installation is needed for the bundle at %s", archivePath.c_str());
}

void setBundleUpdateCheckForTesting(BundleUpdateCheckForTesting check) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gCheck = std::move(check);
}

namespace bundleupdate::testing {
void setAfterDownloadForTesting(std::function<void(const std::string& archivePath)> hook) {
  std::lock_guard<std::mutex> lock(gHookLock);
  gAfterDownload = std::move(hook);
}
}  // namespace bundleupdate::testing
