/*
 * Decides which of the 3G and LTE switches the device offers, derives the highest data rate from
 * them and the user's stored choices, and passes the outcome to the registration side. Carrier
 * bundles, SIM mode and driver instance changes and refresh results lead to a re-evaluation, which
 * updates fModel, applies a rate where needed and then persists changed support. Client requests
 * are checked against the model and applied by the same setter, but as kUser, the source that
 * writes preferences. The _sync methods run on the controller's queue, which public calls enter
 * through execute or executeSync. Support must be updated before preferences, and preferences
 * before the rate, as each is derived from the one before. Enabling LTE may wait for an alert, so
 * its saving and sending travel as a completion.
 */
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateController.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Kemtrel/Kemtrel.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Platform/libkmdmetrics/kmdmetrics.pb.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/LocalizationHandler.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Source/MaxDataRate/MaxDataRateRestValues.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kRegistrationModelBit = 0x2000;
constexpr uint32_t kRATAutomatic = 4883;             // 0x1313
constexpr uint32_t kRATDualUMTSPreferred = 515;      // 0x203
constexpr uint32_t kRATGSM = 513;                    // 0x201
constexpr uint32_t kRATBands = 15;
constexpr const char* kLogName = "MaxDataRateManager";

const char* boolToString(bool value) { return value ? "true" : "false"; }

// kNotValid counts as not known, although it is a definite answer: the switch does not apply, as
// with LTE when the carrier has no Show4GSwitch key. kNotSupported does count as known, so a
// preference is still worked out for a switch that is not shown.
bool isKnown(DataRateSwitchSupport s) {
  return s == DataRateSwitchSupport::kSupported || s == DataRateSwitchSupport::kNotSupported;
}

std::mutex& presenterLock() {
  static auto* m = new std::mutex;  // never destroyed: the pop-up may run at exit
  return *m;
}
MaxDataRateController::AlertPresenter& presenter() {
  // Left undestroyed for the same reason as the lock. Callers must hold presenterLock(), because a
  // worker showing an alert may read this while another thread sets it.
  static auto* p = new MaxDataRateController::AlertPresenter;
  return *p;
}

std::string localized(const char* key) {
  auto handler = LocalizationHandler::instance();
  // Without a handler or a translation the key itself is shown, so the alert still has some text.
  if (!handler) return key;
  hvu::ts::TsStringSharedRef text =
      handler->localizeWithDefaultBundle(TSSTR(kLocalizationTableAlertDialog), TsStringGetConstant(key), true);
  return text ? std::string(TsStringGetView(text.get())) : std::string(key);
}

TsOptionFlags presentAlert(const std::string& header, const std::string& message, const std::string& def,
                           const std::string& alt) {
  // The presenter is copied under the lock and called after its release. The call may block until
  // an answer comes, and holding the lock that long would stall setAlertPresenterForTesting.
  MaxDataRateController::AlertPresenter custom;
  {
    std::lock_guard<std::mutex> held(presenterLock());
    custom = presenter();
  }
  if (custom) return custom(header, message, def, alt);
  // Starts as a refusal, so if the display call returns without writing an answer, the user is
  // taken to have cancelled and LTE is not enabled.
  TsOptionFlags response = kTsUserNotificationCancelResponse;
  TsUserNotificationDisplayAlert(0, kTsUserNotificationCautionAlertLevel, nullptr, nullptr, nullptr,
                                 TsStringGetConstant(header), TsStringGetConstant(message), TsStringGetConstant(def),
                                 TsStringGetConstant(alt), nullptr, &response);
  return response;
}

// Looked up for each send rather than kept. It is null when there is no radio module, and the
// senders then drop the setting without an error.
std::shared_ptr<RegistrationInterface> registrationModel() {
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getRegistrationModel() : nullptr;
}

std::shared_ptr<MaxDataRateManager> makeManager() { return MaxDataRateController::create(); }

// The packet-data platform's manager replaces the stand-in wherever this library is linked.
const bool kBound = [] {
  MaxDataRateManager::bindMaker(&makeManager);
  return true;
}();

}  // namespace

const char* asString(DataRateSwitchSupport value) {
  switch (value) {
    case DataRateSwitchSupport::kUnknown: return "DataRateSwitchSupport::kUnknown";
    case DataRateSwitchSupport::kNotValid: return "DataRateSwitchSupport::kNotValid";
    case DataRateSwitchSupport::kSupported: return "DataRateSwitchSupport::kSupported";
    case DataRateSwitchSupport::kNotSupported: return "DataRateSwitchSupport::kNotSupported";
  }
  // Reached by a value that matches no enumerator, which a cast from a stored byte can give, so
  // the log still gets a text.
  return "Data Rate Switch Support Unknown ???";
}

const char* asString(DataRateUserPreference value) {
  switch (value) {
    case DataRateUserPreference::kUnknown: return "DataRateUserPreference::kUnknown";
    case DataRateUserPreference::kNotValid: return "DataRateUserPreference::kNotValid";
    case DataRateUserPreference::kEnabled: return "DataRateUserPreference::kEnabled";
    case DataRateUserPreference::kDisabled: return "DataRateUserPreference::kDisabled";
  }
  return "Data Rate User Preference Unknown ???";
}

void MaxDataRateController::setAlertPresenterForTesting(AlertPresenter p) {
  std::lock_guard<std::mutex> held(presenterLock());
  presenter() = std::move(p);
}

MaxDataRateController::MaxDataRateController()
    : SharedLoggable(kLogName, kLogName), fRestModule(getQueue(), kLogName) {
  (void)kBound;
  // Where the product has no SIM mode switching, init_sync does not bind this value, so it stays
  // at kModeOne and the primary bundle and first carrier domain are used throughout.
  fRadioSimMode.fValue = RadioSimMode::kModeOne;
}

