// The query model's exchange half: the filters run on the exchange in flight, the merge of a
// failed exchange with the newer requests, the JSON body (read back by Python's json module)
// with the ICCID of the radio double's SIM and the carrier's "SendIccidInRequest", and the
// masking of credentials in every protocol line.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Latrix/LxJSON.h"
#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Source/DaemonUtilities.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/EntitlementJson.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "entitlements/HTTPEntitlementQueryModel.h"

namespace {

using namespace entitlements;
using entitlementstest::array;
using entitlementstest::dictionary;
using entitlementstest::json;

constexpr const char* kLogger = "ent.mod.1";

class FakeSim final : public SimModel {
 public:
  explicit FakeSim(std::string iccid) : fIccid(std::move(iccid)) {}
  std::string copyIccid() override { return fIccid; }

 private:
  std::string fIccid;
};

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
    bindCarrierSettings(&fCarrier);
    ASSERT_EQ(getRadioModule(), &fRadio);
    getProductConfiguration().fSupportsVoice = true;
    fQueue->sync([&] {
      fRequested = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue);
      fPending = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue);
    });
  }
  void TearDown() override {
    fQueue->sync([&] {
      fRequested.reset();
      fPending.reset();
    });
    fRadio.setSim(nullptr);
    bindCarrierSettings(nullptr);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  void run(const std::function<void()>& work) { fQueue->sync(work); }
  void clearLines() { fLogs.capture().clear(); }
  std::vector<std::string> lines() const { return fLogs.texts(kLogger); }
  size_t count(const std::string& text) const { return fLogs.count(kLogger, text); }
  std::string allLines() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }
  std::string element(HTTPEntitlementQueryModel& model, const std::string& action) {
    std::string out;
    run([&] {
      auto e = model.getRequest(action);
      out = e ? json(e->info()) : "none";
    });
    return out;
  }
  std::vector<uint8_t> body(HTTPEntitlementQueryModel& model) {
    std::vector<uint8_t> out{1, 2, 3};
    run([&] { model.generateRequest(out); });
    return out;
  }
  // The body's members as a JSON array (test's own reading through the model's writer's reader).
  hvu::ts::TsArraySharedRef members(const std::vector<uint8_t>& bytes) {
    auto value = lx::createWithJSONData(std::string(bytes.begin(), bytes.end()));
    return hvu::ts::TsArraySharedRef(hvu::ts::as<TsArrayRef>(value.get()));
  }
  std::string actionAt(TsArrayRef list, TsIndex i) {
    std::string out;
    hvu::ts::convert_copy(hvu::ts::as<TsDictionaryRef>(TsArrayGetValueAtIndex(list, i)), "action-name", out);
    return out;
  }
  void sendIccid(bool on) {
    fCarrier.clear();
    auto config = dictionary(on ? R"({"SendIccidInRequest":true})" : "{}");
    fCarrier.set("CarrierEntitlements", TsRetain(config.get()));
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::SimRadioModule& fRadio = wdtest::SimRadioModule::installed();
  // "SendIccidInRequest" is read from the data bundle's domain.
  wdtest::FakeCarrierSettings fCarrier{"com.vorlane.carrier.data"};
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("EntitlementsDriverQueue");
  std::unique_ptr<HTTPEntitlementQueryModel> fRequested;
  std::unique_ptr<HTTPEntitlementQueryModel> fPending;
};

