#include "mms/MMSSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/PreferenceHelpers.h"
#include "mms/MmsMimePart.h"
#include "mms/MmsServer.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

constexpr const char* kCarrierDomain = "com.vorlane.carrier";
constexpr uint16_t kDefaultProxyPort = 80;

const char* text(bool value) { return value ? "true" : "false"; }

// A port of 1 to 65535, else the default.
uint16_t proxyPort(int64_t port) {
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultProxyPort;
}

uint16_t proxyPortText(const std::string& digits) {
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultProxyPort;
  }
  return proxyPort(std::strtol(digits.c_str(), nullptr, 10));
}

TsTypeRef dictionaryValue(TsDictionaryRef dictionary, const char* key) {
  if (TsGetTypeID(dictionary) != kTsTypeIDDictionary) return nullptr;
  auto name = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  return TsDictionaryGetValue(dictionary, name.get());
}

// "Both": the override dictionary's value, else the carrier's.
template <typename T, typename Get>
bool both(TsDictionaryRef override, TsDictionaryRef carrier, const char* key, T& out, Get get) {
  return get(override, key, out) || get(carrier, key, out);
}

}  // namespace

bool mmsSettingsStringValue(TsTypeRef value, std::string& out) {
  if (TsGetTypeID(value) != kTsTypeIDString) return false;
  out = std::string(TsStringGetView(static_cast<TsStringRef>(value)));
  return true;
}

bool mmsSettingsIntValue(TsTypeRef value, int32_t& out) {
  if (TsGetTypeID(value) == kTsTypeIDNumber) {
    int32_t n = 0;
    if (!TsNumberGetInt32(static_cast<TsNumberRef>(value), &n)) return false;
    out = n;
    return true;
  }
  if (TsGetTypeID(value) == kTsTypeIDString) {
    const std::string s(TsStringGetView(static_cast<TsStringRef>(value)));
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    out = static_cast<int32_t>(n);
    return true;
  }
  return false;
}

bool mmsSettingsBoolValue(TsTypeRef value, bool& out) {
  switch (TsGetTypeID(value)) {
    case kTsTypeIDBoolean:
      out = TsBooleanGetValue(static_cast<TsBooleanRef>(value));
      return true;
    case kTsTypeIDNumber: {
      double d = 0;
      TsNumberGetDouble(static_cast<TsNumberRef>(value), &d);
      out = d != 0;
      return true;
    }
    case kTsTypeIDString: {
      const std::string_view s = TsStringGetView(static_cast<TsStringRef>(value));
      out = s == "YES" || s == "TRUE";
      return true;
    }
    default:
      return false;
  }
}

MMSSettings::MMSSettings() : fLogger(makeNamedLogger("mms.settings")) {}

std::shared_ptr<MMSSettings> MMSSettings::instance() {
  static std::mutex lock;
  static std::shared_ptr<MMSSettings> settings;
  std::lock_guard<std::mutex> held(lock);
  if (!settings) settings = std::make_shared<MMSSettings>();
  return settings;
}

TsTypeSharedRef MMSSettings::copyValue(TsStringRef key, Source source) const {
  if (source != kCarrierOnly) {
    if (WdHelperRef helper = WdMobileHelperCreate()) {
      TsPropertyListRef value = nullptr;
      const WdHelperResult r = WdMobileHelperCopyPreference(helper.get(), TSSTR(kMmsOverrideDomain), key, &value);
      auto held = TsTypeSharedRef::adopt(static_cast<TsTypeRef>(value));
      if (!WdHelperSucceeded(r)) {
        fLogger.log(80, "unable to read preference from %s", kMmsOverrideDomain);
      } else if (held && (TsGetTypeID(held.get()) != kTsTypeIDString || source == kOverrideOnly ||
                          !TsStringGetView(static_cast<TsStringRef>(held.get())).empty())) {
        return held;
      }
    }
    if (source == kOverrideOnly) return {};
  }
  return TsTypeSharedRef::adopt(carrierSettings().copyValue(TSSTR(kCarrierDomain), key, nullptr, false));
}

std::optional<std::string> MMSSettings::copyString(TsStringRef key) const {
  std::string out;
  if (!mmsSettingsStringValue(copyValue(key, kOverrideThenCarrier).get(), out)) return std::nullopt;
  return out;
}

