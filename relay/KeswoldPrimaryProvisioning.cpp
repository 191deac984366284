// The primary's relay provisioning: the cellular entitlement controller's answers and requests, the
// OMA-DM credential sets, and the records the secondaries write back. The authentication answer is
// checked against what the account was made with; every failure goes through the owner's
// entitlement request throttle.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DeviceManagement/DMManager.h"
#include "ZIV/Modules/Subscriber/SubscriberInterface.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementRequestActions.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "relay/KeswoldHelpers.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/KeswoldPrimaryHelpers.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesStorage.h"

using namespace keswold_primary;

namespace {

using hvu::ts::TsTypeSharedRef;

constexpr const char* kTokensTextPrefix = "[Service tokens : {";
constexpr const char* kTokensTextSuffix = "}]";

// A carrier setting that holds unless the carrier says false.
bool carrierFlag(const std::vector<std::string>& path) {
  std::shared_ptr<CarrierSettingsBase> settings = CarrierSettingsBase::getShared();
  if (!settings) return true;
  TsTypeSharedRef value =
      settings->CopyValueFromBundleForKeyHierarchyWithDefault(kCarrierSettingsCarrierDomain, path, {}, false);
  if (TsGetTypeID(value.get()) != kTsTypeIDBoolean) return true;
  return TsBooleanGetValue(static_cast<TsBooleanRef>(value.get()));
}

bool primaryGetsProvisioningInformation() { return carrierFlag({"PrimaryDeviceGetsProvisioningInformation"}); }

// The tokens' text form with every token written as the mask; a text of another form is masked whole.
std::string maskedTokensText(const std::string& text) {
  const std::string prefix = kTokensTextPrefix;
  const std::string suffix = kTokensTextSuffix;
  if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return text == "[Service tokens : --]" ? text : std::string("********");
  }
  const std::string body = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  std::string out = prefix;
  for (size_t at = body.find(", "); at != std::string::npos; at = body.find(", ", at + 2)) out += "********, ";
  return out + suffix;
}

const std::vector<std::string>& tokensOf(const entitlements::AuthenticationResponseData& response) {
  static const std::vector<std::string> none;
  return response.serviceTokens ? *response.serviceTokens : none;
}

TsArrayRef asArray(TsTypeRef v) { return TsGetTypeID(v) == kTsTypeIDArray ? static_cast<TsArrayRef>(v) : nullptr; }

}  // namespace

// ---- what the stored records and keys say

hvu::ts::TsDictionarySharedRef KeswoldPrimaryControl::openSlotConfig(TsTypeRef slot, TsTypeRef key) {
  if (TsGetTypeID(slot) != kTsTypeIDData || TsGetTypeID(key) != kTsTypeIDData) return {};
  auto k = static_cast<TsDataRef>(key);
  const uint8_t* bytes = TsDataGetBytePtr(k);
  std::vector<uint8_t> secret = bytes ? std::vector<uint8_t>(bytes, bytes + TsDataGetLength(k)) : std::vector<uint8_t>();
  return hvu::ts::adoptCast<TsDictionaryRef>(decryptPropertyList(static_cast<TsDataRef>(slot), secret));
}

hvu::ts::TsDictionarySharedRef KeswoldPrimaryControl::copyStoredMainConfig() {
  hvu::ts::TsStringSharedRef key = copyMainConfigKey();
  if (!key) return {};
  return hvu::ts::adoptCast<TsDictionaryRef>(PhoneServicesStorage::getInstance()->copyValue(key.get(), true));
}

hvu::ts::TsArraySharedRef KeswoldPrimaryControl::copyStoredSlotKeys() {
  hvu::ts::TsStringSharedRef key = copyRecordKey(TSSTR(kLocalKeysKeyPrefix));
  if (!key) return {};
  return hvu::ts::adoptCast<TsArrayRef>(PhoneServicesStorage::getInstance()->copyValue(key.get(), true));
}

void KeswoldPrimaryControl::forceAccountInvalidation() {
  assertSynchronized();
  fAccountInvalidationForced = true;
  ZIVPersistentProperties::instance()->setPersistentHexByte(kAccountInvalidationForcedKey, 1);
}

