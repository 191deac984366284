// The request actions: wire names, payload builders, the fixed lists by device kind, the
// authentication-type texts; the request element and the masking of protocol logs; the EAP
// identity packet's layout and its size limit.

#include "entitlements/EntitlementRequestActions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Source/ProductConfiguration.h"
#include "Tests/entitlements/EntitlementJson.h"
#include "entitlements/EAPPayload.h"
#include "entitlements/SubscriberTransactionElement.h"

namespace {

using namespace entitlements;
using entitlementstest::json;

EntitlementTypeSet setOf(std::initializer_list<int> types) {
  EntitlementTypeSet set;
  for (int t : types) set.add(static_cast<_EntitlementType>(t));
  return set;
}

TEST(RequestActions, EntitlementNamesOfTheThreeEntryPoints) {
  struct Case {
    EntitlementTypeSet set;
    const char* names;
  };
  const Case cases[] = {
      {EntitlementTypeSet().set(),
       R"(["vistacall","tethering","VoLTE","VoWiFi","NimbrelVoWiFi","Service-1","Service-2","UnsupportedAction"])"},
      {setOf({0, 1, 4, 5, 12}), "[]"},
      {setOf({9}), "[]"},
      {setOf({13, 7, 3}), R"(["tethering","VoWiFi","UnsupportedAction"])"},
      {EntitlementTypeSet(), "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.to_string());
    EXPECT_EQ(json(makeEntitlementNames(c.set).get()), json(c.names));
    EXPECT_EQ(json(makeSetEntitlementNames(c.set).get()), json(c.names));
    EXPECT_EQ(json(makeProvisioningNames(c.set).get()), json(c.names));
  }
}

TEST(RequestActions, WireNames) {
  const std::pair<int, const char*> cases[] = {
      {0, nullptr}, {1, nullptr}, {2, "vistacall"}, {3, "tethering"}, {4, nullptr}, {5, nullptr},
      {6, "VoLTE"}, {7, "VoWiFi"}, {8, "NimbrelVoWiFi"}, {9, "VVM"}, {10, "Service-1"}, {11, "Service-2"},
      {12, "UnsupportedEntitlement"}, {13, "UnsupportedAction"}, {14, nullptr}, {-1, nullptr},
  };
  for (auto [type, name] : cases) {
    const char* got = getEntitlementWireName(static_cast<_EntitlementType>(type));
    EXPECT_EQ(got ? std::string(got) : "none", name ? std::string(name) : "none") << type;
  }
}

TEST(RequestActions, ProvisioningElements) {
  SetProvisioningRequest request;
  request[kEntitlementVoWiFi].credential.csr = "c";
  request[kEntitlementVoWiFi].credential.sipPassword = "p";
  request[kEntitlementVoWiFi].state = 1;
  request[kEntitlementUnsupportedService].state = 0;
  request[kEntitlementVVM].credential.apn = "ims";  // not queryable
  request[kEntitlementVVM].state = 3;
  EXPECT_EQ(json(makeProvisioningElements(request).get()),
            json(R"([{"name":"VoWiFi","state":1,"data":[{"CSR":"c","sip-password":"p"}]},
                     {"name":"UnsupportedEntitlement","state":0}])"));

  SetProvisioningRequest full;
  full[kEntitlementKeswold].credential = {"c", "sip:u@x", "ims", "u", "p", "001010123", "sip:+1@x", "10.0.0.1"};
  full[kEntitlementKeswold].state = -2;
  EXPECT_EQ(json(makeProvisioningElements(full).get()),
            json(R"([{"name":"NimbrelVoWiFi","state":-2,"data":[{"CSR":"c","sip-reg-uri":"sip:u@x","apn":"ims",
                     "sip-username":"u","sip-password":"p","imsi":"001010123","public-id":"sip:+1@x",
                     "pcscf-address":"10.0.0.1"}]}])"));
  EXPECT_EQ(json(makeProvisioningElements({}).get()), "[]");
}

TEST(RequestActions, DictionaryPayloads) {
  EXPECT_EQ(json(makePhoneServicesAccountStatusPayload({"", "sip1"}, "uid").get()),
            json(R"({"unique-id":"uid","sip-username":"sip1"})"));
  EXPECT_EQ(json(makePhoneServicesAccountStatusPayload({"Ann", "sip1"}, "").get()),
            json(R"({"display-name":"Ann","sip-username":"sip1"})"));
  EXPECT_EQ(json(makePhoneServicesAccountStatusPayload({}, "").get()), "{}");
  EXPECT_EQ(json(makePhoneNumberPayload("n0nce").get()), json(R"({"client-nonce":"n0nce"})"));
  EXPECT_EQ(json(makeUpdatePushTokenPayload("tok").get()), json(R"({"trwn-token":"tok"})"));
  EXPECT_EQ(json(makeUpdatePushTokenPayload("\xff").get()), "{}") << "no UTF-8: nothing on the wire";
}

TEST(RequestActions, Notifications) {
  const std::vector<PushTokenChange> enable = {
      {kEntitlementVoWiFi, std::nullopt, std::nullopt},
      {kEntitlementVVM, "o", "n"},
      {kEntitlementAuthOnly, "x", "y"},
  };
  EXPECT_EQ(json(makeEnableNotifications(enable).get()),
            json(R"([{"notification-name":"VoWiFi"},
                     {"notification-name":"VVM","old-trwn-token":"o","trwn-token":"n"}])"));
  const std::vector<PushTokenEntry> disable = {
      {kEntitlementVoWiFi, std::nullopt},
      {kEntitlementVVM, "n"},
      {kEntitlementAuthOnly, "y"},
  };
  EXPECT_EQ(json(makeDisableNotifications(disable).get()),
            json(R"([{"notification-name":"VoWiFi"},{"notification-name":"VVM","trwn-token":"n"}])"));
}

