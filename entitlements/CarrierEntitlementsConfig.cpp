#include "entitlements/CarrierEntitlementsConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <strings.h>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/PreferenceHelpers.h"
#include "Source/SystemVersion.h"
#include "entitlements/EntitlementTypes.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr const char* kCarrierDomain = "com.vorlane.carrier";
constexpr uint32_t kModelMaskOwnBaseband = 0x1000;
constexpr uint32_t kEntitlementTrafficBit = 1u << 15;

TsDictionarySharedRef config(int source, TsStringRef domain) {
  return TsDictionarySharedRef::adopt(copyCarrierEntitlementsConfig(source, domain));
}

// The value of `key` in the configuration (borrowed from `dict`), null without one.
TsTypeRef valueOf(const TsDictionarySharedRef& dict, const char* key) {
  return dict ? TsDictionaryGetValueForKey(dict.get(), key) : nullptr;
}

std::optional<std::string> stringOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDString) return std::nullopt;
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

bool boolOf(TsTypeRef value) {
  return TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
}

// A number truncated toward zero and saturated to 64 bits.
std::optional<int64_t> integerOf(TsTypeRef value) {
  if (TsGetTypeID(value) != kTsTypeIDNumber) return std::nullopt;
  int64_t out = 0;
  TsNumberGetInt64(static_cast<TsNumberRef>(value), &out);
  return out;
}

// A device-specific preference when it is a string, else empty.
std::string deviceSpecificString(const char* key) {
  auto value = TsTypeSharedRef::adopt(copyDeviceSpecificPreference(TsStringGetConstant(key), nullptr));
  return stringOf(value.get()).value_or("");
}

bool hasHttpsScheme(const std::string& url) { return url.size() > 8 && ::strncasecmp(url.c_str(), "https://", 8) == 0; }

TsDictionarySharedRef pushSettings(int source) {
  return TsDictionarySharedRef::adopt(copyPushSettings(source));
}

// Replaces the first `placeholder` in `text` with `value`.
void replaceFirst(std::string& text, const std::string& placeholder, const std::string& value) {
  const size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string deviceName() {
  const std::string product = getProductType();
  for (const char* family : {"Handrel", "Tablor", "Musel"}) {
    if (product.find(family) != std::string::npos) return family;
  }
  if (product.find("x86_") != std::string::npos) return "Sarnos";
  return "";
}

}  // namespace

TsStringRef getCarrierBundleDomain(int instance) {
  switch (instance) {
    case 1:
      return TSSTR("com.vorlane.carrier");
    case 2:
      return TSSTR("com.vorlane.carrier_2");
    default:
      return nullptr;
  }
}

TsDictionaryRef copyCarrierEntitlementsConfig(int source, TsStringRef bundleDomain) {
  TsTypeSharedRef value;
  if (source == 1) {
    if (isDeviceManagementDisallowed(TSSTR("kHvCarrierEntitlements")) || !bundleDomain) return nullptr;
    value = TsTypeSharedRef::adopt(
        carrierSettings().copyValue(bundleDomain, TSSTR("CarrierEntitlements"), nullptr, false));
  } else if (source == 0) {
    vemo::object relayed = PhoneServicesInterface::getInstance()->copyCBValue({"CarrierEntitlements"}, vemo::object());
    value = TsTypeSharedRef::adopt(vemo::bridge(relayed));
  }
  return adoptCast<TsDictionaryRef>(std::move(value)).release();
}

std::string getServerAddress(int source, TsStringRef bundleDomain) {
  auto dict = config(source, bundleDomain);
  if (dict) return stringOf(valueOf(dict, "ServerAddress")).value_or("");
  // A test device may point at another server, never a customer device and never in the clear:
  // the requests carry the subscriber's identity and service tokens.
  if (!_IsInternalOrCarrierBuild()) return "";
  std::string address = deviceSpecificString("kEntitlementsServerAddress");
  return hasHttpsScheme(address) ? address : "";
}

std::string getBindingInterface(int source, TsStringRef bundleDomain) {
  auto dict = config(source, bundleDomain);
  if (dict) return stringOf(valueOf(dict, "BindingInterface")).value_or("");
  if (!_IsInternalOrCarrierBuild()) return "";
  return deviceSpecificString("kTestUseLoopback");
}

bool shouldSendIccidInRequest() {
  return boolOf(valueOf(config(1, TSSTR("com.vorlane.carrier.data")), "SendIccidInRequest"));
}

TsDictionaryRef copyAuthenticationSettings(int source, TsStringRef bundleDomain) {
  if (source != 1) return nullptr;
  auto dict = config(source, bundleDomain);
  TsTypeRef value = valueOf(dict, "Authentication");
  if (TsGetTypeID(value) != kTsTypeIDDictionary) return nullptr;
  return static_cast<TsDictionaryRef>(TsRetain(value));
}

EntitlementTypeSet getSupportedEntitlements(int source, TsStringRef bundleDomain) {
  EntitlementTypeSet set;
  if (source != 1) return set;
  auto dict = config(source, bundleDomain);
  TsTypeRef value = valueOf(dict, "SupportedEntitlements");
  int32_t mask = 0;
  if (TsGetTypeID(value) == kTsTypeIDNumber) TsNumberGetInt32(static_cast<TsNumberRef>(value), &mask);
  for (_EntitlementType t : queryableEntitlementTypes()) {
    if (static_cast<uint32_t>(mask) & (1u << t)) set.add(t);
  }
  return set;
}

bool isDeviceAccountIdentifierEnabled(int source, TsStringRef bundleDomain) {
  return boolOf(valueOf(config(source, bundleDomain), "EnableDeviceAccountIdentifier"));
}

