// The HTTP command driver against the test entitlement server on 127.0.0.1: its names, refused
// inputs, the request as the server saw it, the answers posted to a recording client, a failed
// exchange counted and backed off, and the fault cases (one bad answer among good ones, a late
// answer after a reset, credentials kept out of the response line).

#include "entitlements/HttpCommandDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Compression.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace {

using namespace entitlements;

class RecordingClient final : public BaseCommandDriver::ICommandDriverClient {
 public:
  wdtest::CallRecord record;
  void handleEntitlementQueryResponse(const EntitlementResults& r) override {
    record.add(std::string("entitlements VoWiFi=") + asString(r.getResult(kEntitlementVoWiFi)));
  }
  void handleSetEntitlementResponse(EventCause c, std::shared_ptr<const SetEntitlementResults>) override {
    record.add(std::string("set ") + asString(c));
  }
  void handleGetProvisioningResponse(EventCause c, std::shared_ptr<const GetProvisioningResults>) override {
    record.add(std::string("getProvisioning ") + asString(c));
  }
  void handleSetProvisioningResponse(EventCause c, std::shared_ptr<const SetProvisioningResults>) override {
    record.add(std::string("setProvisioning ") + asString(c));
  }
  void handleRegisteredLocationStatusResponse(EventCause c, std::shared_ptr<const GetPSASResult>) override {
    record.add(std::string("accountStatus ") + asString(c));
  }
  void handleEnablePushNotificationResponse(EventCause c, const EnablePushNotificationResult&) override {
    record.add(std::string("enablePush ") + asString(c));
  }
  void handleDisablePushNotificationResponse(EventCause c, const DisablePushNotificationResult&) override {
    record.add(std::string("disablePush ") + asString(c));
  }
  void handlePhoneNumberResponse(const PhoneNumberInfo& info) override {
    record.add("phoneNumber " + info.phoneNumber + " v" + info.signatureVersion);
  }
  void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>&,
                                    const std::optional<std::vector<uint8_t>>&,
                                    const std::optional<AuthenticationResponseData>&) override {
    record.add("authentication");
  }
  void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus&, int success) override {
    record.add("usage " + std::to_string(success));
  }
  void handleUpdatePushTokenResponse(int acknowledged) override { record.add("pushToken " + std::to_string(acknowledged)); }
  void handleVVMAccountStatusResponse(const VVMAccountStatus&) override { record.add("vvm"); }
};

// Lets a test read the driver's state on its queue.
class TestDriver final : public HttpCommandDriver {
 public:
  static std::shared_ptr<TestDriver> make(int source, int instance) {
    return make_shared_ptr(new TestDriver(source, instance));
  }
  template <typename F>
  auto onQueue(F&& work) {
    return executeSync(std::forward<F>(work));
  }
  using HttpCommandDriver::backoffDelaySeconds_sync;
  using HttpCommandDriver::fFailures;
  using HttpCommandDriver::fHasAlreadyWaitedForBackOff;
  using HttpCommandDriver::fHttpRequest;
  using HttpCommandDriver::fInterimFailures;
  using HttpCommandDriver::fLastTransactionStats;
  using HttpCommandDriver::fPendingQuery;
  using HttpCommandDriver::fRequestedQuery;
  std::string loggerName() const { return getLogger().getName(); }
  std::string queueLabel() const { return getQueue()->label(); }

 private:
  TestDriver(int source, int instance) : HttpCommandDriver(source, instance) {}
};

constexpr const char* kCarrier = "com.vorlane.carrier";
constexpr const char* kLogger = "ent.dri.1";
const char* const kGoodEntitlement =
    R"({"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]})";

EntitlementTypeSet voWiFi() {
  EntitlementTypeSet set;
  set.set(kEntitlementVoWiFi);
  return set;
}

class HttpDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    ::unsetenv("http_proxy");
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
    bindCarrierSettings(&fCarrier);
    ASSERT_EQ(getRadioModule(), &fRadio);
    std::filesystem::create_directories(fRoot("/served"));
  }
  void TearDown() override {
    if (fDriver) fDriver->onQueue([&] { fDriver->reset_sync(0); });
    fDriver.reset();
    bindCarrierSettings(nullptr);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }

  // The entitlement server's script, then the server and a started driver with Wi-Fi and a SIM.
  void serve(const std::string& json, const std::string& extraConfig = "") {
    std::ofstream(fRoot("/served/entitlement.json")) << json;
    fHttp = std::make_unique<wdtest::HttpFixture>(fRoot("/served"), fRoot("/saved"));
    fCarrier.set("CarrierEntitlements", vemo::bridge(vemo::fromJson(R"({"ServerAddress":")" + fHttp->url("/es") +
                                                                     "\"" + extraConfig + "}")));
    fDriver = TestDriver::make(1, 1);
    fDriver->setClient(std::shared_ptr<BaseCommandDriver::ICommandDriverClient>(fClient));
    fDriver->onQueue([&] { fDriver->init_sync(); });
    fDriver->onQueue([] {});  // the event subscriptions
    rest::sim_record sim;
    sim.fId = "1";
    sim.fImsi = "234150999999999";
    fDriver->simStateChanged({sim});
    event::wifiAvailable(true);
    ASSERT_TRUE(fLogs.capture().waitForLine(kLogger, "Became WiFi attached, issuing any pending transactions"));
  }
  bool logged(const std::string& text, size_t times = 1) { return fLogs.capture().waitForLine(kLogger, text, times); }
  std::string allLines() const {
    std::string out;
    for (const auto& line : fLogs.capture().lines()) out += line.name + ": " + line.text + "\n";
    return out;
  }

  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeCarrierSettings fCarrier{kCarrier};
  std::unique_ptr<wdtest::HttpFixture> fHttp;
  std::shared_ptr<RecordingClient> fClient = std::make_shared<RecordingClient>();
  std::shared_ptr<TestDriver> fDriver;
};

TEST_F(HttpDriver, NamesFollowSourceAndInstance) {
  struct Case {
    int source, instance;
    const char* logger;
    const char* queue;
  } cases[] = {{1, 1, "ent.dri.1", "HttpCommandDriver.1"},
               {1, 0, "ent.dri", "HttpCommandDriver"},
               {0, 1, "enkw.dri", "HttpCommandDriver.1"},
               {1, 2, "ent.dri.2", "HttpCommandDriver.2"}};
  for (const Case& c : cases) {
    auto driver = TestDriver::make(c.source, c.instance);
    EXPECT_EQ(driver->loggerName(), c.logger);
    EXPECT_EQ(driver->queueLabel(), c.queue);
  }
}

TEST_F(HttpDriver, RefusedInputsAreLoggedAndAddNothing) {
  serve(R"({"path":"/es"})");
  fDriver->queryEntitlements(EntitlementTypeSet());
  fDriver->getProvisioning(EntitlementTypeSet());
  fDriver->setProvisioning(SetProvisioningRequest());
  fDriver->getRegisteredLocationStatus(RegisteredLocationStatusRequest{"name", ""}, EntitlementTypeSet());
  fDriver->enablePushNotification({});
  fDriver->disablePushNotification({});
  fDriver->getPhoneNumber({});
  fDriver->updatePushToken("");
  fDriver->flush();
  std::vector<std::string> errors;
  for (const auto& line : fLogs.capture().linesOf(kLogger)) {
    if (line.level == 80) errors.push_back(line.text);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"No entitlements to query", "No entitlements to get provisioning",
                                              "No entitlements to get provisioning",
                                              "Get registration location status is not valid",
                                              "Enable push notificaiton request is not valid",
                                              "Disable push notificaiton request is not valid",
                                              "Ignoring getPhoneNumber request because empty nonce was given",
                                              "empty token"}));
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests(); }));
  EXPECT_EQ(fHttp->savedCount(), 0);
}

TEST_F(HttpDriver, AQueryGoesOutAsOneGzipPostAndItsAnswerIsPosted) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  wdtest::SavedRequest saved = fHttp->savedRequest(1);
  EXPECT_EQ(saved.line, "POST /es HTTP/1.1");
  EXPECT_EQ(saved.values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(saved.values("Accept-Encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(saved.values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(saved.values("Content-Encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(saved.values("x-protocol-version"), std::vector<std::string>{"1"});
  EXPECT_TRUE(saved.values("User-Agent").empty());
  EXPECT_NE(saved.plain.find("\"getEntitlement\""), std::string::npos) << saved.plain;
  EXPECT_TRUE(logged("adding backoff timer in 0 seconds, fFailures:0, fInterimFailures:0, transactionContinuation:false"));
  EXPECT_TRUE(logged("Backoff Timer has fired, sending HTTP Request"));
  EXPECT_TRUE(logged("Issuing Request without interface or service type restrictions (over WiFi) *"));
  EXPECT_TRUE(logged("Received Get Entitlement Response"));
  fDriver->flush();
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures + fDriver->fInterimFailures; }), 0);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fRequestedQuery != nullptr || fDriver->fHttpRequest != nullptr; }));
}

