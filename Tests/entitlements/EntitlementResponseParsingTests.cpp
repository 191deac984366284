// The server's answers read by the query model: pairing by identifier, the overall result
// whatever the order of the answers, the status tables, every parser's accepted and rejected
// shapes, the typed decoders, and the expired service token kept out of the event line.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsConvert.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/entitlements/EntitlementJson.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

namespace {

using namespace entitlements;
using entitlementstest::array;
using entitlementstest::dictionary;

constexpr const char* kLogger = "ent.mod.1";

class Parsing : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fSupportsVoice = true;
    fQueue->sync([&] {
      fModel = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue);
      // Identifiers 1 to 9, one per action.
      fModel->appendGetEntitlementNames(array(R"(["VoWiFi"])").get());                            // 1
      fModel->appendSetEntitlementNames(array(R"(["VoWiFi"])").get());                            // 2
      fModel->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n"})").get());                 // 3
      fModel->replaceUpdatePushToken(dictionary(R"({"trwn-token":"p"})").get());                  // 4
      fModel->appendEnablePushNotification(array(R"([{"notification-name":"VVM"}])").get());      // 5
      fModel->appendDisablePushNotification(array(R"([{"notification-name":"VVM"}])").get());     // 6
      fModel->addGetAuthentication(kAuthenticationTypeEapAka, "sub", "", "", "", "svc-expired");  // 7
      fModel->addVVMCommands({kVVMState});                                                        // 8
      fModel->addAuthOnly(EntitlementTypeSet().add(kEntitlementAuthOnly));                        // 9
    });
    fLogs.capture().clear();
  }
  void TearDown() override {
    fQueue->sync([&] { fModel.reset(); });
  }
  void run(const std::function<void()>& work) { fQueue->sync(work); }
  bool parse(const std::string& text) {
    fParsed = ParsedEntitlementResponses();
    fLogs.capture().clear();
    bool ok = false;
    run([&] { ok = fModel->parseResponse(std::vector<uint8_t>(text.begin(), text.end()), fParsed); });
    return ok;
  }
  size_t count(const std::string& text) const { return fLogs.count(kLogger, text); }
  bool logged(const std::string& needle) const {
    for (const auto& line : fLogs.texts(kLogger)) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::string allLines() const {
    std::string out;
    for (const auto& line : fLogs.texts(kLogger)) out += line + "\n";
    return out;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("EntitlementsDriverQueue");
  std::unique_ptr<HTTPEntitlementQueryModel> fModel;
  ParsedEntitlementResponses fParsed;
};

TEST_F(Parsing, BodiesThatGiveNoAnswer) {
  struct Case {
    std::string body;
    std::string line;
  };
  const Case cases[] = {
      {R"({"response-id":1})", "Invalid JSON response"},
      {"[{\"response-id\":1", "Invalid JSON response"},
      {"[]", "Empty JSON response"},
      {R"([3])", "Invalid action response, skipping"},
      {R"([{"response-id":"1","status":6000}])", "Response identifier is not a number"},
      {R"([{"response-id":1.5,"status":6000}])", "Response identifier is not a number"},
      {R"([{"response-id":true,"status":6000}])", "Response identifier is not a number"},
      {R"([{"response-id":77,"status":6000}])", "Unable to find matching request for response 77"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.body)) << c.body;
    EXPECT_EQ(count(c.line), 1u) << c.body << "\n" << allLines();
    EXPECT_EQ(count("Entitlement Response was not successfully initialized"),
              c.line.find("JSON response") == std::string::npos ? 1u : 0u);
    EXPECT_FALSE(fParsed.getEntitlement.first);
    EXPECT_FALSE(fParsed.getEntitlement.second);
  }
}