std::optional<int32_t> MMSSettings::copyInt(TsStringRef key) const {
  int32_t out = 0;
  if (!mmsSettingsIntValue(copyValue(key, kOverrideThenCarrier).get(), out)) return std::nullopt;
  return out;
}

TsDictionarySharedRef MMSSettings::copyDictionary(TsStringRef key, Source source) const {
  TsTypeSharedRef value = copyValue(key, source);
  if (TsGetTypeID(value.get()) != kTsTypeIDDictionary) return {};
  return TsDictionarySharedRef(static_cast<TsDictionaryRef>(value.get()));
}

bool MMSSettings::getString(TsDictionaryRef dictionary, const char* key, std::string& out) {
  return mmsSettingsStringValue(dictionaryValue(dictionary, key), out);
}

bool MMSSettings::getInt(TsDictionaryRef dictionary, const char* key, int32_t& out) {
  return mmsSettingsIntValue(dictionaryValue(dictionary, key), out);
}

bool MMSSettings::getBool(TsDictionaryRef dictionary, const char* key, bool& out) {
  return mmsSettingsBoolValue(dictionaryValue(dictionary, key), out);
}

std::optional<MmsServerSettings> MMSSettings::loadSettings(MmsSettingsPolicy& policy) const {
  policy = MmsSettingsPolicy{};
  TsDictionarySharedRef carrierHeld = copyDictionary(TSSTR("MMS"), kCarrierOnly);
  TsDictionarySharedRef overrideHeld = copyDictionary(TSSTR("MMS"), kOverrideOnly);
  if (!carrierHeld && !overrideHeld) {
    fLogger.log(20, "no MMS settings found, checking for legacy settings");
    return loadLegacySettings();
  }
  TsDictionaryRef carrier = carrierHeld.get();
  TsDictionaryRef over = overrideHeld.get();

  // Read whole first: the policy lines are written whether or not an MMSC is configured.
  MmsServerSettings s;
  std::string proxy, userAgent, uaProfile, version, provisioningType;
  both(over, carrier, "MMSC", s.fUrl, getString);
  both(over, carrier, "Proxy", proxy, getString);
  getString(over, "UserAgent", userAgent) || getString(over, "UAString", userAgent) ||
      getString(carrier, "UserAgent", userAgent) || getString(carrier, "UAString", userAgent);
  both(over, carrier, "UAProf", uaProfile, getString);
  both(over, carrier, "Version", version, getString);
  int32_t maxMessageSize = -1, maxSubjectLength = 0, maxCallWait = -1;
  both(over, carrier, "MaxMessageSize", maxMessageSize, getInt);
  both(over, carrier, "MaxSubjectLenBytes", maxSubjectLength, getInt);
  both(over, carrier, "NumberPrefixRequiresInternationalSymbol", s.fNumberPrefixRequiresInternationalSymbol, getInt);
  const bool hasMaxCallWait = both(over, carrier, "MaxVoiceCallWaitPeriod", maxCallWait, getInt);
  bool ignoresRoaming = false, onWhileRoaming = false;
  getBool(carrier, "EnableAck", s.fEnableAck);
  const bool hasAllowReports = getBool(carrier, "AllowReturnReports", s.fAllowReports);
  getBool(carrier, "IgnoresIntlDataRoaming", ignoresRoaming);
  getBool(carrier, "OnWhileRoaming", onWhileRoaming);
  getBool(carrier, "OnWhileDataOff", policy.fAllowedWhileDataOff);
  getBool(over, "EnableRejectMMSIfTooLarge", s.fRejectIfTooLarge);
  both(over, carrier, "SendRejectNotificationIfTooLarge", s.fSendRejectNotificationIfTooLarge, getBool);
  getBool(carrier, "CanUseTransactionIdWithContentLocation", s.fCanUseTransactionIdWithContentLocation);
  getBool(carrier, "AllowFetchFromMultipleMMSCs", s.fAllowFetchFromMultipleMmscs);
  getString(carrier, "CarrierRequiredPhoneNumberHeaderName", s.fPhoneNumberHeaderName);
  both(over, carrier, "ExplicitInternationalDialingCode", s.fInternationalDialingCode, getString);
  getString(carrier, "ProvisioningAddress", policy.fProvisioningAddress);
  getString(carrier, "ProvisioningMessageFormat", policy.fProvisioningMessageFormat);
  getString(carrier, "ProvisioningMessageType", provisioningType);

  policy.fAllowedWhileDataRoaming = ignoresRoaming || onWhileRoaming;
  fLogger.log(40, "mmsAllowedWhileDataRoaming: %s", text(policy.fAllowedWhileDataRoaming));
  fLogger.log(40, "mmsAllowedWhileDataOff: %s", text(policy.fAllowedWhileDataOff));
  auto mask = TsTypeSharedRef::adopt(
      carrierSettings().copyValue(TSSTR(kCarrierDomain), TSSTR("AllowedServicesTypeMaskOnInternet"), nullptr, false));
  int64_t maskValue = 0;
  if (TsGetTypeID(mask.get()) == kTsTypeIDNumber) TsNumberGetInt64(static_cast<TsNumberRef>(mask.get()), &maskValue);
  policy.fAllowedOverInternet = (maskValue & 4) != 0;
  fLogger.log(40, "mmsAllowedOnInternet: %s", text(policy.fAllowedOverInternet));
  if (hasMaxCallWait) {
    policy.fMaxCallWaitPeriod = maxCallWait;
    fLogger.log(40, "MaxVoiceCallWaitPeriod loaded: %d", maxCallWait);
  } else {
    policy.fMaxCallWaitPeriod = -1;
    fLogger.log(40, "No MaxVoiceCallWaitPeriod found, reseting to default value");
  }
  policy.fProvisioningMessageType = provisioningType == "MMS" ? 2 : provisioningType == "SMS" ? 1 : 0;

  if (s.fUrl.empty()) {
    fLogger.log(40, "***** mmscUrl.empty() - no MMSC configured");
    return std::nullopt;
  }
  fLogger.log(40, "MMSC = %s", s.fUrl.c_str());
  setText(s.fUserAgent, userAgent, "MMS UserAgent = %s");
  setText(s.fUaProfile, uaProfile, "MMS UAProf = %s");
  if (!proxy.empty()) {
    const size_t colon = proxy.rfind(':');
    s.fProxyHost = colon == std::string::npos ? proxy : proxy.substr(0, colon);
    s.fProxyPort = colon == std::string::npos ? kDefaultProxyPort : proxyPortText(proxy.substr(colon + 1));
    fLogger.log(40, "MMS Proxy = %s:%d", s.fProxyHost.c_str(), s.fProxyPort);
  }
  setVersion(s, version, "MMS Version = %s");
  if (maxMessageSize >= 0) s.fMaxMmsSize = maxMessageSize;
  if (maxSubjectLength > 0) {
    fLogger.log(40, "MMS subject size limited to %d bytes.", maxSubjectLength);
    s.fMaxSubjectLength = maxSubjectLength;
  }
  if (hasAllowReports) fLogger.log(40, "Got AllowReturnReports value of %s", text(s.fAllowReports));
  fLogger.log(40, "Setting AllowReturnReports value to %s", text(s.fAllowReports));
  return s;
}

