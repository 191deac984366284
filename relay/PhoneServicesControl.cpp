#include "relay/PhoneServicesControl.h"

#include <mutex>

#include "Platform/Quiddle/Quiddle.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsNotificationCenter.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Vemo/VemoTessaline.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ClientEventSink.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Handlers/Halvessa.h"
#include "Source/KmdMetrics/KmdMetricsSubmit.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/ServiceManager.h"
#include "ims/SystemDeterminationManager.h"
#include "relay/PhoneServicesKeys.h"
#include "relay/PhoneServicesPrimary.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"
#include "relay/WiFiCallingControl.h"

using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsMutableDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

namespace {

const bool kBound = [] {
  bindRadioStartService(RadioStartService::kPhoneServices, [] { PhoneServicesControl::create(); });
  return true;
}();

hvu::StaticLogger methodLogger(const char* method) { return makeNamedLogger((std::string("ps.ctl:") + method).c_str()); }

const char* outerKey(uint32_t service) {
  return service == PhoneServicesInterface::kServiceWiFiCalling ? kHvCapabilityAgent2 : kHvCapabilityPhoneServices;
}

TsDictionaryRef dictionaryAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(v) : nullptr;
}

std::string stringAt(TsDictionaryRef d, const char* key) {
  TsTypeRef v = TsDictionaryGetValueForKey(d, key);
  return TsGetTypeID(v) == kTsTypeIDString ? std::string(TsStringGetView(static_cast<TsStringRef>(v))) : std::string();
}

bool isTrue(TsTypeRef v) { return TsGetTypeID(v) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(v)); }

// The printed capability dictionary, its web-sheet post data (the address update token) masked.
std::string printableCapabilities(TsDictionaryRef outer) {
  TsMutableDictionarySharedRef copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(outer));
  TsDictionaryApply(outer, [&copy](TsStringRef key, TsTypeRef value) {
    if (TsGetTypeID(value) != kTsTypeIDDictionary) return;
    auto inner = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(static_cast<TsDictionaryRef>(value)));
    bool masked = false;
    TsDictionaryApply(static_cast<TsDictionaryRef>(value), [&](TsStringRef innerKey, TsTypeRef innerValue) {
      if (TsGetTypeID(innerValue) != kTsTypeIDDictionary) return;
      TsDictionaryRef sheet = static_cast<TsDictionaryRef>(innerValue);
      if (!TsDictionaryGetValueForKey(sheet, kHvWebSheetPostData)) return;
      auto maskedSheet = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(sheet));
      TsDictionarySetValueForKey(maskedSheet.get(), kHvWebSheetPostData, TSSTR(kMaskedAddressUpdateToken));
      TsDictionarySetValue(inner.get(), innerKey, maskedSheet.get());
      masked = true;
    });
    if (masked) TsDictionarySetValue(copy.get(), key, inner.get());
  });
  return TsDescription(copy.get());
}

}  // namespace

// ---- creation

std::shared_ptr<PhoneServicesControl> PhoneServicesControl::makeForRole() {
  const ProductConfiguration& config = getProductConfiguration();
  if (config.fIsPrimaryDevice) return makeStarted<PhoneServicesPrimary>(getProductType());
  if (config.fIsSecondaryDevice) return makeStarted<PhoneServicesSecondary>(getProductType());
  return makeStarted<PhoneServicesMockService>();
}

std::shared_ptr<PhoneServicesControl> PhoneServicesControl::create() {
  (void)kBound;
  static std::mutex lock;
  static auto* control = new std::shared_ptr<PhoneServicesControl>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*control) {
    *control = makeForRole();
    PhoneServicesInterface::bind(*control);
    ServiceManager::instance()->registerService(
        std::make_unique<ServiceManager::ShutdownService<PhoneServicesControl>>(*control));
  }
  return *control;
}

PhoneServicesControl::PhoneServicesControl(std::string hardware)
    : SharedLoggable(dispatch::createSerialQueue("PhoneServicesControl"), "ps.ctl", "ps.ctl"),
      fHardware(std::move(hardware)),
      fThrottling(fQueue) {
  auto stored = TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR(kOnFileStatusKey)));
  if (TsGetTypeID(stored.get()) != kTsTypeIDDictionary) return;
  deserializeE911AddressInfo(fAddr911Status, static_cast<TsDictionaryRef>(stored.get()));
  if (!fAddr911Status) return;
  // The stored form holds the token's mask only: posting it would send the mask to the carrier,
  // so the token waits for the next real answer.
  if (fAddr911Status->fAddressUpdateToken == kMaskedAddressUpdateToken) fAddr911Status->fAddressUpdateToken.reset();
  publishAddressReference(*fAddr911Status);
}

