#pragma once
// The one entry point through which the daemon reaches carrier bundles: the linked bundles'
// paths, names, match information and carrier files, a look-up of the bundle for given
// subscriber information, a reset, an on-demand update check and the override of the update
// server's versions address.
//
//   BundleLookupResult r = CarrierBundleInterface::instance()->lookupBundle(criteria);
//   CarrierBundleInterface::instance()->resetCarrierBundle();          // returns at once
//   std::string url = CarrierBundleInterface::copyOTAServerOverrideUrl();
//
// The first `instance` creates the daemon's one bundle handler, whose start block binds REST
// sinks: the first caller must come after the REST server's bootstrap. The handler lives in the
// carrier-bundle library, which binds its maker here at static initialisation (a program
// without that library gets an interface whose operations answer "nothing matched").
// Synchronous operations wait on the handler's queue: calling one there stops the process with
// an internal assertion instead of waiting on itself.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/CarrierBundles/BundleRecords.h"

// The versions file of the bundle update service when no override is stored (a build setting).
extern const char* const kBuiltInBundleVersionsUrl;

// What the interface forwards to the bundle handler; synchronous unless noted.
class CarrierBundleHandlerAccess {
 public:
  virtual ~CarrierBundleHandlerAccess() = default;
  virtual BundleLookupResult lookupBundle(TsDictionaryRef criteria) = 0;
  virtual void resetCarrierBundle() = 0;    // posted
  virtual void checkForBundleUpdate() = 0;  // posted
  virtual std::string getActiveCarrierBundlePath() = 0;
  virtual BundleTechnologyType getCarrierBundleTechnologyType() = 0;
  virtual std::optional<std::string> copyCarrierBundleName() = 0;
  virtual std::optional<std::string> copyActiveCarrierBundleName() = 0;
  virtual BundleMatchInfo getCarrierBundleMatchInfo() = 0;
  virtual BundleMatchInfo getSecondaryCarrierBundleMatchInfo() = 0;
  virtual std::string getCarrierFile(BundleType type) = 0;
};

class CarrierBundleInterface
    : public hvu::Singleton<CarrierBundleInterface, CarrierBundleInterface,
                            hvu::PthreadMutexGuardPolicy<CarrierBundleInterface>> {
 public:
  // The singleton's creator: the bound maker's handler (its start posted), wrapped.
  static std::shared_ptr<CarrierBundleInterface> create();
  explicit CarrierBundleInterface(std::shared_ptr<CarrierBundleHandlerAccess> handler);

  // Bound by the carrier-bundle library; null: no handler.
  using HandlerMaker = std::shared_ptr<CarrierBundleHandlerAccess> (*)();
  static void bindHandlerMaker(HandlerMaker maker);

  // Device path of the default carrier bundle: the link "CarrierDefault.bundle" in the mobile
  // user's "Library" folder, whether or not it exists.
  static std::string getDefaultBundlePath();
  // Device path of the carrier bundle's link "Carrier Bundle.bundle", whether or not it exists
  // (a test may set another, the empty text included).
  static std::string getCarrierBundlePath();
  static void setCarrierBundlePathForTesting(const std::string& path);

  // The bundle that fits the criteria, without linking it; empty fields for empty or invalid
  // criteria, the server's "Unknown.bundle" when nothing fits.
  BundleLookupResult lookupBundle(TsDictionaryRef criteria);
  // Forgets cached look-ups and matches every bundle again (posted).
  void resetCarrierBundle();
  // Checks for a bundle update now, for the user (posted).
  void checkForBundleUpdate();
  // The carrier bundle's link path, from the handler's queue.
  std::string getActiveCarrierBundlePath();
  BundleTechnologyType getCarrierBundleTechnologyType();
  std::optional<std::string> copyCarrierBundleName();
  // The second carrier's name while the radio SIM mode is kModeTwo, else the carrier's.
  std::optional<std::string> copyActiveCarrierBundleName();
  BundleMatchInfo getCarrierBundleMatchInfo();
  BundleMatchInfo getSecondaryCarrierBundleMatchInfo();
  // Empty for a type never matched.
  std::string getCarrierFile(BundleType type);

  // "VersionsURL" of the device-specific preferences when it is a string, else the built-in
  // address.
  static std::string copyOTAServerOverrideUrl();
  // Stores the override and synchronises; none removes it.
  static void setOTAServerOverrideUrl(const std::optional<std::string>& url);

  // Test seam: the look-up every call answers with instead of the handler's; empty restores it.
  using LookupForTesting = std::function<BundleLookupResult(TsDictionaryRef criteria)>;
  static void setLookupForTesting(LookupForTesting lookup);

 private:
  std::shared_ptr<CarrierBundleHandlerAccess> fHandler;
};

// The carrier data setting "MandatoryVerify" is a dictionary whose "SIMs" array holds the active
// carrier bundle's name. Any thread but the handler's queue.
bool isMandatoryVerifyBundle();
