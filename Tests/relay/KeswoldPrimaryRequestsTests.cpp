// The primary's provisioning requests and the answers to them, on a temporary root: the real
// cellular entitlements controller with a recording command driver behind its test maker, its
// answers fired as the real named events, the owner's real request throttle, and the carrier's
// settings from a bundle file.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "Tests/relay/PrimaryControlFixture.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/ParsedEntitlementResponses.h"

namespace {

using namespace primarytest;
using entitlements::AuthenticationResponseData;
using entitlements::KeswoldIMSCredential;
using Credentials = std::vector<KeswoldIMSCredential>;

constexpr const char* kNumber = "+15551234567";
constexpr const char* kAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";  // SHA-1 of kNumber

AuthenticationResponseData answerWith(std::vector<std::string> tokens) {
  AuthenticationResponseData r;
  r.serviceTokens = std::move(tokens);
  return r;
}
KeswoldIMSCredential credential(const std::string& user) {
  KeswoldIMSCredential c;
  c.sipUsername = user;
  c.publicIdentity = "sip:" + user + "@ims";
  return c;
}

class PrimaryRequestsTest : public PrimaryTest {
 public:
  PrimaryRequestsTest() {
    // The system observer settles first, so the controller's start reads a quiet state.
    for (int i = 0; i < 3; ++i) SystemObserver::instance()->getQueue()->sync([] {});
    bindCarrierSettings(&fCarrier);
    fCarrier.set("CarrierEntitlements",
                 vemo::bridge(vemo::fromJson(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":256})")));
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(
        [this](int source, int instance) -> std::shared_ptr<entitlements::BaseCommandDriver> {
          auto d = entitlementstest::RecordingCommandDriver::create(source, entitlements::getCarrierBundleDomain(instance));
          std::lock_guard<std::mutex> held(fLock);
          fDriver = d;
          return d;
        });
    fController = entitlements::CarrierEntitlementsControllerCell::getInstance();
    settle();
    fSettings->number = kNumber;
  }
  ~PrimaryRequestsTest() override {
    settle();
    entitlements::CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) fController->getQueue()->sync([] {});
    if (auto d = driver()) d->flush();
    fController->getQueue()->sync([] {});
  }
  std::shared_ptr<entitlementstest::RecordingCommandDriver> driver() {
    std::lock_guard<std::mutex> held(fLock);
    return fDriver;
  }
  // The driver's calls of the relay's requests since the last look.
  std::vector<std::string> requests() {
    settle();
    std::vector<std::string> out;
    for (const std::string& c : driver()->record.calls()) {
      if (c.rfind("getProvisioning", 0) == 0 || c == "setProvisioning") out.push_back(c);
    }
    driver()->record.clear();
    return out;
  }
  PSThrottlingEntitlements::State throttle() {
    PSThrottlingEntitlements::State s{};
    fOwner->executeSync([&] { s = fOwner->throttling_sync().state(); });
    return s;
  }
  bool waitingWithRefresh() {
    bool w = false;
    fOwner->executeSync([&] { w = fOwner->throttling_sync().isWaiting() && fOwner->throttling_sync().refreshOnRetry(); });
    return w;
  }
  void holdRequests() {
    fOwner->executeSync([&] { fOwner->throttling_sync().reportPermanentFailure(); });
  }
  void resetThrottle() {
    fOwner->executeSync([&] { fOwner->throttling_sync().reset(); });
  }
  // The handler's lines after its banner.
  std::vector<std::string> after(const std::string& logger) const {
    std::vector<std::string> l = fLog.texts(logger);
    if (!l.empty()) l.erase(l.begin());
    return l;
  }
  static bool forcedStored() {
    uint8_t v = 0;
    return ZIVPersistentProperties::instance()->getPersistentHexByte("kAccountInvalidationForced", v) && v == 1;
  }

  wdtest::FakeCarrierSettings fCarrier;
  std::shared_ptr<entitlements::CarrierEntitlementsControllerCell> fController;
  std::mutex fLock;
  std::shared_ptr<entitlementstest::RecordingCommandDriver> fDriver;
};