TEST_F(Exchange, FiltersTakeOutWhatTheExchangeInFlightCarries) {
  run([&] {
    fRequested->appendGetEntitlementNames(array(R"(["VoWiFi","tethering"])").get());
    fRequested->appendEnablePushNotification(
        array(R"([{"notification-name":"VVM","trwn-token":"t1"},{"notification-name":"VoWiFi","trwn-token":"t2"}])")
            .get());
    fRequested->appendSetProvisioning(
        array(R"([{"name":"VoWiFi","state":1,"data":[{"apn":"a"}]},{"name":"VoLTE","state":1}])").get());
    fRequested->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n1"})").get());
  });
  clearLines();
  struct Case {
    const char* what;
    std::function<std::string()> filter;
    std::string expected;
    std::vector<std::string> lines;
  };
  auto names = [&](const char* action, const char* key, const char* given) {
    return [=, this] {
      std::string out;
      run([&] { out = json(fRequested->filterQueriedNames(array(given).get(), action, key).get()); });
      return out;
    };
  };
  auto entries = [&](const char* action, const char* given) {
    return [=, this] {
      std::string out;
      run([&] {
        out = json(
            fRequested->filterQueriedEntries(array(given).get(), action, "notifications", "notification-name").get());
      });
      return out;
    };
  };
  auto provisioning = [&](const char* given) {
    return [=, this] {
      std::string out;
      run([&] { out = json(fRequested->filterQueriedSetProvisioning(array(given).get()).get()); });
      return out;
    };
  };
  auto dict = [&](const char* action, const char* given) {
    return [=, this] {
      std::string out;
      run([&] { out = json(fRequested->filterQueriedDictionary(dictionary(given).get(), action).get()); });
      return out;
    };
  };
  const Case cases[] = {
      {"names, order kept",
       names("getEntitlement", "entitlement-names", R"(["VVM","VoWiFi","VoLTE","tethering"])"),
       json(R"(["VVM","VoLTE"])"),
       {"taking out VoWiFi from getEntitlement - already queried",
        "taking out tethering from getEntitlement - already queried"}},
      {"names, no such action",
       names("setEntitlement", "entitlement-names", R"(["VoWiFi"])"),
       json(R"(["VoWiFi"])"),
       {}},
      {"entries",
       entries(
           "enablePushNotification",
           R"([{"notification-name":"VVM","trwn-token":"t1"},{"notification-name":"VoWiFi","trwn-token":"other"},{"trwn-token":"x"}])"),
       json(R"([{"notification-name":"VoWiFi","trwn-token":"other"}])"),
       {"taking out VVM from enablePushNotification - already queried"}},
      {"entries, no such action",
       entries("disablePushNotification", R"([{"notification-name":"VVM"}])"),
       json(R"([{"notification-name":"VVM"}])"),
       {}},
      {"setProvisioning",
       provisioning(
           R"([{"name":"VoWiFi","state":1,"data":[{"apn":"a"}]},{"name":"VoLTE","state":1},{"name":"VoWiFi","state":2},{"state":1}])"),
       json(R"([{"name":"VoWiFi","state":2}])"),
       {"taking out VoWiFi from setProvisioning - already queried",
        "taking out VoLTE from setProvisioning - wide one already queried"}},
      {"dictionary, same nonce",
       dict("getPhoneNumber", R"({"client-nonce":"n1"})"),
       "null",
       {"taking out getPhoneNumber - already queried"}},
      {"dictionary, another nonce",
       dict("getPhoneNumber", R"({"client-nonce":"n2"})"),
       json(R"({"client-nonce":"n2"})"),
       {}},
      {"dictionary, no such action",
       dict("updatePushToken", R"({"trwn-token":"p"})"),
       json(R"({"trwn-token":"p"})"),
       {}},
  };
  for (const Case& c : cases) {
    clearLines();
    EXPECT_EQ(c.filter(), c.expected) << c.what;
    EXPECT_EQ(lines(), c.lines) << c.what;
  }
  // Nothing of the requested query changed.
  EXPECT_EQ(element(*fRequested, "getEntitlement"),
            json(R"({"action-name":"getEntitlement","request-id":1,"entitlement-names":["VoWiFi","tethering"]})"));
}

