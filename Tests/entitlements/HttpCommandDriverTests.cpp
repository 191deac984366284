// The HTTP command driver against the test entitlement server on 127.0.0.1: its names, refused
// inputs, the request as the server saw it, the answers posted to a recording client, a failed
// exchange counted and backed off, and the fault cases (one bad answer among good ones, a late
// answer after a reset, credentials kept out of the response line).

#include "entitlements/HttpCommandDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Compression.h"
#include "Platform/Confluxa/Reachability.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/ModelMask.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Tests/Source/KmdMetrics/MetricRecords.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/DeviceDescription.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "Tests/entitlements/EapPackets.h"
#include "entitlements/SubscriptionAndUsageStatus.h"

namespace {

using namespace entitlements;

// Turns each callback of the driver into one short text in `record`. The tests wait for these
// texts or count them, so changing one here means changing it in the tests. The causes show what
// became of a transaction, for instance "set AttemptFailed" against "set RequestFailed".
class RecordingClient final : public BaseCommandDriver::ICommandDriverClient {
 public:
  wdtest::CallRecord record;
  void handleEntitlementQueryResponse(const EntitlementResults& r) override {
    // Of all results in the answer, the VoWiFi one alone is written down; the tests that wait for
    // this text ask for that type.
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
  // "authentication token=AQID app=none sub=<sub ID>": the bytes base64 again, "none" for absent.
  void handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>& token,
                                    const std::optional<std::vector<uint8_t>>& appToken,
                                    const std::optional<AuthenticationResponseData>& data) override {
    // An absent token must be told apart from an empty one: the first gives "none", the second an
    // empty string.
    auto text = [](const std::optional<std::vector<uint8_t>>& bytes) {
      return bytes ? vemo::base64Encode(*bytes) : std::string("none");
    };
    record.add("authentication token=" + text(token) + " app=" + text(appToken) +
               " sub=" + (data && data->subId ? *data->subId : std::string("none")));
  }
  void handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus&, int success) override {
    record.add("usage " + std::to_string(success));
  }
  void handleUpdatePushTokenResponse(int acknowledged) override { record.add("pushToken " + std::to_string(acknowledged)); }
  void handleVVMAccountStatusResponse(const VVMAccountStatus&) override { record.add("vvm"); }
};

// The paired phone's proximity as a test scripts it: the last monitor made, never near until set.
class ScriptedProximity final : public VyrProximityMonitor {
 public:
  // Bound as the monitor's maker during SetUp, so the driver receives this monitor without knowing
  // it. The newest one is also kept in a static, which is how a test reaches an object that the
  // driver had made for itself.
  static std::shared_ptr<VyrProximityMonitor> make(dispatch::QueueRef queue, Callback callback) {
    auto monitor = std::make_shared<ScriptedProximity>();
    monitor->fQueue = std::move(queue);
    monitor->fCallback = std::move(callback);
    // Making and looking up the monitor can happen on different threads, so both take the lock
    // before they touch last().
    std::lock_guard<std::mutex> hold(lock());
    last() = monitor;
    return monitor;
  }
  static std::shared_ptr<ScriptedProximity> latest() {
    std::lock_guard<std::mutex> hold(lock());
    return last();
  }
  bool isNearby() override { return fNear.load(); }
  uint32_t devicesCount() override { return fNear.load() ? 1 : 0; }
  void set(bool nearby) {
    // The flag is stored before the callback is queued, so a driver that asks isNearby() from
    // within the callback already sees the new value. The callback runs on the queue the driver
    // handed over, not on the test's thread.
    fNear = nearby;
    fQueue->async([callback = fCallback, nearby] { callback(nearby ? 1 : 0); });
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<ScriptedProximity>& last() {
    static std::shared_ptr<ScriptedProximity> monitor;
    return monitor;
  }
  dispatch::QueueRef fQueue;
  Callback fCallback;
  // Atomic because a test sets it on its own thread while the driver may read it on its queue.
  std::atomic<bool> fNear{false};
};

// Lets a test read the driver's state on its queue.
class TestDriver final : public HttpCommandDriver {
 public:
  // The constructor is private, so a driver is made here and is held by a shared pointer from the
  // start.
  static std::shared_ptr<TestDriver> make(int source, int instance) {
    return make_shared_ptr(new TestDriver(source, instance));
  }
  // Runs the work on the driver's queue, waits for it and hands back its result. The driver's
  // fields and its *_sync methods are meant for that queue, so the tests touch them through this.
  // An empty block also serves as a wait for work queued earlier.
  template <typename F>
  auto onQueue(F&& work) {
    return executeSync(std::forward<F>(work));
  }
  using HttpCommandDriver::backoffDelaySeconds_sync;
  using HttpCommandDriver::canSendRequest_sync;
  using HttpCommandDriver::initiateAndSendHttpRequest_sync;
  using HttpCommandDriver::fAuthSettingsReady;
  using HttpCommandDriver::fCellularInternetAvailable;
  using HttpCommandDriver::fEntitlementConnectionAvailable;
  using HttpCommandDriver::fHandrelInProximity;
  using HttpCommandDriver::fRadioSimModeAssertion;
  using HttpCommandDriver::fServerAddress;
  using HttpCommandDriver::fWaitForServiceToken;
  using HttpCommandDriver::fWaitForToken;
  using HttpCommandDriver::fWaitForUniqueId;
  using HttpCommandDriver::fWifiAvailable;
  using HttpCommandDriver::fAuthStage;
  using HttpCommandDriver::handleEapAkaChallenge_sync;
  using HttpCommandDriver::handleHttpResponse_sync;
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
// Logger of a driver with source 1 and instance 1, the pair most tests use. serve() switches
// fLogger, but not this constant, for instance 2.
constexpr const char* kLogger = "ent.dri.1";
const char* const kGoodEntitlement =
    R"({"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]})";

EntitlementTypeSet voWiFi() {
  EntitlementTypeSet set;
  set.set(kEntitlementVoWiFi);
  return set;
}

// Gives each test a root directory, captured logs, a fake radio, fake carrier settings and a
// recording client. A test usually calls serve() to script the server and start a driver, acts on
// the driver, and then waits for a log line or a recorded callback before it looks at the driver's
// state.
class HttpDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "*", 1);
    ::unsetenv("http_proxy");
    wdtest::writeDeviceDescription(fRoot, wdtest::kWearableFacts);
    // The caches are emptied after the device description is written, so that values remembered
    // from an earlier test's root are not used in this one.
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
    bindCarrierSettings(&fCarrier);
    // The fake must be the radio module the driver gets; otherwise the scripted masks and recorded
    // calls would belong to an object nobody uses.
    ASSERT_EQ(getRadioModule(), &fRadio);
    std::filesystem::create_directories(fRoot("/served"));
    // Bound before any driver exists, since a monitor made earlier would be out of the scripted
    // one's reach.
    VyrProximityMonitor::bindMaker(&ScriptedProximity::make);
    fRadio.record.clear();
  }
  void TearDown() override {
    // The driver is reset on its queue before the reference goes, which drops an exchange still in
    // flight and cancels its timers' work while the client and the server are still there.
    if (fDriver) fDriver->onQueue([&] { fDriver->reset_sync(0); });
    fDriver.reset();
    VyrProximityMonitor::bindMaker(nullptr);
    // The model mask, product flags, radio, carrier settings and caches are shared by the whole
    // process, so each one a test may have changed goes back to its neutral value here.
    setModelMask(0);
    getProductConfiguration().fMultiSimInstances = false;
    fRadio.data.activeMask = 0;
    fRadio.data.setAvailability({});
    fRadio.setMobileEquipmentInfo(nullptr);
    bindCarrierSettings(nullptr);
    quiddle::testing::reset();
    build_type::testing::reset();
    ts::testing::resetPreferencesCache();
  }

  // The entitlement server's script, then the server and a started driver with Wi-Fi and a SIM.
  void serve(const std::string& json, const std::string& extraConfig = "", int instance = 1) {
    std::ofstream(fRoot("/served/entitlement.json")) << json;
    // The old server is gone before its directory of saved requests is removed, so it cannot write
    // there any more.
    fHttp.reset();
    std::filesystem::remove_all(fRoot("/saved"));  // each server numbers its requests from 1
    fHttp = std::make_unique<wdtest::HttpFixture>(fRoot("/served"), fRoot("/saved"));
    fLogger = instance == 2 ? "ent.dri.2" : kLogger;
    fActive = instance == 2 ? &fCarrier2 : &fCarrier;
    bindCarrierSettings(fActive);
    // The address contains the port of the server just started, so the settings can be written
    // only now; they must be in place before the driver is initialised.
    configure(fHttp->url("/es"), extraConfig);
    fDriver = TestDriver::make(1, instance);
    // The client is set before init_sync, so a callback caused by the very first events already
    // has a receiver.
    fDriver->setClient(std::shared_ptr<BaseCommandDriver::ICommandDriverClient>(fClient));
    fDriver->onQueue([&] { fDriver->init_sync(); });
    fDriver->onQueue([] {});  // the event subscriptions
    // The SIM comes before Wi-Fi. Once the Wi-Fi line appears, the driver has its SIM and a route,
    // and the test's first operation can go out at once.
    rest::sim_record sim;
    sim.fId = std::to_string(instance);
    sim.fImsi = "234150999999999";
    fDriver->simStateChanged({sim});
    event::wifiAvailable(true);
    // Waiting here keeps the start-up events from mixing with the test's own. A failed ASSERT
    // leaves this helper only, and the test itself goes on.
    ASSERT_TRUE(fLogs.capture().waitForLine(fLogger, "Became WiFi attached, issuing any pending transactions"));
  }
  // `extraConfig` is JSON text spliced in behind the address, so it has to begin with a comma, as
  // in ,"Timeout":2. The settings go to the carrier object of the active instance.
  void configure(const std::string& address, const std::string& extraConfig = "") {
    fActive->set("CarrierEntitlements", vemo::bridge(vemo::fromJson(R"({"ServerAddress":")" + address + "\"" +
                                                                     extraConfig + "}")));
  }
  // Waits until the line has appeared the given number of times, which suits work still running on
  // the queue. count() below looks once and does not wait; it needs a flush() or another wait
  // before it.
  bool logged(const std::string& text, size_t times = 1) { return fLogs.capture().waitForLine(fLogger, text, times); }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : fLogs.capture().linesOf(fLogger)) n += line.text == text;
    return n;
  }
  // A getEntitlement transaction for VoWiFi in the pending query, on the queue.
  void addPending() { fDriver->fPendingQuery->appendGetEntitlementNames(makeEntitlementNames(voWiFi()).get()); }
  // Collects the lines of all loggers as the message of a failed wait, where the last lines
  // usually show how far the driver got.
  std::string allLines() const {
    std::string out;
    for (const auto& line : fLogs.capture().lines()) out += line.name + ": " + line.text + "\n";
    return out;
  }

  // Members are destroyed from the bottom up, so the order matters: the driver goes before the
  // client and the server, and the root directory, which the server uses, goes last.
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeRadioModule& fRadio = wdtest::FakeRadioModule::installed();
  wdtest::FakeCarrierSettings fCarrier{kCarrier};
  wdtest::FakeCarrierSettings fCarrier2{"com.vorlane.carrier_2"};
  wdtest::FakeCarrierSettings* fActive = &fCarrier;
  std::unique_ptr<wdtest::HttpFixture> fHttp;
  std::shared_ptr<RecordingClient> fClient = std::make_shared<RecordingClient>();
  std::shared_ptr<TestDriver> fDriver;
  std::string fLogger = kLogger;
};

