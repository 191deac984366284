#include "Source/CarrierBundles/APNValidationBypass.h"

#include <atomic>

namespace {
std::atomic<APNValidationBypassOverride> gOverride{nullptr};
}  // namespace

bool shouldBypassAPNValidation() {
  APNValidationBypassOverride override = gOverride.load();
  return override && override();
}

void installAPNValidationBypassOverride(APNValidationBypassOverride override) { gOverride.store(override); }
