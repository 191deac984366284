#pragma once
// The keys of the carrier bundle server's commands and replies, and one bundle record as a reply
// dictionary (shared with the bundle handler, which sends the commands).
//
//   vemo::dict reply = bundleFileToDictionary(record, true);
//   reply.set_value(kBundleMatchResultKey, vemo::makeInt64(change));

#include "Platform/Vemo/VemoObject.h"
#include "Source/CarrierBundles/BundleFile.h"

inline constexpr const char* kBundleCommandKey = "kBundleCommand";
inline constexpr const char* kBundleTypeKey = "kBundleType";
inline constexpr const char* kMatchingCriteriaKey = "kMatchingCriteria";
inline constexpr const char* kWirelessTechnologyKey = "kWirelessTechnology";
inline constexpr const char* kResetBundleMatchesKey = "kResetBundleMatches";
inline constexpr const char* kUpdateTriggerKey = "kUpdateTrigger";
inline constexpr const char* kDefaultBundleKey = "kDefaultBundle";
inline constexpr const char* kCarrierBundleKey = "kCarrierBundle";
inline constexpr const char* kOperatorBundleKey = "kOperatorBundle";
inline constexpr const char* kBootstrapBundleKey = "kBootstrapBundle";
inline constexpr const char* kNameOfBundleKey = "kNameOfBundle";
inline constexpr const char* kBundleIdentifierKey = "kBundleIdentifier";
inline constexpr const char* kMatchedPathKey = "kMatchedPath";
inline constexpr const char* kResolvedPathKey = "kResolvedPath";
inline constexpr const char* kBundleVersionKey = "kBundleVersion";
inline constexpr const char* kLinkingPathKey = "kLinkingPath";
inline constexpr const char* kPrefFileKey = "kPrefFile";
inline constexpr const char* kCarrierFilePathNameKey = "kCarrierFilePathName";
inline constexpr const char* kBundleTechnologyTypeKey = "kBundleTechnologyType";
inline constexpr const char* kBundleMatchResultKey = "kBundleMatchResult";

// Name, identifier and version (read from the bundle at the matched path; empty when there is
// none), matched and resolved path, with `linkFields` the link, preference-file and carrier-file
// paths, then the technology type. A text that is no valid UTF-8 is stored as the null object.
vemo::dict bundleFileToDictionary(const BundleFile& file, bool linkFields);
