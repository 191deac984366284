#pragma once
// The vocabulary of the carrier-entitlements subsystem: the entitlement types with their four
// families of names, the records the controller, the command driver and the relay hand each
// other, their printers, and the name functions clients call. Plain data and free functions:
// nothing here owns a queue, and every function may be called from any thread.
//
//   entitlements::asString(entitlements::kEntitlementVoWiFi);        // "VoWiFi"
//   entitlements::getEntitlementConfigName(entitlements::kEntitlementService1);  // "Service-1"
//   getEntitlementTypeFromClientKey(TSSTR(kHvCarrierEntitlementKeyVoWiFi));    // 7
//   for (auto t : entitlements::queryableEntitlementTypes()) ...     // 0..8, 10..13

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Tessaline/TsString.h"
#include "entitlements/EntitlementEventTypes.h"

// The client keys of the five types that have one; each text is its own name.
inline constexpr const char* kHvCarrierEntitlementKeyVistacall = "kHvCarrierEntitlementKeyVistacall";
inline constexpr const char* kHvCarrierEntitlementKeyTethering = "kHvCarrierEntitlementKeyTethering";
inline constexpr const char* kHvCarrierEntitlementKeyLTE = "kHvCarrierEntitlementKeyLTE";
inline constexpr const char* kHvCarrierEntitlementKeyVoWiFi = "kHvCarrierEntitlementKeyVoWiFi";
inline constexpr const char* kHvCarrierEntitlementKeyKeswold = "kHvCarrierEntitlementKeyKeswold";

// The two keys of the stored phone-number signature record.
inline constexpr const char* kCarrierPhoneNumberSignature = "kCarrierPhoneNumberSignature";
inline constexpr const char* kCarrierPhoneNumberSignatureVersion = "kCarrierPhoneNumberSignatureVersion";

// The type whose client key equals `key` exactly; -1 for null or any other text.
entitlements::_EntitlementType getEntitlementTypeFromClientKey(TsStringRef key);
// The client key of types 2, 3, 6, 7 and 8; null for any other value.
const char* getClientKeyForEntitlementType(int type);

extern "C" {
// getClientKeyForEntitlementType for clients.
const char* GetCarrierEntitlementNameById(int type);
// "kHvCarrierEntitlementResultForbidden", "...Allowed", "...Provisioning", "...Incompatible";
// "kHvCarrierEntitlementResultUnknown" for every other value (Requested included).
const char* GetCarrierEntitlementResultString(int result);
}

