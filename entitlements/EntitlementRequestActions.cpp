#include "entitlements/EntitlementRequestActions.h"

#include <initializer_list>
#include <optional>

#include "Platform/Tessaline/TsConvert.h"
#include "Source/ProductConfiguration.h"

namespace entitlements {

namespace {

using namespace hvu::ts;

TsMutableArraySharedRef newArray() { return TsMutableArraySharedRef::adopt(TsArrayCreateMutable()); }
TsMutableDictionarySharedRef newDictionary() {
  return TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
}

// A text that is no UTF-8 cannot go on the wire and is left out.
void setString(TsMutableDictionaryRef dict, const char* key, const std::string& value) {
  if (auto text = makeTsStringFromStdString(value)) TsDictionarySetValueForKey(dict, key, text.get());
}
void setOptional(TsMutableDictionaryRef dict, const char* key, const std::optional<std::string>& value) {
  if (value) setString(dict, key, *value);
}

TsMutableArraySharedRef asciiArray(std::initializer_list<const char*> names) {
  auto out = newArray();
  for (const char* name : names) TsArrayAppendValue(out.get(), TsStringGetConstant(name));
  return out;
}

// The walk of every entry point; `has` is how the entry point tests a bit.
template <typename Has>
TsMutableArraySharedRef namesOf(Has has) {
  auto out = newArray();
  for (_EntitlementType type : queryableEntitlementTypes()) {
    if (type == kEntitlementPhoneNumber || type == kEntitlementSubscriptionUsageStatus ||
        type == kEntitlementUnsupportedService || !has(type)) {
      continue;
    }
    if (const char* name = getEntitlementWireName(type)) TsArrayAppendValue(out.get(), TsStringGetConstant(name));
  }
  return out;
}

TsMutableDictionarySharedRef credentialDictionary(const KeswoldIMSCredential& credential) {
  auto out = newDictionary();
  setOptional(out.get(), "CSR", credential.csr);
  setOptional(out.get(), "sip-reg-uri", credential.sipRegistrationUri);
  setOptional(out.get(), "apn", credential.apn);
  setOptional(out.get(), "sip-username", credential.sipUsername);
  setOptional(out.get(), "sip-password", credential.sipPassword);
  setOptional(out.get(), "imsi", credential.imsi);
  setOptional(out.get(), "public-id", credential.publicIdentity);
  setOptional(out.get(), "pcscf-address", credential.proxyAddress);
  return out;
}

}  // namespace

const char* asString(AuthenticationType type) {
  switch (type) {
    case kAuthenticationTypeNone: return "none";
    case kAuthenticationTypeEapAka: return "EAP-AKA";
  }
  return "";
}

const char* getEntitlementWireName(_EntitlementType type) {
  switch (type) {
    case kEntitlementVistacall: return "vistacall";
    case kEntitlementTethering: return "tethering";
    case kEntitlementAgent: return "VoLTE";
    case kEntitlementVoWiFi: return "VoWiFi";
    case kEntitlementKeswold: return "NimbrelVoWiFi";
    case kEntitlementVVM: return "VVM";
    case kEntitlementService1: return "Service-1";
    case kEntitlementService2: return "Service-2";
    case kEntitlementUnsupportedService: return "UnsupportedEntitlement";
    case kEntitlementUnsupportedAction: return "UnsupportedAction";
    default: return nullptr;
  }
}

TsMutableArraySharedRef makeEntitlementNames(const EntitlementTypeSet& set) {
  return namesOf([&](_EntitlementType type) { return set.test(static_cast<size_t>(type)); });
}

TsMutableArraySharedRef makeSetEntitlementNames(const EntitlementTypeSet& set) {
  return namesOf([&](_EntitlementType type) { return set.contains(type); });
}

TsMutableArraySharedRef makeProvisioningNames(const EntitlementTypeSet& set) {
  return namesOf([&](_EntitlementType type) { return (set & EntitlementTypeSet().add(type)).any(); });
}

TsMutableArraySharedRef makeProvisioningElements(const SetProvisioningRequest& request) {
  auto out = newArray();
  for (_EntitlementType type : queryableEntitlementTypes()) {
    auto entry = request.find(type);
    const char* name = getEntitlementWireName(type);
    if (entry == request.end() || !name) continue;
    auto element = newDictionary();
    TsDictionarySetValueForKey(element.get(), "name", TsStringGetConstant(name));
    TsDictionarySetValueForKey(element.get(), "state", makeTsNumber(entry->second.state).get());
    auto credential = credentialDictionary(entry->second.credential);
    if (TsDictionaryGetCount(credential.get()) > 0) {
      auto data = newArray();
      TsArrayAppendValue(data.get(), credential.get());
      TsDictionarySetValueForKey(element.get(), "data", data.get());
    }
    TsArrayAppendValue(out.get(), element.get());
  }
  return out;
}

TsMutableDictionarySharedRef makePhoneServicesAccountStatusPayload(const RegisteredLocationStatusRequest& request,
                                                                   const std::string& uniqueId) {
  auto out = newDictionary();
  if (!uniqueId.empty()) setString(out.get(), "unique-id", uniqueId);
  if (!request.displayName.empty()) setString(out.get(), "display-name", request.displayName);
  if (!request.sipUserName.empty()) setString(out.get(), "sip-username", request.sipUserName);
  return out;
}

TsMutableArraySharedRef makeEnableNotifications(const std::vector<PushTokenChange>& changes) {
  auto out = newArray();
  for (const auto& change : changes) {
    const char* name = getEntitlementWireName(change.type);
    if (!name) continue;
    auto entry = newDictionary();
    TsDictionarySetValueForKey(entry.get(), "notification-name", TsStringGetConstant(name));
    setOptional(entry.get(), "old-trwn-token", change.oldPushToken);
    setOptional(entry.get(), "trwn-token", change.newPushToken);
    TsArrayAppendValue(out.get(), entry.get());
  }
  return out;
}

TsMutableArraySharedRef makeDisableNotifications(const std::vector<PushTokenEntry>& entries) {
  auto out = newArray();
  for (const auto& token : entries) {
    const char* name = getEntitlementWireName(token.type);
    if (!name) continue;
    auto entry = newDictionary();
    TsDictionarySetValueForKey(entry.get(), "notification-name", TsStringGetConstant(name));
    setOptional(entry.get(), "trwn-token", token.pushToken);
    TsArrayAppendValue(out.get(), entry.get());
  }
  return out;
}

TsMutableDictionarySharedRef makePhoneNumberPayload(const std::string& nonce) {
  auto out = newDictionary();
  setString(out.get(), "client-nonce", nonce);
  return out;
}

TsMutableDictionarySharedRef makeUpdatePushTokenPayload(const std::string& token) {
  auto out = newDictionary();
  setString(out.get(), "trwn-token", token);
  return out;
}

TsMutableArraySharedRef usageTypesArray() {
  if (getProductConfiguration().supportsVoiceCall()) return asciiArray({"voice", "data", "message"});
  return asciiArray({"data"});
}

TsMutableArraySharedRef subscriptionTypesArray() {
  if (getProductConfiguration().supportsVoiceCall()) return asciiArray({"voice", "data", "message", "account-info"});
  return asciiArray({"data", "account-info"});
}

}  // namespace entitlements
