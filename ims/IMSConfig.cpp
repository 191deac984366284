/*
 * Reads the carrier's IMS settings and derives the VoLTE switch from them. A single process-wide
 * look-up object is bound when static data is initialized, and the typed readers go through the
 * general copy function with a section, a key and a default. The look-up takes the value from the
 * carrier bundle or from the paired phone, depending on the product, and returns a reference that
 * the caller must release. The readers adopt that reference at once and then reduce it to a bool,
 * a number or a helper type. The VoLTE decision adds the persistent store and the Wi-Fi calling
 * switch, and tests its sources in a fixed order of precedence.
 */
#include "ims/IMSConfig.h"

#include <strings.h>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/CallModule/CallConfigFlags.h"
#include "ZIV/Source/Common/ZIVLog.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using hvu::ts::TsTypeSharedRef;

constexpr const char* kIMSConfig = "IMSConfig";

// Every component is followed by a dot, the last one too: {"IMSConfig", "SIM"} gives
// "IMSConfig.SIM.".
std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& component : path) out.append(component).push_back('.');
  return out;
}

// The value's description for the log; a fixed text for none.
std::string describe(TsTypeRef value) { return value ? TsDescription(value) : std::string("(null)"); }

// A null string gives an empty one, so a null key ends up as an empty path component.
std::string plain(TsStringRef text) { return text ? std::string(TsStringGetView(text)) : std::string(); }

// release() gives up the wrapper's hold on the value, so the returned reference belongs to the
// caller.
TsTypeRef copyFromCarrierSettings(const char* domain, const std::vector<std::string>& path, TsTypeRef defaultValue,
                                  bool passThrough) {
  CarrierSettingsBase::Value value = CarrierSettingsBase::getShared()->CopyValueFromBundleForKeyHierarchyWithDefault(
      domain, path, CarrierSettingsBase::Value(defaultValue), passThrough);
  return value.release();
}

class Lookup final : public ImsConfigLookup {
 public:
  TsTypeRef copyValue(TsStringRef section, TsStringRef key, TsTypeRef defaultValue, bool operatorBundle) override {
    return copyValueAtPath({plain(section)}, key, defaultValue, operatorBundle, false);
  }

  TsTypeRef copyValueAtPath(const std::vector<std::string>& sections, TsStringRef key, TsTypeRef defaultValue,
                            bool operatorBundle, bool passThrough) override {
    const std::string name = plain(key);
    std::vector<std::string> path;
    TsTypeRef value = nullptr;
    // The two sources take different paths. Sections {"SMS", "DCN"} with key "hysteresisTimeout"
    // become IMSConfig, SMS, DCN, hysteresisTimeout in the bundle, but just SMS, DCN,
    // hysteresisTimeout for the phone. The phone branch ignores operatorBundle and passThrough.
    if (getProductConfiguration().supportsVoiceCall()) {
      path.emplace_back(kIMSConfig);
      path.insert(path.end(), sections.begin(), sections.end());
      path.push_back(name);
      // Only the CS-blocking switch follows the data domain (the radio SIM mode's carrier).
      const char* domain = operatorBundle               ? kCarrierSettingsOperatorDomain
                           : name == "BlockCallsOverCS" ? kCarrierSettingsDataDomain
                                                        : kCarrierSettingsCarrierDomain;
      value = copyFromCarrierSettings(domain, path, defaultValue, passThrough);
    } else {
      path = sections;
      path.push_back(name);
      value = PhoneServicesInterface::getInstance()->copyIMSConfigValue(path, defaultValue);
    }
    ZIVLog::getInstance()->logNamed("CopyIMSConfigValue", "%s = %s\n", dotted(path).c_str(), describe(value).c_str());
    return value;
  }
};

// The binding is a side effect of initializing this constant; its value is true in every case and
// carries no information.
const bool kBound = [] {
  static Lookup* lookup = new Lookup;  // never destroyed: looked up from any thread at exit
  bindImsConfigLookup(lookup);
  return true;
}();