TEST_F(Exchange, MergeFoldsTheNewerRequestsIntoTheFailedExchange) {
  run([&] {
    fRequested->appendGetEntitlementNames(array(R"(["VoWiFi"])").get());
    fRequested->replaceUpdatePushToken(dictionary(R"({"trwn-token":"old"})").get());
    fRequested->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"older"})").get());
    fPending->appendGetEntitlementNames(array(R"(["VoLTE"])").get());
    fPending->appendSetEntitlementNames(array(R"(["VoWiFi"])").get());
    fPending->appendGetProvisioningNames(array(R"(["VoWiFi"])").get());
    fPending->appendSetProvisioning(array(R"([{"name":"VoWiFi","state":1}])").get());
    fPending->replaceGetPhoneServicesAccountStatus(dictionary(R"({"unique-id":"u","sip-username":"s"})").get());
    fPending->requestSubscriptionAndUsageStatus(true, false);
    fPending->replaceUpdatePushToken(dictionary(R"({"trwn-token":"new"})").get());
    fPending->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"newer"})").get());
    fPending->addVVMCommands({kVVMState});
    fPending->appendEnablePushNotification(array(R"([{"notification-name":"VVM","trwn-token":"e"}])").get());
    fPending->appendDisablePushNotification(array(R"([{"notification-name":"VoWiFi","trwn-token":"d"}])").get());
    fPending->addGetAuthentication(kAuthenticationTypeEapAka, "sub", "", "", "tok", "");
    fPending->addPostChallenge("answer");
    fPending->addAuthOnly(EntitlementTypeSet().add(kEntitlementAuthOnly));
  });
  clearLines();
  run([&] { fRequested->mergeRequestsFrom(*fPending); });

  const std::vector<std::string> order = {"merging getEntitlements",
                                          "merging setEntitlements",
                                          "merging getProvisioning",
                                          "merging setProvisioning",
                                          "Merging getRegisteredLocationStatus",
                                          "merging usage and subscription",
                                          "override push token in merge",
                                          "merge getphonenumber",
                                          "Merging getVVMAccountStatus",
                                          "merging EnablePushNotification",
                                          "merging DisablePushNotification"};
  std::vector<std::string> seen;
  for (const auto& line : lines()) {
    if (std::find(order.begin(), order.end(), line) != order.end()) seen.push_back(line);
  }
  EXPECT_EQ(seen, order);

  EXPECT_EQ(element(*fRequested, "getEntitlement"),
            json(R"({"action-name":"getEntitlement","request-id":1,"entitlement-names":["VoWiFi","VoLTE"]})"));
  // The newer push token, under an identifier of this model.
  std::string push;
  run([&] {
    auto e = fRequested->getRequest("updatePushToken");
    ASSERT_TRUE(e);
    EXPECT_GT(*e->identifier(), 3);
    EXPECT_LE(*e->identifier(), fRequested->currentTransactionId());
    push = hvu::ts::asStdString(TsDictionaryGetValueForKey(e->info(), "trwn-token"));
    EXPECT_EQ(fRequested->getRequest("getPhoneNumber")->identifier(), 3);
    // The authentication elements are not carried; disable stays disable.
    EXPECT_FALSE(fRequested->getRequest("getAuthentication"));
    EXPECT_FALSE(fRequested->getRequest("postChallenge"));
    EXPECT_FALSE(fRequested->getRequest("authenticate"));
    EXPECT_TRUE(fRequested->hasDisablePushNotificationRequest());
  });
  EXPECT_EQ(push, "new");
  EXPECT_NE(element(*fRequested, "getPhoneNumber").find("older"), std::string::npos);
  EXPECT_NE(element(*fRequested, "disablePushNotification").find("\"d\""), std::string::npos);
  EXPECT_EQ(element(*fRequested, "enablePushNotification").find("\"d\""), std::string::npos);
  EXPECT_NE(element(*fRequested, "getPhoneServicesAccountStatus").find("\"u\""), std::string::npos);
  EXPECT_NE(element(*fRequested, "getVVMAccountStatus").find("VVM-STATE"), std::string::npos);
}

TEST_F(Exchange, BodyPutsTheIccidAndAuthenticationFirst) {
  run([&] {
    fRequested->appendGetEntitlementNames(array(R"(["VoWiFi"])").get());
    fRequested->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n"})").get());
    fRequested->addVVMCommands({kVVMState});
    fRequested->addGetAuthentication(kAuthenticationTypeEapAka, "sub", "", "", "", "");
  });
  struct Case {
    bool sim;
    bool send;
    bool iccidFirst;
  };
  for (const Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
    fRadio.setSim(c.sim ? std::make_shared<FakeSim>("8901260000000000001") : nullptr);
    sendIccid(c.send);
    clearLines();
    auto list = members(body(*fRequested));
    ASSERT_TRUE(list);
    ASSERT_EQ(TsArrayGetCount(list.get()), c.iccidFirst ? 5 : 4);
    TsIndex at = 0;
    if (c.iccidFirst) {
      EXPECT_EQ(json(TsArrayGetValueAtIndex(list.get(), 0)), json(R"({"test-iccid":"8901260000000000001"})"));
      at = 1;
    } else {
      EXPECT_EQ(json(list.get()).find("test-iccid"), std::string::npos);
    }
    EXPECT_EQ(actionAt(list.get(), at), "getAuthentication");
    EXPECT_EQ(count("Final request includes 4 elems: getAuthentication, getEntitlement, getPhoneNumber, "
                    "getVVMAccountStatus."),
              1u)
        << allLines();
  }
}

