// The driver base over a recording driver: the token and identifier updates with their lines,
// the wait flags, the failure counters, reset and flush, the state dump, the start over a real
// REST server, the client forwarding, and the authentication settings against a fake carrier
// look-up and the recording radio module.

#include "entitlements/BaseCommandDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Source/DaemonUtilities.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/Rest/RestTestSupport.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/RecordingCommandDriver.h"

namespace {

using namespace entitlements;
using entitlementstest::kDriverLogger;
using entitlementstest::RecordingCommandDriver;

class DriverBase : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const { return fLogs.texts(kDriverLogger); }
  std::vector<wdtest::LogLine> levelled() const { return fLogs.capture().linesOf(kDriverLogger); }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
};

TEST_F(DriverBase, FreshDriverWaitsForTheUniqueIdOnly) {
  auto driver = RecordingCommandDriver::create();
  driver->onQueue([&] {
    EXPECT_TRUE(driver->fWaitForUniqueId);
    EXPECT_FALSE(driver->fWaitForToken);
    EXPECT_FALSE(driver->fWaitForServiceToken);
    EXPECT_FALSE(driver->fWaitForSubscriberId);
    EXPECT_FALSE(driver->fAuthSettingsReady);
    EXPECT_EQ(driver->fAuthType, kAuthenticationTypeNone);
    EXPECT_EQ(driver->fFailures, 0);
    EXPECT_EQ(driver->fInterimFailures, 0);
  });
  EXPECT_EQ(driver->getQueue()->label(), entitlementstest::kDriverName);
}

TEST_F(DriverBase, ServiceTokenChangesAreLoggedWithoutTheToken) {
  struct Case {
    bool waiting;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, {"Changing service token", "service token update ignored - no change"}},
      {true,
       {"Setting wait for service token:1", "Setting wait for service token:0", "Changing service token",
        "service token update ignored - no change"}},
  };
  for (const Case& c : cases) {
    fLogs.capture().clear();
    auto driver = RecordingCommandDriver::create();
    if (c.waiting) driver->setWaitForServiceToken(true);
    driver->setServiceToken("ST-A1");
    driver->setServiceToken("ST-A1");
    driver->flush();
    EXPECT_EQ(lines(), c.lines) << c.waiting;
    EXPECT_EQ(fLogs.capture().count("ST-A1"), 0u);
    driver->onQueue([&] {
      EXPECT_EQ(driver->fServiceToken, "ST-A1");
      EXPECT_FALSE(driver->fWaitForServiceToken);
    });
  }
}

TEST_F(DriverBase, SubscriberAndUniqueIdUpdates) {
  auto driver = RecordingCommandDriver::create();
  driver->setWaitForSubscriberId(true);
  driver->setSubscriberId("s1");
  driver->setSubscriberId("s1");
  driver->setUniqueId("u", "d1");
  driver->setUniqueId("u", "d2");
  driver->setUniqueId("u", "d2");
  driver->flush();
  const std::vector<std::string> expected = {
      "Setting wait for Subscriber ID from 0 to 1",
      "Setting wait for Subscriber ID from 1 to 0",
      "Changing Subscriber ID from  to s1",
      "Subscriber ID update ignored - no change",
      "Setting wait for Unique ID from 1 to 0",
      "Changing Unique ID from  to u, deviceAccountId from  to d1",
      "Setting wait for Unique ID from 0 to 0",
      "Changing Unique ID from u to u, deviceAccountId from d1 to d2",
      "Setting wait for Unique ID from 0 to 0",
      "Unique ID update ignored - no change",
  };
  EXPECT_EQ(lines(), expected);
  driver->onQueue([&] {
    EXPECT_EQ(driver->fSubscriberId, "s1");
    EXPECT_EQ(driver->fUniqueId, "u");
    EXPECT_EQ(driver->fDeviceAccountId, "d2");
    EXPECT_FALSE(driver->fWaitForUniqueId);
  });
}