TEST_F(HttpDriver, AServerErrorIsCountedPostedAsAttemptFailedAndBackedOff) {
  serve(R"({"path":"/es","exchanges":[{"status":500,"raw":"<html>down</html>","gzip":false}]})");
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("set AttemptFailed")) << allLines();
  EXPECT_TRUE(logged("HTTP response invalid or authentication failed, invalidate request and try again"));
  EXPECT_TRUE(logged("Http Request Failure, 1 Total Failures"));
  EXPECT_TRUE(logged("Merge back into pending query"));
  EXPECT_TRUE(logged("adding backoff timer in 80 seconds, fFailures:1, fInterimFailures:0, transactionContinuation:false"));
  bool found = false;
  for (const auto& line : fLogs.capture().linesOf(kLogger)) {
    if (line.text.rfind("Response: '", 0) == 0) {
      found = true;
      EXPECT_NE(line.text.find("Internal Server Error"), std::string::npos) << line.text;
      EXPECT_NE(line.text.find("<html>down</html>"), std::string::npos) << line.text;
      EXPECT_NE(line.text.find(" ErrorCode: 0"), std::string::npos) << line.text;
    }
    if (line.text.find("Total Failures") != std::string::npos) {
      EXPECT_EQ(line.level, 100u);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasSetEntitlementRequest(); }));
}

// One invalid answer beside a valid one: the valid result is posted, the other transaction is
// handed back failed, and the exchange is no failure.
TEST_F(HttpDriver, AnActionWithoutAValidAnswerIsPostedFailedBesideTheGoodOnes) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(,"setEntitlement":{"bad":1}}})");
  fDriver->onQueue([&] {
    fDriver->fPendingQuery->appendSetEntitlementNames(makeSetEntitlementNames(voWiFi()).get());
  });
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("set RequestFailed")) << allLines();
  EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 1u);
  fDriver->flush();
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 0);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests(); }));
  EXPECT_EQ(fHttp->savedCount(), 1);
}

// Credentials in an answer never reach the response line.
TEST_F(HttpDriver, TheResponseLineMasksCredentials) {
  serve(R"({"path":"/es","answers":{"getEntitlement":{"status":6000,"token":"TOKEN-SECRET",)"
        R"("app-token":"APP-SECRET","sip-password":"SIP-SECRET","signature":"SIG-SECRET",)"
        R"("response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]}}})");
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  const std::string lines = allLines();
  for (const char* secret : {"TOKEN-SECRET", "APP-SECRET", "SIP-SECRET", "SIG-SECRET"}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
  bool masked = false;
  for (const auto& line : fLogs.texts(kLogger)) {
    masked = masked || (line.rfind("Response: '", 0) == 0 && line.find("********") != std::string::npos);
  }
  EXPECT_TRUE(masked) << lines;
}

// A reset drops the exchange in flight; its late answer changes nothing.
TEST_F(HttpDriver, ALateAnswerAfterAResetIsDropped) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(},"exchanges":[{"hold":"release"},{}]})");
  fDriver->queryEntitlements(voWiFi());
  fHttp->savedRequest(1);
  fDriver->reset(0);
  fDriver->flush();
  std::ofstream(fRoot("/served/release")) << "go";
  ASSERT_TRUE(logged("Dropping the response of an exchange that is no longer in flight")) << allLines();
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 1u);
  EXPECT_EQ(fHttp->savedCount(), 2);
}

// The back-off decision: the delay and the counters it leaves, per failure count and last
// transaction (its error code and duration).
TEST_F(HttpDriver, TheBackoffDelayRule) {
  struct Case {
    const char* name;
    int failures, interim;
    bool stats;
    int32_t error;
    int64_t micros;
    int delay, failuresAfter, interimAfter;
  } cases[] = {
      {"no failure", 0, 0, false, 0, 0, 0, 0, 0},
      {"two failures", 2, 0, false, 0, 0, 160, 2, 0},
      {"short no-network failure", 1, 0, true, -1009, 2000000, 6, 0, 1},
      {"short unknown-host failure", 1, 1, true, -1003, 100000, 6, 0, 2},
      {"the same after 6 s", 1, 0, true, -1009, 6000000, 80, 1, 0},
      {"the same with 3 interim", 1, 3, true, -1009, 2000000, 80, 1, 3},
      {"another error", 1, 0, true, -1, 1000000, 80, 1, 0},
  };
  auto driver = TestDriver::make(1, 1);
  for (const Case& c : cases) {
    driver->onQueue([&] {
      driver->fFailures = c.failures;
      driver->fInterimFailures = c.interim;
      driver->fLastTransactionStats.reset();
      if (c.stats) {
        driver->fLastTransactionStats =
            std::make_shared<HttpCommandDriver::TransactionStats>(HttpCommandDriver::TransactionStats{1000, 1000 + c.micros, c.error});
      }
      EXPECT_EQ(driver->backoffDelaySeconds_sync(), c.delay) << c.name;
      EXPECT_EQ(driver->fFailures, c.failuresAfter) << c.name;
      EXPECT_EQ(driver->fInterimFailures, c.interimAfter) << c.name;
    });
  }
}