TEST_F(Exchange, PythonReadsTheBodyAsObjectsWithUniqueIdentifiers) {
  run([&] {
    fRequested->appendGetEntitlementNames(array(R"(["VoWiFi","tethering"])").get());
    fRequested->appendEnablePushNotification(array(R"([{"notification-name":"VVM","trwn-token":"é"}])").get());
    fRequested->requestSubscriptionAndUsageStatus(true, true);
    fRequested->addPostChallenge("AgAAOwE=");
  });
  auto bytes = body(*fRequested);
  ASSERT_FALSE(bytes.empty());
  const std::string path = fRoot.path() + "/body.json";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string command =
      "python3 -c 'import json,sys; b=json.loads(open(sys.argv[1],\"rb\").read().decode(\"utf-8\")); "
      "assert isinstance(b,list) and all(isinstance(m,dict) for m in b); ids=[m[\"request-id\"] for m in b]; "
      "assert len(ids)==len(set(ids))==4; print(b[0][\"action-name\"])' " +
      path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[128] = {};
  std::string out;
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, "postChallenge\n");
}

TEST_F(Exchange, AnElementThatIsNoJsonGivesNoBody) {
  run([&] {
    fRequested->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n"})").get());
    TsDictionarySetValueForKey(fRequested->getRequest("getPhoneNumber")->info(), "blob",
                               hvu::ts::makeTsDataFromBytes(std::vector<uint8_t>{1}).get());
  });
  EXPECT_TRUE(body(*fRequested).empty());
  EXPECT_EQ(count("Invalid JSON Object"), 1u);
  EXPECT_EQ(count("Unable to generate JSON request"), 1u);
  HTTPEntitlementQueryModel* empty = fPending.get();
  EXPECT_TRUE(body(*empty).empty());
}

TEST_F(Exchange, ProtocolLinesMaskCredentialsButTheBodyCarriesThem) {
  const std::string secrets[] = {"tok-1",  "svc-1",    "svc-list-1",  "app-1",  "sig-1",     "addr-1",
                                 "mgmt-1", "sip-pw-1", "mschap-pw-1", "trwn-1", "old-trwn-1"};
  run([&] {
    fRequested->addGetAuthentication(kAuthenticationTypeEapAka, "sub-visible", "", "", "tok-1", "svc-1");
    fRequested->appendEnablePushNotification(
        array(R"([{"notification-name":"VVM","trwn-token":"trwn-1","old-trwn-token":"old-trwn-1"}])").get());
    fRequested->appendSetProvisioning(
        array(R"([{"name":"VoWiFi","state":1,"data":[{"sip-password":"sip-pw-1","apn":"apn-visible"}]}])").get());
  });
  auto bytes = body(*fRequested);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* s : {"tok-1", "svc-1", "trwn-1", "old-trwn-1", "sip-pw-1"}) {
    EXPECT_NE(text.find(s), std::string::npos) << s;  // the wire is not masked
  }
  int32_t auth = 0;
  run([&] { auth = *fRequested->getRequest("getAuthentication")->identifier(); });
  const std::string answer = "[{\"response-id\":" + std::to_string(auth) +
                             R"(,"status":6000,"token":"tok-1","app-token":"app-1","service-tokens":["svc-list-1"],
        "signature":"sig-1","address-update-url-post-data":"addr-1","service-mgmt-url-postdata":"mgmt-1",
        "mschap-credentials":[{"mschap-username":"user-visible","mschap-password":"mschap-pw-1"}]}])";
  ParsedEntitlementResponses parsed;
  run([&] {
    fRequested->dumpState();
    fRequested->removeRequest("setProvisioning");
    fRequested->parseResponse(std::vector<uint8_t>(answer.begin(), answer.end()), parsed);
  });
  const std::string logged = allLines();
  for (const std::string& s : secrets) EXPECT_EQ(logged.find(s), std::string::npos) << s << "\n" << logged;
  for (const char* visible : {"sub-visible", "apn-visible", "user-visible"}) {
    EXPECT_NE(logged.find(visible), std::string::npos) << visible;
  }
  for (const char* prefix :
       {"Generated Request: ", "JSON Response: ", "response: ", "fRequests: ", "Requests: ", "Removing ", "Adding: "}) {
    bool found = false;
    for (const auto& line : lines())
      found = found || (line.rfind(prefix, 0) == 0 && line.find("********") != std::string::npos);
    EXPECT_TRUE(found) << prefix;
  }
  ASSERT_TRUE(parsed.authentication.second);
  EXPECT_EQ(parsed.authentication.second->token, "tok-1");  // masking is for the lines only
}

}  // namespace