// The availability list of the data service: every type unavailable but those given.
std::vector<DataConnectionAvailability> availability(bool internet, bool entitlement, size_t size = 22) {
  std::vector<DataConnectionAvailability> list(size, DataConnectionAvailability{false, 0});
  // The index checks allow lists shorter than the full 22 entries. In such a list a type past the
  // end simply has no entry, whatever the arguments say.
  if (size > kDataConnectionInternet) list[kDataConnectionInternet].fAvailable = internet;
  if (size > kDataConnectionEntitlementTraffic) list[kDataConnectionEntitlementTraffic].fAvailable = entitlement;
  return list;
}

// The mask form of the connection type, as the radio calls, the events and the carrier's Internet
// mask use it. The recorded activation shows it as 32768, which is 1 shifted left by 15.
constexpr uint32_t kEntitlementBit = 1u << kDataConnectionEntitlementTraffic;

// The source picks the start of the logger name, "ent." for 1 and "enkw." for 0. The instance is
// added as a suffix to both the logger and the queue, except for 0, which adds none. The queue
// label does not show the source.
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

// Each operation gets an input with an essential part empty. All of them must be refused at the
// door: one line of level 80 each, nothing pending and no request at the server.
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
  // The operations do their work on the driver's queue; after the flush their lines can be read
  // without waiting.
  fDriver->flush();
  std::vector<std::string> errors;
  for (const auto& line : fLogs.capture().linesOf(kLogger)) {
    if (line.level == 80) errors.push_back(line.text);
  }
  // Compared as a whole list, so order, number and exact spelling count. Getting and setting
  // provisioning share one text, which is why it appears twice.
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

// Follows one query through its whole course: it becomes pending, a back-off timer of 0 seconds
// fires, the request is sent, the answer is posted to the client and the counters and queries are
// left empty.
TEST_F(HttpDriver, AQueryGoesOutAsOneGzipPostAndItsAnswerIsPosted) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  // Saved requests are numbered from 1 for each server, so this is the first and only exchange of
  // the test.
  wdtest::SavedRequest saved = fHttp->savedRequest(1);
  EXPECT_EQ(saved.line, "POST /es HTTP/1.1");
  EXPECT_EQ(saved.values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(saved.values("Accept-Encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(saved.values("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(saved.values("Content-Encoding"), std::vector<std::string>{"gzip"});
  EXPECT_EQ(saved.values("x-protocol-version"), std::vector<std::string>{"1"});
  EXPECT_TRUE(saved.values("User-Agent").empty());
  EXPECT_NE(saved.plain.find("\"getEntitlement\""), std::string::npos) << saved.plain;
  // The first attempt also goes through the timer. With no failures counted its delay is 0, so the
  // same path serves first attempts and retries.
  EXPECT_TRUE(logged("adding backoff timer in 0 seconds, fFailures:0, fInterimFailures:0, transactionContinuation:false"));
  EXPECT_TRUE(logged("Backoff Timer has fired, sending HTTP Request"));
  EXPECT_TRUE(logged("Issuing Request without interface or service type restrictions (over WiFi) *"));
  EXPECT_TRUE(logged("Received Get Entitlement Response"));
  fDriver->flush();
  // The sum is 0 only if both counters are, since neither goes below 0 here.
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures + fDriver->fInterimFailures; }), 0);
  // Both the requested query and the HTTP request must be released after the answer; a request
  // left in place would hold back later transactions.
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fRequestedQuery != nullptr || fDriver->fHttpRequest != nullptr; }));
}

// A failed attempt is not a lost transaction. The client hears "AttemptFailed", but the request is
// merged back into the pending query and the next try waits 80 seconds for the one failure
// counted.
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
      // The error code describes the transport, which worked: the server did answer, so the code
      // is 0 although the HTTP status is 500.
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
  // Put straight into the pending query, which starts no exchange. The query that follows then
  // takes both transactions along in a single request, as the saved count of 1 confirms.
  fDriver->onQueue([&] {
    fDriver->fPendingQuery->appendSetEntitlementNames(makeSetEntitlementNames(voWiFi()).get());
  });
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("set RequestFailed")) << allLines();
  EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 1u);
  fDriver->flush();
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 0);
  // The transaction with the bad answer is finished as "RequestFailed" and is not kept for a
  // retry, unlike after a failed exchange.
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests(); }));
  EXPECT_EQ(fHttp->savedCount(), 1);
}

// Credentials in an answer never reach the response line.
TEST_F(HttpDriver, TheResponseLineMasksCredentials) {
  // The credentials sit beside the fields the driver needs, so the answer is still valid and its
  // whole body reaches the code that prints the response line.
  serve(R"({"path":"/es","answers":{"getEntitlement":{"status":6000,"token":"TOKEN-SECRET",)"
        R"("app-token":"APP-SECRET","sip-password":"SIP-SECRET","signature":"SIG-SECRET",)"
        R"("response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]}}})");
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  const std::string lines = allLines();
  for (const char* secret : {"TOKEN-SECRET", "APP-SECRET", "SIP-SECRET", "SIG-SECRET"}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
  // Some "Response: '" line must carry the mask. Otherwise the test would pass just as well if the
  // body were never printed.
  bool masked = false;
  for (const auto& line : fLogs.texts(kLogger)) {
    masked = masked || (line.rfind("Response: '", 0) == 0 && line.find("********") != std::string::npos);
  }
  EXPECT_TRUE(masked) << lines;
}

// A reset drops the exchange in flight; its late answer changes nothing.
TEST_F(HttpDriver, ALateAnswerAfterAResetIsDropped) {
  // The first exchange is held until the file "release" exists and the second is answered at once.
  // This lets the test put the reset exactly between a request and its answer.
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(},"exchanges":[{"hold":"release"},{}]})");
  fDriver->queryEntitlements(voWiFi());
  // Taking the saved request first makes sure that the server has it, so the reset meets an
  // exchange in flight and not one still waiting to start.
  fHttp->savedRequest(1);
  fDriver->reset(0);
  fDriver->flush();
  std::ofstream(fRoot("/served/release")) << "go";
  ASSERT_TRUE(logged("Dropping the response of an exchange that is no longer in flight")) << allLines();
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  // Two requests reached the server but one result was posted: the released answer to the first
  // had no effect on the client.
  EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 1u);
  EXPECT_EQ(fHttp->savedCount(), 2);
}

// The back-off decision: the delay and the counters it leaves, per failure count and last
// transaction (its error code and duration).
TEST_F(HttpDriver, TheBackoffDelayRule) {
  // Sets the two counters and the last transaction's figures, and gives the delay in seconds and
  // the counters expected after the call. With `stats` false there is no last transaction, and
  // `error` and `micros` are not used.
  struct Case {
    const char* name;
    int failures, interim;
    bool stats;
    int32_t error;
    int64_t micros;
    // The usual delay is 80 s per failure, so 2 failures give 160. A no-network or unknown-host
    // error that came quickly is treated as interim: the failure is taken back, the interim count
    // goes up by one and the delay is 6 s. At a duration of 6 s, or with 3 interim failures
    // already counted, the usual rule applies again.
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
  // This driver is never initialised or given a server; the rule depends on nothing but the fields
  // set below.
  auto driver = TestDriver::make(1, 1);
  for (const Case& c : cases) {
    driver->onQueue([&] {
      driver->fFailures = c.failures;
      driver->fInterimFailures = c.interim;
      driver->fLastTransactionStats.reset();
      if (c.stats) {
        // The start stamp is fixed at 1000 and the end lies `micros` after it, so the duration is
        // exactly the case's value: 2000000 microseconds are 2 s.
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
    // Four failures are already on the counter, so the single 503 from the server is the fifth.
    fDriver->fFailures = 4;
    fDriver->fHasAlreadyWaitedForBackOff = true;  // the back-off already ran
  });
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(logged("Exceeded Max Failures, clearing pending transactions")) << allLines();
  fDriver->flush();
  // The transaction is reported once, as finally failed. There is no "AttemptFailed" before it,
  // since no further attempt will follow.
  EXPECT_EQ(fClient->record.count("set RequestFailed"), 1u);
  EXPECT_EQ(fClient->record.count("set AttemptFailed"), 0u);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests() || fDriver->fRequestedQuery; }));
  // The new transaction is taken in but held back by the counter. Clearing the failures is enough
  // to start it, with a delay of 0.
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
  // One transaction is in flight and the other pending when the reset comes, so the two
  // cancellations come from two different queries.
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
  // Lets the held server exchange finish, so it does not linger while the fixture is taken down.
  std::ofstream(fRoot("/served/release")) << "go";
}