bool KeswoldPrimaryControl::primaryGetsProvisioning() { return primaryGetsProvisioningInformation(); }

bool KeswoldPrimaryControl::canDisableSecondaryCredentials() {
  return carrierFlag({"CarrierEntitlements", "DisableSecondaryCredentials"});
}

// ---- the authentication answer

void KeswoldPrimaryControl::handleAuthenticationResponse(
    const boost::optional<entitlements::AuthenticationResponseData>& data) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handleAuthenticationResponse");
  HVU_LOG(log, kLevel,
          "================================ Evaluating Authentication Response ================================");
  if (!data) {
    HVU_LOG(log, kLevel, "no real authentication response data provided");
    return;
  }
  if (tokensOf(*data).empty()) {
    HVU_LOG(log, kLevel, "no Tokens in authentication response data provided");
    return;
  }
  if (!data->subscriberIds || data->subscriberIds->empty()) {
    HVU_LOG(log, kLevel, "no SubscriberIds in authentication response data provided");
  }
  const bool changed = isAuthResponseChanged(*data);
  fAuthenticationResponse = *data;
  if (changed) {
    HVU_LOG(log, kLevel,
            "getAuthentication response changed and affect Keswold configuration. Re-provisioning requested, if "
            "applicable");
    serviceRefresh(false, true);
  } else {
    HVU_LOG(log, kLevel, "No valuable changes in Authentication response detected");
  }
}

bool KeswoldPrimaryControl::isAuthResponseChanged(const entitlements::AuthenticationResponseData& response) {
  assertSynchronized();
  if (fAccountId.empty()) return false;
  hvu::StaticLogger log = operationLogger("isAuthResponseChanged");
  std::shared_ptr<PhoneServicesStorage> storage = PhoneServicesStorage::getInstance();
  hvu::ts::TsStringSharedRef authKey = copyRecordKey(TSSTR(kLocalAuthKeyPrefix));
  auto stored = TsTypeSharedRef::adopt(storage->copyValue(authKey.get(), true));
  std::optional<std::string> old;
  if (TsGetTypeID(stored.get()) == kTsTypeIDString) old = std::string(view(stored.get()));
  const std::string fresh = entitlements::serviceTokensToString(response);
  HVU_LOG(log, 20, "old auth set: %s", old ? maskedTokensText(*old).c_str() : "(null)");
  HVU_LOG(log, 20, "new auth set: %s", maskedTokensText(fresh).c_str());

  bool result = false;
  if (old && *old != fresh) {
    HVU_LOG(log, kLevel, "getAuthentication response mismatch with stored copy");
    result = true;
  } else if (hvu::ts::TsDictionarySharedRef main = copyStoredMainConfig()) {
    const std::vector<std::string>& tokens = tokensOf(response);
    if (primaryGetsProvisioningInformation()) {
      if (response.serviceTokens) {
        TsArrayRef slots = asArray(TsDictionaryGetValueForKey(main.get(), kKeswoldCfgSlots));
        hvu::ts::TsArraySharedRef keys = copyStoredSlotKeys();
        const size_t slotCount = slots ? static_cast<size_t>(TsArrayGetCount(slots)) : 0;
        const size_t keyCount = keys ? static_cast<size_t>(TsArrayGetCount(keys.get())) : 0;
        if (!slots || !keys || tokens.size() < slotCount || keyCount < slotCount) {
          HVU_LOG(log, kLevel, "too many slots in config, tokens:%zu ? slots:%zu ? slot keys:%zu", tokens.size(),
                  slotCount, keyCount);
          result = true;
        }
        for (size_t i = 0; !result && i < slotCount; ++i) {
          TsTypeRef entry = TsArrayGetValueAtIndex(slots, static_cast<TsIndex>(i));
          if (TsGetTypeID(entry) != kTsTypeIDData) {
            HVU_LOG(log, kLevel, "keswold config for slot %zu is of incorrect format", i);
            result = true;
            break;
          }
          hvu::ts::TsDictionarySharedRef slot = KeswoldPrimaryControl::openSlotConfig(entry, TsArrayGetValueAtIndex(keys.get(), static_cast<TsIndex>(i)));
          if (!slot) {
            HVU_LOG(log, kLevel, "keswold config for slot %zu is incomplete", i);
            result = true;
            break;
          }
          TsTypeRef token = TsDictionaryGetValueForKey(slot.get(), "token");
          if (TsGetTypeID(token) != kTsTypeIDString || view(token) != tokens[i]) {
            HVU_LOG(log, kLevel, "token for slot %zu doesn't match", i);
            result = true;
          }
        }
      }
    } else {
      TsTypeRef master = TsDictionaryGetValueForKey(main.get(), kKeswoldMasterToken);
      const bool matches = TsGetTypeID(master) == kTsTypeIDString ? !tokens.empty() && tokens[0] == view(master)
                                                                  : tokens.empty();
      if (!matches) {
        HVU_LOG(log, kLevel, "master token is not equal");
        result = true;
      }
    }
  }

  if (fCheckTokensOnce) {
    fCheckTokensOnce = false;
    if (result) {
      if (canDisableSecondaryCredentials()) {
        HVU_LOG(log, kLevel, "Detected suspicious change of tokens - invoke reprovisioning for security reasons");
        forceAccountInvalidation();
      } else {
        HVU_LOG(log, kLevel, "Detected suspicious change of tokens - setProvisioning(disable) not supported - skipped");
      }
    }
  }
  if (!fAccountInvalidationForced && (result || !old)) {
    HVU_LOG(log, kLevel, "put new credentials set in cache");
    storage->setValue(authKey.get(), hvu::ts::makeTsStringFromStdString(fresh).get(), true);
  }
  return result;
}

