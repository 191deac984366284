// The primary's service state: the user switch, the allowance answers, the refresh that decides
// whether the relay account is provisioned again, set up or torn down and whether the service is
// on, the phone-number and SIM handlers, and the one notification of the primary.

#include <atomic>
#include <string>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/RunLoop.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Tessaline/TsUserNotification.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/DeviceManagement/DMManager.h"
#include "Source/LocalizationHandler.h"
#include "ZIV/Source/Common/AlertNotification.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/Common/ZIVPhoneNumber.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldHelpers.h"
#include "relay/KeswoldPrimaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesStorage.h"

using namespace keswold_primary;

namespace {

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsStringSharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr int kSupportedEntitlementsSource = 1;
constexpr const char* kCarrierDomain = "com.vorlane.carrier";

const char* tribool(Tribool t) {
  switch (t) {
    case Tribool::kFalse: return "false";
    case Tribool::kTrue: return "true";
    default: return "indeterminate";
  }
}

// The carrier's IMS configuration value of the key, when it is a boolean.
std::optional<bool> imsConfigFlag(const char* key) {
  auto value = TsTypeSharedRef::adopt(CopyIMSConfigValue(hvu::ts::makeTsStringFromStdString(key).get(), nullptr));
  if (TsGetTypeID(value.get()) != kTsTypeIDBoolean) return std::nullopt;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

TsStringSharedRef localized(const char* key, const char* defaultText) {
  const TsStringSharedRef fallback = hvu::ts::makeTsStringFromStdString(defaultText);
  std::shared_ptr<LocalizationHandler> l10n = LocalizationHandler::instance();
  if (!l10n) return fallback;
  TsStringSharedRef found = l10n->copyLocalizedString(TSSTR(kLocalizationTableAlertDialog),
                                                      hvu::ts::makeTsStringFromStdString(key).get(), fallback.get());
  return found ? found : fallback;
}

}  // namespace

// ---- the switch

bool KeswoldPrimaryControl::setDeviceStatus(PSDeviceStatus status) {
  assertSynchronized();
  return keswold::switchDeviceStatus(fDeviceStatus, status, operationLogger("setDeviceStatus"), kLevel);
}

PSDeviceStatus KeswoldPrimaryControl::restoreDeviceStatus() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("restoreDeviceStatus");
  if (fAccountId.empty()) {
    HVU_LOG(log, kLevel, "no account id");
    return kDeviceStatusDefault;
  }
  TsStringSharedRef key = copyRecordKey(TSSTR(kSwitchStatusKeyPrefix));
  auto stored = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(key.get()));
  int64_t value = 0;
  if (auto number = hvu::ts::cast<TsNumberRef>(stored.get()); number && TsNumberGetInt64(number, &value)) {
    const auto state = static_cast<PSDeviceStatus>(value);
    HVU_LOG(log, kLevel, "last known user switch state is: %s", asString(state));
    return state;
  }
  HVU_LOG(log, kLevel, "no saved user switch state for account %s", fAccountId.c_str());
  TsStringSharedRef mainKey = copyMainConfigKey();
  auto main = TsTypeSharedRef::adopt(mainKey ? PhoneServicesStorage::getInstance()->copyValue(mainKey.get()) : nullptr);
  // An account made before the switch was kept per account was made with the switch on.
  if (!isSwitchOn(kDeviceStatusDefault) && main) {
    saveDeviceStatus(kDeviceStatusEnabled);
    return kDeviceStatusEnabled;
  }
  return kDeviceStatusDefault;
}

void KeswoldPrimaryControl::saveDeviceStatus(PSDeviceStatus status) {
  assertSynchronized();
  if (fAccountId.empty()) {
    HVU_LOG(operationLogger("saveDeviceStatus"), kLevel, "no account id");
    return;
  }
  TsStringSharedRef key = copyRecordKey(TSSTR(kSwitchStatusKeyPrefix));
  std::shared_ptr<PhoneServicesStorage> storage = PhoneServicesStorage::getInstance();
  auto stored = TsTypeSharedRef::adopt(storage->copyValue(key.get()));
  int64_t old = 0;
  auto number = hvu::ts::cast<TsNumberRef>(stored.get());
  const bool present = number && TsNumberGetInt64(number, &old);
  if (status == kDeviceStatusDefault) {
    if (stored) storage->setValue(key.get(), nullptr);
    return;
  }
  if (present && old == status) return;
  auto value = hvu::ts::TsSharedRef<TsNumberRef>::adopt(TsNumberCreateInt64(status));
  storage->setValue(key.get(), value.get());
}

