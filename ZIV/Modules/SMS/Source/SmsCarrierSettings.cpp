#include "ZIV/Modules/SMS/Source/SmsCarrierSettings.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUnicode.h"
#include "Platform/libhvutil/EmojiCodePoints.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/PreferenceHelpers.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Modules/SMS/Source/HvPhoneNumber.h"
#include "ZIV/Modules/SMS/Source/MessagingLog.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr const char* kGatewayKey = "PhoneNumberRegistrationGatewayAddress";

// A top-level value of the carrier (default bundle overridden by the carrier domain); retained.
TsTypeRef copyCarrierValue(const char* key) {
  TsStringRef name = TsStringCreateWithCString(key);
  TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), name, nullptr, false);
  TsRelease(name);
  return value;
}

// The "SMSSettings" dictionary of the carrier domain alone; retained, null when absent or mistyped.
TsDictionaryRef copySmsSettings() {
  TsTypeRef value = carrierSettings().copyValueFromDomain(TSSTR("com.vorlane.carrier"), TSSTR("SMSSettings"), nullptr, false);
  if (value != nullptr && TsGetTypeID(value) != kTsTypeIDDictionary) {
    TsRelease(value);
    return nullptr;
  }
  return static_cast<TsDictionaryRef>(value);
}

bool boolIn(TsDictionaryRef dictionary, const char* key, bool fallback) {
  TsTypeRef value = TsDictionaryGetValueForKey(dictionary, key);
  if (TsGetTypeID(value) != kTsTypeIDBoolean) return fallback;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value));
}

std::string stringIn(TsDictionaryRef dictionary, const char* key) {
  TsTypeRef value = TsDictionaryGetValueForKey(dictionary, key);
  if (TsGetTypeID(value) != kTsTypeIDString) return std::string();
  return std::string(TsStringGetView(static_cast<TsStringRef>(value)));
}

// A number as an unsigned long (a negative one keeps its bits), or `fallback`.
unsigned long unsignedOf(TsTypeRef value, unsigned long fallback) {
  if (TsGetTypeID(value) != kTsTypeIDNumber) return fallback;
  auto number = static_cast<TsNumberRef>(value);
  uint64_t u = 0;
  if (TsNumberGetUInt64(number, &u)) return static_cast<unsigned long>(u);
  int64_t i = 0;
  TsNumberGetInt64(number, &i);
  return static_cast<unsigned long>(i);
}

// A value of the "OutgoingSMSPrefix" dictionary (borrowed from `prefix`).
template <typename Read>
auto withPrefixSettings(Read read) {
  TsDictionaryRef prefix = copyOutgoingSmsPrefixSettings();
  auto result = read(prefix);
  TsRelease(prefix);
  return result;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string withoutPlus(const std::string& prefix) {
  return !prefix.empty() && prefix[0] == '+' ? prefix.substr(1) : prefix;
}

// A top-level carrier value that is exactly boolean true.
bool carrierFlagIsTrue(TsStringRef key) {
  TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), key, nullptr, false);
  const bool on = value == kTsBooleanTrue;
  TsRelease(value);
  return on;
}

}  // namespace

bool supportsEms() {
  TsDictionaryRef settings = copySmsSettings();
  bool supported = boolIn(settings, "SupportsEMS", true);
  TsRelease(settings);
  return supported;
}

bool supportsEmsOnCurrentRat() {
  TsDictionaryRef settings = copySmsSettings();
  bool onC2K = boolIn(settings, "SupportsEMSOnC2K", true);
  TsRelease(settings);
  if (onC2K) return true;
  ZIVRadioModule* radio = getRadioModule();
  if (radio == nullptr) return true;
  std::shared_ptr<RegistrationInterface> registration = radio->getRegistrationModel();
  if (!registration) return true;
  switch (registration->getRadioAccessTechnology()) {
    case kRatCDMA1x:
    case kRatCDMAEVDO:
    case kRatCDMAHybrid:
    case kRat1xLTE:
      return false;
    default:
      return true;
  }
}

bool isSmsReplyAddressEnabled() { return carrierFlagIsTrue(TSSTR("EnableSMSReplyAddress")); }

int getSmsSizeInBytesSentAsMms() {
  TsTypeRef value = copyCarrierValue("SMSSizeInBytesSentAsMMSInstead");
  int32_t size = 0;
  if (TsGetTypeID(value) == kTsTypeIDNumber) TsNumberGetInt32(static_cast<TsNumberRef>(value), &size);
  TsRelease(value);
  return size < 1 ? 0 : size;
}

unsigned long getSmsEncodingSetting() {
  TsTypeRef value = copyCarrierValue("SMSEncoding");
  unsigned long encoding = unsignedOf(value, ULONG_MAX);
  TsRelease(value);
  return encoding;
}

