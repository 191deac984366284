// The primary's relay provisioning: the cellular entitlement controller's answers and the records
// the secondaries write back. So far the answers are only announced and nothing a record says
// asks for a new evaluation.

#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"

using namespace keswold_primary;

void KeswoldPrimaryControl::handleAuthenticationResponse(const boost::optional<entitlements::AuthenticationResponseData>&) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleAuthenticationResponse"), kLevel,
          "================================ Evaluating Authentication Response ================================");
}

void KeswoldPrimaryControl::handleGetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::GetProvisioningResults>) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleGetProvisioning"), kLevel,
          "================================ Evaluating Get Provisiong Data Update ==(cause:%s)"
          "==============================",
          entitlements::asString(cause));
}

void KeswoldPrimaryControl::handleSetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::SetProvisioningResults>) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleSetProvisioning"), kLevel,
          "================================ Evaluating Set Provisiong Data Update ==(cause:%s)"
          "==============================",
          entitlements::asString(cause));
}

void KeswoldPrimaryControl::handleOmadmComplete() {
  assertSynchronized();
  // No IMS credential sets are held yet, so whatever the OMA-DM session brought is new.
  HVU_LOG(operationLogger("handleOmadmComplete"), kLevel, "do Keswold %s since OMADM update", "reprovisioning");
  serviceRefresh(false, true);
}

bool KeswoldPrimaryControl::absorbNimbrelMainConfigUpdate(TsStringRef, TsDictionaryRef, TsDictionaryRef) {
  assertSynchronized();
  return false;
}

bool KeswoldPrimaryControl::absorbNimbrelDeviceConfigUpdate(TsStringRef, TsDictionaryRef, TsDictionaryRef) {
  assertSynchronized();
  return false;
}
