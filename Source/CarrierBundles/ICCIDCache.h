#pragma once
// Which SIM cards (by ICCID) were already used with which carrier bundle (by identifier): the
// entries "<bundle id>:<ICCID>" under "StoredBundleIdAndIccids" (oldest first, at most 5) of
// "<mobile home>/Library/Carrier Bundles/ICCIDCache/ICCIDCache.plist", written through the mobile
// helper. Other keys of the file stay. Logs go to "cb.cache.util". The bundle manager's queue.
//
//   ICCIDCache cache(iccid, bundleId);
//   if (shouldSaveICCIDToCache(carrierFilePath)) { if (!cache.isCached()) cache.add(); }
//   else cache.removeBundle();

#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsString.h"

inline constexpr const char* kStoredBundleIdAndIccidsKey = "StoredBundleIdAndIccids";
inline constexpr int kICCIDCacheMaxEntries = 5;

class ICCIDCache {
 public:
  ICCIDCache(const std::string& iccid, const std::string& bundleIdentifier);

  // The entry is stored exactly.
  bool isCached() const;
  // Some entry is this bundle's (its identifier and ":"; not a longer identifier that begins
  // with this one).
  bool hasBundle() const;
  // Appends the entry after the 4 latest stored ones. A cache file that is no dictionary is
  // left alone (false).
  bool add() const;
  // Drops every entry of the bundle; the key goes with the last one.
  bool removeBundle() const;

  const std::string& entry() const { return fEntry; }

 private:
  std::string fIccid;
  std::string fBundleIdentifier;
  std::string fEntry;
};

// The cache folder ("<mobile home>/Library/Carrier Bundles/ICCIDCache/") and file.
std::string getICCIDCacheFolderPath();
std::string getICCIDCacheFilePath();
// The carrier file at the path holds "SaveICCIDToCache" as the boolean true.
bool shouldSaveICCIDToCache(const std::string& carrierFilePath);
// Stages the dictionary and has the mobile helper install it as the cache file (readable by all).
bool writeICCIDCache(TsDictionaryRef cache);
