#include "Source/PreferenceHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/Files/Files.h"
#include "Platform/Security/CheckedFile.h"
#include "Platform/Security/CredentialStore.h"
#include "Platform/Security/RsaKey.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/ProductConfiguration.h"

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

constexpr uint32_t kPersistModule = 47;
constexpr int kKeychainFound = 0;
constexpr int kKeychainFailed = 1;
constexpr int kKeychainNotReadableYet = 2;

TsStringRef domainString(const char* domain) { return TsStringGetConstant(domain); }

bool isTrue(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
}

// The preference key of a device-management feature; null for any other name.
TsStringRef deviceManagementKey(TsStringRef feature) {
  if (TsGetTypeID(feature) != kTsTypeIDString) return nullptr;
  std::string_view name = TsStringGetView(feature);
  if (name == "kHvAutomaticSMS") return TSSTR("DisallowAutomaticSMS");
  if (name == "kHvCarrierEntitlements") return TSSTR("DisallowCarrierEntitlements");
  return nullptr;
}

std::string nameOf(TsStringRef name) {
  return TsGetTypeID(name) == kTsTypeIDString ? std::string(TsStringGetView(name)) : std::string();
}

sec::CredentialStore keychain() { return sec::CredentialStore(keychainCacheFolder()); }

std::string bytesOf(TsDataRef data) {
  const uint8_t* p = TsDataGetBytePtr(data);
  return p ? std::string(reinterpret_cast<const char*>(p), TsDataGetLength(data)) : std::string();
}

TsDataSharedRef dataOf(const std::string& bytes) { return hvu::ts::makeTsDataFromBytes(bytes.data(), bytes.size()); }

// Valid UTF-8 text of the bytes, or false.
bool decodeUtf8(const std::string& bytes, std::string& out) {
  auto text = TsStringSharedRef::adopt(TsStringCreateWithBytes(bytes.data(), bytes.size(), kTsStringEncodingUTF8));
  if (!text) return false;
  out = std::string(TsStringGetView(text));
  return true;
}

// A 1024-bit RSA public key made for this project's development builds (PKCS#1 DER). It is the
// same in every copy of the daemon, so only internal builds trust it.
constexpr uint8_t kBuiltInDeveloperKey[140] = {
    0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00, 0x9a, 0x55, 0xf3, 0x16, 0x15, 0x98, 0xa5, 0x19, 0x74, 0x0a, 0x66,
    0x8f, 0xfe, 0x83, 0x74, 0x0e, 0x6d, 0xd8, 0x3f, 0x7a, 0x8c, 0xe0, 0x13, 0xd8, 0xfe, 0x6a, 0x9d, 0xf1, 0xf0,
    0x2f, 0x71, 0xdf, 0x26, 0x84, 0x8d, 0x01, 0xca, 0x49, 0x79, 0xb7, 0x8d, 0x7b, 0xc8, 0xca, 0x59, 0xde, 0xa9,
    0xa2, 0xf6, 0x30, 0x6b, 0x5f, 0x6c, 0x68, 0xad, 0x70, 0xf5, 0x1d, 0x40, 0xe3, 0x9f, 0x16, 0x79, 0xc4, 0xd5,
    0x97, 0x2c, 0x24, 0x2c, 0xbe, 0x5c, 0xff, 0xa8, 0xbf, 0x07, 0x1b, 0x65, 0x56, 0xfa, 0x9b, 0x64, 0x45, 0x88,
    0xab, 0x70, 0xc1, 0x2d, 0x7c, 0xd8, 0x2c, 0xf4, 0x2c, 0xaa, 0x20, 0xb3, 0x40, 0xdf, 0x40, 0x34, 0x89, 0x57,
    0xb2, 0x59, 0x68, 0x2f, 0x4f, 0x4a, 0xd4, 0xbb, 0x97, 0x80, 0x21, 0xa7, 0xb6, 0x8f, 0xe8, 0xc0, 0xf8, 0x87,
    0x4a, 0x6f, 0xd4, 0xaf, 0xcc, 0x0f, 0x95, 0xe6, 0x81, 0x02, 0x03, 0x01, 0x00, 0x01};

