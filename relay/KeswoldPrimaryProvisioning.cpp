// The primary's relay provisioning: the cellular entitlement controller's answers and the records
// the secondaries write back. So far the authentication answer is checked against what the
// account was made with, and the records can force an invalidation; the provisioning answers are
// only announced.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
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

// The slot's configuration opened with its key; null when either is not data or it does not open.
hvu::ts::TsDictionarySharedRef openSlot(TsTypeRef slot, TsTypeRef key) {
  if (TsGetTypeID(slot) != kTsTypeIDData || TsGetTypeID(key) != kTsTypeIDData) return {};
  auto k = static_cast<TsDataRef>(key);
  const uint8_t* bytes = TsDataGetBytePtr(k);
  std::vector<uint8_t> secret = bytes ? std::vector<uint8_t>(bytes, bytes + TsDataGetLength(k)) : std::vector<uint8_t>();
  return hvu::ts::adoptCast<TsDictionaryRef>(decryptPropertyList(static_cast<TsDataRef>(slot), secret));
}

}  // namespace

// ---- what the stored records and keys say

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
          hvu::ts::TsDictionarySharedRef slot = openSlot(entry, TsArrayGetValueAtIndex(keys.get(), static_cast<TsIndex>(i)));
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
          openSlot(TsArrayGetValueAtIndex(slots, i), TsArrayGetValueAtIndex(keys.get(), i));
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