// Without Wi-Fi, cellular Internet or the phone nearby the relay route waits; Wi-Fi sends.
TEST_F(HttpDriver, TheRelayRouteWaitsForAConnection) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  // The loss of Wi-Fi must be processed before the query is made, hence the wait; otherwise the
  // query could still leave over the old route.
  event::wifiAvailable(false);
  ASSERT_TRUE(logged("Wifi availability is changing from true to false"));
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged("No WiFi or Cellular Internet for Keswold device"));
  EXPECT_EQ(fHttp->savedCount(), 0);
  event::wifiAvailable(true);
  // Nothing is asked a second time: the pending query goes out by itself once Wi-Fi is back.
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
  // The request must contain the token in full, which shows that it is hidden in the log and not
  // lost.
  ASSERT_TRUE(fHttp->savedRequest(1).plain.find("PUSH-SECRET-NEW") != std::string::npos);
  fDriver->flush();
  bool adding = false;
  for (const auto& line : fLogs.capture().lines()) {
    EXPECT_EQ(line.text.find("PUSH-SECRET"), std::string::npos) << line.name << ": " << line.text;
    // Requires the line that announces the registration to have been written, so the absence of
    // the token above is not due to a silent driver.
    adding = adding || line.text.rfind("Adding enable push notification with ", 0) == 0;
  }
  EXPECT_TRUE(adding);
}

// A 200 answer that is no JSON counts one failure and puts the transactions back.
TEST_F(HttpDriver, AnAnswerThatIsNoJsonIsOneFailure) {
  // The exchange itself succeeds with status 200; the failure arises only when the body is parsed.
  // It must be handled like a server error and be counted once, not once for the exchange and
  // again for the parsing.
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
  const wdtest::SavedRequest first = fHttp->savedRequest(1);
  // The body gunzips to exactly the requested query's document.
  const std::string document = fDriver->onQueue([&] {
    std::vector<uint8_t> body;
    fDriver->fRequestedQuery->generateRequest(body);
    return std::string(body.begin(), body.end());
  });
  EXPECT_EQ(first.plain, document);
  // The server is still holding the first answer, so this operation has to stay pending and the
  // number of saved requests must not grow.
  fDriver->setEntitlement(voWiFi());
  fDriver->flush();
  EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasSetEntitlementRequest(); }));
  EXPECT_EQ(fHttp->savedCount(), 1);
  std::ofstream(fRoot("/served/release")) << "go";
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  const wdtest::SavedRequest second = fHttp->savedRequest(2);
  EXPECT_NE(second.plain.find("\"setEntitlement\""), std::string::npos) << second.plain;
  // The second request must not repeat the query already answered. The transactions in flight were
  // moved out of the pending query when the first request was sent.
  EXPECT_EQ(second.plain.find("\"getEntitlement\""), std::string::npos) << second.plain;
}

// The readiness test in its order: each row breaks one condition of a driver otherwise ready and
// expects that step's line and `waiting` flag; the last rows are the ways it may send.
TEST_F(HttpDriver, TheReadinessTestInItsOrder) {
  // Version "2" is configured because a unique id is awaited only past version "1"; with the
  // default the unique-id row would find the driver ready.
  serve(R"({"path":"/es"})", R"(,"ProtocolVersion":"2")");
  const std::string address = fHttp->url("/es");
  // `change` breaks or alters a driver that is otherwise ready, `modelMask` picks the relay route
  // with 0 or the driver's own route with 0x1000, and `waiting` is the flag expected from the
  // call.
  struct Case {
    const char* name;
    std::function<void(TestDriver&)> change;
    uint32_t modelMask;
    const char* line;  // null: ready
    bool waiting;
  } cases[] = {
      {"no authentication settings", [](TestDriver& d) { d.fAuthSettingsReady = false; }, 0,
       "waiting for authentication settings", true},
      {"waiting for a token", [](TestDriver& d) { d.fWaitForToken = true; }, 0, "waiting for auth token", true},
      {"waiting for a service token", [](TestDriver& d) { d.fWaitForServiceToken = true; }, 0,
       "waiting for service token", true},
      {"waiting for a unique id", [](TestDriver& d) { d.fWaitForUniqueId = true; }, 0, "waiting for unique id", true},
      {"nothing pending", [](TestDriver& d) { d.fPendingQuery = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", d.getQueue()); },
       0, "No transactions to initiate", true},
      {"a request in flight",
       [](TestDriver& d) { d.fHttpRequest = hvu::Http::HttpRequest::create(hvu::Http::RequestType::kPost, "http://127.0.0.1/", {}); },
       0, "Existing Request in place, delaying subsequent transactions", true},
      {"five failures", [](TestDriver& d) { d.fFailures = 5; }, 0, "Too many entitlement failures", false},
      {"no server address", [](TestDriver& d) { d.fServerAddress.clear(); }, 0,
       "No server address to check entitlements with", false},
      {"relay route without a connection", [](TestDriver& d) { d.fWifiAvailable = false; }, 0,
       "No WiFi or Cellular Internet for Keswold device", false},
      {"relay route over cellular Internet",
       [](TestDriver& d) {
         d.fWifiAvailable = false;
         d.fCellularInternetAvailable = true;
       },
       0, nullptr, false},
      {"relay route with the phone nearby",
       [](TestDriver& d) {
         d.fWifiAvailable = false;
         d.fHandrelInProximity = true;
       },
       0, nullptr, false},
      {"own route, Wi-Fi not allowed, no entitlement connection", [](TestDriver&) {}, 0x1000,
       "Entitlement is not reachable over WiFi or no Entitlement APN configured", false},
      {"own route, entitlement connection inactive", [](TestDriver& d) { d.fEntitlementConnectionAvailable = true; },
       0x1000, "Need to activate entitlement service type.", true},
  };
  for (const Case& c : cases) {
    setModelMask(c.modelMask);
    // The route lines occur in more than one row, so the check below is for one more line than
    // before the call, not for a total.
    const size_t before = c.line ? count(c.line) : 0;
    fRadio.record.clear();
    // Starts as true, so a row that expects false also proves that the call cleared the flag.
    bool waiting = true;
    const bool ready = fDriver->onQueue([&] {
      // Every condition is put back to its ready value before the row's change is applied. Without
      // this a row would inherit what the row before it broke, and an earlier step of the test
      // would answer first.
      TestDriver& d = *fDriver;
      d.fAuthSettingsReady = true;
      d.fWaitForToken = d.fWaitForServiceToken = d.fWaitForUniqueId = false;
      d.fHttpRequest.reset();
      d.fFailures = 0;
      d.fServerAddress = address;
      d.fWifiAvailable = true;
      d.fCellularInternetAvailable = d.fHandrelInProximity = d.fEntitlementConnectionAvailable = false;
      d.fPendingQuery = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", d.getQueue());
      addPending();
      c.change(d);
      const bool result = d.canSendRequest_sync(waiting);
      // Drops the made-up request of the "in flight" row, so that the driver does not go on as if
      // an exchange were running.
      d.fHttpRequest.reset();
      return result;
    });
    EXPECT_EQ(ready, c.line == nullptr) << c.name;
    EXPECT_EQ(waiting, c.waiting) << c.name;
    if (c.line) {
      EXPECT_EQ(count(c.line), before + 1) << c.name;
    }
  }
  // The record is cleared at the start of each row, so these calls belong to the last one: finding
  // the entitlement connection inactive, the driver asks the radio to activate it and reports that
  // it is waiting.
  EXPECT_EQ(fRadio.record.calls(), std::vector<std::string>{"setConnectionActive 32768 active Carrier Entitlement Query"});
  EXPECT_EQ(fRadio.data.lastConnectionFamily.load(), static_cast<int>(kDataProtocolFamilyAny));

  // The own route sends over an active entitlement connection, and over Wi-Fi once the carrier
  // allows entitlement traffic on the Internet; a unique id is awaited only past version "1".
  setModelMask(0x1000);
  // Two facts are needed for the entitlement route: the connection is available, and the radio
  // reports it active. The last row of the table had the first without the second.
  fRadio.data.activeMask = kEntitlementBit;
  bool waiting = false;
  EXPECT_TRUE(fDriver->onQueue([&] {
    fDriver->fEntitlementConnectionAvailable = true;
    return fDriver->canSendRequest_sync(waiting);
  }));
  fRadio.data.activeMask = 0;
  // The carrier's mask now contains the entitlement bit, so Wi-Fi serves the own route and no
  // entitlement connection is needed.
  fCarrier.set("AllowedServicesTypeMaskOnInternet", TsNumberCreateInt64(kEntitlementBit));
  EXPECT_TRUE(fDriver->onQueue([&] {
    fDriver->fEntitlementConnectionAvailable = false;
    return fDriver->canSendRequest_sync(waiting);
  }));
  configure(address, R"(,"ProtocolVersion":"1")");
  EXPECT_TRUE(fDriver->onQueue([&] {
    fDriver->fWaitForUniqueId = true;
    return fDriver->canSendRequest_sync(waiting);
  }));
}

// Events that find transactions pending send them: data attach and the phone coming near also
// clear the failure counters, the baseband's activation does not.
TEST_F(HttpDriver, EventsSendThePendingTransactions) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(},"exchanges":[{"hold":"r1"},{"hold":"r2"},{"hold":"r3"}]})");
  // `line` is the line that event alone writes, and `clearsCounters` says whether the failure
  // counters are 0 afterwards or keep their values.
  struct Case {
    const char* name;
    std::function<void()> fire;
    const char* line;
    bool clearsCounters;
  } cases[] = {
      {"data attached", [] { event::dataAttached(); }, "Became data attached, issuing any pending transactions", true},
      {"baseband activated", [] { event::serviceProvisioned(true); },
       "Baseband activated, initiating any pending transactions", false},
      {"phone nearby", [] { ScriptedProximity::latest()->set(true); },
       "Handrel is in proximity, issuing any pending transactions", true},
  };
  int exchange = 0;
  for (const Case& c : cases) {
    ++exchange;
    fDriver->onQueue([&] {
      // The transaction is placed without starting anything, so the event fired below is the sole
      // reason for the request.
      addPending();
      fDriver->fFailures = 2;
      fDriver->fInterimFailures = 1;
      fDriver->fHasAlreadyWaitedForBackOff = true;  // goes at once, without a back-off timer
    });
    c.fire();
    ASSERT_TRUE(logged(c.line)) << c.name;
    fHttp->savedRequest(exchange);
    // Read while the server still holds the answer. A good answer clears the counters as well and
    // would hide whether the event did so. Kept counters give 2 + 1 = 3.
    const int counters = fDriver->onQueue([&] { return fDriver->fFailures + fDriver->fInterimFailures; });
    EXPECT_EQ(counters, c.clearsCounters ? 0 : 3) << c.name;
    std::ofstream(fRoot("/served/r" + std::to_string(exchange))) << "go";
    // The same text is recorded in each round, so the wait is for its n-th appearance.
    ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed", exchange)) << c.name;
  }
  EXPECT_TRUE(logged("Handrel proximity is changing from false to true"));
}

