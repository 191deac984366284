#pragma once
// Enumerations of the carrier-bundle side that named events and metrics carry, with their
// printed names. (BundleChangeType has its own header.)

#include <cstdint>

// The links of the carrier and default bundles in the mobile user's "Library" folder.
inline constexpr const char* kCarrierBundleLinkName = "Carrier Bundle.bundle";
inline constexpr const char* kDefaultBundleLinkName = "CarrierDefault.bundle";
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsSharedRef.h"

enum BundleTechnologyType : uint32_t {
  kBundleTechnologyTypeUnknown = 0,
  kBundleTechnologySimBased = 1,
  kBundleTechnologyCarrierIDBased = 2,
};

enum class BundleType : uint32_t {
  kUnknown = 0,
  kCarrier = 1,
  kCarrier_2 = 2,
  kOperator = 3,
  kBootstrap = 4,
  kDefault = 5,
};

enum class BundleUpdateCheckTrigger : uint32_t {
  kUnknown = 0,
  kShorterPeriodicCheck = 1,
  kPeriodicCheck = 2,
  kSubscriberInfoChanged = 3,
  kBootstrapSubscriberInfoChanged = 4,
  kUser = 5,
};

enum class BundleUpdateResult : uint32_t {
  kUnknown = 0,
  kFailedToReachServer = 1,
  kMalformedXML = 2,
  kNoUpdate = 3,
  kNewUpdate = 4,
  kNewUpdateRefused = 5,
  kDownloadFailed = 6,
  kNewUpdateFailed = 7,
};

// "kBundleTechnologyTypeUnknown" ...; "invalid bundle type" above 2.
const char* asString(BundleTechnologyType type);
// "BundleType::kUnknown" ...; "bundle type unknown" above 5.
const char* asString(BundleType type);
// "BundleUpdateCheckTrigger::kUnknown" ...; "BundleUpdateCheckTrigger::???" above 5.
const char* asString(BundleUpdateCheckTrigger trigger);
// "BundleUpdateResult::kUnknown" ...; "bundle update result unknown" above 7.
const char* asString(BundleUpdateResult result);

// An update check's results as they are logged: "[ ", the identification (a string, or a
// dictionary's description), " : ", the result's name and "], " for each pair.
std::string printBundleUpdateResults(const std::vector<std::pair<TsTypeRef, BundleUpdateResult>>& results);
// The same for the list that "bundle_update_results" carries (its firing line's text).
std::string asString(const std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>>& results);
