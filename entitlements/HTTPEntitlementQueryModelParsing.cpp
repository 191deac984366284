// The query model's reading half: the server's answer paired with the requests, the status
// checks, the per-action parsers and the typed decoders.
#include <cmath>
#include <initializer_list>

#include "Platform/Latrix/LxJSON.h"
#include "Platform/Tessaline/TsDate.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/ObjectConversions.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

constexpr hvu::LogLevel kInfo = 40;
constexpr hvu::LogLevel kWarning = 70;
constexpr hvu::LogLevel kError = 80;

const char* className(TsTypeRef value) { return TsTypeIDName(TsGetTypeID(value)); }

// A string's text; any other kind gives the empty string.
std::string textOf(TsTypeRef value) {
  auto text = as<TsStringRef>(value);
  return text ? std::string(TsStringGetView(text)) : std::string();
}

bool isSupportedEntitlementName(const std::string& name) {
  for (const char* supported : {"vistacall", "tethering", "VoLTE", "VoWiFi", "NimbrelVoWiFi", "VVM"}) {
    if (name == supported) return true;
  }
  return false;
}

}  // namespace

HTTPEntitlementQueryModel::Decoder<std::vector<std::string>> HTTPEntitlementQueryModel::makeStringListDecoder(
    const char* countText) {
  return [this, countText](TsTypeRef value, const std::string& key) -> std::optional<std::vector<std::string>> {
    std::optional<TsArraySharedRef> array = fArrayDecoder(value, key);
    if (!array) return std::nullopt;
    HVU_LOG_STREAM(fLogger, kInfo) << countText << TsArrayGetCount(array->get());
    std::optional<std::vector<std::string>> out;
    TsArrayApply(array->get(), [&](TsTypeRef member) {
      if (!out) out.emplace();  // an empty array gives none, an array of no text an empty list
      if (std::optional<std::string> text = fStringDecoder(member, key)) out->push_back(*text);
    });
    return out;
  };
}

void HTTPEntitlementQueryModel::initializeDecoders_sync() {
  fQueue->assertCurrent();
  // One shape for the four plain kinds: missing, the value, or a class mismatch.
  auto missing = [this](TsTypeRef value, const std::string& key) {
    if (value) return false;
    HVU_LOG_STREAM(fLogger, kError) << "Missing element " << key;
    return true;
  };
  auto mismatch = [this](const char* kind, TsTypeRef value, const std::string& key) {
    HVU_LOG_STREAM(fLogger, kError) << "Invalid " << kind << " element object of class type " << className(value)
                                    << " in keyname: " << key;
  };
  fStringDecoder = [=](TsTypeRef value, const std::string& key) -> std::optional<std::string> {
    if (missing(value, key)) return std::nullopt;
    if (auto text = as<TsStringRef>(value)) return std::string(TsStringGetView(text));
    mismatch("string", value, key);
    return std::nullopt;
  };
  fIntegerDecoder = [=](TsTypeRef value, const std::string& key) -> std::optional<int32_t> {
    if (missing(value, key)) return std::nullopt;
    int32_t out = 0;
    // Only an exact 32-bit value is a number here: 1.5 or 2^40 is not.
    if (auto number = as<TsNumberRef>(value); number && TsNumberGetInt32(number, &out)) return out;
    mismatch("integer", value, key);
    return std::nullopt;
  };
  fArrayDecoder = [=](TsTypeRef value, const std::string& key) -> std::optional<TsArraySharedRef> {
    if (missing(value, key)) return std::nullopt;
    if (auto array = as<TsArrayRef>(value)) return TsArraySharedRef(array);
    mismatch("array", value, key);
    return std::nullopt;
  };
  fDictionaryDecoder = [=](TsTypeRef value, const std::string& key) -> std::optional<TsDictionarySharedRef> {
    if (missing(value, key)) return std::nullopt;
    if (auto dict = as<TsDictionaryRef>(value)) return TsDictionarySharedRef(dict);
    mismatch("dictionary", value, key);
    return std::nullopt;
  };
  fServiceTokensDecoder = makeStringListDecoder("Number of elements in the service token: ");
  fSubscriberIdsDecoder = makeStringListDecoder("Number of elements in the subscriber ids: ");
  fMSChapCredentialsDecoder = [this](TsTypeRef value,
                                     const std::string& key) -> std::optional<std::vector<MSChapCredentials>> {
    std::optional<TsArraySharedRef> array = fArrayDecoder(value, key);
    if (!array) return std::nullopt;
    HVU_LOG_STREAM(fLogger, kInfo) << "Number of elements in the mschap credentials: " << TsArrayGetCount(array->get());
    std::optional<std::vector<MSChapCredentials>> out;
    TsArrayApply(array->get(), [&](TsTypeRef member) {
      std::optional<TsDictionarySharedRef> dict = fDictionaryDecoder(member, key);
      if (!dict) return;  // logged; the next member may still serve
      MSChapCredentials credentials;
      credentials.username = fStringDecoder(TsDictionaryGetValueForKey(dict->get(), "mschap-username"), key);
      credentials.password = fStringDecoder(TsDictionaryGetValueForKey(dict->get(), "mschap-password"), key);
      if (!credentials.username && !credentials.password) return;
      if (!out) out.emplace();
      out->push_back(std::move(credentials));
    });
    return out;
  };
  fAuthTypeDecoder = [this](TsTypeRef value, const std::string& key) -> std::optional<std::string> {
    std::optional<std::string> text = fStringDecoder(value, key);
    if (!text) return std::nullopt;
    const char* method = canonicalEAPMethod(*text);
    return method ? std::optional<std::string>(method) : std::nullopt;
  };
  fGatewayAddressDecoder = [this](TsTypeRef value, const std::string& key) { return fStringDecoder(value, key); };
  fCertificateInfoDecoder = [this](TsTypeRef value, const std::string& key) -> std::optional<CertificateInfo> {
    std::optional<TsDictionarySharedRef> dict = fDictionaryDecoder(value, key);
    if (!dict) return std::nullopt;
    CertificateInfo info;
    auto read = [&](const char* field) {
      return fStringDecoder(TsDictionaryGetValueForKey(dict->get(), field), field);
    };
    info.distinguishedName = read("dn");
    info.organization = read("organization");
    info.department = read("department");
    info.city = read("city");
    info.state = read("state");
    info.country = read("country");
    info.email = read("email");
    return info;
  };
}