std::shared_ptr<const entitlements::GetProvisioningResults> getAnswer(
    int32_t status, std::optional<entitlements::ProvisioningResponseRecord> record = std::nullopt) {
  auto r = std::make_shared<entitlements::GetProvisioningResults>();
  r->serverStatus = status;
  if (record) r->records = std::map<entitlements::_EntitlementType, entitlements::ProvisioningResponseRecord>{
                  {entitlements::kEntitlementKeswold, *record}};
  return r;
}
std::shared_ptr<const entitlements::SetProvisioningResults> setAnswer(int32_t status) {
  auto r = std::make_shared<entitlements::SetProvisioningResults>();
  r->serverStatus = status;
  return r;
}

// ---- the server's status, for both answers

TEST_F(PrimaryRequestsTest, TheServerStatusGoesThroughTheThrottleForBothAnswers) {
  make();
  struct Case {
    int32_t status;
    const char* line;  // after "response code ..."; null: none
    PSThrottlingEntitlements::State state;
    bool retry;
  };
  const Case cases[] = {
      {6001, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6002, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6003, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6004, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6005, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6008, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6300, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6301, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6302, "Carrier reported temporary failure, need to retry", PSThrottlingEntitlements::kTemporaryFailure, true},
      {6006, "Service token is expired", PSThrottlingEntitlements::kPermanentFailure, false},
      {6007, nullptr, PSThrottlingEntitlements::kNone, false},
      {7000, nullptr, PSThrottlingEntitlements::kNone, false},
  };
  for (bool get : {true, false}) {
    const std::string logger = get ? "ps.kwp:handleGetProvisioning" : "ps.kwp:handleSetProvisioning";
    for (const Case& k : cases) {
      resetThrottle();
      on([](TestPrimary& p) { p.setAwaiting(true, true); });
      fLog.capture().clear();
      if (get) {
        event::get_provisioning_update(entitlements::kComplete, getAnswer(k.status));
      } else {
        event::set_keswold_provisioning_update(entitlements::kComplete, setAnswer(k.status));
      }
      on([](TestPrimary&) {});
      std::vector<std::string> expected = {
          std::string("response code ") + entitlements::asString(static_cast<entitlements::ServerStatus>(k.status))};
      if (k.line) expected.push_back(k.line);
      EXPECT_EQ(after(logger), expected) << k.status;
      EXPECT_EQ(throttle(), k.state) << k.status;
      EXPECT_EQ(waitingWithRefresh(), k.retry) << k.status;
      on([&](TestPrimary& p) { EXPECT_FALSE(get ? p.awaitingGet() : p.awaitingSet()) << k.status; });
      EXPECT_EQ(lines("ps.kwp:serviceRefresh"), std::vector<std::string>{"userAction = false, reprovisioning = false"});
    }
    // A permanent failure holds every request until the throttle is reset.
    event::get_provisioning_update(entitlements::kComplete, getAnswer(6006));
    on([](TestPrimary&) {});
    bool can = true;
    fOwner->executeSync([&] { can = fOwner->throttling_sync().canRequest(); });
    EXPECT_FALSE(can);
  }
}

// A temporary failure's retry ends in one refresh through the owner once its minute passed.
TEST_F(PrimaryRequestsTest, ATemporaryFailureRefreshesOnceAfterAMinute) {
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  make();
  resetThrottle();
  fLog.capture().clear();
  event::get_provisioning_update(entitlements::kComplete, getAnswer(6005));
  on([](TestPrimary&) {});
  const std::string refresh = "userAction = false, reprovisioning = false";
  EXPECT_EQ(fLog.count("ps.kwp:serviceRefresh", refresh), 1u);
  clock->advance(std::chrono::seconds(59));
  fOwner->executeSync([] {});
  EXPECT_EQ(fLog.count("ps.kwp:serviceRefresh", refresh), 1u);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(fLog.capture().waitForLine("ps.kwp:serviceRefresh", refresh, 2));
  clock->advance(std::chrono::seconds(120));
  fOwner->executeSync([] {});
  EXPECT_EQ(fLog.count("ps.kwp:serviceRefresh", refresh), 2u);
  drop();
}

