#include "Source/CarrierSettings/CarrierSettings.h"

#include <algorithm>

#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/PropertyListLoading.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Rest/WdRestServer.h"
#include "Source/WdVemoServer/WdVemoRedaction.h"
#include "ZIV/Source/Common/ZIVAssert.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

// Built once, before main.
const std::vector<std::string> gPublicKeys = {
    "LocationServicesDefault",       "LocationServicesAvailable",        "MapsAvailable",
    "OrvantisAvailable",             "MapsVisible",                      "MapsVisibleQuellmoor",
    "MapsUserShiftingQuellmoor",     "MapsUserShiftingNonQuellmoor",     "OrvantisAvailableQuellmoor",
    "OrvantisUserShiftingQuellmoor", "OrvantisUserShiftingNonQuellmoor", "AllowsVoIP",
    "AllowsHighQualityVideoOver3G",  "AttachAPN",
};

TsStringSharedRef makeString(const std::string& text) {
  return TsStringSharedRef::adopt(TsStringCreateWithStdString(text));
}

TsTypeSharedRef valueOf(TsDictionaryRef dictionary, const std::string& key) {
  return TsTypeSharedRef(TsDictionaryGetValue(dictionary, makeString(key)));
}

}  // namespace

const char* asString(CarrierSettingValueSource source) {
  switch (source) {
    case kCarrierSettingValueSourceDefault:
      return "kCarrierSettingValueSourceDefault";
    case kCarrierSettingValueSourceDefaultBundle:
      return "kCarrierSettingValueSourceDefaultBundle";
    case kCarrierSettingValueSourceCarrierBundle:
      return "kCarrierSettingValueSourceCarrierBundle";
  }
  return "";
}

const std::vector<std::string>& kPublicCarrierSettingKeys() { return gPublicKeys; }

// ---- CarrierSettingsBase ----

CarrierSettingsBase::Value CarrierSettingsBase::copyValueAtKeyPath(const std::string& domain,
                                                                   const std::vector<std::string>& keys,
                                                                   const Value& defaultValue, bool synchronize,
                                                                   Lookup lookup) const {
  Value result;
  if (keys.size() == 1) {
    result = (this->*lookup)(domain, keys[0], nullptr, synchronize);
  } else if (keys.size() > 1) {
    auto d = hvu::ts::cast<TsDictionaryRef>((this->*lookup)(domain, keys[0], nullptr, synchronize));
    for (size_t i = 1; d && i + 1 < keys.size(); ++i) d = hvu::ts::cast<TsDictionaryRef>(valueOf(d, keys[i]));
    if (d) result = valueOf(d, keys.back());
  }
  return result ? result : defaultValue;
}

CarrierSettingsBase::Value CarrierSettingsBase::CopyValueFromBundleForKeyHierarchyWithDefault(
    const std::string& domain, const std::vector<std::string>& keys, const Value& defaultValue,
    bool synchronize) const {
  Value r = copyValueAtKeyPath(domain, keys, nullptr, synchronize, &CarrierSettingsBase::copyValueFromDomain);
  if (r) return r;
  return copyValueAtKeyPath(kCarrierSettingsDefaultDomain, keys, defaultValue, synchronize,
                            &CarrierSettingsBase::copyValueFromDomain);
}

CarrierSettingsBase::Value CarrierSettingsBase::CopyValueFromBundleForKeyHierarchyWithDefault(
    const std::string& domain, const std::vector<TsStringSharedRef>& keys, const Value& defaultValue,
    bool synchronize) const {
  std::vector<std::string> plain;
  plain.reserve(keys.size());
  for (const auto& k : keys) plain.emplace_back(k ? TsStringGetView(k) : std::string_view{});
  return CopyValueFromBundleForKeyHierarchyWithDefault(domain, plain, defaultValue, synchronize);
}

std::shared_ptr<CarrierSettingsBase> CarrierSettingsBase::getShared() {
  std::shared_ptr<CarrierSettings> settings = CarrierSettings::instance();
  return std::shared_ptr<CarrierSettingsBase>(settings, static_cast<CarrierSettingsBase*>(settings.get()));
}

// ---- CarrierSettings ----