TEST_F(Parsing, TheResultDoesNotDependOnTheOrderOfTheAnswers) {
  const std::string good =
      R"({"response-id":1,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]})";
  const std::string bad = R"({"response-id":4})";  // no status
  EXPECT_TRUE(parse("[" + good + "," + bad + "]"));
  ASSERT_TRUE(fParsed.getEntitlement.second);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementVoWiFi), kEntitlementResultAllowed);
  EXPECT_EQ(count("Invalid UpdatePushToken Response"), 1u);
  EXPECT_TRUE(parse("[" + bad + "," + good + "]"));
  EXPECT_EQ(count("Entitlement Response was successfully initialized"), 1u);

  // A valid push answer counts too; an invalid one alone does not.
  EXPECT_TRUE(parse(R"([{"response-id":4},{"response-id":5,"status":6000,"notifications-response":[]}])"));
  EXPECT_EQ(count("Got a valid enable push notification response"), 1u);
  EXPECT_FALSE(parse(R"([{"response-id":6,"status":6004}])"));
  EXPECT_EQ(count("Invalid DisablePushNotification Response"), 1u);

  // An answer that needs no parsing is no failure.
  EXPECT_TRUE(parse(R"([{"response-id":9,"status":6000}])"));
  EXPECT_EQ(count("Skipping unknown action"), 1u);
}

TEST_F(Parsing, EveryDispatchRowLogsItsFailure) {
  fQueue->sync([&] {
    fModel->appendGetProvisioningNames(array(R"(["VoWiFi"])").get());                        // 10
    fModel->appendSetProvisioning(array(R"([{"name":"VoWiFi","state":1}])").get());          // 11
    fModel->replaceGetPhoneServicesAccountStatus(dictionary(R"({"unique-id":"u"})").get());  // 12
    fModel->requestSubscriptionAndUsageStatus(true, true);                                   // 13
  });
  const std::pair<int, const char*> rows[] = {
      {1, "Invalid GetEntitlement Response"},
      {2, "Invalid SetEntitlement Response"},
      {3, "Invalid GetPhoneNumber Response"},
      {4, "Invalid UpdatePushToken Response"},
      {5, "Invalid EnablePushNotification Response"},
      {6, "Invalid DisablePushNotification Response"},
      {7, "Invalid Authentication Response"},
      {8, "Invalid GetVVMAccountStatus Response"},
      {10, "Invalid GetProvisioning Response"},
      {11, "Invalid SetProvisioning Response"},
      {12, "Invalid GetPhoneServicesAccountStatus Response"},
      {13, "Invalid GetUsageStatus Response"},
  };
  for (const auto& [id, line] : rows) {
    EXPECT_FALSE(parse("[{\"response-id\":" + std::to_string(id) + "}]")) << line;
    EXPECT_EQ(count(line), 1u) << line << "\n" << allLines();
  }
}

