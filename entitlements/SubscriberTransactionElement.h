#pragma once
// One element of an entitlement exchange: a request element is the JSON object of one action
// as it goes on the wire, its action name ("action-name"), its identifier ("request-id") and
// the action's payload keys all in one mutable dictionary, its info.
//
//   auto element = SubscriberRequestTransactionElement::requestWithAction("getPhoneNumber", 3);
//   TsDictionarySetValueForKey(element->info(), "client-nonce", nonce);
//   HVU_LOG_STREAM(log, 40) << "Adding: " << element->description();   // credentials masked
//
// Also here: the one rule that keeps credentials out of the logs of the protocol. Every line
// that prints an element, a table of them, a body or a response prints a copy in which the
// values of the keys of kMaskedProtocolKeys are "********", at any depth.
//
// An element is used by one thread at a time (its owner's queue).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Tessaline/TsSharedRef.h"

namespace entitlements {

// The keys whose values never reach a log: passwords, tokens, push tokens, the phone-number
// signature, the update tokens of the emergency address and the service management, and the
// stored authentication tokens.
inline constexpr const char* kMaskedProtocolKeys[] = {
    "sip-password", "token", "service-token", "service-tokens", "app-token", "mschap-password",
    "trwn-token", "old-trwn-token", "signature", "address-update-url-post-data", "service-mgmt-url-postdata",
    "kAuthTokenCacheKey", "kUserAuthTokenCacheKey",
};
inline constexpr const char* kMaskedValue = "********";

// A copy of `value` for a log: every dictionary value under a masked key, at any depth, is the
// string "********"; everything else is as it was. Null gives null.
hvu::ts::TsTypeSharedRef copyMaskedForLog(TsTypeRef value);
// The printed form of that copy.
std::string maskedDescription(TsTypeRef value);

// An element's dictionary, its info, and its flavour, its type: 0 for a request, whose
// identifier is "request-id", 1 for a response, whose identifier is "response-id".
class SubscriberTransactionElement {
 public:
  static constexpr int32_t kRequestType = 0;
  static constexpr int32_t kResponseType = 1;

  virtual ~SubscriberTransactionElement() = default;

  // A new dictionary holding the action, then the identifier under the key of the type in force.
  // False (the element is not usable) when the action is no UTF-8 text.
  bool initWithAction(const std::string& action, int32_t identifier);
  // The info becomes a mutable copy of `info` (an empty one for null); later changes to `info`
  // do not reach the element.
  void initWithInfo(TsDictionaryRef info);

  // The element's dictionary, the JSON object of the element.
  TsMutableDictionaryRef info() const { return fInfo.get(); }
  void setInfo(const hvu::ts::TsMutableDictionarySharedRef& info) { fInfo = info; }
  int32_t type() const { return fType; }
  void setType(int32_t type) { fType = type; }
  // "action-name"; empty when absent or not a string.
  std::string action() const;
  bool setAction(const std::string& action);
  // "request-id" for a request, "response-id" otherwise; none when absent or not a 32-bit number.
  std::optional<int32_t> identifier() const;
  void setIdentifier(int32_t identifier);
  // "payload" as a string; false (nothing stored) for a text that is no UTF-8.
  bool setPayload(const std::string& payload);
  // The info without "payload", "action-name", "request-id" and "response-id" equals `content`.
  bool matchContent(TsDictionaryRef content) const;
  // "Type: Request, Info: " (or Response) and the masked info. For logs only.
  std::string description() const;

 protected:
  SubscriberTransactionElement();

 private:
  const char* identifierKey() const { return fType != kRequestType ? "response-id" : "request-id"; }

  hvu::ts::TsMutableDictionarySharedRef fInfo;
  int32_t fType = kRequestType;
};

class SubscriberRequestTransactionElement : public SubscriberTransactionElement {
 public:
  // A new element whose info holds exactly "action-name" and "request-id"; null when the action
  // is no UTF-8 text.
  static std::shared_ptr<SubscriberRequestTransactionElement> requestWithAction(const std::string& action,
                                                                                int32_t identifier);
  bool initRequestWithAction(const std::string& action, int32_t identifier);

 private:
  SubscriberRequestTransactionElement() = default;
};

class SubscriberResponseTransactionElement : public SubscriberTransactionElement {
 public:
  // A response element over a copy of `info`.
  static std::shared_ptr<SubscriberResponseTransactionElement> responseWithInfo(TsDictionaryRef info);
  void initResponseWithInfo(TsDictionaryRef info);

 private:
  SubscriberResponseTransactionElement() = default;
};

// Plain elements, for callers that choose the type themselves.
std::shared_ptr<SubscriberTransactionElement> makeTransactionElement();

using RequestElementRef = std::shared_ptr<SubscriberRequestTransactionElement>;
using ResponseElementRef = std::shared_ptr<SubscriberResponseTransactionElement>;

}  // namespace entitlements
