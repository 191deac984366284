/*
 * Decides whether the VoWiFi service is active from three inputs: the carrier entitlement, the
 * user's switch and the account status validated by the owner. Events such as a switch change, an
 * entitlement result or a new subscriber first update the fields and then call serviceRefresh.
 * That method sets fServiceStatus, tells SystemDeterminationManager about a transition and has the
 * owner fire a capability event. The fields have no lock; methods that change them assert that
 * they run synchronized on the queue taken from the owner.
 */
#include "relay/WiFiCallingControl.h"

#include <string>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr int32_t kServerStatusSuccess = 6000;
constexpr const char* kCarrierBundleDomain = "com.vorlane.carrier";

hvu::StaticLogger methodLogger(const char* method) { return makeNamedLogger((std::string("ps.wfc:") + method).c_str()); }

const char* trueFalse(bool b) { return b ? "true" : "false"; }

// Only a real boolean counts: a number 1 or a string "true" is not true here. The type is checked
// before the cast.
bool isBooleanTrue(TsTypeRef v) {
  return TsGetTypeID(v) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(v));
}

// The carrier IMS setting `key` is the boolean true.
bool imsSettingIsTrue(const char* key) {
  auto name = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(key));
  auto value = TsTypeSharedRef::adopt(CopyIMSConfigValue(name.get(), nullptr));
  return isBooleanTrue(value.get());
}

// A number's value as an int32 (a fraction or an out-of-range number is no switch value).
std::optional<int32_t> numberValue(TsTypeRef v) {
  if (TsGetTypeID(v) != kTsTypeIDNumber) return std::nullopt;
  int32_t out = 0;
  if (!TsNumberGetInt32(static_cast<TsNumberRef>(v), &out)) return std::nullopt;
  return out;
}

}  // namespace

std::shared_ptr<WiFiCallingControl> WiFiCallingControl::create(PhoneServicesControl* owner) {
  return make_shared_ptr(new WiFiCallingControl(owner));
}

// The owner is dereferenced for its queue, so it must not be null. It is kept as a plain pointer,
// so it must outlive this object.
WiFiCallingControl::WiFiCallingControl(PhoneServicesControl* owner)
    : SharedLoggable(owner->getQueue(), "ps.wfc", "ps.wfc"), fOwner(owner) {}

// ---- start-up

void WiFiCallingControl::init_sync() {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("init_sync");
  // Without a stored number, fDeviceStatus keeps the value it already had.
  auto stored = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR(kSwitchStatusKey)));
  if (std::optional<int32_t> value = numberValue(stored.get())) {
    // Kept as read, also outside 0-2: such a value has no name and counts as off.
    fDeviceStatus = static_cast<PSDeviceStatus>(*value);
    HVU_LOG(log, kLevel, "Last known VoWiFi switch state is: %s", asString(fDeviceStatus));
  }

  // Set first so that the result is unknown when there is no controller to ask.
  fEntitlementResultForWiFiCalling = entitlements::kEntitlementResultUnknown;
  if (auto controller = entitlements::CarrierEntitlementsController::getInstance(true)) {
    fEntitlementResultForWiFiCalling = controller->getEntitlementResults().results.getResult(entitlements::kEntitlementVoWiFi);
  }
  HVU_LOG(log, kLevel, "Bootup VoWiFi Entitlement %s", entitlements::asString(fEntitlementResultForWiFiCalling));

  // The queued block and the metric callback hold only weak pointers, so neither keeps this object
  // alive. If there is no connection when the block runs, nothing is registered.
  std::weak_ptr<WiFiCallingControl> weak = weak_from_this();
  execute([weak] {
    if (!weak.lock()) return;
    std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny();
    if (!connection) return;
    connection->RegisterQueriableMetricCallbackForIdentifier(
        [weak](uint32_t) {
          // submitSwitchMetric asserts synchronization, so the callback goes through execute
          // instead of calling it directly.
          if (auto self = weak.lock()) self->execute([s = self.get()] { s->submitSwitchMetric(); });
        },
        kSwitchMetricId);
  });
}

// ---- verdicts

bool WiFiCallingControl::isServiceAllowed() const {
  // Only kTrue counts, so an undecided entitlement refuses the service unless the carrier allows
  // WiFi calling without one.
  return PhoneServicesControl::toServiceAllowed(fEntitlementResultForWiFiCalling) == Tribool::kTrue ||
         PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement();
}

