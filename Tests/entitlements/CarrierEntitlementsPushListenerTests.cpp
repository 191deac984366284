// The cellular controller's push listener end to end: the fake push daemon hands tokens and
// messages to the real push client, the listener asks the controller (over the recording driver)
// and the driver's answers come back as the controller's events. The carrier's "PushSettings"
// come from the fake carrier look-up; alerts are the platform's user notifications, answered on
// the main run loop, which the test runs. The controllers are process-wide: each test starts its
// own and the fixture forgets them after it.

#include "entitlements/CarrierEntitlementsPushListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsLog.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/Hex.h"
#include "Source/Events/EntitlementEvents.h"
#include "Tests/Support/FakeCarrierSettings.h"
#include "Tests/Support/FakePushDaemon.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TempRoot.h"
#include "Tests/entitlements/RecordingCommandDriver.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"

namespace {

using namespace entitlements;
using namespace std::chrono_literals;
using entitlementstest::RecordingCommandDriver;

const std::string kStamp = "2017-05-04T10:20:30GMT";

TsTypeRef plist(const std::string& json) { return vemo::bridge(vemo::fromJson(json)); }
std::string b64(const std::string& bytes) {
  return vemo::base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
std::string tokenEvent(const std::string& topic, const std::string& bytes) {
  return R"({"kTrwEvent":"token","kTrwTopic":")" + topic + R"(","kTrwToken":{"$data":")" + b64(bytes) + "\"}}";
}
std::string messageEvent(const std::string& topic, const std::string& payload) {
  return R"({"kTrwEvent":"message","kTrwTopic":")" + topic + R"(","kTrwPayload":)" + payload + "}";
}
std::string update(const std::string& actions, const std::string& stamp = "\"" + kStamp + "\"") {
  return R"({"entitlement-update":{"trigger-actions":)" + actions + R"(,"timestamp":)" + stamp + "}}";
}
std::string request(const std::string& t) { return R"({"kTrwCommand":"requestToken","kTrwTopic":")" + t + "\"}"; }

// What a request list carries, tokens decoded: "7 old=A new=B".
std::string describe(const std::vector<PushTokenChange>& changes) {
  std::string out;
  auto decode = [](const std::optional<std::string>& t) {
    if (!t) return std::string("-");
    std::vector<uint8_t> bytes;
    return vemo::base64Decode(*t, bytes) ? std::string(bytes.begin(), bytes.end()) : "not base64";
  };
  for (const auto& c : changes) {
    out += (out.empty() ? "" : "; ") + std::to_string(c.type) + " old=" + decode(c.oldPushToken) +
           " new=" + decode(c.newPushToken);
  }
  return out;
}

// The carrier bundle the paired phone relays: its "PushSettings" only.
class RelayedPushSettings final : public PhoneServicesInterface {
 public:
  std::optional<CapabilityAnswer> getCapabilityStatus(Service) override { return std::nullopt; }
  std::optional<CapabilityAnswer> getCapabilityCanSet(Service) override { return std::nullopt; }
  void setCapability(Service, bool, const vemo::dict&) override {}
  void forceUpdateAccountStatus(Service, bool) override {}
  vemo::object copyCBValue(const std::vector<std::string>& keyPath, const vemo::object& defaultValue) override {
    if (keyPath != std::vector<std::string>{"PushSettings"}) return defaultValue;
    return vemo::fromJson(R"({"Topic":"r","VoWiFiTopic":"rw"})");
  }
};

class PushListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::RunLoop::main();  // made here, so this thread owns it as the daemon's main thread does
    auto observer = SystemObserver::instance();
    for (int i = 0; i < 3; ++i) observer->getQueue()->sync([] {});
    fPreviousSink = ts::setLogSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> held(fLock);
      fTsLines.emplace_back(line);
    });
    bindCarrierSettings(&fCarrier);
    fCarrier.set("CarrierEntitlements", plist(R"({"ServerAddress":"https://e.example/x","SupportedEntitlements":144})"));
    fCarrier.set("PushSettings", plist(R"({"Topic":"g","VoWiFiTopic":"w","VVMTopic":"v"})"));
    CarrierEntitlementsController::setDriverMakerForTesting([this](int source, int instance) -> std::shared_ptr<BaseCommandDriver> {
      auto driver = RecordingCommandDriver::create(source, getCarrierBundleDomain(instance));
      std::lock_guard<std::mutex> held(fLock);
      fDrivers.push_back(driver);
      return driver;
    });
    fRegLoc = event::registered_location_status_changed.connect([this] { ++fRegLocEvents; });
    push::PushController::resetForTesting();
  }
  void TearDown() override {
    fRegLoc.disconnect();
    if (fCtr) settle();
    ts::testing::setUserNotificationsHeld(false);
    ts::testing::setUserNotificationCreateFails(false);
    drainAlerts();
    // The next test starts its own controllers, as a fresh process would.
    fCtr.reset();
    CarrierEntitlementsController::forgetInstancesForTesting();
    CarrierEntitlementsController::setDriverMakerForTesting(nullptr);
    bindCarrierSettings(nullptr);
    ts::setLogSink(fPreviousSink);
    // No token value in any line of the test, in any form.
    std::vector<std::string> all = fLogs.capture().texts();
    {
      std::lock_guard<std::mutex> held(fLock);
      all.insert(all.end(), fTsLines.begin(), fTsLines.end());
    }
    for (const std::string& t : fTokensUsed) {
      const std::vector<uint8_t> bytes(t.begin(), t.end());
      for (const std::string& form : {t, b64(t), hvu::hexContiguous(bytes.data(), bytes.size()), hvu::hex(bytes.data(), bytes.size())}) {
        for (const std::string& line : all) EXPECT_EQ(line.find(form), std::string::npos) << form << " in: " << line;
      }
    }
  }

  // The controller made, its listener subscribed to "g" at the daemon.
  void start() {
    ASSERT_TRUE(fTrwd.ready());
    fCtr = CarrierEntitlementsControllerCell::getInstance();
    EXPECT_EQ(fTrwd.next(3), (std::vector<std::string>{R"({"kTrwCommand":"open","kTrwEnvironment":"production"})",
                                                        request("g"), R"({"kTrwCommand":"setEnabledTopics","kTrwTopics":["g"]})"}));
    settle();
    driver()->record.clear();
  }
  const std::shared_ptr<CarrierEntitlementsPushListener>& listener() { return fCtr->pushListener(); }
  std::shared_ptr<RecordingCommandDriver> driver() {
    std::lock_guard<std::mutex> held(fLock);
    return fDrivers.empty() ? nullptr : fDrivers[0];
  }
  // The listener, the controller and the driver have run what was posted to them.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      if (listener()) listener()->getQueue()->sync([] {});
      fCtr->getQueue()->sync([] {});
      if (auto d = driver()) d->onQueue([] {});
    }
  }
  // Hands the listener a token through the daemon and waits until it was handled.
  void token(const std::string& topic, const std::string& bytes) {
    fTokensUsed.push_back(bytes);
    const size_t before = fLogs.count(fLogName, "Received token update");
    ASSERT_EQ(fTrwd.send(tokenEvent(topic, bytes)), 1);
    ASSERT_TRUE(fLogs.capture().waitForLine(fLogName, "Received token update", before + 1));
    settle();
  }
  // Hands the listener a message and waits until it took it or refused its topic.
  void message(const std::string& topic, const std::string& payload) {
    const size_t before = fLogs.count("push", "Incoming push message");
    ASSERT_EQ(fTrwd.send(messageEvent(topic, payload)), 1);
    ASSERT_TRUE(fLogs.capture().waitForLine("push", "Incoming push message", before + 1));
    settlePush();  // handed to the listener's queue
    settle();
  }
  void settlePush() {
    auto push = push::PushController::getInstance();
    for (int i = 0; i < 3; ++i) push->getQueue()->sync([] {});
  }
  // The driver's answer to an enable request.
  void answerEnable(EventCause cause, std::vector<PushTokenChange> request,
                    std::map<_EntitlementType, EntitlementResult> response) {
    EnablePushNotificationResult result;
    result.request = std::move(request);
    result.response = std::move(response);
    driver()->answer([cause, result](BaseCommandDriver::ICommandDriverClient& c) {
      c.handleEnablePushNotificationResponse(cause, result);
    });
    settle();
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : driver()->pushRequests()) out.push_back(describe(r));
    return out;
  }
  size_t checks() {
    size_t n = 0;
    for (const auto& c : driver()->record.calls()) n += c.rfind("queryEntitlements", 0) == 0;
    return n;
  }
  size_t alerts() {
    std::lock_guard<std::mutex> held(fLock);
    return static_cast<size_t>(std::count_if(fTsLines.begin(), fTsLines.end(), [](const std::string& l) {
      return l.find("User notification: level") != std::string::npos;
    }));
  }
  std::string lastAlert() {
    std::lock_guard<std::mutex> held(fLock);
    for (auto it = fTsLines.rbegin(); it != fTsLines.rend(); ++it) {
      if (it->find("User notification: level") != std::string::npos) return *it;
    }
    return "";
  }
  // Runs the main run loop until the alert answered now has been handled there.
  void drainAlerts() {
    while (ts::RunLoop::main()->runInMode(std::chrono::milliseconds(50), true) == ts::RunLoopResult::kHandledSource) {
    }
  }
  bool logged(const std::string& text) { return fLogs.has(fLogName, text); }
  size_t count(const std::string& text) { return fLogs.count(fLogName, text); }
  hvu::LogLevel levelOf(const std::string& text) {
    for (const auto& l : fLogs.capture().linesOf(fLogName)) {
      if (l.text == text) return l.level;
    }
    return -1;
  }

  std::string fLogName = "ent.psh";
  wdtest::TempRoot fRoot;
  wdtest::ScopedDefaultLogServer fLogs;
  wdtest::FakeCarrierSettings fCarrier;
  wdtest::FakeClientEventSink fSink;
  wdtest::FakePushDaemon fTrwd;
  std::mutex fLock;
  std::vector<std::shared_ptr<RecordingCommandDriver>> fDrivers;
  std::vector<std::string> fTsLines;
  std::vector<std::string> fTokensUsed;
  ts::LogSink fPreviousSink;
  event::Connection fRegLoc;
  std::atomic<int> fRegLocEvents{0};
  std::shared_ptr<CarrierEntitlementsController> fCtr;
};

