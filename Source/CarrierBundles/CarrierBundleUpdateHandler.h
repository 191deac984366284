#pragma once
// The over-the-air bundle update check as the bundle server runs it, on its update queue. Until
// the update itself exists this is a stand-in: every check finds nothing (an empty list). Tests
// replace the check through the hook below, to hold it while it runs or to give results.
//
//   auto handler = CarrierBundleUpdateHandler::create(criteria, BundleUpdateCheckTrigger::kSubscriberInfoChanged);
//   BundleUpdateResults results = handler->checkForUpdate();   // {identification, result} pairs

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierBundles/BundleTypes.h"

// Each pair: the bundle's identification (a string or a dictionary) and what the check found.
using BundleUpdateResults = std::vector<std::pair<hvu::ts::TsTypeSharedRef, BundleUpdateResult>>;

class CarrierBundleUpdateHandler : public std::enable_shared_from_this<CarrierBundleUpdateHandler> {
 public:
  static std::shared_ptr<CarrierBundleUpdateHandler> create(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger);

  // Blocks the calling thread for the whole check.
  BundleUpdateResults checkForUpdate();

  TsDictionaryRef criteria() const { return fCriteria; }
  BundleUpdateCheckTrigger trigger() const { return fTrigger; }

 private:
  CarrierBundleUpdateHandler(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger)
      : fCriteria(criteria), fTrigger(trigger) {}

  hvu::ts::TsSharedRef<TsDictionaryRef> fCriteria;
  BundleUpdateCheckTrigger fTrigger;
};

// Test hook: the check every handler runs instead of the stand-in's (on the checking thread);
// an empty function restores the stand-in. The daemon never calls it.
using BundleUpdateCheckForTesting =
    std::function<BundleUpdateResults(TsDictionaryRef criteria, BundleUpdateCheckTrigger trigger)>;
void setBundleUpdateCheckForTesting(BundleUpdateCheckForTesting check);