const CarrierSettings::BundleDomain CarrierSettings::kBundleDomains[5] = {
    {kCarrierSettingsCarrierDomain, &CarrierSettings::fCarrierPrefs, "Reloading the carrier preferences from file: ",
     "Carrier Preferences: "},
    {kCarrierSettingsCarrier2Domain, &CarrierSettings::fCarrier2Prefs,
     "Reloading the carrier 2 preferences from file: ", "Carrier 2 Preferences: "},
    {kCarrierSettingsOperatorDomain, &CarrierSettings::fOperatorPrefs,
     "Reloading the operator preferences from file: ", "Operator Preferences: "},
    {kCarrierSettingsDefaultDomain, &CarrierSettings::fDefaultPrefs,
     "Reloading the default carrier preferences from file: ", "Default Preferences: "},
    {kCarrierSettingsBootstrapDomain, &CarrierSettings::fBootstrapPrefs,
     "Reloading the bootstrap carrier preferences from file: ", "Bootstrap Preferences: "},
};

const CarrierSettings::BundleDomain* CarrierSettings::findBundleDomain(const std::string& domain) {
  for (const BundleDomain& bundle : kBundleDomains) {
    if (domain == bundle.fDomain) return &bundle;
  }
  return nullptr;
}

CarrierSettings::CarrierSettings() : SharedLoggable("CarrierSettings", "cs"), fPublicKeys(kPublicCarrierSettingKeys()) {
  fRestModule = std::make_unique<hvu::RestModule>(fQueue, "CarrierSettings");
}

CarrierSettings::~CarrierSettings() = default;

std::shared_ptr<CarrierSettings> CarrierSettings::create() {
  std::shared_ptr<CarrierSettings> settings = make_shared_ptr(new CarrierSettings);
  settings->execute([raw = settings.get()] { raw->init_sync(); });
  return settings;
}

void CarrierSettings::init_sync() {
  assertSynchronized();
  fRestModule->connect(WdRestServer::getEndpoint());
  fRadioSimModeSink.bind_impl(*fRestModule, this, &CarrierSettings::handleRadioSimModeChanged, std::true_type{});
  fDumpEvent.bind_impl(*fRestModule, this, &CarrierSettings::dumpState);
}

CarrierSettingsBase::Value CarrierSettings::copyRawValue(const std::string& domain, const std::string& key,
                                                         bool synchronize) const {
  ZIV_ASSERT_MSG("CarrierSettings", !isSynchronized(),
                 "CarrierSettings::copyRawValue: a look-up on the settings queue would wait on itself (key %s)",
                 key.c_str());
  return executeSync([&]() -> Value {
    const TsDictionarySharedRef* loaded = nullptr;
    std::string effective = domain;
    if (domain == kCarrierSettingsDataDomain) {
      if (fRadioSimMode == RadioSimMode::kUnknown || fRadioSimMode == RadioSimMode::kModeOne) {
        loaded = &fCarrierPrefs;
        effective = kCarrierSettingsCarrierDomain;
      } else if (fRadioSimMode == RadioSimMode::kModeTwo) {
        loaded = &fCarrier2Prefs;
        effective = kCarrierSettingsCarrier2Domain;
      }
    } else if (const BundleDomain* bundle = findBundleDomain(domain)) {
      loaded = &(this->*bundle->fPrefs);
    }
    if (loaded && *loaded) {
      HVU_LOG(fLogger, 20, "Pref file for %s is already loaded, looking for key: %s", domain.c_str(), key.c_str());
      return valueOf(*loaded, key);
    }
    TsStringSharedRef store = makeString(effective);
    if (synchronize) TsPreferencesSynchronize(store, _TsStringGetMobileUser(), kTsPreferencesAnyHost);
    return TsTypeSharedRef::adopt(
        TsPreferencesCopyValue(makeString(key), store, _TsStringGetMobileUser(), kTsPreferencesAnyHost));
  });
}

CarrierSettingsBase::Value CarrierSettings::copyLayered(const std::string& domain, const std::string& key,
                                                        const Value& defaultValue, bool synchronize,
                                                        bool withDefaultBundle) const {
  Value result = defaultValue;
  CarrierSettingValueSource source = kCarrierSettingValueSourceDefault;
  if (withDefaultBundle) {
    if (Value v = copyRawValue(kCarrierSettingsDefaultDomain, key, synchronize)) {
      result = v;
      source = kCarrierSettingValueSourceDefaultBundle;
    }
  }
  if (Value w = copyRawValue(domain, key, synchronize)) {
    result = w;
    source = kCarrierSettingValueSourceCarrierBundle;
  }
  HVU_LOG(fLogger, 20, "The key: %s value is requested from domain: %s. Source of value is: %s", key.c_str(),
          domain.c_str(), asString(source));
  return result;
}

