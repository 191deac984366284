// Tokens, identifiers and account answers of the entitlements controller: the stored
// authentication token, service token, subscriber ID and unique identifier restored into the
// drivers, the authentication answers with the tokens they carry, the unique identifier and
// the push token, the phone-number request, the provisioning, location and push requests, and
// the subscription and usage status.

#include <string>

#include "Platform/libhvutil/Hex.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsUUID.h"
#include <boost/optional.hpp>

#include "Source/Base/ClientEventSink.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "Platform/Vemo/VemoJson.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "entitlements/SubscriberTransactionElement.h"
#include "entitlements/SubscriptionAndUsageStatus.h"
#include "ZIV/Modules/SMS/Source/NetworkNotification.h"
#include "ZIV/Modules/Subscriber/SubscriberServices.h"
#include "entitlements/CarrierEntitlementsController.h"

namespace entitlements {

namespace {

constexpr const char* kAuthenticationItem = "com.vorlane.wendmire.entitlements.authentication";
constexpr const char* kServiceTokensCacheKey = "kServiceTokensCacheKey";
constexpr const char* kSubscriberIdCacheKey = "kEntitlementsSubscriberIDCacheKey";
constexpr const char* kUniqueIdCacheKey = "kEntitlementsUniqueIDCacheKey";
constexpr int kStoreWait = 2;

// The bytes of `key` in the binary property-list dictionary `plist`; none when absent.
std::optional<std::vector<uint8_t>> dataOf(TsDataRef plist, const char* key) {
  if (!plist) return std::nullopt;
  std::string error;
  TsPropertyListRef list = TsPropertyListCreateWithData(plist, kTsPropertyListImmutable, nullptr, &error);
  if (!list) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  if (TsGetTypeID(list) == TsDictionaryGetTypeID()) {
    TsTypeRef value = TsDictionaryGetValueForKey(static_cast<TsDictionaryRef>(list), key);
    if (value && TsGetTypeID(value) == TsDataGetTypeID()) {
      auto data = static_cast<TsDataRef>(value);
      const uint8_t* bytes = TsDataGetBytePtr(data);
      out.emplace(bytes, bytes + TsDataGetLength(data));
    }
  }
  TsRelease(list);
  return out;
}


// The bytes of an even-length hex text; none for anything else.
std::optional<std::vector<uint8_t>> bytesOfHex(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::mutex& machineIdLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<uint8_t>& machineId() {
  static auto* id = new std::vector<uint8_t>;
  return *id;
}

}  // namespace

std::vector<uint8_t> copyDeviceMachineId() {
  std::lock_guard<std::mutex> held(machineIdLock());
  return machineId();
}

void setDeviceMachineIdForTesting(std::vector<uint8_t> id) {
  std::lock_guard<std::mutex> held(machineIdLock());
  machineId() = std::move(id);
}

CarrierEntitlementsController::AuthInfo CarrierEntitlementsController::copyAuthInfo() {
  AuthInfo info;
  hvu::ts::TsDataSharedRef identity;
  hvu::ts::TsDataSharedRef tokens;
  const int status = readCacheItem(kAuthenticationItem, identity, tokens);
  info.wait = status == kStoreWait;
  if (status != 0) return info;
  info.found = true;
  info.token = dataOf(tokens.get(), "kAuthTokenCacheKey");
  info.userToken = dataOf(tokens.get(), "kUserAuthTokenCacheKey");
  std::string error;
  auto describe = [&](TsDataRef data) {
    if (!data) return std::string("(null)");
    TsPropertyListRef list = TsPropertyListCreateWithData(data, kTsPropertyListImmutable, nullptr, &error);
    std::string text = maskedDescription(list);
    if (list) TsRelease(list);
    return text;
  };
  HVU_LOG_STREAM(fLogger, 40) << "Extracted auth info: " << describe(identity.get()) << " " << describe(tokens.get());
  return info;
}

std::optional<std::vector<uint8_t>> CarrierEntitlementsController::copyUserAuthToken() {
  return copyAuthInfo().userToken;
}

CarrierEntitlementsController::SaveResult CarrierEntitlementsController::saveAuthInfo_sync(
    const std::vector<uint8_t>& token, const std::vector<uint8_t>& userToken, const std::string& imsi,
    const std::string& iccid) {
  assertSynchronized();
  SaveResult result;
  AuthInfo stored = copyAuthInfo();
  if (stored.token && *stored.token == token) {
    HVU_LOG(fLogger, 40, "Current auth token is same");
    result.tokenChanged = false;
  }
  if (stored.userToken && *stored.userToken == userToken) {
    HVU_LOG(fLogger, 40, "Current user auth token is same");
    result.userTokenChanged = false;
  }
  auto identity = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto imsiText = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(imsi));
  auto iccidText = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(iccid));
  TsDictionarySetValue(identity.get(), TSSTR("imsi"), imsiText.get());
  TsDictionarySetValue(identity.get(), TSSTR("iccid"), iccidText.get());
  auto tokens = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  auto tokenData = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(token.data(), token.size()));
  auto userData = hvu::ts::TsDataSharedRef::adopt(TsDataCreate(userToken.data(), userToken.size()));
  TsDictionarySetValue(tokens.get(), TSSTR("kAuthTokenCacheKey"), tokenData.get());
  TsDictionarySetValue(tokens.get(), TSSTR("kUserAuthTokenCacheKey"), userData.get());
  std::string error;
  auto identityList =
      hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(identity.get(), kTsPropertyListBinaryFormat, &error));
  auto tokenList =
      hvu::ts::TsDataSharedRef::adopt(TsPropertyListCreateData(tokens.get(), kTsPropertyListBinaryFormat, &error));
  if (identityList && tokenList) {
    HVU_LOG_STREAM(fLogger, 40) << "Saving auth info: " << maskedDescription(identity.get()) << " "
                                << maskedDescription(tokens.get());
    result.saved = writeCacheItem(kAuthenticationItem, identityList.get(), tokenList.get());
  }
  return result;
}