// A value of the carrier's IMS configuration, as an owning reference.
TsTypeSharedRef imsValue(const char* section, const char* key, TsTypeRef defaultValue) {
  (void)kBound;
  TsTypeRef value = nullptr;
  // The look-up hands back an owned reference, so it is adopted below without a further retain;
  // retaining it again would leak one reference per read.
  CopyIMSConfigValue(&value, {section}, TsStringGetConstant(key), defaultValue, false, false);
  return TsTypeSharedRef::adopt(value);
}

// Compares by identity with the two boolean objects. A number 1 or a string "true" is neither of
// them and therefore yields the default, not true.
bool imsBool(const char* section, const char* key, bool defaultValue) {
  TsTypeSharedRef value = imsValue(section, key, TsBooleanGet(defaultValue));
  if (value.get() == kTsBooleanTrue) return true;
  if (value.get() == kTsBooleanFalse) return false;
  return defaultValue;
}

hvu::StaticLogger policyLogger() { return makeNamedLogger("5wi"); }

// The initial-setup "EnableVolteByDefault" under "Voice"; null when the bundle has none.
TsTypeSharedRef initialEnableVolteByDefault() {
  // The null default lets callers tell an absent entry from one that is present and false.
  TsTypeRef value = nullptr;
  CopyIMSConfigInitialValue(&value, {"Voice", "EnableVolteByDefault"}, nullptr, false, false);
  return TsTypeSharedRef::adopt(value);
}

}  // namespace

const char* asString(SystemDeterminationManager::ConnectivityHelperType type) {
  switch (type) {
    case SystemDeterminationManager::HelperHv: return "HelperHv";
    case SystemDeterminationManager::HelperWifi: return "HelperWifi";
    case SystemDeterminationManager::TypeMax: return "TypeMax";
  }
  return "Unknown";
}

void CopyIMSConfigInitialValue(TsTypeRef* out, const std::vector<const char*>& path, TsTypeRef defaultValue,
                               bool operatorBundle, bool passThrough) {
  if (!getProductConfiguration().supportsVoiceCall()) {
    // The default is retained so that the caller can release the result the same way whichever
    // branch supplied it.
    if (out) *out = TsRetain(defaultValue);
    return;
  }
  std::vector<std::string> keys{kIMSConfig, "InitialSetupOverrides"};
  // A null component becomes an empty string, since building a std::string from a null pointer is
  // undefined.
  for (const char* component : path) keys.emplace_back(component ? component : "");
  TsTypeRef value = copyFromCarrierSettings(
      operatorBundle ? kCarrierSettingsOperatorDomain : kCarrierSettingsCarrierDomain, keys, defaultValue, passThrough);
  HVU_LOG(policyLogger(), 40, "CopyIMSConfigInitialValue: '%s' = '%s'", dotted(keys).c_str(), describe(value).c_str());
  if (out) {
    *out = value;
  } else {
    // With no place to store it, the owned value has to be released here or it would leak.
    TsRelease(value);
  }
}