constexpr size_t kDeveloperKeyFileLimit = 4096;

// The key of the configured file; null when there is none or it is refused (logged).
EVP_PKEY* copyConfiguredDeveloperKey() {
  std::string bytes, why;
  int err = sec::readCheckedFile(plat::files::At::device(kCarrierBundleDeveloperKeyFile),
                                 {{0, ::geteuid()}, S_IWGRP | S_IWOTH, kDeveloperKeyFileLimit}, &bytes, &why);
  if (err == ENOENT) return nullptr;
  hvu::StaticLogger logger = makeModuleLogger(kZivModuleMisc);
  if (err != 0) {
    logger.log(70, "Carrier bundle developer key file %s %s; not used", kCarrierBundleDeveloperKeyFile, why.c_str());
    return nullptr;
  }
  EVP_PKEY* key = sec::createRsaPublicKeyFromPkcs1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!key) {
    logger.log(70, "Carrier bundle developer key file %s holds no PKCS#1 RSA public key; not used",
               kCarrierBundleDeveloperKeyFile);
  }
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Preferences.

TsPropertyListRef copyPreferenceValue(TsStringRef domain, TsStringRef key, TsPropertyListRef defaultValue) {
  TsPropertyListRef value = TsPreferencesCopyAppValue(key, domain);
  if (value) return value;
  return defaultValue ? TsRetain(defaultValue) : nullptr;
}

bool setPreferenceValue(TsStringRef domain, TsStringRef key, TsPropertyListRef value) {
  TsPreferencesSetAppValue(key, value, domain);
  return TsPreferencesAppSynchronize(domain);
}

namespace {

// Keys whose values are credentials: the line names the key only.
bool isSecretTelephonyPref(const std::string& key) { return key == "Brevin_passwd"; }

}  // namespace

TsPropertyListRef copyTelephonyPref(const std::string& key) {
  auto log = makeNamedLogger("5wi");
  if (key.empty()) {
    HVU_LOG(log, 40, "getTelephonyPref with no key");
    return nullptr;
  }
  TsStringRef domain = domainString(kTelephonyPreferencesDomain);
  TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsStringRef keyRef = TsStringCreateWithCString(key.c_str());
  TsPropertyListRef value = TsPreferencesCopyValue(keyRef, domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  TsRelease(keyRef);
  if (value) {
    const std::string shown = isSecretTelephonyPref(key) ? std::string("<not shown>") : TsDescription(value);
    HVU_LOG(log, 20, "getTelephonyPref, value for key in pref file \"%s\" is %s", key.c_str(), shown.c_str());
  } else {
    HVU_LOG(log, 40, "getTelephonyPref, did not find value for key in pref file : %s", key.c_str());
  }
  return value;
}

bool GetTelephonyPrefBool(const std::string& key, bool defaultValue) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(copyTelephonyPref(key));
  if (value.get() == kTsBooleanTrue) return true;
  if (value.get() == kTsBooleanFalse) return false;
  return defaultValue;
}

int64_t GetTelephonyPrefInt(const std::string& key, int64_t defaultValue) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(copyTelephonyPref(key));
  TsNumberRef number = hvu::ts::as<TsNumberRef>(value.get());
  int64_t out = 0;
  if (number && TsNumberGetInt64(number, &out)) return out;
  double real = 0;
  if (number && TsNumberGetDouble(number, &real)) return static_cast<int64_t>(real);
  return defaultValue;
}

std::string GetTelephonyPrefString(const std::string& key, const std::string& defaultValue) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(copyTelephonyPref(key));
  TsStringRef text = hvu::ts::as<TsStringRef>(value.get());
  return text ? std::string(TsStringGetView(text)) : defaultValue;
}

TsPropertyListRef copyDeviceSpecificPreference(TsStringRef key, TsPropertyListRef defaultValue) {
  return copyPreferenceValue(domainString(kDeviceSpecificPreferencesDomain), key, defaultValue);
}

void setDeviceSpecificPreference(TsStringRef key, TsPropertyListRef value) {
  setPreferenceValue(domainString(kDeviceSpecificPreferencesDomain), key, value);
}