void CarrierEntitlementsController::clearAuthDetails_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Clearing auth details from key chain");
  AuthInfo stored = copyAuthInfo();
  if (stored.found) {
    if (stored.token) HVU_LOG(fLogger, 40, "There is an auth token currently, clearing it off");
    if (stored.userToken) HVU_LOG(fLogger, 40, "There is a user auth token currently, clearing it off");
  } else {
    HVU_LOG(fLogger, 40, "No previous auth info, clearing everything");
  }
  clearCacheItem(kAuthenticationItem);
}

void CarrierEntitlementsController::handleAuthenticationResponse_sync(
    const std::optional<std::vector<uint8_t>>& token, const std::optional<std::vector<uint8_t>>& userToken,
    const std::optional<AuthenticationResponseData>& data) {
  assertSynchronized();
  std::vector<uint8_t> pass;
  if (token) {
    const std::vector<uint8_t> user = userToken.value_or(std::vector<uint8_t>());
    std::string imsi;
    std::string iccid;
    if (ZIVRadioModule* radio = getRadioModule()) {
      if (std::shared_ptr<SimModel> sim = radio->getSimModel()) {
        imsi = subscriber::copyImsi(*sim);
        iccid = subscriber::copyIccid(*sim);
      }
    }
    if (!imsi.empty() && !iccid.empty()) {
      SaveResult saved = saveAuthInfo_sync(*token, user, imsi, iccid);
      HVU_LOG_STREAM(fLogger, 40) << "Save token result: Saved: " << (saved.saved ? "true" : "false")
                                  << ", Auth token changed: " << (saved.tokenChanged ? "true" : "false")
                                  << ", User Auth token changed: " << (saved.userTokenChanged ? "true" : "false");
      HVU_LOG_STREAM(fLogger, 40) << "Token: got a token with " << token->size()
                                  << " bytes, AppAuthToken: got a token with " << user.size() << " bytes";
      if (saved.saved) pass = *token;
    } else {
      HVU_LOG_STREAM(fLogger, 80) << "UserAuthToken: got a token with " << token->size()
                                  << " bytes, but IMSI/ICCID are missing. Dropping token.";
      clearAuthDetails_sync();
    }
  } else {
    HVU_LOG_STREAM(fLogger, 40) << "Token Present: false App Token Present: " << (userToken ? "true" : "false");
    clearAuthDetails_sync();
  }
  if (fDriver) fDriver->setAuthenticationToken(pass);
  if (data.has_value() != fAuthResponseData.has_value() || (data && !(*data == *fAuthResponseData))) {
    HVU_LOG_STREAM(fLogger, 40) << "Auth response data is changing from " << toString(fAuthResponseData) << " to "
                                << toString(data);
    fAuthResponseData = data;
    boost::optional<AuthenticationResponseData> fired;
    if (data) fired = *data;
    pick(event::authentication_response_data, event::authentication_response_data_kw)(fired);
  }
  clientEventSink().sendEventToClients(kHvEventCarrierEntitlementsAuthTokenAvailable, vemo::dict(), vemo::object());
}