TEST(RequestActions, SubscriptionAndUsageListsByDeviceKind) {
  ProductConfiguration& config = getProductConfiguration();
  const bool before = config.fSupportsVoice;
  config.fSupportsVoice = true;
  EXPECT_EQ(json(usageTypesArray().get()), json(R"(["voice","data","message"])"));
  EXPECT_EQ(json(subscriptionTypesArray().get()), json(R"(["voice","data","message","account-info"])"));
  config.fSupportsVoice = false;
  EXPECT_EQ(json(usageTypesArray().get()), json(R"(["data"])"));
  EXPECT_EQ(json(subscriptionTypesArray().get()), json(R"(["data","account-info"])"));
  config.fSupportsVoice = before;
}

TEST(RequestActions, AuthenticationTypeTexts) {
  EXPECT_STREQ(asString(kAuthenticationTypeNone), "none");
  EXPECT_STREQ(asString(kAuthenticationTypeEapAka), "EAP-AKA");
  EXPECT_STREQ(asString(static_cast<AuthenticationType>(2)), "");
  EXPECT_STREQ(asString(static_cast<AuthenticationType>(-1)), "");
}

TEST(RequestElement, HoldsActionAndIdentifier) {
  auto element = SubscriberRequestTransactionElement::requestWithAction("getPhoneNumber", 5);
  ASSERT_TRUE(element);
  EXPECT_EQ(json(element->info()), json(R"({"action-name":"getPhoneNumber","request-id":5})"));
  EXPECT_EQ(element->action(), "getPhoneNumber");
  EXPECT_EQ(element->identifier(), 5);
  EXPECT_EQ(element->description().rfind("Type: Request, Info: ", 0), 0u) << element->description();
  auto empty = hvu::ts::TsDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  EXPECT_TRUE(element->matchContent(empty.get()));
  ASSERT_TRUE(element->setPayload("answer"));
  EXPECT_TRUE(element->matchContent(empty.get())) << "the payload is no content";
  element->setIdentifier(9);
  EXPECT_EQ(element->identifier(), 9);
  TsDictionarySetValueForKey(element->info(), "client-nonce", TSSTR("n"));
  EXPECT_FALSE(element->matchContent(empty.get()));
  EXPECT_TRUE(element->matchContent(entitlementstest::dictionary(R"({"client-nonce":"n"})").get()));
  EXPECT_FALSE(element->matchContent(nullptr));
  EXPECT_FALSE(SubscriberRequestTransactionElement::requestWithAction("\xc3", 1)) << "no UTF-8";
}

TEST(ProtocolLogMasking, CredentialsAtAnyDepth) {
  auto value = entitlementstest::dictionary(R"({
      "token":"T1", "keep":"K",
      "notifications":[{"trwn-token":"P1","old-trwn-token":"P0","notification-name":"VVM"}],
      "provisioning-elements":[{"data":[{"sip-password":"S","CSR":"c"}]}],
      "service-tokens":["a","b"], "deep":{"app-token":"A","inner":{"mschap-password":"M","service-token":"ST"}}})");
  auto masked = copyMaskedForLog(value.get());
  EXPECT_EQ(json(masked.get()), json(R"({
      "token":"********", "keep":"K",
      "notifications":[{"trwn-token":"********","old-trwn-token":"********","notification-name":"VVM"}],
      "provisioning-elements":[{"data":[{"sip-password":"********","CSR":"c"}]}],
      "service-tokens":"********", "deep":{"app-token":"********","inner":{"mschap-password":"********",
      "service-token":"********"}}})"));
  EXPECT_EQ(json(TsDictionaryGetValueForKey(value.get(), "token")), "\"T1\"") << "the original stays";
  EXPECT_FALSE(copyMaskedForLog(nullptr));
  EXPECT_EQ(maskedDescription(TSSTR("plain")), "plain");
}

TEST(EapIdentityPacket, LayoutAndSizeLimit) {
  const std::string user = "0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org";
  EAP::ReqRespPayload response(false, EAP::kTypeIdentity, 0, std::vector<uint8_t>(user.begin(), user.end()));
  const std::vector<uint8_t>& bytes = response.getBytes();
  EXPECT_EQ(vemo::base64Encode(bytes),
            "AgAAOwEwMjM0MTUwOTk5OTk5OTk5QG5haS5lcGMubW5jMDE1Lm1jYzIzNC4zZ3BwbmV0d29yay5vcmc=");

  EAP::ReqRespPayload request(true, 23, 0xA5, {0x01, 0x02});
  EXPECT_EQ(request.getBytes(), (std::vector<uint8_t>{0x01, 0xA5, 0x00, 0x07, 23, 0x01, 0x02}));

  EAP::ReqRespPayload largest(false, 1, 0, std::vector<uint8_t>(65530, 'x'));
  ASSERT_EQ(largest.getBytes().size(), 65535u);
  EXPECT_EQ(largest.getBytes()[2], 0xFF);
  EXPECT_EQ(largest.getBytes()[3], 0xFF);
  EAP::ReqRespPayload tooLarge(false, 1, 0, std::vector<uint8_t>(65531, 'x'));
  try {
    tooLarge.getBytes();
    ADD_FAILURE() << "a packet of 65536 octets was encoded";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Invalid data length");
  }
}

}  // namespace
