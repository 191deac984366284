// Tokens, identifiers and account answers of the entitlements controller. The credential
// restores, the unique identifier and the push token are not stored or sent yet: these keep
// the controller's start-up and answers whole until they are.

#include "entitlements/CarrierEntitlementsController.h"

namespace entitlements {

void CarrierEntitlementsController::restoreAuthenticationToken_sync() { assertSynchronized(); }
void CarrierEntitlementsController::restoreServiceToken_sync() { assertSynchronized(); }
void CarrierEntitlementsController::restoreSubscriberId_sync() { assertSynchronized(); }
void CarrierEntitlementsController::updateUniqueId_sync() { assertSynchronized(); }
void CarrierEntitlementsController::sendPushTokenIfNeeded_sync() { assertSynchronized(); }

void CarrierEntitlementsController::handleAuthenticationResponse_sync(
    const std::optional<std::vector<uint8_t>>&, const std::optional<std::vector<uint8_t>>&,
    const std::optional<AuthenticationResponseData>&) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Authentication response received");
}

void CarrierEntitlementsController::handleSubscriptionAndUsageStatus_sync(const SubscriptionAndUsageStatus&, int) {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Subscription and usage status received");
}

void CarrierEntitlementsController::setUpdatePushTokenAcknowledged_sync(bool acknowledged) {
  assertSynchronized();
  fUpdatePushTokenAcknowledged = acknowledged;
  HVU_LOG_STREAM(fLogger, 40) << "Setting update push token acknowledged: " << (acknowledged ? "true" : "false");
}

void CarrierEntitlementsController::updatePushToken_sync(const std::string&) { assertSynchronized(); }

std::string CarrierEntitlementsController::getUniqueId() {
  assertSynchronized();
  std::lock_guard<std::mutex> held(fMutex);
  return fPublicUniqueId;
}

std::string CarrierEntitlementsController::getPhoneNumber(const std::string&) { return {}; }

}  // namespace entitlements
