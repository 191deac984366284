#pragma once
// The one entry point through which the rest of the daemon reaches carrier bundles. Only the
// path operations that need no bundle handler are here so far.

#include <string>

class CarrierBundleInterface {
 public:
  // Device path of the default carrier bundle: the link "CarrierDefault.bundle" in the mobile
  // user's "Library" folder, whether or not it exists.
  static std::string getDefaultBundlePath();
  // Device path of the linked carrier bundle's folder; empty while no bundle handler links one
  // (a test may set it).
  static std::string getCarrierBundlePath();
  static void setCarrierBundlePathForTesting(const std::string& path);
};
