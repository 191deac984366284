// Until the compiled configuration is built: applying takes the flag and its stored key only, and
// fails as the compile would without the relayed connectivity information or carrier-bundle
// sections; resetting forgets the local bundle and credentials and starts the entitlement afresh.

#include <mutex>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

using namespace keswold_secondary;

void KeswoldSecondaryControl::applyNewConfiguration(bool apply, TsDictionaryRef configuration) {
  assertSynchronized();
  const bool applied = apply && asDictionary(TsDictionaryGetValueForKey(configuration, "imsCommonCredentials")) &&
                       asDictionary(TsDictionaryGetValueForKey(configuration, "CBRoot"));
  auto storage = PhoneServicesStorage::getInstance();
  if (!applied) {
    std::lock_guard<QrsMutex> held(fMutex);
    fImsInfo.reset();
    fSetProvisioningResultData.reset();
  }
  HVU_LOG(operationLogger("applyNewConfiguration"), kLevel, "Keswold provisioning %s",
          applied ? "applied" : apply ? "cannot be applied" : "removed");
  fProvisioningApplied = applied;
  storage->setValue(TSSTR(kProvisioningAppliedKey), applied ? kTsBooleanTrue : nullptr);
}

void KeswoldSecondaryControl::resetLocalConfiguration() {
  assertSynchronized();
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kCarrierBundleKey), nullptr);
  {
    std::lock_guard<QrsMutex> held(fMutex);
    fCarrierBundle.reset();
  }
  fIndividualCredentials.reset();
  saveIndividualCredentials(nullptr);
  fEntitlementResultForKeswold = entitlements::kEntitlementResultAllowed;
  fSecondaryOwner->dropAccountInfo();
}
