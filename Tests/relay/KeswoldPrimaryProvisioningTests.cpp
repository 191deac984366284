// The primary's checks of the authentication answer and of the records the secondaries write, on
// a temporary root: the real phone-services storage and crypto service (records and keys stored
// encrypted, slots sealed with their own keys) and the carrier's settings from a bundle file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/Events/EntitlementEvents.h"
#include "Tests/relay/PrimaryControlFixture.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"

namespace {

using namespace primarytest;
using entitlements::AuthenticationResponseData;

constexpr const char* kNumber = "+15551234567";
constexpr const char* kAccount = "1861e395c5cdad6abd2fee461b24c97f109aa5e0";  // SHA-1 of kNumber
const Bytes kKey0(32, 0x30);
const Bytes kKey1(32, 0x31);
const Bytes kKey2(32, 0x32);

AuthenticationResponseData response(std::optional<std::vector<std::string>> tokens,
                                    std::optional<std::vector<std::string>> subscribers = std::vector<std::string>{"sub"}) {
  AuthenticationResponseData r;
  r.serviceTokens = std::move(tokens);
  r.subscriberIds = std::move(subscribers);
  return r;
}
TsTypeSharedRef slot(const std::string& token, const Bytes& key) { return sealed(dict({{"token", str(token)}}), key); }

class PrimaryProvisioningTest : public PrimaryTest {
 public:
  PrimaryProvisioningTest() {
    fSettings->number = kNumber;
    carrier(std::nullopt, std::nullopt);
  }
  void carrier(std::optional<bool> primaryGets, std::optional<bool> canDisable) { carrierFlags(primaryGets, canDisable); }
  // Stored through the storage, encrypted with the account's secret.
  void keep(const std::string& key, const TsTypeSharedRef& value) {
    on([&](TestPrimary&) {
      PhoneServicesStorage::getInstance()->setValue(hvu::ts::makeTsStringFromStdString(key).get(), value.get(), true);
    });
  }
  void keepMain(TsTypeSharedRef slots, TsTypeSharedRef master = {}) {
    keep(std::string("phone.services.") + kAccount,
         val(dict({{"ver", str("3.3")}, {"cfgSlots", slots}, {"masterToken", master}})));
  }
  void keepKeys(std::initializer_list<Bytes> keys) {
    auto a = hvu::ts::TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
    for (const Bytes& k : keys) TsArrayAppendValue(a.get(), data(k).get());
    keep(std::string("ps.local.keys.") + kAccount, TsTypeSharedRef(a.get()));
  }
  std::optional<std::string> storedAuth() {
    std::optional<std::string> out;
    on([&](TestPrimary&) {
      auto key = hvu::ts::makeTsStringFromStdString(std::string("ps.local.auth.") + kAccount);
      auto v = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(key.get(), true));
      if (TsGetTypeID(v.get()) == kTsTypeIDString) out = text(v.get());
    });
    return out;
  }
  std::vector<std::string> checkLines() const { return fLog.texts("ps.kwp:isAuthResponseChanged"); }
  static bool forcedStored() {
    uint8_t v = 0;
    return ZIVPersistentProperties::instance()->getPersistentHexByte("kAccountInvalidationForced", v) && v == 1;
  }
};