TEST_F(DriverBase, AuthenticationTokenIsKeptAsBase64) {
  auto driver = RecordingCommandDriver::create();
  driver->setWaitForToken(true);
  driver->setWaitForToken(true);
  driver->setAuthenticationToken({0x00, 0x01, 0x02});
  driver->flush();
  auto got = levelled();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "Setting wait for token:1");
  EXPECT_EQ(got[1].text, "Setting wait for token:0");
  EXPECT_EQ(got[2].text, "Received authentication token of 3 bytes");
  EXPECT_EQ(got[2].level, 20);
  driver->onQueue([&] {
    EXPECT_EQ(driver->fAuthToken, "AAEC");
    EXPECT_FALSE(driver->fWaitForToken);
  });
}

TEST_F(DriverBase, FailureLimitAndResets) {
  auto driver = RecordingCommandDriver::create();
  const std::pair<int, bool> limits[] = {{0, false}, {4, false}, {5, true}, {6, true}};
  for (auto [failures, reached] : limits) {
    driver->onQueue([&] {
      driver->fFailures = failures;
      EXPECT_EQ(driver->limitReached(), reached) << failures;
    });
  }
  using Reset = void (RecordingCommandDriver::*)();
  for (Reset reset : {static_cast<Reset>(&RecordingCommandDriver::resetFailureCounts),
                      static_cast<Reset>(&RecordingCommandDriver::resetFailures)}) {
    driver->onQueue([&] {
      driver->fFailures = 7;
      driver->fInterimFailures = 3;
    });
    (driver.get()->*reset)();
    driver->flush();
    driver->onQueue([&] {
      EXPECT_EQ(driver->fFailures, 0);
      EXPECT_EQ(driver->fInterimFailures, 0);
    });
  }
}

TEST_F(DriverBase, ResetIsPostedAndFlushWaitsForIt) {
  auto driver = RecordingCommandDriver::create();
  driver->onQueue([&] {
    driver->fFailures = 3;
    driver->fAuthStage = 2;
    driver->queueTransaction(kTransactionEntitlementQuery);
  });
  driver->reset(9);
  driver->flush();
  EXPECT_EQ(driver->record.calls(), std::vector<std::string>{"reset_sync 9"});
  driver->onQueue([&] {
    EXPECT_EQ(driver->fFailures, 0);
    EXPECT_EQ(driver->fAuthStage, 0);
    EXPECT_TRUE(driver->fPendingTransactions.empty());
  });
}

TEST_F(DriverBase, FlushOnTheDriversQueueDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto driver = RecordingCommandDriver::create();
        driver->onQueue([&] { driver->flush(); });
      },
      "would never return");
}

TEST_F(DriverBase, DumpStateListsTheState) {
  auto driver = RecordingCommandDriver::create();
  driver->onQueue([&] {
    driver->queueTransaction(kTransactionEntitlementQuery);
    driver->queueTransaction(kTransactionSubscriptionUsageStatusQuery);
  });
  driver->dumpState();
  driver->flush();
  const std::vector<std::string> expected = {
      "Phone Number: ",
      "Signature: ",
      "Authentication Type: none",
      "Authentication Username: ",
      "0 Failures, 0 interim failures",
      "2 Pending Transactions",
      "Current IMSI: ",
      "Entitlement Query",
      "Subscription / Usage Status Query",
  };
  EXPECT_EQ(lines(), expected);
  for (const auto& line : levelled()) EXPECT_EQ(line.level, 40) << line.text;

  fLogs.capture().clear();
  driver->onQueue([&] {
    driver->fPhoneNumberInfo.phoneNumber = "+15550100";
    driver->fPhoneNumberInfo.signature = "SIGNED-BY-CARRIER";
    driver->reset_sync(0);
    EXPECT_TRUE(driver->fPendingTransactions.empty());
    driver->dumpState_sync();
  });
  auto after = lines();
  EXPECT_NE(std::find(after.begin(), after.end(), "Signature: ********"), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), "0 Pending Transactions"), after.end());
  EXPECT_EQ(fLogs.capture().count("SIGNED-BY-CARRIER"), 0u);
}

TEST(TransactionTypes, Printers) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "None"},
      {1, "Entitlement Query"},
      {2, "Phone Number Query"},
      {3, "Subscription / Usage Status Query"},
      {4, "Update Push Token Query"},
      {5, "???"},
      {0xFFFFFFFF, "???"},
  };
  for (auto [value, text] : cases) EXPECT_STREQ(asString(static_cast<TransactionType>(value)), text) << value;
}

