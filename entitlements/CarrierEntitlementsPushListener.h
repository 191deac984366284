#pragma once
// The push-topic subscriber of an entitlements controller: registers the carrier's push topics
// ("PushSettings" of the controller's configuration source) with the push controller, keeps the
// general token and one token per entitlement topic, hands them to the controller (the general
// one to `updatePushToken`, the others through enablePushNotification) and records the server's
// answer; push messages become entitlement checks, a voicemail notification, the registered
// location alert and event, or a data-plan alert. Everything runs on its own queue
// ("CarrierEntitlementsPushListener"); it logs under the controller's prefix and "psh".
//
//   auto listener = CarrierEntitlementsPushListener::create(controller);   // posts reset_sync
//   listener->subscribeForPushNotificationIfNeeded(kEntitlementVoWiFi);
//   listener->getPushToken();   // base64 of the general token, "" until one is known
//
// Token values are never logged.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/Loggable.h"
#include "entitlements/EntitlementEventTypes.h"
#include "entitlements/PushController.h"

namespace entitlements {

class CarrierEntitlementsController;

// An element of the list handed to the controller's enablePushNotification (base64 tokens).
using PushNotificationRequest = PushTokenChange;

class CarrierEntitlementsPushListener final : public push::PushMessageListenerInterface,
                                              public hvu::SharedLoggable<CarrierEntitlementsPushListener> {
 public:
  struct Subscription {
    std::string fTopic;
    std::optional<std::vector<uint8_t>> fToken;
    std::optional<std::vector<uint8_t>> fOldToken;
    bool fSubscribed = false;
    bool fRequestPending = false;
  };

  static std::shared_ptr<CarrierEntitlementsPushListener> create(
      const std::shared_ptr<CarrierEntitlementsController>& controller);
  ~CarrierEntitlementsPushListener() override;
  const char* getName() const { return "CarrierEntitlementsPushListener"; }

  // Posted to the queue.
  void reset();
  void subscribeForPushNotificationIfNeeded(_EntitlementType type);
  void handlePushMessage(const std::string& topic, const hvu::ts::TsTypeSharedRef& payload) override;
  void handleTokenUpdate(const std::vector<uint8_t>& token, const std::string& topic) override;
  // Waits for the queue: the base64 text of the general token, "" without one. Never from the
  // listener's own queue.
  std::string getPushToken();
  // Sets the general token to the bytes of `token` (on the queue; waits).
  void setPushTokenForTesting(std::string token);

  // On the queue.
  void reset_sync();
  void subscribe_sync(_EntitlementType type);
  void handleTokenUpdate_sync(const std::optional<std::vector<uint8_t>>& token, const std::optional<std::string>& topic);
  void handlePushMessage_sync(const std::optional<std::string>& topic, const hvu::ts::TsTypeSharedRef& payload);
  void sendRequests_sync();
  void handleEnableResult_sync(EventCause cause, const EnablePushNotificationResult& result);
  void handleDisableResult_sync(EventCause cause, const DisablePushNotificationResult& result);
  // A copy of the subscriptions, for tests.
  std::map<_EntitlementType, Subscription> subscriptions_sync() const;

 private:
  CarrierEntitlementsPushListener(const std::shared_ptr<CarrierEntitlementsController>& controller,
                                  const std::string& loggerName);
  void bindEvents();
  std::optional<std::string> topicForEntitlement(_EntitlementType type) const;
  std::optional<std::string> generalTopic() const;
  void setPushEnvironment_sync();
  void visualVoicemail_sync(TsDictionaryRef payload, TsDictionaryRef update, double absoluteTime);
  void showRegLocUpdatePopup_sync();
  std::weak_ptr<push::PushMessageListenerInterface> asListener();

  std::weak_ptr<CarrierEntitlementsController> fController;
  int fConfigSource = 1;
  bool fRelay = false;
  std::optional<std::vector<uint8_t>> fPushToken;
  std::optional<std::string> fTopic;
  std::map<_EntitlementType, Subscription> fSubscriptions;
};

}  // namespace entitlements