TsPropertyListRef copyCarrierBundlePreference(TsStringRef key, TsPropertyListRef defaultValue) {
  return copyPreferenceValue(domainString(kCarrierBundlePreferencesDomain), key, defaultValue);
}

void setCarrierBundlePreference(TsStringRef key, TsPropertyListRef value) {
  setPreferenceValue(domainString(kCarrierBundlePreferencesDomain), key, value);
}

void setCarrierBundlePreferenceWithPlaceholder(TsStringRef key, TsPropertyListRef value) {
  setCarrierBundlePreference(TSSTR("Placeholder"), TSSTR("PlaceholderValue"));
  setCarrierBundlePreference(key, value);
}

// ---------------------------------------------------------------------------------------------
// Device-management overrides.

bool isDeviceManagementDisallowed(TsStringRef feature) {
  TsStringRef key = deviceManagementKey(feature);
  if (!key || !(_IsCarrierBuild() || _IsInternalBuild())) return false;
  auto value = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(key, nullptr));
  return isTrue(value);
}

void setDeviceManagementDisallowed(TsStringRef feature, bool disallowed) {
  TsStringRef key = deviceManagementKey(feature);
  if (!key || !(_IsCarrierBuild() || _IsInternalBuild())) return;
  setDeviceSpecificPreference(key, disallowed ? kTsBooleanTrue : kTsBooleanFalse);
}

// ---------------------------------------------------------------------------------------------
// Visual voicemail.

bool isVisualVoicemailDisabled() {
  TsStringRef domain = domainString(kWendmirePreferencesDomain);
  auto local = TsTypeSharedRef::adopt(copyPreferenceValue(domain, TSSTR("DisableVVM"), nullptr));
  const bool localAnswer = isTrue(local);
  WdHelperRef helper = WdMobileHelperCreate();
  if (!helper) return localAnswer;
  hvu::StaticLogger logger = makeModuleLogger(kZivModuleMisc);
  TsPropertyListRef raw = nullptr;
  WdHelperResult result = WdMobileHelperCopyPreference2(helper.get(), domain, TSSTR("DisableVVM"), &raw);
  auto answer = TsTypeSharedRef::adopt(raw);
  if (!WdHelperSucceeded(result)) {
    logger.log(40, "Error reading wendmire preferences");
    answer.reset();
  }
  if (TsGetTypeID(answer) == kTsTypeIDBoolean) {
    const bool disabled = isTrue(answer);
    logger.log(40, "DisableVVM status: %s", disabled ? "true" : "false");
    return disabled;
  }
  return localAnswer;
}

bool isVisualVoicemailEnabled() {
  return getProductConfiguration().fSupportsVoicemail && !isVisualVoicemailDisabled();
}

TsStringRef copyVoicemailBeaconAddress() {
  auto imap = TsTypeSharedRef::adopt(carrierSettings().copyValueFromDomain(
      TSSTR("com.vorlane.carrier"), TSSTR("com.vorlane.voicemail.imap"), nullptr, false));
  if (TsGetTypeID(imap) != kTsTypeIDDictionary) return nullptr;
  TsTypeRef address = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(imap.get()), "BeaconAddress");
  if (TsGetTypeID(address) != kTsTypeIDString) return nullptr;
  return static_cast<TsStringRef>(TsRetain(address));
}

// ---------------------------------------------------------------------------------------------
// Keychain cache.

std::string keychainCacheFolder() {
  const char* home = _GetWirelessUserDirectory();
  return std::string(home ? home : "/var/wireless") + "/Library/Keychains";
}

int readKeychainCache(TsStringRef name, TsDataSharedRef& generic, TsDataSharedRef& value) {
  if (TsGetTypeID(name) != kTsTypeIDString) return kKeychainFailed;
  const std::string account = nameOf(name);
  sec::CredentialItem item;
  int status = keychain().copyFirst({kKeychainServiceName, account, std::nullopt}, &item);
  if (status == sec::kSecNotAvailable) return kKeychainNotReadableYet;
  if (status != 0) {
    makeModuleLogger(kPersistModule).log(40, "%s cache read failed (error = %d)", account.c_str(), status);
    return kKeychainFailed;
  }
  generic = dataOf(item.generic.value_or(std::string()));
  value = dataOf(item.data.value_or(std::string()));
  return kKeychainFound;
}

