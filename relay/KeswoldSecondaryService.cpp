// The secondary's relay service: the evaluation after every relevant change (is the service on,
// is the relayed configuration applied, removed or asked for), the switching itself, the user
// switch, the answers about the service that clients see and the reaction to a changed relay
// entitlement.
//
// The decision is a pure function of what one evaluation found (decideService); serviceRefresh
// gathers the values, logs them before and after, and carries out each rule's action, reading the
// status and the applied flag again before the next rule, since an apply may fail.

#include <mutex>
#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/Singleton.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Nimbrel/RelayPrinter.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/KeswoldSecondaryHelpers.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using hvu::ts::TsMutableDictionarySharedRef;

using namespace keswold_secondary;

const char* yesNo(bool b) { return b ? "true" : "false"; }

constexpr PhoneServicesInterface::Service kKeswold = PhoneServicesInterface::kServiceKeswold;

}  // namespace

// ---- the decision

KeswoldSecondaryControl::ServiceAction KeswoldSecondaryControl::serviceRuleAction(int rule,
                                                                                  const ServiceEvaluation& v) {
  switch (rule) {
    case 1:
      if (v.active && !(v.preprovisioned && v.accountState != -1 && v.switchOn && v.inUse &&
                        (v.applied || v.provisioned))) {
        return ServiceAction::kSwitchOff;
      }
      break;
    case 2:
      if (v.accountState == 1 && v.inUse && !v.applied && v.provisioned && v.switchOn) return ServiceAction::kApply;
      break;
    case 3:
      if (v.applied && (!v.paired || (v.inUse && (v.accountState == -1 || !v.preprovisioned)))) {
        return ServiceAction::kRemove;
      }
      break;
    case 4:
      if (v.switchOn && !v.active && v.inUse && v.applied) return ServiceAction::kSwitchOn;
      break;
    default:
      break;
  }
  return ServiceAction::kNone;
}

KeswoldSecondaryControl::ServiceDecision KeswoldSecondaryControl::decideService(ServiceEvaluation values) {
  ServiceDecision decision;
  for (int rule = 1; rule <= 4; ++rule) {
    const ServiceAction action = serviceRuleAction(rule, values);
    switch (action) {
      case ServiceAction::kSwitchOff: values.active = false; break;
      case ServiceAction::kApply: values.applied = true; break;
      case ServiceAction::kRemove: values.applied = false; break;
      case ServiceAction::kSwitchOn: values.active = true; break;
      case ServiceAction::kNone: continue;
    }
    decision.actions.push_back(action);
  }
  decision.applied = values.applied;
  decision.active = values.active;
  return decision;
}

// ---- small reads

bool KeswoldSecondaryControl::isSwitchOn() const {
  assertSynchronized();
  switch (fDeviceStatus) {
    case kDeviceStatusEnabled: return true;
    case kDeviceStatusDisabled: return false;
    default: return fKeswoldIsNeeded;
  }
}

PSServiceStatus KeswoldSecondaryControl::serviceStatus() const {
  std::lock_guard<QrsMutex> held(fMutex);
  return fServiceStatus;
}

bool KeswoldSecondaryControl::isAssociatedAccountInUse() {
  assertSynchronized();
  return !fAssociatedAccountID || *fAssociatedAccountID == fAccountId;
}

// ---- the evaluation

void KeswoldSecondaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  if (fSecondaryOwner->isShuttingDown_sync()) return;
  ++fServiceRefreshCount;
  hvu::StaticLogger log = operationLogger("serviceRefresh");

  const bool wasUp = serviceStatus() == kServiceStatusActive;
  HVU_LOG(log, kLevel, "userAction:%s, reprovisioning:%s, service was up:%s", yesNo(userAction), yesNo(reprovisioning),
          yesNo(wasUp));

  if (reprovisioning) {
    if (serviceStatus() == kServiceStatusActive) enforceServiceStatus(false);
    if (fProvisioningApplied) applyNewConfiguration(false, nullptr);
    resetLocalConfiguration();
    fAwaitingGetProvisioning = false;
    fAwaitingSetProvisioning = false;
    fSecondaryOwner->resetAccountStatusRequests();
  }

  ServiceEvaluation v;
  v.switchOn = isSwitchOn();
  hvu::ts::TsDictionarySharedRef configuration;
  if (copyMainCfg(configuration)) {
    v.paired = true;
    if (isAssociatedAccountInUse()) {
      v.inUse = true;
      if (wasUp) fReprovisioning = true;
      if (checkPreprovisioned(configuration.get(), true)) {
        v.preprovisioned = true;
        if (isServiceAllowed()) {
          v.allowed = true;
          v.accountState = fSecondaryOwner->validateAccountStatus(userAction || reprovisioning);
          if (v.accountState == PhoneServicesControl::kAccountGood) {
            v.provisioned = fProvisioningApplied ? false : checkProvisioned(configuration.get(), true);
          }
        }
      }
    }
  }

  auto logValues = [&](const char* pass) {
    v.applied = fProvisioningApplied;
    const PSServiceStatus status = serviceStatus();
    v.active = status == kServiceStatusActive;
    HVU_LOG(log, kLevel,
            "%s - reprovisioning:%s state:%s switchIsON:[%d](%s) Nimbrel:%s calledID:[%s] accountState:[%d] "
            "paired:[%d] preprovisioned:[%d] serviceAllowed:[%d] provisioned:[%d%s] applied:[%d]",
            pass, reprovisioning ? "yes" : "no ", asString(status), v.switchOn ? 1 : 0, asString(fDeviceStatus),
            "signed-in", v.inUse ? "in-use" : "mismatch", v.accountState, v.paired ? 1 : 0, v.preprovisioned ? 1 : 0,
            v.allowed ? 1 : 0, v.provisioned ? 1 : 0, v.applied && !v.provisioned ? "*" : "", v.applied ? 1 : 0);
  };
  logValues("0");

  for (int rule = 1; rule <= 4; ++rule) {
    v.applied = fProvisioningApplied;
    v.active = serviceStatus() == kServiceStatusActive;
    switch (serviceRuleAction(rule, v)) {
      case ServiceAction::kSwitchOff: enforceServiceStatus(false); break;
      case ServiceAction::kApply: applyNewConfiguration(true, configuration.get()); break;
      case ServiceAction::kRemove: applyNewConfiguration(false, nullptr); break;
      case ServiceAction::kSwitchOn: enforceServiceStatus(true); break;
      case ServiceAction::kNone: break;
    }
  }
  logValues("1");

  if (!isProvisioningRequestPending()) {
    fReprovisioning = false;
    fSecondaryOwner->setForceNotificationIfNeeded(kKeswold);
  }
  fSecondaryOwner->fireEventAboutCapability(kKeswold, false);
  showPopupIfNeeded(v.switchOn, v.paired, v.inUse);
}

// ---- switching

void KeswoldSecondaryControl::enforceServiceStatus(bool on) {
  assertSynchronized();
  const PSServiceStatus wanted = on ? kServiceStatusActive : kServiceStatusDisabled;
  bool differs = false;
  {
    std::lock_guard<QrsMutex> held(fMutex);
    differs = fServiceStatus != wanted;
  }
  // Outside the lock: the update takes it again, and the mutex is not recursive.
  if (differs) setNewServiceStatus(wanted);

  hvu::StaticLogger log = operationLogger("enforceServiceStatus");
  if (on) {
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kKeswoldConfigUpdate, true, -1, false);
    HVU_LOG(log, kLevel, "KESWOLD ON");
    SystemDeterminationManager::instance().setKeswoldServiceEnabled(true);
  } else {
    HVU_LOG(log, kLevel, "KESWOLD OFF");
    SystemDeterminationManager::instance().setKeswoldServiceEnabled(false);
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kKeswoldConfigUpdate, true, -1, false);
  }
  nimbrelEmergencyNumbersRefresh(on);
}

void KeswoldSecondaryControl::setNewServiceStatus(PSServiceStatus status) {
  std::lock_guard<QrsMutex> held(fMutex);
  const PSServiceStatus old = fServiceStatus;
  fServiceStatus = status;
  HVU_LOG(operationLogger("setNewServiceStatus"), kLevel, "service:%s, status:%s->%s, account id:%s",
          status != kServiceStatusDisabled ? "on" : "off", asString(old), asString(status), fAccountId.c_str());
}

// ---- what clients see

PhoneServicesControl::ServiceAnswer KeswoldSecondaryControl::isEnabled() {
  assertSynchronized();
  const PSServiceStatus status = serviceStatus();
  const bool switchOn = isSwitchOn();
  bool enabled = false;
  bool activating = false;
  if (status == kServiceStatusActive) {
    enabled = true;
  } else if (fReprovisioning || !switchOn) {
    enabled = fReprovisioning;
  } else {
    activating = fSecondaryOwner->isAccountStatusInProgress(fEntitlementResultForKeswold);
  }
  const bool answer = enabled || activating;
  HVU_LOG(operationLogger("isEnabled"), kLevel,
          "Keswold user switch state is %s ('%s'), activating: %s; service status: %s; reprovisioining: %s; "
          "isEnabled return '%s'",
          asString(fDeviceStatus), switchOn ? "on" : "off", yesNo(activating), asString(status), yesNo(fReprovisioning),
          yesNo(answer));
  return {answer, {}};
}