void CarrierEntitlementsController::handleSubscriptionAndUsageStatus_sync(const SubscriptionAndUsageStatus& status,
                                                                          int success) {
  assertSynchronized();
  std::shared_ptr<SimModel> sim;
  if (ZIVRadioModule* radio = getRadioModule()) sim = radio->getSimModel();
  if (sim) {
    fAccountInfo = std::make_shared<const SubscriptionAndUsageStatus>(status);
    {
      std::lock_guard<std::mutex> held(fMutex);
      fPublicAccountInfo = fAccountInfo;
    }
    hvu::ts::TsMutableDictionarySharedRef info = copyAccountInfoDictionary(status, subscriber::copyIccid(*sim));
    clientEventSink().sendEventToClients(kHvEventCarrierAccountInfoAvailable,
                                         vemo::dict(hvu::ts_to_vemo(info.get())), vemo::object());
  }
  if (fAccountInfoCallbacks.empty()) return;
  HVU_LOG_STREAM(fLogger, 40) << "callbacks size " << fAccountInfoCallbacks.size();
  std::shared_ptr<const SubscriptionAndUsageStatus> record = fAccountInfo;
  for (auto& [queue, callback] : fAccountInfoCallbacks) {
    queue->async([callback = std::move(callback), record, success] { callback(record, success); });
  }
  fAccountInfoCallbacks.clear();
}

void CarrierEntitlementsController::getSubscriptionAndUsageStatus(int flags) {
  auto self = shared_from_this();
  getQueue()->async([self, flags] { self->getSubscriptionAndUsageStatus_sync(flags); });
}

void CarrierEntitlementsController::getSubscriptionAndUsageStatus_sync(int flags) {
  assertSynchronized();
  if (flags == 0 || fSupportedEntitlements.contains(kEntitlementSubscriptionUsageStatus)) {
    std::shared_ptr<CommandDriver> driver = fDriver;
    if (fSecondaryDriver && fRadioSimMode.get() == RadioSimMode::kModeTwo) driver = fSecondaryDriver;
    if (driver) {
      HVU_LOG(fLogger, 40, "Querying subscription, usage status");
      driver->getSubscriptionAndUsageStatus(flags & 1, (flags >> 1) & 1, 0);
    }
    return;
  }
  HVU_LOG(fLogger, 40, "Subscription and usage status query is not supported");
  hvu::ts::TsMutableDictionarySharedRef info = copyAccountInfoNotSupported();
  clientEventSink().sendEventToClients(kHvEventCarrierAccountInfoAvailable, vemo::dict(hvu::ts_to_vemo(info.get())),
                                       vemo::object());
}