bool KeswoldPrimaryControl::isSwitchOn(PSDeviceStatus status) {
  if (status == kDeviceStatusEnabled) return true;
  if (status == kDeviceStatusDisabled) return false;
  bool byDefault = false;
  if (ZIVPersistentProperties::instance()->getPersistentHexByte(kEnableByDefaultKey, byDefault)) return byDefault;
  return imsConfigFlag(kEnableByDefaultKey).value_or(false);
}

// ---- allowance

bool KeswoldPrimaryControl::isEnabledWithoutEntitlement() {
  return imsConfigFlag(kEnableWithoutEntitlementKey).value_or(false);
}

bool KeswoldPrimaryControl::isKeswoldSupported() {
  return entitlements::getSupportedEntitlements(kSupportedEntitlementsSource, kCarrierDomain)
             .test(entitlements::kEntitlementKeswold) ||
         isEnabledWithoutEntitlement();
}

Tribool KeswoldPrimaryControl::isServiceSupported() {
  assertSynchronized();
  if (!isKeswoldSupported()) return Tribool::kFalse;
  if (isEnabledWithoutEntitlement()) return Tribool::kTrue;
  return PhoneServicesControl::toServiceSupported(fEntitlementResultForKeswold);
}

Tribool KeswoldPrimaryControl::isServiceAllowed() {
  assertSynchronized();
  if (isServiceSupported() == Tribool::kFalse) return Tribool::kFalse;
  const Tribool allowed = isEnabledWithoutEntitlement()
                              ? Tribool::kTrue
                              : PhoneServicesControl::toServiceAllowed(fEntitlementResultForKeswold);
  if (allowed == Tribool::kTrue && usingOMADM() && !DMManager::hasOMADMVoWiFiCredentials()) {
    HVU_LOG(operationLogger("isServiceAllowed"), kLevel, "OMADM does not have IMS credentials");
    askForOmadmRefresh();
    return Tribool::kFalse;
  }
  return allowed;
}

PhoneServicesControl::ServiceAnswer KeswoldPrimaryControl::isEnabled() {
  assertSynchronized();
  const bool on = isSwitchOn(fDeviceStatus);
  const bool active = fServiceStatus == kServiceStatusActive;
  const bool activating =
      active || !on ? false : fOwner && fOwner->isAccountStatusInProgress(fEntitlementResultForKeswold);
  const bool value = active || activating;
  HVU_LOG(operationLogger("isEnabled"), kLevel,
          "Keswold user switch state is %s ('%s'), activating: %s; service status: %s; isEnabled return '%s'",
          asString(fDeviceStatus), on ? "on" : "off", yesNo(activating), asString(fServiceStatus), yesNo(value));
  return {value, nullptr};
}

void KeswoldPrimaryControl::setEnabled(bool enable) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("setEnabled");
  if (enable && isServiceSupported() != Tribool::kTrue) {
    HVU_LOG(log, kLevel, "Keswold cannot be turned ON since feature is not allowed");
    if (fOwner) fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, true);
    return;
  }
  if (fAccountId.empty()) {
    HVU_LOG(log, kLevel, "no account id");
    return;
  }
  HVU_LOG(log, kLevel, "UI requests to %s Keswold", enable ? "enable" : "disable");
  setDeviceStatus(enable ? kDeviceStatusEnabled : kDeviceStatusDisabled);
  saveDeviceStatus(fDeviceStatus);
  serviceRefresh(true, false);
}

