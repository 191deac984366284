// The entitlements controller's items in the credential store: the settled client-visible
// results and the phone-number signature record, with their in-memory copies.

#include <string>

#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/PreferenceHelpers.h"
#include "ZIV/Modules/Data/Includes/PhoneNumberRegistrationNotification.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "entitlements/EntitlementTypes.h"
#include "entitlements/PnrSignature.h"

namespace entitlements {

namespace {

using hvu::ts::TsDataSharedRef;
using hvu::ts::TsDictionarySharedRef;

constexpr const char* kEntitlementCacheKey = "kEntitlementCacheKey";
constexpr const char* kSignatureCacheKey = "kSignatureCacheKey";
constexpr _EntitlementType kClientVisible[] = {kEntitlementVistacall, kEntitlementTethering, kEntitlementAgent,
                                               kEntitlementVoWiFi, kEntitlementKeswold};

bool unsettled(EntitlementResult r) {
  return r != kEntitlementResultForbidden && r != kEntitlementResultAllowed && r != kEntitlementResultProvisioning &&
         r != kEntitlementResultIncompatible;
}

hvu::ts::TsStringSharedRef tsString(const std::string& text) {
  return hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithStdString(text));
}

// The dictionary of a binary (or any) property list, or null.
TsDictionarySharedRef parseDictionary(TsDataRef data) {
  if (!data) return {};
  std::string error;
  TsPropertyListRef plist = TsPropertyListCreateWithData(data, kTsPropertyListImmutable, nullptr, &error);
  if (!plist) return {};
  if (TsGetTypeID(plist) != TsDictionaryGetTypeID()) {
    TsRelease(plist);
    return {};
  }
  return TsDictionarySharedRef::adopt(static_cast<TsDictionaryRef>(plist));
}

}  // namespace

int CarrierEntitlementsController::readCacheItem(const char* name, TsDataSharedRef& generic, TsDataSharedRef& value) {
  return readKeychainCache(tsString(itemName(name)).get(), generic, value);
}

bool CarrierEntitlementsController::writeCacheItem(const char* name, TsDataRef generic, TsDataRef value) {
  return writeKeychainCache(tsString(itemName(name)).get(), generic, value);
}

int CarrierEntitlementsController::readCacheStrings(const char* name, std::string& generic, std::string& value) {
  return readKeychainCacheString(tsString(itemName(name)).get(), generic, value);
}

bool CarrierEntitlementsController::writeCacheString(const char* name, const std::string& generic,
                                                     const std::string& value) {
  return writeKeychainCacheString(tsString(itemName(name)).get(), generic, value);
}

bool CarrierEntitlementsController::clearCacheItem(const char* name) {
  return clearKeychainCache(tsString(itemName(name)).get());
}

EntitlementResult CarrierEntitlementsController::readCachedResult(TsDictionaryRef cache, _EntitlementType type) {
  const char* key = getClientKeyForEntitlementType(type);
  if (!cache || !key) return kEntitlementResultUnknown;
  TsTypeRef value = TsDictionaryGetValue(cache, TsStringGetConstant(key));
  if (!value || TsGetTypeID(value) != TsStringGetTypeID()) return kEntitlementResultUnknown;
  std::string_view text = TsStringGetView(static_cast<TsStringRef>(value));
  for (EntitlementResult r : {kEntitlementResultAllowed, kEntitlementResultForbidden, kEntitlementResultProvisioning,
                              kEntitlementResultIncompatible}) {
    if (text == GetCarrierEntitlementResultString(r)) return r;
  }
  return kEntitlementResultUnknown;
}

