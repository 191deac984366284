#include "Source/CarrierBundles/BundleMatching.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/libhvutil/VemoPruvelAssertion.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierBundles/BundleFileUtilities.h"
#include "Source/CarrierBundles/BundleNameParsing.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"

using hvu::ts::TsSharedRef;
using hvu::ts::TsStringSharedRef;

namespace {

hvu::StaticLogger logger() { return makeNamedLogger("cb.match.util"); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

// The string under `key`, or none.
std::optional<std::string> stringAt(TsDictionaryRef dict, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(dict, key);
  if (TsGetTypeID(v) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(v)));
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name part of an entry fits the prefix: the prefix begins with it.
bool fits(TsStringRef prefix, std::string_view name) {
  const std::string part(name.substr(0, name.find('_')));
  auto p = TsStringSharedRef::adopt(TsStringCreateWithStdString(part));
  return _TsStringHasPrefixCaseInsensitive(prefix, p);
}

TsStringSharedRef versionOf(const std::string& path) {
  auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(path, true));
  return TsStringSharedRef::adopt(_CopyBundleVersionWithTsURL(url));
}

struct Collection {
  std::vector<std::string> candidates;
  bool isFolder;  // entries of a bundle folder (else keys of a table: valid and supported)
};

// Both searches need a prefix and a candidate list; false (logged) otherwise.
bool searchable(TsStringRef prefix, const std::optional<std::vector<std::string>>& candidates) {
  if (!prefix || TsStringGetLength(prefix) == 0) {
    logger().log(40, "Invalid prefix provided to search for best match with SIM Info");
    return false;
  }
  if (!candidates) {
    logger().log(40, "No candidates were found in the collection");
    return false;
  }
  return true;
}

MatchPair bestForCarrierID(TsStringRef prefix, const std::optional<std::vector<std::string>>& candidates) {
  hvu::StaticLogger log = logger();
  MatchPair pair;
  if (!searchable(prefix, candidates)) return pair;
  if (candidates->size() == 1) {
    pair.member0 = {candidates->front(), 50, false};
    pair.member1 = {candidates->front(), 50, true};
    log.log(40, "Best match for the given Carrier ID and prefix '%s ': '%s'", TsStringGetUTF8(prefix),
            candidates->front().c_str());
  } else {
    log.log(40, "No Unique match found for CarrierBundle = %zu", candidates->size());
    return pair;
  }
  log.log(40, "Returning bundle match: %s", pair.describe().c_str());
  return pair;
}

MatchPair bestForSIM(TsStringRef prefix, TsDictionaryRef criteria,
                     const std::optional<std::vector<std::string>>& candidates, bool isFolder, bool includeCookie) {
  hvu::StaticLogger log = logger();
  MatchPair pair;
  log.log(40, "Provided match prefix to search based on SIM information: %s", prefix ? TsStringGetUTF8(prefix) : "");
  if (!searchable(prefix, candidates)) return pair;
  if (candidates->empty()) {
    log.log(40, "No candidates in the candidate list");
    return pair;
  }
  auto copy = TsSharedRef<TsDictionaryRef>::adopt(TsDictionaryCreateCopy(criteria));
  double bestAll = 0, bestSupported = 0;
  for (const std::string& candidate : *candidates) {
    const std::string name = isFolder ? lastComponent(candidate) : candidate;
    if (name.empty()) {
      log.log(40, "Failed to get the candidate name");
      continue;
    }
    auto parsed = TsSharedRef<TsDictionaryRef>::adopt(
        copyParsedCarrierBundleName(hvu::ts::makeTsStringFromStdString(name)));
    const double score = scoreCandidate(parsed, copy);
    if (score > 0) log.log(20, "Candidate %s scored %g", name.c_str(), score);
    if (score <= 0) continue;
    if (isFolder && !isValidBundle(candidate)) {
      log.log(20, "Candidate %s is not a valid bundle, ignoring it", name.c_str());
      continue;
    }
    const bool supported = includeCookie || !isFolder || isSupportedDevice(candidate);
    if (score > bestAll) {
      bestAll = score;
      pair.member1 = {candidate, score, true};
    }
    if (supported && score > bestSupported) {
      bestSupported = score;
      pair.member0 = {candidate, score, false};
    }
  }
  log.log(40, "Returning bundle match: %s", pair.describe().c_str());
  return pair;
}

MatchPair bestIn(TsStringRef prefix, TsDictionaryRef criteria, const std::optional<std::vector<std::string>>& candidates,
                 bool isFolder, bool includeCookie) {
  if (stringAt(criteria, kMatchCarrierIDKey)) return bestForCarrierID(prefix, candidates);
  return bestForSIM(prefix, criteria, candidates, isFolder, includeCookie);
}

}  // namespace