KeswoldPrimaryControl::ServiceInfo KeswoldPrimaryControl::copyProvisioningStatus() {
  assertSynchronized();
  ServiceInfo answer;
  if (!isNimbrelSignedIn()) return answer;
  answer.canSet = isKeswoldSupported();
  if (!answer.canSet) return answer;
  const Tribool allowed = isServiceAllowed();
  const Tribool serviceSupported = isServiceSupported();
  hvu::ts::TsMutableDictionarySharedRef info;
  if (serviceSupported == Tribool::kTrue) {
    if (allowed != Tribool::kFalse) {
      if (fOwner) info = fOwner->buildProvisioningInfo();
    } else if (fProvisioningWebSheet) {
      auto sheet = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValue(sheet.get(), TSSTR(kHvWebSheetURL),
                           hvu::ts::makeTsStringFromStdString(fProvisioningWebSheet->url).get());
      if (const std::optional<std::string>& post = fProvisioningWebSheet->postData) {
        auto data = hvu::ts::TsSharedRef<TsDataRef>::adopt(
            TsDataCreate(post->data(), post->size()));
        TsDictionarySetValue(sheet.get(), TSSTR(kHvWebSheetPostData), data.get());
      }
      info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      TsDictionarySetValue(info.get(), TSSTR(kHvProvisioningURL), sheet.get());
    }
  }
  if (!info) info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  const bool outstanding = fAwaitingGetProvisioning || fAwaitingSetProvisioning;
  const bool inProcess = isSwitchOn(fDeviceStatus) && fServiceStatus != kServiceStatusActive &&
                         ((fOwner && (fOwner->isAccountStatusInProgress(fEntitlementResultForKeswold) ||
                                      fOwner->isAwaitingGetPSAS())) ||
                          outstanding);
  const char* status = kHvProvisioningStatusNotAllowed;
  if (allowed == Tribool::kTrue) {
    status = inProcess ? kHvProvisioningStatusInProcess
             : fOwner && fOwner->getAccountStatus() == PhoneServicesControl::kAccountGood
                 ? kHvProvisioningStatusSubscribed
                 : kHvProvisioningStatusNotSubscribed;
  } else if (serviceSupported == Tribool::kTrue) {
    status = inProcess ? kHvProvisioningStatusInProcess : kHvProvisioningStatusNotSubscribed;
  }
  TsDictionarySetValue(info.get(), TSSTR(kHvProvisioningStatus), TsStringGetConstant(status));
  answer.supported = serviceSupported == Tribool::kTrue;
  answer.allowed = allowed == Tribool::kTrue;
  answer.info = TsDictionarySharedRef(info.get());
  return answer;
}

// ---- service status

void KeswoldPrimaryControl::setServiceStatus(PSServiceStatus status) {
  assertSynchronized();
  if (status == fServiceStatus) return;
  setNewServiceStatus(status);
  SystemDeterminationManager::instance().setKeswoldFeatureEnabled(status == kServiceStatusActive);
}

void KeswoldPrimaryControl::setNewServiceStatus(PSServiceStatus status) {
  assertSynchronized();
  const PSServiceStatus old = fServiceStatus;
  fServiceStatus = status;
  HVU_LOG(operationLogger("setNewServiceStatus"), kLevel, "service:%s, status:%s->%s, account id:'%s'",
          status == kServiceStatusActive ? "on" : "off", asString(old), asString(status), fAccountId.c_str());
  submitSwitchMetric();
}

// ---- the refresh

bool KeswoldPrimaryControl::matchCarrierBundle(TsDictionaryRef mainCfg, bool defaultBundle) {
  assertSynchronized();
  std::shared_ptr<CarrierBundleInterface> bundles = CarrierBundleInterface::instance();
  const std::string current =
      bundles ? bundles->getCarrierFile(defaultBundle ? BundleType::kDefault : BundleType::kCarrier) : std::string();
  if (current.empty()) return true;
  TsTypeRef stored = mainCfg ? TsDictionaryGetValueForKey(mainCfg, defaultBundle ? "defaultBundleName"
                                                                                  : "carrierBundleName")
                             : nullptr;
  if (TsGetTypeID(stored) == kTsTypeIDString && view(stored) == current) return true;
  const std::string storedName =
      TsGetTypeID(stored) == kTsTypeIDString ? std::string(view(stored)) : std::string("no previous CB info");
  HVU_LOG(operationLogger("matchCarrierBundle"), kLevel,
          "Carrier bundle [%s] used for account %s differs with current CB [%s]", storedName.c_str(),
          fAccountId.c_str(), current.c_str());
  return false;
}