TEST_F(PrimaryRequestsTest, TheCauseDecidesWhetherAnAnswerIsEvaluated) {
  make();
  struct Case {
    entitlements::EventCause cause;
    bool banner;
    bool stillAwaiting;
    PSThrottlingEntitlements::State state;
  };
  const Case cases[] = {
      {entitlements::kAttemptFailed, false, true, PSThrottlingEntitlements::kNone},
      {entitlements::kRequestFailed, true, false, PSThrottlingEntitlements::kTemporaryFailure},
      {entitlements::kRequestCanceled, true, false, PSThrottlingEntitlements::kNone},
      {entitlements::kComplete, true, false, PSThrottlingEntitlements::kNone},  // without results
  };
  for (bool get : {true, false}) {
    const std::string logger = get ? "ps.kwp:handleGetProvisioning" : "ps.kwp:handleSetProvisioning";
    for (const Case& k : cases) {
      resetThrottle();
      on([](TestPrimary& p) { p.setAwaiting(true, true); });
      fLog.capture().clear();
      if (get) {
        event::get_provisioning_update(k.cause, nullptr);
      } else {
        event::set_keswold_provisioning_update(k.cause, nullptr);
      }
      on([](TestPrimary&) {});
      EXPECT_EQ(lines(logger).size(), k.banner ? 1u : 0u) << k.cause;
      on([&](TestPrimary& p) { EXPECT_EQ(get ? p.awaitingGet() : p.awaitingSet(), k.stillAwaiting) << k.cause; });
      EXPECT_EQ(throttle(), k.state) << k.cause;
      EXPECT_EQ(lines("ps.kwp:serviceRefresh").size(), k.banner ? 1u : 0u) << k.cause;
    }
  }
}

// ---- a successful getProvisioning

TEST_F(PrimaryRequestsTest, ASuccessfulGetProvisioningYieldsTheCredentialsForTheSecondaries) {
  struct Case {
    const char* what;
    std::optional<entitlements::ProvisioningResponseRecord> record;
    std::optional<bool> primaryGets;
    entitlements::EntitlementResult result;
    std::vector<std::string> lines;  // after "response code STATUS_SUCCESS"
    std::optional<size_t> credentials;  // none: no vector
    bool retry;
    bool webSheet;
  };
  entitlements::ProvisioningResponseRecord two;
  two.credentials = Credentials{credential("u1"), credential("u2")};
  two.serviceManagement = std::make_pair(std::string("https://sheet.example/"), std::optional<std::string>("post=1"));
  entitlements::ProvisioningResponseRecord none;
  none.serviceManagement = std::make_pair(std::string("https://sheet.example/"), std::optional<std::string>());
  const Case cases[] = {
      {"no relay record", std::nullopt, std::nullopt, entitlements::kEntitlementResultAllowed, {}, std::nullopt, true,
       false},
      {"two sets", two, std::nullopt, entitlements::kEntitlementResultAllowed,
       {"got 2 set(s) of IMS credentials for secondary devices"}, 2, false, true},
      {"none, the primary gets none", none, false, entitlements::kEntitlementResultAllowed, {}, 0, false, true},
      {"none though the primary should get them", none, true, entitlements::kEntitlementResultAllowed,
       {"No IMS credentials attached to getProvisioning - incorrect response, temporary failure, need to retry"},
       std::nullopt, true, true},
      {"not allowed: the sets are left", two, std::nullopt, entitlements::kEntitlementResultForbidden, {}, std::nullopt,
       false, true},
      {"not supported: no web sheet either", two, std::nullopt, entitlements::kEntitlementResultIncompatible, {},
       std::nullopt, false, false},
  };
  for (const Case& k : cases) {
    carrierFlags(k.primaryGets, std::nullopt);
    make();
    resetThrottle();
    on([&](TestPrimary& p) { p.setEntitlementResult(k.result); });
    fLog.capture().clear();
    event::get_provisioning_update(entitlements::kComplete, getAnswer(6000, k.record));
    on([](TestPrimary&) {});
    std::vector<std::string> expected = {"response code STATUS_SUCCESS"};
    expected.insert(expected.end(), k.lines.begin(), k.lines.end());
    EXPECT_EQ(after("ps.kwp:handleGetProvisioning"), expected) << k.what;
    EXPECT_EQ(waitingWithRefresh(), k.retry) << k.what;
    on([&](TestPrimary& p) {
      ASSERT_EQ(p.imsCredentials() != nullptr, k.credentials.has_value()) << k.what;
      if (k.credentials) {
        EXPECT_EQ(p.imsCredentials()->size(), *k.credentials) << k.what;
      }
      ASSERT_EQ(p.webSheet().has_value(), k.webSheet) << k.what;
      if (k.webSheet) {
        EXPECT_EQ(p.webSheet()->url, "https://sheet.example/") << k.what;
      }
    });
    if (k.credentials == 2u) {
      on([&](TestPrimary& p) { EXPECT_EQ(*p.imsCredentials(), *two.credentials); });
    }
    drop();
  }
}

