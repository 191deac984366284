#pragma once
// Carrier settings: the keys of the matched carrier bundles, read by every subsystem by domain
// and key (or key path) with a default.
//
//   auto settings = CarrierSettingsBase::getShared();
//   auto apn = hvu::ts::cast<TsStringRef>(settings->copyValue("com.vorlane.carrier", "AttachAPN", nullptr, false));
//   auto ims = settings->CopyValueFromBundleForKeyHierarchyWithDefault(
//       "com.vorlane.carrier", {"IMSConfig", "Enabled"}, hvu::ts::TsTypeSharedRef(kTsBooleanFalse), false);
//   CarrierSettings::instance()->loadPreferenceFile("com.vorlane.carrier", "/path/carrier.plist");
//
// A bundle domain answers from the carrier file loaded for it (loadPreferenceFile), otherwise
// from the mobile user's preference store (any host; synchronised first when asked). The default
// bundle "com.vorlane.carrier.default" stands behind every domain in copyValue;
// "com.vorlane.carrier.data" reads the carrier domain, or the second carrier domain while the
// radio SIM mode ("/wd/props/rs_mode") is 2. Any other domain reads the store only.
//
// Every look-up makes a synchronous hop onto the queue "CarrierSettings", so none may be made
// from that queue (it stops the process with an internal assertion). Look-ups log on "cs".

#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Rest/RestTags.h"

enum CarrierSettingValueSource : int {
  kCarrierSettingValueSourceDefault = 0,
  kCarrierSettingValueSourceDefaultBundle = 1,
  kCarrierSettingValueSourceCarrierBundle = 2,
};
// The enumerator's name; empty text for any other value.
const char* asString(CarrierSettingValueSource source);

inline constexpr const char* kCarrierSettingsCarrierDomain = "com.vorlane.carrier";
inline constexpr const char* kCarrierSettingsCarrier2Domain = "com.vorlane.carrier_2";
inline constexpr const char* kCarrierSettingsOperatorDomain = "com.vorlane.operator";
inline constexpr const char* kCarrierSettingsDefaultDomain = "com.vorlane.carrier.default";
inline constexpr const char* kCarrierSettingsBootstrapDomain = "com.vorlane.carrier.bootstrap";
inline constexpr const char* kCarrierSettingsDataDomain = "com.vorlane.carrier.data";

// The keys any client may read, in their fixed order.
const std::vector<std::string>& kPublicCarrierSettingKeys();

class CarrierSettingsBase {
 public:
  using Value = hvu::ts::TsTypeSharedRef;
  using Lookup = Value (CarrierSettingsBase::*)(const std::string& domain, const std::string& key,
                                                 const Value& defaultValue, bool synchronize) const;

  virtual ~CarrierSettingsBase() = default;
  // The default bundle's value, overridden by the domain's; else `defaultValue`.
  virtual Value copyValue(const std::string& domain, const std::string& key, const Value& defaultValue,
                          bool synchronize) const = 0;
  // The domain's value only; else `defaultValue`.
  virtual Value copyValueFromDomain(const std::string& domain, const std::string& key, const Value& defaultValue,
                                    bool synchronize) const = 0;
  // The raw value of one domain (empty when absent).
  virtual Value copyRawValue(const std::string& domain, const std::string& key, bool synchronize) const = 0;

  // The value at a key path of nested dictionaries in the domain, else the same path walked in
  // the default bundle from its first key, else `defaultValue`. At most two raw look-ups.
  Value CopyValueFromBundleForKeyHierarchyWithDefault(const std::string& domain, const std::vector<std::string>& keys,
                                                      const Value& defaultValue, bool synchronize) const;
  Value CopyValueFromBundleForKeyHierarchyWithDefault(const std::string& domain,
                                                      const std::vector<hvu::ts::TsStringSharedRef>& keys,
                                                      const Value& defaultValue, bool synchronize) const;

  // The process's carrier settings, made on first use. Any thread.
  static std::shared_ptr<CarrierSettingsBase> getShared();

 protected:
  // The walk of one domain: `lookup` of the first key, then the dictionaries below it.
  Value copyValueAtKeyPath(const std::string& domain, const std::vector<std::string>& keys, const Value& defaultValue,
                           bool synchronize, Lookup lookup) const;
};

class CarrierSettings : public hvu::SharedLoggable<CarrierSettings>,
                        public hvu::Singleton<CarrierSettings, CarrierSettings,
                                              hvu::PthreadMutexGuardPolicy<CarrierSettings>>,
                        public CarrierSettingsBase {
 public:
  // The singleton's creator (hvu::Singleton); a fresh object each call, its bindings posted.
  static std::shared_ptr<CarrierSettings> create();

  Value copyValue(const std::string& domain, const std::string& key, const Value& defaultValue,
                  bool synchronize) const override;
  Value copyValueFromDomain(const std::string& domain, const std::string& key, const Value& defaultValue,
                            bool synchronize) const override;
  Value copyRawValue(const std::string& domain, const std::string& key, bool synchronize) const override;

  // Posts the replacement of a bundle domain's loaded dictionary by the file's (none when the
  // file is missing or holds no dictionary); other domains are ignored. Returns at once.
  void loadPreferenceFile(const std::string& domain, const std::string& path);
  bool isPublicKey(const std::string& key) const;
  // The carrier domain's value of a public key; empty for any other key.
  Value copyPublicValue(const std::string& key) const;

  ~CarrierSettings() override;

 private:
  CarrierSettings();
  void init_sync();
  void handleRadioSimModeChanged();
  void dumpState();
  // The domain's value over (withDefaultBundle) the default bundle's over the default, and the
  // line that names its source.
  Value copyLayered(const std::string& domain, const std::string& key, const Value& defaultValue, bool synchronize,
                    bool withDefaultBundle) const;

  // A bundle domain with a loaded dictionary: its name, the field and its log texts.
  struct BundleDomain {
    const char* fDomain;
    hvu::ts::TsDictionarySharedRef CarrierSettings::*fPrefs;
    const char* fReloadLine;
    const char* fDumpLabel;
  };
  // The five, in the order domains are compared (and dumped); null for any other name.
  static const BundleDomain* findBundleDomain(const std::string& domain);
  static const BundleDomain kBundleDomains[5];

  std::vector<std::string> fPublicKeys;
  hvu::ts::TsDictionarySharedRef fCarrierPrefs;
  hvu::ts::TsDictionarySharedRef fCarrier2Prefs;
  hvu::ts::TsDictionarySharedRef fOperatorPrefs;
  hvu::ts::TsDictionarySharedRef fDefaultPrefs;
  hvu::ts::TsDictionarySharedRef fBootstrapPrefs;
  std::unique_ptr<hvu::RestModule> fRestModule;
  rest::property_sink_t<rest::radio_mode> fRadioSimModeSink;
  rest::event_t<rest::dump_state, void> fDumpEvent;
  RadioSimMode fRadioSimMode = RadioSimMode::kUnknown;
};

// copyValue of CarrierSettings::instance().
hvu::ts::TsTypeSharedRef copyCarrierSettingValue(const std::string& domain, const std::string& key,
                                                 const hvu::ts::TsTypeSharedRef& defaultValue, bool synchronize);