TEST_F(PushListenerTest, AValidMessageOnTheGeneralTopicChecksTheSupportedSetOnce) {
  start();
  EXPECT_EQ(listener()->getPushToken(), "");
  EXPECT_TRUE(logged("Reset Push Listener"));
  message("g", update(R"(["entitlements-changed"])"));
  EXPECT_TRUE(logged("Got push message"));
  EXPECT_TRUE(logged("Push message format is valid"));
  EXPECT_TRUE(logged("Triggering entitlements check"));
  // The supported set {4, 7}; the controller asks the server for the queryable one of them.
  EXPECT_EQ(driver()->record.calls(), std::vector<std::string>{"queryEntitlements [VoWiFi, ]"});
  EXPECT_EQ(fRegLocEvents.load(), 0);
}

TEST_F(PushListenerTest, MalformedMessagesAreRefusedWithTheirReason) {
  start();
  const struct {
    std::string payload;
    std::string reason;
  } cases[] = {
      {"[1]", "push message is not a dictionary"},
      {R"("text")", "push message is not a dictionary"},
      {R"({"x":1})", "push message has missing entitlements update or invalid type"},
      {R"({"entitlement-update":[1]})", "push message has missing entitlements update or invalid type"},
      {update("[]"), "Entitlements update has missing trigger actions or invalid type"},
      {update(R"("entitlements-changed")"), "Entitlements update has missing trigger actions or invalid type"},
      {update(R"(["entitlements-changed"])", "1493893230"), "Entitlements update has missing timestamp or invalid type"},
      {R"({"entitlement-update":{"trigger-actions":["entitlements-changed"]}})",
       "Entitlements update has missing timestamp or invalid type"},
      {update(R"(["entitlements-changed"])", R"("2017-05-04T10:20:30")"), "Timestamp date format is invalid"},
      {update(R"(["entitlements-changed"])", R"("2001-01-01T00:00:00GMT")"), "Timestamp date format is invalid"},
  };
  size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const size_t before = count(c.reason);
    message("g", c.payload);
    EXPECT_EQ(count(c.reason), before + 1);
    EXPECT_EQ(count("Unexpected Push Message Format"), ++refused);
  }
  EXPECT_EQ(count("Push message format is valid"), 0u);
  EXPECT_EQ(checks(), 0u);
}