int readKeychainCacheString(TsStringRef name, std::string& generic, std::string& value) {
  TsDataSharedRef genericData, valueData;
  int status = readKeychainCache(name, genericData, valueData);
  if (status != kKeychainFound) return status;
  std::string g, v;
  if (decodeUtf8(bytesOf(genericData), g) && decodeUtf8(bytesOf(valueData), v)) {
    generic = std::move(g);
    value = std::move(v);
  }
  return status;
}

int readKeychainCacheArray(const char* group, std::vector<std::pair<TsStringSharedRef, std::string>>& entries) {
  entries.clear();
  if (group == nullptr) return kKeychainFailed;
  std::vector<sec::CredentialItem> items;
  int status = keychain().copyAll({kKeychainServiceName, std::nullopt, std::string(group)}, &items);
  if (status == sec::kSecNotAvailable) return kKeychainNotReadableYet;
  if (status != 0) {
    makeModuleLogger(kPersistModule).log(40, "%s cache read array failed (error = %d)", group, status);
    return kKeychainFailed;
  }
  for (const sec::CredentialItem& item : items) {
    std::string text;
    if (!item.data || !decodeUtf8(*item.data, text)) continue;
    entries.emplace_back(hvu::ts::makeTsStringFromStdString(item.account), std::move(text));
  }
  return kKeychainFound;
}

bool writeKeychainCache(TsStringRef name, TsDataRef generic, TsDataRef value) {
  hvu::StaticLogger logger = makeModuleLogger(kPersistModule);
  const std::string account = nameOf(name);
  // The parameters first: a refused write leaves the old entry as it was.
  if (account.empty() || TsGetTypeID(generic) != kTsTypeIDData || TsGetTypeID(value) != kTsTypeIDData) {
    logger.log(40, "%s cache not updated due to null parameters", account.c_str());
    return false;
  }
  int status = keychain().replaceOrAdd(
      {kKeychainServiceName, account, bytesOf(generic), bytesOf(value), sec::kAccessibleAlwaysThisDeviceOnly});
  if (status != 0) {
    logger.log(40, "%s cache write failed (error = %d)", account.c_str(), status);
    return false;
  }
  logger.log(40, "%s cached", account.c_str());
  return true;
}

bool writeKeychainCacheString(TsStringRef name, const std::string& generic, const std::string& value) {
  auto g = TsStringSharedRef::adopt(TsStringCreateWithBytes(generic.data(), generic.size(), kTsStringEncodingUTF8));
  auto v = TsStringSharedRef::adopt(TsStringCreateWithBytes(value.data(), value.size(), kTsStringEncodingUTF8));
  if (!g || !v) return writeKeychainCache(name, nullptr, nullptr);
  return writeKeychainCache(name, dataOf(generic), dataOf(value));
}

bool clearKeychainCache(TsStringRef name) {
  if (TsGetTypeID(name) != kTsTypeIDString) return false;
  const std::string account = nameOf(name);
  hvu::StaticLogger logger = makeModuleLogger(kPersistModule);
  int status = keychain().remove({kKeychainServiceName, account, std::nullopt});
  if (status == 0 || status == sec::kSecItemNotFound) {
    logger.log(40, "%s cache cleared", account.c_str());
    return true;
  }
  logger.log(40, "%s cache clear failed (error = %d)", account.c_str(), status);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Developer key.

extern "C" EVP_PKEY* copyCarrierBundleDeveloperKey() {
  if (EVP_PKEY* configured = copyConfiguredDeveloperKey()) return configured;
  if (!_IsInternalBuild()) return nullptr;
  return sec::createRsaPublicKeyFromPkcs1(kBuiltInDeveloperKey, sizeof kBuiltInDeveloperKey);
}

namespace prefs::testing {
std::string builtInDeveloperKeyBytes() {
  return std::string(reinterpret_cast<const char*>(kBuiltInDeveloperKey), sizeof kBuiltInDeveloperKey);
}
}  // namespace prefs::testing