bool HTTPEntitlementQueryModel::parseStatus(TsDictionaryRef answer, int32_t& code) const {
  TsTypeRef status = TsDictionaryGetValueForKey(answer, "status");
  if (!status) {
    HVU_LOG(fLogger, kError, "No Status in Response");
    return false;
  }
  auto number = as<TsNumberRef>(status);
  if (!number || !TsNumberGetInt32(number, &code)) {
    HVU_LOG(fLogger, kError, "Invalid Status in Response");
    return false;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Received a Status of: " << asString(static_cast<ServerStatus>(code));
  return true;
}

EntitlementStatus HTTPEntitlementQueryModel::getEntitlementStatus(TsDictionaryRef item, const std::string& key) const {
  TsTypeRef value = TsDictionaryGetValueForKey(item, key);
  if (!value) {
    HVU_LOG(fLogger, kError, "No Entitlement Status");
    return kEntitlementStatusInvalid;
  }
  int32_t code = 0;
  auto number = as<TsNumberRef>(value);
  if (!number || !TsNumberGetInt32(number, &code)) {
    HVU_LOG(fLogger, kError, "Invalid Entitlement Status");
    return kEntitlementStatusInvalid;
  }
  return code;
}

std::optional<std::string> HTTPEntitlementQueryModel::getEntitlementName(TsDictionaryRef item,
                                                                         const std::string& key) const {
  TsTypeRef value = TsDictionaryGetValueForKey(item, key);
  if (!value) {
    HVU_LOG(fLogger, kError, "No Entitlement name");
    return std::nullopt;
  }
  auto text = as<TsStringRef>(value);
  if (!text) {
    HVU_LOG(fLogger, kError, "Invalid Entitlement name");
    return std::nullopt;
  }
  std::string name(TsStringGetView(text));
  if (!isSupportedEntitlementName(name)) {
    HVU_LOG_STREAM(fLogger, kError) << "Unsupported Entitlement name: " << name;
  }
  return name;
}

EntitlementResult HTTPEntitlementQueryModel::resultForEntitlementStatus(const std::string& name, _EntitlementType type,
                                                                        EntitlementStatus code) const {
  if (type == kEntitlementNone || code == kEntitlementStatusInvalid) {
    HVU_LOG_STREAM(fLogger, kInfo) << "Unsupported Entitlement " << name
                                   << " with status: " << entitlementStatusString(code);
    return kEntitlementResultUnknown;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << asString(type) << " with Status " << entitlementStatusString(code);
  return entitlementResultForStatus(code);
}

bool HTTPEntitlementQueryModel::updateEntitlementResult(ParsedEntitlementResponses& out, const std::string& name,
                                                        _EntitlementType type, EntitlementStatus code) const {
  EntitlementResult result = resultForEntitlementStatus(name, type, code);
  HVU_LOG_STREAM(fLogger, kInfo) << "Update entitlement " << asString(type) << " with " << asString(result);
  if (!out.getEntitlement.second) out.getEntitlement.second.emplace();
  out.getEntitlement.second->setResultAndStatus(type, result, code);
  return result == kEntitlementResultAllowed;
}

bool HTTPEntitlementQueryModel::walkEntitlementItems(
    TsDictionaryRef answer,
    const std::function<void(const std::string&, _EntitlementType, EntitlementStatus)>& each) const {
  auto items = as<TsArrayRef>(TsDictionaryGetValueForKey(answer, "response"));
  if (!items) {
    HVU_LOG(fLogger, kError, "Invalid Response");
    return false;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "There are " << TsArrayGetCount(items) << " entitlement responses";
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    auto item = as<TsDictionaryRef>(TsArrayGetValueAtIndex(items, i));
    if (!item) {
      HVU_LOG(fLogger, kError, "Invalid Entitlement Response");
      break;
    }
    EntitlementStatus code = getEntitlementStatus(item, "entitlement-status");
    std::optional<std::string> name = getEntitlementName(item, "entitlement-name");
    if (!name) {
      HVU_LOG(fLogger, kError, "Invalid Entitlement Name");
      break;
    }
    each(*name, entitlementTypeFromWireName(*name), code);
  }
  return true;
}

bool HTTPEntitlementQueryModel::parseGetEntitlementResponse(ParsedEntitlementResponses& out,
                                                            TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  out.getEntitlement.first = status;
  EntitlementResults results;
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Entitlement Response parsing due to status");
    out.getEntitlement.second = results;
    return true;
  }
  bool walked =
      walkEntitlementItems(answer, [&](const std::string& name, _EntitlementType type, EntitlementStatus code) {
        results.setResultAndStatus(type, resultForEntitlementStatus(name, type, code), code);
      });
  if (!walked) return false;
  out.getEntitlement.second = results;
  return true;
}

bool HTTPEntitlementQueryModel::parseSetEntitlementResponse(ParsedEntitlementResponses& out,
                                                            TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  out.setEntitlement.first = status;
  auto results = std::make_shared<SetEntitlementResults>();
  results->serverStatus = status;
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Entitlement Response parsing due to status");
    out.setEntitlement.second = results;
    return true;
  }
  bool walked =
      walkEntitlementItems(answer, [&](const std::string& name, _EntitlementType type, EntitlementStatus code) {
        results->answered.add(type);
        if (type != kEntitlementNone) results->statuses[type] = code;
        updateEntitlementResult(out, name, type, code);
        if (type != kEntitlementNone) results->results[type] = out.getEntitlement.second->getResult(type);
      });
  if (!walked) return false;
  out.setEntitlement.second = results;
  return true;
}

bool HTTPEntitlementQueryModel::parsePhoneNumberResponse(ParsedEntitlementResponses& out,
                                                         TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  out.getPhoneNumber.first = status;
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Get Phone Number parsing due to status");
    out.getPhoneNumber.second = PhoneNumberResponse{};
    return true;
  }
  auto number = as<TsStringRef>(TsDictionaryGetValueForKey(answer, "phone-number"));
  if (!number) {
    HVU_LOG(fLogger, kError, "Invalid Phone Number");
    return false;
  }
  auto signature = as<TsStringRef>(TsDictionaryGetValueForKey(answer, "signature"));
  if (!signature) {
    HVU_LOG(fLogger, kError, "Invalid signature");
    return false;
  }
  auto imsi = as<TsStringRef>(TsDictionaryGetValueForKey(answer, "imsi"));
  if (imsi && TsStringGetLength(imsi) == 0) {
    HVU_LOG(fLogger, kError, "IMSI key is present with no value");
    return false;
  }
  PhoneNumberResponse response{std::string(TsStringGetView(number)), std::string(TsStringGetView(signature)),
                               imsi ? std::string(TsStringGetView(imsi)) : std::string()};
  HVU_LOG_STREAM(fLogger, kInfo) << "Phone number has length: " << response.phoneNumber.size()
                                 << ", signature has length: " << response.signature.size();
  if (response.phoneNumber.empty() || response.signature.empty()) return false;
  out.getPhoneNumber.second = std::move(response);
  return true;
}