namespace imsconfig {

bool usimFallbackSupport() { return imsBool("SIM", "USIMFallbackSupport", true); }
bool ignoreISIM() { return imsBool("SIM", "IgnoreISIM", false); }
bool useMDNFromCSIM() { return imsBool("SIM", "UseMDNFromCSIM", false); }
bool smsEnableInNonVoLTEMode() { return imsBool("SMS", "enableInNonVoLTEMode", false); }
bool ttyIMSSupported() { return imsBool("Voice", "ttyIMSSupported", true); }
bool enableVoLTEWithVoWiFi() { return imsBool("Voice", "EnableVoLTEWithVoWiFi", true); }
bool xcapSupported() { return imsBool("XCAP", "supported", false); }

// The length test makes this a whole-word match: "WiFi" selects the Wi-Fi helper, "wifi2" does
// not. A value that is no string becomes empty text and so falls to the cellular helper. The text
// is borrowed from the held value, which must outlive it.
SystemDeterminationManager::ConnectivityHelperType connectivityType() {
  TsTypeSharedRef value = imsValue("Signaling", "ConnectivityType", TsStringGetConstant("Hv"));
  TsStringRef text = hvu::ts::as<TsStringRef>(value.get());
  const std::string type = plain(text);
  return type.size() == 4 && strncasecmp(type.c_str(), "wifi", 4) == 0 ? SystemDeterminationManager::HelperWifi
                                                                        : SystemDeterminationManager::HelperHv;
}

// Calls the copy function directly because the path has two sections and imsValue takes one. The
// fallback number is created here and stays owned until the function returns.
uint32_t hysteresisTimeout() {
  (void)kBound;
  auto fallback = TsTypeSharedRef::adopt(TsNumberCreateInt32(10));
  TsTypeRef value = nullptr;
  CopyIMSConfigValue(&value, {"SMS", "DCN"}, TsStringGetConstant("hysteresisTimeout"), fallback.get(), false, false);
  auto held = TsTypeSharedRef::adopt(value);
  int64_t seconds = 0;
  TsNumberRef number = hvu::ts::as<TsNumberRef>(held.get());
  if (!number || !TsNumberGetInt64(number, &seconds)) return 0;
  return static_cast<uint32_t>(seconds);
}

bool enableVolteByDefault() {
  TsTypeSharedRef value = imsValue("Voice", "EnableVolteByDefault", nullptr);
  const bool enabled = value.get() == kTsBooleanTrue;
  HVU_LOG(policyLogger(), 20, "EnableVolteByDefault being read with value: %d", enabled ? 1 : 0);
  return enabled;
}

// The first source that decides wins, so the order of the tests is the policy. With a carrier
// default of false, no stored value and no alternate, Wi-Fi calling switched on still gives true
// as long as the carrier lets VoLTE go with it.
bool computeVoLTEUserPreference() {
  auto log = policyLogger();
  bool value = enableVolteByDefault();
  // Tested before the store is read, so on such a carrier a stored user choice has no effect.
  if (callcfg::imsVoiceFlag("BlockCallsOverCS", false)) {
    HVU_LOG(log, 40, "VoLTE Switch: Non-CS carrier, value defaults to %d", value);
    return value;
  }
  ZIVPersistentProperties* store = ZIVPersistentProperties::instance();
  bool stored = false;
  // A stored false is a decision too: it returns here even if the carrier default is true and
  // Wi-Fi calling is on.
  if (store->getPersistentHexByte(kEnableIMSUserPreferenceKey, stored)) {
    HVU_LOG(log, 40, "VoLTE Switch: Retrieved user value %d", stored);
    return stored;
  }
  bool preferAlternate = false;
  // Both the read and the flag must be true; a missing flag leaves the carrier default in place.
  if (store->getPersistentHexByte(kPreferAlternateCarrierVoltePreferenceKey, preferAlternate) && preferAlternate) {
    TsTypeSharedRef alternate = initialEnableVolteByDefault();
    if (alternate) {
      value = alternate.get() == kTsBooleanTrue;  // a value of another type counts as false
      HVU_LOG(log, 40, "VoLTE Switch: Retrieved alternate carrier default value %d", value);
    } else {
      HVU_LOG(log, 40, "VoLTE Switch: Alternate value would have been chosen but did not exist; using carrier default %d",
              value);
    }
  }
  const std::optional<bool> wifiCalling =
      PhoneServicesInterface::getInstance()->getUserSwitchState(PhoneServicesInterface::kServiceWiFiCalling);
  // An unknown switch state counts as off. This test comes after the alternate default and can
  // turn its false into true.
  if (wifiCalling.value_or(false) && enableVoLTEWithVoWiFi()) {
    HVU_LOG(log, 40, "VoLTE Switch: Enable VoLTE along with VoWiFi");
    return true;
  }
  HVU_LOG(log, 40, "VoLTE Switch: Using carrier default %d", value);
  return value;
}

void setUpAlternateCarrierDefaults() {
  auto log = policyLogger();
  // Tests presence, not value: an entry that is present and false also sets the flag, and
  // computeVoLTEUserPreference later reads the entry itself.
  if (initialEnableVolteByDefault()) {
    HVU_LOG(log, 40, "Volte setup: detected alternate carrier defaults; setting flag");
    ZIVPersistentProperties::instance()->setPersistentHexByte(kPreferAlternateCarrierVoltePreferenceKey, 1);
  } else {
    HVU_LOG(log, 20, "Volte setup: no alternate carrier defaults detected");
  }
}

}  // namespace imsconfig
