#pragma once
// The one entry point through which the daemon reaches carrier bundles: the linked bundles'
// paths, a look-up of the bundle for given subscriber information, a reset, an on-demand update
// check and the override of the update server's versions address.
//
//   BundleLookupResult r = CarrierBundleInterface::instance()->lookupBundle(criteria);
//   CarrierBundleInterface::instance()->resetCarrierBundle();          // returns at once
//   std::string url = CarrierBundleInterface::copyOTAServerOverrideUrl();
//
// Until the bundle handler exists this is a stand-in: no bundle is ever matched, so look-ups
// answer empty fields and the reset and the update check do nothing. Tests may script look-ups.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Source/CarrierBundles/BundleRecords.h"

// The versions file of the bundle update service when no override is stored (a build setting).
extern const char* const kBuiltInBundleVersionsUrl;

class CarrierBundleInterface {
 public:
  // The process's interface, made on first use (any thread).
  static std::shared_ptr<CarrierBundleInterface> instance();

  // Device path of the default carrier bundle: the link "CarrierDefault.bundle" in the mobile
  // user's "Library" folder, whether or not it exists.
  static std::string getDefaultBundlePath();
  // Device path of the linked carrier bundle's folder; empty while no bundle handler links one
  // (a test may set it).
  static std::string getCarrierBundlePath();
  static void setCarrierBundlePathForTesting(const std::string& path);

  // The bundle that fits the criteria, without linking it; empty fields when nothing fits.
  BundleLookupResult lookupBundle(TsDictionaryRef criteria);
  // Forgets cached look-ups and matches every bundle again (posted).
  void resetCarrierBundle();
  // Checks for a bundle update now, for the user (posted).
  void checkForBundleUpdate();

  // "VersionsURL" of the device-specific preferences when it is a string, else the built-in
  // address.
  static std::string copyOTAServerOverrideUrl();
  // Stores the override and synchronises; none removes it.
  static void setOTAServerOverrideUrl(const std::optional<std::string>& url);

  // Test seam: the look-up every call answers with; empty restores the stand-in's.
  using LookupForTesting = std::function<BundleLookupResult(TsDictionaryRef criteria)>;
  static void setLookupForTesting(LookupForTesting lookup);
};
