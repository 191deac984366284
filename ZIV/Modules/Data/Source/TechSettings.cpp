#include "ZIV/Modules/Data/Includes/TechSettings.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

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

// The framework's "tech_config", read once per platform root and kept (tests change the root).
TsDictionaryRef techTestConfig() {
  static std::mutex* lock = new std::mutex;
  static auto* loaded = new std::map<std::string, TsDictionaryRef>;  // retained; kept for the process
  std::lock_guard<std::mutex> held(*lock);
  auto [it, fresh] = loaded->try_emplace(plat::root(), nullptr);
  if (fresh) it->second = copyDefaultTechPlist("tech_config");
  return it->second;
}

}  // namespace

TsDictionaryRef copyDefaultTechPlist(const char* name) {
  TsBundleRef framework = TsBundleGetBundleWithIdentifier(TSSTR(kFrameworkBundleId));  // borrowed
  if (!framework) return nullptr;
  auto resource = TsSharedRef<TsStringRef>::adopt(TsStringCreateWithCString(name));
  auto url = TsSharedRef<TsURLRef>::adopt(TsBundleCopyResourceURL(framework, resource.get(), TSSTR("plist"), TSSTR("Support")));
  if (!url) return nullptr;
  auto path = TsSharedRef<TsStringRef>::adopt(TsURLCopyFileSystemPath(url.get()));
  if (!path) return nullptr;
  return TsPropertyListCopyDictionaryFromFile(std::string(TsStringGetView(path.get())), kTsPropertyListMutableContainers);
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
      if (TsDictionaryRef config = techTestConfig()) found = static_cast<TsDictionaryRef>(TsRetain(config));
    }
  }
  if (!found) HVU_LOG(makeNamedLogger("5wi"), 40, "no TechSettings dictionary can be found");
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
      HVU_LOG(makeNamedLogger("5wi"), 40, "Found proxy in the prefs. Value = %s", override.c_str());
      return override;
    }
  }
  auto value = TsSharedRef<TsTypeRef>::adopt(CopyIMSConfigValue(TSSTR("Sipvale"), TSSTR("pcscf"), nullptr));
  TsStringRef text = hvu::ts::as<TsStringRef>(value.get());
  return text ? std::string(TsStringGetView(text)) : std::string();
}

bool TechSettings::wifiCallingControlsAllIWLanServices() {
  return copyTechSettingsBool("WiFiCallingControlsAlliWLanServices", false);
}

bool TechSettings::isSupportOverCell() { return copyTechSettingsBool("SupportOverCell", false); }

bool TechSettings::isInCallHandoverAllowed() {
  DataServiceInterface* data = getDataServiceInterface();
  if (data && data->isInCallHandoverBlocked()) {
    HVU_LOG(makeNamedLogger("5wi"), 40, "In Call Handover is blocked");
    return false;
  }
  return copyTechSettingsBool("SupportCallHandover", false);
}

std::shared_ptr<APNInfo> TechSettings::getAPNForTechType(uint32_t typeBit) {
  TsDictionaryRef config = techTestConfig();
  TsArrayRef apns = hvu::ts::as<TsArrayRef>(TsDictionaryGetValueForKey(config, "apns"));
  for (TsIndex i = 0; i < TsArrayGetCount(apns); ++i) {
    TsDictionaryRef element = hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(apns, i));
    if (!element) continue;
    auto apn = APNInfo::fromDictionary(kAPNInfoSourceSpecial, element, static_cast<int32_t>(i));
    apn->fTechMask = 44;  // GSM/UMTS, CDMA, LTE
    if (apn->fTechTypeMask & typeBit) return apn;
  }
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