// A short availability list changes nothing; a full one is taken. A failed activation of the
// entitlement connection counts as the failure of the request in flight; the same SIM again
// changes nothing.
TEST_F(HttpDriver, AvailabilityContextErrorsAndTheSameSim) {
  // The equipment data is set before serve(), since the driver is initialised there and chooses
  // EAP-AKA at that point.
  fRadio.setMobileEquipmentInfo(
      hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(R"({"kMEID":"A0000012345678"})"))));
  serve(R"({"path":"/es","exchanges":[{"hold":"release"}]})",
        R"(,"Authentication":{"Type":1,"Username":"0$IMSI@nai.epc.mnc$MNC.mcc$MCC.3gppnetwork.org"})");
  ASSERT_TRUE(logged("Using EAP-AKA for authentication")) << allLines();
  // Fifteen entries end just before the entitlement type, whose index is 15. The list is ignored
  // as a whole, including its valid Internet entry.
  event::connectionAvailability(false, availability(true, true, 15));
  fDriver->flush();
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fCellularInternetAvailable; }));
  // The full list is taken, and the line names both values before and after. The Internet value
  // changes from false here, which confirms that the short list left no trace.
  event::connectionAvailability(false, availability(true, false));
  ASSERT_TRUE(logged("Connection availability changed. Internet: false -> true, Entitlement: false -> false. "
                     "Issuing any pending transactions"));

  fDriver->setEntitlement(voWiFi());
  fHttp->savedRequest(1);
  fDriver->flush();
  // The error names the Internet connection alone. It does not concern the entitlement connection,
  // so the exchange in flight must survive it.
  event::pdpContextActivateError(1, ZIVError{}, static_cast<int>(1u << kDataConnectionInternet), kIPFamilyIPv4);
  fDriver->flush();
  EXPECT_EQ(fClient->record.count("set AttemptFailed"), 0u);  // not the entitlement connection
  // The same event with the entitlement bit ends the exchange: the transaction fails this attempt
  // and one failure is counted, without waiting for the server.
  event::pdpContextActivateError(1, ZIVError{}, static_cast<int>(kEntitlementBit), kIPFamilyIPv4);
  ASSERT_TRUE(logged("Data Context Error"));
  ASSERT_TRUE(fClient->record.waitFor("set AttemptFailed"));
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 1);

  // Remembers where the log stands, so the search below covers only what the repeated SIM state
  // causes and not the lines from serve().
  const size_t simLines = fLogs.capture().linesOf(kLogger).size();
  rest::sim_record sim;
  sim.fId = "1";
  sim.fImsi = "234150999999999";
  fDriver->simStateChanged({sim});
  fDriver->flush();
  for (size_t i = simLines; i < fLogs.capture().linesOf(kLogger).size(); ++i) {
    EXPECT_EQ(fLogs.capture().linesOf(kLogger)[i].text.find("SIM state is changing"), std::string::npos);
  }
  std::ofstream(fRoot("/served/release")) << "go";
}

// With a driver per SIM instance, instance 2 works only in radio SIM mode 2: then it activates
// the entitlement connection, holds the radio SIM mode while it has no Wi-Fi route, and sends
// with the entitlement service type.
TEST_F(HttpDriver, TheSecondInstanceWorksOnlyInItsRadioSimMode) {
  // Set before the driver is made; with the flag off there would be no rule about which instance
  // may work in which radio mode.
  getProductConfiguration().fMultiSimInstances = true;
  setModelMask(0x1000);
  fRadio.data.setAvailability(availability(false, true));
  // Instance 2 uses its own carrier settings and the logger "ent.dri.2", on which logged() and
  // count() now look.
  serve(R"({"path":"/es"})", "", 2);
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged("Entitlement is not reachable over WiFi or no Entitlement APN configured"));
  event::dataAttached();
  fDriver->radioModeChanged(1);
  ASSERT_TRUE(logged("Radio mode is changing from kUnknown, to kModeOne"));
  fDriver->dataSupportChanged();
  fDriver->flush();
  // While the mode is unknown or 1, data events are dropped without a line. The route line still
  // stands at one, so neither event led to another attempt.
  EXPECT_EQ(count("Became data attached, issuing any pending transactions"), 0u);
  EXPECT_EQ(count("Data Support Changed"), 0u);
  EXPECT_EQ(count("Entitlement is not reachable over WiFi or no Entitlement APN configured"), 1u);

  // In mode 2 the very same event is acted on: the driver finds the entitlement connection
  // inactive and asks the radio for it.
  fDriver->radioModeChanged(2);
  fDriver->dataSupportChanged();
  ASSERT_TRUE(logged("Need to activate entitlement service type."));
  fDriver->flush();  // the activation is asked after the line
  EXPECT_EQ(fRadio.record.count("setConnectionActive 32768 active Carrier Entitlement Query"), 1u);
  EXPECT_EQ(fHttp->savedCount(), 0);
  // The radio must report the connection active before the event arrives, because the driver asks
  // again for readiness when it handles the event.
  fRadio.data.activeMask = kEntitlementBit;
  event::pdpContextStateChange(1, static_cast<packet::State>(2), static_cast<int>(kEntitlementBit), false, kIPFamilyIPv4);
  ASSERT_TRUE(logged("Initiate pending query on context activate"));
  // The mode is held before the request goes out over the entitlement service, and it stays held
  // after this attempt has failed, because the transaction is pending again.
  ASSERT_TRUE(logged("Grabbing radio SIM mode assertion: kModeTwo")) << allLines();
  ASSERT_TRUE(logged("Issuing Request (over Entitlement service)"));
  // This program has no packet-data library to name the connection's interface.
  ASSERT_TRUE(logged("Merge back into pending query"));
  fDriver->flush();
  EXPECT_TRUE(fDriver->onQueue([&] {
    return fDriver->fRadioSimModeAssertion && fDriver->fRadioSimModeAssertion->fValue == RadioSimMode::kModeTwo &&
           fDriver->fRadioSimModeAssertion->fClientName == "HttpCommandDriver.2";
  }));
  // A reset leaves nothing to send, so the mode assertion must be given up; keeping it would tie
  // the radio to this instance for no purpose.
  fDriver->reset(0);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fRadioSimModeAssertion != nullptr; }));
}