void KeswoldPrimaryControl::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  if (fOwner && fOwner->isShuttingDown_sync()) return;
  hvu::StaticLogger log = operationLogger("serviceRefresh");
  HVU_LOG(log, kLevel, "userAction = %s, reprovisioning = %s", yesNo(userAction), yesNo(reprovisioning));

  TsStringSharedRef mainKey = fAccountId.empty() ? TsStringSharedRef() : copyMainConfigKey();
  TsDictionarySharedRef mainCfg = mainKey ? copyStoredMainConfig() : TsDictionarySharedRef();
  const bool hadMainCfg = static_cast<bool>(mainCfg);
  if (mainCfg) adjustLastNimbrelVersion(mainKey.get(), mainCfg.get());

  bool requested = reprovisioning;
  if (mainCfg && !reprovisioning && !fReprovisioningRequested) {
    const char* reason = nullptr;
    if (!matchCarrierBundle(mainCfg.get(), false)) {
      reason = "CB mismatch, reprovisioning required";
    } else if (!matchCarrierBundle(mainCfg.get(), true)) {
      reason = "Default bundle mismatch, reprovisioning required";
    } else if (fAuthenticationResponse && isAuthResponseChanged(*fAuthenticationResponse)) {
      reason = "Tokens or credentials mismatch, reprovisioning required";
    } else {
      TsTypeRef ver = TsDictionaryGetValueForKey(mainCfg.get(), kKeswoldVersionKey);
      if (TsGetTypeID(ver) != kTsTypeIDString || !validateSchemaVersion(static_cast<TsStringRef>(ver), true)) {
        reason = "Schema version changed - reprovisioning required";
      }
    }
    if (reason) {
      HVU_LOG(log, kLevel, "%s", reason);
      requested = true;
    }
  }
  if (requested && !fReprovisioningRequested) {
    fReprovisioningRequested = true;
    fImsCredentials.reset();
  }
  if (mainCfg) fAccountInvalidationNeeded = false;

  const bool signedIn = isNimbrelSignedIn();
  const Tribool allowed = isServiceAllowed();
  const bool switchOn = isSwitchOn(fDeviceStatus);
  const PhoneServicesControl::AccountStatus accountState =
      allowed == Tribool::kTrue && fOwner ? fOwner->validateAccountStatus(userAction || requested)
                                          : PhoneServicesControl::kAccountIncomplete;
  HVU_LOG(log, kLevel,
          "fServiceStatus:%s, isInGetPSASProcess:%s, fAwaitingGetProvisioning:%s, fAwaitingSetProvisioning:%s, "
          "serviceAllowed:%s, switchIsON:%s, Nimbrel:%s accountState:%s, accountId:%s, mainCfg:%s, "
          "fReprovisioningRequested:%s",
          asString(fServiceStatus), yesNo(fOwner && fOwner->isAwaitingGetPSAS()), yesNo(fAwaitingGetProvisioning),
          yesNo(fAwaitingSetProvisioning), tribool(allowed), yesNo(switchOn), signedIn ? "signed-in" : "signed-out",
          PhoneServicesControl::accountStatusName(accountState), fAccountId.empty() ? "missing" : fAccountId.c_str(),
          mainCfg ? "present" : "missing", yesNo(fReprovisioningRequested));

  if (allowed == Tribool::kTrue && !fAccountId.empty() && fAccountInvalidationForced &&
      canDisableSecondaryCredentials()) {
    HVU_LOG(log, kLevel, "credentials invalidation forced");
    invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
    fImsCredentials.reset();
  }

  auto outstanding = [this] { return fAwaitingGetProvisioning || fAwaitingSetProvisioning; };
  std::optional<bool> settle;
  const bool wantSetup =
      (accountState == PhoneServicesControl::kAccountGood && !mainCfg) ||
      (mainCfg && accountState != PhoneServicesControl::kAccountIncomplete && fReprovisioningRequested);
  if (signedIn && switchOn && allowed == Tribool::kTrue && !fAccountId.empty() && wantSetup && !outstanding()) {
    setupAccount();
    if (fAwaitingGetProvisioning) {
      settle = false;
    } else if (!fAwaitingSetProvisioning) {
      mainCfg = copyStoredMainConfig();
    }
  }
  if (!settle) settle = !outstanding();
  if (*settle || !switchOn || !signedIn) {
    const bool on = allowed == Tribool::kTrue && mainCfg && signedIn && switchOn &&
                    accountState != PhoneServicesControl::kAccountIncomplete && !fAccountId.empty();
    // An entitlement not known yet (for example before the controller's cache is loaded) says
    // nothing against the account: tearing it down would delete it from the cloud and the paired
    // devices only to make it again once the answer comes.
    const bool undecided = allowed == Tribool::kIndeterminate && switchOn && signedIn;
    if (!undecided) {
      if (!on && (fServiceStatus == kServiceStatusActive || mainCfg)) teardownAccount();
      setServiceStatus(on ? kServiceStatusActive : kServiceStatusDisabled);
      if (fServiceStatus == kServiceStatusActive && !hadMainCfg) showKeswoldOnSecondaryPopup();
    }
  }

  if (fOwner && !fOwner->isAwaitingGetPSAS() && !outstanding()) {
    fReprovisioningRequested = false;
    fOwner->setForceNotificationIfNeeded(PhoneServicesInterface::kServiceKeswold);
  }
  if (fOwner) fOwner->fireEventAboutCapability(PhoneServicesInterface::kServiceKeswold, userAction);
}