PhoneServicesControl::~PhoneServicesControl() {
  if (fDeviceNameObserver) {
    TsNotificationCenterRemoveObserverWithId(TsNotificationCenterGetPlatformCenter(), fDeviceNameObserver);
  }
}

// ---- start-up

void PhoneServicesControl::init_sync() {
  assertSynchronized();
  fThrottling.setOwner(weak_from_this());
  const ProductConfiguration& config = getProductConfiguration();
  if (config.fIsSecondaryDevice) {
    hvu::connect(*this, event::refreshEntitlementCache_kw, &PhoneServicesControl::handleRefreshEntitlementCache);
    hvu::connect(*this, event::registered_location_status_update_kw,
                 &PhoneServicesControl::handleRegisteredLocationStatusUpdate);
    hvu::connect(*this, event::registered_location_status_changed_kw,
                 &PhoneServicesControl::handlePSASChangedNotification);
  } else {
    hvu::connect(*this, event::refreshEntitlementCache, &PhoneServicesControl::handleRefreshEntitlementCache);
    hvu::connect(*this, event::registered_location_status_update,
                 &PhoneServicesControl::handleRegisteredLocationStatusUpdate);
    hvu::connect(*this, event::registered_location_status_changed,
                 &PhoneServicesControl::handlePSASChangedNotification);
  }
  hvu::connect(*this, event::dumpState, &PhoneServicesControl::handleDumpState);
  if (config.fIsPrimaryDevice) {
    if (std::shared_ptr<kmd::KmdServerConnection> connection = kmd::metrics::connectionIfAny()) {
      std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
      connection->RegisterQueriableMetricCallbackForIdentifier(
          [weak](uint32_t) {
            if (auto self = weak.lock()) {
              self->execute([s = self.get()] {
                std::lock_guard<QrsMutex> held(s->fCapabilitiesLock);
                s->updateAccountCacheMetric();
              });
            }
          },
          kAccountMetricId);
    }
  }
  handleDeviceNameUpdate_sync(false);
  std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
  fDeviceNameObserver = TsNotificationCenterAddObserverOnQueue(
      TsNotificationCenterGetPlatformCenter(), TSSTR(kDeviceNameChangedNotification), nullptr, fQueue,
      [weak](TsStringRef, const void*, TsDictionaryRef) {
        // Delivered on the queue already; the device description is read afresh first.
        if (auto self = weak.lock()) {
          quiddle::reread();
          self->handleDeviceNameUpdate_sync(true);
        }
      });
}

void PhoneServicesControl::handleDeviceNameUpdate_sync(bool reissue) {
  assertSynchronized();
  const std::string previous = fDisplayName;
  fDisplayName = quiddle::copyString("UserAssignedDeviceName");
  hvu::StaticLogger log = methodLogger("handleDeviceNameUpdate");
  HVU_LOG(log, 40, "displayName: %s", fDisplayName.c_str());
  if (!reissue || fDisplayName == previous) return;
  HVU_LOG(log, 40, "Need to re-issue getPhoneServicesAccountStatus");
  if (fAddr911Status) fAddr911Status->fDisplayName = fDisplayName;
  updateRegisteredLocationStatus_sync(true);
}

// ---- capability cache

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesControl::capabilityAnswer(Service service,
                                                                                              const char* key) {
  std::lock_guard<QrsMutex> held(fCapabilitiesLock);
  auto it = fCapabilities.find(service);
  if (it == fCapabilities.end()) return std::nullopt;
  CapabilityAnswer answer;
  TsDictionaryRef inner = dictionaryAt(it->second.get(), outerKey(service));
  answer.flag = isTrue(TsDictionaryGetValueForKey(inner, key));
  answer.information = inner ? vemo::dict(hvu::ts_to_vemo(inner)) : vemo::dict::nullDict();
  return answer;
}

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesControl::getCapabilityStatus(Service service) {
  return capabilityAnswer(service, kHvCapabilityStatus);
}