std::optional<std::string> copyPnrGatewayAddress() {
  TsTypeRef value = copyCarrierValue(kGatewayKey);
  std::optional<std::string> address;
  switch (TsGetTypeID(value)) {
    case kTsTypeIDString:
      address = std::string(TsStringGetView(static_cast<TsStringRef>(value)));
      mmsLog(0, "Carrier bundle value for recipient address: %s", address->c_str());
      break;
    case kTsTypeIDArray: {
      auto array = static_cast<TsArrayRef>(value);
      TsIndex count = TsArrayGetCount(array);
      if (count == 0) break;
      std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
      TsTypeRef chosen = TsArrayGetValueAtIndex(array, static_cast<TsIndex>(generator() % static_cast<uint32_t>(count)));
      if (TsGetTypeID(chosen) == kTsTypeIDString) address = std::string(TsStringGetView(static_cast<TsStringRef>(chosen)));
      break;
    }
    case kTsTypeIDNotAnObject:
      mmsLog(0, "Carrier bundle does not have %s, returning NULL", kGatewayKey);
      break;
    default:
      mmsLog(0, "Carrier bundle has an unsupported type for value for %s", kGatewayKey);
      break;
  }
  TsRelease(value);
  return address;
}

bool isPnrGatewayAddress(const std::string& destination) {
  TsTypeRef value = copyCarrierValue(kGatewayKey);
  bool found = false;
  switch (TsGetTypeID(value)) {
    case kTsTypeIDNotAnObject:
      break;
    case kTsTypeIDString:
      mmsLog(0, "PNR value is a string, doing single comparison\n");
      found = TsStringGetView(static_cast<TsStringRef>(value)) == destination;
      break;
    case kTsTypeIDArray: {
      mmsLog(0, "PNR value is an array, checking within array\n");
      if (!ts::unicode::isValidUTF8(destination)) {
        mmsLog(0, "Unable to convert destination to string\n");
        break;
      }
      auto array = static_cast<TsArrayRef>(value);
      for (TsIndex i = 0; i < TsArrayGetCount(array) && !found; ++i) {
        TsTypeRef element = TsArrayGetValueAtIndex(array, i);
        found = TsGetTypeID(element) == kTsTypeIDString && TsStringGetView(static_cast<TsStringRef>(element)) == destination;
      }
      break;
    }
    default:
      mmsLog(0, "PNR value is an unsupported type, ignoring\n");
      break;
  }
  TsRelease(value);
  return found;
}

std::string copyHvPhoneNumberEncodedString(const std::string& digits) {
  return HvPhoneNumber::phoneNumberWithDigits(digits, std::string()).encodedString();
}

TsDictionaryRef copyOutgoingSmsPrefixSettings() {
  TsDictionaryRef settings = copySmsSettings();
  TsTypeRef prefix = TsDictionaryGetValueForKey(settings, "OutgoingSMSPrefix");
  TsDictionaryRef out = nullptr;
  if (TsGetTypeID(prefix) == kTsTypeIDDictionary) out = static_cast<TsDictionaryRef>(TsRetain(prefix));
  TsRelease(settings);
  return out;
}

std::string getOutgoingSmsPrefix(bool local) {
  return withPrefixSettings([local](TsDictionaryRef p) { return stringIn(p, local ? "Local" : "International"); });
}

std::string getLocalPrefixOverride() {
  return withPrefixSettings([](TsDictionaryRef p) { return stringIn(p, "LocalPrefixOverride"); });
}

bool requiresPlusSignForLocalOverride() {
  return withPrefixSettings([](TsDictionaryRef p) { return boolIn(p, "RequiresPlusSignForLocalOverride", false); });
}

unsigned long getHomeCountryNumberLength() {
  return withPrefixSettings([](TsDictionaryRef p) { return unsignedOf(TsDictionaryGetValueForKey(p, "HomeCountryNumberLength"), 10); });
}

unsigned long getIntlNumberLength() {
  return withPrefixSettings([](TsDictionaryRef p) { return unsignedOf(TsDictionaryGetValueForKey(p, "IntlNumberLength"), 10); });
}

