#pragma once
// What the entitlement events carry: the entitlement types and results, the set of types, the
// results container, the authentication answer and the push-notification results, each with the
// printer that writes it into logs and into the events' firing lines. The query model's four
// result records belong to it and are only declared here.
//
//   entitlements::EntitlementTypeSet set;
//   set.set(entitlements::kEntitlementVoWiFi);
//   entitlements::toString(set);  // "[VoWiFi, ]"
//
// The remaining value types and the name functions are in EntitlementTypes.h.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/optional/optional_fwd.hpp>

namespace hvu {
class LogMessageBuffer;
}

namespace entitlements {

// The entitlement types; bit n of a type set and of the carrier's "SupportedEntitlements" is
// type n.
enum _EntitlementType : int32_t {
  kEntitlementNone = -1,
  kEntitlementPhoneNumber = 0,
  kEntitlementSubscriptionUsageStatus = 1,
  kEntitlementVistacall = 2,
  kEntitlementTethering = 3,
  kEntitlementUpdatePushToken = 4,
  kEntitlementAuthOnly = 5,
  kEntitlementAgent = 6,
  kEntitlementVoWiFi = 7,
  kEntitlementKeswold = 8,
  kEntitlementVVM = 9,
  kEntitlementService1 = 10,
  kEntitlementService2 = 11,
  kEntitlementUnsupportedService = 12,
  kEntitlementUnsupportedAction = 13,
  kEntitlementEnd = 14,
};

enum EntitlementResult : int32_t {
  kEntitlementResultForbidden = 1,
  kEntitlementResultAllowed = 2,
  kEntitlementResultUnknown = 3,
  kEntitlementResultRequested = 4,
  kEntitlementResultProvisioning = 5,
  kEntitlementResultIncompatible = 6,
};

// How an entitlement request ended.
enum EventCause : int32_t {
  kRequestCanceled = 0,
  kRequestFailed = 1,
  kAttemptFailed = 2,
  kComplete = 3,
};

// The entitlement-status number the server returned beside a result, kept as it came.
using EntitlementStatus = int32_t;

// The display name ("VoWiFi"); "????" outside -1..14.
const char* asString(_EntitlementType type);
// "Forbidden" ... "Incompatible"; "???" outside 1..6.
const char* asString(EntitlementResult result);
// "RequestCanceled" ... "Complete"; "???" outside 0..3.
const char* asString(EventCause cause);

// One bit per entitlement type (0..13). A type of its own, so that printers find it.
class EntitlementTypeSet : public std::bitset<14> {
 public:
  using std::bitset<14>::bitset;
  EntitlementTypeSet() = default;
  EntitlementTypeSet(const std::bitset<14>& bits) : std::bitset<14>(bits) {}  // NOLINT: same bits

  bool contains(_EntitlementType type) const {
    return type >= 0 && static_cast<size_t>(type) < size() && test(static_cast<size_t>(type));
  }
  // Adds a type of 0..13; any other value is ignored.
  EntitlementTypeSet& add(_EntitlementType type) {
    if (type >= 0 && static_cast<size_t>(type) < size()) set(static_cast<size_t>(type));
    return *this;
  }
  const std::bitset<14>& bits() const { return *this; }
  EntitlementTypeSet operator~() const { return EntitlementTypeSet(std::bitset<14>::operator~()); }
  friend EntitlementTypeSet operator|(const EntitlementTypeSet& a, const EntitlementTypeSet& b) {
    return EntitlementTypeSet(a.bits() | b.bits());
  }
  friend EntitlementTypeSet operator&(const EntitlementTypeSet& a, const EntitlementTypeSet& b) {
    return EntitlementTypeSet(a.bits() & b.bits());
  }
  friend EntitlementTypeSet operator^(const EntitlementTypeSet& a, const EntitlementTypeSet& b) {
    return EntitlementTypeSet(a.bits() ^ b.bits());
  }
};

// A result per type and, beside it, the server's status per type; a type may have a result
// without a status. A type without a result counts as Unknown.
class EntitlementResults {
 public:
  void clear();
  EntitlementResult getResult(_EntitlementType type) const;
  std::optional<EntitlementResult> findResult(_EntitlementType type) const;
  std::optional<EntitlementStatus> findStatus(_EntitlementType type) const;
  void setResult(_EntitlementType type, EntitlementResult result);
  void setResultAndStatus(_EntitlementType type, EntitlementResult result, EntitlementStatus status);
  // Takes every result and status `other` holds for types 0..13; a status `other` lacks is
  // dropped, a result it lacks stays. True when a result was new or changed (statuses alone
  // never count).
  bool updateResultWith(const EntitlementResults& other);

  const std::map<_EntitlementType, EntitlementResult>& results() const { return fResults; }
  const std::map<_EntitlementType, EntitlementStatus>& statuses() const { return fStatuses; }
  bool operator==(const EntitlementResults&) const = default;