std::optional<PhoneServicesInterface::CapabilityAnswer> PhoneServicesControl::getCapabilityCanSet(Service service) {
  return capabilityAnswer(service, kHvCapabilityCanSet);
}

std::optional<vemo::dict> PhoneServicesControl::accountDetailsWithout(Service service, const char* removed) {
  std::lock_guard<QrsMutex> held(fCapabilitiesLock);
  auto it = fCapabilities.find(service);
  if (it == fCapabilities.end()) return std::nullopt;
  TsDictionaryRef details = dictionaryAt(dictionaryAt(it->second.get(), outerKey(service)), kPSAccountDetails);
  if (!details) return vemo::dict::nullDict();
  auto copy = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutableCopy(details));
  auto removedKey = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString(removed));
  TsDictionaryRemoveValue(copy.get(), removedKey.get());
  return vemo::dict(hvu::ts_to_vemo(copy.get()));
}

std::optional<vemo::dict> PhoneServicesControl::copyDeviceList(Service service) {
  return accountDetailsWithout(service, kPSAccountList);
}

std::optional<vemo::dict> PhoneServicesControl::copyDeviceInfo(Service service) {
  return accountDetailsWithout(service, kPSDeviceList);
}

void PhoneServicesControl::fireEventAboutCapability(Service service, bool forced) {
  assertSynchronized();
  hvu::StaticLogger log = methodLogger("fireEventAboutCapability");
  const char* name = serviceName(service);
  ServiceAnswer canSet = getServiceCanSet(service);
  ServiceAnswer status = getServiceStatus(service);
  auto inner = TsMutableDictionarySharedRef::adopt(
      canSet.info ? TsDictionaryCreateMutableCopy(canSet.info.get()) : TsDictionaryCreateMutable());
  TsDictionaryApply(status.info.get(), [&inner](TsStringRef key, TsTypeRef value) {
    if (!TsDictionaryContainsKey(inner.get(), key)) TsDictionarySetValue(inner.get(), key, value);
  });
  TsDictionarySetValueForKey(inner.get(), kHvCapabilityCanSet, TsBooleanGet(canSet.value));
  TsDictionarySetValueForKey(inner.get(), kHvCapabilityStatus, TsBooleanGet(status.value));
  TsDictionarySharedRef details = copyAccountDetails(service);
  if (details && TsGetTypeID(details.get()) == kTsTypeIDDictionary &&
      !TsDictionaryGetValueForKey(inner.get(), kPSAccountDetails)) {
    TsDictionarySetValueForKey(inner.get(), kPSAccountDetails, details.get());
  }
  auto outer = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  TsDictionarySetValueForKey(outer.get(), outerKey(service), inner.get());

  bool changed = false;
  {
    std::lock_guard<QrsMutex> held(fCapabilitiesLock);
    auto it = fCapabilities.find(service);
    if (it != fCapabilities.end() && TsEqual(it->second.get(), outer.get())) {
      HVU_LOG(log, 40, "kHvEventCallCapabilitiesChanged.%s - no changes", name);
    } else {
      fCapabilities[service] = TsDictionarySharedRef(outer.get());
      if (service == kServiceKeswold && getProductConfiguration().fIsPrimaryDevice) updateAccountCacheMetric();
      HVU_LOG(log, 40, "kHvEventCallCapabilitiesChanged.%s changed", name);
      changed = true;
    }
  }
  const bool post = fForcedNotifications.count(service) != 0 ||
                    ((changed || forced) && fNotifyOnResponse.count(service) == 0);
  if (post) {
    fForcedNotifications.erase(service);
    clientEventSink().sendEventToClients(kHvEventCallCapabilitiesChanged, vemo::dict(hvu::ts_to_vemo(outer.get())),
                                         vemo::object());
    HVU_LOG(log, 40, "kHvEventCallCapabilitiesChanged.%s notification sent, reason: %s", name,
            changed ? "update" : forced ? "forced" : "requested");
  } else if (changed) {
    HVU_LOG(log, 40, "kHvEventCallCapabilitiesChanged.%s notification suppressed", name);
  }
}

