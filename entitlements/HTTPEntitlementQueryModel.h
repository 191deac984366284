#pragma once
// The protocol half of the entitlement HTTP driver: the requests that travel to the carrier's
// entitlement server in one exchange, one request element per action, keyed by identifier, and
// the rules by which a new request is folded into what already waits: lists of names are
// united, keyed entries replace their namesakes, dictionaries replace an element whose content
// differs.
//
//   auto model = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", driverQueue);  // on it
//   model->appendGetEntitlementNames(makeEntitlementNames(set).get());
//   model->addGetAuthentication(kAuthenticationTypeEapAka, subscriberId, uniqueId, "", token, "");
//
// The model has no queue of its own and takes no lock: it is made, used and destroyed on the
// queue of the driver that owns it. Every operation answers false or null on failure, with a
// log line on the logger "<prefix>mod<suffix>"; none throws. Element and table lines print
// credentials masked (SubscriberTransactionElement.h).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Latrix/LxDateFormatter.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Logger.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/EntitlementTypes.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "entitlements/SubscriberTransactionElement.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace entitlements {

class HTTPEntitlementQueryModel {
 public:
  // On `queue`, the driver's. The logger is `prefix` + "mod" + `suffix` ("ent.mod.1").
  HTTPEntitlementQueryModel(const std::string& prefix, const std::string& suffix, dispatch::QueueRef queue);
  HTTPEntitlementQueryModel(const HTTPEntitlementQueryModel&) = delete;
  HTTPEntitlementQueryModel& operator=(const HTTPEntitlementQueryModel&) = delete;

  // The table: at most one element per action.
  void addRequest(const std::string& action, const RequestElementRef& element);
  RequestElementRef getRequest(const std::string& action) const;
  void removeRequest(const std::string& action);
  bool hasRequests() const { return !fRequests.empty(); }
  bool hasGetEntitlementRequest() const { return has("getEntitlement"); }
  bool hasSetEntitlementRequest() const { return has("setEntitlement"); }
  bool hasGetProvisioningRequest() const { return has("getProvisioning"); }
  bool hasSetProvisioningRequest() const { return has("setProvisioning"); }
  bool hasGetPhoneServicesAccountStatusRequest() const { return has("getPhoneServicesAccountStatus"); }
  bool hasEnablePushNotificationRequest() const { return has("enablePushNotification"); }
  bool hasDisablePushNotificationRequest() const { return has("disablePushNotification"); }
  bool hasGetSubscriptionAndUsageStatusRequest() const { return has("getSubscriptionAndUsageStatus"); }
  bool hasGetPhoneNumberRequest() const { return has("getPhoneNumber"); }
  bool hasUpdatePushTokenRequest() const { return has("updatePushToken"); }
  bool hasGetAuthenticationRequest() const { return has("getAuthentication"); }
  bool hasPostChallengeRequest() const { return has("postChallenge"); }
  // The "entitlement-names" list of the pending getEntitlement / setEntitlement, or null.
  hvu::ts::TsArraySharedRef getPendingGetEntitlementNames() const;
  hvu::ts::TsArraySharedRef getPendingSetEntitlementNames() const;

  void setForced(bool forced) { fForced = forced; }
  bool isForced() const { return fForced; }
  void markSent();
  void markReceived();
  void setSentAtMsForTesting(uint64_t ms) { fSentAtMs = ms; }
  void setReceivedAtMsForTesting(uint64_t ms) { fReceivedAtMs = ms; }
  // Received minus sent, on the low 32 bits of both stamps.
  int32_t elapsedMs() const;
  int32_t currentTransactionId() const { return fTransactionId; }
  // "Requests: " with the table, "Current Transaction ID: " with the last identifier.
  void dumpState() const;
  // The table for a log line: each element's description, in identifier order.
  std::string describeRequests() const;

  // Appending to the pending query.
  bool appendNames(TsArrayRef names, const std::string& action, const std::string& key);
  bool appendGetEntitlementNames(TsArrayRef names) { return appendNames(names, "getEntitlement", "entitlement-names"); }
  bool appendSetEntitlementNames(TsArrayRef names) { return appendNames(names, "setEntitlement", "entitlement-names"); }
  bool appendGetProvisioningNames(TsArrayRef names) {
    return appendNames(names, "getProvisioning", "provisioning-names");
  }
  bool appendSetProvisioning(TsArrayRef elements);
  bool appendKeyedEntries(TsArrayRef entries, const std::string& action, const std::string& listKey,
                          const std::string& nameKey);
  bool appendEnablePushNotification(TsArrayRef entries) {
    return appendKeyedEntries(entries, "enablePushNotification", "notifications", "notification-name");
  }
  bool appendDisablePushNotification(TsArrayRef entries) {
    return appendKeyedEntries(entries, "disablePushNotification", "notifications", "notification-name");
  }
  bool replaceDictionaryRequest(TsDictionaryRef payload, const std::string& action);
  bool replaceGetPhoneServicesAccountStatus(TsDictionaryRef payload) {
    return replaceDictionaryRequest(payload, "getPhoneServicesAccountStatus");
  }
  bool replaceGetPhoneNumber(TsDictionaryRef payload) { return replaceDictionaryRequest(payload, "getPhoneNumber"); }
  bool replaceUpdatePushToken(TsDictionaryRef payload) { return replaceDictionaryRequest(payload, "updatePushToken"); }
  bool requestSubscriptionAndUsageStatus(bool subscription, bool usage);
  bool addVVMCommands(const std::set<VVMNotificationType>& commands);
  bool addVVMAccountStatus(TsArrayRef commands);
  bool mergeVVMCommands(TsArrayRef commands);
  bool addAuthOnly(const EntitlementTypeSet& set);
  bool addGetAuthentication(AuthenticationType type, const std::string& subscriberId, const std::string& uniqueId,
                            const std::string& deviceAccountId, const std::string& token,
                            const std::string& serviceToken);
  void removeGetAuthentication() { removeRequest("getAuthentication"); }
  bool addPostChallenge(const std::string& answer);
  void removePostChallenge() { removeRequest("postChallenge"); }