TEST_F(Parsing, StatusTables) {
  struct Row {
    EntitlementStatus code;
    EntitlementResult entitlement;
    EntitlementResult push;
    const char* text;
  };
  const Row rows[] = {
      {6100, kEntitlementResultAllowed, kEntitlementResultAllowed, "STATUS_ENABLED_ENTITLEMENT"},
      {6101, kEntitlementResultForbidden, kEntitlementResultForbidden, "STATUS_DISABLED_ENTITLEMENT"},
      {6102, kEntitlementResultUnknown, kEntitlementResultUnknown, "STATUS_INVALID_ENTITLEMENT"},
      {6103, kEntitlementResultProvisioning, kEntitlementResultProvisioning, "STATUS_PROVISIONING_ENTITLEMENT"},
      {6104, kEntitlementResultIncompatible, kEntitlementResultUnknown, "STATUS_BIZACCT_ENTITLEMENT"},
      {6105, kEntitlementResultIncompatible, kEntitlementResultUnknown, "STATUS_PPACCT_ENTITLEMENT"},
      {6106, kEntitlementResultIncompatible, kEntitlementResultIncompatible, "STATUS_INCOMPATIBLE_ENTITLEMENT"},
      {6107, kEntitlementResultForbidden, kEntitlementResultUnknown, "????"},
  };
  for (const Row& r : rows) {
    const std::string code = std::to_string(r.code);
    ASSERT_TRUE(parse(
        R"([{"response-id":1,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":)" + code +
        R"(}]},{"response-id":5,"status":6000,"notifications-response":[{"notification-name":"VoWiFi","notification-status":)" +
        code + "}]}]"));
    ASSERT_TRUE(fParsed.getEntitlement.second);
    EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementVoWiFi), r.entitlement) << r.code;
    EXPECT_EQ(fParsed.getEntitlement.second->findStatus(kEntitlementVoWiFi), r.code);
    ASSERT_TRUE(fParsed.enablePushNotification.second);
    EXPECT_EQ(fParsed.enablePushNotification.second->at(kEntitlementVoWiFi), r.push) << r.code;
    EXPECT_STREQ(entitlementStatusString(r.code), r.text);
  }
  // An unknown wire name gives Unknown; a missing status counts as 6102; "auth-only" is
  // logged as unsupported and still recorded under 5.
  ASSERT_TRUE(parse(R"([{"response-id":1,"status":6000,"response":[
      {"entitlement-name":"Galactic","entitlement-status":6100},
      {"entitlement-name":"tethering"},
      {"entitlement-name":"auth-only","entitlement-status":6100}]}])"));
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementNone), kEntitlementResultUnknown);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementTethering), kEntitlementResultUnknown);
  EXPECT_EQ(fParsed.getEntitlement.second->findStatus(kEntitlementTethering), 6102);
  EXPECT_EQ(count("No Entitlement Status"), 1u);
  EXPECT_EQ(count("Unsupported Entitlement name: auth-only"), 1u);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementAuthOnly), kEntitlementResultAllowed);

  const std::pair<int, const char*> server[] = {
      {6000, "STATUS_SUCCESS"},
      {6001, "STATUS_UNSUPPORTED_ACTION"},
      {6002, "STATUS_DISALLOWED_ACTION"},
      {6003, "STATUS_UNKNOWN_DEVICE"},
      {6004, "STATUS_UNKNOWN_SUBSCRIBER"},
      {6005, "STATUS_TEMPORARY_FAILURE"},
      {6006, "STATUS_SRVCTOKEN_EXPIRED"},
      {6007, "????"},
      {6008, "STATUS_MAX_DEVICES_REACHED"},
      {6300, "STATUS_AUTH_FAILED"},
      {6301, "STATUS_AUTH_ID_CHALLENGE"},
      {6302, "STATUS_AUTH_CHALLENGE"},
      {5999, "????"},
  };
  for (const auto& [code, text] : server) EXPECT_STREQ(asString(static_cast<ServerStatus>(code)), text) << code;
  EXPECT_EQ(entitlementTypeFromWireName("NimbrelVoWiFi"), kEntitlementKeswold);
  EXPECT_EQ(entitlementTypeFromWireName("UnsupportedAction"), kEntitlementUnsupportedAction);
  EXPECT_EQ(entitlementTypeFromWireName("volte"), kEntitlementNone);
}

TEST_F(Parsing, EntitlementAnswers) {
  EXPECT_FALSE(parse(R"([{"response-id":1,"status":6000,"response":{}}])"));
  EXPECT_EQ(count("Invalid Response"), 1u);
  EXPECT_FALSE(fParsed.getEntitlement.second);
  EXPECT_EQ(fParsed.getEntitlement.first, 6000);

  EXPECT_TRUE(parse(R"([{"response-id":1,"status":6000,"response":[
      {"entitlement-name":"VoWiFi","entitlement-status":6100}, 5,
      {"entitlement-name":"VoLTE","entitlement-status":6100}]}])"));
  EXPECT_EQ(count("Invalid Entitlement Response"), 1u);
  EXPECT_EQ(fParsed.getEntitlement.second->results().size(), 1u);

  EXPECT_TRUE(parse(R"([{"response-id":1,"status":6005}])"));
  EXPECT_EQ(count("Skipping Entitlement Response parsing due to status"), 1u);
  ASSERT_TRUE(fParsed.getEntitlement.second);
  EXPECT_TRUE(fParsed.getEntitlement.second->results().empty());

  // A set-entitlement answer reaches the entitlement results without a get answer.
  EXPECT_TRUE(parse(R"([{"response-id":2,"status":6000,"response":[
      {"entitlement-name":"VoWiFi","entitlement-status":6100},{"entitlement-name":"VoLTE","entitlement-status":6101}]}])"));
  ASSERT_TRUE(fParsed.setEntitlement.second);
  EXPECT_EQ((*fParsed.setEntitlement.second)->serverStatus, 6000);
  EXPECT_EQ((*fParsed.setEntitlement.second)->answered,
            EntitlementTypeSet().add(kEntitlementVoWiFi).add(kEntitlementAgent));
  EXPECT_EQ((*fParsed.setEntitlement.second)->statuses.at(kEntitlementAgent), 6101);
  EXPECT_FALSE(fParsed.getEntitlement.first);
  ASSERT_TRUE(fParsed.getEntitlement.second);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementVoWiFi), kEntitlementResultAllowed);
  EXPECT_EQ(fParsed.getEntitlement.second->getResult(kEntitlementAgent), kEntitlementResultForbidden);
}