namespace entitlements {

// The name a type's result is cached and logged under ("Service-1"); empty outside 0..13.
std::string getEntitlementConfigName(_EntitlementType type);
// Calls `f` for each type 0..13 in order; an empty `f` throws std::bad_function_call.
void forEachEntitlementType(std::function<void(_EntitlementType)> f);
// The types queried as ordinary entitlements, made once: 0..8 and 10..13 (never 9, visual
// voicemail, which has its own queries).
const std::set<_EntitlementType>& queryableEntitlementTypes();

// The IMS credential of a relay account.
struct KeswoldIMSCredential {
  std::optional<std::string> csr;
  std::optional<std::string> sipRegistrationUri;
  std::optional<std::string> apn;
  std::optional<std::string> sipUsername;
  std::optional<std::string> sipPassword;  // never printed
  std::optional<std::string> imsi;
  std::optional<std::string> publicIdentity;
  std::optional<std::string> proxyAddress;
  bool operator==(const KeswoldIMSCredential&) const = default;
};

// The certificate provisioning of a relay device.
struct CertificateProvisioningInfo {
  std::optional<std::string> certificate;
  std::optional<std::string> gatewayLocalId;
  std::optional<std::string> imsPrivateIdentity;
  std::optional<std::string> imsPublicIdentity;
  bool operator==(const CertificateProvisioningInfo&) const = default;
};

// The subject of a registered-location-status query.
struct RegisteredLocationStatusRequest {
  std::string displayName;
  std::string sipUserName;
  bool operator==(const RegisteredLocationStatusRequest&) const = default;
};
// A SIP user name, and a display name too when `displayNameRequired`.
bool isValid(const RegisteredLocationStatusRequest& request, bool displayNameRequired);

enum class RegisteredLocationStatus : int32_t {
  kUnknown = -1,
  kNotAvailable = 0,
  kAvailable = 1,
  kNotRequired = 2,
  kInProgress = 3,
};
enum class RegisteredTcStatus : int32_t {
  kUnknown = -1,
  kNotAvailable = 0,
  kAvailable = 1,
  kNotRequired = 2,
  kInProgress = 3,
};
enum class RegisteredProvisioningStatus : int32_t {
  kUnknown = -1,
  kNotProvisioned = 0,
  kProvisioned = 1,
  kNotRequired = 2,
  kInProgress = 3,
};
// One entitlement of a get-provisioning answer: its IMS credentials and the page that manages
// the service (URL, and the data to post to it).
struct ProvisioningResponseRecord {
  std::optional<std::vector<KeswoldIMSCredential>> credentials;
  std::optional<std::pair<std::string, std::optional<std::string>>> serviceManagement;
  bool operator==(const ProvisioningResponseRecord&) const = default;
};
struct GetProvisioningResults {
  std::optional<int32_t> serverStatus;
  std::optional<std::map<_EntitlementType, ProvisioningResponseRecord>> records;
  std::optional<std::map<_EntitlementType, EntitlementStatus>> statuses;
  bool operator==(const GetProvisioningResults&) const = default;
};
// What a set-provisioning answer issued to the device, per type.
struct SetProvisioningResults {
  std::optional<int32_t> serverStatus;
  std::optional<std::map<_EntitlementType, CertificateProvisioningInfo>> certificates;
  std::optional<std::map<_EntitlementType, EntitlementStatus>> statuses;
  bool operator==(const SetProvisioningResults&) const = default;
};
using SetProvisioningData = SetProvisioningResults;
// The phone-services account status: the emergency address, terms and provisioning states, the
// page where the user enters the address and its reference.
struct GetPSASResult {
  std::optional<int32_t> serverStatus;
  std::optional<std::string> addressUpdateUrl;
  std::optional<std::string> addressUpdateUrlPostData;  // the address update token
  std::optional<RegisteredLocationStatus> addressStatus;
  std::optional<RegisteredTcStatus> tcStatus;
  std::optional<RegisteredProvisioningStatus> provisioningStatus;
  std::optional<std::string> addressReferenceId;
  std::optional<std::string> addressReferenceIdExpiry;
  bool operator==(const GetPSASResult&) const = default;
};

// "RegisteredLocationStatus::kUnknown" ...; "address status unknown", "TC status unknown" and
// "provisioning status unknown" outside -1..3.
const char* asString(RegisteredLocationStatus status);
const char* asString(RegisteredTcStatus status);
const char* asString(RegisteredProvisioningStatus status);

// Valid when not empty and every element names a type (not -1) and carries the new token (the
// token to drop).
bool isValid(const std::vector<PushTokenChange>& changes);
bool isValid(const std::vector<PushTokenEntry>& entries);

// The answer of a phone-number query as the command driver keeps it.
struct PhoneNumberInfo {
  std::string phoneNumber;
  std::string signature;
  std::string signatureVersion;
  std::string imsi;
  void clear() { *this = PhoneNumberInfo(); }
  bool operator==(const PhoneNumberInfo&) const = default;
};

enum VVMNotificationType : int32_t {
  kVVMState = 0,
  kVVMMailboxUpdate = 1,
  kVVMGreetingChanged = 2,
  kVVMServerChanged = 3,
  kVVMNotificationUnknown = 4,
};
// "VVM-STATE" ... gives its type; "" and any other text kVVMNotificationUnknown.
VVMNotificationType getVVMNotificationType(const std::string& name);
// The name, "" outside 0..3.
std::string getVVMNotificationName(VVMNotificationType type);
// The name without its "VVM-" ("STATE").
std::string getVVMNotificationShortName(VVMNotificationType type);

// "[Service tokens : {t1, t2, }]": the tokens themselves, for the relay's record of what it was
// given. The only text that carries them.
std::string serviceTokensToString(const AuthenticationResponseData& data);

std::ostream& operator<<(std::ostream& out, const KeswoldIMSCredential& credential);
std::ostream& operator<<(std::ostream& out, const CertificateProvisioningInfo& info);
std::ostream& operator<<(std::ostream& out, const RegisteredLocationStatusRequest& request);

std::string toString(const KeswoldIMSCredential& credential);
std::string toString(const CertificateProvisioningInfo& info);
std::string toString(const RegisteredLocationStatusRequest& request);
std::string toString(RegisteredLocationStatus status);
std::string toString(RegisteredTcStatus status);
std::string toString(RegisteredProvisioningStatus status);
std::string toString(VVMNotificationType type);
// Absent values print "< Not Present >".
std::string toString(const std::optional<RegisteredLocationStatus>& status);
std::string toString(const std::optional<RegisteredTcStatus>& status);
std::string toString(const std::optional<RegisteredProvisioningStatus>& status);
std::string toString(const std::optional<KeswoldIMSCredential>& credential);
std::string toString(const std::optional<CertificateProvisioningInfo>& info);

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const KeswoldIMSCredential& credential);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const CertificateProvisioningInfo& info);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const RegisteredLocationStatusRequest& request);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, RegisteredLocationStatus status);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, RegisteredTcStatus status);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, RegisteredProvisioningStatus status);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, VVMNotificationType type);

}  // namespace entitlements