KeswoldSecondaryControl::ServiceInfo KeswoldSecondaryControl::copyServiceInfo() {
  assertSynchronized();
  if (!readDeviceRecordStatus().first || !getProductConfiguration().fIsSecondaryDevice) return {};
  ServiceInfo info;
  info.canSet = true;
  info.allowed = isServiceAllowed();
  info.supported = isServiceSupported();
  TsMutableDictionarySharedRef dictionary =
      info.supported ? fSecondaryOwner->buildProvisioningInfo()
                     : TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());

  bool inProcess = false;
  if (serviceStatus() != kServiceStatusActive && !fReprovisioning && isSwitchOn()) {
    inProcess = fSecondaryOwner->isAccountStatusInProgress(fEntitlementResultForKeswold) ||
                isProvisioningRequestPending();
  }
  const char* status = kHvProvisioningStatusNotAllowed;
  if (info.allowed) {
    status = inProcess ? kHvProvisioningStatusInProcess
             : fSecondaryOwner->getAccountStatus() == PhoneServicesControl::kAccountGood
                 ? kHvProvisioningStatusSubscribed
                 : kHvProvisioningStatusNotSubscribed;
  } else if (info.supported) {
    status = inProcess ? kHvProvisioningStatusInProcess : kHvProvisioningStatusNotSubscribed;
  }
  TsDictionarySetValueForKey(dictionary.get(), kHvProvisioningStatus, hvu::ts::makeTsStringFromStdString(status).get());
  info.info = hvu::ts::TsDictionarySharedRef(dictionary.get());
  return info;
}

// ---- the user switch

void KeswoldSecondaryControl::setEnabled(bool enable, TsDictionaryRef information) {
  assertSynchronized();
  setKeswoldKeepAlive(enable);
  hvu::StaticLogger log = operationLogger("setEnabled");
  HVU_LOG(log, kLevel, "val: %s, %s", yesNo(enable), describeRelayValue(information).c_str());

  if (!getDeviceId() || fAccountId.empty()) {
    HVU_LOG(log, kLevel, "no device ID or account ID yet");
    fSecondaryOwner->fireEventAboutCapability(kKeswold, true);
    return;
  }

  std::optional<bool> value;
  if (information) {
    TsTypeRef preference = TsDictionaryGetValueForKey(information, kSetEnabledUserPreference);
    // A preference of another type is no answer: only a boolean sets the switch.
    if (TsGetTypeID(preference) == kTsTypeIDBoolean) {
      value = TsBooleanGetValue(static_cast<TsBooleanRef>(preference));
    } else if (preference) {
      HVU_LOG(log, kLevel, "%s is not a boolean: %s", kSetEnabledUserPreference, describeRelayValue(preference).c_str());
    }
    const bool hasAssociated = TsDictionaryContainsKey(information, TSSTR(kSetEnabledAssociatedAccountID));
    if (hasAssociated) {
      fAssociatedAccountID = std::string(view(TsDictionaryGetValueForKey(information, kSetEnabledAssociatedAccountID)));
      PhoneServicesStorage::getInstance()->setValue(
          TSSTR(kAssociatedAccountKey), hvu::ts::makeTsStringFromStdString(*fAssociatedAccountID).get());
    }
    if (!preference && !hasAssociated) value = enable;
  } else {
    value = enable;
  }

  if (enable && !isServiceAllowed()) {
    HVU_LOG(log, kLevel, "Keswold cannot be turned ON since feature is not allowed");
    fSecondaryOwner->fireEventAboutCapability(kKeswold, true);
    return;
  }

  if (value && ((*value && fDeviceStatus != kDeviceStatusEnabled) || (!*value && fDeviceStatus != kDeviceStatusDisabled))) {
    hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setVoWiFiServiceEnabledByUser(enable);
  }

  if (!readDeviceRecordStatus().first) return;

  if (value && isAssociatedAccountInUse()) {
    if (setDeviceStatus(*value ? kDeviceStatusEnabled : kDeviceStatusDisabled)) {
      publishDeviceRecord(nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
  }
  serviceRefresh(value.has_value(), false);
}

// ---- the entitlement

void KeswoldSecondaryControl::handleEntitlementUpdate(entitlements::EntitlementTypeSet, entitlements::EntitlementTypeSet,
                                                      entitlements::EntitlementTypeSet,
                                                      entitlements::EntitlementResults results) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handleEntitlementUpdate");
  HVU_LOG(log, kLevel, "================================ Evaluate Entitlement Update ================================");
  const entitlements::EntitlementResult result = results.getResult(entitlements::kEntitlementKeswold);
  if (result == entitlements::kEntitlementResultUnknown || result == fEntitlementResultForKeswold) {
    HVU_LOG(log, kLevel, "Keswold Entitlement:%s - no change", entitlements::asString(result));
    return;
  }
  HVU_LOG(log, kLevel, "Keswold entitlement is changing from %s to %s", entitlements::asString(fEntitlementResultForKeswold),
          entitlements::asString(result));
  fEntitlementResultForKeswold = result;
  serviceRefresh(false, false);
}