bool HTTPEntitlementQueryModel::parseUpdatePushTokenResponse(ParsedEntitlementResponses& out,
                                                             TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  out.updatePushToken = {status, status == kStatusSuccess};
  return true;
}

bool HTTPEntitlementQueryModel::parseVVMAccountStatusResponse(ParsedEntitlementResponses& out,
                                                              TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) return false;
  out.getVVMAccountStatus.first = status;
  auto payloads = as<TsArrayRef>(TsDictionaryGetValueForKey(answer, "command-payloads"));
  if (status != kStatusSuccess || !payloads) return false;
  std::map<VVMNotificationType, std::string> pairs;
  TsArrayApply(payloads, [&](TsTypeRef member) {
    auto dict = as<TsDictionaryRef>(member);
    auto command = as<TsStringRef>(TsDictionaryGetValueForKey(dict, "command"));
    auto payload = as<TsStringRef>(TsDictionaryGetValueForKey(dict, "payload"));
    if (!command || !payload) return;
    VVMNotificationType type = getVVMNotificationType(std::string(TsStringGetView(command)));
    if (type == kVVMNotificationUnknown) return;
    pairs.emplace(type, std::string(TsStringGetView(payload)));  // the first payload of a command stays
  });
  if (pairs.empty()) return false;
  out.getVVMAccountStatus.second = std::move(pairs);
  return true;
}

bool HTTPEntitlementQueryModel::parseAuthenticationResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer,
                                                            TsDictionaryRef request) const {
  AuthenticationResponse response;
  auto finish = [&](bool valid) {
    response.valid = valid;
    out.authentication.second = std::move(response);
    return valid;
  };
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return finish(false);
  }
  out.authentication.first = status;
  if (status == kStatusServiceTokenExpired) {
    event::service_token_expired_kw(textOf(TsDictionaryGetValueForKey(request, "service-token")));
  } else if (status != kStatusSuccess && status != kStatusAuthChallenge) {
    HVU_LOG(fLogger, kError, "Skipping parsing Get Authentication Response");
    return finish(false);
  }
  if (TsTypeRef challenge = TsDictionaryGetValueForKey(answer, "challenge")) {
    auto text = as<TsStringRef>(challenge);
    if (!text) {
      HVU_LOG(fLogger, kError, "Invalid challenge");
      return finish(false);
    }
    response.challenge = std::string(TsStringGetView(text));
    HVU_LOG(fLogger, kInfo, "Found a challenge");
    return finish(true);
  }
  if (TsTypeRef token = TsDictionaryGetValueForKey(answer, "token")) {
    auto text = as<TsStringRef>(token);
    if (!text) {
      HVU_LOG(fLogger, kError, "Invalid Token");
      return finish(false);
    }
    HVU_LOG(fLogger, kInfo, "Found a valid token");
    response.token = std::string(TsStringGetView(text));
  } else {
    HVU_LOG(fLogger, kInfo, "No token");
  }
  if (TsTypeRef appToken = TsDictionaryGetValueForKey(answer, "app-token")) {
    response.appToken = textOf(appToken);
  } else {
    HVU_LOG(fLogger, kInfo, "No app token");
  }
  AuthenticationResponseData details;
  auto value = [&](const char* key) { return TsDictionaryGetValueForKey(answer, key); };
  details.serviceTokens = fServiceTokensDecoder(value("service-tokens"), "service-tokens");
  details.subscriberIds = fSubscriberIdsDecoder(value("subscriber-ids"), "subscriber-ids");
  details.authType = fAuthTypeDecoder(value("connectivity-auth-type"), "connectivity-auth-type");
  details.msChap = fMSChapCredentialsDecoder(value("mschap-credentials"), "mschap-credentials");
  details.gateway = fGatewayAddressDecoder(value("gateway-address"), "gateway-address");
  details.certificateInfo = fCertificateInfoDecoder(value("certificate-info"), "certificate-info");
  response.details = std::move(details);
  return finish(true);
}

StatusAndPayload<PushNotificationResults> HTTPEntitlementQueryModel::parsePushNotificationResponse(
    TsDictionaryRef answer) const {
  StatusAndPayload<PushNotificationResults> out;
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return out;
  }
  out.first = status;
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Entitlement Response parsing due to status");
    return out;
  }
  auto items = as<TsArrayRef>(TsDictionaryGetValueForKey(answer, "notifications-response"));
  if (!items) {
    HVU_LOG(fLogger, kError, "Invalid Response");
    return out;
  }
  out.second.emplace();
  HVU_LOG_STREAM(fLogger, kInfo) << "There are " << TsArrayGetCount(items) << " notification-responses";
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    auto item = as<TsDictionaryRef>(TsArrayGetValueAtIndex(items, i));
    if (!item) {
      HVU_LOG(fLogger, kError, "Invalid Entitlement Response");
      break;
    }
    EntitlementStatus code = getEntitlementStatus(item, "notification-status");
    std::optional<std::string> name = getEntitlementName(item, "notification-name");
    if (!name) {
      HVU_LOG(fLogger, kError, "Invalid Push Notification Name");
      break;
    }
    (*out.second)[entitlementTypeFromWireName(*name)] = pushNotificationResultForStatus(code);
  }
  return out;
}

StatusAndPayload<PushNotificationResults> HTTPEntitlementQueryModel::parseEnablePushNotificationResponse(
    TsDictionaryRef answer) const {
  return parsePushNotificationResponse(answer);
}

StatusAndPayload<PushNotificationResults> HTTPEntitlementQueryModel::parseDisablePushNotificationResponse(
    TsDictionaryRef answer) const {
  return parsePushNotificationResponse(answer);
}

