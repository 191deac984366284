#pragma once
// The carrier bundle handler as far as its readers ask it: the bundle names and the primary
// bundle's match information, set by the test. `installed()` binds it before the process's first
// CarrierBundleInterface::instance and keeps it for the whole run.
//
//   wdtest::FakeBundleHandler::installed().setNames("Data.bundle", "Carrier.bundle");

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Source/CarrierBundles/CarrierBundleInterface.h"

namespace wdtest {

class FakeBundleHandler final : public CarrierBundleHandlerAccess {
 public:
  // The active (data) bundle's name and the carrier bundle's.
  void setNames(std::optional<std::string> active, std::optional<std::string> carrier) {
    std::lock_guard<std::mutex> held(fLock);
    fActive = std::move(active);
    fCarrier = std::move(carrier);
  }
  void setPrimaryMatch(BundleMatchInfo info) {
    std::lock_guard<std::mutex> held(fLock);
    fPrimary = std::move(info);
  }

  BundleLookupResult lookupBundle(TsDictionaryRef) override { return {}; }
  void resetCarrierBundle() override {}
  void checkForBundleUpdate() override {}
  std::string getActiveCarrierBundlePath() override { return {}; }
  BundleTechnologyType getCarrierBundleTechnologyType() override { return kBundleTechnologyTypeUnknown; }
  std::optional<std::string> copyCarrierBundleName() override {
    std::lock_guard<std::mutex> held(fLock);
    return fCarrier;
  }
  std::optional<std::string> copyActiveCarrierBundleName() override {
    std::lock_guard<std::mutex> held(fLock);
    return fActive;
  }
  BundleMatchInfo getCarrierBundleMatchInfo() override {
    std::lock_guard<std::mutex> held(fLock);
    return fPrimary;
  }
  BundleMatchInfo getSecondaryCarrierBundleMatchInfo() override { return {}; }
  // The file names of the carrier and the default bundle (empty: never matched).
  void setCarrierFiles(std::string carrier, std::string defaultBundle) {
    std::lock_guard<std::mutex> held(fLock);
    fCarrierFile = std::move(carrier);
    fDefaultFile = std::move(defaultBundle);
  }
  std::string getCarrierFile(BundleType type) override {
    std::lock_guard<std::mutex> held(fLock);
    if (type == BundleType::kCarrier) return fCarrierFile;
    if (type == BundleType::kDefault) return fDefaultFile;
    return {};
  }

  static FakeBundleHandler& installed() {
    static bool bound = [] {
      CarrierBundleInterface::bindHandlerMaker([] { return std::shared_ptr<CarrierBundleHandlerAccess>(the()); });
      return true;
    }();
    (void)bound;
    return *the();
  }

 private:
  static const std::shared_ptr<FakeBundleHandler>& the() {
    static auto* b = new std::shared_ptr<FakeBundleHandler>(new FakeBundleHandler);  // as long as the process
    return *b;
  }
  std::mutex fLock;
  std::optional<std::string> fActive;
  std::optional<std::string> fCarrier;
  BundleMatchInfo fPrimary;
  std::string fCarrierFile;
  std::string fDefaultFile;
};

}  // namespace wdtest
