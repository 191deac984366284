#include "Source/CarrierBundles/BundleTypes.h"

const char* asString(BundleTechnologyType type) {
  switch (type) {
    case kBundleTechnologyTypeUnknown: return "kBundleTechnologyTypeUnknown";
    case kBundleTechnologySimBased: return "kBundleTechnologySimBased";
    case kBundleTechnologyCarrierIDBased: return "kBundleTechnologyCarrierIDBased";
  }
  return "invalid bundle type";
}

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