std::optional<MmsServerSettings> MMSSettings::loadLegacySettings() const {
  const std::string url = copyString(TSSTR("mmsc")).value_or("");
  const std::string proxy = copyString(TSSTR("mms_proxy")).value_or("");
  const int32_t port = copyInt(TSSTR("mms_proxy_port")).value_or(kDefaultProxyPort);
  const std::string uaProfile = copyString(TSSTR("mms_uaprof")).value_or("");
  const std::string userAgent = copyString(TSSTR("mms_user_agent")).value_or("");
  const int32_t maxSize = copyInt(TSSTR("mms_max_message_size")).value_or(-1);
  const std::string version = copyString(TSSTR("mms_version")).value_or("");
  if (url.empty()) return std::nullopt;
  fLogger.log(40, "mmsc = %s", url.c_str());
  MmsServerSettings s;
  s.fUrl = url;
  setText(s.fUaProfile, uaProfile, "uaprof = %s");
  setText(s.fUserAgent, userAgent, "user_agent = %s");
  if (!proxy.empty()) {
    s.fProxyHost = proxy;
    s.fProxyPort = proxyPort(port);
    fLogger.log(40, "mms proxy = %s:%d", proxy.c_str(), s.fProxyPort);
  }
  setVersion(s, version, "mms version = %s");
  if (maxSize >= 0) s.fMaxMmsSize = maxSize;
  return s;
}