// ---- number and SIM

void KeswoldPrimaryControl::handlePhoneNumberAvailable(const std::shared_ptr<ZIVPhoneNumber>& number) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handlePhoneNumberAvailable");
  // An empty dial string names no account: it is no number.
  const std::string dial = number ? number->getDialString() : std::string();
  if (dial.empty()) {
    HVU_LOG(log, kLevel, "phone number is NOT PROVIDED!");
    return;
  }
  if (dial != fPhoneNumber) {
    HVU_LOG(log, kLevel, "phone number changed from: '%s' to '%s'", fPhoneNumber.c_str(), dial.c_str());
    if (!fPhoneNumber.empty()) {
      const std::string stars(112, '*');
      HVU_LOG(log, kLevel, "%s", stars.c_str());
      HVU_LOG(log, kLevel,
              "KESWOLD ACCOUNT IS GOING TO BE COMPLETELY RE-PROVISIONED because Phone Number has been changed for "
              "Subscriber ID");
      HVU_LOG(log, kLevel, "%s", stars.c_str());
      teardownAccount();
    }
    fPhoneNumber = dial;
  }
  const std::string account = sha1Hex(fPhoneNumber);
  if (account == fAccountId) {
    serviceRefresh(false, false);
    return;
  }
  HVU_LOG(log, kLevel, "account id was changed from '%s' to '%s'", fAccountId.c_str(), account.c_str());
  fAccountId = account;
  if (fCryptoService) fCryptoService->setActiveSecret(fAccountId);
  setDeviceStatus(restoreDeviceStatus());
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kLastAccountKey),
                                                hvu::ts::makeTsStringFromStdString(fAccountId).get());
  if (fAuthenticationResponse && isAuthResponseChanged(*fAuthenticationResponse)) {
    HVU_LOG(log, kLevel,
            "getAuthentication response changed and affect Keswold configuration. Re-provisioning requested, if "
            "applicable");
    serviceRefresh(false, true);
  } else {
    serviceRefresh(false, false);
  }
}

void KeswoldPrimaryControl::handleEntitlementUpdate(entitlements::EntitlementResult result) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handleEntitlementUpdate");
  HVU_LOG(log, kLevel, "Keswold Entitlement:%s", entitlements::asString(result));
  if (result == fEntitlementResultForKeswold) return;
  HVU_LOG(log, kLevel, "Keswold entitlement is changing from %s to %s",
          entitlements::asString(fEntitlementResultForKeswold), entitlements::asString(result));
  fEntitlementResultForKeswold = result;
  serviceRefresh(false, false);
}

