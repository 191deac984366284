/*
 * Adds the countries a carrier bundle lists for its SOS display to the home screen's own list, and
 * puts the old list back when a later bundle lists none. Each setup event that reports a change
 * reads both lists, merges them, saves the result and stores the previous home list in the
 * daemon's preferences. That stored list is the only link between adding and restoring. The home
 * screen's list is reached through the mobile helper, and a failed read ends the run before
 * anything is changed.
 */
#include "Source/CarrierBundles/CarrierBundleSOSHandler.h"

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/PreferenceHelpers.h"

namespace {

using hvu::ts::TsSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr const char* kBundleSOSKey = "DisplaySOSForEmergencyOnly";
constexpr const char* kCountriesKey = "Countries";

TsSharedRef<TsStringRef> text(const char* s) { return hvu::ts::makeTsStringFromStdString(s); }

// A value of another type gives an empty string, so callers need no check of their own.
std::string stringOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDString ? hvu::ts::asStdString(value) : std::string();
}

}  // namespace

std::shared_ptr<CarrierBundleSOSHandler> CarrierBundleSOSHandler::create() {
  std::shared_ptr<CarrierBundleSOSHandler> handler = make_shared_ptr(new CarrierBundleSOSHandler);
  // start_sync() asserts that it runs synchronized, so it goes through execute() instead of being
  // called directly.
  handler->execute([raw = handler.get()] { raw->start_sync(); });
  return handler;
}

void CarrierBundleSOSHandler::start_sync() {
  assertSynchronized();
  // On other builds the event is not connected, and the handler exists without doing anything.
  if (!_IsCarrierBuild() && !_IsInternalBuild()) return;
  // Only the first carrier bundle's setup counts; the second SIM's is not listened to.
  hvu::connect(*this, event::carrier_bundle_setup_info, &CarrierBundleSOSHandler::handleCarrierBundleSetupInfo_sync);
}

void CarrierBundleSOSHandler::handleCarrierBundleSetupInfo_sync(BundleTechnologyType, BundleChangeType change,
                                                                const TsSharedRef<TsDictionaryRef>&,
                                                                const TsSharedRef<TsDictionaryRef>&) {
  assertSynchronized();
  // Returns before either list is read, so the home list and the stored one stay as they are.
  if (change == kBundleChangeTypeNoChange) {
    HVU_LOG(fLogger, 20, "Bundle did not change, aborting");
    return;
  }
  HVU_LOG(fLogger, 40, "Carrier bundle changed, evaluating SOS display criteria");
  TsSharedRef<TsArrayRef> bundle = copyBundleSOSCountries();
  // Null means the bundle has no country array, so earlier additions are undone. An empty array is
  // different: it merges to nothing and ends below without a restore.
  if (!bundle) {
    restoreHomeScreenCountries();
    return;
  }
  HVU_LOG(fLogger, 40, "Got %ld countries from carrier bundle", static_cast<long>(TsArrayGetCount(bundle)));
  logCountryList(bundle);
  auto [home, read] = copyHomeScreenCountries();
  if (!read) return;  // the home list was never seen: changing it would lose it
  if (home) {
    HVU_LOG(fLogger, 40, "Got %ld countries from Atrion preferences", static_cast<long>(TsArrayGetCount(home)));
    logCountryList(home);
  } else {
    HVU_LOG(fLogger, 20, "Could not get %s values from Atrion", kHomeScreenCountriesKey);
  }
  TsSharedRef<TsArrayRef> merged = mergeCountryLists(bundle, home);
  // Returning here also protects the stored list. Say home was [CA] and became [US, CA], with [CA]
  // stored: another event with bundle [US] adds nothing, and going on would store [US, CA] as the
  // list to restore.
  if (TsArrayGetCount(merged) == 0) {
    HVU_LOG(fLogger, 40, "No countries to save");
    return;
  }
  HVU_LOG(fLogger, 40, "Saving %ld countries to Atrion preferences", static_cast<long>(TsArrayGetCount(merged)));
  logCountryList(merged);
  saveHomeScreenCountries(merged);
  // An absent home list is kept as an empty one, so that a restore can remove the key again.
  TsSharedRef<TsArrayRef> saved = home;
  if (!saved) saved = TsSharedRef<TsArrayRef>::adopt(TsArrayCreateMutable());
  setPreferenceValue(text(kDaemonDomain), text(kSavedCountriesKey), saved);
}

// Returns the complete list to save, or an empty one when the home list already has all the
// bundle's strings; the caller takes empty as "do not save". Bundle [US, CA] with home [CA, MX]
// finds US missing and gives [US, CA, MX]. With home [US, CA, MX] it gives an empty list.
TsSharedRef<TsArrayRef> CarrierBundleSOSHandler::mergeCountryLists(TsArrayRef bundle, TsArrayRef home) const {
  // With no home countries there is nothing to compare, and the bundle's list is the result.
  if (TsArrayGetCount(home) == 0) return TsSharedRef<TsArrayRef>(bundle);
  auto added = TsSharedRef<TsMutableArrayRef>::adopt(TsArrayCreateMutable());
  for (TsIndex i = 0; i < TsArrayGetCount(bundle); ++i) {
    TsTypeRef value = TsArrayGetValueAtIndex(bundle, i);
    if (TsGetTypeID(value) != kTsTypeIDString) continue;
    const std::string country = stringOf(value);
    if (TsArrayContainsValue(home, value)) {
      HVU_LOG(fLogger, 20, "Carrier Bundle value '%s' is already present in Atrion preferences", country.c_str());
    } else {
      HVU_LOG(fLogger, 20, "Adding Carrier Bundle value %s to Atrion preferences", country.c_str());
      TsArrayAppendValue(added, value);
    }
  }
  if (TsArrayGetCount(added) == 0) {
    HVU_LOG(fLogger, 20, "Atrion SOS country list is a superset of our carrier bundle, no change required");
    return TsSharedRef<TsArrayRef>(added.get());
  }
  HVU_LOG(fLogger, 20, "Adding %ld values to Atrion preferences", static_cast<long>(TsArrayGetCount(added)));
  // The home list goes behind the additions, in its own order. This has to come after the
  // emptiness check, which would otherwise count the home entries as additions.
  for (TsIndex i = 0; i < TsArrayGetCount(home); ++i) TsArrayAppendValue(added, TsArrayGetValueAtIndex(home, i));
  return TsSharedRef<TsArrayRef>(added.get());
}