// Each case on a control whose one-time token check is spent, so only the comparison speaks.
TEST_F(PrimaryProvisioningTest, TheAnswerIsComparedWithTheStoredFormAndTheAccountsRecord) {
  struct Case {
    const char* what;
    std::optional<bool> primaryGets;
    std::function<void(PrimaryProvisioningTest&)> setUp;
    AuthenticationResponseData answer;
    bool changed;
    std::vector<std::string> lines;  // at level 40, after the two auth-set lines
    bool noAccount = false;
  };
  const std::vector<std::string> two = {"tok-a", "tok-b"};
  const std::vector<Case> cases = {
      {"no account", std::nullopt, [](auto&) {}, response(two), false, {}, true},
      {"a stored form that differs", std::nullopt, [](auto& t) { t.keep(std::string("ps.local.auth.") + kAccount, str("[Service tokens : {old, }]")); },
       response(two), true, {"getAuthentication response mismatch with stored copy", "put new credentials set in cache"}},
      {"nothing stored, no record", std::nullopt, [](auto&) {}, response(two), false, {"put new credentials set in cache"}},
      {"two slots, their tokens", true,
       [](auto& t) {
         t.keepMain(arr({slot("tok-a", kKey0), slot("tok-b", kKey1)}));
         t.keepKeys({kKey0, kKey1});
       },
       response(two), false, {"put new credentials set in cache"}},
      {"three slots, two tokens", true,
       [](auto& t) {
         t.keepMain(arr({slot("tok-a", kKey0), slot("tok-b", kKey1), slot("tok-c", kKey2)}));
         t.keepKeys({kKey0, kKey1, kKey2});
       },
       response(two), true,
       {"too many slots in config, tokens:2 ? slots:3 ? slot keys:3", "put new credentials set in cache"}},
      {"no slot keys", std::nullopt, [](auto& t) { t.keepMain(arr({slot("tok-a", kKey0), slot("tok-b", kKey1)})); },
       response(two), true,
       {"too many slots in config, tokens:2 ? slots:2 ? slot keys:0", "put new credentials set in cache"}},
      {"a slot that is no data", true,
       [](auto& t) {
         t.keepMain(arr({str("tok-a"), slot("tok-b", kKey1)}));
         t.keepKeys({kKey0, kKey1});
       },
       response(two), true, {"keswold config for slot 0 is of incorrect format", "put new credentials set in cache"}},
      {"a slot its key does not open", true,
       [](auto& t) {
         t.keepMain(arr({slot("tok-a", kKey0), slot("tok-b", kKey2)}));
         t.keepKeys({kKey0, kKey1});
       },
       response(two), true, {"keswold config for slot 1 is incomplete", "put new credentials set in cache"}},
      {"another token", true,
       [](auto& t) {
         t.keepMain(arr({slot("tok-a", kKey0), slot("tok-x", kKey1)}));
         t.keepKeys({kKey0, kKey1});
       },
       response(two), true, {"token for slot 1 doesn't match", "put new credentials set in cache"}},
      {"master token equal", false, [](auto& t) { t.keepMain({}, str("tok-a")); }, response(two), false,
       {"put new credentials set in cache"}},
      {"master token different", false, [](auto& t) { t.keepMain({}, str("tok-b")); }, response(two), true,
       {"master token is not equal", "put new credentials set in cache"}},
      {"master token, no tokens", false, [](auto& t) { t.keepMain({}, str("tok-a")); }, response(std::nullopt), true,
       {"master token is not equal", "put new credentials set in cache"}},
      {"no master token, no tokens", false, [](auto& t) { t.keepMain({}); }, response(std::vector<std::string>{}),
       false, {"put new credentials set in cache"}},
      {"no master token, tokens", false, [](auto& t) { t.keepMain({}); }, response(two), true,
       {"master token is not equal", "put new credentials set in cache"}},
  };
  for (const Case& k : cases) {
    carrier(k.primaryGets, std::nullopt);
    make();
    for (const char* prefix : {"phone.services.", "ps.local.keys.", "ps.local.auth."}) keep(prefix + std::string(kAccount), {});
    on([&](TestPrimary& p) {
      p.setCheckTokensOnce(false);
      if (k.noAccount) p.setAccount("");
    });
    k.setUp(*this);
    fLog.capture().clear();
    on([&](TestPrimary& p) { EXPECT_EQ(p.isAuthResponseChanged(k.answer), k.changed) << k.what; });
    std::vector<std::string> got;
    for (const auto& l : fLog.capture().linesOf("ps.kwp:isAuthResponseChanged")) {
      if (l.level == 40) got.push_back(l.text);
    }
    EXPECT_EQ(got, k.lines) << k.what;
    drop();
  }
}

TEST_F(PrimaryProvisioningTest, TheAuthSetLinesMaskEveryToken) {
  make();
  keep(std::string("ps.local.auth.") + kAccount, str("[Service tokens : {stored-secret-1, stored-secret-2, }]"));
  fLog.capture().clear();
  on([](TestPrimary& p) { p.isAuthResponseChanged(response(std::vector<std::string>{"fresh-secret"})); });
  std::vector<std::string> debug;
  for (const auto& l : fLog.capture().linesOf("ps.kwp:isAuthResponseChanged")) {
    if (l.level == 20) debug.push_back(l.text);
  }
  EXPECT_EQ(debug, (std::vector<std::string>{"old auth set: [Service tokens : {********, ********, }]",
                                             "new auth set: [Service tokens : {********, }]"}));
  for (const char* secret : {"stored-secret", "fresh-secret"}) EXPECT_EQ(fLog.capture().count(secret), 0u) << secret;
}

