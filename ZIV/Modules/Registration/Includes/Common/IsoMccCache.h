#pragma once
// The process-wide translation between MCCs and ISO country codes, and the test for countries of
// the European Union, read from the tables "MCC2ISO.plist", "ISO2MCC.plist" and "EUISO.plist" of
// the default carrier bundle. Five-entry caches keep the common case (home and visited country)
// from reading the files again; misses are cached for the same reason. Any thread may call.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Source/CarrierBundles/BundleChangeType.h"
#include "ZIV/Modules/Registration/Includes/Common/BoundedLookupCache.h"

inline constexpr uint32_t kIsoMccCacheCapacity = 5;

class IsoMccCache {
 public:
  // Created on first use, never destroyed.
  static IsoMccCache& instance();

  // ISO code of the MCC, "" when none is known.
  std::string copyIsoForMcc(const std::string& mcc);
  // The same for the number printed into a 4-byte buffer: only its first three digits count.
  std::string copyIsoForMcc(unsigned mcc);
  // The country's MCC texts in table order; empty when none are known.
  std::vector<std::string> copyMccsForIso(const std::string& iso);
  // Exact, case-sensitive membership of the EU set.
  bool isEuCountry(const std::string& iso);
  bool isEUCountry(const std::string& iso) { return isEuCountry(iso); }  // the callers' spelling

  // Slot of "default_bundle_setup": any change but kBundleChangeTypeNoChange empties both caches
  // and drops the EU set, so the next calls read the tables of the new default bundle.
  void onDefaultBundleChanged(BundleChangeType type);

  IsoMccCache(const IsoMccCache&) = delete;
  IsoMccCache& operator=(const IsoMccCache&) = delete;

 private:
  IsoMccCache();
  void loadEuSet_locked();

  std::mutex fLock;  // held for every public operation, loader calls included
  BoundedLookupCache<std::string, std::string> fMccToIso;
  BoundedLookupCache<std::string, std::vector<std::string>> fIsoToMccs;
  std::shared_ptr<std::unordered_set<std::string>> fEuCountries;
};