int getUpdatePeriodMinutes(int source, TsStringRef bundleDomain) {
  auto hours = integerOf(valueOf(config(source, bundleDomain), "UpdatePeriod"));
  // Zero or less would re-query the server at once after every check.
  if (!hours || *hours <= 0) return kUpdatePeriodDefaultMinutes;
  if (*hours > INT32_MAX / 60) return INT32_MAX;
  return static_cast<int>(*hours * 60);
}

std::optional<long> getProvisioningRecheckPeriod(int source, TsStringRef bundleDomain) {
  TsTypeRef value = valueOf(config(source, bundleDomain), "ProvisioningRecheckPeriod");
  if (TsGetTypeID(value) != kTsTypeIDNumber) return std::nullopt;
  int64_t minutes = 0;
  if (!TsNumberGetInt64(static_cast<TsNumberRef>(value), &minutes)) return std::nullopt;
  return static_cast<long>(minutes);
}

std::string getProtocolVersion(int source, TsStringRef bundleDomain) {
  return stringOf(valueOf(config(source, bundleDomain), "ProtocolVersion")).value_or("1");
}

bool parseProtocolVersion(int source, TsStringRef bundleDomain, double* version) {
  std::istringstream in(getProtocolVersion(source, bundleDomain));
  double value = 0;
  in >> value;
  if (in.fail() || in.bad()) return false;
  if (version) *version = value;
  return true;
}

bool supportsMachineIdInPnr(int source, TsStringRef bundleDomain) {
  double version = 0;
  return parseProtocolVersion(source, bundleDomain, &version) && version >= 3.0;
}

std::string getUserAgent(int source, TsStringRef bundleDomain) {
  auto templ = stringOf(valueOf(config(source, bundleDomain), "UserAgent"));
  if (!templ) return "";
  std::string text = std::move(*templ);
  if (text.find("$version") != std::string::npos) {
    std::string version = "1.0";
    const std::string protocol = getProtocolVersion(source, bundleDomain);
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(protocol.c_str(), &end);
    if (end != protocol.c_str() && errno != ERANGE && value > 0) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(value));
      version = buffer;
    }
    replaceFirst(text, "$version", version);
  }
  if (text.find("$device") != std::string::npos) replaceFirst(text, "$device", deviceName());
  if (text.find("$ParvaneVersion") != std::string::npos) {
    const std::string productVersion = readSystemVersionValue(kSystemVersionProductVersion);
    if (!productVersion.empty()) replaceFirst(text, "$ParvaneVersion", productVersion);
  }
  if (text.find("$build") != std::string::npos) replaceFirst(text, "$build", getBuildVersion());
  return text;
}

int getRequestTimeout(int source, TsStringRef bundleDomain) {
  auto seconds = integerOf(valueOf(config(source, bundleDomain), "Timeout"));
  if (!seconds || *seconds < 0) return 0;
  return *seconds > INT32_MAX ? INT32_MAX : static_cast<int>(*seconds);
}

EntitlementTypeSet getEntitlementsFromClientKeys(int source, TsArrayRef keys) {
  if (!keys) return getSupportedEntitlements(source, TSSTR(kCarrierDomain));
  EntitlementTypeSet set;
  for (TsIndex i = 0; i < TsArrayGetCount(keys); ++i) {
    TsTypeRef key = TsArrayGetValueAtIndex(keys, i);
    if (TsGetTypeID(key) != kTsTypeIDString) continue;
    set.add(getEntitlementTypeFromClientKey(static_cast<TsStringRef>(key)));
  }
  return set;
}

TsDictionaryRef copyPushSettings(int source) {
  TsTypeSharedRef value;
  if (source == 1) {
    value = TsTypeSharedRef::adopt(
        carrierSettings().copyValue(TSSTR(kCarrierDomain), TSSTR("PushSettings"), nullptr, false));
  } else if (source == 0) {
    value = TsTypeSharedRef::adopt(
        vemo::bridge(PhoneServicesInterface::getInstance()->copyCBValue({"PushSettings"}, vemo::object())));
  }
  return adoptCast<TsDictionaryRef>(std::move(value)).release();
}

namespace {
TsStringRef copyPushString(int source, const char* key) {
  auto settings = pushSettings(source);
  TsTypeRef value = settings ? TsDictionaryGetValueForKey(settings.get(), key) : nullptr;
  if (TsGetTypeID(value) != kTsTypeIDString) return nullptr;
  return static_cast<TsStringRef>(TsRetain(value));
}
}  // namespace

TsStringRef copyPushTopic(int source) { return copyPushString(source, "Topic"); }

TsStringRef copyVoWiFiPushTopic(int source) { return copyPushString(source, "VoWiFiTopic"); }

TsTypeRef copyVVMPushTopic(int source) {
  auto settings = pushSettings(source);
  TsTypeRef value = settings ? TsDictionaryGetValueForKey(settings.get(), "VVMTopic") : nullptr;
  return value ? TsRetain(value) : nullptr;
}

bool useDevelopmentPushEnvironment(int source) {
  auto settings = pushSettings(source);
  return settings && boolOf(TsDictionaryGetValueForKey(settings.get(), "UseDevelopmentEnvironment"));
}

bool isUnrestrictedNetworkPath(int source) { return source != 1 || !modelMaskContains(kModelMaskOwnBaseband); }

bool isEntitlementTrafficAllowedOnInternet(int source, TsStringRef bundleDomain) {
  if (isUnrestrictedNetworkPath(source)) return true;
  if (!bundleDomain) return false;
  auto value = TsTypeSharedRef::adopt(
      carrierSettings().copyValue(bundleDomain, TSSTR("AllowedServicesTypeMaskOnInternet"), nullptr, false));
  auto mask = integerOf(value.get());
  return mask && (static_cast<uint64_t>(*mask) & kEntitlementTrafficBit);
}

}  // namespace entitlements