// The route of a request, one row each, started directly with the connectivity given.
TEST_F(HttpDriver, TheRouteOfARequest) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  // The connections a driver finds and the line that names its choice. On the relay route Wi-Fi
  // comes before the phone and the phone before cellular; these lines end with an asterisk. The
  // own route takes Wi-Fi only if the carrier allows it and otherwise the entitlement service.
  struct Case {
    const char* name;
    uint32_t modelMask;
    bool allowedOnInternet, wifi, phone, cellular, entitlement;
    const char* line;
  } cases[] = {
      {"relay over Wi-Fi", 0, false, true, true, true, false,
       "Issuing Request without interface or service type restrictions (over WiFi) *"},
      {"relay over the phone", 0, false, false, true, true, false,
       "Issuing Request without interface or service type restrictions (over Handrel) *"},
      {"relay over cellular", 0, false, false, false, true, false,
       "Issuing Request without interface or service type restrictions (over Cellular Internet) *"},
      {"own route over Wi-Fi", 0x1000, true, true, false, false, true,
       "Issuing Request without interface or service type restrictions (over WiFi)"},
      {"own route, Wi-Fi not allowed", 0x1000, false, true, false, false, true,
       "Issuing Request (over Entitlement service)"},
  };
  size_t answered = 0;
  for (const Case& c : cases) {
    setModelMask(c.modelMask);
    if (c.allowedOnInternet) {
      fCarrier.set("AllowedServicesTypeMaskOnInternet", TsNumberCreateInt64(kEntitlementBit));
    } else {
      // Written out as 0 in each row that does not allow Wi-Fi, since the value set by an earlier
      // row would otherwise remain.
      fCarrier.set("AllowedServicesTypeMaskOnInternet", TsNumberCreateInt64(0));
    }
    const size_t before = count(c.line);
    fDriver->onQueue([&] {
      fDriver->reset_sync(0);
      fDriver->fWifiAvailable = c.wifi;
      fDriver->fHandrelInProximity = c.phone;
      fDriver->fCellularInternetAvailable = c.cellular;
      fDriver->fEntitlementConnectionAvailable = c.entitlement;
      addPending();
      // Called directly, past the readiness test and the back-off timer, so the row examines the
      // choice of route alone. The route line is written during this call and can be counted right
      // after it.
      fDriver->initiateAndSendHttpRequest_sync();
    });
    EXPECT_EQ(count(c.line), before + 1) << c.name;
    // Waits for this row's answer before the next one changes the connections. The number grows
    // with the rows, since the line is the same in each.
    ASSERT_TRUE(logged("Received the HTTP response, processing it", ++answered)) << c.name;
  }
  // Without Wi-Fi or an entitlement connection nothing goes out, and that counts.
  setModelMask(0x1000);
  fDriver->onQueue([&] {
    fDriver->reset_sync(0);
    fDriver->fWifiAvailable = false;
    fDriver->fEntitlementConnectionAvailable = false;
    addPending();
    fDriver->initiateAndSendHttpRequest_sync();
  });
  // A request that cannot even be started counts as one failure, and no HTTP request object is
  // left to block the next attempt.
  EXPECT_TRUE(fLogs.has(kLogger, "no-go. Device cannot use BB and do not have WiFi available"));
  EXPECT_TRUE(fLogs.has(kLogger, "Unable to send http request"));
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 1);
  EXPECT_FALSE(fDriver->onQueue([&] { return fDriver->fHttpRequest != nullptr; }));
  // Four of the five rows reached the server. The one over the entitlement service ended without
  // doing so, and the last attempt found no route at all.
  EXPECT_EQ(fHttp->savedCount(), 4);
}

// The configured Timeout ends an exchange with a silent server; without one none is set.
TEST_F(HttpDriver, TheConfiguredTimeoutEndsASilentExchange) {
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}");
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed"));
  fDriver->flush();
  EXPECT_EQ(count("Request timeout set to 0 seconds"), 0u);
  // Without a Timeout in the settings the line must be missing for any number of seconds, not just
  // for 0.
  for (const auto& line : fLogs.texts(kLogger)) EXPECT_EQ(line.find("Request timeout set"), std::string::npos);

  // A port whose server never answers, so that nothing but the configured 2 seconds can end the
  // exchange.
  wdtest::LoopbackPort silent(wdtest::LoopbackPort::kSilent);
  configure("http://127.0.0.1:" + std::to_string(silent.port()) + "/es", R"(,"Timeout":2)");
  fDriver->onQueue([&] { fDriver->reset_sync(0); });
  const auto start = std::chrono::steady_clock::now();
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor("set AttemptFailed")) << allLines();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(fLogs.has(kLogger, "Request timeout set to 2 seconds"));
  // The lower bound leaves 100 ms for clock and timer differences. The upper one is wide, so a
  // slow machine does not fail the test, yet it still rules out an exchange that ran on without
  // the timeout.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// The phone number's signature version: the answer's "x-protocol-version" header, else the
// configured ProtocolVersion.
TEST_F(HttpDriver, ThePhoneNumbersSignatureVersion) {
  struct Case {
    const char* headers;
    const char* config;
    const char* posted;
    bool extracted;
  } cases[] = {
      {R"("headers":{"x-protocol-version":"2"})", "", "phoneNumber +15550100 v2", true},
      {R"("gzip":true)", "", "phoneNumber +15550100 v1", false},
  };
  for (const Case& c : cases) {
    serve(R"({"path":"/es","answers":{"getPhoneNumber":{"status":6000,"phone-number":"+15550100","signature":"sig"}},)"
          R"("exchanges":[{)" + std::string(c.headers) + "}]}",
          c.config);
    fDriver->getPhoneNumber({1, 2, 3});
    ASSERT_TRUE(fClient->record.waitFor(c.posted)) << allLines();
    EXPECT_EQ(fLogs.has(kLogger, "Extracted protocol version from HTTP header: 2"), c.extracted) << c.posted;
    // Each row starts a new server and driver, so the old driver is emptied and released first,
    // and its lines are cleared to keep the row's checks to itself.
    fDriver->onQueue([&] { fDriver->reset_sync(0); });
    fDriver.reset();
    fLogs.capture().clear();
  }
}

// Back-off on the test clock: the first attempt waits 0 s, a server whose name never resolves
// is retried after 6 s three times, then after 80 s; an operation meanwhile finds the timer, a
// forced usage request cuts it short without counting its failure, and a timer that fires while
// nothing can be sent lets the next attempt go at once.
TEST_F(HttpDriver, BackoffOnTheTestClock) {
  // Installed before serve() makes the driver, so that its timers run on this clock. Time then
  // passes only when the test advances it, and 80 seconds cost nothing.
  std::shared_ptr<dispatch::TestClock> clock = dispatch::TestClock::install();
  serve(R"({"path":"/es"})");
  configure("http://entitlements.invalid/es");
  fDriver->onQueue([&] { fDriver->reset_sync(0); });
  // Builds the line that a new timer writes. It names the delay and both counters, so a wait for
  // it checks the back-off decision as a whole.
  auto timerLine = [](int seconds, int failures, int interim) {
    return "adding backoff timer in " + std::to_string(seconds) + " seconds, fFailures:" + std::to_string(failures) +
           ", fInterimFailures:" + std::to_string(interim) + ", transactionContinuation:false";
  };
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged(timerLine(0, 0, 0))) << allLines();
  // The line may be written before the timer is armed. The flush lets that block finish, so the
  // advance that follows finds the timer in place.
  fDriver->flush();
  clock->advance(std::chrono::nanoseconds(0));
  ASSERT_TRUE(logged("Backoff Timer has fired, sending HTTP Request"));
  // Three quick failures to resolve the name stay interim: the failure count returns to 0 each
  // time and the delay is 6 s. The firing at 0 s was the first, so round n waits for firing n + 1.
  for (int interim = 1; interim <= 3; ++interim) {
    ASSERT_TRUE(logged(timerLine(6, 0, interim))) << allLines();
    fDriver->flush();
    clock->advance(std::chrono::seconds(6));
    ASSERT_TRUE(logged("Backoff Timer has fired, sending HTTP Request", interim + 1));
  }
  // With three interim failures used up, the fourth is counted in full: fFailures is 1, the
  // interim count remains 3 and the delay is 80 s.
  ASSERT_TRUE(logged(timerLine(80, 1, 3))) << allLines();
  EXPECT_TRUE(fLogs.has(kLogger, "Http Request Failure, 1 Total Failures"));

  // A new operation joins the pending transactions and must not start a second timer or shorten
  // the present one.
  fDriver->setEntitlement(voWiFi());
  ASSERT_TRUE(logged("already have a back off timer in place"));

  // The forced request does not wait for the 80 s. It takes the other pending transactions along,
  // which is why the set is reported as failed in this attempt too.
  fDriver->getSubscriptionAndUsageStatus(1, 1, 1);
  ASSERT_TRUE(logged("Forced to make a request"));
  ASSERT_TRUE(logged("reset backoff timer"));
  ASSERT_TRUE(fClient->record.waitFor("usage 0"));
  ASSERT_TRUE(fClient->record.waitFor("set AttemptFailed"));
  fDriver->flush();
  // The forced attempt failed as well but was not counted, so the next timer line shows the same
  // values as before and is waited for a second time.
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 1);
  ASSERT_TRUE(logged(timerLine(80, 1, 3), 2)) << allLines();

  event::wifiAvailable(false);
  ASSERT_TRUE(logged("Wifi availability is changing from true to false"));
  fDriver->flush();
  // The timer runs out while there is no route. The driver cannot send, but it remembers that the
  // wait is over.
  clock->advance(std::chrono::seconds(80));
  ASSERT_TRUE(logged("Unable to perform request after backoff timer expiry.")) << allLines();
  // Wi-Fi returns after the wait has been served, so the pending transactions go out without a
  // further 80 s.
  event::wifiAvailable(true);
  ASSERT_TRUE(logged("already waited for backoff")) << allLines();
  ASSERT_TRUE(logged("Backoff Timer has fired, sending HTTP Request", 5));
  fDriver->onQueue([&] { fDriver->reset_sync(0); });
}

// The state dump: the driver's lines, the base's, and the pending query's.
TEST_F(HttpDriver, TheStateDump) {
  serve(R"({"path":"/es"})");
  // The dump runs on the driver's queue, so its lines are complete after the flush.
  fDriver->dumpState();
  fDriver->flush();
  EXPECT_TRUE(fLogs.has(kLogger, "HttpCommand Driver Info"));
  EXPECT_TRUE(fLogs.has(kLogger, "Server Address: " + fHttp->url("/es")));
  EXPECT_TRUE(fLogs.has(kLogger,
                        "fBBReady: true, fWifiAvailable: true, fHandrelInProximity: false, fHasAlreadyWaitedForBackOff: false"));
  bool query = false;
  // The pending query writes under a logger of its own. Its line shows that the driver passes the
  // dump on to the query.
  for (const auto& line : fLogs.capture().linesOf("ent.mod.1")) query = query || line.text.rfind("Requests: ", 0) == 0;
  EXPECT_TRUE(query);
}