TEST_F(PushListenerTest, TheRegisteredLocationTriggerAlertsOnceAtATimeAndFiresItsEvent) {
  start();
  // Not held: the notification answers itself, so the next alert may come.
  message("g", update(R"(["reg-loc-update",7,"entitlements-changed"])"));
  EXPECT_TRUE(logged("One of the update trigger actions has an invalid type"));
  EXPECT_EQ(fRegLocEvents.load(), 1);
  EXPECT_EQ(checks(), 0u);  // the reading stopped before "entitlements-changed"
  EXPECT_EQ(alerts(), 1u);
  EXPECT_NE(lastAlert().find(R"(time-out 0 s, header "Wi-Fi Calling", message "Emergency Address Updated", buttons "OK")"),
            std::string::npos)
      << lastAlert();
  EXPECT_EQ(ts::RunLoop::main()->runInMode(std::chrono::seconds(20), true), ts::RunLoopResult::kHandledSource);

  ts::testing::setUserNotificationsHeld(true);
  message("g", update(R"(["reg-loc-update"])"));
  EXPECT_EQ(alerts(), 2u);
  message("g", update(R"(["reg-loc-update","provisioning-changed"])"));
  EXPECT_EQ(fRegLocEvents.load(), 3);
  EXPECT_EQ(alerts(), 2u);  // the held one is still shown
  EXPECT_EQ(checks(), 1u);  // "provisioning-changed" checks
  ts::testing::setUserNotificationsHeld(false);  // the user answers
  EXPECT_EQ(ts::RunLoop::main()->runInMode(std::chrono::seconds(20), true), ts::RunLoopResult::kHandledSource);

  ts::testing::setUserNotificationCreateFails(true);
  message("g", update(R"(["reg-loc-update"])"));
  EXPECT_TRUE(logged("Could not create showRegLocUpdatePopup notification (1)"));
  EXPECT_EQ(fRegLocEvents.load(), 4);
  ts::testing::setUserNotificationCreateFails(false);
  message("g", update(R"(["reg-loc-update"])"));
  EXPECT_EQ(alerts(), 3u);
  // Unknown actions are read past; the data-plan alert has no manager here.
  message("g", update(R"(["something-else","prepaid-data-usage-alert"])"));
  EXPECT_TRUE(logged("One of the update trigger actions is not recognized."));
  EXPECT_EQ(count("Push message format is valid"), 6u);
}

TEST_F(PushListenerTest, EntitlementTopicsCountOnlyOnceTheServerAllowedThem) {
  start();
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  EXPECT_TRUE(logged("subscribing VoWiFi (w)"));
  message("w", update(R"(["entitlements-changed"])"));
  EXPECT_TRUE(logged("Ignoring push message due to topic mismatch"));
  EXPECT_EQ(checks(), 0u);

  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVVM);
  settle();
  token("v", "vvm-token-1");
  ASSERT_EQ(requests(), std::vector<std::string>{"9 old=- new=vvm-token-1"});
  answerEnable(kComplete, driver()->pushRequests()[0], {{kEntitlementVVM, kEntitlementResultAllowed}});
  EXPECT_TRUE(logged("Subscribed on Push Notification 'VVM'"));
  message("v", R"({"requires-entitlements":1,"entitlement-update":{"trigger-actions":["VVM-STATE","VVM-FOO"],"timestamp":")" +
                   kStamp + "\"}}");
  EXPECT_EQ(levelOf("Unrecognized VVM trigger: VVM-FOO"), 70);
  EXPECT_TRUE(fLogs.has("ent.ctr", "Voicemail push notification {VVM-STATE} at 1493893230, requires entitlements: true"));
  message("v", update(R"(["VVM-MBOXUPDATE",3])"));
  EXPECT_TRUE(fLogs.has("ent.ctr", "Voicemail push notification {VVM-MBOXUPDATE} at 1493893230, requires entitlements: false"));
}

