#pragma once
// Which carrier bundle fits a subscriber: the entries of a bundle location (or the keys of a
// table) whose names fit the subscriber's match prefix are scored against the matching criteria
// (names as in BundleNameParsing.h), the best per location is kept, and
// CarrierBundleManager::FindBundle picks the winner between the system and the user location.
// Logs go to "cb.match.util" (the manager's to "cb.man"). No state between calls.
//
//   CarrierBundleManager manager;                       // the two locations of this device
//   BundleFile found;
//   if (manager.FindBundle(criteria, BundleType::kCarrier, found, false)) ... found.getMatchedPath() ...
//
// Scores: 50 + 9 x len(name part) / len(IMSI) when the name part begins the IMSI; +15 per fitting
// group identifier asked for, +10 for a fitting ICCID prefix; 0 when a qualifier asked for does
// not fit or the subscriber lacks it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

inline constexpr const char* kMatchCarrierIDKey = "kHvPostponementInfoCarrierID";

// One candidate: a bundle folder's path (or a table's key), its score (0: no match), and whether
// it was chosen without the device-support rule.
struct Match {
  std::string target;
  double score = 0;
  bool includeCookie = false;
  std::string describe() const;  // "[Name: <path>, Score: <score>, include cookie: <true|false>]"
};

// Member 0: the best candidate that passes the device-support rule; member 1: the best of all.
struct MatchPair {
  Match member0;
  Match member1;
  std::string describe() const;  // "Matchs: <member 1>, <member 0>"
};

// The carrier-ID string of the criteria, else their IMSI; null when absent.
hvu::ts::TsStringSharedRef copyMatchPrefix(TsDictionaryRef criteria);
// The cached entry names of a folder (the carrier-bundle preference stored under its path).
hvu::ts::TsSharedRef<TsArrayRef> copyCachedDirectoryContents(const std::string& folder);
// Candidate paths ("<folder>/<name>") whose name part (before the first "_") begins the prefix.
std::optional<std::vector<std::string>> copyCandidatesInDirectory(TsStringRef prefix, TsURLRef folder);
std::optional<std::vector<std::string>> copyCandidatesInDictionary(TsStringRef prefix, TsDictionaryRef table);
// Supported unless its "supported_devices.plist" lists other products only.
bool isSupportedDevice(const std::string& candidate);
double scoreCandidate(TsDictionaryRef parsedName, TsDictionaryRef criteria);
bool isBetterMatch(const Match& current, const Match& other);
MatchPair findBestMatchInDirectory(TsStringRef prefix, TsDictionaryRef criteria, TsURLRef folder, bool includeCookie);
MatchPair findBestMatchInDictionary(TsStringRef prefix, TsDictionaryRef criteria, TsDictionaryRef table,
                                    bool includeCookie);

// What the manager keeps per bundle type: the criteria and technologies last matched, the
// type's link and preference places, and the record of the bundle linked for it.
struct BundleEntry {
  hvu::ts::TsSharedRef<TsDictionaryRef> criteria;
  WirelessTechnologyList technology;
  std::string linkPath;
  std::string preferencesPath;
  std::string preferencesDomain;
  BundleFile bundle;
};

// The daemon's view of carrier bundles on disk: the two bundle locations, the content cache of
// the system location and one entry per bundle type. Runs on the bundle server's queue; no lock
// of its own. Logs go to "cb.man".
//
//   CarrierBundleManager manager;
//   auto linked = manager.initializeBundles();                   // records rebuilt from the links
//   auto [change, record] = manager.matchBundleWithCriteria(BundleType::kCarrier, criteria, tech);
class CarrierBundleManager {
 public:
  // The system location "/System/Library/Carrier Bundles/" with the device folder ("Handrel"
  // when the product uses the phone bundle folder, else "Tablor") and the user location
  // "<mobile home>/Library/Carrier Bundles/" with the device folder.
  CarrierBundleManager();
  CarrierBundleManager(std::string systemLocation, std::string userLocation)
      : fSystemLocation(std::move(systemLocation)), fUserLocation(std::move(userLocation)) {}

  const std::string& systemLocation() const { return fSystemLocation; }
  // Lists `location` (valid bundles, no verification) into the content cache unless it is
  // cached already; the system location is what a search then reads from the cache.
  void scanCarrierBundles(const std::string& location) const;
  void resetContentCache(const std::string& location) const;
  const std::string& userLocation() const { return fUserLocation; }

  // Fills the record's matched path, resolved path and technology type with the winner.
  // `pairs` (when given) receives the system and the user pair.
  bool FindBundle(TsDictionaryRef criteria, BundleType type, BundleFile& file, bool includeCookie,
                  std::vector<MatchPair>* pairs = nullptr) const;
  // FindBundle of the "Unknown.bundle" entry; false when the criteria hold a carrier ID.
  bool findUnknownBundle(TsDictionaryRef criteria, BundleType type, BundleFile& file, bool includeCookie) const;
  // Whether a location holds a bundle whose name fits the criteria's prefix (or, without a
  // carrier ID, "Unknown.bundle") when no verification is asked: while no scheme decides, a
  // search that verifies finds none of them, and that is an undecided verification, not "no
  // bundle for this subscriber".
  bool hasUnverifiedCandidate(TsDictionaryRef criteria) const;

  // Scans the system location and rebuilds every type's record from its links; answers the
  // records of kDefault, kCarrier, kOperator and kBootstrap.
  std::vector<BundleFile> initializeBundles();
  // Matches the type (overlays, verification, comparison, links) and answers what changed with
  // a copy of the type's record. Types outside 1 to 5 and empty criteria change nothing.
  std::pair<BundleChangeType, BundleFile> matchBundleWithCriteria(BundleType type, TsDictionaryRef criteria,
                                                                  WirelessTechnologyList technology);
  // Finds without storing or linking anything.
  std::pair<bool, BundleFile> lookupBundle(BundleType type, TsDictionaryRef criteria) const;
  void rescanCarrierBundles() const;
  // Every type's links go; the entries stay.
  void deleteBundleLinks();
  void dumpState() const;
  void logCarrierInfo(TsDictionaryRef criteria) const;

  const std::map<BundleType, BundleEntry>& entries() const { return fBundles; }

 private:
  void initializeBundleEntry(BundleType type);
  BundleChangeType matchBundle(BundleType type);
  void showVerificationNotice(const std::string& matchedPath) const;

  std::string fSystemLocation;
  std::string fUserLocation;
  std::map<BundleType, BundleEntry> fBundles;
  bool fFactoryDebug = false;
};

// Whether the linked bundle (of another identifier than the matched one) already served this SIM.
bool isIccidCachedForLinkedBundle(const BundleFile& linked, const BundleFile& matched, TsDictionaryRef criteria);
// Records (or forgets) the SIM for the linked bundle, as its carrier file asks.
void updateIccidCache(TsDictionaryRef criteria, const BundleFile& linked);