MaxDataRateController::~MaxDataRateController() = default;

// init_sync is posted after construction because it takes weak_from_this(), which is still empty
// inside a constructor.
std::shared_ptr<MaxDataRateController> MaxDataRateController::create() {
  std::shared_ptr<MaxDataRateController> manager = make_shared_ptr(new MaxDataRateController);
  manager->execute([raw = manager.get()] { raw->init_sync(); });
  return manager;
}

void MaxDataRateController::log(int level, const std::string& text) const {
  HVU_LOG(fLogger, static_cast<hvu::LogLevel>(level), "%s", text.c_str());
}

std::string MaxDataRateController::entryText(DataRate rate, DataRateSwitchSupport value) {
  return std::string(indicatorString(rate)) + " switch support: " + asString(value);
}
std::string MaxDataRateController::entryText(const SwitchEntry& entry) { return entryText(entry.fRate, entry.fValue); }
std::string MaxDataRateController::entryText(const PreferenceEntry& entry) {
  return std::string(indicatorString(entry.fRate)) + " switch user preference: " + asString(entry.fValue);
}

// ---------------------------------------------------------------------------------------------
// Initialisation and bindings.

void MaxDataRateController::init_sync() {
  assertSynchronized();
  std::weak_ptr<MaxDataRateController> weak = weak_from_this();
  if (std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny()) {
    for (uint32_t id : {kLTESwitchMetricId, k3GSwitchMetricId}) {
      // The callback holds a weak reference, so the metrics connection does not keep the
      // controller alive and a query after its end is ignored. The work moves to the controller's
      // queue because it reads fModel.
      connection->RegisterQueriableMetricCallbackForIdentifier(
          [weak](uint32_t queried) {
            if (auto self = weak.lock()) {
              self->execute([raw = self.get(), queried] {
                if (queried == kLTESwitchMetricId) raw->submitLTESwitchMetric_sync();
                else raw->submit3GSwitchMetric_sync();
              });
            }
          },
          id);
    }
  }
  hvu::connect(*this, event::carrier_bundle_setup, &MaxDataRateController::handleCarrierBundleSetup_sync);
  const ProductConfiguration& config = getProductConfiguration();
  // The primary bundle is followed on every product. The secondary bundle, the SIM mode, the
  // driver instance and the refresh result are followed just where the mode can switch.
  if (config.radioSimModeSwitching()) {
    hvu::connect(*this, event::secondary_carrier_bundle_setup,
                 &MaxDataRateController::handleSecondaryCarrierBundleSetup_sync);
    fRestModule.connect(restEndpoint());
    fRadioSimMode.bind_impl(fRestModule, this, &MaxDataRateController::handleRadioSimModeChanged_sync);
    fRestModule.observeProperty(rest::paths::kRegDataDriverInstance, [this](const vemo::object& value) {
      // The old value is taken before from_vemo overwrites the field, since the handler acts on
      // the step from kUnknown to a known instance.
      NetworkInstance previous = fRegDataDriverInstance;
      rest::from_vemo(fRegDataDriverInstance, value);
      handleRegDataDriverInstanceChanged_sync(previous);
    });
    fRestModule.observeEvent(rest::paths::kPdcRefreshComplete, [this](const vemo::object& value) {
      handlePdcRefreshComplete_sync(maxrate::decodePdcRefreshResult(value));
    });
  }

  ZIVPersistentProperties* props = ZIVPersistentProperties::instance();
  // The support saved by an earlier run serves until a bundle arrives, so the current rate can be
  // worked out early. A missing entry becomes kUnknown, and if both are missing,
  // evaluateSwitches_sync treats its first complete result as forced.
  for (SwitchEntry* entry : {&fModel.f3GSupport, &fModel.fLTESupport}) {
    uint8_t stored = 0;
    entry->fValue = props->getPersistentHexByte(entry->fKey, stored) ? static_cast<DataRateSwitchSupport>(stored)
                                                                      : DataRateSwitchSupport::kUnknown;
  }
  log(40, "Switch support retrieved ----- " + entryText(fModel.f3GSupport) + ", " + entryText(fModel.fLTESupport));
  // Has to follow the loop, because each preference is derived from the support just loaded.
  evaluateUserPreferences_sync();
  log(40, "User Preference evaluated ----- " + entryText(fModel.f3GPreference) + ", " +
              entryText(fModel.fLTEPreference));
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

std::optional<bool> MaxDataRateController::carrierBool_sync(const char* key) const {
  assertSynchronized();
  // The domain follows the active SIM mode, so the same key can give another answer after a mode
  // change. An unknown mode reads the first domain.
  TsStringRef domain = fRadioSimMode.get() == RadioSimMode::kModeTwo ? TSSTR("com.vorlane.carrier_2")
                                                                       : TSSTR("com.vorlane.carrier");
  TsTypeRef value = carrierSettings().copyValue(domain, TsStringGetConstant(key), nullptr, false);
  std::optional<bool> result;
  // An empty result means that the key is absent or not a boolean. Callers need this apart from
  // false: checkLTESwitchPresence_sync tests for presence alone, and the others supply their own
  // defaults.
  if (value && TsGetTypeID(value) == TsBooleanGetTypeID()) result = TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  if (value) TsRelease(value);
  return result;
}

DataRateUserPreference MaxDataRateController::evaluateUserPreference_sync(const SwitchEntry& support,
                                                                         const PreferenceEntry& preference) {
  assertSynchronized();
  // The two evaluators differ in their name and in the carrier's default for LTE.
  const bool lte = &preference == &fModel.fLTEPreference;
  const std::string name = lte ? "LTE" : "3G";
  DataRateUserPreference result;
  if (!isKnown(support.fValue)) {
    result = support.fValue == DataRateSwitchSupport::kNotValid ? DataRateUserPreference::kNotValid
                                                                : DataRateUserPreference::kUnknown;
  } else {
    // A stored byte wins, then for LTE the carrier's Enable4GByDefault, then enabled. With nothing
    // stored and that key false, LTE gives kDisabled while 3G still gives kEnabled. This also runs
    // for kNotSupported, which is how a carrier's default decides the rate where no LTE switch is
    // shown.
    bool enabled = true;
    uint8_t stored = 0;
    if (ZIVPersistentProperties::instance()->getPersistentHexByte(preference.fKey, stored)) {
      enabled = stored != 0;
    } else {
      log(40, name + " is enabled by default, no user preference stored");
      std::optional<bool> byDefault = lte ? carrierBool_sync("Enable4GByDefault") : std::nullopt;
      if (byDefault) {
        log(40, std::string("Enable LTE by default is present, and its value: ") + boolToString(*byDefault));
        enabled = *byDefault;
      }
    }
    log(40, "Query for user preference on Enable " + name + ", returning " + boolToString(enabled));
    result = enabled ? DataRateUserPreference::kEnabled : DataRateUserPreference::kDisabled;
  }
  log(40, "User preference for Enable " + name + ": " + asString(result) + " with " + entryText(support));
  return result;
}

DataRateUserPreference MaxDataRateController::evaluateLTEUserPreference_sync() {
  assertSynchronized();
  return evaluateUserPreference_sync(fModel.fLTESupport, fModel.fLTEPreference);
}

DataRateUserPreference MaxDataRateController::evaluate3GUserPreference_sync() {
  assertSynchronized();
  return evaluateUserPreference_sync(fModel.f3GSupport, fModel.f3GPreference);
}

void MaxDataRateController::evaluateUserPreferences_sync() {
  assertSynchronized();
  // Refreshes the values in memory from storage and carrier defaults without writing anything
  // back. The support values in fModel must be current before the call.
  fModel.f3GPreference.fValue = evaluate3GUserPreference_sync();
  fModel.fLTEPreference.fValue = evaluateLTEUserPreference_sync();
}

MaxDataRateController::Presence MaxDataRateController::checkLTESwitchPresence_sync() {
  assertSynchronized();
  // Zero means that the bundle for the active SIM mode is not set up. fDecided is then false,
  // which keeps callers from taking settings that are not loaded yet for a carrier without LTE.
  const uint8_t bundle = fRadioSimMode.get() == RadioSimMode::kModeTwo ? fCarrierBundleType[1] : fCarrierBundleType[0];
  if (bundle == 0) {
    log(40, "Carrier bundle is not set up yet, cannot decide whether carrier supports LTE");
    return {false, false};
  }
  const ProductConfiguration& config = getProductConfiguration();
  if (!config.supportsLTE()) return {true, false};
  if (config.openDistributionModel()) {
    log(40, "Blacklisted open distribution model, hiding the presence of 4G switch");
    return {true, false};
  }
  // The key's existence counts here, not its value. A carrier with Show4GSwitch set to false has
  // LTE present and ends as kNotSupported, while one without the key ends as kNotValid.
  return {true, carrierBool_sync("Show4GSwitch").has_value()};
}

DataRateSwitchSupport MaxDataRateController::evaluateLTESwitchSupport_sync() {
  assertSynchronized();
  Presence presence = checkLTESwitchPresence_sync();
  if (!presence.fDecided) return DataRateSwitchSupport::kUnknown;
  if (!presence.fPresent) return DataRateSwitchSupport::kNotValid;
  return carrierBool_sync("Show4GSwitch").value_or(false) ? DataRateSwitchSupport::kSupported
                                                          : DataRateSwitchSupport::kNotSupported;
}

DataRateSwitchSupport MaxDataRateController::evaluate3GSwitchSupport_sync() {
  assertSynchronized();
  std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance();
  const int32_t deviceType = capabilities ? capabilities->getCoreType() : 0;
  // Codes 3 and 4 are settled at once, and 1 and 2 go on to the carrier checks. Any other code,
  // including the 0 used when there is no handler, gives kUnknown, which makes
  // evaluateSwitches_sync leave the model as it is.
  if (deviceType == 3 || deviceType == 4) {
    log(40, "Device is CDMA core, not allowing 3G switch");
    return DataRateSwitchSupport::kNotValid;
  }
  if (deviceType != 1 && deviceType != 2) {
    log(40, "Device type is still unknown, not allowing 3G switch");
    return DataRateSwitchSupport::kUnknown;
  }
  const ProductConfiguration& config = getProductConfiguration();
  if (!config.supportsVoice()) {
    log(40, "Tablor device, not supporting 3G switch");
    return DataRateSwitchSupport::kNotSupported;
  }
  // A shown LTE switch normally replaces the 3G one. With Show4GSwitch true and the other keys
  // absent, Enable4GByDefault falls back to true and Show3GSwitchWith4G to false, so 3G is
  // kNotSupported. With Enable4GByDefault false, the code goes on to the Show3GSwitch test
  // instead.
  if (evaluateLTESwitchSupport_sync() == DataRateSwitchSupport::kSupported) {
    if (carrierBool_sync("Enable4GByDefault").value_or(true)) {
      if (!carrierBool_sync("Show3GSwitchWith4G").value_or(false)) {
        log(40, "LTE switch is supported, hence 3G switch is no more supported");
        return DataRateSwitchSupport::kNotSupported;
      }
      log(40, "3G and LTE switches are supported");
    } else {
      log(40, "LTE switch is supported, but it is off by default, 3G switch is allowed");
    }
  }
  if (!carrierBool_sync("Show3GSwitch").value_or(true)) {
    log(40, "Carrier does not show the 3G switch");
    return DataRateSwitchSupport::kNotSupported;
  }
  const uint32_t category = config.deviceClass();
  // An absent key counts as true, so the category matters just for a carrier that sets
  // Show3GSwitchOnCat10HW to false.
  if (!carrierBool_sync("Show3GSwitchOnCat10HW").value_or(true) && (category == 10 || category == 14)) {
    log(40, "Carrier does not show the 3G switch on category " + std::to_string(category) + " hardware");
    return DataRateSwitchSupport::kNotSupported;
  }
  return DataRateSwitchSupport::kSupported;
}

DataRate MaxDataRateController::getMaxDataRate_sync() {
  assertSynchronized();
  // Works from the model and not from a fresh evaluation, so support and preferences must be
  // updated before this is asked.
  const DataRateSwitchSupport lte = fModel.fLTESupport.fValue;
  const DataRateSwitchSupport g3 = fModel.f3GSupport.fValue;
  const bool g3Enabled = fModel.f3GPreference.fValue == DataRateUserPreference::kEnabled;
  DataRate rate;
  if (!isKnown(lte)) {
    // With LTE unknown or not valid, 3G alone decides: if its switch is supported and its
    // preference disabled, the rate is 2G. If 3G is not known either, there is no rate to give.
    rate = !isKnown(g3) ? DataRate::kDataRateUnknown : g3Enabled ? DataRate::kDataRate3G : DataRate::kDataRate2G;
  } else if (fModel.fLTEPreference.fValue == DataRateUserPreference::kEnabled) {
    rate = DataRate::kDataRate4G;
  } else if (g3 == DataRateSwitchSupport::kSupported) {
    rate = g3Enabled ? DataRate::kDataRate3G : DataRate::kDataRate2G;
  } else {
    // LTE is off and there is no 3G switch that could have been turned off, so the rate does not
    // drop below 3G.
    rate = DataRate::kDataRate3G;
  }
  log(40, "Query to get the current max data rate, " + entryText(fModel.fLTESupport) + ", " +
              entryText(fModel.f3GSupport) + ", result: " + asString(rate));
  return rate;
}

std::vector<DataRate> MaxDataRateController::getAvailableDataRates_sync() {
  assertSynchronized();
  std::vector<DataRate> rates;
  const bool g3 = fModel.f3GSupport.fValue == DataRateSwitchSupport::kSupported;
  const bool lte = fModel.fLTESupport.fValue == DataRateSwitchSupport::kSupported;
  // 2G is offered just where the user can turn 3G off. Both switches give 2G, 3G and 4G; 3G alone
  // gives 2G and 3G; LTE alone gives 3G and 4G. With neither the list is empty, and setMaxDataRate
  // refuses every rate.
  if (g3) {
    rates.push_back(DataRate::kDataRate2G);
    rates.push_back(DataRate::kDataRate3G);
  } else if (lte) {
    rates.push_back(DataRate::kDataRate3G);
  }
  if (lte) rates.push_back(DataRate::kDataRate4G);
  log(10, "Following data rates can be configured on this device");
  for (DataRate rate : rates) log(10, asString(rate));
  return rates;
}

void MaxDataRateController::evaluateSwitches_sync(bool force) {
  assertSynchronized();
  const DataRateSwitchSupport newLTE = evaluateLTESwitchSupport_sync();
  const DataRateSwitchSupport new3G = evaluate3GSwitchSupport_sync();
  log(40, "Current switch support: " + entryText(DataRate::kDataRate3G, new3G) + ", " +
              entryText(DataRate::kDataRate4G, newLTE));
  log(40, "Last known switch support: " + entryText(fModel.f3GSupport) + ", " + entryText(fModel.fLTESupport));
  // Leaving here keeps the last known support in the model and in storage, even for a forced call.
  // Otherwise a bundle that is not set up yet would look like a lost switch and wipe the user's
  // choice.
  if (newLTE == DataRateSwitchSupport::kUnknown || new3G == DataRateSwitchSupport::kUnknown) return;
  if (fModel.f3GSupport.fValue == DataRateSwitchSupport::kUnknown &&
      fModel.fLTESupport.fValue == DataRateSwitchSupport::kUnknown) {
    log(40, "Do not know the support for 3G or LTE switches, figuring out for the first time");
    force = true;
  }
  // Lost switches raise this floor. The comparisons need DataRate values to rise with the rate and
  // kDataRateUnknown to be the lowest.
  DataRate minimum = DataRate::kDataRateUnknown;
  bool changed3G = false, changedLTE = false;
  auto compare = [&](SwitchEntry& entry, DataRateSwitchSupport fresh, bool& changed) {
    if (fresh == entry.fValue) return;
    changed = true;
    log(40, "Support status are not matching: old - " + entryText(entry) + ", new - " + entryText(entry.fRate, fresh));
    // Without the switch the user could not turn that rate back on, so the rate must not stay
    // below it. Say LTE is not valid and 3G was turned off: the current rate is 2G, and when the
    // 3G switch becomes kNotSupported the floor is 3G, so 3G is set.
    if (fresh == DataRateSwitchSupport::kNotSupported && entry.fValue != DataRateSwitchSupport::kNotSupported) {
      log(40, std::string("Support for ") + indicatorString(entry.fRate) + " switch has been lost");
      if (entry.fRate > minimum) {
        minimum = entry.fRate;
        log(40, std::string("Data rate needs to be set to at least ") + asString(minimum));
      }
    }
    // Comes last because the log and the test for a lost switch need the old value, while the
    // preferences and current rate worked out after both comparisons need the new one.
    entry.fValue = fresh;
  };
  compare(fModel.f3GSupport, new3G, changed3G);
  compare(fModel.fLTESupport, newLTE, changedLTE);

  evaluateUserPreferences_sync();
  const DataRate current = getMaxDataRate_sync();
  const bool lteKnown = isKnown(fModel.fLTESupport.fValue);
  const bool g3Known = isKnown(fModel.f3GSupport.fValue);
  // At most one of these sends is made: the floor goes before force, and force before a mere
  // change. With just 3G known, a forced send also needs usesMaxDataRate(), while a real change
  // does not. The kSwitchEvaluation source keeps the setters from writing user preferences.
  if (current < minimum) {
    setMaxDataRate_sync(minimum, SetMaxRateSource::kSwitchEvaluation);
  } else if (force && (lteKnown || (g3Known && getProductConfiguration().usesMaxDataRate()))) {
    log(40, std::string("Force sending the max data rate ") + asString(current) + " to baseband");
    setMaxDataRate_sync(current, SetMaxRateSource::kSwitchEvaluation);
  } else if ((changed3G || changedLTE) && (lteKnown || g3Known)) {
    log(40, std::string("Switch support has changed, setting the max data rate ") + asString(current));
    setMaxDataRate_sync(current, SetMaxRateSource::kSwitchEvaluation);
  }

  ZIVPersistentProperties* props = ZIVPersistentProperties::instance();
  // A switch no longer offered forgets the user's choice; the new support is kept.
  auto keep = [&](const SwitchEntry& support, PreferenceEntry& preference) {
    if (support.fValue != DataRateSwitchSupport::kSupported) {
      props->remove(preference.fKey);
      // Evaluated again because the value worked out earlier may have come from the byte just
      // removed. Now the defaults apply, and they are also the starting point if the switch comes
      // back.
      preference.fValue = evaluateUserPreference_sync(support, preference);
    }
    props->setPersistentHexByte(support.fKey, static_cast<uint8_t>(support.fValue));
  };
  // Entries that did not change are not written, so their stored support and preference stay
  // untouched.
  if (changed3G) keep(fModel.f3GSupport, fModel.f3GPreference);
  if (changedLTE) keep(fModel.fLTESupport, fModel.fLTEPreference);
  dumpState_sync();
}

void MaxDataRateController::dumpState_sync() {
  assertSynchronized();
  const std::string rule(96, '=');
  log(40, rule);
  log(40, "Dumping the state in Max Data Rate Manager");
  log(40, rule);
  log(40, "Switch support: " + entryText(fModel.f3GSupport) + ", " + entryText(fModel.fLTESupport));
  log(40, "User preference: " + entryText(fModel.f3GPreference) + ", " + entryText(fModel.fLTEPreference));
}

// ---------------------------------------------------------------------------------------------
// Carrier bundles and the radio SIM mode.

void MaxDataRateController::evaluateForBundle_sync(const char* which) {
  assertSynchronized();
  const std::string rule(96, '=');
  log(40, rule);
  log(40, std::string(which) + " Carrier Bundle setup event received, evaluating state of switches and user preferences");
  log(40, rule);
  // Not forced: a bundle that leaves both switches as they were sends nothing, unless the support
  // was unknown until now.
  evaluateSwitches_sync(false);
}

void MaxDataRateController::handleCarrierBundleSetup_sync(BundleChangeType, WirelessTechnologyList,
                                                          BundleTechnologyType type) {
  assertSynchronized();
  // Recorded even while the other SIM mode is active, because checkLTESwitchPresence_sync picks
  // the entry by mode and must find it after a later mode change.
  fCarrierBundleType[0] = static_cast<uint8_t>(type);
  if (fRadioSimMode.get() == RadioSimMode::kModeOne) evaluateForBundle_sync("Primary");
}

void MaxDataRateController::handleSecondaryCarrierBundleSetup_sync(BundleChangeType, WirelessTechnologyList,
                                                                   BundleTechnologyType type) {
  assertSynchronized();
  fCarrierBundleType[1] = static_cast<uint8_t>(type);
  if (fRadioSimMode.get() == RadioSimMode::kModeTwo) evaluateForBundle_sync("Secondary");
}

void MaxDataRateController::handleRadioSimModeChanged_sync(RadioSimMode previous) {
  assertSynchronized();
  const RadioSimMode current = fRadioSimMode.get();
  // Acts on the step out of kUnknown, which marks the end of a transition. All other steps are
  // ignored, the one into kUnknown included.
  if (previous != RadioSimMode::kUnknown || current == RadioSimMode::kUnknown) return;
  log(40, std::string("Radio SIM mode changing: ") + radio_sim_mode::asString(static_cast<uint32_t>(previous)) +
              " -> " + radio_sim_mode::asString(static_cast<uint32_t>(current)));
  checkRadioSimModeState_sync();
}

void MaxDataRateController::handleRegDataDriverInstanceChanged_sync(NetworkInstance previous) {
  assertSynchronized();
  if (previous != NetworkInstance::kUnknown || fRegDataDriverInstance == NetworkInstance::kUnknown) return;
  log(40, std::string("Registration data driver instance changing: ") + asString(previous) + " -> " +
              asString(fRegDataDriverInstance));
  checkRadioSimModeState_sync();
}

void MaxDataRateController::handlePdcRefreshComplete_sync(uint8_t result) {
  assertSynchronized();
  if (result != 2) return;
  log(40, "PDC refresh has completed, checking radio SIM mode state");
  checkRadioSimModeState_sync();
}

void MaxDataRateController::checkRadioSimModeState_sync() {
  assertSynchronized();
  // Mode and driver instance arrive as separate events, so each handler comes here and the resend
  // waits until the two agree. With kModeTwo and instance kOne nothing is sent; once the instance
  // has gone through kUnknown to kTwo, its handler calls again and the match triggers the resend.
  const RadioSimMode mode = fRadioSimMode.get();
  if (mode == RadioSimMode::kUnknown || fRegDataDriverInstance == NetworkInstance::kUnknown) {
    log(20, "Cannot decide the need to resend preference since we're in the middle of transitioning");
    return;
  }
  const NetworkInstance expected = mode == RadioSimMode::kModeTwo ? NetworkInstance::kTwo : NetworkInstance::kOne;
  if (fRegDataDriverInstance == expected) {
    log(40, "Radio SIM mode and registration data driver have switched, resending preference to BB");
    // Forced, since the switches may be the same under both SIM modes and an ordinary evaluation
    // would then send nothing.
    evaluateSwitches_sync(true);
  } else {
    log(40, std::string("Registration data driver instance is ") + asString(fRegDataDriverInstance) + ", expected " +
                asString(expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Metrics.

void MaxDataRateController::submitLTESwitchMetric_sync() {
  assertSynchronized();
  submitSwitchMetric_sync(kLTESwitchMetricId, fModel.fLTESupport, fModel.fLTEPreference);
}

void MaxDataRateController::submit3GSwitchMetric_sync() {
  assertSynchronized();
  submitSwitchMetric_sync(k3GSwitchMetricId, fModel.f3GSupport, fModel.f3GPreference);
}

void MaxDataRateController::submitSwitchMetric_sync(uint32_t id, const SwitchEntry& support,
                                                    const PreferenceEntry& preference) {
  assertSynchronized();
  kmd::MetricContainerPtr container = kmd::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(id);
  std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
  // Without a container or a connection the metric is dropped, not kept for later.
  if (!container || !connection) {
    log(40, "Not Submitting the metric for " + entryText(support) + ", and " + entryText(preference));
    return;
  }
  // Stays invalid unless the switch is supported and the preference is enabled or disabled. A
  // default that applies to a hidden switch is therefore not reported as a setting.
  kmd::metrics::SwitchState state = kmd::metrics::kSwitchInvalid;
  if (support.fValue == DataRateSwitchSupport::kSupported) {
    if (preference.fValue == DataRateUserPreference::kEnabled) state = kmd::metrics::kSwitchEnabled;
    else if (preference.fValue == DataRateUserPreference::kDisabled) state = kmd::metrics::kSwitchDisabled;
  }
  log(40, "Submitting the metric for " + entryText(support) + ", and " + entryText(preference) +
              ", with switch state set to " + kmd::metrics::switchStateName(state));
  // Each metric has its own message type, so the state is set and stored separately in the two
  // branches. Any id but the LTE one takes the 3G form.
  if (id == kLTESwitchMetricId) {
    kmd::metrics::WendmireLTESwitch message;
    message.set_switch_state(state);
    kmd::metrics::storeWithTimestamp(message, *container);
  } else {
    kmd::metrics::Wendmire3GSwitch message;
    message.set_switch_state(state);
    kmd::metrics::storeWithTimestamp(message, *container);
  }
  connection->SubmitMetric(std::move(container));
}

// ---------------------------------------------------------------------------------------------
// Public queries.

std::vector<DataRate> MaxDataRateController::getAvailableDataRates() {
  // Checked before going to the queue. The empty list returned here looks the same to the caller
  // as a device that has no switches to offer.
  if (!modelMaskContains(kRegistrationModelBit)) {
    log(80, "Registration model is not running?");
    return {};
  }
  return executeSync([this] { return getAvailableDataRates_sync(); });
}

DataRate MaxDataRateController::getMaxDataRate() {
  if (!modelMaskContains(kRegistrationModelBit)) {
    log(80, "Registration model is not running?");
    return DataRate::kDataRateUnknown;
  }
  return executeSync([this] { return getMaxDataRate_sync(); });
}

bool MaxDataRateController::setMaxDataRate(DataRate rate) {
  if (!modelMaskContains(kRegistrationModelBit)) {
    log(80, "Registration model is not running?");
    return false;
  }
  // The checks and the change run as one block on the queue, so the model cannot change between
  // them. True means that the request was accepted, not that it is in force: an LTE warning may
  // still be open when the caller gets the result, and the user may cancel it.
  return executeSync([this, rate] {
    std::vector<DataRate> available = getAvailableDataRates_sync();
    if (std::find(available.begin(), available.end(), rate) == available.end()) {
      log(40, std::string("Provided data rate ") + asString(rate) + " is not valid");
      return false;
    }
    // Leaving early avoids another save, send and possibly a warning for a rate that already
    // applies.
    if (rate == getMaxDataRate_sync()) {
      log(40, std::string("Provided data rate ") + asString(rate) +
                  " is already one the device has been set to, bailing out");
      return true;
    }
    return setMaxDataRate_sync(rate, SetMaxRateSource::kUser);
  });
}

void MaxDataRateController::resetNetworkSettings(dispatch::GroupHold hold) {
  // The hold goes with the posted work: the group is left when it ends, not when a pop-up it
  // caused is answered.
  execute([this, hold = std::move(hold)] {
    log(40, "Resetting Enable 3G/LTE switch preferences as network settings have been reset");
    // 3G is restored first, and the LTE test then reads the preference as that call left it. With
    // both switches supported and both off, the first call saves 3G on and LTE off, and the second
    // asks for 4G. If a warning is then cancelled, the rate remains 3G.
    if (fModel.f3GPreference.fValue == DataRateUserPreference::kDisabled) {
      log(40, "3G was disabled, resetting the preference");
      setMaxDataRate_sync(DataRate::kDataRate3G, SetMaxRateSource::kUser);
    }
    if (fModel.fLTEPreference.fValue == DataRateUserPreference::kDisabled) {
      log(40, "LTE was disabled, resetting the preference");
      setMaxDataRate_sync(DataRate::kDataRate4G, SetMaxRateSource::kUser);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Applying a rate.

void MaxDataRateController::sendRATSelection_sync(uint32_t selection) {
  assertSynchronized();
  if (std::shared_ptr<RegistrationInterface> reg = registrationModel()) {
    RegistrationInterface::RATSelection s;
    s.fSelection = selection;
    s.fBands = kRATBands;
    reg->setRATSelectionNoReturn(s);
  }
}

// The calls carry the source but no on or off value, so user changes are saved before this is
// called. The 3G setting goes out just on products that use the max data rate option.
void MaxDataRateController::sendSettings_sync(SetMaxRateSource source) {
  assertSynchronized();
  std::shared_ptr<RegistrationInterface> reg = registrationModel();
  if (!reg) return;
  reg->sendLTEEnabledSetting(source);
  if (getProductConfiguration().usesMaxDataRate()) reg->send3GEnabledSetting(source);
}

void MaxDataRateController::savePreference_sync(PreferenceEntry& entry, bool enabled) {
  assertSynchronized();
  if (!ZIVPersistentProperties::instance()->setPersistentHexByte(entry.fKey, enabled ? 1 : 0)) {
    log(80, std::string("Failed to save ") + entry.fKey + ", keeping the stored preference");
  }
  // Read back through the evaluator rather than set from the argument, so memory follows storage
  // when the write failed, and remains kUnknown or kNotValid while support is not known. The entry
  // must be the model's own, as it is recognised by address.
  entry.fValue = evaluateUserPreference_sync(&entry == &fModel.fLTEPreference ? fModel.fLTESupport : fModel.f3GSupport,
                                             entry);
}

bool MaxDataRateController::setMaxDataRate_sync(DataRate rate, SetMaxRateSource source) {
  assertSynchronized();
  // Support is evaluated afresh here, not taken from the model. With both switches supported a
  // rate fixes both preferences, which the combined method handles; otherwise the rate is turned
  // into a change of a single switch.
  const DataRateSwitchSupport g3 = evaluate3GSwitchSupport_sync();
  const DataRateSwitchSupport lte = evaluateLTESwitchSupport_sync();
  if (g3 == DataRateSwitchSupport::kSupported && lte == DataRateSwitchSupport::kSupported) {
    log(40, "3G and LTE switches are supported");
    send3GAndLTEUserPreference_sync(rate, source);
    return true;
  }
  bool result = false;
  switch (rate) {
    case DataRate::kDataRate2G:
      log(40, "Setting max data rate to 2G");
      set3GEnabled_sync(false, source);
      result = true;
      break;
    case DataRate::kDataRate3G: {
      // Where LTE is present, 3G is reached by turning LTE off, and the 3G preference is left
      // alone. Without LTE it is reached by turning 3G on. An undecided presence returns false
      // with nothing saved or sent.
      Presence presence = checkLTESwitchPresence_sync();
      if (!presence.fDecided) break;
      if (presence.fPresent) {
        log(40, "LTE capable device, disabling LTE");
        setLTEEnabled_sync(false, source);
      } else {
        log(40, "LTE non-capable devices, Setting max data rate to 3G");
        set3GEnabled_sync(true, source);
      }
      result = true;
      break;
    }
    case DataRate::kDataRate4G: {
      Presence presence = checkLTESwitchPresence_sync();
      if (!presence.fDecided) break;
      if (presence.fPresent) {
        log(40, "LTE capable device, enabling LTE");
        setLTEEnabled_sync(true, source);
        result = true;
      } else {
        log(40, "Not handling setting maximum data rate to kDataRate4G on non-LTE capable devices");
      }
      break;
    }
    // Listed by name and not under a default, so that a compiler that checks switches over enums
    // can point out a rate added later.
    case DataRate::kDataRateUnknown:
    case DataRate::kDataRate5G:
    case DataRate::kDataRate6G:
    case DataRate::kDataRate7G:
    case DataRate::kDataRate8G:
    case DataRate::kDataRate9G:
      log(40, std::string("Not handling setting maximum data rate to ") + asString(rate));
      break;
  }
  log(40, std::string("Setting max data rate to ") + asString(rate) + " resulted in " + boolToString(result));
  return result;
}

void MaxDataRateController::send3GAndLTEUserPreference_sync(DataRate rate, SetMaxRateSource source) {
  assertSynchronized();
  const bool option = getProductConfiguration().usesMaxDataRate();
  const bool user = source == SetMaxRateSource::kUser;
  switch (rate) {
    case DataRate::kDataRate4G:
      // The completion does the sending for 4G, perhaps after an alert, hence the return after
      // this call. A break would go on to sendSettings_sync before the user has answered.
      showLTEWarningIfNeeded_sync(source, true, [this, source, option, user](bool accepted) {
        if (user && !accepted) {
          log(40, "Not saving LTE enabled setting due to user canceling request");
          return;
        }
        // The three rates map to pairs of 3G and LTE preferences: 4G is on and on, 3G is on and
        // off, 2G is off and off. getMaxDataRate_sync reads them back the same way. The metrics
        // follow the saves because they report from the model.
        if (user) {
          log(40, "Saving user preference to LTE");
          savePreference_sync(fModel.f3GPreference, true);
          savePreference_sync(fModel.fLTEPreference, true);
          submit3GSwitchMetric_sync();
          submitLTESwitchMetric_sync();
        }
        if (!option) {
          log(40, "LTE has been enabled, setting RAT selection to Automatic");
          sendRATSelection_sync(kRATAutomatic);
        }
        sendSettings_sync(source);
      });
      return;
    case DataRate::kDataRate3G:
      if (user) {
        log(40, "Saving user preference to 3G");
        savePreference_sync(fModel.f3GPreference, true);
        savePreference_sync(fModel.fLTEPreference, false);
        submit3GSwitchMetric_sync();
        submitLTESwitchMetric_sync();
      }
      // Without the option, 3G and 4G both use the Automatic selection, and the difference between
      // them is left to the settings sent afterwards.
      if (!option) {
        log(40, "3G has been enabled, setting RAT selection to Automatic");
        sendRATSelection_sync(kRATAutomatic);
      }
      break;
    case DataRate::kDataRate2G:
      if (user) {
        log(40, "Saving user preference to 2G");
        savePreference_sync(fModel.f3GPreference, false);
        savePreference_sync(fModel.fLTEPreference, false);
        submit3GSwitchMetric_sync();
        submitLTESwitchMetric_sync();
      }
      if (!option) {
        log(40, "3G has been disabled, setting RAT selection to GSM");
        sendRATSelection_sync(kRATGSM);
      }
      break;
    default: break;
  }
  sendSettings_sync(source);
}

void MaxDataRateController::set3GEnabled_sync(bool enabled, SetMaxRateSource source) {
  assertSynchronized();
  // A switch evaluation changes what is sent but not the stored choice.
  if (source == SetMaxRateSource::kUser) savePreference_sync(fModel.f3GPreference, enabled);
  if (getProductConfiguration().usesMaxDataRate()) {
    log(40, std::string("Device supports enable 3G option in system selection, sending it down with 3G set to ") +
                boolToString(enabled));
    // With the option the choice goes out as the 3G setting. The other branches express it as a
    // RAT selection, where on uses the dual UMTS value and not the Automatic one of the combined
    // method.
    if (std::shared_ptr<RegistrationInterface> reg = registrationModel()) reg->send3GEnabledSetting(source);
  } else if (enabled) {
    log(40, "3G has been enabled, setting RAT selection to Dual with UMTS preferred");
    sendRATSelection_sync(kRATDualUMTSPreferred);
  } else {
    log(40, "3G has been disabled, setting RAT selection to GSM");
    sendRATSelection_sync(kRATGSM);
  }
  // Sent for both sources, and after the save so that it reports the new preference.
  submit3GSwitchMetric_sync();
}

void MaxDataRateController::setLTEEnabled_sync(bool enabled, SetMaxRateSource source) {
  assertSynchronized();
  // Everything is done in the completion, so nothing is saved or sent before a warning is
  // answered. When LTE is being disabled, or the source is not the user, it runs with accepted set
  // to true before this call returns.
  showLTEWarningIfNeeded_sync(source, enabled, [this, enabled, source](bool accepted) {
    if (source == SetMaxRateSource::kUser) {
      if (!accepted) {
        log(40, "Not saving LTE enabled setting due to user canceling request");
        // The client's request has already returned true by the time an alert is answered, so this
        // event is what tells clients of a cancelled one. The preference and the settings stay as
        // they were.
        clientEventSink().sendEventToClients(kHvEventCellularDataInfo, vemo::dict(), vemo::object());
        return;
      }
      savePreference_sync(fModel.fLTEPreference, enabled);
    }
    std::shared_ptr<RegistrationInterface> reg = registrationModel();
    // The 3G part is skipped while 3G support is unknown or not valid, as on a CDMA core. The LTE
    // setting after it does not depend on that.
    if (isKnown(fModel.f3GSupport.fValue)) {
      if (getProductConfiguration().usesMaxDataRate()) {
        if (reg) reg->send3GEnabledSetting(source);
      } else {
        log(40, std::string("LTE has been set to ") + boolToString(enabled) + ", setting RAT selection to Automatic");
        sendRATSelection_sync(kRATAutomatic);
      }
    }
    if (reg) reg->sendLTEEnabledSetting(source);
    // Announced for switch evaluations as well as for user changes, but not after a cancel.
    event::lteEnablePrefChanged(enabled);
    submitLTESwitchMetric_sync();
  });
}

void MaxDataRateController::showLTEWarningIfNeeded_sync(SetMaxRateSource source, bool enable,
                                                        std::function<void(bool accepted)> completion) {
  assertSynchronized();
  // The completion may run before this method returns or much later on the queue, so code placed
  // after a call must not count on its having run. The warning concerns a user turning LTE on and
  // nothing else.
  if (source != SetMaxRateSource::kUser || !enable) {
    completion(true);
    return;
  }
  // An absent key means no warning, so LTE is enabled without asking.
  if (!carrierBool_sync("ShowLTEWarningUnsupportedCarrier").value_or(false)) {
    log(20, "Did not find ShowLTEWarningUnsupportedCarrier key in carrier bundle");
    completion(true);
    return;
  }
  std::weak_ptr<MaxDataRateController> weak = weak_from_this();
  // The alert blocks a worker of the global queue until the user answers, never this queue; the
  // answer comes back through a weak reference, so a manager gone by then drops it.
  dispatch::globalQueue()->async([weak, completion = std::move(completion)]() mutable {
    // The manager's logger, made here: the manager may be gone when the answer comes.
    const hvu::TrackedLogger logger(kLogName, kLogName);
    HVU_LOG(logger, 40, "Showing pop-up for LTE enable warning");
    const std::string header = localized("ENABLE_LTE_TITLE");
    const std::string message = localized("LTE_MAY_NOT_BE_OPTIMIZED_FOR_PERFORMANCE");
    const std::string accept = localized("ENABLE_LTE");
    const std::string cancel = localized("CANCEL");
    TsOptionFlags response;
    {
      // The scope ends when the alert returns, so the declared wait covers the alert alone and not
      // the work after it.
      dispatch::BlockingWait waiting;
      response = presentAlert(header, message, accept, cancel);
    }
    HVU_LOG(logger, 40, "response flags: %llu", static_cast<unsigned long long>(response));
    // Just the default button accepts; any other response is a refusal.
    const bool accepted = response == kTsUserNotificationDefaultResponse;
    if (std::shared_ptr<MaxDataRateController> self = weak.lock()) {
      // The completion reads and writes the model, so it goes back to the controller's queue and
      // does not run on this worker.
      self->execute([completion = std::move(completion), accepted] { completion(accepted); });
    }
  });
}
