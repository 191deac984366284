// The primary's service state: the user switch, the allowance answers and the phone number. So
// far only what the start-up and the channels need; the refresh itself only logs.

#include "Platform/Tessaline/TsString.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"

using namespace keswold_primary;

void KeswoldPrimaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  if (fOwner && fOwner->isShuttingDown_sync()) return;
  HVU_LOG(operationLogger("serviceRefresh"), kLevel, "userAction = %s, reprovisioning = %s", yesNo(userAction),
          yesNo(reprovisioning));
}

bool KeswoldPrimaryControl::setDeviceStatus(PSDeviceStatus status) {
  assertSynchronized();
  if (fDeviceStatus == status) return false;
  HVU_LOG(operationLogger("setDeviceStatus"), kLevel, "user switch state changed %s -> %s", asString(fDeviceStatus),
          asString(status));
  fDeviceStatus = status;
  return true;
}

PSDeviceStatus KeswoldPrimaryControl::restoreDeviceStatus() {
  assertSynchronized();
  return kDeviceStatusDefault;
}

Tribool KeswoldPrimaryControl::isServiceSupported() {
  assertSynchronized();
  return PhoneServicesControl::toServiceSupported(fEntitlementResultForKeswold);
}

Tribool KeswoldPrimaryControl::isServiceAllowed() {
  assertSynchronized();
  return PhoneServicesControl::toServiceAllowed(fEntitlementResultForKeswold);
}

PhoneServicesControl::ServiceAnswer KeswoldPrimaryControl::isEnabled() {
  assertSynchronized();
  return {fServiceStatus == kServiceStatusActive, nullptr};
}

void KeswoldPrimaryControl::handlePhoneNumberAvailable(const std::shared_ptr<ZIVPhoneNumber>& number) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handlePhoneNumberAvailable");
  if (!number) {
    HVU_LOG(log, kLevel, "phone number is NOT PROVIDED!");
    return;
  }
  const std::string dial = number->getDialString();
  if (dial.empty()) return;
  adoptPhoneNumber(dial, "handlePhoneNumberAvailable");
}