bool HTTPEntitlementQueryModel::parseDate(TsDictionaryRef dict, const std::string& key, double& out) const {
  auto text = as<TsStringRef>(TsDictionaryGetValueForKey(dict, key));
  if (!text) {
    HVU_LOG(fLogger, kInfo, "Unable to parse date since it is not a string");
    return false;
  }
  std::optional<double> at = fDateFormatter.absoluteTimeFromString(TsStringGetView(text));
  if (!at) {
    HVU_LOG_STREAM(fLogger, kInfo) << "Failed to parse date for key " << key;
    return false;
  }
  if (*at == 0) return false;  // the epoch itself stands for no date
  out = *at;
  return true;
}

namespace {

// An exact 32-bit number; none for any other value.
std::optional<int32_t> exactInt32(TsTypeRef value) {
  int32_t out = 0;
  auto number = as<TsNumberRef>(value);
  if (!number || !TsNumberGetInt32(number, &out)) return std::nullopt;
  return out;
}

// Reads the counts present in `item` into `record`; true when at least one was.
bool readCounts(TsDictionaryRef item, std::initializer_list<std::pair<const char*, int32_t*>> counts) {
  bool any = false;
  for (const auto& [key, field] : counts) {
    if (std::optional<int32_t> value = exactInt32(TsDictionaryGetValueForKey(item, key))) {
      *field = *value;
      any = true;
    }
  }
  return any;
}

template <typename Record>
void lowerOldest(double& oldest, const std::map<int32_t, Record>& usage) {
  for (const auto& [category, record] : usage) {
    if (record.timestamp != 0 && (oldest == 0 || record.timestamp < oldest)) oldest = record.timestamp;
  }
}

}  // namespace