void KeswoldPrimaryControl::handleRestoredFromBackup() {
  assertSynchronized();
  HVU_LOG(operationLogger("handleRestoredFromBackup"), kLevel, "credentials are going to be invalidated");
  forceAccountInvalidation();
  serviceRefresh(false, false);
}

// ---- the provisioning answers

namespace {

// What both answers share after their banner; true for a success to evaluate.
template <typename Results>
bool evaluateAnswer(PSThrottlingEntitlements& throttling, const hvu::StaticLogger& log, entitlements::EventCause cause,
                    const Results* results) {
  const std::optional<int32_t> answered = keswold::answeredStatus(throttling, log, kLevel, cause, results);
  if (!answered) return false;
  const int32_t status = *answered;
  if (status == entitlements::kStatusSuccess) return true;
  keswold::reportFailureStatus(throttling, log, kLevel, status);
  return false;
}

std::shared_ptr<entitlements::CarrierEntitlementsControllerCell> cellular() {
  return entitlements::CarrierEntitlementsControllerCell::getInstance();
}

}  // namespace

void KeswoldPrimaryControl::handleGetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::GetProvisioningResults> results) {
  assertSynchronized();
  if (cause == entitlements::kAttemptFailed) return;  // another attempt follows
  hvu::StaticLogger log = operationLogger("handleGetProvisioning");
  HVU_LOG(log, kLevel,
          "================================ Evaluating Get Provisiong Data Update ==(cause:%s)"
          "==============================",
          entitlements::asString(cause));
  fAwaitingGetProvisioning = false;
  if (fOwner && evaluateAnswer(fOwner->throttling_sync(), log, cause, results.get())) {
    PSThrottlingEntitlements& throttling = fOwner->throttling_sync();
    const entitlements::ProvisioningResponseRecord* record = nullptr;
    if (results->records) {
      auto found = results->records->find(entitlements::kEntitlementKeswold);
      if (found != results->records->end()) record = &found->second;
    }
    if (!record) {
      throttling.reportFailure(false);
      throttling.scheduleRetryWithRefresh();
    } else {
      throttling.reset();
      if (isServiceSupported() == Tribool::kTrue) {
        if (record->serviceManagement) {
          fProvisioningWebSheet = WebSheet{record->serviceManagement->first, record->serviceManagement->second};
        } else {
          fProvisioningWebSheet.reset();
        }
      }
      if (isServiceAllowed() == Tribool::kTrue) {
        if (record->credentials && !record->credentials->empty()) {
          fImsCredentials = std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>(*record->credentials);
          HVU_LOG(log, kLevel, "got %zu set(s) of IMS credentials for secondary devices", fImsCredentials->size());
        } else if (!primaryGetsProvisioningInformation()) {
          fImsCredentials = std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>();
        } else if (usingOMADM()) {
          fImsCredentials.reset();
          std::shared_ptr<OmadmVoWiFiCredentialsList> sets = DMManager::copyOMADMVoWiFiCredentials();
          if (sets && !sets->empty()) fImsCredentials = filloutImsCredentialFromOMADM(*sets);
          if (!fImsCredentials || fImsCredentials->empty()) {
            HVU_LOG(log, kLevel, "cannot create IMS credentials: either OMA or getAuthentication are not complete");
            fImsCredentials.reset();
          } else {
            HVU_LOG(log, kLevel, "got %zu set(s) of IMS credentials for secondary from OMADM", fImsCredentials->size());
          }
        } else {
          HVU_LOG(log, kLevel,
                  "No IMS credentials attached to getProvisioning - incorrect response, temporary failure, need to "
                  "retry");
          throttling.reportFailure(false);
          throttling.scheduleRetryWithRefresh();
        }
      }
    }
  }
  serviceRefresh(false, false);
}

