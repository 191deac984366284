#pragma once
// Records the carrier-bundle handler hands out through its interface: what a look-up found, and
// the criteria a linked bundle was matched with. Plain values, copied freely.

#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleTypes.h"

struct BundleLookupResult {
  std::string fName;        // bundle folder name, such as "Unknown.bundle"
  std::string fIdentifier;  // bundle identifier
  std::string fMatchedPath;
  std::string fResolvedPath;
  std::string fVersion;
  BundleTechnologyType fTechnologyType = kBundleTechnologyTypeUnknown;
};

struct BundleMatchInfo {
  BundleTechnologyType fTechnologyType = kBundleTechnologyTypeUnknown;
  hvu::ts::TsSharedRef<TsDictionaryRef> fMatchCriteria;     // none when never matched
  hvu::ts::TsSharedRef<TsDictionaryRef> fProvisioningInfo;  // none when never matched
};