TEST_F(PushListenerTest, TokensGoToTheServerOnceAndAnswersSettleTheSubscriptions) {
  start();
  token("g", "general-1");
  token("g", "general-1");  // the same again: nothing
  EXPECT_EQ(driver()->pushTokens(), std::vector<std::string>{b64("general-1")});
  EXPECT_EQ(listener()->getPushToken(), b64("general-1"));
  listener()->handleTokenUpdate({}, "g");  // the push client never hands this on; refused all the same
  settle();
  EXPECT_EQ(levelOf("handleTokenUpdate: invalid parameters (token missing, topic 'g')"), 100);
  EXPECT_EQ(listener()->getPushToken(), b64("general-1"));

  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  EXPECT_TRUE(logged("subscribing VoWiFi (w)"));
  EXPECT_EQ(fTrwd.next(4), (std::vector<std::string>{R"({"kTrwCommand":"invalidateToken","kTrwTopic":"g"})", request("g"),
                                                      request("w"), R"({"kTrwCommand":"setEnabledTopics","kTrwTopics":["g","w"]})"}));
  token("w", "wifi-1");
  ASSERT_EQ(requests(), std::vector<std::string>{"7 old=- new=wifi-1"});
  answerEnable(kComplete, driver()->pushRequests()[0], {{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  EXPECT_TRUE(logged("Subscribed on Push Notification 'VoWiFi'"));
  message("w", update(R"(["entitlements-changed"])"));  // now its messages count
  EXPECT_EQ(checks(), 1u);

  token("w", "wifi-2");
  token("w", "wifi-3");  // pending: stored, not sent
  ASSERT_EQ(requests(), (std::vector<std::string>{"7 old=- new=wifi-1", "7 old=wifi-1 new=wifi-2"}));
  answerEnable(kAttemptFailed, driver()->pushRequests()[1], {{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);  // still pending: nothing
  settle();
  EXPECT_EQ(requests().size(), 2u);
  answerEnable(kComplete, driver()->pushRequests()[1], {{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  EXPECT_EQ(count("Subscribed on Push Notification 'VoWiFi'"), 2u);
  auto subs = listener()->executeSync([&] { return listener()->subscriptions_sync(); });
  ASSERT_EQ(subs.count(kEntitlementVoWiFi), 1u);
  EXPECT_FALSE(subs[kEntitlementVoWiFi].fOldToken.has_value());
  EXPECT_TRUE(subs[kEntitlementVoWiFi].fSubscribed);

  token("w", "wifi-4");
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_EQ(requests()[2], "7 old=wifi-3 new=wifi-4");
  answerEnable(kComplete, driver()->pushRequests()[2], {{kEntitlementVoWiFi, kEntitlementResultForbidden}});
  EXPECT_TRUE(logged("Push notification 'VoWiFi' not allowed"));
  subs = listener()->executeSync([&] { return listener()->subscriptions_sync(); });
  EXPECT_EQ(subs.count(kEntitlementVoWiFi), 0u);
  message("w", update(R"(["entitlements-changed"])"));  // dropped: its topic is refused again
  EXPECT_EQ(count("Ignoring push message due to topic mismatch"), 1u);

  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementKeswold);
  settle();
  EXPECT_EQ(levelOf(std::string("No topic to subscribe for push notification '") + asString(kEntitlementKeswold) + "'"),
            100);
}

TEST_F(PushListenerTest, AnAnswerWithoutResultsReleasesThePendingRequest) {
  start();
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  token("w", "wifi-1");
  ASSERT_EQ(requests().size(), 1u);
  // A cancelled request carries the list and no results.
  answerEnable(kRequestCanceled, driver()->pushRequests()[0], {});
  EXPECT_EQ(levelOf("EnablePushNotification answer (RequestCanceled) without a result for: VoWiFi; no longer pending"), 40);
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);  // sends again
  settle();
  EXPECT_EQ(requests(), (std::vector<std::string>{"7 old=- new=wifi-1", "7 old=- new=wifi-1"}));
  // A record without list and results releases every pending request.
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVVM);
  settle();
  token("v", "vvm-1");
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_EQ(requests()[2], "9 old=- new=vvm-1");  // VoWiFi is still pending
  answerEnable(kRequestFailed, {}, {});
  EXPECT_EQ(levelOf("EnablePushNotification answer (RequestFailed) without a result for: VoWiFi, VVM; no longer pending"),
            40);
  token("v", "vvm-2");
  ASSERT_EQ(requests().size(), 4u);
  EXPECT_EQ(requests()[3], "7 old=- new=wifi-1; 9 old=vvm-1 new=vvm-2");
}

TEST_F(PushListenerTest, AResetWithTheSameTopicsKeepsTheRegistrationsAndForgetsTheAnswers) {
  start();
  EXPECT_EQ(listener()->getLogger().getLogDomain(), "ent.psh");
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  token("w", "wifi-1");
  answerEnable(kComplete, driver()->pushRequests()[0], {{kEntitlementVoWiFi, kEntitlementResultAllowed}});
  listener()->reset();
  settle();
  settlePush();
  EXPECT_EQ(count("Reset Push Listener"), 2u);
  EXPECT_EQ(fLogs.count("push", "Registering for topic:g"), 1u);
  EXPECT_EQ(fLogs.count("push", "Registering for topic:w"), 1u);
  EXPECT_EQ(fLogs.capture().count("Unregistering from topic:"), 0u);
  auto subs = listener()->executeSync([&] { return listener()->subscriptions_sync(); });
  EXPECT_FALSE(subs[kEntitlementVoWiFi].fSubscribed);
  // Not subscribed any more: the next subscription call sends again.
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  EXPECT_EQ(requests().size(), 2u);

  // Another general topic and no VoWiFi topic: both go.
  fCarrier.set("PushSettings", plist(R"({"Topic":"g2","UseDevelopmentEnvironment":true})"));
  listener()->reset();
  settle();
  settlePush();
  EXPECT_TRUE(logged("unsubscribing VoWiFi (w)"));
  EXPECT_EQ(fLogs.count("push", "Unregistering from topic:g"), 1u);
  EXPECT_EQ(fLogs.count("push", "Registering for topic:g2"), 1u);
  EXPECT_TRUE(fLogs.has("push", "setting trwn environment due to change development"));
  EXPECT_EQ(listener()->getPushToken(), "");
}

TEST_F(PushListenerTest, TheRelayControllersListenerHasItsOwnSettingsNamesAndEvents) {
  PhoneServicesInterface::bind(std::make_shared<RelayedPushSettings>());
  std::atomic<int> relayEvents{0};
  event::Connection kw = event::registered_location_status_changed_kw.connect([&] { ++relayEvents; });
  fLogName = "enkw.psh";
  fCtr = CarrierEntitlementsControllerKeswold::getInstance();
  EXPECT_EQ(fTrwd.next(3), (std::vector<std::string>{R"({"kTrwCommand":"open","kTrwEnvironment":"production"})",
                                                      request("r"), R"({"kTrwCommand":"setEnabledTopics","kTrwTopics":["r"]})"}));
  message("r", update(R"(["reg-loc-update"])"));
  EXPECT_EQ(relayEvents.load(), 1);
  EXPECT_EQ(fRegLocEvents.load(), 0);

  // The relay controller has no driver here: its answer is the cancelled request, on the "_kw"
  // event, which lets the subscription be asked again.
  fCtr->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
  settle();
  EXPECT_TRUE(logged("subscribing VoWiFi (rw)"));
  token("rw", "relay-wifi-1");
  ASSERT_TRUE(fLogs.capture().waitForLine(
      "enkw.psh", "EnablePushNotification answer (RequestCanceled) without a result for: VoWiFi; no longer pending"));
  EXPECT_TRUE(fLogs.has("enkw.ctr", "no driver"));
  EXPECT_TRUE(fLogs.texts("ent.psh").empty());
  kw.disconnect();
  settle();
  PhoneServicesInterface::bind(nullptr);
}

}  // namespace