// A client owner that records what reached it and on which queue.
class RecordingOwner {
 public:
  explicit RecordingOwner(dispatch::QueueRef driverQueue) : fDriverQueue(std::move(driverQueue)) {}
  std::vector<std::string> numbers;
  bool allOnDriverQueue = true;

  void handlePhoneNumberResponse(const PhoneNumberInfo& info) {
    allOnDriverQueue = allOnDriverQueue && fDriverQueue->isCurrent();
    numbers.push_back(info.phoneNumber);
  }
  void handleEntitlementQueryResponse(const EntitlementResults&) {}
  void handleSetEntitlementResponse(EventCause, std::shared_ptr<const SetEntitlementResults>) {}
  void handleGetProvisioningResponse(EventCause, std::shared_ptr<const GetProvisioningResults>) {}
  void handleSetProvisioningResponse(EventCause, std::shared_ptr<const SetProvisioningResults>) {}
  void handleRegisteredLocationStatusResponse(EventCause, std::shared_ptr<const GetPSASResult>) {}
  void handleEnablePushNotificationResponse(EventCause, const EnablePushNotificationResult&) {}
  void handleDisablePushNotificationResponse(EventCause, const DisablePushNotificationResult&) {}
  void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>&,
                                    const std::optional<std::vector<uint8_t>>&,
                                    const std::optional<AuthenticationResponseData>&) {}
  void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus&, int) {}
  void handleUpdatePushTokenResponse(int) {}
  void handleVVMAccountStatusResponse(const VVMAccountStatus&) {}

 private:
  dispatch::QueueRef fDriverQueue;
};

TEST_F(DriverBase, ClientsGetAnswersOnTheDriversQueueWhileTheyLive) {
  auto driver = RecordingCommandDriver::create();
  auto owner = std::make_shared<RecordingOwner>(driver->getQueue());
  driver->answerPhoneNumber("+1000");  // no client yet: dropped
  driver->setClient(std::make_shared<BaseCommandDriver::CommandDriverClient<RecordingOwner>>(owner));
  driver->answerPhoneNumber("+1001");
  driver->flush();
  EXPECT_EQ(owner->numbers, std::vector<std::string>{"+1001"});
  EXPECT_TRUE(owner->allOnDriverQueue);

  std::weak_ptr<RecordingOwner> gone = owner;
  owner.reset();
  driver->answerPhoneNumber("+1002");  // its owner is gone: dropped
  driver->setClient(nullptr);
  driver->answerPhoneNumber("+1003");
  driver->flush();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(driver->record.calls(),
            (std::vector<std::string>{"answered +1000", "answered +1001", "answered +1002", "answered +1003"}));
}

class DriverStart : public wdtest::RestFixture {};

TEST_F(DriverStart, ConnectsTheRestModuleBeforeInit) {
  auto driver = RecordingCommandDriver::create();
  driver->start();
  ASSERT_TRUE(driver->record.waitFor("init_sync connected")) << ::testing::PrintToString(driver->record.calls());
  EXPECT_EQ(driver->record.calls(), std::vector<std::string>{"init_sync connected"});
}

// ---- Authentication settings ----

constexpr const char* kCarrier = "com.vorlane.carrier";
constexpr const char* kOldIdentity = "OLD-IDENTITY";
constexpr const char* kRow7Identity =
    "AgAAOwEwMjM0MTUwOTk5OTk5OTk5QG5haS5lcGMubW5jMDE1Lm1jYzIzNC4zZ3BwbmV0d29yay5vcmc=";
constexpr const char* kRow7User = "0234150999999999@nai.epc.mnc015.mcc234.3gppnetwork.org";
constexpr const char* kNaiTemplate = "0$IMSI@nai.epc.mnc$MNC.mcc$MCC.3gppnetwork.org";