TEST_F(Parsing, PhoneNumberAndPushTokenAnswers) {
  EXPECT_FALSE(parse(R"([{"response-id":3,"status":6000,"phone-number":"+15550100","signature":"s","imsi":""}])"));
  EXPECT_EQ(count("IMSI key is present with no value"), 1u);
  EXPECT_FALSE(fParsed.getPhoneNumber.second);

  EXPECT_TRUE(parse(R"([{"response-id":3,"status":6005}])"));
  EXPECT_EQ(fParsed.getPhoneNumber.second, PhoneNumberResponse{});

  EXPECT_TRUE(parse(R"([{"response-id":3,"status":6000,"phone-number":"+15550100","signature":"sig"}])"));
  EXPECT_EQ(count("Phone number has length: 9, signature has length: 3"), 1u);
  EXPECT_EQ(fParsed.getPhoneNumber.second, (PhoneNumberResponse{"+15550100", "sig", ""}));

  EXPECT_FALSE(parse(R"([{"response-id":3,"status":6000,"phone-number":"","signature":"sig"}])"));
  EXPECT_FALSE(parse(R"([{"response-id":3,"status":6000,"phone-number":5,"signature":"sig"}])"));
  EXPECT_EQ(count("Invalid Phone Number"), 1u);

  for (const auto& [status, accepted] : {std::pair{6000, true}, std::pair{6005, false}, std::pair{6001, false}}) {
    EXPECT_TRUE(parse("[{\"response-id\":4,\"status\":" + std::to_string(status) + "}]"));
    EXPECT_EQ(fParsed.updatePushToken.first, status);
    EXPECT_EQ(fParsed.updatePushToken.second, accepted) << status;
  }
}

TEST_F(Parsing, PushNotificationAnswers) {
  EXPECT_TRUE(parse(R"([{"response-id":5,"status":6000,"notifications-response":[
      {"notification-name":"VoWiFi","notification-status":6100},{"notification-name":"VoWiFi","notification-status":6101},
      "third",{"notification-name":"VVM","notification-status":6100}]}])"));
  ASSERT_TRUE(fParsed.enablePushNotification.second);
  EXPECT_EQ(*fParsed.enablePushNotification.second,
            (PushNotificationResults{{kEntitlementVoWiFi, kEntitlementResultForbidden}}));
  EXPECT_EQ(count("There are 4 notification-responses"), 1u);

  EXPECT_FALSE(parse(R"([{"response-id":6,"status":6004}])"));
  EXPECT_EQ(fParsed.disablePushNotification.first, 6004);
  EXPECT_FALSE(fParsed.disablePushNotification.second);

  EXPECT_TRUE(parse(R"([{"response-id":6,"status":6000,"notifications-response":[{"notification-name":5}]}])"));
  EXPECT_EQ(count("Invalid Push Notification Name"), 1u);
  EXPECT_TRUE(fParsed.disablePushNotification.second->empty());
}