// The first check after start may force an invalidation, and then keeps the new form out of the
// store; the second forces nothing.
TEST_F(PrimaryProvisioningTest, OnlyTheFirstSuspiciousChangeForcesAnInvalidationWhereTheCarrierAllowsIt) {
  struct Case {
    std::optional<bool> canDisable;
    const char* line;
    bool forced;
  };
  const Case cases[] = {
      {std::nullopt, "Detected suspicious change of tokens - invoke reprovisioning for security reasons", true},
      {true, "Detected suspicious change of tokens - invoke reprovisioning for security reasons", true},
      {false, "Detected suspicious change of tokens - setProvisioning(disable) not supported - skipped", false},
  };
  for (const Case& k : cases) {
    ZIVPersistentProperties::instance()->remove("kAccountInvalidationForced");
    carrier(false, k.canDisable);
    make();
    keep(std::string("ps.local.auth.") + kAccount, str("[Service tokens : {old, }]"));
    fLog.capture().clear();
    on([](TestPrimary& p) { EXPECT_TRUE(p.isAuthResponseChanged(response(std::vector<std::string>{"new"}))); });
    EXPECT_EQ(fLog.count("ps.kwp:isAuthResponseChanged", k.line), 1u);
    EXPECT_EQ(forcedStored(), k.forced);
    on([&](TestPrimary& p) { EXPECT_EQ(p.invalidationForced(), k.forced); });
    // Forced: the new form waits for the invalidation; else it replaces the stored one.
    EXPECT_EQ(storedAuth(), k.forced ? "[Service tokens : {old, }]" : "[Service tokens : {new, }]");

    fLog.capture().clear();
    on([](TestPrimary& p) { p.isAuthResponseChanged(response(std::vector<std::string>{"newer"})); });
    EXPECT_EQ(fLog.capture().count("Detected suspicious change of tokens"), 0u);
    drop();
  }
}

TEST_F(PrimaryProvisioningTest, TheAuthenticationAnswerIsTakenWhenItHasTokens) {
  struct Case {
    const char* what;
    boost::optional<AuthenticationResponseData> answer;
    std::vector<std::string> lines;  // after the banner
    bool held;
    std::vector<std::string> refreshes;
  };
  const std::vector<std::string> tokens = {"tok-a"};
  const Case cases[] = {
      {"none", boost::none, {"no real authentication response data provided"}, false, {}},
      {"no tokens", response(std::nullopt), {"no Tokens in authentication response data provided"}, false, {}},
      {"an empty token list", response(std::vector<std::string>{}), {"no Tokens in authentication response data provided"},
       false, {}},
      {"first tokens, no subscriber ids", response(tokens, std::nullopt),
       {"no SubscriberIds in authentication response data provided", "No valuable changes in Authentication response detected"},
       true, {}},
      {"the same tokens", response(tokens), {"No valuable changes in Authentication response detected"}, true, {}},
      {"other tokens", response(std::vector<std::string>{"tok-b"}),
       {"getAuthentication response changed and affect Keswold configuration. Re-provisioning requested, if applicable"},
       true, {"userAction = false, reprovisioning = true"}},
  };
  make();
  on([](TestPrimary& p) { p.setCheckTokensOnce(false); });
  bool heldBefore = false;
  for (const Case& k : cases) {
    fLog.capture().clear();
    event::authentication_response_data(k.answer);
    on([](TestPrimary&) {});
    std::vector<std::string> got = lines("ps.kwp:handleAuthenticationResponse");
    ASSERT_FALSE(got.empty()) << k.what;
    EXPECT_EQ(got.front(),
              "================================ Evaluating Authentication Response ================================");
    got.erase(got.begin());
    EXPECT_EQ(got, k.lines) << k.what;
    EXPECT_EQ(lines("ps.kwp:serviceRefresh"), k.refreshes) << k.what;
    // An answer without tokens leaves the held one as it was.
    on([&](TestPrimary& p) { EXPECT_EQ(p.authenticationResponse().has_value(), k.held || heldBefore) << k.what; });
    heldBefore = heldBefore || k.held;
  }
  on([](TestPrimary& p) { EXPECT_EQ(p.authenticationResponse()->serviceTokens->front(), "tok-b"); });
}

// ---- what the records and a restore ask for