TEST_F(PrimaryRequestsTest, ASuccessfulSetProvisioningEndsTheInvalidationAndKeepsTheTokens) {
  ASSERT_TRUE(ZIVPersistentProperties::instance()->setPersistentHexByte("kAccountInvalidationForced", 1));
  make();
  on([](TestPrimary& p) {
    EXPECT_TRUE(p.invalidationForced());
    p.setAuthenticationResponse(answerWith({"tok-1", "tok-2"}));
  });
  fOwner->executeSync([&] { fOwner->throttling_sync().reportFailure(false); });
  event::set_keswold_provisioning_update(entitlements::kComplete, setAnswer(6000));
  on([](TestPrimary& p) {
    EXPECT_FALSE(p.invalidationForced());
    EXPECT_FALSE(p.invalidationNeeded());
  });
  EXPECT_EQ(throttle(), PSThrottlingEntitlements::kNone);
  EXPECT_FALSE(forcedStored());
  EXPECT_EQ(after("ps.kwp:handleSetProvisioning"),
            (std::vector<std::string>{"response code STATUS_SUCCESS", "put new credentials set in cache"}));
  on([](TestPrimary&) {
    auto key = hvu::ts::makeTsStringFromStdString(std::string("ps.local.auth.") + kAccount);
    auto v = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(key.get(), true));
    EXPECT_EQ(text(v.get()), "[Service tokens : {tok-1, tok-2, }]");
  });
}

// ---- the requests

TEST_F(PrimaryRequestsTest, SetupAccountTakesTheFirstStepThatApplies) {
  struct Case {
    const char* what;
    std::function<void(TestPrimary&)> state;
    std::function<void(PrimaryRequestsTest&)> throttleState;
    const char* logger;
    std::vector<std::string> lines;
    std::vector<std::string> requests;
  };
  auto ready = [](TestPrimary& p) {
    p.setDeviceId("P1");
    p.setInvalidation(false, false);
  };
  const Case cases[] = {
      {"no device id", [](TestPrimary&) {}, [](auto&) {}, "ps.kwp:setupAccount",
       {"Device ID still not available - bailout"}, {}},
      {"invalidation first",
       [](TestPrimary& p) { p.setDeviceId("P1"); }, [](auto&) {}, "ps.kwp:setupAccount",
       {"account invalidation required - defer Keswold configuration"}, {"setProvisioning"}},
      {"credentials without an answer",
       [&](TestPrimary& p) {
         ready(p);
         p.setImsCredentials(std::make_shared<Credentials>());
       },
       [](auto&) {}, "ps.kwp:tryCreateKeswoldAccount", {"called while Authentication response is not present - no go"}, {}},
      {"credentials, an answer without tokens",
       [&](TestPrimary& p) {
         ready(p);
         p.setImsCredentials(std::make_shared<Credentials>());
         p.setAuthenticationResponse(AuthenticationResponseData());
       },
       [](auto&) {}, "ps.kwp:tryCreateKeswoldAccount",
       {"called while Authentication don't have service tokens - no go"}, {}},
      {"a request outstanding",
       [&](TestPrimary& p) {
         ready(p);
         p.setAwaiting(false, true);
       },
       [](auto&) {}, "ps.kwp:setupAccount", {"getProvisioning call in progress"}, {}},
      {"a request", ready, [](auto&) {}, "ps.kwp:setupAccount",
       {"================================ Call Get Provisiong Data Update ================================"},
       {"getProvisioning "}},
      {"throttled", ready,
       [](PrimaryRequestsTest& t) { t.holdRequests(); },
       "ps.kwp:setupAccount", {"Request throttled, scheduling service refresh"}, {}},
  };
  for (const Case& k : cases) {
    make();
    resetThrottle();
    k.throttleState(*this);
    on([&](TestPrimary& p) { k.state(p); });
    requests();
    fLog.capture().clear();
    on([](TestPrimary& p) { p.setupAccount(); });
    EXPECT_EQ(lines(k.logger), k.lines) << k.what;
    std::vector<std::string> got = requests();
    for (std::string& r : got) r = r.substr(0, r.find(' ') == std::string::npos ? r.size() : r.find(' ') + 1);
    EXPECT_EQ(got, k.requests) << k.what;
    drop();
  }
}