TEST_F(Parsing, AuthenticationAnswers) {
  EXPECT_TRUE(parse(R"([{"response-id":7,"status":6302,"challenge":"ch","token":"unread"}])"));
  ASSERT_TRUE(fParsed.authentication.second);
  EXPECT_TRUE(fParsed.authentication.second->valid);
  EXPECT_EQ(fParsed.authentication.second->challenge, "ch");
  EXPECT_FALSE(fParsed.authentication.second->token);
  EXPECT_EQ(count("Found a challenge"), 1u);

  EXPECT_FALSE(parse(R"([{"response-id":7,"status":6001,"token":"t"}])"));
  EXPECT_EQ(count("Skipping parsing Get Authentication Response"), 1u);
  ASSERT_TRUE(fParsed.authentication.second);
  EXPECT_FALSE(fParsed.authentication.second->valid);

  EXPECT_FALSE(parse(R"([{"response-id":7,"status":6000,"token":5}])"));
  EXPECT_EQ(count("Invalid Token"), 1u);

  EXPECT_TRUE(parse(R"([{"response-id":7,"status":6000,"token":"t","app-token":"a",
      "service-tokens":["s1","s2"],"subscriber-ids":["id1"],"connectivity-auth-type":"eap-aka",
      "mschap-credentials":[{"mschap-username":"u","mschap-password":"p"}],"gateway-address":"gw.example",
      "certificate-info":{"dn":"CN=x","organization":"o","department":"d","city":"c","state":"s","country":"cc","email":"e"}}])"));
  const AuthenticationResponse& auth = *fParsed.authentication.second;
  EXPECT_TRUE(auth.valid);
  EXPECT_EQ(auth.token, "t");
  EXPECT_EQ(auth.appToken, "a");
  ASSERT_TRUE(auth.details);
  EXPECT_EQ(auth.details->serviceTokens, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(auth.details->subscriberIds, (std::vector<std::string>{"id1"}));
  EXPECT_EQ(auth.details->authType, "EAP-AKA");
  ASSERT_TRUE(auth.details->msChap);
  EXPECT_EQ(auth.details->msChap->at(0), (MSChapCredentials{"u", "p"}));
  EXPECT_EQ(auth.details->gateway, "gw.example");
  ASSERT_TRUE(auth.details->certificateInfo);
  EXPECT_EQ(auth.details->certificateInfo->email, "e");
  EXPECT_FALSE(auth.details->subId);
}

TEST_F(Parsing, ExpiredServiceTokenFiresItsEventWithoutLoggingTheToken) {
  std::string received;
  auto connection = event::service_token_expired_kw.connect([&](const std::string& token) { received = token; });
  EXPECT_TRUE(parse(R"([{"response-id":7,"status":6006,"token":"fresh"}])"));
  connection.disconnect();
  EXPECT_EQ(received, "svc-expired");
  EXPECT_EQ(fParsed.authentication.second->token, "fresh");  // parsed on
  bool named = false;
  for (const auto& line : fLogs.texts("evt")) {
    EXPECT_EQ(line.find("svc-expired"), std::string::npos) << line;
    named = named || line.find("service_token_expired_kw") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST_F(Parsing, VoicemailAnswers) {
  EXPECT_TRUE(parse(R"([{"response-id":8,"status":6000,"command-payloads":[
      {"command":"VVM-STATE","payload":"first"},{"command":"VVM-MBOXUPDATE","payload":"box"},
      {"command":"VVM-STATE","payload":"second"},{"command":"VVM-OTHER","payload":"x"},{"command":"VVM-SERVERCHANGED"}]}])"));
  ASSERT_TRUE(fParsed.getVVMAccountStatus.second);
  EXPECT_EQ(*fParsed.getVVMAccountStatus.second,
            (std::map<VVMNotificationType, std::string>{{kVVMState, "first"}, {kVVMMailboxUpdate, "box"}}));

  EXPECT_FALSE(
      parse(R"([{"response-id":8,"status":6005,"command-payloads":[{"command":"VVM-STATE","payload":"p"}]}])"));
  EXPECT_EQ(fParsed.getVVMAccountStatus.first, 6005);
  EXPECT_FALSE(fParsed.getVVMAccountStatus.second);
}

