#pragma once
// Countries in which the status area shows "emergency calls only": the home-screen
// application's list ("AtrCountryCodesShowingEmergencyOnly" of "com.vorlane.atrion", read and
// written only through the mobile helper) gets the matched carrier bundle's countries
// ("DisplaySOSForEmergencyOnly" / "Countries" of "com.vorlane.carrier") added whenever the
// carrier bundle changes. The list as it was is kept in "WdCountryCodesShowingEmergencyOnly" of
// "com.vorlane.wendmire" and put back when a later bundle asks for no countries. Only on carrier
// and internal builds; queue "CarrierBundleSOSHandler", logger "cb.sos".
//
//   auto sos = CarrierBundleSOSHandler::create();   // the bundle handler's constructor makes it
//
// A home list that was absent is kept as an empty saved copy, and restoring an empty copy
// removes the home key again, so the daemon's countries can always be taken back. When the home
// list cannot be read, neither list changes.

#include <memory>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Source/CarrierBundles/BundleChangeType.h"
#include "Source/CarrierBundles/BundleTypes.h"

inline constexpr const char* kHomeScreenCountriesKey = "AtrCountryCodesShowingEmergencyOnly";
inline constexpr const char* kHomeScreenDomain = "com.vorlane.atrion";
inline constexpr const char* kSavedCountriesKey = "WdCountryCodesShowingEmergencyOnly";
inline constexpr const char* kDaemonDomain = "com.vorlane.wendmire";

class CarrierBundleSOSHandler : public hvu::SharedLoggable<CarrierBundleSOSHandler> {
 public:
  // Made and started (on its queue): connected to "carrier_bundle_setup_info" on carrier and
  // internal builds, to nothing on others.
  static std::shared_ptr<CarrierBundleSOSHandler> create();

  // The bundle's countries merged into the home-screen list, or the saved list put back. Only
  // the change type is used.
  void handleCarrierBundleSetupInfo_sync(BundleTechnologyType technology, BundleChangeType change,
                                         const hvu::ts::TsSharedRef<TsDictionaryRef>& criteria,
                                         const hvu::ts::TsSharedRef<TsDictionaryRef>& provisioning);

  // The countries of `bundle` missing from `home`, followed by all of `home`; `bundle` when
  // `home` is absent or empty; empty when `home` holds them all.
  hvu::ts::TsSharedRef<TsArrayRef> mergeCountryLists(TsArrayRef bundle, TsArrayRef home) const;

 private:
  CarrierBundleSOSHandler() : SharedLoggable("CarrierBundleSOSHandler", "cb.sos") {}
  void start_sync();

  hvu::ts::TsSharedRef<TsArrayRef> copyBundleSOSCountries() const;
  // The home list, and whether it was read (false: no helper, or the read failed).
  std::pair<hvu::ts::TsSharedRef<TsArrayRef>, bool> copyHomeScreenCountries() const;
  void saveHomeScreenCountries(TsArrayRef list) const;  // an empty list removes the key
  void restoreHomeScreenCountries() const;
  void logCountryList(TsArrayRef list) const;
};