TsDictionaryRef HTTPEntitlementQueryModel::readUsageItemHead(TsTypeRef item, const char* kind, bool logsCategory,
                                                             double& timestamp, int32_t& category) const {
  auto dict = as<TsDictionaryRef>(item);
  if (!dict) return nullptr;
  if (!parseDate(dict, "timestamp", timestamp)) {
    HVU_LOG_STREAM(fLogger, kInfo) << "Invalid " << kind << " usage information, missing timestamp, skipping parsing";
    return nullptr;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Received " << kind << " usage information";
  std::optional<int32_t> id = exactInt32(TsDictionaryGetValueForKey(dict, "category-id"));
  if (!id || *id <= 0) {
    if (logsCategory) HVU_LOG_STREAM(fLogger, kInfo) << kind << " usage category not present or invalid";
    return nullptr;
  }
  category = *id;
  return dict;
}

bool HTTPEntitlementQueryModel::parseVoiceUsageItem(TsTypeRef item, UsageRecord& record, int32_t& category) const {
  TsDictionaryRef dict = readUsageItemHead(item, "voice", true, record.timestamp, category);
  if (!dict) return false;
  return readCounts(dict, {{"voice-capacity", &record.capacity}, {"voice-used", &record.used}});
}

bool HTTPEntitlementQueryModel::parseDataUsageItem(TsTypeRef item, DataUsageRecord& record, int32_t& category) const {
  if (!as<TsDictionaryRef>(item)) {
    HVU_LOG(fLogger, kInfo, "One of the data usage array's is invalid, skipping parsing");
    return false;
  }
  TsDictionaryRef dict = readUsageItemHead(item, "data", true, record.timestamp, category);
  if (!dict) return false;
  bool ok = readCounts(dict, {{"data-capacity", &record.capacity}, {"data-used", &record.used}});
  TsTypeRef alert = TsDictionaryGetValueForKey(dict, "use-for-alert");
  double number = 0;
  if (auto flag = as<TsBooleanRef>(alert)) {
    record.useForAlert = TsBooleanGetValue(flag);
  } else if (auto value = as<TsNumberRef>(alert); value && TsNumberGetDouble(value, &number)) {
    record.useForAlert = number != 0;
  } else {
    HVU_LOG(fLogger, kWarning, "unable to parse use-for-alert info");
  }
  return ok;
}

bool HTTPEntitlementQueryModel::parseMessageUsageItem(TsTypeRef item, MessageUsageRecord& record,
                                                      int32_t& category) const {
  TsDictionaryRef dict = readUsageItemHead(item, "message", false, record.timestamp, category);
  if (!dict) return false;
  return readCounts(dict, {{"mo-sms", &record.moSms},
                           {"mt-sms", &record.mtSms},
                           {"total-sms", &record.totalSms},
                           {"sms-capacity", &record.smsCapacity},
                           {"mo-mms", &record.moMms},
                           {"mt-mms", &record.mtMms},
                           {"total-mms", &record.totalMms},
                           {"mms-capacity", &record.mmsCapacity}});
}

namespace {

template <typename Record, typename Reader>
bool readUsageList(const hvu::StaticLogger& logger, TsDictionaryRef usageInfo, const char* key,
                   std::map<int32_t, Record>& out, Reader read) {
  auto list = as<TsArrayRef>(TsDictionaryGetValueForKey(usageInfo, key));
  if (!list) {
    HVU_LOG_STREAM(logger, kInfo) << "Received invalid " << key << " usage information/array, skipping parsing";
    return false;
  }
  for (TsIndex i = 0; i < TsArrayGetCount(list); ++i) {
    Record record;
    int32_t category = 0;
    if (!read(TsArrayGetValueAtIndex(list, i), record, category)) return false;
    out.emplace(category, record);  // a category already there keeps its first item
  }
  return true;
}

}  // namespace

bool HTTPEntitlementQueryModel::parseVoiceUsage(TsDictionaryRef usageInfo, std::map<int32_t, UsageRecord>& out) const {
  return readUsageList(fLogger, usageInfo, "voice", out, [this](TsTypeRef item, UsageRecord& r, int32_t& c) {
    return parseVoiceUsageItem(item, r, c);
  });
}

bool HTTPEntitlementQueryModel::parseDataUsage(TsDictionaryRef usageInfo,
                                               std::map<int32_t, DataUsageRecord>& out) const {
  return readUsageList(fLogger, usageInfo, "data", out, [this](TsTypeRef item, DataUsageRecord& r, int32_t& c) {
    return parseDataUsageItem(item, r, c);
  });
}

bool HTTPEntitlementQueryModel::parseMessageUsage(TsDictionaryRef usageInfo,
                                                  std::map<int32_t, MessageUsageRecord>& out) const {
  return readUsageList(fLogger, usageInfo, "message", out,
                       [this](TsTypeRef item, MessageUsageRecord& r, int32_t& c) {
                         return parseMessageUsageItem(item, r, c);
                       });
}

bool HTTPEntitlementQueryModel::parseSubscriptionStatus(TsDictionaryRef category, std::string& status,
                                                        std::string& planType) const {
  auto text = as<TsStringRef>(TsDictionaryGetValueForKey(category, "subscription-status"));
  if (!text) {
    HVU_LOG(fLogger, kInfo, "Subscription status is invalid");
    return false;
  }
  if (TsStringGetLength(text) == 0) {
    HVU_LOG(fLogger, kInfo, "Received an empty value for subscription status");
    return false;
  }
  status = std::string(TsStringGetView(text));
  HVU_LOG_STREAM(fLogger, kInfo) << "Received subscription status: " << status;
  auto plan = as<TsStringRef>(TsDictionaryGetValueForKey(category, "plan-type"));
  if (!plan) return false;
  planType = std::string(TsStringGetView(plan));
  HVU_LOG_STREAM(fLogger, kInfo) << "Received subscription plan type: " << planType;
  return true;
}

bool HTTPEntitlementQueryModel::parseSubscriptionStatusAndPlanManagement(TsDictionaryRef category,
                                                                         std::string& status, std::string& planType,
                                                                         std::string& planManagementType) const {
  if (!parseSubscriptionStatus(category, status, planType)) return false;
  if (auto text = as<TsStringRef>(TsDictionaryGetValueForKey(category, "plan-mgt-type"))) {
    planManagementType = std::string(TsStringGetView(text));
    HVU_LOG_STREAM(fLogger, kInfo) << "Received subscription plan management type: " << planManagementType;
  } else {
    planManagementType = "unknown-plan-mgt";
  }
  return true;
}

namespace {

TsStringSharedRef platformString(const std::string& text) {
  return TsStringSharedRef::adopt(TsStringCreateWithStdString(text));
}

}  // namespace

bool HTTPEntitlementQueryModel::parseVoiceSubscription(TsDictionaryRef subscriptionInfo,
                                                       SubscriptionAndUsageStatus& out) const {
  auto category = as<TsDictionaryRef>(TsDictionaryGetValueForKey(subscriptionInfo, "voice"));
  if (!category) {
    HVU_LOG(fLogger, kInfo, "Received invalid voice subscription information, skipping parsing");
    return false;
  }
  HVU_LOG(fLogger, kInfo, "Received voice subscription information");
  std::string status;
  std::string plan;
  if (!parseSubscriptionStatus(category, status, plan)) return false;
  if (!out.setVoiceSubscriptionStatus(status)) {
    HVU_LOG(fLogger, kInfo, "Unable to parse voice subscription status");
    return false;
  }
  out.fVoicePlanDescription = platformString(plan);
  return true;
}

bool HTTPEntitlementQueryModel::parseDataSubscription(TsDictionaryRef subscriptionInfo,
                                                      SubscriptionAndUsageStatus& out) const {
  auto category = as<TsDictionaryRef>(TsDictionaryGetValueForKey(subscriptionInfo, "data"));
  if (!category) {
    HVU_LOG(fLogger, kInfo, "Received invalid data subscription information, skipping parsing");
    return false;
  }
  HVU_LOG(fLogger, kInfo, "Received data subscription information");
  std::string status;
  std::string plan;
  std::string management;
  if (!parseSubscriptionStatusAndPlanManagement(category, status, plan, management)) return false;
  if (!out.setDataSubscriptionStatus(status)) {
    HVU_LOG(fLogger, kInfo, "Unable to parse data subscription status");
    return false;
  }
  out.fDataPlanDescription = platformString(plan);
  out.fDataPlanManagementType = platformString(management);
  return true;
}

bool HTTPEntitlementQueryModel::parseMessageSubscription(TsDictionaryRef subscriptionInfo,
                                                         SubscriptionAndUsageStatus& out) const {
  auto category = as<TsDictionaryRef>(TsDictionaryGetValueForKey(subscriptionInfo, "message"));
  if (!category) {
    HVU_LOG(fLogger, kInfo, "Received invalid message subscription information, skipping parsing");
    return false;
  }
  HVU_LOG(fLogger, kInfo, "Received message subscription information");
  std::string status;
  std::string plan;
  if (!parseSubscriptionStatus(category, status, plan)) return false;
  if (!out.setMessageSubscriptionStatus(status)) {
    HVU_LOG(fLogger, kInfo, "Unable to parse message subscription status");
    return false;
  }
  out.fMessagePlanDescription = platformString(plan);
  return true;
}

bool HTTPEntitlementQueryModel::parsePlanType(TsDictionaryRef account, uint8_t& flags) const {
  auto text = as<TsStringRef>(TsDictionaryGetValueForKey(account, "plan-type"));
  if (!text) {
    HVU_LOG(fLogger, kInfo, "subscription does not have valid plan type");
    return false;
  }
  std::string_view plan = TsStringGetView(text);
  if (plan == "bucket") {
    flags |= kDataPlanBucket;
  } else if (plan == "time") {
    flags |= kDataPlanTime;
  } else {
    HVU_LOG(fLogger, kInfo, "invalid data plan type");
    return false;
  }
  return true;
}

bool HTTPEntitlementQueryModel::parseAccountInfo(TsDictionaryRef subscriptionInfo,
                                                 SubscriptionAndUsageStatus& out) const {
  auto account = as<TsDictionaryRef>(TsDictionaryGetValueForKey(subscriptionInfo, "account-info"));
  if (!account) {
    HVU_LOG(fLogger, kInfo, "Received invalid account subscription information, skipping parsing");
    return false;
  }
  HVU_LOG(fLogger, kInfo, "Received account subscription information");
  auto option = [&](const char* key, uint8_t yes, uint8_t no) {
    TsTypeRef value = TsDictionaryGetValueForKey(account, key);
    if (auto text = as<TsStringRef>(value)) {
      std::string_view answer = TsStringGetView(text);
      if (answer == "yes") {
        out.fDataPlanFlags |= yes;
      } else if (answer == "no") {
        out.fDataPlanFlags |= no;
      } else {
        HVU_LOG_STREAM(fLogger, kWarning) << key << " has invalid string";
      }
    } else if (auto flag = as<TsBooleanRef>(value)) {
      out.fDataPlanFlags |= TsBooleanGetValue(flag) ? yes : no;
    } else {
      HVU_LOG_STREAM(fLogger, kWarning) << "unable to parse " << key << " info";
    }
  };
  option("stacking", kDataPlanStackingYes, kDataPlanStackingNo);
  option("auto-renew", kDataPlanAutoRenewYes, kDataPlanAutoRenewNo);
  parsePlanType(account, out.fDataPlanFlags);  // its outcome does not change the result
  double start = 0;
  double end = 0;
  if (parseDate(account, "billing-cycle-start-date", start) && parseDate(account, "billing-cycle-end-date", end)) {
    out.fBillingCycleStartTime = start;
    out.fBillingCycleEndTime = end;
    // Whole seconds: the pattern has no finer field, and %g would round them.
    HVU_LOG(fLogger, kInfo, "Received billing start time: %.0f and billing end time: %.0f", start, end);
  }
  return true;
}

bool HTTPEntitlementQueryModel::parseSubscriptionAndUsageResponse(ParsedEntitlementResponses& out,
                                                                  TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  out.getSubscriptionAndUsageStatus.first = status;
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Subscription / UsageStatus parsing due to non success status");
    return true;
  }
  auto response = as<TsDictionaryRef>(TsDictionaryGetValueForKey(answer, "account-info-response"));
  if (!response) {
    HVU_LOG(fLogger, kInfo, "Subscription / Usage response is missing kAccountInfoResponse, skipping parsing");
    return false;
  }
  SubscriptionAndUsageStatus subscription;
  SubscriptionAndUsageStatus usage;
  if (auto info = as<TsDictionaryRef>(TsDictionaryGetValueForKey(response, "usage-info")); !info) {
    HVU_LOG(fLogger, kInfo, "UsageStatus information is not present");
  } else {
    // All three run, whatever the others gave.
    const bool voice = parseVoiceUsage(info, usage.fVoiceUsage);
    const bool data = parseDataUsage(info, usage.fDataUsage);
    const bool message = parseMessageUsage(info, usage.fMessageUsage);
    if (voice || data || message) {
      // Midnight UTC of today on the wall clock: absolute time starts at a midnight.
      usage.fUpdateTime = std::floor(TsAbsoluteTimeGetCurrent() / 86400.0) * 86400.0;
      lowerOldest(subscription.fOldestUsageTimestamp, usage.fVoiceUsage);
      lowerOldest(subscription.fOldestUsageTimestamp, usage.fDataUsage);
      lowerOldest(subscription.fOldestUsageTimestamp, usage.fMessageUsage);
      usage.markUsagePresent();
      subscription.markSubscriptionPresent();
    }
  }
  if (auto info = as<TsDictionaryRef>(TsDictionaryGetValueForKey(response, "subscription-info")); !info) {
    HVU_LOG(fLogger, kInfo, "Subscription information is not present");
  } else {
    const bool voice = parseVoiceSubscription(info, subscription);
    const bool data = parseDataSubscription(info, subscription);
    const bool message = parseMessageSubscription(info, subscription);
    const bool account = parseAccountInfo(info, subscription);
    if (voice || data || message || account) subscription.markSubscriptionPresent();
  }
  if (!usage.fUsagePresent && !subscription.fSubscriptionPresent) return false;
  out.getSubscriptionAndUsageStatus.second = std::make_shared<SubscriptionAndUsageStatus>(subscription, usage);
  return true;
}