void KeswoldPrimaryControl::handleSetProvisioning(entitlements::EventCause cause,
                                                  std::shared_ptr<const entitlements::SetProvisioningResults> results) {
  assertSynchronized();
  if (cause == entitlements::kAttemptFailed) return;
  hvu::StaticLogger log = operationLogger("handleSetProvisioning");
  HVU_LOG(log, kLevel,
          "================================ Evaluating Set Provisiong Data Update ==(cause:%s)"
          "==============================",
          entitlements::asString(cause));
  fAwaitingSetProvisioning = false;
  fAwaitingDisable = false;
  if (fOwner && evaluateAnswer(fOwner->throttling_sync(), log, cause, results.get())) {
    fOwner->throttling_sync().reset();
    fAccountInvalidationNeeded = false;
    fAccountInvalidationForced = false;
    ZIVPersistentProperties::instance()->remove(kAccountInvalidationForcedKey);
    if (fAuthenticationResponse && !fAccountId.empty()) {
      HVU_LOG(log, kLevel, "put new credentials set in cache");
      hvu::ts::TsStringSharedRef key = copyRecordKey(TSSTR(kLocalAuthKeyPrefix));
      PhoneServicesStorage::getInstance()->setValue(
          key.get(), hvu::ts::makeTsStringFromStdString(entitlements::serviceTokensToString(*fAuthenticationResponse)).get(),
          true);
    }
  }
  serviceRefresh(false, false);
}

void KeswoldPrimaryControl::handleOmadmComplete() {
  assertSynchronized();
  bool reprovision = true;
  if (fImsCredentials && usingOMADM()) {
    std::shared_ptr<OmadmVoWiFiCredentialsList> sets = DMManager::copyOMADMVoWiFiCredentials();
    if (sets && !sets->empty()) {
      auto fresh = filloutImsCredentialFromOMADM(*sets);
      if (fresh && !fresh->empty()) reprovision = *fresh != *fImsCredentials;
    }
  }
  HVU_LOG(operationLogger("handleOmadmComplete"), kLevel, "do Keswold %s since OMADM update",
          reprovision ? "reprovisioning" : "check (no OMA changes detected)");
  serviceRefresh(false, reprovision);
}