TEST_F(PrimaryRequestsTest, ADisableNamesTheCredentialOrAllOfThem) {
  struct Case {
    const char* what;
    std::optional<std::string> user, impu, imsi;
    KeswoldIMSCredential sent;
    bool all;
  };
  KeswoldIMSCredential one;
  one.sipUsername = "u1";
  one.publicIdentity = "sip:u1@ims";
  KeswoldIMSCredential withImsi = one;
  withImsi.imsi = "310260000000001";
  const Case cases[] = {
      {"user and IMPU", "u1", "sip:u1@ims", std::nullopt, one, false},
      {"user, IMPU and IMSI", "u1", "sip:u1@ims", "310260000000001", withImsi, false},
      {"no IMPU", "u1", std::nullopt, "310260000000001", KeswoldIMSCredential(), true},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, KeswoldIMSCredential(), true},
  };
  make();
  for (const Case& k : cases) {
    on([](TestPrimary& p) { p.setAwaiting(false, false); });
    requests();
    const size_t before = driver()->setRequests().size();
    fLog.capture().clear();
    on([&](TestPrimary& p) {
      p.invalidateIMSCredentials(k.user, k.impu, k.imsi);
      EXPECT_TRUE(p.awaitingSet()) << k.what;
      EXPECT_EQ(p.awaitingDisable(), k.all) << k.what;
    });
    EXPECT_EQ(lines("ps.kwp:invalidateIMSCredentials"),
              std::vector<std::string>{
                  "================================ Call Set Provisiong (to disable) ================================"});
    settle();
    const auto sent = driver()->setRequests();
    ASSERT_EQ(sent.size(), before + 1) << k.what;
    ASSERT_EQ(sent.back().size(), 1u);
    EXPECT_EQ(sent.back().at(entitlements::kEntitlementKeswold).credential, k.sent) << k.what;
  }
  // While a disable of all is outstanding another sends nothing.
  fLog.capture().clear();
  const size_t before = driver()->setRequests().size();
  on([](TestPrimary& p) { p.invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt); });
  settle();
  EXPECT_EQ(driver()->setRequests().size(), before);
  EXPECT_TRUE(lines("ps.kwp:invalidateIMSCredentials").empty());

  // Throttled: the invalidation is forced and kept, and retried with a refresh.
  ZIVPersistentProperties::instance()->remove("kAccountInvalidationForced");
  on([](TestPrimary& p) {
    p.setAwaiting(false, false);
    p.setForced(false);
  });
  fOwner->executeSync([&] { fOwner->throttling_sync().reportPermanentFailure(); });
  on([](TestPrimary& p) {
    p.invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(p.invalidationForced());
    EXPECT_FALSE(p.awaitingSet());
  });
  EXPECT_TRUE(forcedStored());
  EXPECT_TRUE(has("ps.kwp:invalidateIMSCredentials", "Request throttled, scheduling service refresh"));
  settle();
  EXPECT_EQ(driver()->setRequests().size(), before);
}

TEST_F(PrimaryRequestsTest, TheProvisioningPageIsAskedForOnlyWhileForbiddenAndWithBothIds) {
  make();
  on([](TestPrimary& p) {
    p.setEntitlementResult(entitlements::kEntitlementResultAllowed);
    EXPECT_FALSE(p.requestProvisioningURLIfNeeded());
    p.setEntitlementResult(entitlements::kEntitlementResultForbidden);
    EXPECT_FALSE(p.requestProvisioningURLIfNeeded());  // no device id yet
  });
  EXPECT_EQ(lines("ps.kwp:requestProvisioningURL"),
            (std::vector<std::string>{"", "Account ID or Device ID still not available - bailout"}));
  EXPECT_TRUE(requests().empty());
  on([](TestPrimary& p) {
    p.setDeviceId("P1");
    EXPECT_TRUE(p.requestProvisioningURLIfNeeded());
    EXPECT_TRUE(p.awaitingGet());
    // Outstanding: not asked again.
    EXPECT_TRUE(p.requestProvisioningURL());
  });
  const auto asked = requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("getProvisioning ", 0), 0u);
  EXPECT_TRUE(has("ps.kwp:setupAccount", "getProvisioning call in progress"));
}

// ---- OMA-DM