void PhoneServicesControl::setForceNotificationIfNeeded(Service service) {
  assertSynchronized();
  if (fNotifyOnResponse.erase(service) == 0) return;
  HVU_LOG(methodLogger("setForceNotificationIfNeeded"), 40, "%s, request found, notification forced",
          serviceName(service));
  fForcedNotifications.insert(service);
}

void PhoneServicesControl::forceUpdateAccountStatus_sync(Service service, bool notify) {
  assertSynchronized();
  HVU_LOG(methodLogger("forceUpdateAccountStatus"), 40, "for %s%s", serviceName(service), notify ? " with notify" : "");
  if (notify) fNotifyOnResponse.insert(service);
  const bool started = checkOnDemandProvisioningIfNeeded(service);
  const bool sent = updateRegisteredLocationStatus_sync(true);
  if (!started && !sent && notify) {
    setForceNotificationIfNeeded(service);
    fireEventAboutCapability(service, false);
  }
}

// ---- account metric

void PhoneServicesControl::updateAccountCacheMetric() {
  auto cache = std::make_shared<TKmdWendmireKeswoldAccountCache>();
  auto it = fCapabilities.find(kServiceKeswold);
  if (it != fCapabilities.end()) {
    TsDictionaryRef details = dictionaryAt(dictionaryAt(it->second.get(), kHvCapabilityPhoneServices), kPSAccountDetails);
    TsTypeRef list = TsDictionaryGetValueForKey(details, kPSDeviceList);
    if (TsGetTypeID(list) == kTsTypeIDArray) {
      const std::string account = stringAt(details, kPSAccountId);
      TsArrayApply(static_cast<TsArrayRef>(list), [&](TsTypeRef element) {
        TsDictionaryRef device =
            TsGetTypeID(element) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(element) : nullptr;
        TsTypeRef hardware = TsDictionaryGetValueForKey(device, kPSDeviceHardware);
        if (stringAt(device, kPSAccountId) == account && isTrue(TsDictionaryGetValueForKey(device, kPSStatus)) &&
            TsGetTypeID(hardware) == kTsTypeIDString) {
          cache->devices.emplace_back(TsStringGetView(static_cast<TsStringRef>(hardware)));
        }
      });
    }
  }
  cache->hardware = fHardware;
  if (fAccountCache && *fAccountCache == *cache) return;
  kmd::metrics::ScopedMetric<kmd::metrics::WendmireKeswoldAccount> metric(kAccountMetricId);
  if (!metric) return;
  metric->set_hardware(cache->hardware);
  for (const std::string& device : cache->devices) metric->add_devices(device);
  metric->set_count(static_cast<uint32_t>(cache->devices.size()));
  fAccountCache = std::move(cache);
}

// ---- emergency address reference

void PhoneServicesControl::publishAddressReference(const E911AddressInfo& record) {
  SystemDeterminationManager::instance().setEmergencyAddressReference(record.fAddressRefId.value_or(""),
                                                                      record.fAddressRefIdExpiry.value_or(""));
}

// ---- names and verdicts

bool PhoneServicesControl::isWiFiCallingAllowedWithoutEntitlement() {
  auto value = TsTypeSharedRef::adopt(
      CopyIMSConfigValue(nullptr, TSSTR("EnableWiFiCallingWithoutEntitlement"), nullptr, false));
  return isTrue(value.get());
}

Tribool PhoneServicesControl::toServiceAllowed(entitlements::EntitlementResult result) {
  switch (result) {
    case entitlements::kEntitlementResultAllowed: return Tribool::kTrue;
    case entitlements::kEntitlementResultForbidden:
    case entitlements::kEntitlementResultProvisioning:
    case entitlements::kEntitlementResultIncompatible: return Tribool::kFalse;
    default: return Tribool::kIndeterminate;
  }
}

Tribool PhoneServicesControl::toServiceSupported(entitlements::EntitlementResult result) {
  switch (result) {
    case entitlements::kEntitlementResultForbidden:
    case entitlements::kEntitlementResultAllowed:
    case entitlements::kEntitlementResultProvisioning: return Tribool::kTrue;
    case entitlements::kEntitlementResultIncompatible: return Tribool::kFalse;
    default: return Tribool::kIndeterminate;
  }
}

const char* PhoneServicesControl::serviceName(uint32_t service) {
  return service == kServiceKeswold ? "Keswold" : "WiFiCalling";
}