void CarrierEntitlementsController::addAccountInfoCallback(dispatch::QueueRef queue, AccountInfoCallback callback) {
  auto self = shared_from_this();
  getQueue()->async([self, queue, callback] { self->fAccountInfoCallbacks.emplace_back(queue, callback); });
}

std::shared_ptr<const SubscriptionAndUsageStatus> CarrierEntitlementsController::copyAccountInfo() {
  std::lock_guard<std::mutex> held(fMutex);
  return fPublicAccountInfo;
}

void CarrierEntitlementsController::setUpdatePushTokenAcknowledged_sync(bool acknowledged) {
  assertSynchronized();
  fUpdatePushTokenAcknowledged = acknowledged;
  HVU_LOG_STREAM(fLogger, 40) << "Setting update push token acknowledged: " << (acknowledged ? "true" : "false");
}



void CarrierEntitlementsController::restoreAuthenticationToken_sync() {
  assertSynchronized();
  AuthInfo stored = copyAuthInfo();
  if (stored.token) {
    HVU_LOG(fLogger, 40, "Found Auth Token");
    fDriver->setAuthenticationToken(*stored.token);
  } else if (stored.wait) {
    HVU_LOG(fLogger, 40, "Need to wait for token.");
    fDriver->setWaitForToken(true);
  } else {
    fDriver->setWaitForToken(false);
    HVU_LOG(fLogger, 40, "No auth token stored in keychain");
  }
}

void CarrierEntitlementsController::restoreServiceToken_sync() {
  assertSynchronized();
  std::string label;
  std::string token;
  const int status = readCacheStrings(kServiceTokensCacheKey, label, token);
  if (status == 0 && !token.empty()) {
    HVU_LOG(fLogger, 40, "Found Service Token ********");
    fDriver->setServiceToken(token);
  } else if (status == kStoreWait) {
    HVU_LOG(fLogger, 40, "Need to wait for service token");
    fDriver->setWaitForServiceToken(true);
  } else {
    fDriver->setWaitForServiceToken(false);
    HVU_LOG(fLogger, 40, "No service token stored in keychain");
  }
}

void CarrierEntitlementsController::restoreSubscriberId_sync() {
  assertSynchronized();
  std::string label;
  std::string id;
  const int status = readCacheStrings(kSubscriberIdCacheKey, label, id);
  if (status == 0 && !id.empty()) {
    HVU_LOG_STREAM(fLogger, 40) << "Found Subscriber ID " << id;
    fDriver->setSubscriberId(id);
  } else if (status == kStoreWait) {
    HVU_LOG(fLogger, 40, "Need to wait for Subscriber ID");
    fDriver->setWaitForSubscriberId(true);
  } else {
    fDriver->setWaitForSubscriberId(false);
    HVU_LOG(fLogger, 40, "No Subscriber ID stored in keychain");
  }
}

void CarrierEntitlementsController::setServiceToken(const std::string& token) {
  std::string label;
  std::string stored;
  if (readCacheStrings(kServiceTokensCacheKey, label, stored) == 0 && stored == token) return;
  HVU_LOG(fLogger, 40, "Setting service token [********]");
  writeCacheString(kServiceTokensCacheKey, "ServiceToken", token);
  auto self = shared_from_this();
  getQueue()->async([self] { self->reset(false, kSelfInitiated); });
}

void CarrierEntitlementsController::setSubscriberId(const std::string& subscriberId) {
  std::string label;
  std::string stored;
  if (readCacheStrings(kSubscriberIdCacheKey, label, stored) == 0 && stored == subscriberId) return;
  writeCacheString(kSubscriberIdCacheKey, "EntitlementsSubscriberID", subscriberId);
  auto self = shared_from_this();
  getQueue()->async([self] { self->reset(false, kSelfInitiated); });
}