TEST_F(PrimaryRequestsTest, OmadmSetsBecomeCredentialsAndTheHeldAnswersIdentities) {
  make();
  OmadmVoWiFiCredentialsList sets;
  for (int i = 1; i <= 2; ++i) {
    auto s = std::make_shared<OmadmVoWiFiCredentials>();
    const std::string n = std::to_string(i);
    s->fields[0] = "id" + n;
    s->fields[1] = "secret" + n;
    s->fields[2] = "ims-user" + n;
    s->fields[3] = "ims-pass" + n;
    s->fields[4] = "sip:impu" + n;
    sets.push_back(s);
  }
  on([&](TestPrimary& p) { EXPECT_EQ(p.filloutImsCredentialFromOMADM(sets), nullptr); });
  EXPECT_EQ(lines("ps.kwp:filloutImsCredentialFromOMADM"),
            std::vector<std::string>{"No getAuthentication response found - bail out"});

  fLog.capture().clear();
  on([&](TestPrimary& p) {
    AuthenticationResponseData held = answerWith({"t1", "t2", "t3"});
    held.subscriberIds = std::vector<std::string>{"old-sub"};
    p.setAuthenticationResponse(held);
    auto made = p.filloutImsCredentialFromOMADM(sets);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const std::string n = std::to_string(i + 1);
      const KeswoldIMSCredential& c = (*made)[i];
      EXPECT_EQ(c.sipUsername, "ims-user" + n);
      EXPECT_EQ(c.sipPassword, "ims-pass" + n);
      EXPECT_EQ(c.publicIdentity, "sip:impu" + n);
      EXPECT_EQ(c.imsi, std::optional<std::string>(""));  // present, though no SIM can be read here
      EXPECT_FALSE(c.sipRegistrationUri.has_value());
      EXPECT_FALSE(c.proxyAddress.has_value());
      EXPECT_FALSE(c.csr.has_value());
      EXPECT_FALSE(c.apn.has_value());
    }
    const AuthenticationResponseData& now = *p.authenticationResponse();
    EXPECT_EQ(now.subscriberIds, (std::vector<std::string>{"id1", "id2"}));
    ASSERT_TRUE(now.msChap.has_value());
    ASSERT_EQ(now.msChap->size(), 2u);
    EXPECT_EQ((*now.msChap)[1].username, "id2");
    EXPECT_EQ((*now.msChap)[1].password, "secret2");
  });
  EXPECT_EQ(lines("ps.kwp:filloutImsCredentialFromOMADM"),
            std::vector<std::string>{"no subscriber interface - the SIM's IMS values are left out"});
}

TEST_F(PrimaryRequestsTest, AnOmadmCompletionReprovisionsWithoutHeldSetsAndTheRefreshIsAskedOnce) {
  make();
  event::omadmComplete(true);
  on([](TestPrimary&) {});
  EXPECT_EQ(lines("ps.kwp:handleOmadmComplete"), std::vector<std::string>{"do Keswold reprovisioning since OMADM update"});
  EXPECT_EQ(lines("ps.kwp:serviceRefresh"), std::vector<std::string>{"userAction = false, reprovisioning = true"});
  // Sets held, but the carrier uses no OMA-DM.
  fLog.capture().clear();
  on([](TestPrimary& p) { p.setImsCredentials(std::make_shared<Credentials>(Credentials{credential("u1")})); });
  event::omadmComplete(false);
  on([](TestPrimary&) {});
  EXPECT_EQ(lines("ps.kwp:handleOmadmComplete"), std::vector<std::string>{"do Keswold reprovisioning since OMADM update"});

  fLog.capture().clear();
  on([](TestPrimary& p) {
    p.askForOmadmRefresh();
    p.askForOmadmRefresh();
  });
  EXPECT_EQ(lines("ps.kwp:askForOmadmRefresh"), std::vector<std::string>{"Asking for OMADM refresh"});
  EXPECT_EQ(fLog.capture().count("DMManager::startDMSession_noLock(not user initiated), forceHFA:true"), 1u);
}

// The carrier uses OMA-DM, and its store holds two VoWiFi sets (slot, identity, secret, IMS user,
// IMS password, IMPU).
class PrimaryOmadmTest : public PrimaryRequestsTest {
 public:
  PrimaryOmadmTest() {
    carrierFlags(std::nullopt, std::nullopt, true);
    sets({"1,id1,secret1,ims-user1,ims-pass1,sip:impu1", "2,id2,secret2,ims-user2,ims-pass2,sip:impu2"});
  }
  ~PrimaryOmadmTest() override { OMADMLocalStore::instance()->setValue(TSSTR(kOMADMIMSCredentialsKey), nullptr); }
  static void sets(std::initializer_list<const char*> lines) {
    auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const char* l : lines) TsArrayAppendValue(a.get(), str(l).get());
    ASSERT_TRUE(OMADMLocalStore::instance()->setValue(TSSTR(kOMADMIMSCredentialsKey), a.get()));
  }
};