TEST_F(PrimaryProvisioningTest, TheOwnAccountsRecordOrARestoreForcesAnInvalidation) {
  make();
  struct Case {
    const char* what;
    std::function<bool(TestPrimary&)> run;
    bool result;
    const char* logger;
    const char* line;  // null: none
    bool forced;
  };
  const Case cases[] = {
      {"another account's record",
       [](TestPrimary& p) { return p.absorbNimbrelMainConfigUpdate(TSSTR("phone.services.other"), nullptr, nullptr); },
       false, "ps.kwp:absorbNimbrelMainConfigUpdate", nullptr, false},
      {"the own account's record",
       [](TestPrimary& p) {
         auto key = hvu::ts::makeTsStringFromStdString(std::string("phone.services.") + kAccount);
         return p.absorbNimbrelMainConfigUpdate(key.get(), nullptr, nullptr);
       },
       true, "ps.kwp:absorbNimbrelMainConfigUpdate",
       "received Nimbrel info on my account:'1861e395c5cdad6abd2fee461b24c97f109aa5e0'", true},
      {"a restore from backup",
       [](TestPrimary& p) {
         p.handleRestoredFromBackup();
         return true;
       },
       true, "ps.kwp:handleRestoredFromBackup", "credentials are going to be invalidated", true},
  };
  for (const Case& k : cases) {
    ZIVPersistentProperties::instance()->remove("kAccountInvalidationForced");
    on([](TestPrimary& p) { p.setForced(false); });
    fLog.capture().clear();
    on([&](TestPrimary& p) {
      EXPECT_EQ(k.run(p), k.result) << k.what;
      EXPECT_EQ(p.invalidationForced(), k.forced) << k.what;
    });
    EXPECT_EQ(forcedStored(), k.forced) << k.what;
    EXPECT_EQ(lines(k.logger), k.line ? std::vector<std::string>{k.line} : std::vector<std::string>{}) << k.what;
  }
  EXPECT_TRUE(has("ps.kwp:serviceRefresh", "userAction = false, reprovisioning = false"));
}

TEST_F(PrimaryProvisioningTest, AnExpiredTokenOfTheAccountAsksForARefreshWithoutShowingIt) {
  struct Case {
    const char* what;
    bool primaryGets;
    TsDictionarySharedRef record;
    std::optional<std::vector<std::string>> held;  // the held answer's tokens (none: no answer)
    bool refresh;
  };
  auto device = [](const char* account, const char* token) {
    return dict({{"account", str(account)}, {"last-expired-token", token ? str(token) : TsTypeSharedRef()}});
  };
  const Case cases[] = {
      {"a slot's token", true, device(kAccount, "tok-b"), std::nullopt, true},
      {"a slot's token, held among the answer's", true, device(kAccount, "tok-b"),
       std::vector<std::string>{"tok-a", "tok-b"}, true},
      {"a slot's token the answer no longer has", true, device(kAccount, "tok-b"), std::vector<std::string>{"tok-z"},
       false},
      {"a slot's token, an answer without tokens", true, device(kAccount, "tok-b"), std::vector<std::string>{}, true},
      {"no slot has it", true, device(kAccount, "tok-q"), std::nullopt, false},
      {"the master token", false, device(kAccount, "tok-m"), std::nullopt, true},
      {"not the master token", false, device(kAccount, "tok-a"), std::nullopt, false},
      {"another account", true, device("other", "tok-b"), std::nullopt, false},
      {"no expired token", true, device(kAccount, nullptr), std::nullopt, false},
      {"no record", true, {}, std::nullopt, false},
  };
  make();
  keepMain(arr({slot("tok-a", kKey0), slot("tok-b", kKey1)}), str("tok-m"));
  keepKeys({kKey0, kKey1});
  for (const Case& k : cases) {
    carrier(k.primaryGets, std::nullopt);
    on([&](TestPrimary& p) {
      p.setAuthenticationResponse(k.held ? std::optional<AuthenticationResponseData>(response(k.held))
                                         : std::nullopt);
    });
    fLog.capture().clear();
    on([&](TestPrimary& p) {
      EXPECT_EQ(p.absorbNimbrelDeviceConfigUpdate(TSSTR("device.W1"), k.record.get(), nullptr), k.refresh) << k.what;
    });
    EXPECT_EQ(lines("ps.kwp:absorbNimbrelDeviceConfigUpdate"),
              k.refresh ? std::vector<std::string>{"Request to refresh token ********"} : std::vector<std::string>{})
        << k.what;
    EXPECT_EQ(fLog.capture().count("tok-"), 0u) << k.what;
  }
}

}  // namespace