// The fifth counted failure hands every transaction back failed and empties both queries;
// nothing unforced goes out afterwards until the counters are reset.
TEST_F(HttpDriver, TheFifthFailureClearsEverything) {
  serve(R"({"path":"/es","exchanges":[{"status":503,"raw":"busy","gzip":false}]})");
  fDriver->onQueue([&] {
    fDriver->fFailures = 4;
    fDriver->fHasAlreadyWaitedForBackOff = true;  // the back-off already ran
  });
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(logged("Exceeded Max Failures, clearing pending transactions")) << allLines();
  fDriver->flush();
  EXPECT_EQ(fClient->record.count("set RequestFailed"), 1u);
  EXPECT_EQ(fClient->record.count("set AttemptFailed"), 0u);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests() || fDriver->fRequestedQuery; }));
  fDriver->getProvisioning(voWiFi());
  ASSERT_TRUE(logged("Too many entitlement failures"));
  fDriver->resetFailures();
  ASSERT_TRUE(logged("reset failures & backouff timer"));
  ASSERT_TRUE(logged("adding backoff timer in 0 seconds, fFailures:0, fInterimFailures:0, transactionContinuation:false"))
      << allLines();
}

// A reset with transactions pending and in flight cancels each posted action once.
TEST_F(HttpDriver, ResetCancelsPendingAndRequestedTransactions) {
  serve(R"({"path":"/es","exchanges":[{"hold":"release"}]})");
  fDriver->setEntitlement(voWiFi());
  fHttp->savedRequest(1);
  fDriver->getProvisioning(voWiFi());
  fDriver->reset(0);
  fDriver->flush();
  EXPECT_EQ(fClient->record.count("set RequestCanceled"), 1u);
  EXPECT_EQ(fClient->record.count("getProvisioning RequestCanceled"), 1u);
  EXPECT_TRUE(fLogs.has(kLogger, "Reset called on driver. Cancelling all transactions."));
  EXPECT_FALSE(fDriver->onQueue([&] {
    return fDriver->fPendingQuery->hasRequests() || fDriver->fRequestedQuery || fDriver->fHttpRequest;
  }));
  std::ofstream(fRoot("/served/release")) << "go";
}

// Without Wi-Fi, cellular Internet or the phone nearby the relay route waits; Wi-Fi sends.
TEST_F(HttpDriver, TheRelayRouteWaitsForAConnection) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  event::wifiAvailable(false);
  ASSERT_TRUE(logged("Wifi availability is changing from true to false"));
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged("No WiFi or Cellular Internet for Keswold device"));
  EXPECT_EQ(fHttp->savedCount(), 0);
  event::wifiAvailable(true);
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
}

// A push registration's token stays out of the driver's lines.
TEST_F(HttpDriver, PushTokensStayOutOfTheLog) {
  serve(R"({"path":"/es"})");
  PushTokenChange change;
  change.type = kEntitlementVoWiFi;
  change.newPushToken = "PUSH-SECRET-NEW";
  change.oldPushToken = "PUSH-SECRET-OLD";
  fDriver->enablePushNotification({change});
  ASSERT_TRUE(fHttp->savedRequest(1).plain.find("PUSH-SECRET-NEW") != std::string::npos);
  fDriver->flush();
  bool adding = false;
  for (const auto& line : fLogs.capture().lines()) {
    EXPECT_EQ(line.text.find("PUSH-SECRET"), std::string::npos) << line.name << ": " << line.text;
    adding = adding || line.text.rfind("Adding enable push notification with ", 0) == 0;
  }
  EXPECT_TRUE(adding);
}

// A 200 answer that is no JSON counts one failure and puts the transactions back.
TEST_F(HttpDriver, AnAnswerThatIsNoJsonIsOneFailure) {
  serve(R"({"path":"/es","exchanges":[{"raw":"<html>portal</html>"}]})");
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(logged("Couldn't parse responses")) << allLines();
  ASSERT_TRUE(fClient->record.waitFor("set AttemptFailed"));
  fDriver->flush();
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 1);
  EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasSetEntitlementRequest(); }));
  EXPECT_TRUE(fLogs.has(kLogger, "Merge back into pending query"));
}

// A transaction added while an exchange is in flight goes out after its answer.
TEST_F(HttpDriver, ATransactionDuringAnExchangeWaitsForIt) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(},"exchanges":[{"hold":"release"},{}]})");
  fDriver->queryEntitlements(voWiFi());
  fHttp->savedRequest(1);
  fDriver->setEntitlement(voWiFi());
  fDriver->flush();
  EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasSetEntitlementRequest(); }));
  EXPECT_EQ(fHttp->savedCount(), 1);
  std::ofstream(fRoot("/served/release")) << "go";
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  const wdtest::SavedRequest second = fHttp->savedRequest(2);
  EXPECT_NE(second.plain.find("\"setEntitlement\""), std::string::npos) << second.plain;
  EXPECT_EQ(second.plain.find("\"getEntitlement\""), std::string::npos) << second.plain;
}

}  // namespace