TEST_F(PrimaryOmadmTest, AGetProvisioningWithoutCredentialsTakesThemFromOmadm) {
  entitlements::ProvisioningResponseRecord none;
  struct Case {
    const char* what;
    std::optional<AuthenticationResponseData> held;
    std::vector<std::string> lines;  // of the handler, after "response code STATUS_SUCCESS"
    std::optional<size_t> credentials;
  };
  const Case cases[] = {
      {"an answer with three tokens", answerWith({"t1", "t2", "t3"}),
       {"got 2 set(s) of IMS credentials for secondary from OMADM"}, 2},
      {"an answer with one token", answerWith({"t1"}), {"got 1 set(s) of IMS credentials for secondary from OMADM"}, 1},
      {"no answer", std::nullopt,
       {"cannot create IMS credentials: either OMA or getAuthentication are not complete"}, std::nullopt},
  };
  for (const Case& k : cases) {
    make();
    on([&](TestPrimary& p) {
      p.setEntitlementResult(entitlements::kEntitlementResultAllowed);
      p.setAuthenticationResponse(k.held);
    });
    fLog.capture().clear();
    event::get_provisioning_update(entitlements::kComplete, getAnswer(6000, none));
    on([](TestPrimary&) {});
    std::vector<std::string> expected = {"response code STATUS_SUCCESS"};
    expected.insert(expected.end(), k.lines.begin(), k.lines.end());
    EXPECT_EQ(after("ps.kwp:handleGetProvisioning"), expected) << k.what;
    if (!k.held) {
      EXPECT_TRUE(has("ps.kwp:filloutImsCredentialFromOMADM", "No getAuthentication response found - bail out"));
    }
    on([&](TestPrimary& p) {
      ASSERT_EQ(p.imsCredentials() != nullptr, k.credentials.has_value()) << k.what;
      if (k.credentials) {
        ASSERT_EQ(p.imsCredentials()->size(), *k.credentials) << k.what;
        EXPECT_EQ(p.imsCredentials()->front().sipUsername, "ims-user1");
      }
    });
    drop();
  }
}

TEST_F(PrimaryOmadmTest, ACompletionChecksOnlyWhenTheSetsAreTheSameEntryByEntry) {
  make();
  on([](TestPrimary& p) {
    p.setAuthenticationResponse(answerWith({"t1", "t2"}));
    p.setImsCredentials(p.filloutImsCredentialFromOMADM(*DMManager::copyOMADMVoWiFiCredentials()));
  });
  fLog.capture().clear();
  event::omadmComplete(true);
  on([](TestPrimary&) {});
  EXPECT_EQ(lines("ps.kwp:handleOmadmComplete"),
            std::vector<std::string>{"do Keswold check (no OMA changes detected) since OMADM update"});
  EXPECT_EQ(lines("ps.kwp:serviceRefresh"), std::vector<std::string>{"userAction = false, reprovisioning = false"});

  struct Case {
    const char* what;
    std::vector<const char*> store;
  };
  const Case cases[] = {
      {"a password changed", {"1,id1,secret1,ims-user1,ims-pass9,sip:impu1", "2,id2,secret2,ims-user2,ims-pass2,sip:impu2"}},
      {"one set less", {"1,id1,secret1,ims-user1,ims-pass1,sip:impu1"}},
      {"no sets", {}},
  };
  for (const Case& k : cases) {
    if (k.store.empty()) {
      OMADMLocalStore::instance()->setValue(TSSTR(kOMADMIMSCredentialsKey), nullptr);
    } else {
      auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
      for (const char* l : k.store) TsArrayAppendValue(a.get(), str(l).get());
      ASSERT_TRUE(OMADMLocalStore::instance()->setValue(TSSTR(kOMADMIMSCredentialsKey), a.get()));
    }
    fLog.capture().clear();
    event::omadmComplete(true);
    on([](TestPrimary&) {});
    EXPECT_EQ(lines("ps.kwp:handleOmadmComplete"),
              std::vector<std::string>{"do Keswold reprovisioning since OMADM update"})
        << k.what;
  }
}

}  // namespace
