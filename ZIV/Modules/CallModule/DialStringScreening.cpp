#include "ZIV/Modules/CallModule/DialStringScreening.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <vector>

#include "Platform/Hardel/Hardel.h"
#include "Platform/Security/CheckedFile.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/DeviceManagement/DMManager.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/LocalizationHandler.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/CallModule/UssdSessionEvents.h"
#include "ZIV/Source/Common/AlertNotification.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"

bool gMetricsKeycodesUnlocked = false;

namespace {

constexpr int32_t kZIVLogTrace = 7;
constexpr uint32_t kCallDisallowedAlertSeconds = 20;
constexpr uint32_t kCSIMResetAlertSeconds = 120;
constexpr const char* kBasebandDriverService = "VorlaneBaseband";
constexpr uint32_t kBasebandDriverMethod = 2;

hvu::StaticLogger callLog() { return makeNamedLogger("call"); }

std::atomic<void (*)(const char*)> gOpenSettingsPageHook{nullptr};

// The unlock code of this installation, read once (under gDialStringLock).
std::optional<std::string> gUnlockCode;

bool isUnlockCodeForm(const std::string& text) {
  if (text.size() != 12 || text[0] != '#' || text[1] != '*' || text[11] != '#') return false;
  return std::all_of(text.begin() + 2, text.begin() + 11, [](char c) { return c >= '0' && c <= '9'; });
}

const std::string& unlockCode_locked() {
  if (gUnlockCode) return *gUnlockCode;
  gUnlockCode = std::string(dialcodes::kDefaultMetricsUnlock);
  std::string text, why;
  const int err = sec::readCheckedFile(plat::files::At::device(kMetricsUnlockCodeFile),
                                       {{0, ::geteuid()}, S_IWGRP | S_IWOTH, 64}, &text, &why);
  if (err == ENOENT) return *gUnlockCode;
  if (err != 0) {
    HVU_LOG(callLog(), 40, "Ignoring %s: %s", kMetricsUnlockCodeFile, why.c_str());
    return *gUnlockCode;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!isUnlockCodeForm(text)) {
    HVU_LOG(callLog(), 40, "Ignoring %s: not '#', '*', nine digits and '#'", kMetricsUnlockCodeFile);
    return *gUnlockCode;
  }
  gUnlockCode = text;
  return *gUnlockCode;
}

hvu::ts::TsTypeSharedRef carrierValue(const char* key, const hvu::ts::TsTypeSharedRef& fallback = {}) {
  auto settings = CarrierSettingsBase::getShared();
  if (!settings) return fallback;
  return settings->copyValue(kCarrierSettingsCarrierDomain, key, fallback, false);
}

std::string carrierString(const char* key) {
  auto value = carrierValue(key);
  if (TsGetTypeID(value.get()) != kTsTypeIDString) return {};
  return std::string(TsStringGetView(static_cast<TsStringRef>(value.get())));
}

// A localized text of the carrier bundle's "Otasp" table (the key itself when it has none).
hvu::ts::TsStringSharedRef otaspText(const char* key) {
  auto text = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  if (auto l10n = LocalizationHandler::instance()) {
    if (auto localized = l10n->localizeWithDefaultBundle(TSSTR(kLocalizationTableOtasp), text.get(), true)) {
      return localized;
    }
  }
  return text;
}

void showOtaspAlert(uint32_t timeoutSeconds, const char* header) {
  auto title = otaspText(header);
  auto button = otaspText("OK");
  TsUserNotificationRef alert = createAlertNotification(timeoutSeconds, title.get(), TSSTR(""), button.get());
  if (alert) TsUserNotificationRelease(alert);
}

void endSession() { notifyClientsOfEvent13(); }

enum PrefixClass : int32_t { kNoClass = -1, kStar = 0, kHash = 1, kStarHash = 2, kStarStar = 3, kHashHash = 4 };

PrefixClass classify(std::string_view s) {
  if (s.empty()) return kNoClass;
  const char second = s.size() > 1 ? s[1] : '\0';
  if (s[0] == '*') return second == '#' ? kStarHash : second == '*' ? kStarStar : kStar;
  if (s[0] == '#') return second == '#' ? kHashHash : kHash;  // "#*" is sorted out by the caller
  return kNoClass;
}

struct MetricsCode {
  std::string_view code;
  int (*action)();
  const char* result;   // after "S" or "Uns"
  const char* refusal;
};

const MetricsCode kMetricsCodes[] = {
    {dialcodes::kMetricsClearConfiguration, &kmd::metrics::clearConfiguration,
     "uccessfully cleared configuration through MMI", "Did not clear configuration as Kmd keycodes were not unlocked"},
    {dialcodes::kMetricsLoadHotship, &kmd::metrics::loadHotship, "uccessfully loaded hotship profile through MMI",
     "Did not load hotship as Kmd keycodes were not unlocked"},
    {dialcodes::kMetricsLogConfigurations, &kmd::metrics::logConfigurations,
     "uccessfully logged configuration information through MMI",
     "Did not log Kmd configurations as Kmd keycodes were not unlocked"},
    {dialcodes::kMetricsForceUpload, &kmd::metrics::forceUpload,
     "uccessfully forced an upload of Kmd metrics through MMI",
     "Did not force an upload of Kmd metrics as Kmd keycodes were not unlocked"},
};

// The OMA-DM clear code's steps, run without the lock.
void resetSubscriberSettings() {
  HVU_LOG(callLog(), 40, "Device supports OMADM and CSIM reset was dialed - initiating CSIM reset");
  showOtaspAlert(kCSIMResetAlertSeconds, "Resetting Subscriber Settings");
  // The data-settings update interface is empty in this system: its reset, attach-APN clearing
  // and provisioning-mode steps have nothing to do.
  getOMADMAPNStorage()->setAPNs(nullptr);  // the access points OMA-DM delivered go with the CSIM
  DMManager::resetCSIM();
  if (ZIVRadioModule* radio = getRadioModule()) radio->reset("CSIM reset", false);
}

// A service code's action; answers whether the string was handled (the lock is held).
std::optional<bool> runServiceCode(PrefixClass cls, std::string_view suffix) {
  ZIVRadioModule* radio = getRadioModule();
  if (suffix == dialcodes::kStateDumpWithDescription || suffix == dialcodes::kStateDump) {
    notifyClientsOfEvent11();
    if (radio) radio->requestDumpState("User requested state dump", false, 0, 0);
    gDialStringPendingFlags |= kDialStringCaptureDescriptionPending;
    if (suffix == dialcodes::kStateDump) {
      endSession();
    } else {
      notifyClientsOfEvent12(true, true, kCaptureDescriptionPrompt);  // open for the user's answer
    }
    return true;
  }
  if (suffix == dialcodes::kStatisticsFlush) {
    notifyClientsOfEvent11();
    if (radio) radio->flushStats();
    endSession();
    return true;
  }
  if (suffix == dialcodes::kLogTrace) {
    if (cls == kStarStar || cls == kHashHash) return false;
    notifyClientsOfEvent11();
    const char* trace = traceNameFor(kZIVLogTrace);
    if (cls != kStarHash && radio) {
      radio->setTraceEnabled(trace, cls == kStar);
      radio->setTraceProperty(trace, "history", cls == kStar ? "512" : "-1");
    }
    showTraceStatus(kZIVLogTrace);
    endSession();
    return true;
  }
  if (suffix == dialcodes::kBasebandDriver) {
    if (cls == kStarHash) return false;
    notifyClientsOfEvent11();
    const uint64_t on = (cls == kStar || cls == kStarStar) ? 1 : 0;
    (void)hardel::callDriverServiceMethod(kBasebandDriverService, kBasebandDriverMethod, {on});  // none: skipped
    endSession();
    return true;
  }
  if (suffix == dialcodes::kBasebandCrashLogs) {
    notifyClientsOfEvent11();
    TraceRemoveTree(std::string(_GetWirelessUserDirectory()) + "/Library/Logs/Wreckfile/Baseband/");
    endSession();
    return true;
  }
  if (suffix == dialcodes::kSettingsSwitch) {
    if (cls != kStar && cls != kHash) return false;
    notifyClientsOfEvent11();
    // The switch belongs to the settings model (bit 0x4000), absent on this build.
    endSession();
    return true;
  }
  if (suffix == dialcodes::kPhoneNumber) {
    if (cls != kHashHash && cls != kStarHash) return false;
    notifyClientsOfEvent11();
    // Storing or reading the device's number needs the settings model (bit 0x4000), absent here.
    endSession();
    return true;
  }
  return std::nullopt;
}

}  // namespace