std::string Match::describe() const {
  std::ostringstream out;
  out << "[Name: " << target << ", Score: " << score << ", include cookie: " << (includeCookie ? "true" : "false")
      << "]";
  return out.str();
}

std::string MatchPair::describe() const { return "Matchs: " + member1.describe() + ", " + member0.describe(); }

TsStringSharedRef copyMatchPrefix(TsDictionaryRef criteria) {
  TsTypeRef carrier = TsDictionaryGetValueForKey(criteria, kMatchCarrierIDKey);
  if (TsGetTypeID(carrier) == kTsTypeIDString) return TsStringSharedRef(static_cast<TsStringRef>(carrier));
  TsTypeRef imsi = TsDictionaryGetValueForKey(criteria, kBundleNameImsiKey);
  if (TsGetTypeID(imsi) == kTsTypeIDString) return TsStringSharedRef(static_cast<TsStringRef>(imsi));
  return TsStringSharedRef();
}

TsSharedRef<TsArrayRef> copyCachedDirectoryContents(const std::string& folder) {
  if (folder.empty()) {
    logger().log(40, "Directory provided is NULL, cannot lookup the contents");
    return {};
  }
  return hvu::ts::adoptCast<TsArrayRef>(
      copyCarrierBundlePreference(hvu::ts::makeTsStringFromStdString(folder), nullptr));
}