// The first Wi-Fi value comes from the system observer, without an event.
TEST_F(HttpDriver, TheFirstWifiValueComesFromTheSystemObserver) {
  // An observer of this test's root: notifications reach the observer of the root it was made in.
  SystemObserver::resetForTesting();
  // Sets the reachability state, posts the notification and returns once the observer has taken it
  // in. The state is stored before the post because the notification itself carries no value.
  auto setReachability = [&](uint64_t flags) {
    std::shared_ptr<SystemObserver> observer = SystemObserver::instance();
    // The line may already be there from an earlier change, so the wait is for one more than now.
    const size_t before = fLogs.capture().count("Qcx Reachability changed");
    TsNotifySetStateForName(confluxa::kReachabilityNotification, flags);
    TsNotifyPost(confluxa::kReachabilityNotification);
    ASSERT_TRUE(fLogs.capture().waitFor("Qcx Reachability changed", before + 1));
    observer->isWiFiAvailable();  // the callback's block, then the availability block it posted
    observer->isWiFiAvailable();
  };
  setReachability(0x2);
  ASSERT_TRUE(SystemObserver::instance()->isWiFiAvailable());
  // Built by hand and not through serve(), which would announce Wi-Fi by an event and hide where
  // the first value came from.
  fDriver = TestDriver::make(1, 1);
  fDriver->onQueue([&] { fDriver->init_sync(); });
  fDriver->flush();
  EXPECT_TRUE(fLogs.has(kLogger, "Became WiFi attached, issuing any pending transactions"));
  EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fWifiAvailable; }));
  // Reachability is taken back and the observer dropped, so later tests neither see Wi-Fi from
  // here nor keep an observer bound to this root.
  setReachability(0);
  EXPECT_FALSE(SystemObserver::instance()->isWiFiAvailable());
  SystemObserver::resetForTesting();
}

// ---- the authentication transaction ----

constexpr const char* kEapAkaConfig =
    R"(,"Authentication":{"Type":1,"Username":"0$IMSI@nai.epc.mnc$MNC.mcc$MCC.3gppnetwork.org"})";
// The EAP-Response/Identity of IMSI 234150999999999 with that template, base64.
constexpr const char* kEapIdentity =
    "AgAAOwEwMjM0MTUwOTk5OTk5OTk5QG5haS5lcGMubW5jMDE1Lm1jYzIzNC4zZ3BwbmV0d29yay5vcmc=";

// The getAuthentication element of a saved request's body, or the null dictionary.
vemo::dict authenticationOf(const wdtest::SavedRequest& saved) {
  // A request body is an array with one element per action. Elements that are no dictionary are
  // skipped, and the first one with the wanted action name is returned.
  vemo::array elements(vemo::fromJson(saved.plain));
  for (size_t i = 0; i < elements.size(); ++i) {
    vemo::dict element(elements.at(i));
    if (element && element.get_value("action-name").stringValue() == "getAuthentication") return element;
  }
  return vemo::dict::nullDict();
}

class HttpDriverAuthentication : public HttpDriver {
 protected:
  void SetUp() override {
    HttpDriver::SetUp();
    // Set after the base class has prepared the radio; its TearDown removes it again. The EAP-AKA
    // cases need this equipment data in place before serve() starts the driver.
    fRadio.setMobileEquipmentInfo(
        hvu::ts::adoptCast<TsDictionaryRef>(vemo::bridge(vemo::fromJson(R"({"kMEID":"A0000012345678"})"))));
  }
};

// The authentication element each request carries, per settings, version and identifiers.
TEST_F(HttpDriverAuthentication, TheTransactionOnTheWire) {
  // `config` is added to the carrier settings, `identifiers` is run on the driver before the
  // query, and `fields` lists what the sent element must or must not hold.
  struct Case {
    const char* name;
    std::string config;
    std::function<void(TestDriver&)> identifiers;
    // Key to value; an empty value: the key is absent. Null `type`: no element at all.
    const char* type;
    std::map<std::string, std::string> fields;
    const char* line;
  } cases[] = {
      {"EAP-AKA, version 1", kEapAkaConfig,
       [](TestDriver& d) {
         d.setUniqueId("U1", "D1");
         d.fPendingQuery->addPostChallenge("old answer");
       },
       "EAP-AKA",
       {{"subscriber-id", kEapIdentity}, {"unique-id", ""}, {"device-account-identifier", ""}, {"token", ""},
        {"service-token", ""}},
       nullptr},
      {"EAP-AKA with a token", kEapAkaConfig, [](TestDriver& d) { d.setAuthenticationToken({1, 2, 3}); }, "EAP-AKA",
       {{"subscriber-id", kEapIdentity}, {"token", "AQID"}, {"service-token", ""}}, nullptr},
      {"version 2, account id as the unique id", std::string(kEapAkaConfig) + R"(,"ProtocolVersion":"2")",
       [](TestDriver& d) { d.setUniqueId("U1", "U1"); }, "EAP-AKA",
       {{"unique-id", "U1"}, {"device-account-identifier", ""}}, nullptr},
      {"version 2, another account id", std::string(kEapAkaConfig) + R"(,"ProtocolVersion":"2")",
       [](TestDriver& d) { d.setUniqueId("U1", "D1"); }, "EAP-AKA",
       {{"unique-id", "U1"}, {"device-account-identifier", ""}}, nullptr},
      {"version 2, account ids enabled",
       std::string(kEapAkaConfig) + R"(,"ProtocolVersion":"2","EnableDeviceAccountIdentifier":true)",
       [](TestDriver& d) { d.setUniqueId("U1", "D1"); }, "EAP-AKA",
       {{"unique-id", "U1"}, {"device-account-identifier", "D1"}}, nullptr},
      {"none with service token and subscriber id", "",
       [](TestDriver& d) {
         d.setServiceToken("ST");
         d.setSubscriberId("SUB");
       },
       "none", {{"subscriber-id", "SUB"}, {"service-token", "ST"}, {"token", ""}},
       "Service tokens are non-empty, so will be including them in get authentication"},
      {"none without a subscriber id", "", [](TestDriver& d) { d.setServiceToken("ST"); }, nullptr, {},
       "Service token or Subscriber-ID is empty"},
  };
  for (const Case& c : cases) {
    serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) + "}}", c.config);
    // The identifiers are set before the query starts an exchange, so the first request already
    // has to carry them.
    fDriver->onQueue([&] { c.identifiers(*fDriver); });
    fDriver->queryEntitlements(voWiFi());
    const wdtest::SavedRequest saved = fHttp->savedRequest(1);
    vemo::dict element = authenticationOf(saved);
    if (c.type == nullptr) {
      // The missing element does not stop the request: the entitlement query is still sent and, as
      // checked below, answered.
      EXPECT_FALSE(element) << c.name << ": " << saved.plain;
    } else {
      ASSERT_TRUE(element) << c.name << ": " << saved.plain;
      EXPECT_EQ(element.get_value("auth-type").stringValue(), c.type) << c.name;
      for (const auto& [key, value] : c.fields) {
        EXPECT_EQ(element.get_value(key).stringValue(), value) << c.name << " " << key;
        if (value.empty()) {
          // An absent key and an empty string both read as "", so the comparison above cannot tell
          // them apart. The key must be missing altogether.
          EXPECT_TRUE(element.get_value(key).isNull()) << c.name << " " << key;
        }
      }
      // A new getAuthentication starts the procedure again, so the old challenge answer that the
      // first case left pending must not be sent with it.
      EXPECT_EQ(saved.plain.find("postChallenge"), std::string::npos) << c.name;
    }
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << c.name;
    }
    ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << c.name << allLines();
    // The row ends with a released driver and empty records, since the next row waits for the same
    // texts.
    fDriver->onQueue([&] { fDriver->reset_sync(0); });
    fDriver.reset();
    fClient->record.clear();
    fLogs.capture().clear();
  }
}

// Answers to the authentication: refused, accepted with tokens, accepted with a token that is no
// base64.
TEST_F(HttpDriverAuthentication, AcceptedAndRefusedAnswers) {
  // The three authentication answers are given one after the other, while the entitlement answer
  // stays the same. What differs between the exchanges is thus the authentication alone.
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
            R"(,"getAuthentication":[{"status":6100},)"
            R"({"status":6000,"token":"AQID","app-token":"BAUG","subscriber-ids":["S1"]},)"
            R"({"status":6000,"token":"not base64!","app-token":"also not!"}]}})",
        kEapAkaConfig);
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged("Authentication Failure")) << allLines();
  ASSERT_TRUE(logged("Http Request Failure, 1 Total Failures"));
  // The refused response held a valid entitlement result, but nothing of it may be posted: a
  // failed authentication makes the whole response count as a failure.
  EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 0u);
  fDriver->flush();
  fDriver->onQueue([&] { fDriver->fHasAlreadyWaitedForBackOff = true; });  // the retry, without its 80 s
  // This event makes the driver look at its pending transactions again and so starts the retry.
  fDriver->dataSupportChanged();

  // The subscriber id posted is the identity the driver had sent, not the "S1" contained in the
  // answer. The tokens appear as they were in the answer because the client encodes the decoded
  // bytes again.
  const std::string accepted = std::string("authentication token=AQID app=BAUG sub=") + kEapIdentity;
  ASSERT_TRUE(fClient->record.waitFor(accepted)) << allLines();
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed"));
  EXPECT_TRUE(logged("Received Authentication Response"));
  fDriver->flush();
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fAuthStage; }), 1);
  EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 0);

  // Undecodable tokens do not fail the response. Both are posted as absent, each with its own
  // line, and the authentication still counts as accepted.
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(fClient->record.waitFor(std::string("authentication token=none app=none sub=") + kEapIdentity))
      << allLines();
  EXPECT_TRUE(logged("Unable to base64 decode auth token"));
  EXPECT_TRUE(logged("Unable to base64 decode app token"));
  const wdtest::SavedRequest second = fHttp->savedRequest(2);
  const wdtest::SavedRequest third = fHttp->savedRequest(3);
  EXPECT_EQ(authenticationOf(third).get_value("token").stringValue(), "AQID");  // the token kept
  EXPECT_NE(second.clientPort, third.clientPort);  // a new connection after the acceptance
  EXPECT_NE(second.clientPort, 0);
}