void CarrierEntitlementsController::updateUniqueId_sync() {
  assertSynchronized();
  bool wait = false;
  if (fRealUniqueId.empty()) {
    std::string label;
    std::string stored;
    const int status = readCacheStrings(kUniqueIdCacheKey, label, stored);
    if (status == kStoreWait) {
      HVU_LOG(fLogger, 40, "Need to wait for Real Unique ID");
      wait = true;
    } else if (status == 0 && !stored.empty()) {
      fRealUniqueId = stored;
      HVU_LOG_STREAM(fLogger, 40) << "Found Real Unique ID" << fRealUniqueId;
    } else {
      auto uuid = hvu::ts::TsSharedRef<TsUUIDRef>::adopt(TsUUIDCreate());
      auto text = hvu::ts::TsStringSharedRef::adopt(TsUUIDCreateString(uuid.get()));
      fRealUniqueId = std::string(TsStringGetView(text.get()));
      HVU_LOG_STREAM(fLogger, 40) << "Generated new Real Unique ID " << fRealUniqueId;
      writeCacheString(kUniqueIdCacheKey, "entitlementsUniqueID", fRealUniqueId);
    }
  }
  std::string uniqueId;
  if (!wait && !fRealUniqueId.empty()) {
    if (isRelay()) {
      uniqueId = fRealUniqueId;
    } else if (SettingsResetServices* services = SettingsResetServices::bound(); services && services->usingOMADM()) {
      if (std::shared_ptr<SubscriberInterface> subscriber = getSubscriberInterface()) {
        uniqueId = subscriber::copyUniqueId(*subscriber);
      }
    } else if (fImei && !fImei->empty()) {
      uniqueId = *fImei;
      HVU_LOG_STREAM(fLogger, 40) << "Unique ID from BB is " << uniqueId;
    }
  }
  {
    std::lock_guard<std::mutex> held(fMutex);
    fPublicUniqueId = uniqueId;
  }
  if (uniqueId.empty()) return;
  if (fDriver) fDriver->setUniqueId(uniqueId, fRealUniqueId);
  if (fSecondaryDriver) fSecondaryDriver->setUniqueId(uniqueId, fRealUniqueId);
}

std::string CarrierEntitlementsController::getUniqueId() {
  std::string id;
  bool fetch = false;
  {
    std::lock_guard<std::mutex> held(fMutex);
    id = fPublicUniqueId;
    if (id.empty() && !fUniqueIdFetchPending) fetch = fUniqueIdFetchPending = true;
  }
  if (fetch) {
    auto self = shared_from_this();
    getQueue()->async([self] {
      self->updateUniqueId_sync();
      std::lock_guard<std::mutex> held(self->fMutex);
      self->fUniqueIdFetchPending = false;
    });
  }
  HVU_LOG_STREAM(fLogger, 40) << "Uniqueid: " << id;
  return id;
}

void CarrierEntitlementsController::sendPushTokenIfNeeded_sync() {
  assertSynchronized();
  if (!fSupportedEntitlements.contains(kEntitlementUpdatePushToken) || !fPushListener || fUpdatePushTokenAcknowledged) {
    return;
  }
  std::string token = fPushListener->getPushToken();
  if (!token.empty()) updatePushToken_sync(token);
}

void CarrierEntitlementsController::updatePushToken_sync(const std::string& token) {
  assertSynchronized();
  if (!fSupportedEntitlements.contains(kEntitlementUpdatePushToken)) {
    HVU_LOG(fLogger, 40, "UpdatePushToken is not supported");
    return;
  }
  fUpdatePushTokenAcknowledged = false;
  if (fDriver) fDriver->updatePushToken(token);
}