 private:
  std::map<_EntitlementType, EntitlementResult> fResults;
  std::map<_EntitlementType, EntitlementStatus> fStatuses;
};

// The subject of a certificate the server issued.
struct CertificateInfo {
  std::optional<std::string> distinguishedName;
  std::optional<std::string> organization;
  std::optional<std::string> department;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> country;
  std::optional<std::string> email;
  bool operator==(const CertificateInfo&) const = default;
};

struct MSChapCredentials {
  std::optional<std::string> username;
  std::optional<std::string> password;  // never printed
  bool operator==(const MSChapCredentials&) const = default;
};

// What an authentication response carried.
struct AuthenticationResponseData {
  std::optional<std::string> subId;
  std::optional<std::vector<std::string>> serviceTokens;  // printed masked
  std::optional<std::vector<std::string>> subscriberIds;
  std::optional<std::string> authType;
  std::optional<std::vector<MSChapCredentials>> msChap;
  std::optional<std::string> gateway;
  std::optional<CertificateInfo> certificateInfo;
  // Every field but the sub ID: a new sub ID alone changes nothing the controller announces.
  bool operator==(const AuthenticationResponseData& other) const;
};

// A push token to change for a type (an enable request has a list of them).
struct PushTokenChange {
  _EntitlementType type = kEntitlementNone;
  std::optional<std::string> oldPushToken;
  std::optional<std::string> newPushToken;
  bool operator==(const PushTokenChange&) const = default;
};

// A push token to drop for a type (a disable request has a list of them).
struct PushTokenEntry {
  _EntitlementType type = kEntitlementNone;
  std::optional<std::string> pushToken;
  bool operator==(const PushTokenEntry&) const = default;
};

struct EnablePushNotificationResult {
  std::vector<PushTokenChange> request;
  std::map<_EntitlementType, EntitlementResult> response;
};

struct DisablePushNotificationResult {
  std::vector<PushTokenEntry> request;
  std::map<_EntitlementType, EntitlementResult> response;
};

// The query model's result records.
// What a set-entitlement answer gave: its server status, the types it answered and each one's
// entitlement status.
struct SetEntitlementResults {
  std::optional<int32_t> serverStatus;
  EntitlementTypeSet answered;
  std::map<_EntitlementType, EntitlementStatus> statuses;
  // The result of each answered type; the controller rewrites them to its final values.
  std::map<_EntitlementType, EntitlementResult> results;
  bool operator==(const SetEntitlementResults&) const = default;
};
// Completed beside the IMS credential and certificate records (EntitlementTypes.h).
struct GetProvisioningResults;
struct SetProvisioningResults;
struct GetPSASResult;

// Printers. A push token, a service token or a password is never written (a present one shows
// as "********"); serviceTokensToString (EntitlementTypes.h) is the one exception.
std::ostream& operator<<(std::ostream& out, const EntitlementTypeSet& set);
std::ostream& operator<<(std::ostream& out, const EntitlementResults& results);
std::ostream& operator<<(std::ostream& out, const CertificateInfo& info);
std::ostream& operator<<(std::ostream& out, const AuthenticationResponseData& data);
std::ostream& operator<<(std::ostream& out, const PushTokenChange& change);
std::ostream& operator<<(std::ostream& out, const PushTokenEntry& entry);
std::ostream& operator<<(std::ostream& out, const std::vector<PushTokenChange>& changes);
std::ostream& operator<<(std::ostream& out, const std::vector<PushTokenEntry>& entries);
std::ostream& operator<<(std::ostream& out, const EnablePushNotificationResult& result);
std::ostream& operator<<(std::ostream& out, const DisablePushNotificationResult& result);

std::string toString(_EntitlementType type);
std::string toString(EntitlementResult result);
std::string toString(EventCause cause);
std::string toString(const EntitlementTypeSet& set);
std::string toString(const EntitlementResults& results);
std::string toString(const CertificateInfo& info);
std::string toString(const AuthenticationResponseData& data);
std::string toString(const PushTokenChange& change);
std::string toString(const PushTokenEntry& entry);
std::string toString(const std::vector<PushTokenChange>& changes);
std::string toString(const std::vector<PushTokenEntry>& entries);
std::string toString(const EnablePushNotificationResult& result);
std::string toString(const DisablePushNotificationResult& result);
// An absent answer prints "< Not Present >" (the event "authentication_response_data" carries
// this form).
std::string asString(const boost::optional<AuthenticationResponseData>& data);
std::string toString(const std::optional<AuthenticationResponseData>& data);
std::string toString(const std::optional<CertificateInfo>& info);

hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, _EntitlementType type);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, EntitlementResult result);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, EventCause cause);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const EntitlementTypeSet& set);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const EntitlementResults& results);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const CertificateInfo& info);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const AuthenticationResponseData& data);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const PushTokenChange& change);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const PushTokenEntry& entry);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const std::vector<PushTokenChange>& changes);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const std::vector<PushTokenEntry>& entries);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const EnablePushNotificationResult& result);
hvu::LogMessageBuffer& operator<<(hvu::LogMessageBuffer& out, const DisablePushNotificationResult& result);

}  // namespace entitlements