void KeswoldPrimaryControl::handleSIMIsGone() {
  assertSynchronized();
  HVU_LOG(operationLogger("handleSIMIsGone"), kLevel, "Reference to account removed");
  fAccountId.clear();
  fPhoneNumber.clear();
  fCheckTokensOnce = true;
  serviceRefresh(false, false);
}

void KeswoldPrimaryControl::resetForNewSubscriber() {
  assertSynchronized();
  setServiceStatus(kServiceStatusDisabled);
  fAccountId.clear();
  fPhoneNumber.clear();
  cleanupAllAccounts(true);
  auto last = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR(kLastAccountKey)));
  std::optional<std::string> lastAccount;
  if (TsGetTypeID(last.get()) == kTsTypeIDString) lastAccount = std::string(view(last.get()));
  removeAccountRecords(lastAccount);
  setDeviceStatus(kDeviceStatusDefault);
  fAuthenticationResponse.reset();
  fProvisioningWebSheet.reset();
  fImsCredentials.reset();
  fAwaitingGetProvisioning = false;
  fAwaitingSetProvisioning = false;
  fAwaitingDisable = false;
  if (fOwner) fOwner->resetAccountStatusRequests();
  fCheckTokensOnce = true;
  fAccountInvalidationNeeded = true;
  fAccountInvalidationForced = false;
  ZIVPersistentProperties::instance()->remove(kAccountInvalidationForcedKey);
  serviceRefresh(false, false);
}

// ---- the notification

void KeswoldPrimaryControl::showKeswoldOnSecondaryPopup() {
  assertSynchronized();
  bool idle = false;
  if (!fPopupShown->compare_exchange_strong(idle, true)) return;  // one is shown
  hvu::StaticLogger log = operationLogger("showKeswoldOnSecondaryPopup");
  const bool wlan = quiddle::copyBool("wapi").value_or(false);
  TsStringSharedRef title = wlan ? localized("CALLING_AVAILABLE_ON_OTHER_DEVICES_TITLE_WLAN",
                                             "WLAN Calling for Other Devices")
                                 : localized("CALLING_AVAILABLE_ON_OTHER_DEVICES_TITLE_WIFI",
                                             "Wi-Fi Calling for Other Devices");
  TsStringSharedRef message =
      wlan ? localized("CALLING_AVAILABLE_ON_OTHER_DEVICES_MESSAGE_WLAN",
                       "WLAN Calling is now available for other devices on your Nimbrel account.")
           : localized("CALLING_AVAILABLE_ON_OTHER_DEVICES_MESSAGE_WIFI",
                       "Wi-Fi Calling is now available for other devices on your Nimbrel account.");
  TsStringSharedRef button = localized("OK", "OK");
  TsUserNotificationRef alert = createAlertNotification(0, title.get(), message.get(), button.get());
  if (!alert) {
    HVU_LOG(log, kLevel, "Could not create showKeswoldOnSecondaryPopup notification (1)");
    *fPopupShown = false;
    return;
  }
  // The source holds itself through `holder` until the answer came; the answer breaks the cycle.
  auto holder = std::make_shared<ts::RunLoopSourceRef>();
  std::shared_ptr<std::atomic<bool>> shown = fPopupShown;
  ts::RunLoopSourceRef source = TsUserNotificationCreateRunLoopSource(
      alert,
      [holder, shown](TsUserNotificationRef answered, TsOptionFlags) {
        ts::RunLoopSourceRef keep = std::move(*holder);
        TsUserNotificationCancel(answered);
        TsUserNotificationRelease(answered);  // invalidates the source
        *shown = false;
      },
      0);
  if (!source) {
    HVU_LOG(log, kLevel, "Could not create showKeswoldOnSecondaryPopup notification (2)");
    TsUserNotificationRelease(alert);
    *fPopupShown = false;
    return;
  }
  *holder = source;
  ts::RunLoop::main()->addSource(source);
  HVU_LOG(log, kLevel, "KeswoldOnSecondaryPopup notification shown");
}