std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>> KeswoldPrimaryControl::filloutImsCredentialFromOMADM(
    const OmadmVoWiFiCredentialsList& sets) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("filloutImsCredentialFromOMADM");
  if (!fAuthenticationResponse || !fAuthenticationResponse->serviceTokens) {
    HVU_LOG(log, kLevel, "No getAuthentication response found - bail out");
    return nullptr;
  }
  std::optional<std::string> sipUri;
  std::optional<std::string> pcscf;
  std::string imsi;
  if (std::shared_ptr<SubscriberInterface> sim = getSubscriberInterface()) {
    if (subscriber::ImsInfoRef info = subscriber::copyImsInfo(*sim, 0, 0, 0, 0)) {
      if (!info->domain.empty()) sipUri = info->domain;
      if (!info->proxies.empty()) pcscf = info->proxies.front();
    }
    imsi = subscriber::copyImsi(*sim);
  } else {
    HVU_LOG(log, kLevel, "no subscriber interface - the SIM's IMS values are left out");
  }
  entitlements::AuthenticationResponseData& held = *fAuthenticationResponse;
  held.subscriberIds = std::vector<std::string>();
  held.msChap = std::vector<entitlements::MSChapCredentials>();
  auto credentials = std::make_shared<std::vector<entitlements::KeswoldIMSCredential>>();
  const size_t n = std::min(held.serviceTokens->size(), sets.size());
  for (size_t i = 0; i < n; ++i) {
    if (!sets[i]) continue;
    const std::string* f = sets[i]->fields;
    held.subscriberIds->push_back(f[0]);
    held.msChap->push_back({f[0], f[1]});
    entitlements::KeswoldIMSCredential c;
    c.sipRegistrationUri = sipUri;
    c.sipUsername = f[2];
    c.sipPassword = f[3];
    c.imsi = imsi;
    c.publicIdentity = f[4];
    c.proxyAddress = pcscf;
    credentials->push_back(std::move(c));
  }
  return credentials;
}

void KeswoldPrimaryControl::askForOmadmRefresh() {
  assertSynchronized();
  if (fOmadmRefreshAsked) return;
  fOmadmRefreshAsked = true;
  HVU_LOG(operationLogger("askForOmadmRefresh"), kLevel, "Asking for OMADM refresh");
  DMManager::instance().startDMSession(false, true);
}

// ---- the requests

void KeswoldPrimaryControl::requestGetProvisioning(bool outstanding) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("setupAccount");
  if (outstanding) {
    HVU_LOG(log, kLevel, "getProvisioning call in progress");
    return;
  }
  if (!fOwner) return;
  PSThrottlingEntitlements& throttling = fOwner->throttling_sync();
  if (throttling.canRequest()) {
    HVU_LOG(log, kLevel, "================================ Call Get Provisiong Data Update ================================");
    cellular()->getProvisioning(entitlements::EntitlementTypeSet().add(entitlements::kEntitlementKeswold));
    fAwaitingGetProvisioning = true;
  } else {
    HVU_LOG(log, kLevel, "Request throttled, scheduling service refresh");
    throttling.scheduleRetryWithRefresh();
  }
}

void KeswoldPrimaryControl::setupAccount() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("setupAccount");
  if (!getDeviceId()) {
    HVU_LOG(log, kLevel, "Device ID still not available - bailout");
    return;
  }
  if ((fAccountInvalidationNeeded || fAccountInvalidationForced) && canDisableSecondaryCredentials()) {
    HVU_LOG(log, kLevel, "account invalidation required - defer Keswold configuration");
    invalidateIMSCredentials(std::nullopt, std::nullopt, std::nullopt);
    fImsCredentials.reset();
    return;
  }
  if (fImsCredentials) {
    tryCreateKeswoldAccount(fImsCredentials);
    return;
  }
  requestGetProvisioning(fAwaitingGetProvisioning || fAwaitingSetProvisioning);
}

void KeswoldPrimaryControl::tryCreateKeswoldAccount(
    const std::shared_ptr<std::vector<entitlements::KeswoldIMSCredential>>& credentials) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("tryCreateKeswoldAccount");
  if (!fAuthenticationResponse) {
    HVU_LOG(log, kLevel, "called while Authentication response is not present - no go");
  } else if (!fAuthenticationResponse->serviceTokens) {
    HVU_LOG(log, kLevel, "called while Authentication don't have service tokens - no go");
  } else {
    createKeswoldAccount(credentials);
  }
}

bool KeswoldPrimaryControl::requestProvisioningURL() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("requestProvisioningURL");
  HVU_LOG(log, kLevel, "%s", "");
  if (fAccountId.empty() || !getDeviceId()) {
    HVU_LOG(log, kLevel, "Account ID or Device ID still not available - bailout");
    return false;
  }
  requestGetProvisioning(fAwaitingGetProvisioning);
  return true;
}