// Challenges are checked and logged, and each ends the response as failed; what else the answer
// held is asked again.
TEST_F(HttpDriverAuthentication, ChallengesFailTheResponse) {
  const std::string challenge = vemo::base64Encode(eaptest::challenge());
  const eaptest::Bytes noAutn = eaptest::concat({eaptest::hex("01 2a 00 30 17 01 00 00 01 05 00 00"),
                                                 eaptest::range(0, 16), eaptest::hex("0b 05 00 00"),
                                                 eaptest::range(0x20, 16)});
  // Each row breaks the challenge one step later than the row before: the driver's type, base64,
  // the EAP packet, its AKA type, its attributes. The last row passes every check and is still
  // treated as a failed response.
  struct Case {
    const char* name;
    std::string config;
    std::string challenge;
    const char* line;
  } cases[] = {
      {"a driver without EAP-AKA", "", challenge, "Unsupported Authentication Type"},
      {"no base64", kEapAkaConfig, "!!", "Unable to decode Base64"},
      {"three octets", kEapAkaConfig, vemo::base64Encode(eaptest::hex("01 02 03")), "EAP deserialization failed"},
      {"an identity request", kEapAkaConfig, vemo::base64Encode(eaptest::hex("01 07 00 06 01 41")),
       "Payload is not an AKA payload"},
      {"no AUTN", kEapAkaConfig, vemo::base64Encode(noAutn), "EAP-AKA payload does not contain needed attributes"},
      {"the whole challenge", kEapAkaConfig, challenge, "Received an EAP_AKA challenge"},
  };
  for (const Case& c : cases) {
    serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
              R"(,"getAuthentication":{"status":6302,"challenge":")" + c.challenge + R"("}}})",
          c.config);
    if (c.config.empty()) {
      // "none" sends a getAuthentication only with both identifiers.
      fDriver->setServiceToken("ST");
      fDriver->setSubscriberId("SUB");
    }
    fDriver->queryEntitlements(voWiFi());
    ASSERT_TRUE(logged("HTTP response invalid or authentication failed, invalidate request and try again"))
        << c.name << allLines();
    EXPECT_TRUE(logged(c.line)) << c.name;
    // A refused challenge is an error and must be logged with level 80. The line of a good
    // challenge is left out of this check.
    for (const auto& line : fLogs.capture().linesOf(kLogger)) {
      if (line.text == c.line && std::string(c.line) != "Received an EAP_AKA challenge") {
        EXPECT_EQ(line.level, 80u) << c.name;
      }
    }
    fDriver->flush();
    EXPECT_EQ(fClient->record.count("entitlements VoWiFi=Allowed"), 0u) << c.name;
    // One failure is counted and the transactions are pending again, whichever step ended the
    // challenge. The entitlement result in the same answer is not posted.
    EXPECT_EQ(fDriver->onQueue([&] { return fDriver->fFailures; }), 1) << c.name;
    EXPECT_TRUE(fDriver->onQueue([&] { return fDriver->fPendingQuery->hasRequests(); })) << c.name;
    fDriver->onQueue([&] { fDriver->reset_sync(0); });
    fDriver.reset();
    fClient->record.clear();
    fLogs.capture().clear();
  }
  // The whole challenge is printed; the retried request asks again with a fresh getAuthentication.
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
            R"(,"getAuthentication":[{"status":6302,"challenge":")" + challenge + R"("},{"status":6000}]}})",
        kEapAkaConfig);
  fDriver->queryEntitlements(voWiFi());
  ASSERT_TRUE(logged("EAP payload: Code: Request\nIdent: 42\nType: EAP-AKA\nSub-Type: Challenge\nAttributes: \n"
                     "RAND Length: 16\nAUTN Length: 16\nMAC Length: 16\n"))
      << allLines();
  fDriver->flush();
  // Marks the back-off as served, so the event below starts the retry without the 80 s that one
  // failure would cost.
  fDriver->onQueue([&] { fDriver->fHasAlreadyWaitedForBackOff = true; });
  fDriver->dataSupportChanged();
  ASSERT_TRUE(fClient->record.waitFor("entitlements VoWiFi=Allowed")) << allLines();
  const wdtest::SavedRequest retried = fHttp->savedRequest(2);
  // The retry begins the authentication anew with the identity and carries the entitlement query
  // along, since that was never answered for the client.
  EXPECT_EQ(authenticationOf(retried).get_value("subscriber-id").stringValue(), kEapIdentity);
  EXPECT_NE(retried.plain.find("getEntitlement"), std::string::npos);

  // Text that is no UTF-8 is refused before anything else.
  fDriver->onQueue([&] { fDriver->handleEapAkaChallenge_sync(std::string("\xff\xfe", 2)); });
  EXPECT_TRUE(fLogs.has(kLogger, "Invalid Authentication challenge"));
}

// ---- the metrics of each exchange, read back from the local metrics service ----

namespace km = kmd::metrics;

// Adds a local metrics service that accepts all metrics. Records stay in the service between
// tests, so the fixture notes how many there were at the start and requests() and responses()
// return only those added since.
class HttpDriverMetrics : public HttpDriver {
 protected:
  void SetUp() override {
    HttpDriver::SetUp();
    km::initKmdMetrics(8);
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    // Emptied before counting, so records still on their way from an earlier test are not taken
    // for this one's.
    kmd::LocalService::shared()->drain();
    fRequestsBefore = metrictest::recordsOf(kEntitlementRequestMetricId).size();
    fResponsesBefore = metrictest::recordsOf(kEntitlementResponseMetricId).size();
  }
  void TearDown() override {
    // A test may have narrowed the configuration; the full set is restored for whichever test
    // comes next.
    kmd::LocalService::shared()->setConfiguration(km::allMetricIds());
    HttpDriver::TearDown();
  }
  std::vector<km::WendmireEntitlementRequest> requests() const {
    std::vector<km::WendmireEntitlementRequest> out;
    auto records = metrictest::recordsOf(kEntitlementRequestMetricId);
    // Starts behind the records found in SetUp, so index 0 of the result is the first exchange of
    // the current test.
    for (size_t i = fRequestsBefore; i < records.size(); ++i) {
      out.push_back(metrictest::decode<km::WendmireEntitlementRequest>(records[i]));
    }
    return out;
  }
  std::vector<km::WendmireEntitlementResponse> responses() const {
    std::vector<km::WendmireEntitlementResponse> out;
    auto records = metrictest::recordsOf(kEntitlementResponseMetricId);
    for (size_t i = fResponsesBefore; i < records.size(); ++i) {
      out.push_back(metrictest::decode<km::WendmireEntitlementResponse>(records[i]));
    }
    return out;
  }
  template <typename Repeated>
  static std::vector<int> list(const Repeated& values) {
    return std::vector<int>(values.begin(), values.end());
  }
  size_t fRequestsBefore = 0;
  size_t fResponsesBefore = 0;
};

// The request metric: the actions in their order and the entitlements asked for or set.
TEST_F(HttpDriverMetrics, TheRequestMetric) {
  // Each exchange is held by a file of its own. The request metric can then be examined before the
  // answer arrives, and operations can gather behind an exchange in flight.
  serve(R"({"path":"/es","answers":{"getEntitlement":)" + std::string(kGoodEntitlement) +
        R"(},"exchanges":[{"hold":"r1"},{"hold":"r2"},{"hold":"r3"}]})");
  EntitlementTypeSet asked;
  asked.set(kEntitlementVistacall);
  asked.set(kEntitlementService1);
  fDriver->setServiceToken("ST");
  fDriver->setSubscriberId("SUB");
  fDriver->queryEntitlements(asked);
  fHttp->savedRequest(1);
  fDriver->flush();
  ASSERT_EQ(requests().size(), 1u);
  // Action 1 is the entitlement query and 11 the authentication, sent because both the service
  // token and the subscriber id are set.
  EXPECT_EQ(list(requests()[0].actions()), (std::vector<int>{1, 11}));
  // Two types were asked for but one is reported: vistacall has code 0, while Service-1 has no
  // metric code and is left out.
  EXPECT_EQ(list(requests()[0].get_entitlement_types()), (std::vector<int>{0}));
  EXPECT_TRUE(requests()[0].has_timestamp());

  // Every action, gathered behind the exchange in flight; the voice-mail status adds nothing.
  EntitlementTypeSet set;
  set.set(kEntitlementVoWiFi);
  set.set(kEntitlementKeswold);
  fDriver->setEntitlement(set);
  fDriver->queryEntitlements(voWiFi());
  fDriver->getProvisioning(voWiFi());
  SetProvisioningRequest provisioning;
  provisioning[kEntitlementKeswold] = SetProvisioningEntry{};
  fDriver->setProvisioning(provisioning);
  fDriver->getSubscriptionAndUsageStatus(1, 1, 0);
  fDriver->getPhoneNumber({1, 2});
  PushTokenChange change;
  change.type = kEntitlementVoWiFi;
  change.newPushToken = "P1";
  fDriver->enablePushNotification({change});
  PushTokenEntry entry;
  entry.type = kEntitlementVoWiFi;
  entry.pushToken = "P2";
  fDriver->disablePushNotification({entry});
  fDriver->getRegisteredLocationStatus(RegisteredLocationStatusRequest{"name", "sip"}, EntitlementTypeSet());
  fDriver->updatePushToken("T");
  fDriver->getVVMAccountStatus({kVVMState});
  std::ofstream(fRoot("/served/r1")) << "go";
  fHttp->savedRequest(2);
  fDriver->flush();
  ASSERT_EQ(requests().size(), 2u) << allLines();
  // The order is the metric's own and not that of the calls: the set was asked before the get, yet
  // 1 stands before 2. The voice-mail request was sent as well but has no action number.
  EXPECT_EQ(list(requests()[1].actions()), (std::vector<int>{1, 2, 3, 4, 9, 6, 7, 8, 5, 10, 11}));
  EXPECT_EQ(list(requests()[1].get_entitlement_types()), (std::vector<int>{3}));
  // VoWiFi is 3 and the phone-services type 5. Types to set are listed apart from types asked for,
  // so VoWiFi appears in both lists.
  EXPECT_EQ(list(requests()[1].set_entitlement_types()), (std::vector<int>{3, 5}));

  // A service that wants only the response metric gets no request metric.
  kmd::LocalService::shared()->setConfiguration({kEntitlementResponseMetricId});
  std::ofstream(fRoot("/served/r2")) << "go";
  ASSERT_TRUE(logged("Received the HTTP response, processing it", 2)) << allLines();
  fDriver->flush();
  // Taken after the second answer has been processed, so that the third exchange must add exactly
  // one response record.
  const size_t responsesSoFar = responses().size();
  fDriver->onQueue([&] { fDriver->fHasAlreadyWaitedForBackOff = true; });
  fDriver->queryEntitlements(voWiFi());
  fHttp->savedRequest(3);
  std::ofstream(fRoot("/served/r3")) << "go";
  ASSERT_TRUE(logged("Received the HTTP response, processing it", 3)) << allLines();
  fDriver->flush();
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(responses().size(), responsesSoFar + 1);
}