TsSharedRef<TsArrayRef> CarrierBundleSOSHandler::copyBundleSOSCountries() const {
  TsTypeSharedRef sos = copyCarrierSettingValue("com.vorlane.carrier", kBundleSOSKey, nullptr, false);
  if (TsGetTypeID(sos) != kTsTypeIDDictionary) {
    HVU_LOG(fLogger, 20, "Missing %s in carrier bundle", kBundleSOSKey);
    return {};
  }
  TsTypeRef countries = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(sos.get()), kCountriesKey);
  if (TsGetTypeID(countries) != kTsTypeIDArray) {
    HVU_LOG(fLogger, 20, "Missing %s key in carrier bundle", kCountriesKey);
    return {};
  }
  // The array belongs to the dictionary held by sos, which is released on return. The reference is
  // therefore constructed, not adopted, so that it holds the array on its own account.
  return TsSharedRef<TsArrayRef>(static_cast<TsArrayRef>(countries));
}

// The flag tells whether the preference could be read, not whether it had a list. A missing helper
// or a failed call gives false; a successful read without an array gives an empty reference and
// true, which the caller treats as having no list.
std::pair<TsSharedRef<TsArrayRef>, bool> CarrierBundleSOSHandler::copyHomeScreenCountries() const {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    HVU_LOG(fLogger, 80, "Could not create mobile helper to get country list");
    return {{}, false};
  }
  TsPropertyListRef value = nullptr;
  WdHelperResult r = WdMobileHelperCopyPreference(helper.get(), text(kHomeScreenDomain), text(kHomeScreenCountriesKey), &value);
  // Adopted before the result is checked, so whatever the helper handed out is released on the
  // failure path as well.
  auto owned = TsTypeSharedRef::adopt(value);
  if (!WdHelperSucceeded(r)) {
    HVU_LOG(fLogger, 80, "Could not read %s from %s using mobile helper: %d", kHomeScreenCountriesKey, kHomeScreenDomain,
            r.code);
    return {{}, false};
  }
  if (TsGetTypeID(owned) != kTsTypeIDArray) return {{}, true};
  return {TsSharedRef<TsArrayRef>(static_cast<TsArrayRef>(owned.get())), true};
}

// Replaces the whole list, so callers pass the final contents and not just additions. Failures are
// only logged; callers get no sign of them.
void CarrierBundleSOSHandler::saveHomeScreenCountries(TsArrayRef list) const {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    HVU_LOG(fLogger, 80, "Could not create mobile helper to save country list");
    return;
  }
  // An empty list counts as none, as when merging: the key goes.
  TsPropertyListRef value = TsArrayGetCount(list) == 0 ? nullptr : list;
  WdHelperResult r = WdMobileHelperSetPreference(helper.get(), text(kHomeScreenDomain), text(kHomeScreenCountriesKey), value);
  if (!WdHelperSucceeded(r)) {
    HVU_LOG(fLogger, 80, "Could not save %s to %s using mobile helper: %d", kHomeScreenCountriesKey, kHomeScreenDomain,
            r.code);
  }
}

void CarrierBundleSOSHandler::restoreHomeScreenCountries() const {
  auto saved = TsTypeSharedRef::adopt(copyPreferenceValue(text(kDaemonDomain), text(kSavedCountriesKey), nullptr));
  // No stored list means nothing was added that would need undoing, so the home list is left
  // alone. A stored empty list does pass this check and makes saveHomeScreenCountries() remove the
  // key.
  if (TsGetTypeID(saved) != kTsTypeIDArray) {
    HVU_LOG(fLogger, 20, "Did not find %s key to restore", kSavedCountriesKey);
    return;
  }
  auto list = static_cast<TsArrayRef>(saved.get());
  HVU_LOG(fLogger, 40, "Restoring %ld countries", static_cast<long>(TsArrayGetCount(list)));
  logCountryList(list);
  saveHomeScreenCountries(list);
  // Clearing the stored list makes the restore happen once: a further bundle without countries
  // finds nothing here and does not overwrite what the home list has become since.
  setPreferenceValue(text(kDaemonDomain), text(kSavedCountriesKey), nullptr);
}

// Entries that are not strings show up as blanks between the commas, so the number of places still
// matches the count logged before.
void CarrierBundleSOSHandler::logCountryList(TsArrayRef list) const {
  std::string joined;
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    if (i) joined += ", ";
    joined += stringOf(TsArrayGetValueAtIndex(list, i));
  }
  HVU_LOG(fLogger, 20, "%s", joined.c_str());
}