std::optional<std::vector<std::string>> copyCandidatesInDirectory(TsStringRef prefix, TsURLRef folder) {
  hvu::StaticLogger log = logger();
  if (!prefix || !folder || !TsURLHasDirectoryPath(folder)) {
    log.log(40, "Input values are incorrect");
    return std::nullopt;
  }
  std::string path = pathOfURL(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  TsSharedRef<TsArrayRef> names = copyCachedDirectoryContents(path);
  if (!names) {
    log.log(40, "No content in directory in cache: %s", path.c_str());
    names = copyValidBundleNames(folder, true);
  }
  if (!names || TsArrayGetCount(names) == 0) {
    log.log(40, "There are no contents in the directory");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (TsIndex i = 0; i < TsArrayGetCount(names); ++i) {
    TsTypeRef name = TsArrayGetValueAtIndex(names, i);
    if (TsGetTypeID(name) != kTsTypeIDString) {
      log.log(40, "Failed to get TsString format of the directory content");
      continue;
    }
    std::string_view n = TsStringGetView(static_cast<TsStringRef>(name));
    if (fits(prefix, n)) out.push_back(path + "/" + std::string(n));
  }
  return out;
}

std::optional<std::vector<std::string>> copyCandidatesInDictionary(TsStringRef prefix, TsDictionaryRef table) {
  hvu::StaticLogger log = logger();
  if (!prefix) {
    log.log(40, "Invalid match prefix was received");
    return std::nullopt;
  }
  if (!table) {
    log.log(40, "Candidate dictionary is invalid");
    return std::nullopt;
  }
  log.log(40, "Searching for candidates matching prefix: %s", TsStringGetUTF8(prefix));
  std::vector<std::string> out;
  TsDictionaryApply(table, [&](TsStringRef key, TsTypeRef) {
    if (TsGetTypeID(key) == kTsTypeIDString && fits(prefix, TsStringGetView(key))) out.emplace_back(TsStringGetView(key));
  });
  return out;
}

bool isSupportedDevice(const std::string& candidate) {
  hvu::StaticLogger log = logger();
  const std::string file = candidate + "/supported_devices.plist";
  if (!fileExists(file)) {
    log.log(20, "Supported devices file does not exist");
    return true;
  }
  auto plist = TsSharedRef<TsDictionaryRef>::adopt(copyDictionaryWithContentsOfFile(file));
  if (!plist) {
    log.log(80, "Failed to load the plist as a dictionary");
    return true;
  }
  auto arrayAt = [](TsDictionaryRef d, const char* key) -> TsArrayRef {
    TsTypeRef v = TsDictionaryGetValueForKey(d, key);
    return TsGetTypeID(v) == kTsTypeIDArray ? static_cast<TsArrayRef>(v) : nullptr;
  };
  TsArrayRef prefixes = arrayAt(plist, "SupportedDevices");
  TsArrayRef exact = arrayAt(plist, "SupportedDevicesExactMatch");
  TsTypeRef overrides = TsDictionaryGetValueForKey(plist, "SupportedSIMOverrides");
  if (TsGetTypeID(overrides) == kTsTypeIDDictionary) {
    log.log(20, "Found key SupportedSIMOverrides in the plist file");
    TsTypeRef mine = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(overrides), lastComponent(candidate));
    if (TsGetTypeID(mine) == kTsTypeIDDictionary) {
      prefixes = arrayAt(static_cast<TsDictionaryRef>(mine), "SupportedDevices");
      exact = arrayAt(static_cast<TsDictionaryRef>(mine), "SupportedDevicesExactMatch");
    }
  }
  if (!prefixes && !exact) {
    log.log(20, "No key SupportedDevices or SupportedDevicesExactMatch in the plist file");
    return true;
  }
  const std::string product = getProductConfiguration().fHardwareModel;  // the product name
  bool supported = false;
  auto each = [&](TsArrayRef list, bool exactly) {
    for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
      TsTypeRef v = TsArrayGetValueAtIndex(list, i);
      if (TsGetTypeID(v) != kTsTypeIDString) {
        log.log(40, "Found non-string value in the array");
        continue;
      }
      const std::string s(TsStringGetView(static_cast<TsStringRef>(v)));
      if (exactly ? s == product : startsWithIgnoringCase(product, s)) supported = true;
    }
  };
  each(prefixes, false);
  each(exact, true);
  log.log(20, "Is candidate %s an allowed match, result: %d", candidate.c_str(), supported);
  return supported;
}

double scoreCandidate(TsDictionaryRef parsedName, TsDictionaryRef criteria) {
  if (!parsedName || !criteria) return 0;
  auto s = stringAt(criteria, kBundleNameImsiKey), p = stringAt(parsedName, kBundleNameImsiKey);
  if (!s || !p || s->empty() || p->empty()) return 0;
  const std::string imsi = lower(*s), part = lower(*p);
  if (imsi.size() < part.size() || imsi.compare(0, part.size(), part) != 0) return 0;
  double score = 50 + 9.0 * static_cast<double>(part.size()) / static_cast<double>(imsi.size());
  auto nameG1 = stringAt(parsedName, kBundleNameGid1Key), simG1 = stringAt(criteria, kBundleNameGid1Key);
  auto nameG2 = stringAt(parsedName, kBundleNameGid2Key), simG2 = stringAt(criteria, kBundleNameGid2Key);
  if (nameG1 || simG1 || nameG2 || simG2) {
    int matched = 0;
    if (nameG1 && simG1) {
      if (!startsWithIgnoringCase(*simG1, *nameG1)) return 0;
      ++matched;
    } else if (nameG1) {
      return 0;
    }
    if (nameG2 && simG2) {
      if (!startsWithIgnoringCase(*simG2, *nameG2)) return 0;
      ++matched;
    } else if (nameG2) {
      return 0;
    }
    score += 15.0 * matched;
  }
  auto nameIccid = stringAt(parsedName, kBundleNameIccidKey), simIccid = stringAt(criteria, kBundleNameIccidKey);
  if (nameIccid) {
    if (!simIccid || !startsWithIgnoringCase(*simIccid, *nameIccid)) return 0;
    score += 10;
  }
  return score;
}