std::shared_ptr<MmsServer> MMSSettings::makeServer(const MmsServerSettings& s) {
  auto server = std::make_shared<MmsServer>(s.fUrl.c_str());
  server->fUserAgent = s.fUserAgent;
  server->fUaProfile = s.fUaProfile;
  if (!s.fProxyHost.empty()) server->setProxy(s.fProxyHost.c_str(), s.fProxyPort);
  server->fMmsVersion = s.fMmsVersion;
  if (s.fMaxMmsSize) server->fMaxMmsSize = static_cast<uint32_t>(*s.fMaxMmsSize);
  server->fMaxSubjectLength = static_cast<uint32_t>(std::max(s.fMaxSubjectLength, 0));
  server->fEnableAck = s.fEnableAck;
  server->fAllowReports = s.fAllowReports;
  server->fRejectIfTooLarge = s.fRejectIfTooLarge;
  server->fSendRejectNotificationIfTooLarge = s.fSendRejectNotificationIfTooLarge;
  server->fNumberPrefixRequiresInternationalSymbol = s.fNumberPrefixRequiresInternationalSymbol;
  server->fCanUseTransactionIdWithContentLocation = s.fCanUseTransactionIdWithContentLocation;
  server->fAllowFetchFromMultipleMmscs = s.fAllowFetchFromMultipleMmscs;
  server->fPhoneNumberHeaderName = s.fPhoneNumberHeaderName;
  server->fInternationalDialingCode = s.fInternationalDialingCode;
  return server;
}

std::shared_ptr<MmsServer> MMSSettings::load(MmsSettingsPolicy& policy) const {
  std::optional<MmsServerSettings> s = loadSettings(policy);
  return s ? makeServer(*s) : nullptr;
}

std::shared_ptr<MmsServer> MMSSettings::loadLegacy() const {
  std::optional<MmsServerSettings> s = loadLegacySettings();
  return s ? makeServer(*s) : nullptr;
}

bool MMSSettings::setText(std::string& field, const std::string& value, const char* line) const {
  if (value.empty()) return false;
  field = value;
  fLogger.log(40, line, value.c_str());
  return true;
}

void MMSSettings::setVersion(MmsServerSettings& s, const std::string& version, const char* line) const {
  // The codec's part headers follow the carrier's version.
  if (!version.empty() && setText(s.fMmsVersion, "MMS " + version, line)) setMmsVersion(s.fMmsVersion);
}

void MMSSettings::clearOverride() const {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    fLogger.log(80, "Mobile helper is null");
    return;
  }
  auto empty = TsDictionarySharedRef::adopt(TsDictionaryCreate(nullptr, nullptr, 0));
  if (!WdHelperSucceeded(WdMobileHelperSetPreference(helper.get(), TSSTR(kMmsOverrideDomain), TSSTR("MMS"), empty.get()))) {
    fLogger.log(80, "unable to clear %s.MMS settings", kMmsOverrideDomain);
  }
}

bool MMSSettings::getMessagesAppBoolPreference(TsStringRef key, bool defaultValue) const {
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) {
    fLogger.log(80, "Failed to create mobile helper object");
    return defaultValue;
  }
  TsPropertyListRef value = nullptr;
  WdMobileHelperCopyPreference(helper.get(), TSSTR(kMessagesAppDomain), key, &value);
  auto held = TsTypeSharedRef::adopt(static_cast<TsTypeRef>(value));
  bool out = defaultValue;
  return mmsSettingsBoolValue(held.get(), out) ? out : defaultValue;
}

bool readWendmireBoolPreference(TsStringRef key, bool defaultValue) {
  auto value = TsTypeSharedRef::adopt(
      static_cast<TsTypeRef>(copyPreferenceValue(TSSTR(kWendmirePreferencesDomain), key, nullptr)));
  bool out = defaultValue;
  return mmsSettingsBoolValue(value.get(), out) ? out : defaultValue;
}