class AuthenticationSettings : public DriverBase {
 protected:
  void SetUp() override {
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
    bindCarrierSettings(&fCarrier);
    ASSERT_EQ(getRadioModule(), &fRadio);
  }
  void TearDown() override {
    bindCarrierSettings(nullptr);
    fRadio.setMobileEquipmentInfo(nullptr);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }
  // "Authentication" as JSON, or none.
  void authentication(const std::string& json) {
    fCarrier.clear();
    if (json.empty()) return;
    fCarrier.set("CarrierEntitlements", vemo::bridge(vemo::fromJson("{\"Authentication\":" + json + "}")));
  }
  void equipment(bool present) {
    hvu::ts::TsDictionarySharedRef info;
    if (present) {
      info = hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(R"({"kMEID":"A0000012345678"})")));
    }
    fRadio.setMobileEquipmentInfo(info);
  }

  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeCarrierSettings fCarrier{kCarrier};
};

std::string jsonString(const std::string& text) { return vemo::toJson(vemo::makeString(text)); }

TEST_F(AuthenticationSettings, Table) {
  struct Line {
    int level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  struct Case {
    std::string name;
    std::string authentication;  // JSON; empty: no dictionary
    std::string imsi;
    bool equipment;
    AuthenticationType type;
    bool ready;
    std::string user;
    std::string identity;
    std::vector<Line> lines;
  };
  const std::string longTemplate = "$IMSI" + std::string(65531, 'x');
  const std::string longUser = "1" + std::string(65531, 'x');
  const std::vector<Line> disabled = {{10, "Authentication is disabled"}};
  auto with = [&](std::vector<Line> first) {
    first.insert(first.end(), disabled.begin(), disabled.end());
    return first;
  };
  const std::vector<Line> row7Lines = {{10, "Carrier uses MCC in user name"},
                                       {10, "Carrier uses MNC in user name"},
                                       {20, std::string("User name is ") + kRow7User},
                                       {40, "Using EAP-AKA for authentication"}};
  const Case cases[] = {
      {"no settings", "", "234150999999999", true, kAuthenticationTypeNone, true, "", kOldIdentity,
       with({{20, "No Authentication Settings for Entitlements Server"}})},
      {"type 2", R"({"Type":2,"Username":"0$IMSI@realm"})", "234150999999999", true, kAuthenticationTypeNone, true, "",
       kOldIdentity, with({{80, "Unsupported Authentication Type for Entitlements Server"}})},
      {"type as text", R"({"Type":"1","Username":"0$IMSI@realm"})", "234150999999999", true,
       kAuthenticationTypeNone, true, "", kOldIdentity,
       with({{80, "Unsupported Authentication Type for Entitlements Server"}})},
      {"no type", R"({"Username":"0$IMSI@realm"})", "234150999999999", true, kAuthenticationTypeNone, true, "",
       kOldIdentity, with({{80, "Unsupported Authentication Type for Entitlements Server"}})},
      {"no user name", R"({"Type":1})", "234150999999999", true, kAuthenticationTypeEapAka, true, "", kOldIdentity,
       {{40, "Using EAP-AKA for authentication"}}},
      {"user name not a string", R"({"Type":1,"Username":7})", "234150999999999", true, kAuthenticationTypeEapAka,
       true, "", kOldIdentity, {{40, "Using EAP-AKA for authentication"}}},
      {"no $IMSI", R"({"Type":1,"Username":"user@realm"})", "234150999999999", true, kAuthenticationTypeNone, false,
       "", kOldIdentity, with({{80, "Unable to find subscriber key for replacement"}})},
      {"no equipment information", std::string(R"({"Type":1,"Username":")") + kNaiTemplate + "\"}",
       "234150999999999", false, kAuthenticationTypeNone, false, "", kOldIdentity,
       with({{80, "No subscriber information dictionary available"}})},
      {"no IMSI", std::string(R"({"Type":1,"Username":")") + kNaiTemplate + "\"}", "", true,
       kAuthenticationTypeNone, false, "", kOldIdentity, with({{80, "No IMSI is available"}})},
      {"NAI", std::string(R"({"Type":1,"Username":")") + kNaiTemplate + "\"}", "234150999999999", true,
       kAuthenticationTypeEapAka, true, kRow7User, kRow7Identity, row7Lines},
      {"MCC 310 after MNC", R"({"Type":1,"Username":"$IMSI@mnc$MNC.mcc$MCC"})", "310260123456789", true,
       kAuthenticationTypeEapAka, true, "310260123456789@mnc260.mcc310",
       "AgAAIgEzMTAyNjAxMjM0NTY3ODlAbW5jMjYwLm1jYzMxMA==",
       {{10, "Carrier uses MCC in user name"},
        {10, "Carrier uses MNC in user name"},
        {20, "User name is 310260123456789@mnc260.mcc310"},
        {40, "Using EAP-AKA for authentication"}}},
      {"MCC of a short IMSI", R"({"Type":1,"Username":"$IMSI.$MCC"})", "12", true, kAuthenticationTypeNone, false, "",
       kOldIdentity, with({{10, "Carrier uses MCC in user name"}, {80, "Required MCC not found"}})},
      {"MNC of a short IMSI", R"({"Type":1,"Username":"$IMSI.$MNC"})", "12", true, kAuthenticationTypeNone, false, "",
       kOldIdentity, with({{10, "Carrier uses MNC in user name"}, {80, "Required MNC not found"}})},
      {"identity too long", R"({"Type":1,"Username":)" + jsonString(longTemplate) + "}", "1", true,
       kAuthenticationTypeNone, false, "", kOldIdentity,
       with({{20, "User name is " + longUser},
             {100, "Error serializing EAP Identity Payload:Invalid data length"},
             {80, "Invalid Identity Data"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authentication(c.authentication);
    equipment(c.equipment);
    auto driver = RecordingCommandDriver::create(1, TSSTR("com.vorlane.carrier"));
    fLogs.capture().clear();
    driver->onQueue([&] {
      driver->fEapIdentity = kOldIdentity;
      driver->fCurrentImsi = "previous";
      driver->updateAuthenticationSettings_sync(c.imsi);
      EXPECT_EQ(driver->fAuthType, c.type);
      EXPECT_EQ(driver->fAuthSettingsReady, c.ready);
      EXPECT_EQ(driver->fUserName, c.user);
      EXPECT_EQ(driver->fEapIdentity, c.identity);
      EXPECT_EQ(driver->fCurrentImsi, c.type == kAuthenticationTypeEapAka ? c.imsi : "");
    });
    std::vector<Line> got;
    for (const auto& line : levelled()) got.push_back({static_cast<int>(line.level), line.text});
    EXPECT_TRUE(got == c.lines) << (got.empty() ? "no lines" : got.front().text.substr(0, 200));
  }
}

TEST_F(AuthenticationSettings, IdentityIsAnsweredAndRebuiltByReset) {
  authentication(std::string(R"({"Type":1,"Username":")") + kNaiTemplate + "\"}");
  equipment(true);
  auto driver = RecordingCommandDriver::create(1, TSSTR("com.vorlane.carrier"));
  driver->onQueue([&] { driver->updateAuthenticationSettings_sync("234150999999999"); });
  EXPECT_EQ(driver->getEapIdentity(), kRow7Identity);

  std::vector<uint8_t> packet;
  ASSERT_TRUE(vemo::base64Decode(kRow7Identity, packet));
  ASSERT_GE(packet.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 5),
            (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x3B, 0x01}));
  EXPECT_EQ(std::string(packet.begin() + 5, packet.end()), kRow7User);

  fLogs.capture().clear();
  driver->onQueue([&] {
    driver->fAuthToken = "AAEC";
    driver->fAuthStage = 2;
    driver->fEapIdentity.clear();
    driver->reset_sync(3);
    EXPECT_TRUE(driver->fAuthToken.empty());
    EXPECT_EQ(driver->fAuthStage, 0);
    EXPECT_EQ(driver->fCurrentImsi, "234150999999999");
    EXPECT_EQ(driver->fUserName, kRow7User);
  });
  EXPECT_EQ(driver->getEapIdentity(), kRow7Identity);
  EXPECT_TRUE(fLogs.has(kDriverLogger, std::string("User name is ") + kRow7User)) << "rebuilt by the reset";
}

}  // namespace
