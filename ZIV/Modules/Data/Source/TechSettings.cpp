#include "ZIV/Modules/Data/Includes/TechSettings.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsBundle.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsURL.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

using hvu::ts::TsSharedRef;

constexpr const char* kFrameworkBundleId = "com.vorlane.halvessa";
constexpr uint32_t kDataModule = 49;  // "data"
constexpr size_t kMaxDefaultPlistBytes = 4 << 20;

#define TECH_LOG(...) HVU_LOG(makeModuleLogger(kDataModule), 40, __VA_ARGS__)

const char* typeName(TsTypeRef value) {
  switch (TsGetTypeID(value)) {
    case kTsTypeIDDictionary:
      return "dictionary";
    case kTsTypeIDArray:
      return "array";
    case kTsTypeIDString:
      return "string";
    case kTsTypeIDNumber:
      return "number";
    case kTsTypeIDBoolean:
      return "boolean";
    case kTsTypeIDData:
      return "data";
    case kTsTypeIDDate:
      return "date";
    default:
      return "value";
  }
}

// A value to put into the merged set: containers become mutable, so later merges can go on.
TsSharedRef<TsTypeRef> mutableCopy(TsTypeRef value) {
  return TsSharedRef<TsTypeRef>::adopt(TsPropertyListCreateDeepCopy(value, kTsPropertyListMutableContainers));
}

bool mergeValue(TsTypeRef target, TsTypeRef source);

bool mergeArrays(TsArrayRef target, TsArrayRef source) {
  if (!TsArrayIsMutable(target)) return false;
  auto mutableTarget = const_cast<TsMutableArrayRef>(target);
  for (TsIndex i = 0; i < TsArrayGetCount(source); ++i) {
    TsTypeRef from = TsArrayGetValueAtIndex(source, i);
    if (i >= TsArrayGetCount(target)) {
      TsArrayAppendValue(mutableTarget, mutableCopy(from).get());
      continue;
    }
    TsTypeRef to = TsArrayGetValueAtIndex(target, i);
    if (TsGetTypeID(from) != TsGetTypeID(to)) {
      TECH_LOG("deepMerge Faled, cannot merge %s -> %s at index %ld", typeName(from), typeName(to), static_cast<long>(i));
      return false;
    }
    if (TsGetTypeID(from) == kTsTypeIDDictionary || TsGetTypeID(from) == kTsTypeIDArray) {
      if (!mergeValue(to, from)) return false;
    } else {
      TsArraySetValueAtIndex(mutableTarget, i, from);
    }
  }
  return true;
}

bool mergeDictionaries(TsDictionaryRef target, TsDictionaryRef source) {
  if (!TsDictionaryIsMutable(target)) return false;
  auto mutableTarget = const_cast<TsMutableDictionaryRef>(target);
  bool ok = true;
  TsDictionaryApply(source, [&](TsStringRef key, TsTypeRef from) {
    if (!ok) return;
    TsTypeRef to = TsDictionaryGetValue(target, key);
    if (!to) {
      TsDictionarySetValue(mutableTarget, key, mutableCopy(from).get());
      return;
    }
    if (TsGetTypeID(from) != TsGetTypeID(to)) {
      TECH_LOG("deepMerge Faled, cannot merge %s -> %s for key %s", typeName(from), typeName(to),
               std::string(TsStringGetView(key)).c_str());
      ok = false;
      return;
    }
    if (TsGetTypeID(from) == kTsTypeIDDictionary || TsGetTypeID(from) == kTsTypeIDArray) {
      ok = mergeValue(to, from);
    } else {
      TsDictionarySetValue(mutableTarget, key, from);
    }
  });
  return ok;
}

bool mergeValue(TsTypeRef target, TsTypeRef source) {
  if (TsGetTypeID(source) == kTsTypeIDDictionary)
    return mergeDictionaries(static_cast<TsDictionaryRef>(target), static_cast<TsDictionaryRef>(source));
  return mergeArrays(static_cast<TsArrayRef>(target), static_cast<TsArrayRef>(source));
}

// A key of the carrier's tech settings when it has `type`, logged as the readers do.
template <typename Read>
auto readCarrierKey(const char* key, TsTypeID type, Read read) -> decltype(read(nullptr)) {
  auto settings = TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
  TsTypeRef value = TsDictionaryGetValueForKey(settings.get(), key);
  return read(TsGetTypeID(value) == type ? value : nullptr);
}

bool readBool(const char* key, bool fallback) {
  return readCarrierKey(key, kTsTypeIDBoolean, [&](TsTypeRef value) {
    if (!value) return fallback;
    const bool answer = value == kTsBooleanTrue;
    TECH_LOG("got %s value as %s.\n", key, answer ? "true" : "false");
    return answer;
  });
}

}  // namespace