// Uses a different mapping of the same result than isServiceAllowed. The two can disagree, and
// copyServiceInfo has a branch for supported but not allowed.
bool WiFiCallingControl::isServiceSupported() const {
  return PhoneServicesControl::toServiceSupported(fEntitlementResultForWiFiCalling) == Tribool::kTrue ||
         PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement();
}

bool WiFiCallingControl::isSwitchOn(PSDeviceStatus status) const {
  if (status == kDeviceStatusEnabled) return true;
  // Any other value is off, including an out-of-range one kept by init_sync, such as 7.
  if (status != kDeviceStatusDefault) return false;
  bool byDefault = false;
  // A persistent property decides when it is present, even if it says off; the carrier setting is
  // read only in its absence. With the property false and the carrier setting true, an untouched
  // switch is off.
  if (ZIVPersistentProperties::instance()->getPersistentHexByte(kEnableByDefaultKey, byDefault)) return byDefault;
  return imsSettingIsTrue(kEnableByDefaultKey);
}

// ---- the decision

void WiFiCallingControl::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  // During shutdown nothing is decided and no event is fired.
  if (fOwner->isShuttingDown_sync()) return;
  hvu::StaticLogger log = methodLogger("serviceRefresh");
  const bool allowed = isServiceAllowed();
  const bool switchOn = isSwitchOn(fDeviceStatus);
  // Stays incomplete when the service is not allowed, because validation is then skipped. The log
  // line below therefore says nothing about the real account in that case.
  PhoneServicesControl::AccountStatus accountStatus = PhoneServicesControl::kAccountIncomplete;
  bool changed = false;
  bool active = false;
  if (allowed) {
    accountStatus = fOwner->validateAccountStatus(userAction || reprovisioning);
    active = accountStatus == PhoneServicesControl::kAccountGood && switchOn;
  }
  if (active) {
    // Acts on the transition only. A second refresh with the same inputs neither calls
    // SystemDeterminationManager nor submits the metric, though it still fires the event at the
    // end.
    if (fServiceStatus != kServiceStatusActive) {
      HVU_LOG(log, kLevel, "Activating VoWiFi phone service!");
      fServiceStatus = kServiceStatusActive;
      SystemDeterminationManager::instance().setVoWiFiSupported(true);
      changed = true;
    }
  } else {
    HVU_LOG(log, kLevel, "VoWiFi service disabled because: switch is %s, service is %sallowed, account status is %s",
            switchOn ? "ON" : "OFF", allowed ? "" : "NOT ", PhoneServicesControl::accountStatusName(accountStatus));
    // Any status other than disabled, not just active, moves to disabled here and counts as a
    // change.
    if (fServiceStatus != kServiceStatusDisabled) {
      HVU_LOG(log, kLevel, "Deactivating VoWiFi phone service!");
      fServiceStatus = kServiceStatusDisabled;
      SystemDeterminationManager::instance().setVoWiFiSupported(false);
      changed = true;
    }
  }
  if (changed) submitSwitchMetric();
  // While a PSAS request or a Set Entitlement call is pending the outcome is still open, so the
  // forced notification is left for a later refresh.
  if (!fOwner->isAwaitingGetPSAS() && !fAwaitingSetEntitlement) {
    fOwner->setForceNotificationIfNeeded(PhoneServicesInterface::kServiceWiFiCalling);
  }
  fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceWiFiCalling, userAction);
}

// ---- answers

PhoneServicesControl::ServiceAnswer WiFiCallingControl::isEnabled() {
  assertSynchronized();
  const bool active = fServiceStatus == kServiceStatusActive;
  const bool switchOn = isSwitchOn(fDeviceStatus);
  // Reports the switch as on while the account is still being worked out. Switch on, service
  // disabled and account in progress gives true; if the account then ends up not good, the same
  // call gives false.
  const bool activating =
      !active && switchOn && fOwner->isAccountStatusInProgress(fEntitlementResultForWiFiCalling);
  const bool value = activating || active;
  HVU_LOG(methodLogger("isEnabled"), kLevel,
          "VoWiFi, user preference status is %s ('%s'), activating: %s; service status: %s; isEnabled return '%s'",
          asString(fDeviceStatus), switchOn ? "on" : "off", trueFalse(activating), asString(fServiceStatus),
          trueFalse(value));
  return {value, {}};
}