std::string CarrierEntitlementsController::getPhoneNumber(const std::string& nonceHex) {
  std::optional<std::vector<uint8_t>> nonce = bytesOfHex(nonceHex);
  if (!nonce) {
    HVU_LOG(fLogger, 80, "Phone number nonce is not hex, nothing sent");
    return {};
  }
  bool appended = false;
  if (!supportsMachineIdInPnr(getConfigSource(), getCarrierBundleDomain(1))) {
    HVU_LOG(fLogger, 40, "Entitlements protocol does not support Machine ID in PNR");
  } else {
    std::vector<uint8_t> id = copyDeviceMachineId();
    if (id.empty()) {
      HVU_LOG(fLogger, 40, "Failed to retrieve Machine ID");
    } else {
      nonce->insert(nonce->end(), id.begin(), id.end());
      appended = true;
    }
  }
  auto self = shared_from_this();
  std::vector<uint8_t> bytes = *nonce;
  getQueue()->async([self, bytes] { self->requestPhoneNumber_sync(bytes); });
  std::string sent = hvu::hexContiguous(nonce->data(), nonce->size());
  if (appended) {
    HVU_LOG_STREAM(fLogger, 40) << "Appended Machine ID to nonce: original " << nonceHex << ", final " << sent;
  }
  return sent;
}

void CarrierEntitlementsController::requestPhoneNumber_sync(const std::vector<uint8_t>& nonce) {
  assertSynchronized();
  if (!fDriver) {
    HVU_LOG(fLogger, 80, "Invalid driver");
    return;
  }
  if (!fSupportedEntitlements.contains(kEntitlementPhoneNumber)) {
    HVU_LOG(fLogger, 40, "Carrier does not support Phone Number entitlement");
    return;
  }
  std::string encoded = vemo::base64Encode(nonce);
  HVU_LOG(fLogger, 40, "Sending Phone Number entitlement request to driver");
  fPhoneNumber.clear();
  fPnrSignature.clear();
  publishPhoneNumber_sync();
  fDriver->getPhoneNumber(std::vector<uint8_t>(encoded.begin(), encoded.end()));
}

std::string CarrierEntitlementsController::getSubscriberId() {
  // The driver pointer is read on the queue; the driver's own getter waits for its queue.
  std::shared_ptr<CommandDriver> driver = executeSync([this] { return fDriver; });
  return driver ? driver->getEapIdentity() : std::string();
}

void CarrierEntitlementsController::getProvisioning(const EntitlementTypeSet& set) {
  auto self = shared_from_this();
  getQueue()->async([self, set] { self->getProvisioning_sync(set); });
}

void CarrierEntitlementsController::getProvisioning_sync(const EntitlementTypeSet& requested) {
  assertSynchronized();
  auto results = std::make_shared<GetProvisioningResults>();
  EntitlementTypeSet request = requested;
  auto answerAtOnce = [&](_EntitlementType type) {
    if (!results->records) results->records.emplace();
    (*results->records)[type] = ProvisioningResponseRecord();
  };
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!requested.contains(type)) continue;
    if (!fDriver) {
      answerAtOnce(type);
    } else if (type != kEntitlementKeswold) {
      HVU_LOG_STREAM(fLogger, 40) << "Ignoring " << asString(type) << " entitlement for 'get provisioning'";
      answerAtOnce(type);
      request.reset(static_cast<size_t>(type));
    }
  }
  if (!fDriver) {
    HVU_LOG(fLogger, 80, "no driver");
  } else if (request.any()) {
    fDriver->getProvisioning(request);
  }
  if (results->records) {
    pick(event::get_provisioning_update, event::get_provisioning_update_kw)(
        kRequestCanceled, std::shared_ptr<const GetProvisioningResults>(results));
  }
}

void CarrierEntitlementsController::setProvisioning(const SetProvisioningRequest& request) {
  auto self = shared_from_this();
  getQueue()->async([self, request] { self->setProvisioning_sync(request); });
}

