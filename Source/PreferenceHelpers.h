#pragma once
// The daemon's one way to its stored settings: the three preference domains, the two
// device-management overrides (honoured only on internal and carrier builds), the visual-voicemail
// switches, a cache of named values in the credential store (tokens and keys), and the developer
// key of carrier-bundle signatures. Nothing is kept in memory: every call reads or writes the
// store.
//
//   auto v = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(TSSTR("NextUpdate"), nullptr));
//   if (isDeviceManagementDisallowed(TSSTR("kHvAutomaticSMS"))) return;
//   std::string generic, token;
//   if (readKeychainCacheString(TSSTR("vvm.token"), generic, token) == 0) { ... }
//
// Values named "copy" are owned by the caller. Keychain lines go to the "persist" logger at
// level 40 and name the cache, never a stored value.

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsBase.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/DaemonUtilities.h"

inline constexpr const char* kDeviceSpecificPreferencesDomain = "com.vorlane.wendmire.device_specific_nobackup";
inline constexpr const char* kCarrierBundlePreferencesDomain = "com.vorlane.wendmire.carrier_bundle";

// ---- Preferences (current user, any host).
// The stored value, or `defaultValue` retained when nothing is stored (null without one).
TsPropertyListRef copyPreferenceValue(TsStringRef domain, TsStringRef key, TsPropertyListRef defaultValue);
// Stores the value (null removes the key), then synchronises the domain; false when the
// synchronisation failed.
bool setPreferenceValue(TsStringRef domain, TsStringRef key, TsPropertyListRef value);
TsPropertyListRef copyDeviceSpecificPreference(TsStringRef key, TsPropertyListRef defaultValue);
void setDeviceSpecificPreference(TsStringRef key, TsPropertyListRef value);
TsPropertyListRef copyCarrierBundlePreference(TsStringRef key, TsPropertyListRef defaultValue);
void setCarrierBundlePreference(TsStringRef key, TsPropertyListRef value);
// Stores "Placeholder" = "PlaceholderValue" and synchronises, then the value and synchronises.
void setCarrierBundlePreferenceWithPlaceholder(TsStringRef key, TsPropertyListRef value);

// ---- The IMS daemon's preferences ("com.vorlane.sipvale", current user, any host), read
// afresh after a synchronise. Lines go to the "5wi" logger; a found value is logged at level 20,
// except a secret one ("Brevin_passwd"), whose value the line never shows.
inline constexpr const char* kTelephonyPreferencesDomain = "com.vorlane.sipvale";
// The value, owned by the caller; null for an empty key or when absent.
TsPropertyListRef copyTelephonyPref(const std::string& key);
// The value when it has the reader's type (boolean, number, string), else `defaultValue`.
bool GetTelephonyPrefBool(const std::string& key, bool defaultValue);
int64_t GetTelephonyPrefInt(const std::string& key, int64_t defaultValue);
std::string GetTelephonyPrefString(const std::string& key, const std::string& defaultValue);

// ---- Device-management overrides: "kHvAutomaticSMS" ("DisallowAutomaticSMS") and
// "kHvCarrierEntitlements" ("DisallowCarrierEntitlements") in the device-specific domain.
// True only on an internal or carrier build, for one of the two features, when its key holds
// the boolean true.
bool isDeviceManagementDisallowed(TsStringRef feature);
// On an internal or carrier build, for one of the two features, stores the flag; else nothing.
void setDeviceManagementDisallowed(TsStringRef feature, bool disallowed);

// ---- Visual voicemail.
// "DisableVVM" of the daemon's domain as the mobile helper answers it; the local value when no
// helper client can be made or the helper's answer is no boolean.
bool isVisualVoicemailDisabled();
// The product supports voicemail and it is not disabled.
bool isVisualVoicemailEnabled();
// "BeaconAddress" of the carrier bundle's "com.vorlane.voicemail.imap" dictionary; null when absent.
TsStringRef copyVoicemailBeaconAddress();

// ---- Keychain cache: generic-password items of service "Wendmire" (kKeychainServiceName) in
// the credential store "<wireless home>/Library/Keychains" (Platform/Security). Readers answer
// 0 when found, 2 when the store cannot be read yet (wait and retry later), 1 otherwise.
inline constexpr const char* kKeychainServiceName = "Wendmire";
std::string keychainCacheFolder();  // device path

int readKeychainCache(TsStringRef name, hvu::ts::TsDataSharedRef& generic, hvu::ts::TsDataSharedRef& value);
// As readKeychainCache; on 0 the two are decoded as UTF-8 and assigned when both decode.
int readKeychainCacheString(TsStringRef name, std::string& generic, std::string& value);
// Every entry of the group (items whose generic attribute is the group's name): (account, value).
int readKeychainCacheArray(const char* group, std::vector<std::pair<hvu::ts::TsStringSharedRef, std::string>>& entries);
// Replaces the entry (or adds it) in one store update; on failure the old entry stays.
bool writeKeychainCache(TsStringRef name, TsDataRef generic, TsDataRef value);
bool writeKeychainCacheString(TsStringRef name, const std::string& generic, const std::string& value);
// True when the entry is gone (removed, or there was none).
bool clearKeychainCache(TsStringRef name);

// ---- The developer key of carrier-bundle signatures, for the signature check only.
inline constexpr const char* kCarrierBundleDeveloperKeyFile = "/etc/wendmire/carrier-bundle-developer-key.der";

extern "C" {
// A new RSA public key owned by the caller (sec::releaseKey), in this order: the key configured
// in kCarrierBundleDeveloperKeyFile (owned by root or the daemon's user, a regular file that only
// its owner may write, PKCS#1 DER; a file that fails a check is logged and counts as absent);
// otherwise on internal builds the built-in development key; otherwise null. The built-in key
// is the same in every copy of the daemon, so no carrier or customer build trusts it.
EVP_PKEY* copyCarrierBundleDeveloperKey();
}

namespace prefs::testing {
// The 140 bytes of the built-in development key (PKCS#1 DER).
std::string builtInDeveloperKeyBytes();
}  // namespace prefs::testing