TsDictionaryRef copyDefaultTechPlist(const char* name) {
  TsBundleRef framework = TsBundleGetBundleWithIdentifier(TSSTR(kFrameworkBundleId));  // borrowed
  if (!framework) {
    TECH_LOG("Unable to locate the bundle");
    return nullptr;
  }
  auto resource = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(name));
  auto url = TsSharedRef<TsURLRef>::adopt(TsBundleCopyResourceURL(framework, resource.get(), TSSTR("plist"), TSSTR("Support")));
  auto path = url ? TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url.get())) : TsSharedRef<TsStringRef>();
  if (!path) {
    TECH_LOG("Unable to create default tech plist file URL");
    return nullptr;
  }
  std::string bytes;
  if (plat::files::readFile(plat::files::At::device(std::string(TsStringGetView(path.get()))), kMaxDefaultPlistBytes,
                            &bytes) != 0) {
    TECH_LOG("Failed to reading default tech plist file");
    return nullptr;
  }
  std::string error;
  auto plist = TsSharedRef<TsTypeRef>::adopt(
      TsPropertyListCreateWithBytes(bytes.data(), bytes.size(), kTsPropertyListMutableContainers, nullptr, &error));
  if (TsGetTypeID(plist.get()) != kTsTypeIDDictionary) {
    // The property-list reader has one error kind: the bytes are no property list here.
    if (error.empty()) error = "the root is not a dictionary";
    TECH_LOG("Failed to create %s PropertyList: %ld: %s", "kTsPropertyListErrorDomain", 3840L, error.c_str());
    return nullptr;
  }
  return static_cast<TsDictionaryRef>(TsRetain(plist.get()));
}

TsDictionaryRef copyTechSettings() {
  auto merged = TsSharedRef<TsDictionaryRef>::adopt(copyDefaultTechPlist("default_tech"));
  auto carrier = TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
  if (!merged || !deepMerge(merged.get(), carrier.get())) {
    TECH_LOG("Merge Tech Plist failed");
    return nullptr;
  }
  return static_cast<TsDictionaryRef>(TsRetain(merged.get()));
}

bool deepMerge(TsDictionaryRef target, TsDictionaryRef source) {
  if (!source) return true;
  if (!target) {
    TECH_LOG("deepMerge Faled, cannot merge when source is NULL");
    return false;
  }
  return mergeDictionaries(target, source);
}

bool replaceSubstitutionToken(std::string& text, std::string_view token, const SubstitutionValue& value) {
  const size_t at = text.find(token);
  if (at == std::string::npos || !value) return false;
  const std::optional<std::string> replacement = value();
  if (!replacement) return false;
  text.replace(at, token.size(), *replacement);
  return true;
}

TsDictionaryRef copyCarrierTechSettings() {
  TsDictionaryRef found = nullptr;
  if (getProductConfiguration().isPhoneClassDevice()) {
    TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("TechSettings"), nullptr, false);
    if (hvu::ts::as<TsDictionaryRef>(value)) {
      found = static_cast<TsDictionaryRef>(value);
    } else {
      TsRelease(value);
    }
  } else {
    found = PhoneServicesInterface::getInstance()->copyTechSettings();
    if (!found) {
      if (TsDictionaryRef config = TechTestConfig::getInstance()->config())
        found = static_cast<TsDictionaryRef>(TsRetain(config));
    }
  }
  if (!found) TECH_LOG("no TechSettings dictionary can be found");
  return found;
}

bool copyTechSettingsBool(const char* key, bool fallback) {
  TsDictionaryRef settings = copyCarrierTechSettings();
  if (!settings) return fallback;
  const TsTypeRef found = TsDictionaryGetValueForKey(settings, key);
  const bool value = found == kTsBooleanTrue ? true : found == kTsBooleanFalse ? false : fallback;
  TsRelease(settings);
  return value;
}

bool isIWLanOverCellularAllowedForApps(const rest::blacklisted_apps& apps) {
  if (getProductConfiguration().isPhoneClassDevice()) return true;
  static constexpr const char* kCallingApplication = "com.vorlane.vistacall";
  for (const rest::blacklisted_app& app : apps) {
    std::string id = app.fBundleID;
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (id == kCallingApplication && !app.fDataAllowed) return false;
  }
  return true;
}

uint32_t getWiServiceMaskFromCarrier(uint32_t defaultValue) {
  TsDictionaryRef settings = copyCarrierTechSettings();
  if (!settings) return defaultValue;
  uint32_t mask = defaultValue;
  int64_t value = 0;
  TsNumberRef number = hvu::ts::as<TsNumberRef>(TsDictionaryGetValueForKey(settings, "5wiServiceMask"));
  if (number && TsNumberGetInt64(number, &value)) mask = static_cast<uint32_t>(value);
  TsRelease(settings);
  return mask;
}

std::string copyPcscfFromPrefs() {
  if (_IsInternalOrCarrierBuild()) {
    const std::string override = GetTelephonyPrefString("pcscf", "");
    if (!override.empty()) {
      TECH_LOG("Found proxy in the prefs. Value = %s", override.c_str());
      return override;
    }
  }
  auto value = TsSharedRef<TsTypeRef>::adopt(CopyIMSConfigValue(TSSTR("Sipvale"), TSSTR("pcscf"), nullptr));
  TsStringRef text = hvu::ts::as<TsStringRef>(value.get());
  return text ? std::string(TsStringGetView(text)) : std::string();
}