  // Filtering against this model as the requested query: what is left to append elsewhere.
  // Each gives its input back when this model holds no element of the action (or no list).
  hvu::ts::TsArraySharedRef filterQueriedNames(TsArrayRef names, const std::string& action,
                                               const std::string& key) const;
  hvu::ts::TsArraySharedRef filterQueriedGetEntitlementNames(TsArrayRef names) const {
    return filterQueriedNames(names, "getEntitlement", "entitlement-names");
  }
  hvu::ts::TsArraySharedRef filterQueriedSetEntitlementNames(TsArrayRef names) const {
    return filterQueriedNames(names, "setEntitlement", "entitlement-names");
  }
  hvu::ts::TsArraySharedRef filterQueriedGetProvisioningNames(TsArrayRef names) const {
    return filterQueriedNames(names, "getProvisioning", "provisioning-names");
  }
  hvu::ts::TsArraySharedRef filterQueriedEntries(TsArrayRef entries, const std::string& action,
                                                 const std::string& listKey, const std::string& nameKey) const;
  hvu::ts::TsArraySharedRef filterQueriedEnablePushNotification(TsArrayRef entries) const {
    return filterQueriedEntries(entries, "enablePushNotification", "notifications", "notification-name");
  }
  hvu::ts::TsArraySharedRef filterQueriedDisablePushNotification(TsArrayRef entries) const {
    return filterQueriedEntries(entries, "disablePushNotification", "notifications", "notification-name");
  }
  hvu::ts::TsArraySharedRef filterQueriedSetProvisioning(TsArrayRef elements) const;
  // Null when the requested query's element of the action already carries `payload`.
  hvu::ts::TsDictionarySharedRef filterQueriedDictionary(TsDictionaryRef payload, const std::string& action) const;
  hvu::ts::TsDictionarySharedRef filterQueriedGetPhoneServicesAccountStatus(TsDictionaryRef payload) const {
    return filterQueriedDictionary(payload, "getPhoneServicesAccountStatus");
  }
  hvu::ts::TsDictionarySharedRef filterQueriedGetPhoneNumber(TsDictionaryRef payload) const {
    return filterQueriedDictionary(payload, "getPhoneNumber");
  }
  hvu::ts::TsDictionarySharedRef filterQueriedUpdatePushToken(TsDictionaryRef payload) const {
    return filterQueriedDictionary(payload, "updatePushToken");
  }

  // The exchange. This model is the failed requested query, `other` the newer pending one.
  void mergeRequestsFrom(const HTTPEntitlementQueryModel& other);
  // The JSON body; `out` is cleared, and left empty on failure.
  bool generateJSONRequest(std::vector<uint8_t>& out) const;
  void generateRequest(std::vector<uint8_t>& out) const;
  // The server's answer, paired with this model's requests (see ParsedEntitlementResponses.h).
  bool parseResponse(const std::vector<uint8_t>& body, ParsedEntitlementResponses& out);