const char* PhoneServicesControl::accountStatusName(int32_t status) {
  switch (status) {
    case kAccountIncomplete: return "Incomplete";
    case kAccountPending: return "Pending";
    case kAccountGood: return "Good";
    default: return "";
  }
}

// ---- queued interface operations

void PhoneServicesControl::setCapability(Service service, bool on, const vemo::dict& information) {
  TsTypeSharedRef info = TsTypeSharedRef::adopt(information.isNull() ? nullptr : vemo::bridge(information));
  execute([this, service, on, info] {
    resetThrottling();
    setServiceEnabled(service, on,
                      TsGetTypeID(info.get()) == kTsTypeIDDictionary ? static_cast<TsDictionaryRef>(info.get()) : nullptr);
  });
}

void PhoneServicesControl::forceUpdateAccountStatus(Service service, bool notify) {
  execute([this, service, notify] {
    resetThrottling();
    forceUpdateAccountStatus_sync(service, notify);
  });
}

void PhoneServicesControl::handleRestoredFromBackup() {
  execute([this] { handleRestoredFromBackup_sync(); });
}

void PhoneServicesControl::handleNimbrelAccountReset() {
  execute([this] { forceCleanUp_sync(); });
}

void PhoneServicesControl::addDevice(Service service, const std::optional<std::string>& accountId,
                                     const std::optional<std::string>& deviceId) {
  execute([=, this] { addDevice_sync(service, accountId, deviceId); });
}
void PhoneServicesControl::removeDevice(Service service, const std::optional<std::string>& accountId,
                                        const std::optional<std::string>& deviceId) {
  execute([=, this] { removeDevice_sync(service, accountId, deviceId); });
}
void PhoneServicesControl::enableDevice(Service service, const std::optional<std::string>& accountId,
                                        const std::optional<std::string>& deviceId) {
  execute([=, this] { enableDevice_sync(service, accountId, deviceId); });
}
void PhoneServicesControl::disableDevice(Service service, const std::optional<std::string>& accountId,
                                         const std::optional<std::string>& deviceId) {
  execute([=, this] { disableDevice_sync(service, accountId, deviceId); });
}

std::optional<bool> PhoneServicesControl::getUserSwitchState(Service service) {
  if (service != kServiceWiFiCalling) return std::nullopt;
  return WiFiCallingControl::readSwitchPreference();
}

TsDictionarySharedRef PhoneServicesControl::copyAccountDetails(Service) { return {}; }
bool PhoneServicesControl::checkOnDemandProvisioningIfNeeded(Service) { return false; }

// ---- dump and shutdown

void PhoneServicesControl::handleDumpState() {
  hvu::StaticLogger log = methodLogger("handleDumpState");
  HVU_LOG(log, 40, "fHardware: '%s', fDisplayName: '%s'", fHardware.c_str(), fDisplayName.c_str());
  auto form = TsTypeSharedRef::adopt(serializeE911AddressInfo(fAddr911Status));
  HVU_LOG(log, 40, "fAddr911Status: '%s'", TsDescription(form.get()).c_str());
  HVU_LOG(log, 40, "fAddr911RefreshedOnBoot: %s, fAwaitingGetPSAS: %s", fAddr911RefreshedOnBoot ? "true" : "false",
          fAwaitingGetPSAS ? "true" : "false");
  std::lock_guard<QrsMutex> held(fCapabilitiesLock);
  for (const auto& [service, outer] : fCapabilities) {
    HVU_LOG(log, 40, "%s: %s", serviceName(service), printableCapabilities(outer.get()).c_str());
  }
}

void PhoneServicesControl::shutdown(uint8_t, ShutdownStageGroups& groups) {
  std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
  groups.dispatchAfterGateWithGroup(fQueue, [weak](GroupHold hold) {
    if (auto self = weak.lock()) self->fShuttingDown = true;
    (void)hold;
  });
}

std::string PhoneServicesControl::displayName_sync() const {
  assertSynchronized();
  return fDisplayName;
}

std::optional<E911AddressInfo> PhoneServicesControl::addr911Status_sync() const {
  assertSynchronized();
  return fAddr911Status;
}

bool PhoneServicesControl::isShuttingDown_sync() const {
  assertSynchronized();
  return fShuttingDown;
}