void CarrierEntitlementsController::setProvisioning_sync(const SetProvisioningRequest& request) {
  assertSynchronized();
  auto results = std::make_shared<SetProvisioningResults>();
  SetProvisioningRequest remaining;
  auto answerAtOnce = [&](_EntitlementType type) {
    if (!results->certificates) results->certificates.emplace();
    (*results->certificates)[type] = CertificateProvisioningInfo();
  };
  for (const auto& [type, entry] : request) {
    if (!fDriver) {
      answerAtOnce(type);
    } else if (type != kEntitlementKeswold) {
      HVU_LOG_STREAM(fLogger, 40) << "Ignoring " << asString(type) << " entitlement for 'set provisioning'";
      answerAtOnce(type);
    } else {
      remaining.emplace(type, entry);
    }
  }
  if (!fDriver) {
    HVU_LOG(fLogger, 80, "no driver");
  } else if (!remaining.empty()) {
    fDriver->setProvisioning(remaining);
  }
  if (results->certificates) {
    pick(event::set_keswold_provisioning_update, event::set_keswold_provisioning_update_kw)(
        kRequestCanceled, std::shared_ptr<const SetProvisioningResults>(results));
  }
}

void CarrierEntitlementsController::getRegisteredLocationStatus(const RegisteredLocationStatusRequest& request,
                                                                const EntitlementTypeSet& alsoQuery) {
  HVU_LOG_STREAM(fLogger, 40) << "getRegisteredLocationStatus: " << request << ", " << alsoQuery;
  auto self = shared_from_this();
  getQueue()->async([self, request, alsoQuery] { self->getRegisteredLocationStatus_sync(request, alsoQuery); });
}

void CarrierEntitlementsController::getRegisteredLocationStatus_sync(const RegisteredLocationStatusRequest& request,
                                                                     const EntitlementTypeSet& alsoQuery) {
  assertSynchronized();
  if (fDriver) {
    fDriver->getRegisteredLocationStatus(request, alsoQuery);
    return;
  }
  HVU_LOG(fLogger, 80, "no driver");
  pick(event::registered_location_status_update, event::registered_location_status_update_kw)(
      kRequestCanceled, std::make_shared<const GetPSASResult>());
}

void CarrierEntitlementsController::enablePushNotification(const std::vector<PushTokenChange>& changes) {
  auto self = shared_from_this();
  getQueue()->async([self, changes] { self->enablePushNotification_sync(changes); });
}

void CarrierEntitlementsController::enablePushNotification_sync(const std::vector<PushTokenChange>& changes) {
  assertSynchronized();
  if (fDriver) {
    fDriver->enablePushNotification(changes);
    return;
  }
  HVU_LOG(fLogger, 80, "no driver");
  EnablePushNotificationResult result;
  result.request = changes;
  pick(event::enable_push_notification_result, event::enable_push_notification_result_kw)(kRequestCanceled, result);
}

void CarrierEntitlementsController::handleVoicemailPushNotification(const std::set<VVMNotificationType>& types,
                                                                   int timestamp, bool requiresEntitlements) {
  std::string names;
  for (VVMNotificationType type : types) names += (names.empty() ? "" : ", ") + getVVMNotificationName(type);
  HVU_LOG(fLogger, 40, "Voicemail push notification {%s} at %d, requires entitlements: %s", names.c_str(), timestamp,
          requiresEntitlements ? "true" : "false");
  auto self = shared_from_this();
  getQueue()->async([self, types, timestamp] { self->handleVoicemailPushNotification_sync(types, timestamp); });
}

void CarrierEntitlementsController::handleVoicemailPushNotification_sync(const std::set<VVMNotificationType>& types,
                                                                        int timestamp) {
  assertSynchronized();
  for (VVMNotificationType type : types) {
    if (type == kVVMNotificationUnknown) continue;
    const std::string name = getVVMNotificationShortName(type);
    NetworkNotification notification{std::string_view(name)};
    if (!MessageCenterModel::processVoiceMailNetworkNotification(notification, timestamp)) {
      HVU_LOG_STREAM(fLogger, 70) << "Failed to process VM notification " << name;
    }
  }
}

}  // namespace entitlements