bool isBetterMatch(const Match& current, const Match& other) {
  if (other.score > current.score) return true;
  if (other.score < current.score) return false;
  TsStringSharedRef a = versionOf(current.target), b = versionOf(other.target);
  if (!a) {
    logger().log(40, "No version in the bundle %s", current.target.c_str());
    return false;
  }
  if (!b) {
    logger().log(40, "No version in the other bundle %s", other.target.c_str());
    return false;
  }
  int order = _CompareBundleVersionStrings(a, b);
  return order < 0 || (order == 0 && current.includeCookie && !other.includeCookie);
}

MatchPair findBestMatchInDirectory(TsStringRef prefix, TsDictionaryRef criteria, TsURLRef folder, bool includeCookie) {
  if (!prefix || !criteria || !folder) return {};
  return bestIn(prefix, criteria, copyCandidatesInDirectory(prefix, folder), true, includeCookie);
}

MatchPair findBestMatchInDictionary(TsStringRef prefix, TsDictionaryRef criteria, TsDictionaryRef table,
                                    bool includeCookie) {
  if (!prefix || !criteria || !table) return {};
  return bestIn(prefix, criteria, copyCandidatesInDictionary(prefix, table), false, includeCookie);
}

CarrierBundleManager::CarrierBundleManager() {
  // Both locations end in the device folder: the user location's parent also holds the
  // overlays and the ICCID cache, which are not bundles.
  const char* deviceFolder = getProductConfiguration().phoneBundleFolder() ? "Handrel" : "Tablor";
  fSystemLocation = std::string("/System/Library/Carrier Bundles/") + deviceFolder;
  const char* home = _GetMobileUserDirectory();
  fUserLocation = std::string(home ? home : "/var/mobile") + "/Library/Carrier Bundles/" + deviceFolder;
}

void CarrierBundleManager::scanCarrierBundles(const std::string& location) const {
  hvu::StaticLogger log = makeNamedLogger("cb.man");
  auto activity = hvu::VemoPruvelAssertion::instance()->createActivity("scan carrier bundles");
  if (copyCachedDirectoryContents(location)) {
    log.log(40, "Directory %s has already been scanned, not scanning again", location.c_str());
    return;
  }
  log.log(40, "No content in directory in cache: %s", location.c_str());
  auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(location, true));
  TsSharedRef<TsArrayRef> names = copyValidBundleNames(url, false);
  log.log(40, "Saving the contents of directory %s in preferences file ", location.c_str());
  setCarrierBundlePreferenceWithPlaceholder(hvu::ts::makeTsStringFromStdString(location), names);
}

void CarrierBundleManager::resetContentCache(const std::string& location) const {
  makeNamedLogger("cb.man").log(40, "Resetting carrier bundle content cache");
  setCarrierBundlePreference(hvu::ts::makeTsStringFromStdString(location), nullptr);
}

bool CarrierBundleManager::hasUnverifiedCandidate(TsDictionaryRef criteria) const {
  TsStringSharedRef prefix = copyMatchPrefix(criteria);
  const bool carrierId = TsGetTypeID(TsDictionaryGetValueForKey(criteria, kMatchCarrierIDKey)) == kTsTypeIDString;
  auto unknown = TsStringSharedRef::adopt(TsStringCreateWithStdString("Unknown.bundle"));
  for (const std::string& location : {fSystemLocation, fUserLocation}) {
    TsSharedRef<TsArrayRef> names = copyCachedDirectoryContents(location);
    if (!names) {
      auto url = TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(location, true));
      names = copyValidBundleNames(url, false);
    }
    for (TsIndex i = 0; names && i < TsArrayGetCount(names); ++i) {
      auto name = hvu::ts::cast<TsStringRef>(TsArrayGetValueAtIndex(names, i));
      if (!name) continue;
      if ((prefix && fits(prefix, TsStringGetView(name))) || (!carrierId && fits(unknown, TsStringGetView(name)))) {
        return true;
      }
    }
  }
  return false;
}