  // Readers of answers.
  bool parseStatus(TsDictionaryRef answer, int32_t& code) const;
  EntitlementStatus getEntitlementStatus(TsDictionaryRef item, const std::string& key) const;
  std::optional<std::string> getEntitlementName(TsDictionaryRef item, const std::string& key) const;
  EntitlementResult resultForEntitlementStatus(const std::string& name, _EntitlementType type,
                                               EntitlementStatus code) const;
  bool updateEntitlementResult(ParsedEntitlementResponses& out, const std::string& name, _EntitlementType type,
                               EntitlementStatus code) const;
  bool parseGetEntitlementResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parseSetEntitlementResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parsePhoneNumberResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parseUpdatePushTokenResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parseVVMAccountStatusResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parseAuthenticationResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer,
                                   TsDictionaryRef request) const;
  bool parseSubscriptionAndUsageResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  // The subscription-and-usage readers. A usage list stops at its first bad item; an item fills
  // its record and category id.
  bool parseVoiceUsage(TsDictionaryRef usageInfo, std::map<int32_t, UsageRecord>& out) const;
  bool parseDataUsage(TsDictionaryRef usageInfo, std::map<int32_t, DataUsageRecord>& out) const;
  bool parseMessageUsage(TsDictionaryRef usageInfo, std::map<int32_t, MessageUsageRecord>& out) const;
  bool parseVoiceUsageItem(TsTypeRef item, UsageRecord& record, int32_t& category) const;
  bool parseDataUsageItem(TsTypeRef item, DataUsageRecord& record, int32_t& category) const;
  bool parseMessageUsageItem(TsTypeRef item, MessageUsageRecord& record, int32_t& category) const;
  bool parseVoiceSubscription(TsDictionaryRef subscriptionInfo, SubscriptionAndUsageStatus& out) const;
  bool parseDataSubscription(TsDictionaryRef subscriptionInfo, SubscriptionAndUsageStatus& out) const;
  bool parseMessageSubscription(TsDictionaryRef subscriptionInfo, SubscriptionAndUsageStatus& out) const;
  bool parseAccountInfo(TsDictionaryRef subscriptionInfo, SubscriptionAndUsageStatus& out) const;
  bool parseSubscriptionStatus(TsDictionaryRef category, std::string& status, std::string& planType) const;
  bool parseSubscriptionStatusAndPlanManagement(TsDictionaryRef category, std::string& status, std::string& planType,
                                                std::string& planManagementType) const;
  bool parsePlanType(TsDictionaryRef account, uint8_t& flags) const;
  // A date string of `key` as seconds since 2001; exactly 0 counts as a failure.
  bool parseDate(TsDictionaryRef dict, const std::string& key, double& out) const;
  bool parseGetProvisioningResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parseSetProvisioningResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  bool parsePhoneServicesAccountStatusResponse(ParsedEntitlementResponses& out, TsDictionaryRef answer) const;
  // The push answers: the status when it reads, the map when the answer was usable.
  StatusAndPayload<PushNotificationResults> parseEnablePushNotificationResponse(TsDictionaryRef answer) const;
  StatusAndPayload<PushNotificationResults> parseDisablePushNotificationResponse(TsDictionaryRef answer) const;

  // The decoders: (value, key name) to the value, none (with a line) when missing or unusable.
  template <typename T>
  using Decoder = std::function<std::optional<T>(TsTypeRef value, const std::string& key)>;
  Decoder<std::string> fStringDecoder;
  Decoder<int32_t> fIntegerDecoder;
  Decoder<hvu::ts::TsArraySharedRef> fArrayDecoder;
  Decoder<hvu::ts::TsDictionarySharedRef> fDictionaryDecoder;
  Decoder<std::vector<std::string>> fServiceTokensDecoder;
  Decoder<std::vector<std::string>> fSubscriberIdsDecoder;
  Decoder<std::vector<MSChapCredentials>> fMSChapCredentialsDecoder;
  Decoder<std::string> fAuthTypeDecoder;
  Decoder<std::string> fGatewayAddressDecoder;
  Decoder<CertificateInfo> fCertificateInfoDecoder;

 private:
  StatusAndPayload<PushNotificationResults> parsePushNotificationResponse(TsDictionaryRef answer) const;
  bool walkEntitlementItems(TsDictionaryRef answer,
                            const std::function<void(const std::string&, _EntitlementType, EntitlementStatus)>& each)
      const;
  Decoder<std::vector<std::string>> makeStringListDecoder(const char* countText);
  bool has(const std::string& action) const { return getRequest(action) != nullptr; }
  // A new element of `action` under the next identifier (null when it cannot be made).
  RequestElementRef newElement(const std::string& action);
  // Steps 1 to 4 of every list merge; true when they settled the call (`result` then holds the
  // answer), false when `stored` and `element` are left for the action's own merge.
  bool beginListMerge(TsArrayRef list, const std::string& action, const std::string& key, bool& result,
                      RequestElementRef& element, TsArrayRef& stored);
  void initializeDecoders_sync();
  // What every usage item needs first: an object, its time stamp, a category above 0; null when
  // one is missing (the category line only for voice and data, whose readers log it).
  TsDictionaryRef readUsageItemHead(TsTypeRef item, const char* kind, bool logsCategory, double& timestamp,
                                    int32_t& category) const;

  // The server's dates: a zone is required in the text.
  lx::DateFormatter fDateFormatter{"en_US_POSIX", "yyyy'-'MM'-'dd'T'HH':'mm':'ssz", "GMT"};
  int32_t fTransactionId = 0;
  std::map<int32_t, RequestElementRef> fRequests;
  hvu::StaticLogger fLogger;
  bool fForced = false;
  uint64_t fSentAtMs = 0;
  uint64_t fReceivedAtMs = 0;
  dispatch::QueueRef fQueue;
};

}  // namespace entitlements
