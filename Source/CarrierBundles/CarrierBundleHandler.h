#pragma once
// Stand-in of the carrier-bundle handler: its queue, the linked bundle per type, the date of the
// next over-the-air update check and its logger, as the bundle metrics read them. Nothing in the
// daemon makes one yet.
//
//   auto handler = CarrierBundleHandler::create();
//   handler->setBundle(BundleType::kCarrier, file);
//   handler->start();                      // registers the bundle metrics

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Source/CarrierBundles/BundleFile.h"
#include "Source/CarrierBundles/BundleTypes.h"

class CarrierBundleHandler : public hvu::SharedLoggable<CarrierBundleHandler> {
 public:
  static std::shared_ptr<CarrierBundleHandler> create();

  // Registers the bundle metrics, once.
  void start();

  // Changes, posted on the handler's queue.
  void setBundle(BundleType type, BundleFile file);
  void setNextUpdateCheck(std::optional<TsAbsoluteTime> when);

  // On the handler's queue.
  std::map<BundleType, BundleFile>& bundles_sync() {
    assertSynchronized();
    return fBundles;
  }
  std::optional<TsAbsoluteTime> nextUpdateCheck_sync() const {
    assertSynchronized();
    return fNextUpdateCheck;
  }
  const hvu::TrackedLogger& logger() const { return fLogger; }

 private:
  CarrierBundleHandler() : SharedLoggable("CarrierBundleHandler", "cb") {}

  bool fStarted = false;
  std::map<BundleType, BundleFile> fBundles;
  std::optional<TsAbsoluteTime> fNextUpdateCheck;
};