CarrierSettingsBase::Value CarrierSettings::copyValue(const std::string& domain, const std::string& key,
                                                      const Value& defaultValue, bool synchronize) const {
  return copyLayered(domain, key, defaultValue, synchronize, true);
}

CarrierSettingsBase::Value CarrierSettings::copyValueFromDomain(const std::string& domain, const std::string& key,
                                                                const Value& defaultValue, bool synchronize) const {
  return copyLayered(domain, key, defaultValue, synchronize, false);
}

void CarrierSettings::loadPreferenceFile(const std::string& domain, const std::string& path) {
  execute([this, domain, path] {
    const BundleDomain* bundle = findBundleDomain(domain);
    if (!bundle) return;  // the data domain and names outside the table
    HVU_LOG(fLogger, 40, "%s%s", bundle->fReloadLine, path.c_str());
    this->*bundle->fPrefs = copyDictionaryFromFile(path);
  });
}

bool CarrierSettings::isPublicKey(const std::string& key) const {
  return !key.empty() && std::find(fPublicKeys.begin(), fPublicKeys.end(), key) != fPublicKeys.end();
}

CarrierSettingsBase::Value CarrierSettings::copyPublicValue(const std::string& key) const {
  if (!isPublicKey(key)) return {};
  return copyValue(kCarrierSettingsCarrierDomain, key, nullptr, false);
}

void CarrierSettings::handleRadioSimModeChanged() {
  assertSynchronized();
  fRadioSimMode = fRadioSimModeSink.get();
  if (fRadioSimMode == RadioSimMode::kModeOne || fRadioSimMode == RadioSimMode::kModeTwo) {
    event::cellular_data_bundle_updated();
  }
}

void CarrierSettings::dumpState() {
  assertSynchronized();
  for (const BundleDomain& bundle : kBundleDomains) {
    // The level is tested before the text form is built. Bundle files may carry APN passwords:
    // the dump shows them redacted.
    HVU_LOG(fLogger, 20, "%s%s", bundle.fDumpLabel,
            redactedDescription(hvu::ts_to_vemo((this->*bundle.fPrefs).get())).c_str());
  }
}

hvu::ts::TsTypeSharedRef copyCarrierSettingValue(const std::string& domain, const std::string& key,
                                                 const hvu::ts::TsTypeSharedRef& defaultValue, bool synchronize) {
  return CarrierSettings::instance()->copyValue(domain, key, defaultValue, synchronize);
}

// ---- the base library's facade ----

namespace {

// Lower subsystems read carrier settings through the base library's facade; once this library
// is linked, their look-ups reach the process's carrier settings (made on the first one).
class CarrierSettingsFacade final : public CarrierSettingsLookup {
 public:
  TsTypeRef copyValue(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue, bool synchronize) override {
    return lookUp(&CarrierSettingsBase::copyValue, domain, key, defaultValue, synchronize);
  }
  TsTypeRef copyValueFromDomain(TsStringRef domain, TsStringRef key, TsTypeRef defaultValue,
                                bool synchronize) override {
    return lookUp(&CarrierSettingsBase::copyValueFromDomain, domain, key, defaultValue, synchronize);
  }

 private:
  static TsTypeRef lookUp(CarrierSettingsBase::Lookup lookup, TsStringRef domain, TsStringRef key,
                          TsTypeRef defaultValue, bool synchronize) {
    std::shared_ptr<CarrierSettingsBase> settings = CarrierSettingsBase::getShared();
    if (!settings || !domain || !key) return TsRetain(defaultValue);
    CarrierSettingsBase::Value value =
        ((*settings).*lookup)(std::string(TsStringGetView(domain)), std::string(TsStringGetView(key)),
                              CarrierSettingsBase::Value(defaultValue), synchronize);
    return value.release();
  }
};

const bool kFacadeBound = [] {
  static CarrierSettingsFacade* facade = new CarrierSettingsFacade;  // lives as long as the process
  bindCarrierSettings(facade);
  return true;
}();

}  // namespace