bool HTTPEntitlementQueryModel::parseGetProvisioningResponse(ParsedEntitlementResponses& out,
                                                             TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  auto results = std::make_shared<GetProvisioningResults>();
  results->serverStatus = status;
  out.getProvisioning = {status, results};
  if (status != kStatusSuccess) {
    if (status == kStatusMaxDevicesReached) HVU_LOG(fLogger, kInfo, "max number of devices reached");
    HVU_LOG(fLogger, kError, "Skipping Entitlement Response parsing due to status");
    return true;
  }
  auto elements = as<TsArrayRef>(TsDictionaryGetValueForKey(answer, "provisioning-elements"));
  if (!elements) {
    HVU_LOG(fLogger, kError, "Invalid Response - no or incorrect 'provisioning-elements'");
    return false;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "There are " << TsArrayGetCount(elements) << " provisioning-elements responses";
  for (TsIndex i = 0; i < TsArrayGetCount(elements); ++i) {
    auto element = as<TsDictionaryRef>(TsArrayGetValueAtIndex(elements, i));
    if (!element) {
      HVU_LOG(fLogger, kError, "Invalid provisioning-element format - skipped");
      continue;
    }
    EntitlementStatus code = getEntitlementStatus(element, "status");
    std::optional<std::string> name = getEntitlementName(element, "name");
    if (!name) {
      HVU_LOG(fLogger, kError, "Invalid Entitlement Name - skipped");
      continue;
    }
    const _EntitlementType type = entitlementTypeFromWireName(*name);
    ProvisioningResponseRecord record;
    if (updateEntitlementResult(out, *name, type, code)) {
      HVU_LOG(fLogger, kInfo, "Extracting data of IMS Credential");
      TsTypeRef data = TsDictionaryGetValueForKey(element, "data");
      if (!data) {
        HVU_LOG(fLogger, kError, "No provisioning data - skipped");
      } else if (auto list = as<TsArrayRef>(data); !list) {
        HVU_LOG(fLogger, kError, "Invalid provisioning data format - skipped");
      } else {
        HVU_LOG_STREAM(fLogger, kInfo) << "There are " << TsArrayGetCount(list) << " provisioning-data responses";
        TsArrayApply(list, [&](TsTypeRef member) {
          auto dict = as<TsDictionaryRef>(member);
          if (!dict) {
            HVU_LOG(fLogger, kError, "IMS Credential is not a dictionary");
            return;
          }
          auto read = [&](const char* key) -> std::optional<std::string> {
            TsTypeRef value = TsDictionaryGetValueForKey(dict, key);
            if (!value) return std::nullopt;
            return objectValueToString(value);
          };
          KeswoldIMSCredential credential;
          credential.csr = read("CSR");
          credential.sipRegistrationUri = read("sip-reg-uri");
          credential.apn = read("apn");
          credential.sipUsername = read("sip-username");
          credential.sipPassword = read("sip-password");
          credential.imsi = read("imsi");
          credential.publicIdentity = read("public-id");
          credential.proxyAddress = read(kPcscfAddressKey);
          if (!record.credentials) record.credentials.emplace();
          record.credentials->push_back(std::move(credential));
        });
      }
    }
    // The management page is kept whatever the result: it is where the user fixes a refusal.
    TsTypeRef url = TsDictionaryGetValueForKey(element, "service-mgmt-url");
    TsTypeRef postData = TsDictionaryGetValueForKey(element, "service-mgmt-url-postdata");
    if (url) {
      record.serviceManagement.emplace(objectValueToString(url), std::nullopt);
      if (postData) record.serviceManagement->second = objectValueToString(postData);
    }
    if (!url || !postData) HVU_LOG(fLogger, kError, "No service-mgmt-url data");
    HVU_LOG_STREAM(fLogger, kInfo) << "Adding GetProvisioning response for " << asString(type);
    if (!results->records) results->records.emplace();
    if (!results->statuses) results->statuses.emplace();
    (*results->records)[type] = std::move(record);
    (*results->statuses)[type] = code;
  }
  return true;
}

bool HTTPEntitlementQueryModel::parseSetProvisioningResponse(ParsedEntitlementResponses& out,
                                                             TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  auto results = std::make_shared<SetProvisioningResults>();
  results->serverStatus = status;
  out.setProvisioning = {status, results};
  if (status != kStatusSuccess) {
    if (status == kStatusMaxDevicesReached) HVU_LOG(fLogger, kInfo, "max number of devices reached");
    HVU_LOG(fLogger, kError, "Skipping Entitlement Response parsing due to status");
    return true;
  }
  auto items = as<TsArrayRef>(TsDictionaryGetValueForKey(answer, "provisioning-response"));
  if (!items) {
    HVU_LOG(fLogger, kError, "Invalid Response - no or incorrect 'provisioning-response'");
    return false;
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "There are " << TsArrayGetCount(items) << " provisioning-response(s)";
  const bool relayPrimary = getProductConfiguration().fIsPrimaryDevice;
  for (TsIndex i = 0; i < TsArrayGetCount(items); ++i) {
    auto item = as<TsDictionaryRef>(TsArrayGetValueAtIndex(items, i));
    if (!item) {
      HVU_LOG(fLogger, kError, "Invalid provisioning-response format");
      continue;
    }
    EntitlementStatus code = getEntitlementStatus(item, "status");
    if (code == kEntitlementStatusInvalid) {
      EntitlementStatus alternative = getEntitlementStatus(item, "provisioning-status");
      if (alternative != kEntitlementStatusInvalid) {
        code = alternative;
        HVU_LOG(fLogger, kError, "Alternative Provisioning Status used");
      }
    }
    std::optional<std::string> name = getEntitlementName(item, "name");
    if (!name) {
      name = getEntitlementName(item, "provisioning-name");
      if (name) HVU_LOG(fLogger, kError, "Alternative Provisioning Name used");
    }
    if (!name) {
      HVU_LOG(fLogger, kError, "Invalid Entitlement Name");
      continue;
    }
    const _EntitlementType type = entitlementTypeFromWireName(*name);
    // The relay's primary keeps its own results; it only needs the issued identities.
    const bool extract = relayPrimary || updateEntitlementResult(out, *name, type, code);
    CertificateProvisioningInfo info;
    if (extract) {
      HVU_LOG(fLogger, kInfo, "Extracting data of certificate");
      auto read = [&](const char* key, const char* missing) -> std::optional<std::string> {
        auto text = as<TsStringRef>(TsDictionaryGetValueForKey(item, key));
        if (!text) {
          HVU_LOG(fLogger, kInfo, "%s", missing);
          return std::nullopt;
        }
        return std::string(TsStringGetView(text));
      };
      info.certificate = read("certificate", "No provisioning certificate");
      info.gatewayLocalId = read("gateway-local-id", "No provisioning gateway-local-id");
      info.imsPrivateIdentity = read("ims-private-identity", "No ims-private-identity");
      info.imsPublicIdentity = read("ims-public-identity", "No ims-public-identity");
    }
    if (!results->certificates) results->certificates.emplace();
    if (!results->statuses) results->statuses.emplace();
    (*results->certificates)[type] = std::move(info);
    (*results->statuses)[type] = code;
  }
  return true;
}

bool HTTPEntitlementQueryModel::parsePhoneServicesAccountStatusResponse(ParsedEntitlementResponses& out,
                                                                        TsDictionaryRef answer) const {
  int32_t status = 0;
  if (!parseStatus(answer, status)) {
    HVU_LOG(fLogger, kError, "Invalid Response Status");
    return false;
  }
  auto result = std::make_shared<GetPSASResult>();
  result->serverStatus = status;
  out.getPhoneServicesAccountStatus = {status, result};
  if (status != kStatusSuccess) {
    HVU_LOG(fLogger, kError, "Skipping Get Emergency Address Response parsing due to status");
    return true;
  }
  // Exact 32-bit values only, as every number read here.
  auto integer = [&](const char* key) -> std::optional<int32_t> {
    int32_t value = 0;
    auto number = as<TsNumberRef>(TsDictionaryGetValueForKey(answer, key));
    if (!number || !TsNumberGetInt32(number, &value)) return std::nullopt;
    return value;
  };
  std::optional<int32_t> address = integer("address-status");
  if (!address) {
    HVU_LOG(fLogger, kError, "Invalid Response: no address status");
    return false;
  }
  std::optional<int32_t> tc = integer("tc-status");
  if (!tc) {
    HVU_LOG(fLogger, kError, "Invalid Response: no TC status");
    return false;
  }
  std::optional<int32_t> provisioning = integer("provisioning-status");
  if (!provisioning) {
    HVU_LOG(fLogger, kError, "provisioning-status not present");
    provisioning = static_cast<int32_t>(RegisteredProvisioningStatus::kNotRequired);
  }
  HVU_LOG_STREAM(fLogger, kInfo) << "Received address Status of: " << *address << ", TC status: " << *tc
                                 << ", Provisioning status: " << *provisioning;
  if (TsTypeRef url = TsDictionaryGetValueForKey(answer, "address-update-url")) {
    result->addressUpdateUrl = objectValueToString(url);
  }
  if (TsTypeRef postData = TsDictionaryGetValueForKey(answer, "address-update-url-post-data")) {
    result->addressUpdateUrlPostData = objectValueToString(postData);
  }
  // Only a value above the known ones is replaced; one below them is kept as the server sent it.
  auto checked = [&](int32_t value, const char* text) {
    if (value <= 3) return value;
    HVU_LOG_STREAM(fLogger, kError) << text << value;
    return -1;
  };
  result->addressStatus =
      static_cast<RegisteredLocationStatus>(checked(*address, "Invalid emergency address status with "));
  result->tcStatus = static_cast<RegisteredTcStatus>(checked(*tc, "Invalid TC status with "));
  result->provisioningStatus =
      static_cast<RegisteredProvisioningStatus>(checked(*provisioning, "Invalid Provisioining status with "));
  if (TsTypeRef reference = TsDictionaryGetValueForKey(answer, "address-ref-id")) {
    result->addressReferenceId = objectValueToString(reference);
    TsTypeRef expiry = TsDictionaryGetValueForKey(answer, "address-ref-id-expiry");
    result->addressReferenceIdExpiry = expiry ? objectValueToString(expiry) : std::string();
  }
  return true;
}

bool HTTPEntitlementQueryModel::parseResponse(const std::vector<uint8_t>& body, ParsedEntitlementResponses& out) {
  HVU_LOG_STREAM(fLogger, kInfo) << "Received " << body.size() << " bytes of data";
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  TsTypeSharedRef parsed = lx::createWithJSONData(text);
  // The body is logged as read, credentials masked; text that does not parse is not echoed, as
  // it could hold them in clear.
  if (parsed) {
    HVU_LOG_STREAM(fLogger, kInfo) << "JSON Response: "
                                   << lx::createJSONData(copyMaskedForLog(parsed.get()).get()).value_or("");
  } else {
    HVU_LOG_STREAM(fLogger, kInfo) << "JSON Response: (" << body.size() << " bytes that do not parse)";
  }
  auto answers = as<TsArrayRef>(parsed.get());
  if (!answers) {
    HVU_LOG(fLogger, kError, "Invalid JSON response");
    return false;
  }
  const TsIndex count = TsArrayGetCount(answers);
  if (count == 0) {
    HVU_LOG(fLogger, kError, "Empty JSON response");
    return false;
  }
  HVU_LOG(fLogger, kInfo, "Received %lu Response%s", static_cast<unsigned long>(count), count > 1 ? "s" : "");

  // The members carry no order: the exchange counts as parsed when any answer that reached a
  // parser was valid, or when every paired answer was one that needs no parsing.
  bool anyValid = false;
  bool anyParsed = false;
  bool anySkipped = false;
  for (TsIndex i = 0; i < count; ++i) {
    auto answer = as<TsDictionaryRef>(TsArrayGetValueAtIndex(answers, i));
    if (!answer) {
      HVU_LOG(fLogger, kError, "Invalid action response, skipping");
      continue;
    }
    ResponseElementRef response = SubscriberResponseTransactionElement::responseWithInfo(answer);
    HVU_LOG_STREAM(fLogger, kInfo) << "response: " << response->description();
    HVU_LOG_STREAM(fLogger, kInfo) << "fRequests: " << describeRequests();
    std::optional<int32_t> identifier = response->identifier();
    if (!identifier) {
      HVU_LOG(fLogger, kError, "Response identifier is not a number");
      continue;
    }
    auto found = fRequests.find(*identifier);
    if (found == fRequests.end()) {
      HVU_LOG_STREAM(fLogger, kError) << "Unable to find matching request for response " << *identifier;
      continue;
    }
    const RequestElementRef& request = found->second;
    const std::string action = request->action();
    response->setAction(action);
    TsDictionaryRef info = response->info();

    std::optional<bool> valid;  // none: no parser for the action
    const char* failure = nullptr;
    if (action == "getEntitlement") {
      valid = parseGetEntitlementResponse(out, info), failure = "Invalid GetEntitlement Response";
    } else if (action == "setEntitlement") {
      valid = parseSetEntitlementResponse(out, info), failure = "Invalid SetEntitlement Response";
    } else if (action == "getSubscriptionAndUsageStatus") {
      valid = parseSubscriptionAndUsageResponse(out, info), failure = "Invalid GetUsageStatus Response";
    } else if (action == "updatePushToken") {
      valid = parseUpdatePushTokenResponse(out, info), failure = "Invalid UpdatePushToken Response";
    } else if (action == "getPhoneNumber") {
      valid = parsePhoneNumberResponse(out, info), failure = "Invalid GetPhoneNumber Response";
    } else if (action == "getProvisioning") {
      valid = parseGetProvisioningResponse(out, info), failure = "Invalid GetProvisioning Response";
    } else if (action == "setProvisioning") {
      valid = parseSetProvisioningResponse(out, info), failure = "Invalid SetProvisioning Response";
    } else if (action == "getPhoneServicesAccountStatus") {
      valid = parsePhoneServicesAccountStatusResponse(out, info),
      failure = "Invalid GetPhoneServicesAccountStatus Response";
    } else if (action == "enablePushNotification" || action == "disablePushNotification") {
      const bool enable = action == "enablePushNotification";
      auto& field = enable ? out.enablePushNotification : out.disablePushNotification;
      field = enable ? parseEnablePushNotificationResponse(info) : parseDisablePushNotificationResponse(info);
      valid = field.second.has_value();
      failure = enable ? "Invalid EnablePushNotification Response" : "Invalid DisablePushNotification Response";
      if (*valid) {
        HVU_LOG(fLogger, kInfo, "%s",
                enable ? "Got a valid enable push notification response"
                       : "Got a valid disable push notification response");
      }
    } else if (action == "getAuthentication" || action == "postChallenge") {
      valid = parseAuthenticationResponse(out, info, request->info()), failure = "Invalid Authentication Response";
    } else if (action == "getVVMAccountStatus") {
      valid = parseVVMAccountStatusResponse(out, info), failure = "Invalid GetVVMAccountStatus Response";
    }
    if (!valid) {
      HVU_LOG(fLogger, kInfo, "Skipping unknown action");
      anySkipped = true;
      continue;
    }
    anyParsed = true;
    if (*valid) {
      anyValid = true;
    } else {
      HVU_LOG(fLogger, kError, "%s", failure);
    }
  }
  const bool result = anyValid || (!anyParsed && anySkipped);
  HVU_LOG_STREAM(fLogger, kInfo) << "Entitlement Response was" << (result ? "" : " not") << " successfully initialized";
  return result;
}

}  // namespace entitlements
