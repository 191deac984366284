#pragma once
// The MMSC settings and the MMS policy values, from the carrier bundle's "MMS" dictionary, the
// "MMS" dictionary of the override domain (read through the mobile helper, and ahead of the
// carrier's for most keys) or, when neither exists, the older flat keys; and the boolean
// preference readers of the MMS controller and the message center model.
//
//   MmsSettingsPolicy policy;
//   std::optional<MmsServerSettings> s = MMSSettings::instance()->loadSettings(policy);
//   if (!s) ...;  // no MMSC configured
//
// Every operation is synchronous and keeps no state; the mobile helper's round trips block the
// caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Logger.h"

class MmsServer;

inline constexpr const char* kMmsOverrideDomain = "com.vorlane.mms_override";
inline constexpr const char* kMessagesAppDomain = "com.vorlane.Missivel";

// The policy values the MMS controller keeps beside the server.
struct MmsSettingsPolicy {
  bool fAllowedWhileDataRoaming = false;
  bool fAllowedWhileDataOff = false;
  bool fAllowedOverInternet = false;
  int32_t fMaxCallWaitPeriod = -1;  // seconds; -1 none
  std::string fProvisioningAddress;
  int fProvisioningMessageType = 0;  // 0 none, 1 SMS, 2 MMS
  std::string fProvisioningMessageFormat;
};

// What the settings give the MMSC server object; each value is one the server is set to, the
// rest keep the server's defaults (unset optionals, empty texts).
struct MmsServerSettings {
  std::string fUrl;
  std::string fUserAgent;
  std::string fUaProfile;
  std::string fProxyHost;  // empty: no proxy
  uint16_t fProxyPort = 80;
  std::string fMmsVersion;  // "MMS 1.2"; empty: not set
  std::optional<int32_t> fMaxMmsSize;
  int32_t fMaxSubjectLength = 0;
  bool fEnableAck = false;
  bool fAllowReports = false;
  bool fRejectIfTooLarge = false;
  bool fSendRejectNotificationIfTooLarge = false;
  int32_t fNumberPrefixRequiresInternationalSymbol = -1;
  bool fCanUseTransactionIdWithContentLocation = false;
  bool fAllowFetchFromMultipleMmscs = false;
  std::string fPhoneNumberHeaderName;
  std::string fInternationalDialingCode;
};

class MMSSettings {
 public:
  enum Source { kOverrideThenCarrier = 0, kCarrierOnly = 1, kOverrideOnly = 2 };

  static std::shared_ptr<MMSSettings> instance();

  // The value of `key` (Source), or null.
  hvu::ts::TsTypeSharedRef copyValue(TsStringRef key, Source source) const;
  std::optional<std::string> copyString(TsStringRef key) const;
  std::optional<int32_t> copyInt(TsStringRef key) const;
  hvu::ts::TsDictionarySharedRef copyDictionary(TsStringRef key, Source source) const;

  // Whether `dictionary` (may be null) has `key` in a form that converts.
  static bool getString(TsDictionaryRef dictionary, const char* key, std::string& out);
  static bool getInt(TsDictionaryRef dictionary, const char* key, int32_t& out);
  static bool getBool(TsDictionaryRef dictionary, const char* key, bool& out);

  // Resets and fills `policy`; the server's settings, or none when no MMSC is configured.
  std::optional<MmsServerSettings> loadSettings(MmsSettingsPolicy& policy) const;
  // From the flat keys; none without "mmsc".
  std::optional<MmsServerSettings> loadLegacySettings() const;
  // The MMSC server of those settings; null when no MMSC is configured.
  std::shared_ptr<MmsServer> load(MmsSettingsPolicy& policy) const;
  std::shared_ptr<MmsServer> loadLegacy() const;
  static std::shared_ptr<MmsServer> makeServer(const MmsServerSettings& settings);
  // Empties the override domain's "MMS" dictionary.
  void clearOverride() const;
  bool getMessagesAppBoolPreference(TsStringRef key, bool defaultValue) const;

  MMSSettings();

 private:
  // Stores and logs a text that is not empty.
  bool setText(std::string& field, const std::string& value, const char* line) const;
  void setVersion(MmsServerSettings& s, const std::string& version, const char* line) const;

  hvu::StaticLogger fLogger;
};

// The daemon's own preference `key` as a bool; `defaultValue` when absent or not convertible.
bool readWendmireBoolPreference(TsStringRef key, bool defaultValue);

// The conversions of the readers: whether `value` converts.
bool mmsSettingsStringValue(TsTypeRef value, std::string& out);
bool mmsSettingsIntValue(TsTypeRef value, int32_t& out);
bool mmsSettingsBoolValue(TsTypeRef value, bool& out);