bool CarrierBundleManager::FindBundle(TsDictionaryRef criteria, BundleType, BundleFile& file, bool includeCookie,
                                      std::vector<MatchPair>* pairs) const {
  hvu::StaticLogger log = makeNamedLogger("cb.man");
  TsStringSharedRef prefix = copyMatchPrefix(criteria);
  auto folderUrl = [](const std::string& path) {
    return TsSharedRef<TsURLRef>::adopt(TsURLCreateWithFileSystemPath(path, true));
  };
  log.log(40, "********** System Bundle Lookup *********");
  MatchPair system = findBestMatchInDirectory(prefix, criteria, folderUrl(fSystemLocation), includeCookie);
  log.log(40, "%s", "");
  log.log(40, "*********** User Bundle Lookup **********");
  MatchPair user = findBestMatchInDirectory(prefix, criteria, folderUrl(fUserLocation), includeCookie);
  log.log(40, "%s", "");
  if (pairs) *pairs = {system, user};

  Match winner;
  const bool haveSystem = !system.member1.target.empty(), haveUser = !user.member1.target.empty();
  if (haveSystem && haveUser) {
    std::map<std::string, Match> byIdentifier;
    for (const Match* m : {&system.member1, &system.member0, &user.member1, &user.member0}) {
      if (m->target.empty()) continue;
      auto id = TsStringSharedRef::adopt(_CopyBundleID(m->target.c_str()));
      const std::string key = id ? std::string(TsStringGetView(id)) : std::string();
      auto found = byIdentifier.find(key);
      if (found == byIdentifier.end()) {
        log.log(40, "Adding %s to the bundle matches map from %s", key.c_str(), m->describe().c_str());
        byIdentifier.emplace(key, *m);
      } else if (isBetterMatch(found->second, *m)) {
        log.log(40, "Replacing the candidate %s with %s", found->second.describe().c_str(), m->describe().c_str());
        found->second = *m;
      }
    }
    if (!includeCookie) {
      log.log(40, "Cleaning up the candidates as the request is to not include cookie files");
      for (auto it = byIdentifier.begin(); it != byIdentifier.end();) {
        if (it->second.includeCookie) {
          log.log(40, "Removing %s from bundle match as it is with cookie", it->second.describe().c_str());
          it = byIdentifier.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::vector<Match> list;
    for (const auto& [id, m] : byIdentifier) list.push_back(m);
    std::stable_sort(list.begin(), list.end(), [](const Match& a, const Match& b) { return isBetterMatch(b, a); });
    log.log(40, "List of candidates in the order to preference, size: %zu", list.size());
    for (const Match& m : list) log.log(40, "%s", m.describe().c_str());
    if (!list.empty()) {
      winner = list.front();
      for (size_t i = 1; i < list.size(); ++i) {
        if (isBetterMatch(winner, list[i])) winner = list[i];
      }
    }
  } else if (haveSystem) {
    log.log(40, "No match in user's, choosing System match");
    winner = includeCookie ? system.member1 : system.member0;
  } else if (haveUser) {
    log.log(40, "No match in System's, choosing user match");
    winner = includeCookie ? user.member1 : user.member0;
  } else {
    log.log(40, "No matching bundle found in System or usr directories");
    return false;
  }
  if (winner.target.empty()) return false;
  log.log(40, "Best match URL: %s", winner.target.c_str());
  file.setMatchedPath(winner.target);
  file.setTechnologyType(TsGetTypeID(TsDictionaryGetValueForKey(criteria, kMatchCarrierIDKey)) == kTsTypeIDString
                             ? kBundleTechnologyCarrierIDBased
                             : kBundleTechnologySimBased);
  return true;
}