void applyOutgoingSmsPrefix(std::string& d) {
  hvu::StaticLogger log = makeModuleLogger(3);
  TsDictionaryRef settings = copyOutgoingSmsPrefixSettings();
  if (settings == nullptr) return;
  TsRelease(settings);

  if (TsStringRef beacon = copyVoicemailBeaconAddress()) {
    bool isBeacon = TsStringGetView(beacon) == d;
    TsRelease(beacon);
    if (isBeacon) {
      log.log(40, "VVM Beacon address, will not prefix");
      return;
    }
  }
  if (isPnrGatewayAddress(d)) {
    log.log(40, "Gateway Registration address, will not prefix");
    return;
  }

  const std::string local = getOutgoingSmsPrefix(true);
  const std::string intl = getOutgoingSmsPrefix(false);
  const std::string override = getLocalPrefixOverride();
  const bool plusRequired = requiresPlusSignForLocalOverride();
  const unsigned long home = getHomeCountryNumberLength();
  const unsigned long intlLength = getIntlNumberLength();
  log.log(40, "Potentially going to prefix %s with either %s [%lu](local) or %s [%lu](intl)", d.c_str(), local.c_str(),
          static_cast<unsigned long>(local.size()), intl.c_str(), static_cast<unsigned long>(intl.size()));
  if (!override.empty()) {
    log.log(40, "Override prefix %s [%lu](override) may also apply", override.c_str(),
            static_cast<unsigned long>(override.size()));
  }

  if (override.empty() && startsWith(d, local)) {
    log.log(40, "Checking Local Prefix: %s is already locally prefixed with %s, not touching it", d.c_str(), local.c_str());
    return;
  }
  if (startsWith(d, intl)) {
    log.log(40, "Checking Int'l Prefix: %s is already locally prefixed with %s, not touching it", d.c_str(), intl.c_str());
    return;
  }

  bool plusRemoved = false;
  if (!d.empty() && d[0] == '+') {
    d.erase(0, 1);
    plusRemoved = true;
    log.log(40, "Number was partially plus prepended, removing + to check %s", d.c_str());
  } else if (plusRequired) {
    log.log(40, "Carrier requires plus key to continue with prefix overriding, leaving early");
    return;
  }

  bool localRemoved = false;
  bool intlRemoved = false;
  if (!local.empty() || !intl.empty()) {
    const std::string partialLocal = withoutPlus(local);
    const std::string partialIntl = withoutPlus(intl);
    if (startsWith(d, partialLocal)) {
      log.log(40, "Removing partial local prefix %s", partialLocal.c_str());
      d.erase(0, partialLocal.size());
      log.log(40, "Destination is now %s", d.c_str());
      localRemoved = true;
    } else if (startsWith(d, partialIntl)) {
      log.log(40, "Removing partial intl prefix %s", partialIntl.c_str());
      d.erase(0, partialIntl.size());
      log.log(40, "Destination is now %s", d.c_str());
      intlRemoved = true;
    }
  }

  const unsigned long n = d.size();
  std::string prefix;
  if (n == home && localRemoved && !local.empty()) {
    if (!override.empty()) {
      prefix = override;
      log.log(40, "We think this is a local destination address and I have an override, prefixing with %s", prefix.c_str());
    } else {
      prefix = local;
      log.log(40, "We think this is a local destination address, prefixing with %s", prefix.c_str());
    }
  } else if (n == home && intlRemoved) {
    prefix = intl;
    log.log(40, "We think this is a %zd digit international destination address, prefixing with %s",
            static_cast<ssize_t>(home), prefix.c_str());
  } else if (n > intlLength) {
    if (!override.empty() && startsWith(d, override)) {
      log.log(40, "We already have the override prefix, so don't apply any other prefixing");
    } else if (startsWith(d, local)) {
      prefix = override.empty() ? local : override;
      log.log(40, override.empty() ? "We think this is a local number, prefixing with %s"
                                   : "We think this is a local number, and I have an override, prefixing with %s",
              prefix.c_str());
    } else if (!intl.empty()) {
      prefix = intl;
      log.log(40, "We think this is an international number, prefixing with %s", prefix.c_str());
    }
  } else if (n < home && localRemoved && !override.empty()) {
    prefix = override;
    log.log(40, "We think this is a %zd digit local destination address, prefixing with the override, %s",
            static_cast<ssize_t>(n), prefix.c_str());
  } else if (plusRemoved && !intl.empty()) {
    prefix = intl;
    log.log(40, "User sent to an address w/ a '+', and we have an international prefix '%s', prefixing w/ the "
                "international prefix", prefix.c_str());
  } else {
    log.log(40, "Unable to determine destination, or a shortcode, no prefixing");
  }

  if (prefix.empty()) {
    if (plusRemoved) d.insert(d.begin(), '+');
    return;
  }
  log.log(40, "Inserting %s into %s", prefix.c_str(), d.c_str());
  d.insert(0, prefix);
}

void convertEmojiCodePoints(std::string& text, bool privateToPublic) {
  constexpr const char* kKey = "ConvertPublicEmojiCodePointsToPrivate";
  const char* from = privateToPublic ? "private" : "public";
  if (!carrierFlagIsTrue(TSSTR("ConvertPublicEmojiCodePointsToPrivate"))) {
    mmsLog(0, "Carrier bundle not set up to do code point conversion, keeping the codepoint as %s", from);
    return;
  }
  mmsLog(0, "Carrier bundle has %s, converting %s: %s", kKey,
         privateToPublic ? "private -> public" : "public -> private", text.c_str());
  std::optional<std::string> converted =
      hvu::emoji::transform(text, privateToPublic ? hvu::emoji::kPrivateToPublic : hvu::emoji::kPublicToPrivate);
  if (!converted) {
    mmsLog(0, "Unable to create mutable conversion string");
    return;
  }
  text = std::move(*converted);
  mmsLog(0, "Properly converted the codepoints to: %s", text.c_str());
}
