#include "entitlements/EntitlementTypes.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include <boost/optional.hpp>

#include "Platform/libhvutil/LogMessageBuffer.h"

namespace {

using namespace entitlements;

struct TypeNames {
  const char* configName;
  const char* displayName;
  const char* clientKey;
};

// Types -1..14, in order.
constexpr TypeNames kTypeNames[] = {
    {"", "None", nullptr},
    {"PhoneNumber", "Phone Number", nullptr},
    {"SubscriptionUsageStatus", "SubscriptionAndUsageStatus", nullptr},
    {"Vistacall", "VistacallOverCellular", kHvCarrierEntitlementKeyVistacall},
    {"Tethering", "Tethering", kHvCarrierEntitlementKeyTethering},
    {"UpdatePushToken", "Update Push Token", nullptr},
    {"AuthOnly", "Perform Auth-Only", nullptr},
    {"Agent", "Agent", kHvCarrierEntitlementKeyLTE},
    {"VoWiFi", "VoWiFi", kHvCarrierEntitlementKeyVoWiFi},
    {"Keswold", "Keswold", kHvCarrierEntitlementKeyKeswold},
    {"VVM", "VVM", nullptr},
    {"Service-1", "Service1", nullptr},
    {"Service-2", "Service2", nullptr},
    {"UnsupportedService", "UnsupportedService", nullptr},
    {"UnsupportedAction", "UnsupportedAction", nullptr},
    {"", "End", nullptr},
};

const TypeNames* namesOf(int type) {
  if (type < -1 || type > 14) return nullptr;
  return &kTypeNames[type + 1];
}

constexpr const char* kMask = "********";
constexpr const char* kNotPresent = "< Not Present >";

// The label's value: "--" when absent, else a blank and the value.
void writeOptional(std::ostream& out, const std::optional<std::string>& value) {
  if (value) {
    out << ' ' << *value;
  } else {
    out << "--";
  }
}

// A present secret shows as masked, as the MS-CHAP password does.
void writeMasked(std::ostream& out, const std::optional<std::string>& value) { out << (value ? " ********" : "--"); }

void writeList(std::ostream& out, const std::optional<std::vector<std::string>>& list, bool masked) {
  if (!list) {
    out << kNotPresent;
    return;
  }
  out << "{";
  for (const auto& s : *list) out << (masked ? kMask : s.c_str()) << ", ";
  out << "}";
}

template <typename T>
std::string render(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

entitlements::_EntitlementType getEntitlementTypeFromClientKey(TsStringRef key) {
  if (!key) return kEntitlementNone;
  const std::string_view text = TsStringGetView(key);
  for (int type : {2, 3, 6, 7, 8}) {
    if (text == namesOf(type)->clientKey) return static_cast<_EntitlementType>(type);
  }
  return kEntitlementNone;
}

const char* getClientKeyForEntitlementType(int type) {
  const TypeNames* names = namesOf(type);
  return names ? names->clientKey : nullptr;
}

extern "C" const char* GetCarrierEntitlementNameById(int type) { return getClientKeyForEntitlementType(type); }

extern "C" const char* GetCarrierEntitlementResultString(int result) {
  switch (result) {
    case kEntitlementResultForbidden:
      return "kHvCarrierEntitlementResultForbidden";
    case kEntitlementResultAllowed:
      return "kHvCarrierEntitlementResultAllowed";
    case kEntitlementResultProvisioning:
      return "kHvCarrierEntitlementResultProvisioning";
    case kEntitlementResultIncompatible:
      return "kHvCarrierEntitlementResultIncompatible";
    default:
      return "kHvCarrierEntitlementResultUnknown";
  }
}

namespace entitlements {

const char* asString(_EntitlementType type) {
  const TypeNames* names = namesOf(type);
  return names ? names->displayName : "????";
}

const char* asString(EntitlementResult result) {
  switch (result) {
    case kEntitlementResultForbidden:
      return "Forbidden";
    case kEntitlementResultAllowed:
      return "Allowed";
    case kEntitlementResultUnknown:
      return "Unknown";
    case kEntitlementResultRequested:
      return "Requested";
    case kEntitlementResultProvisioning:
      return "Provisioning";
    case kEntitlementResultIncompatible:
      return "Incompatible";
  }
  return "???";
}

const char* asString(EventCause cause) {
  switch (cause) {
    case kRequestCanceled:
      return "RequestCanceled";
    case kRequestFailed:
      return "RequestFailed";
    case kAttemptFailed:
      return "AttemptFailed";
    case kComplete:
      return "Complete";
  }
  return "???";
}

std::string getEntitlementConfigName(_EntitlementType type) {
  const TypeNames* names = namesOf(type);
  return names ? names->configName : "";
}

void forEachEntitlementType(std::function<void(_EntitlementType)> f) {
  for (int t = kEntitlementPhoneNumber; t < kEntitlementEnd; ++t) f(static_cast<_EntitlementType>(t));
}

const std::set<_EntitlementType>& queryableEntitlementTypes() {
  static const std::set<_EntitlementType> types = [] {
    std::set<_EntitlementType> out;
    forEachEntitlementType([&](_EntitlementType t) {
      if (t != kEntitlementVVM) out.insert(t);
    });
    return out;
  }();
  return types;
}

// ---- EntitlementResults

void EntitlementResults::clear() {
  fResults.clear();
  fStatuses.clear();
}

EntitlementResult EntitlementResults::getResult(_EntitlementType type) const {
  auto it = fResults.find(type);
  return it == fResults.end() ? kEntitlementResultUnknown : it->second;
}

std::optional<EntitlementResult> EntitlementResults::findResult(_EntitlementType type) const {
  auto it = fResults.find(type);
  if (it == fResults.end()) return std::nullopt;
  return it->second;
}

std::optional<EntitlementStatus> EntitlementResults::findStatus(_EntitlementType type) const {
  auto it = fStatuses.find(type);
  if (it == fStatuses.end()) return std::nullopt;
  return it->second;
}

void EntitlementResults::setResult(_EntitlementType type, EntitlementResult result) { fResults[type] = result; }

void EntitlementResults::setResultAndStatus(_EntitlementType type, EntitlementResult result,
                                            EntitlementStatus status) {
  fResults[type] = result;
  fStatuses[type] = status;
}

bool EntitlementResults::updateResultWith(const EntitlementResults& other) {
  bool changed = false;
  forEachEntitlementType([&](_EntitlementType t) {
    if (auto result = other.findResult(t)) {
      if (!changed && findResult(t) != result) changed = true;
      fResults[t] = *result;
    }
    if (auto status = other.findStatus(t)) {
      fStatuses[t] = *status;
    } else {
      fStatuses.erase(t);
    }
  });
  return changed;
}

// ---- Records

bool AuthenticationResponseData::operator==(const AuthenticationResponseData& other) const {
  return serviceTokens == other.serviceTokens && authType == other.authType && msChap == other.msChap &&
         gateway == other.gateway && certificateInfo == other.certificateInfo &&
         subscriberIds == other.subscriberIds;
}

bool isValid(const RegisteredLocationStatusRequest& request, bool displayNameRequired) {
  if (request.sipUserName.empty()) return false;
  return !displayNameRequired || !request.displayName.empty();
}

bool isValid(const std::vector<PushTokenChange>& changes) {
  if (changes.empty()) return false;
  for (const auto& c : changes) {
    if (c.type == kEntitlementNone || !c.newPushToken) return false;
  }
  return true;
}

bool isValid(const std::vector<PushTokenEntry>& entries) {
  if (entries.empty()) return false;
  for (const auto& e : entries) {
    if (e.type == kEntitlementNone || !e.pushToken) return false;
  }
  return true;
}

const char* asString(RegisteredLocationStatus status) {
  switch (status) {
    case RegisteredLocationStatus::kUnknown:
      return "RegisteredLocationStatus::kUnknown";
    case RegisteredLocationStatus::kNotAvailable:
      return "RegisteredLocationStatus::kNotAvailable";
    case RegisteredLocationStatus::kAvailable:
      return "RegisteredLocationStatus::kAvailable";
    case RegisteredLocationStatus::kNotRequired:
      return "RegisteredLocationStatus::kNotRequired";
    case RegisteredLocationStatus::kInProgress:
      return "RegisteredLocationStatus::kInProgress";
  }
  return "address status unknown";
}

const char* asString(RegisteredTcStatus status) {
  switch (status) {
    case RegisteredTcStatus::kUnknown:
      return "RegisteredTcStatus::kUnknown";
    case RegisteredTcStatus::kNotAvailable:
      return "RegisteredTcStatus::kNotAvailable";
    case RegisteredTcStatus::kAvailable:
      return "RegisteredTcStatus::kAvailable";
    case RegisteredTcStatus::kNotRequired:
      return "RegisteredTcStatus::kNotRequired";
    case RegisteredTcStatus::kInProgress:
      return "RegisteredTcStatus::kInProgress";
  }
  return "TC status unknown";
}

const char* asString(RegisteredProvisioningStatus status) {
  switch (status) {
    case RegisteredProvisioningStatus::kUnknown:
      return "RegisteredProvisioningStatus::kUnknown";
    case RegisteredProvisioningStatus::kNotProvisioned:
      return "RegisteredProvisioningStatus::kNotProvisioned";
    case RegisteredProvisioningStatus::kProvisioned:
      return "RegisteredProvisioningStatus::kProvisioned";
    case RegisteredProvisioningStatus::kNotRequired:
      return "RegisteredProvisioningStatus::kNotRequired";
    case RegisteredProvisioningStatus::kInProgress:
      return "RegisteredProvisioningStatus::kInProgress";
  }
  return "provisioning status unknown";
}

namespace {
constexpr const char* kVVMNames[] = {"VVM-STATE", "VVM-MBOXUPDATE", "VVM-GREETINGCHANGED", "VVM-SERVERCHANGED"};
}  // namespace

VVMNotificationType getVVMNotificationType(const std::string& name) {
  for (int t = 0; t < 4; ++t) {
    if (name == kVVMNames[t]) return static_cast<VVMNotificationType>(t);
  }
  return kVVMNotificationUnknown;
}

std::string getVVMNotificationName(VVMNotificationType type) {
  if (type < 0 || type > 3) return "";
  return kVVMNames[type];
}

std::string getVVMNotificationShortName(VVMNotificationType type) {
  std::string name = getVVMNotificationName(type);
  if (name.rfind("VVM-", 0) == 0) name.erase(0, 4);
  return name;
}

// ---- Printers

std::ostream& operator<<(std::ostream& out, const EntitlementTypeSet& set) {
  out << "[";
  for (size_t t = 0; t < set.size(); ++t) {
    if (set.test(t)) out << asString(static_cast<_EntitlementType>(t)) << ", ";
  }
  return out << "]";
}

std::ostream& operator<<(std::ostream& out, const EntitlementResults& results) {
  out << "EntitlementResults(";
  forEachEntitlementType([&](_EntitlementType t) {
    auto r = results.findResult(t);
    out << asString(t) << ":" << (r ? asString(*r) : "Unknown") << ", ";
  });
  return out << ")";
}

std::ostream& operator<<(std::ostream& out, const KeswoldIMSCredential& c) {
  out << "[CSR: ";
  writeOptional(out, c.csr);
  out << ", SIP Reg URI: ";
  writeOptional(out, c.sipRegistrationUri);
  out << ", APN: ";
  writeOptional(out, c.apn);
  out << ", SIP Username: ";
  writeOptional(out, c.sipUsername);
  out << ", IMSI: ";
  writeOptional(out, c.imsi);
  out << ", Public ID: ";
  writeOptional(out, c.publicIdentity);
  out << ", Proxy Address: ";
  writeOptional(out, c.proxyAddress);
  return out << "]";
}

std::ostream& operator<<(std::ostream& out, const CertificateProvisioningInfo& info) {
  out << "Cert: ";
  writeOptional(out, info.certificate);
  out << ", gateway-local-id: ";
  writeOptional(out, info.gatewayLocalId);
  out << ", ims-private-identity: ";
  writeOptional(out, info.imsPrivateIdentity);
  out << ", ims-public-identity: ";
  writeOptional(out, info.imsPublicIdentity);
  return out;
}

std::ostream& operator<<(std::ostream& out, const CertificateInfo& info) {
  out << "[DN: ";
  writeOptional(out, info.distinguishedName);
  out << ", Org: ";
  writeOptional(out, info.organization);
  out << ", Dept: ";
  writeOptional(out, info.department);
  out << ", City: ";
  writeOptional(out, info.city);
  out << ", State: ";
  writeOptional(out, info.state);
  out << ", Country: ";
  writeOptional(out, info.country);
  out << ", Email: ";
  writeOptional(out, info.email);
  return out << "]";
}

std::ostream& operator<<(std::ostream& out, const AuthenticationResponseData& d) {
  out << "[Sub ID: ";
  writeOptional(out, d.subId);
  out << ", Service tokens : ";
  writeList(out, d.serviceTokens, true);
  out << ", Subscriber IDs: ";
  writeList(out, d.subscriberIds, false);
  out << ", Auth-type: ";
  writeOptional(out, d.authType);
  out << ", MS Chap: ";
  if (!d.msChap) {
    out << "--";
  } else {
    out << " {";
    for (const auto& m : *d.msChap) {
      out << "[";
      writeOptional(out, m.username);
      out << ", ";
      writeMasked(out, m.password);
      out << "], ";
    }
    out << "}";
  }
  out << ", Gateway: ";
  writeOptional(out, d.gateway);
  out << ", Cert Info: ";
  if (d.certificateInfo) {
    out << *d.certificateInfo;
  } else {
    out << kNotPresent;
  }
  return out << "]";
}

std::string serviceTokensToString(const AuthenticationResponseData& data) {
  std::ostringstream out;
  out << "[Service tokens : ";
  writeList(out, data.serviceTokens, false);
  out << "]";
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const RegisteredLocationStatusRequest& request) {
  return out << "[Display Name: " << request.displayName << ", SIP User Name: " << request.sipUserName << "]";
}

std::ostream& operator<<(std::ostream& out, const PushTokenChange& change) {
  out << "[Entitlement type: " << asString(change.type) << ", Old push token: ";
  writeMasked(out, change.oldPushToken);
  out << ", New push token: ";
  writeMasked(out, change.newPushToken);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PushTokenEntry& entry) {
  out << "[Entitlement type: " << asString(entry.type) << ", Push token: ";
  writeMasked(out, entry.pushToken);
  return out;
}

std::ostream& operator<<(std::ostream& out, const std::vector<PushTokenChange>& changes) {
  out << "{";
  for (const auto& c : changes) out << "[" << c << "]";
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const std::vector<PushTokenEntry>& entries) {
  out << "{";
  for (const auto& e : entries) out << "[" << e << "]";
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const EnablePushNotificationResult& result) {
  out << "Request: " << result.request << ", Response: {";
  for (const auto& [type, r] : result.response) out << "[" << static_cast<int32_t>(type) << " - " << asString(r) << "]";
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const DisablePushNotificationResult& result) {
  out << "Request: " << result.request << ", Response: {";
  for (const auto& [type, r] : result.response) out << "[" << asString(type) << " - " << asString(r) << "]";
  return out << "}";
}

std::string toString(_EntitlementType type) { return asString(type); }
std::string toString(EntitlementResult result) { return asString(result); }
std::string toString(EventCause cause) { return asString(cause); }
std::string toString(RegisteredLocationStatus status) { return asString(status); }
std::string toString(RegisteredTcStatus status) { return asString(status); }
std::string toString(RegisteredProvisioningStatus status) { return asString(status); }
std::string toString(VVMNotificationType type) { return getVVMNotificationName(type); }
std::string toString(const EntitlementTypeSet& set) { return render(set); }
std::string toString(const EntitlementResults& results) { return render(results); }
std::string toString(const CertificateInfo& info) { return render(info); }
std::string toString(const AuthenticationResponseData& data) { return render(data); }
std::string toString(const PushTokenChange& change) { return render(change); }
std::string toString(const PushTokenEntry& entry) { return render(entry); }
std::string toString(const std::vector<PushTokenChange>& changes) { return render(changes); }
std::string toString(const std::vector<PushTokenEntry>& entries) { return render(entries); }
std::string toString(const EnablePushNotificationResult& result) { return render(result); }
std::string toString(const DisablePushNotificationResult& result) { return render(result); }
std::string toString(const KeswoldIMSCredential& credential) { return render(credential); }
std::string toString(const CertificateProvisioningInfo& info) { return render(info); }
std::string toString(const RegisteredLocationStatusRequest& request) { return render(request); }

namespace {
template <typename T>
std::string renderOptional(const T& value) {
  return value ? toString(*value) : std::string(kNotPresent);
}
}  // namespace

std::string asString(const boost::optional<AuthenticationResponseData>& data) { return renderOptional(data); }
std::string toString(const std::optional<AuthenticationResponseData>& data) { return renderOptional(data); }
std::string toString(const std::optional<CertificateInfo>& info) { return renderOptional(info); }
std::string toString(const std::optional<RegisteredLocationStatus>& status) { return renderOptional(status); }
std::string toString(const std::optional<RegisteredTcStatus>& status) { return renderOptional(status); }
std::string toString(const std::optional<RegisteredProvisioningStatus>& status) { return renderOptional(status); }
std::string toString(const std::optional<KeswoldIMSCredential>& credential) { return renderOptional(credential); }
std::string toString(const std::optional<CertificateProvisioningInfo>& info) { return renderOptional(info); }

#define WD_LOG_INSERTION(T)                                                        \
  hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, T value) { return out << toString(value); }
WD_LOG_INSERTION(_EntitlementType)
WD_LOG_INSERTION(EntitlementResult)
WD_LOG_INSERTION(EventCause)
WD_LOG_INSERTION(RegisteredLocationStatus)
WD_LOG_INSERTION(RegisteredTcStatus)
WD_LOG_INSERTION(RegisteredProvisioningStatus)
WD_LOG_INSERTION(VVMNotificationType)
WD_LOG_INSERTION(const EntitlementTypeSet&)
WD_LOG_INSERTION(const EntitlementResults&)
WD_LOG_INSERTION(const CertificateInfo&)
WD_LOG_INSERTION(const AuthenticationResponseData&)
WD_LOG_INSERTION(const PushTokenChange&)
WD_LOG_INSERTION(const PushTokenEntry&)
WD_LOG_INSERTION(const std::vector<PushTokenChange>&)
WD_LOG_INSERTION(const std::vector<PushTokenEntry>&)
WD_LOG_INSERTION(const EnablePushNotificationResult&)
WD_LOG_INSERTION(const DisablePushNotificationResult&)
WD_LOG_INSERTION(const KeswoldIMSCredential&)
WD_LOG_INSERTION(const CertificateProvisioningInfo&)
WD_LOG_INSERTION(const RegisteredLocationStatusRequest&)
#undef WD_LOG_INSERTION

}  // namespace entitlements
