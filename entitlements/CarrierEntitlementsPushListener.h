#pragma once
// The push-topic subscriber of an entitlements controller. Until push notifications are
// wired up it subscribes to nothing and knows no token; a test may give it one.
//
//   auto listener = std::make_shared<CarrierEntitlementsPushListener>(controller);
//   listener->getPushToken();   // "" until a token is known

#include <memory>
#include <mutex>
#include <string>

#include "entitlements/EntitlementEventTypes.h"

namespace entitlements {

class CarrierEntitlementsController;

class CarrierEntitlementsPushListener {
 public:
  explicit CarrierEntitlementsPushListener(std::weak_ptr<CarrierEntitlementsController> controller)
      : fController(std::move(controller)) {}

  void reset() {}
  void subscribeForPushNotificationIfNeeded(_EntitlementType) {}
  std::string getPushToken() const {
    std::lock_guard<std::mutex> held(fLock);
    return fPushToken;
  }
  void setPushTokenForTesting(std::string token) {
    std::lock_guard<std::mutex> held(fLock);
    fPushToken = std::move(token);
  }

 private:
  std::weak_ptr<CarrierEntitlementsController> fController;
  mutable std::mutex fLock;
  std::string fPushToken;
};

}  // namespace entitlements