TsDictionarySharedRef CarrierEntitlementsController::loadCachedEntitlements_sync() {
  assertSynchronized();
  TsDataSharedRef generic;
  TsDataSharedRef value;
  if (readCacheItem(kEntitlementCacheKey, generic, value) != 0) {
    HVU_LOG(fLogger, 40, "Unable to retrieve cached entitlements ALL");
    return {};
  }
  TsDictionarySharedRef dict = parseDictionary(generic.get());
  if (dict) {
    std::lock_guard<std::mutex> held(fMutex);
    fCachedEntitlements = dict;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Retrieved cached entitlements ALL: dictPresent=" << (dict ? "true" : "false");
  return dict;
}

void CarrierEntitlementsController::scheduleCacheLoad() {
  {
    std::lock_guard<std::mutex> held(fMutex);
    if (fCacheLoadPending) return;
    fCacheLoadPending = true;
  }
  std::shared_ptr<CarrierEntitlementsController> self = shared_from_this();
  getQueue()->async([self] {
    self->loadCachedEntitlements_sync();
    std::lock_guard<std::mutex> held(self->fMutex);
    self->fCacheLoadPending = false;
  });
}

void CarrierEntitlementsController::saveCachedEntitlements_sync() {
  assertSynchronized();
  auto dict = hvu::ts::TsSharedRef<TsMutableDictionaryRef>::adopt(TsDictionaryCreateMutable());
  for (_EntitlementType type : kClientVisible) {
    if (!fSupportedEntitlements.contains(type)) continue;
    EntitlementResult result = fResults.getResult(type);
    if (unsettled(result)) result = getCachedEntitlement_sync(type);
    if (unsettled(result)) {
      HVU_LOG_STREAM(fLogger, 40) << asString(type) << " is " << asString(result) << " after reading cache, skipping";
      continue;
    }
    HVU_LOG_STREAM(fLogger, 40) << "Saving result for " << asString(type) << " with " << asString(result)
                                << " to cache";
    TsDictionarySetValue(dict.get(), TsStringGetConstant(getClientKeyForEntitlementType(type)),
                         TsStringGetConstant(GetCarrierEntitlementResultString(result)));
  }
  std::string text;
  TsDictionaryApply(dict.get(), [&](TsStringRef key, TsTypeRef value) {
    text += std::string(TsStringGetView(key)) + " = " +
            std::string(TsStringGetView(static_cast<TsStringRef>(value))) + "; ";
  });
  HVU_LOG_STREAM(fLogger, 40) << "Caching entitlements {" << text << "}";
  std::string error;
  TsDataSharedRef plist = TsDataSharedRef::adopt(TsPropertyListCreateData(dict.get(), kTsPropertyListBinaryFormat, &error));
  TsDataSharedRef empty = TsDataSharedRef::adopt(TsDataCreate(nullptr, 0));
  if (!plist || !empty) {
    HVU_LOG(fLogger, 80, "Unable to serialize cached entitlements");
    return;
  }
  {
    std::lock_guard<std::mutex> held(fMutex);
    fCachedEntitlements = TsDictionarySharedRef(dict.get());
  }
  writeCacheItem(kEntitlementCacheKey, plist.get(), empty.get());
}

void CarrierEntitlementsController::clearCachedEntitlements_sync() {
  assertSynchronized();
  {
    std::lock_guard<std::mutex> held(fMutex);
    fCachedEntitlements = {};
  }
  clearCacheItem(kEntitlementCacheKey);
}

EntitlementResult CarrierEntitlementsController::getCachedResult(_EntitlementType type) {
  EntitlementResult result;
  {
    std::lock_guard<std::mutex> held(fMutex);
    result = fCachedEntitlements ? readCachedResult(fCachedEntitlements.get(), type) : kEntitlementResultUnknown;
  }
  HVU_LOG_STREAM(fLogger, 40) << "Retrieved cached entitlement (cached memory) for " << getEntitlementConfigName(type)
                              << ": " << asString(result);
  return result;
}

EntitlementResult CarrierEntitlementsController::getCachedEntitlement_sync(_EntitlementType type) {
  assertSynchronized();
  TsDictionarySharedRef cache;
  {
    std::lock_guard<std::mutex> held(fMutex);
    cache = fCachedEntitlements;
  }
  if (cache) {
    EntitlementResult result = readCachedResult(cache.get(), type);
    HVU_LOG_STREAM(fLogger, 40) << "Retrieved cached entitlement (memory) for " << getEntitlementConfigName(type)
                                << ": " << asString(result);
    return result;
  }
  cache = loadCachedEntitlements_sync();
  if (!cache) {
    HVU_LOG_STREAM(fLogger, 40) << "Unable to retrieve cached entitlement for " << getEntitlementConfigName(type);
    return kEntitlementResultUnknown;
  }
  EntitlementResult result = readCachedResult(cache.get(), type);
  HVU_LOG_STREAM(fLogger, 40) << "Retrieved cached entitlement for " << getEntitlementConfigName(type) << ": "
                              << asString(result);
  return result;
}

void CarrierEntitlementsController::refreshCachedResult_sync(_EntitlementType type) {
  assertSynchronized();
  if (unsettled(fResults.getResult(type))) getCachedEntitlement_sync(type);
}

void CarrierEntitlementsController::loadPnrSignature_sync() {
  assertSynchronized();
  TsDataSharedRef generic;
  TsDataSharedRef value;
  if (readCacheItem(kSignatureCacheKey, generic, value) != 0) return;
  TsDictionarySharedRef record = parseDictionary(generic.get());
  if (!record) return;
  std::lock_guard<std::mutex> held(fMutex);
  fPnrSignatureInfo = record;
}

void CarrierEntitlementsController::storePnrSignature_sync(const PhoneNumberInfo& info) {
  assertSynchronized();
  fPhoneNumber = info.phoneNumber;
  fPnrSignature = info.signature;
  HVU_LOG(fLogger, 40, "Storing PNR signature in keychain");
  auto record = TsDictionarySharedRef::adopt(copyPnrSignatureDictionary(info));
  serializePnrSignature(tsString(itemName(kSignatureCacheKey)).get(), record.get());
  {
    std::lock_guard<std::mutex> held(fMutex);
    fPublicPhoneNumber = fPhoneNumber;
    fPublicPnrSignature = fPnrSignature;
    fPnrSignatureInfo = record;
  }
  // The own-number entry needs a settings model with capability 0x400, which no device kind of
  // this build has.
  notifyPhoneNumberRegistrationResponse(PnrResponse{info.phoneNumber, info.signature, info.signatureVersion, info.imsi});
}

void CarrierEntitlementsController::clearCachedPnrSignature_sync() {
  assertSynchronized();
  {
    std::lock_guard<std::mutex> held(fMutex);
    fPnrSignatureInfo = {};
  }
  clearCacheItem(kSignatureCacheKey);
}

TsDictionarySharedRef CarrierEntitlementsController::copyPnrSignature() {
  {
    std::lock_guard<std::mutex> held(fMutex);
    if (fPnrSignatureInfo) return fPnrSignatureInfo;
  }
  std::shared_ptr<CarrierEntitlementsController> self = shared_from_this();
  getQueue()->async([self] { self->loadPnrSignature_sync(); });
  return {};
}

}  // namespace entitlements