bool TechSettings::wifiCallingControlsAllIWLanServices() { return readBool("WiFiCallingControlsAlliWLanServices", false); }

bool TechSettings::isSupportOverCell() { return readBool("SupportOverCell", false); }

bool TechSettings::isWifiCallingAllowedInRoaming() { return readBool("WifiCallingAllowedInRoaming", true); }

bool TechSettings::disconnectPreviousPathWhenHandover() { return readBool("DisconnectPreviousPathWhenHandover", false); }

bool TechSettings::isInCallHandoverAllowed() {
  DataServiceInterface* data = getDataServiceInterface();
  if (data && data->isInCallHandoverBlocked()) {
    TECH_LOG("In Call Handover is blocked");
    return false;
  }
  auto settings = TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
  if (!settings) return true;
  auto override = TsSharedRef<TsTypeRef>::adopt(
      copyPreferenceValue(TSSTR("com.vorlane.wendmire"), TSSTR("WiFiCallingInCallHandover"), nullptr));
  if (TsGetTypeID(override.get()) == kTsTypeIDBoolean) {
    const bool allowed = override.get() == kTsBooleanTrue;
    TECH_LOG("SupportCallHandover override is present = in call handover allowed = %s", allowed ? "true" : "false");
    return allowed;
  }
  TsTypeRef value = TsDictionaryGetValueForKey(settings.get(), "SupportCallHandover");
  if (TsGetTypeID(value) != kTsTypeIDBoolean) {
    TECH_LOG("SupportCallHandover is not found in TechSettings");
    return true;
  }
  return value == kTsBooleanTrue;
}

uint32_t TechSettings::getIPSecMTU(uint32_t underlayMTU) {
  const int64_t carrier = readCarrierKey("IPSecMTU", kTsTypeIDNumber, [](TsTypeRef value) -> int64_t {
    int64_t mtu = 0;
    if (!value || !TsNumberGetInt64(static_cast<TsNumberRef>(value), &mtu)) return 0;
    TECH_LOG("got IPSecMTU value as %d.\n", static_cast<int>(mtu));
    return mtu;
  });
  if (carrier > 0 && carrier <= UINT32_MAX) return static_cast<uint32_t>(carrier);
  const uint32_t underlay = underlayMTU ? underlayMTU : kDefaultUnderlayMTU;
  if (underlay <= kIPSecOverhead) return 0;
  return (underlay - kIPSecOverhead) & ~3u;
}

std::string TechSettings::getIRatPolicies(bool roaming) {
  return readCarrierKey("iRatPolicies", kTsTypeIDDictionary, [&](TsTypeRef value) {
    TsTypeRef policy = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(value),
                                                  roaming ? "PreferredTechnologyRoaming" : "PreferredTechnology");
    return TsGetTypeID(policy) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(policy)))
                                                  : std::string();
  });
}

bool TechSettings::allowHandOverFromDataModeList(TsDictionaryRef mergedSettings, DataMode mode) {
  if (!mergedSettings) return true;
  TsTypeRef list = TsDictionaryGetValueForKey(mergedSettings, "AllowHandOverFromDataModeList");
  if (TsGetTypeID(list) != kTsTypeIDArray) return true;
  return dataModeListContains(mode, static_cast<TsArrayRef>(list));
}

std::shared_ptr<TechTestConfig> TechTestConfig::getInstance() {
  static std::mutex* lock = new std::mutex;
  static auto* loaded = new std::map<std::string, std::shared_ptr<TechTestConfig>>;  // kept for the process
  std::lock_guard<std::mutex> held(*lock);
  auto [it, fresh] = loaded->try_emplace(plat::root(), nullptr);
  if (fresh) it->second = std::shared_ptr<TechTestConfig>(new TechTestConfig());
  return it->second;
}

TechTestConfig::TechTestConfig() : fConfig(copyDefaultTechPlist("tech_config")) {
  TsArrayRef apns = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(fConfig, "apns"));
  for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
    TsDictionaryRef element = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, i));
    if (!element) continue;
    auto apn = APNInfo::fromDictionary(kAPNInfoSourceSpecial, element, static_cast<int32_t>(i));
    apn->fTechMask = 44;  // GSM/UMTS, CDMA, LTE
    fAPNs.push_back(std::move(apn));
  }
}

TechTestConfig::~TechTestConfig() { TsRelease(fConfig); }

std::shared_ptr<APNInfo> TechTestConfig::findAPN(uint64_t mask) const {
  for (const auto& apn : fAPNs)
    if (apn->fTechTypeMask & mask) return apn;
  return nullptr;
}

const char* canonicalEAPMethod(std::string_view name) {
  static constexpr const char* kMethods[] = {"EAP-SIM", "EAP-AKA", "EAP-MSCHAPv2", "EAP-GTC",
                                             "EAP-TLS", "Any",     "None"};
  for (const char* method : kMethods) {
    std::string_view candidate(method);
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(candidate[i]));
    }
    if (same) return method;
  }
  return nullptr;
}
