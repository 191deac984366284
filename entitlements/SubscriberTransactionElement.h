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

// The keys whose values never reach a log: passwords, tokens and push tokens.
inline constexpr const char* kMaskedProtocolKeys[] = {
    "sip-password", "token", "service-token", "service-tokens", "app-token", "mschap-password",
    "trwn-token", "old-trwn-token",
};
inline constexpr const char* kMaskedValue = "********";

// A copy of `value` for a log: every dictionary value under a masked key, at any depth, is the
// string "********"; everything else is as it was. Null gives null.
hvu::ts::TsTypeSharedRef copyMaskedForLog(TsTypeRef value);
// The printed form of that copy.
std::string maskedDescription(TsTypeRef value);

class SubscriberRequestTransactionElement {
 public:
  // A new element whose info holds exactly "action-name" and "request-id"; null when the action
  // is no UTF-8 text.
  static std::shared_ptr<SubscriberRequestTransactionElement> requestWithAction(const std::string& action,
                                                                                int32_t identifier);

  // The element's dictionary, the JSON object of the element.
  TsMutableDictionaryRef info() const { return fInfo.get(); }
  // "action-name"; empty when absent or not a string.
  std::string action() const;
  bool setAction(const std::string& action);
  // "request-id"; none when absent or not a 32-bit number.
  std::optional<int32_t> identifier() const;
  void setIdentifier(int32_t identifier);
  // "payload" as a string; false (nothing stored) for a text that is no UTF-8.
  bool setPayload(const std::string& payload);
  // The info without "payload", "action-name", "request-id" and "response-id" equals `content`.
  bool matchContent(TsDictionaryRef content) const;
  // "Type: Request, Info: " and the masked info. For logs only.
  std::string description() const;

 private:
  SubscriberRequestTransactionElement();
  hvu::ts::TsMutableDictionarySharedRef fInfo;
};

using RequestElementRef = std::shared_ptr<SubscriberRequestTransactionElement>;

}  // namespace entitlements