void openSettingsPage(const char* page) {
  if (auto hook = gOpenSettingsPageHook.load()) hook(page);
}

bool handleRegulatoryPageCode(const std::string& number) {
  if (number != "*#07#" || getProductConfiguration().fSarText.empty()) return false;
  openSettingsPage("LEGAL_AND_REGULATORY");
  return true;
}

bool isDialStringDisallowed(const std::string& number) {
  auto prefixes = carrierValue("DisallowedDialingPrefixes");
  if (TsGetTypeID(prefixes.get()) != kTsTypeIDArray) return false;
  std::string compact = number;
  compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
  auto text = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(compact.c_str()));
  if (!text) return false;
  auto array = static_cast<TsArrayRef>(prefixes.get());
  for (TsIndex i = 0, n = TsArrayGetCount(array); i < n; ++i) {
    TsTypeRef entry = TsArrayGetValueAtIndex(array, i);
    if (TsGetTypeID(entry) != kTsTypeIDString) continue;
    if (_TsStringHasPrefixCaseInsensitive(text.get(), static_cast<TsStringRef>(entry))) {
      HVU_LOG(callLog(), 40, "Number is disallowed by bundle");
      return true;
    }
  }
  return false;
}

void showCallDisallowedAlert() { showOtaspAlert(kCallDisallowedAlertSeconds, "Call disallowed"); }

