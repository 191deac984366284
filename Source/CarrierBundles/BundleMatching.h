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

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsURL.h"
#include "Source/CarrierBundles/BundleFile.h"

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

// So far only its two bundle locations and its logger "cb.man".
class CarrierBundleManager {
 public:
  // The system location "/System/Library/Carrier Bundles/" with the device folder ("Handrel"
  // when the product uses the phone bundle folder, else "Tablor") and the user location
  // "<mobile home>/Library/Carrier Bundles".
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

 private:
  std::string fSystemLocation;
  std::string fUserLocation;
};