// The response metric of each outcome.
TEST_F(HttpDriverMetrics, TheResponseMetricOfEachOutcome) {
  // The first two exchanges are scripted to fail in different ways; the empty third one falls back
  // on the answers above it.
  serve(R"({"path":"/es","answers":{"getEntitlement":)"
        R"({"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100},)"
        R"({"entitlement-name":"tethering","entitlement-status":6100}]},"getAuthentication":{"status":6000}},)"
        R"("exchanges":[{"status":503,"raw":"busy","gzip":false},{"raw":"<html>portal</html>"},{}]})");
  fDriver->setServiceToken("ST");
  fDriver->setSubscriberId("SUB");
  // Runs one exchange to its end. Marking the back-off as served lets the retry after a failure go
  // at once, and the argument is the total number of responses processed so far.
  auto next = [&](int exchange) {
    fDriver->onQueue([&] { fDriver->fHasAlreadyWaitedForBackOff = true; });
    fDriver->queryEntitlements(voWiFi());
    ASSERT_TRUE(logged("Received the HTTP response, processing it", exchange)) << allLines();
    fDriver->flush();
  };
  next(1);
  next(2);
  next(3);
  std::vector<km::WendmireEntitlementResponse> got = responses();
  ASSERT_EQ(got.size(), 3u);
  // 503: the status and the error code, nothing else.
  EXPECT_EQ(got[0].http_status(), 503);
  EXPECT_TRUE(got[0].has_error_code());
  EXPECT_EQ(got[0].error_code(), 0);
  EXPECT_FALSE(got[0].has_outcome());
  EXPECT_FALSE(got[0].has_duration());
  EXPECT_EQ(got[0].action_responses_size(), 0);
  // A 200 that is no JSON.
  EXPECT_EQ(got[1].http_status(), 200);
  EXPECT_EQ(got[1].outcome(), km::WENDMIRE_ENTITLEMENT_OUTCOME_NOT_PARSABLE);
  // There is no transport or HTTP error to report, so the failure shows in the outcome and the
  // error code is absent. The 503 above was the opposite case.
  EXPECT_FALSE(got[1].has_error_code());
  // Parsed: Tethering before VoWiFi under action 1, then the authentication.
  EXPECT_EQ(got[2].http_status(), 200);
  EXPECT_EQ(got[2].outcome(), km::WENDMIRE_ENTITLEMENT_OUTCOME_PARSED);
  EXPECT_TRUE(got[2].has_duration());
  EXPECT_GE(got[2].duration(), 0);
  ASSERT_EQ(got[2].action_responses_size(), 2);
  const auto& entitlementsAnswer = got[2].action_responses(0);
  EXPECT_EQ(entitlementsAnswer.action(), km::WENDMIRE_ENTITLEMENT_ACTION_GET_ENTITLEMENT);
  EXPECT_EQ(entitlementsAnswer.status(), 6000);
  ASSERT_EQ(entitlementsAnswer.types_size(), 2);
  EXPECT_EQ(entitlementsAnswer.types(0).entitlement(), km::WENDMIRE_ENTITLEMENT_TETHERING);
  // VoWiFi comes second in the metric although it was first in the answer: the results are
  // reported in the order of the types, not of the document.
  EXPECT_EQ(entitlementsAnswer.types(1).entitlement(), km::WENDMIRE_ENTITLEMENT_VOWIFI);
  EXPECT_EQ(entitlementsAnswer.types(1).result(), static_cast<int>(kEntitlementResultAllowed));
  EXPECT_EQ(got[2].action_responses(1).action(), km::WENDMIRE_ENTITLEMENT_ACTION_AUTHENTICATION);

  // No response, and a response with nothing asked, handled directly.
  fDriver->onQueue([&] {
    // Both calls go straight to the handler, past any exchange. The null response has no status to
    // report; the empty array arrives while no query is in flight and is therefore reported as
    // unsolicited.
    fDriver->handleHttpResponse_sync(nullptr);
    fDriver->handleHttpResponse_sync(std::make_shared<hvu::Http::HttpResponse>(
        hvu::Http::ResultKind::kCompleted, 200, 0, std::vector<uint8_t>{'[', ']'}, hvu::Http::HeaderMap{}, "direct"));
  });
  got = responses();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_FALSE(got[3].has_http_status());
  EXPECT_EQ(got[3].outcome(), km::WENDMIRE_ENTITLEMENT_OUTCOME_NO_RESPONSE);
  EXPECT_EQ(got[4].http_status(), 200);
  EXPECT_TRUE(got[4].has_outcome());
  EXPECT_EQ(got[4].outcome(), km::WENDMIRE_ENTITLEMENT_OUTCOME_UNSOLICITED);

  // A refused connection: its error code, no outcome.
  wdtest::LoopbackPort refusing(wdtest::LoopbackPort::kRefusing);
  configure("http://127.0.0.1:" + std::to_string(refusing.port()) + "/es");
  fDriver->onQueue([&] { fDriver->reset_sync(0); });
  fDriver->onQueue([&] { fDriver->fHasAlreadyWaitedForBackOff = true; });
  fDriver->queryEntitlements(voWiFi());
  // Three exchanges and the two direct calls have already written this line, so this response is
  // the sixth.
  ASSERT_TRUE(logged("Received the HTTP response, processing it", 6)) << allLines();
  fDriver->flush();
  got = responses();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[5].error_code(), -1);
  EXPECT_FALSE(got[5].has_outcome());
}

// A get-provisioning answer with data for the phone-services type reports it under action 3.
TEST_F(HttpDriverMetrics, AProvisioningAnswerReportsItsPhoneServicesEntry) {
  serve(R"({"path":"/es","answers":{"getProvisioning":{"status":6000,"provisioning-elements":[)"
        R"({"status":6100,"name":"NimbrelVoWiFi","data":[{"sip-username":"u","sip-password":"p","imsi":"001"}]}]}}})");
  // The type asked for is kEntitlementKeswold, which the answer names "NimbrelVoWiFi". The metric
  // must lead back from that wire name to the same type.
  EntitlementTypeSet keswold;
  keswold.set(kEntitlementKeswold);
  fDriver->getProvisioning(keswold);
  ASSERT_TRUE(fClient->record.waitFor("getProvisioning Complete")) << allLines();
  fDriver->flush();
  std::vector<km::WendmireEntitlementResponse> got = responses();
  // One exchange gives one response record, even though it holds two action entries.
  ASSERT_EQ(got.size(), 1u);
  // The provisioning answer joins its results into the entitlement results, reported first.
  ASSERT_EQ(got[0].action_responses_size(), 2);
  EXPECT_EQ(got[0].action_responses(0).action(), km::WENDMIRE_ENTITLEMENT_ACTION_GET_ENTITLEMENT);
  const auto& provisioning = got[0].action_responses(1);
  EXPECT_EQ(provisioning.action(), km::WENDMIRE_ENTITLEMENT_ACTION_GET_PROVISIONING);
  EXPECT_EQ(provisioning.status(), 6000);
  ASSERT_EQ(provisioning.types_size(), 1);
  EXPECT_EQ(provisioning.types(0).entitlement(), km::WENDMIRE_ENTITLEMENT_KESWOLD);
}

// The table fixes the numbers expected by the metric tests above. A name without a code gives -1,
// as do an unknown and an empty one; such names are left out of the reported types, as Service-1
// is in the request metric.
TEST(EntitlementMetricCodes, WireNamesToCodes) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"vistacall", 0}, {"tethering", 1}, {"VoLTE", 2},      {"VoWiFi", 3},   {"auth-only", 4},
               {"NimbrelVoWiFi", 5}, {"VVM", -1},  {"Service-1", -1}, {"unknown", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(metricEntitlementCode(std::string(c.name)), c.code) << c.name;
}

}  // namespace