WiFiCallingControl::ServiceInfo WiFiCallingControl::copyServiceInfo() {
  assertSynchronized();
  const bool canSet = entitlements::getSupportedEntitlements(1, kCarrierBundleDomain).contains(entitlements::kEntitlementVoWiFi) ||
                      PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement();
  // An empty answer, with canSet not set to true, tells the caller that the carrier does not offer
  // the feature at all.
  if (!canSet) return {};
  ServiceInfo answer;
  answer.canSet = true;
  answer.supported = isServiceSupported();
  answer.allowed = isServiceAllowed();
  // An unsupported service gets an empty dictionary, which still receives its provisioning status
  // below.
  TsMutableDictionarySharedRef info = answer.supported
                                          ? fOwner->buildProvisioningInfo()
                                          : TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  // Wider than the activating test in isEnabled: a pending PSAS request or Set Entitlement call
  // also counts as in process.
  const bool inProcess = isSwitchOn(fDeviceStatus) && fServiceStatus != kServiceStatusActive &&
                         (fOwner->isAccountStatusInProgress(fEntitlementResultForWiFiCalling) ||
                          fOwner->isAwaitingGetPSAS() || fAwaitingSetEntitlement);
  // Holds for a service neither allowed nor supported. Allowed, idle and with a good account gives
  // subscribed; supported but not allowed gives not subscribed when idle, whatever the account
  // status is.
  const char* status = kHvProvisioningStatusNotAllowed;
  if (answer.allowed) {
    status = inProcess                                                          ? kHvProvisioningStatusInProcess
             : fOwner->getAccountStatus() == PhoneServicesControl::kAccountGood ? kHvProvisioningStatusSubscribed
                                                                                : kHvProvisioningStatusNotSubscribed;
  } else if (answer.supported) {
    status = inProcess ? kHvProvisioningStatusInProcess : kHvProvisioningStatusNotSubscribed;
  }
  auto statusText = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(status));
  TsDictionarySetValueForKey(info.get(), kHvProvisioningStatus, statusText.get());
  answer.info = TsDictionarySharedRef(info.get());
  return answer;
}

// ---- the user's switch

void WiFiCallingControl::setEnabled(bool on) {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("setEnabled");
  // Only turning on can be refused; turning off goes through even when the service is unsupported.
  // The refusal leaves the switch and its stored value alone but still fires the event, so
  // listeners can read the unchanged state again.
  if (on && !isServiceSupported()) {
    HVU_LOG(log, kLevel, "VoWiFi cannot be turned ON since feature is not allowed");
    fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceWiFiCalling, true);
    return;
  }
  const PSDeviceStatus previous = fDeviceStatus;
  // Changed before the calls below because serviceRefresh decides from this field.
  fDeviceStatus = on ? kDeviceStatusEnabled : kDeviceStatusDisabled;
  HVU_LOG(log, kLevel, "VoWiFi, user preference status changed from %s to %s", asString(previous),
          asString(fDeviceStatus));
  // Stored as a number under the key that init_sync reads at start-up, which is how the choice
  // survives a restart.
  auto stored = TsTypeSharedRef::adopt(TsNumberCreateInt32(fDeviceStatus));
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kSwitchStatusKey), stored.get());
  SystemDeterminationManager::instance().evaluateIMSFeature();
  hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setVoWiFiServiceEnabledByUser(on);
  serviceRefresh(true, false);
}

