#pragma once
// Records the carrier-bundle handler keeps and hands out through its interface: what a look-up
// found, the bundle linked for a type with the subscriber information it was matched with, the
// outcome of a match and what was last announced per type. Plain values, copied freely.

#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"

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

// The bundle linked for one type: the look-up fields, then where its link, preferences link and
// carrier file are.
struct LinkedBundleInfo {
  std::string fName;
  std::string fIdentifier;
  std::string fMatchedPath;
  std::string fResolvedPath;
  std::string fVersion;
  BundleTechnologyType fTechnologyType = kBundleTechnologyTypeUnknown;
  std::string fLinkingPath;
  std::string fPreferenceFile;
  std::string fCarrierFile;
};

struct LinkedBundleEntry {
  LinkedBundleInfo fBundle;
  hvu::ts::TsSharedRef<TsDictionaryRef> fMatchCriteria;     // filtered subscriber information
  hvu::ts::TsSharedRef<TsDictionaryRef> fProvisioningInfo;  // filtered provisioning information
  WirelessTechnologyList fTechnology;
};

struct BundleMatchOutcome {
  LinkedBundleInfo fBundle;  // of the type, after the match
  BundleChangeType fChangeType = kBundleChangeTypeNoChange;
  bool fSetupInfoSent = false;
};

// What was last announced for a type; each value may be absent.
struct BundleEventRecord {
  std::optional<BundleChangeType> fChangeType;
  std::optional<WirelessTechnologyList> fTechnology;
  std::optional<BundleTechnologyType> fTechnologyType;
  bool operator==(const BundleEventRecord& other) const = default;
};

// "Name: <name>, ID: <identifier>, Matched: <matched>, Resolved: <resolved>, Version: <version>".
std::string asString(const BundleLookupResult& result);
// The look-up line, then ", Linking: <linking>, Preference: <preference>, Carrier File: <file>,
// Tech type: <number>".
std::string asString(const LinkedBundleInfo& info);
// The bundle line, then ", Match Info: <criteria>, Tech: <technology list>".
std::string asString(const LinkedBundleEntry& entry);