bool KeswoldPrimaryControl::requestProvisioningURLIfNeeded() {
  assertSynchronized();
  if (fEntitlementResultForKeswold != entitlements::kEntitlementResultForbidden) return false;
  return requestProvisioningURL();
}

void KeswoldPrimaryControl::invalidateIMSCredentials(const std::optional<std::string>& username,
                                                     const std::optional<std::string>& impu,
                                                     const std::optional<std::string>& imsi) {
  assertSynchronized();
  if (fAwaitingSetProvisioning && fAwaitingDisable) return;
  if (!fOwner) return;
  hvu::StaticLogger log = operationLogger("invalidateIMSCredentials");
  PSThrottlingEntitlements& throttling = fOwner->throttling_sync();
  if (!throttling.canRequest()) {
    forceAccountInvalidation();
    HVU_LOG(log, kLevel, "Request throttled, scheduling service refresh");
    throttling.scheduleRetryWithRefresh();
    return;
  }
  HVU_LOG(log, kLevel, "================================ Call Set Provisiong (to disable) ================================");
  entitlements::SetProvisioningEntry entry;
  if (username && impu) {
    entry.credential.sipUsername = *username;
    entry.credential.publicIdentity = *impu;
    if (imsi) entry.credential.imsi = *imsi;
  } else {
    // Without both names every credential of the account is disabled.
    fAwaitingDisable = true;
  }
  entitlements::SetProvisioningRequest request;
  request[entitlements::kEntitlementKeswold] = entry;
  cellular()->setProvisioning(request);
  fAwaitingSetProvisioning = true;
}

bool KeswoldPrimaryControl::absorbNimbrelMainConfigUpdate(TsStringRef key, TsDictionaryRef, TsDictionaryRef) {
  assertSynchronized();
  const std::string account = accountFromMainConfigKey(key);
  if (fAccountId.empty() || account != fAccountId) return false;
  HVU_LOG(operationLogger("absorbNimbrelMainConfigUpdate"), kLevel, "received Nimbrel info on my account:'%s'",
          account.c_str());
  forceAccountInvalidation();
  return true;
}

bool KeswoldPrimaryControl::absorbNimbrelDeviceConfigUpdate(TsStringRef, TsDictionaryRef record, TsDictionaryRef) {
  assertSynchronized();
  if (!record || fAccountId.empty()) return false;
  if (view(TsDictionaryGetValueForKey(record, kKeswoldDeviceAccount)) != fAccountId) return false;
  TsTypeRef expired = TsDictionaryGetValueForKey(record, kKeswoldDeviceLastExpiredToken);
  if (TsGetTypeID(expired) != kTsTypeIDString) return false;
  const std::string token(view(expired));
  hvu::ts::TsDictionarySharedRef main = copyStoredMainConfig();
  if (!main) return false;
  bool found = false;
  if (primaryGetsProvisioningInformation()) {
    TsArrayRef slots = asArray(TsDictionaryGetValueForKey(main.get(), kKeswoldCfgSlots));
    hvu::ts::TsArraySharedRef keys = copyStoredSlotKeys();
    const TsIndex count = slots && keys ? std::min(TsArrayGetCount(slots), TsArrayGetCount(keys.get())) : 0;
    for (TsIndex i = 0; !found && i < count; ++i) {
      hvu::ts::TsDictionarySharedRef slot =
          KeswoldPrimaryControl::openSlotConfig(TsArrayGetValueAtIndex(slots, i), TsArrayGetValueAtIndex(keys.get(), i));
      found = slot && view(TsDictionaryGetValueForKey(slot.get(), "token")) == token;
    }
  } else {
    TsTypeRef master = TsDictionaryGetValueForKey(main.get(), kKeswoldMasterToken);
    found = TsGetTypeID(master) == kTsTypeIDString && view(master) == token;
  }
  if (!found) return false;
  if (fAuthenticationResponse) {
    const std::vector<std::string>& tokens = tokensOf(*fAuthenticationResponse);
    if (!tokens.empty() && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) return false;
  }
  // The token is a credential: its value stays out of the log.
  HVU_LOG(operationLogger("absorbNimbrelDeviceConfigUpdate"), kLevel, "Request to refresh token %s", "********");
  return true;
}