// Reads the preference directly and uses none of the object's fields, so it needs no
// synchronization. Nullopt means no number is stored. A stored default gives false, without the
// fallback that isSwitchOn applies, and so does a number that does not fit an int32, such as 1.5.
std::optional<bool> WiFiCallingControl::readSwitchPreference() {
  auto value = TsTypeSharedRef::adopt(TsPreferencesCopyValue(TSSTR(kSwitchStatusKey), TSSTR(kPhoneServicesPreferencesDomain),
                                                             kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  if (TsGetTypeID(value.get()) != kTsTypeIDNumber) return std::nullopt;
  return numberValue(value.get()) == kDeviceStatusEnabled;
}

// ---- on-demand provisioning and the entitlement

bool WiFiCallingControl::checkOnDemandProvisioningIfNeeded() {
  assertSynchronized();
  // Both conditions are needed: the entitlement is forbidden and the carrier provisions through
  // Set Entitlement. The result true means that this route applies, whether the call starts now or
  // is already pending.
  if (fEntitlementResultForWiFiCalling != entitlements::kEntitlementResultForbidden ||
      !imsSettingIsTrue(kProvisionWithSetEntitlementKey)) {
    return false;
  }
  hvu::StaticLogger log = methodLogger("checkOnDemandProvisioningIfNeeded");
  if (fAwaitingSetEntitlement) {
    HVU_LOG(log, kLevel, "call in progress - skipped");
    return true;
  }
  // Set before the call, so that a response delivered from within setEntitlement finds the flag up
  // and clears it. Raising it afterwards would leave it stuck.
  fAwaitingSetEntitlement = true;
  HVU_LOG(log, kLevel, "================================ Call Set Entitlement ================================");
  entitlements::EntitlementTypeSet set;
  set.add(entitlements::kEntitlementVoWiFi);
  if (auto controller = entitlements::CarrierEntitlementsController::getInstance(true)) controller->setEntitlement(set);
  return true;
}

void WiFiCallingControl::handleSetEntitlementResponse(
    entitlements::EventCause cause, const std::shared_ptr<const entitlements::SetEntitlementResults>& results) {
  assertSynchronized();
  HVU_LOG(methodLogger("handleSetEntitlementResponse"), kLevel, "cause: %s", entitlements::asString(cause));
  // A failed attempt keeps the wait open: the flag stays up, the status still reads as in process
  // and further calls are skipped.
  if (cause == entitlements::kAttemptFailed) return;
  // Cleared before the result is checked, so a reply without a usable result also ends the wait.
  // The refresh started by handleEntitlementUpdate then no longer sees a pending call.
  fAwaitingSetEntitlement = false;
  if (cause != entitlements::kComplete || !results) return;
  if (results->serverStatus != kServerStatusSuccess) return;
  auto found = results->results.find(entitlements::kEntitlementVoWiFi);
  if (found == results->results.end()) return;
  handleEntitlementUpdate(found->second);
}

void WiFiCallingControl::handleEntitlementUpdate(entitlements::EntitlementResult result) {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("handleEntitlementUpdate");
  HVU_LOG(log, kLevel, "VoWiFi Entitlement:%s", entitlements::asString(result));
  if (result != fEntitlementResultForWiFiCalling) {
    HVU_LOG(log, kLevel, "VoWiFi entitlement is changing from %s to %s",
            entitlements::asString(fEntitlementResultForWiFiCalling), entitlements::asString(result));
    fEntitlementResultForWiFiCalling = result;
  }
  // Runs even when the result is unchanged, so the account is looked at again and the event still
  // goes out.
  serviceRefresh(false, false);
}

// ---- the owner's other events

void WiFiCallingControl::handleRestoredFromBackup() {
  assertSynchronized();
  HVU_LOG(methodLogger("handleRestoredFromBackup"), kLevel, "%s", "");
  serviceRefresh(false, false);
}

// Clears what belonged to the previous subscriber before refreshing. With the entitlement unknown
// and the switch back at default, the new subscriber is not judged by old answers.
void WiFiCallingControl::handleSubscriberChange() {
  assertSynchronized();
  fDeviceStatus = kDeviceStatusDefault;
  // Null removes the key, so the next start finds no stored switch.
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kSwitchStatusKey), nullptr);
  SystemDeterminationManager::instance().evaluateIMSFeature();
  fEntitlementResultForWiFiCalling = entitlements::kEntitlementResultUnknown;
  fAwaitingSetEntitlement = false;
  serviceRefresh(false, false);
}

// Keeps the switch and the entitlement and drops only the pending call. Passing reprovisioning as
// true makes account validation run as it does for a user action, while the event is still marked
// as not caused by the user.
void WiFiCallingControl::handleBundleChange() {
  assertSynchronized();
  fAwaitingSetEntitlement = false;
  serviceRefresh(false, true);
}

// ---- dump and metric

void WiFiCallingControl::dumpState() {
  assertSynchronized();
  HVU_LOG(methodLogger("dumpState"), kLevel,
          "fDeviceStatus: %s, fServiceStatus: %s, fEntitlementResultForWiFiCalling: %s, fAwaitingSetEntitlement: %s",
          asString(fDeviceStatus), asString(fServiceStatus), entitlements::asString(fEntitlementResultForWiFiCalling),
          trueFalse(fAwaitingSetEntitlement));
}

void WiFiCallingControl::submitSwitchMetric() {
  assertSynchronized();
  // Built only when a container and the connection exist.
  kmd::metrics::submitWith<kmd::metrics::WendmireWiFiCallingSwitch>(kSwitchMetricId, [this](auto& message) {
    // Permission is checked first, so a switch that is on without permission is reported as not
    // allowed. The value 1 also covers a service that is still activating, because isEnabled
    // counts that as on.
    message.set_value(isServiceAllowed() ? (isEnabled().value ? 1u : 0u) : kSwitchMetricNotAllowed);
  });
}
