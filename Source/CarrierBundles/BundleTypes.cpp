/*
 * Gives enumeration values their printed names and joins update results into one text. The
 * switches have no default: a number without an enumerator reaches the return after the switch,
 * and a compiler that checks switches over enumerations can report an enumerator that was added
 * without a name. The names are string literals, so callers never free them.
 */
#include "Source/CarrierBundles/BundleTypes.h"

#include "Platform/Tessaline/TsConvert.h"

// The enumeration has a fixed 32-bit type, so a number such as 3 can be held without having a name
// and gives the last text.
const char* asString(BundleTechnologyType type) {
  switch (type) {
    case kBundleTechnologyTypeUnknown: return "kBundleTechnologyTypeUnknown";
    case kBundleTechnologySimBased: return "kBundleTechnologySimBased";
    case kBundleTechnologyCarrierIDBased: return "kBundleTechnologyCarrierIDBased";
  }
  return "invalid bundle type";
}

// The texts of the scoped enumerations carry the type's name as a prefix; those of
// BundleTechnologyType do not.
const char* asString(BundleType type) {
  switch (type) {
    case BundleType::kUnknown: return "BundleType::kUnknown";
    case BundleType::kCarrier: return "BundleType::kCarrier";
    case BundleType::kCarrier_2: return "BundleType::kCarrier_2";
    case BundleType::kOperator: return "BundleType::kOperator";
    case BundleType::kBootstrap: return "BundleType::kBootstrap";
    case BundleType::kDefault: return "BundleType::kDefault";
  }
  return "bundle type unknown";
}

const char* asString(BundleUpdateCheckTrigger trigger) {
  switch (trigger) {
    case BundleUpdateCheckTrigger::kUnknown: return "BundleUpdateCheckTrigger::kUnknown";
    case BundleUpdateCheckTrigger::kShorterPeriodicCheck:
      return "BundleUpdateCheckTrigger::kShorterPeriodicCheck";
    case BundleUpdateCheckTrigger::kPeriodicCheck: return "BundleUpdateCheckTrigger::kPeriodicCheck";
    case BundleUpdateCheckTrigger::kSubscriberInfoChanged:
      return "BundleUpdateCheckTrigger::kSubscriberInfoChanged";
    case BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged:
      return "BundleUpdateCheckTrigger::kBootstrapSubscriberInfoChanged";
    case BundleUpdateCheckTrigger::kUser: return "BundleUpdateCheckTrigger::kUser";
  }
  return "BundleUpdateCheckTrigger::???";
}

// printBundleUpdateResults puts these texts into its output, so a changed name shows there too.
const char* asString(BundleUpdateResult result) {
  switch (result) {
    case BundleUpdateResult::kUnknown: return "BundleUpdateResult::kUnknown";
    case BundleUpdateResult::kFailedToReachServer: return "BundleUpdateResult::kFailedToReachServer";
    case BundleUpdateResult::kMalformedXML: return "BundleUpdateResult::kMalformedXML";
    case BundleUpdateResult::kNoUpdate: return "BundleUpdateResult::kNoUpdate";
    case BundleUpdateResult::kNewUpdate: return "BundleUpdateResult::kNewUpdate";
    case BundleUpdateResult::kNewUpdateRefused: return "BundleUpdateResult::kNewUpdateRefused";
    case BundleUpdateResult::kDownloadFailed: return "BundleUpdateResult::kDownloadFailed";
    case BundleUpdateResult::kNewUpdateFailed: return "BundleUpdateResult::kNewUpdateFailed";
  }
  return "bundle update result unknown";
}

// The identifiers are only read here and stay the caller's. An empty list gives an empty string;
// otherwise the text keeps the ", " after its last pair.
std::string printBundleUpdateResults(const std::vector<std::pair<TsTypeRef, BundleUpdateResult>>& results) {
  std::string out;
  for (const auto& [identifier, result] : results) {
    out += "[ ";
    // A string "A" with kNoUpdate gives "[ A : BundleUpdateResult::kNoUpdate], ". An identifier of
    // another type than these two adds nothing, which leaves "[ BundleUpdateResult::kNoUpdate], ".
    if (TsGetTypeID(identifier) == kTsTypeIDString) {
      out += hvu::ts::asStdString(identifier) + " : ";
    } else if (TsGetTypeID(identifier) == kTsTypeIDDictionary) {
      out += hvu::ts::show(identifier) + " : ";
    }
    out += asString(result);
    out += "], ";
  }
  return out;
}

// Repacks the pairs with plain references so that both forms share one layout. `results` holds the
// shared references until the call returns, which keeps the view valid.
std::string asString(const std::vector<std::pair<hvu::ts::TsSharedRef<TsTypeRef>, BundleUpdateResult>>& results) {
  std::vector<std::pair<TsTypeRef, BundleUpdateResult>> view;
  view.reserve(results.size());
  for (const auto& [identifier, result] : results) view.emplace_back(identifier.get(), result);
  return printBundleUpdateResults(view);
}