void showTraceStatus(int32_t traceType) {
  std::string status;
  if (ZIVRadioModule* radio = getRadioModule()) radio->getTraceProperty(traceNameFor(traceType), "status", &status);
  char text[1024];
  snprintf(text, sizeof text, "%s", status.c_str());
  notifyClientsOfEvent12(true, false, text);
}

bool handleSpecialDialString(const char* number) {
  const std::string dialled = number ? number : "";
  std::unique_lock<std::mutex> held(gDialStringLock);

  auto allowAKey = carrierValue("AllowAKEYEditing", hvu::ts::TsTypeSharedRef(kTsBooleanTrue));
  const bool aKeyRefused = TsGetTypeID(allowAKey.get()) == kTsTypeIDBoolean &&
                           !TsBooleanGetValue(static_cast<TsBooleanRef>(allowAKey.get()));
  if (!aKeyRefused && dialled == dialcodes::kAKeyEditing) {
    HVU_LOG(callLog(), 40, "User wants to change AKEY");
    return true;  // editing needs the settings model (bit 0x4000), absent here
  }
  if (dialled == carrierString("KeypadProvisioningNumber")) {
    HVU_LOG(callLog(), 40, "User wants to change their MDN/MIN");
    return true;
  }
  const bool omadm = usingOMADM();
  if (omadm) {
    const std::string ota = carrierString("OTANumber");
    if (!ota.empty() && ota == dialled) {
      HVU_LOG(callLog(), 40, "Device supports OMADM and OTANumber was dialed - initiating OMADM session");
      DMManager::instance().startDMSession(true, false);
      return true;
    }
    if (dialled == dialcodes::kOMADMClear) {
      held.unlock();
      resetSubscriberSettings();
      return true;
    }
  }

  if (gDialStringPendingFlags != 0) {
    notifyClientsOfEvent15();
    gDialStringPendingFlags = 0;
  }

  const std::string_view s = dialled;
  PrefixClass cls = classify(s);
  if (cls == kNoClass) return false;
  if (s.substr(0, 2) == "#*") {
    if (s.substr(0, 12) == unlockCode_locked()) {
      notifyClientsOfEvent11();
      gMetricsKeycodesUnlocked = true;
      HVU_LOG(callLog(), 40, "Unlocked Kmd keycodes");
      notifyClientsOfEvent13();
      return true;
    }
    for (const MetricsCode& code : kMetricsCodes) {
      if (s.substr(0, 9) != code.code) continue;
      notifyClientsOfEvent11();
      if (gMetricsKeycodesUnlocked) {
        const bool ok = code.action() != 0;
        HVU_LOG(callLog(), 40, "%s%s", ok ? "S" : "Uns", code.result);
      } else {
        HVU_LOG(callLog(), 40, "%s", code.refusal);
      }
      notifyClientsOfEvent13();
      return true;
    }
  }

  const size_t prefixLength = (cls == kStar || cls == kHash) ? 1 : 2;
  if (s.substr(prefixLength, dialcodes::kServiceInfix.size()) != dialcodes::kServiceInfix) return false;
  const size_t suffixOffset = prefixLength + dialcodes::kServiceInfix.size();
  if (std::optional<bool> handled = runServiceCode(cls, s.substr(std::min(suffixOffset, s.size())))) return *handled;

  // The radio module's own codes may set the capture and SIM-toolkit bits; it runs unlocked on a
  // copy of the mask, and only those bits come back.
  uint32_t mask = gDialStringPendingFlags;
  held.unlock();
  ZIVRadioModule* radio = getRadioModule();
  const int32_t answer =
      radio ? radio->HandleManufacturerMMI(dialled, cls, static_cast<int32_t>(suffixOffset),
                                           reinterpret_cast<int32_t*>(&mask))
            : 0;
  held.lock();
  gDialStringPendingFlags |= mask & (kDialStringServiceCenterPending | kDialStringSimToolkitPending);
  return answer != 0;
}

namespace dialscreening::testing {
void reset() {
  std::lock_guard<std::mutex> held(gDialStringLock);
  gMetricsKeycodesUnlocked = false;
  gUnlockCode.reset();
  gDialStringPendingFlags = 0;
}
void setOpenSettingsPageHook(void (*hook)(const char*)) { gOpenSettingsPageHook = hook; }
}  // namespace dialscreening::testing