TEST_F(Parsing, DecoderEdgeCases) {
  auto value = [](const char* text) { return dictionary(std::string("{\"v\":") + text + "}"); };
  run([&] {
    HTTPEntitlementQueryModel& m = *fModel;
    auto v = [&](const hvu::ts::TsDictionarySharedRef& d) { return TsDictionaryGetValueForKey(d.get(), "v"); };

    auto twelve = value("12");
    EXPECT_FALSE(m.fStringDecoder(v(twelve), "text-key"));
    EXPECT_FALSE(m.fIntegerDecoder(v(value("1.5")), "n"));
    EXPECT_EQ(m.fIntegerDecoder(v(twelve), "n"), 12);
    EXPECT_FALSE(m.fDictionaryDecoder(v(twelve), "dict-key"));
    EXPECT_FALSE(m.fStringDecoder(nullptr, "absent-key"));

    EXPECT_FALSE(m.fServiceTokensDecoder(v(value("[]")), "service-tokens"));
    EXPECT_EQ(m.fServiceTokensDecoder(v(value(R"(["a",3,"b"])")), "service-tokens"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.fSubscriberIdsDecoder(v(value("[3]")), "subscriber-ids"), std::vector<std::string>{});

    auto chap = m.fMSChapCredentialsDecoder(v(value(R"([{"mschap-password":"p"},{},"x",{"mschap-username":"u"}])")),
                                            "mschap-credentials");
    ASSERT_TRUE(chap);
    ASSERT_EQ(chap->size(), 2u);
    EXPECT_EQ(chap->at(0), (MSChapCredentials{std::nullopt, "p"}));
    EXPECT_EQ(chap->at(1), (MSChapCredentials{"u", std::nullopt}));

    EXPECT_EQ(m.fAuthTypeDecoder(v(value(R"("eap-aka")")), "connectivity-auth-type"), "EAP-AKA");
    EXPECT_EQ(m.fAuthTypeDecoder(v(value(R"("eap-mschapv2")")), "connectivity-auth-type"), "EAP-MSCHAPv2");
    EXPECT_FALSE(m.fAuthTypeDecoder(v(value(R"("EAP-FOO")")), "connectivity-auth-type"));
    EXPECT_EQ(m.fGatewayAddressDecoder(v(value(R"("gw")")), "gateway-address"), "gw");
    EXPECT_FALSE(m.fCertificateInfoDecoder(v(value(R"("text")")), "certificate-info"));
  });
  EXPECT_EQ(count("Invalid string element object of class type number in keyname: text-key"), 1u) << allLines();
  EXPECT_EQ(count("Invalid integer element object of class type number in keyname: n"), 1u);
  EXPECT_EQ(count("Invalid dictionary element object of class type number in keyname: dict-key"), 1u);
  EXPECT_EQ(count("Missing element absent-key"), 1u);
  EXPECT_EQ(count("Invalid string element object of class type number in keyname: service-tokens"), 1u);
  EXPECT_EQ(count("Invalid dictionary element object of class type string in keyname: mschap-credentials"), 1u);
  EXPECT_EQ(count("Invalid dictionary element object of class type string in keyname: certificate-info"), 1u);

  fLogs.capture().clear();
  std::optional<CertificateInfo> info;
  run([&] {
    auto only = dictionary(R"({"v":{"dn":"CN=x"}})");
    info = fModel->fCertificateInfoDecoder(TsDictionaryGetValueForKey(only.get(), "v"), "certificate-info");
  });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->distinguishedName, "CN=x");
  EXPECT_FALSE(info->email);
  size_t missing = 0;
  for (const auto& line : fLogs.texts(kLogger)) missing += line.rfind("Missing element ", 0) == 0;
  EXPECT_EQ(missing, 6u);
}

TEST_F(Parsing, EveryCutOfAnAnswerIsReadWithoutHarm) {
  // Outside input cut short at any byte: a clear line and a result, never a crash.
  const std::string full = R"([{"response-id":7,"status":6000,"token":"t","service-tokens":["s"],)"
                           R"("mschap-credentials":[{"mschap-username":"u"}],"certificate-info":{"dn":"x"}},)"
                           R"({"response-id":5,"status":6000,"notifications-response":[{"notification-name":"VVM",)"
                           R"("notification-status":6100}]},{"response-id":3,"status":6000,"phone-number":"1",)"
                           R"("signature":"s"}])";
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(parse(full.substr(0, n))) << n;
    EXPECT_EQ(count("Invalid JSON response"), 1u) << n;
  }
  EXPECT_TRUE(parse(full));
}

}  // namespace
