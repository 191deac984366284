#include "relay/PhoneServicesPrimary.h"

#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/SimInfoEvents.h"
#include "ZIV/Source/Common/RestValueHelpers.h"
#include "ZIV/Source/Common/SubscriberDataId.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "relay/KeswoldPrimaryControl.h"
#include "relay/PhoneServicesStorage.h"
#include "relay/WiFiCallingControl.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;
constexpr const char* kSubscriberIdKey = "subscriber.id";

hvu::StaticLogger operationLogger(const char* operation) {
  return makeNamedLogger((std::string("ps.prm:") + operation).c_str());
}
std::string textOf(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }
const char* trueFalse(bool b) { return b ? "true" : "false"; }

bool isRefreshingChange(BundleChangeType type) {
  return type == kBundleChangeTypeUpdate || type == kBundleChangeTypeCarrierChange ||
         type == kBundleChangeTypeInitialSetUp;
}

}  // namespace

PhoneServicesPrimary::PhoneServicesPrimary(std::string hardware, WithoutControls)
    : PhoneServicesControl(std::move(hardware)), fRest(fQueue, "ps.prm") {}

PhoneServicesPrimary::PhoneServicesPrimary(std::string hardware)
    : PhoneServicesPrimary(std::move(hardware), WithoutControls{}) {
  fWiFiCalling = WiFiCallingControl::create(this);
  fKeswold = KeswoldPrimaryControl::create(fQueue, this);
}

// The controls hold this object as their owner, so they go first; the REST module closes after them.
PhoneServicesPrimary::~PhoneServicesPrimary() {
  fKeswold.reset();
  fWiFiCalling.reset();
}

bool PhoneServicesPrimary::canDialNumber(const std::string& number) {
  if (fWiFiCalling) return PhoneServicesControl::canDialNumber(number);
  HVU_LOG(operationLogger("canDialNumber"), kLevel, "Warning: fWiFiCalling is not valid. Default canDialNumber to true");
  return true;
}

void PhoneServicesPrimary::init_sync() {
  assertSynchronized();
  PhoneServicesControl::init_sync();

  std::weak_ptr<PhoneServicesPrimary> weak = std::static_pointer_cast<PhoneServicesPrimary>(shared_from_this());
  std::weak_ptr<void> tracked = weak;
  event::entitlement_changed.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](const entitlements::EntitlementTypeSet&, const entitlements::EntitlementTypeSet&,
                                   const entitlements::EntitlementTypeSet&, const entitlements::EntitlementResults& results) {
                              if (auto self = weak.lock()) self->handleEntitlementUpdate(results);
                            }),
      tracked);
  event::set_entitlement_result.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](entitlements::EventCause cause,
                                   const std::shared_ptr<const entitlements::SetEntitlementResults>& results) {
                              if (auto self = weak.lock()) self->handleSetEntitlementResponse(cause, results);
                            }),
      tracked);
  event::ims_info_ready.connect(hvu::makeDispatchSlot(fQueue,
                                                      [weak](const std::shared_ptr<subscriber::t_ims_info>& info) {
                                                        if (auto self = weak.lock()) self->handleIMSInfoAvailable(info);
                                                      }),
                                tracked);
  // The technologies and the bundle's technology type do not matter here.
  event::carrier_bundle_setup.connect(
      hvu::makeDispatchSlot(fQueue,
                            [weak](BundleChangeType type, const WirelessTechnologyList&, BundleTechnologyType) {
                              if (auto self = weak.lock()) self->handleCarrierBundleChange(type);
                            }),
      tracked);
  event::default_bundle_setup.connect(hvu::makeDispatchSlot(fQueue,
                                                            [weak](BundleChangeType type) {
                                                              if (auto self = weak.lock()) {
                                                                self->handleDefaultBundleChange(type);
                                                              }
                                                            }),
                                      tracked);

  fRest.connect(restEndpoint());
  fRest.observeProperty(rest::subscriber_data_id_state::kPath,
                        [this](const vemo::object& value) { onSubscriberDataIdState(value); });

  auto stored = hvu::ts::TsTypeSharedRef::adopt(PhoneServicesStorage::getInstance()->copyValue(TSSTR(kSubscriberIdKey)));
  if (stored && TsGetTypeID(stored.get()) == kTsTypeIDString) {
    fSubscriberId = hvu::ts::asStdString(stored.get());
    HVU_LOG(operationLogger("init_sync"), kLevel, "Last known subscribed ID: %s", fSubscriberId.c_str());
  }

  if (fWiFiCalling) fWiFiCalling->init_sync();
  if (fKeswold) fKeswold->init_sync();

  execute([weak] {
    if (auto self = weak.lock()) self->serviceRefresh(false, false);
  });
}

void PhoneServicesPrimary::onSubscriberDataIdState(const vemo::object& value) {
  assertSynchronized();
  // A property never published is no identity; only a published empty one means the SIM is gone.
  if (value.isNull()) return;
  rest::from_vemo(fSubscriberState.fValue, value);
  handleSubscriberChange(fSubscriberState.get().fEffective.fSubscriberId);
}

void PhoneServicesPrimary::resetThrottling() {
  assertSynchronized();
  fThrottling.reset();
  if (auto controller = CarrierEntitlementsInterface::getInstance(true)) controller->resetDriverFailures();
}

void PhoneServicesPrimary::handleRestoredFromBackup_sync() {
  assertSynchronized();
  dropAccountInfo();
  if (fWiFiCalling) fWiFiCalling->handleRestoredFromBackup();
  if (fKeswold) fKeswold->handleRestoredFromBackup();
}

void PhoneServicesPrimary::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  if (fShuttingDown) return;
  if (fWiFiCalling) fWiFiCalling->serviceRefresh(userAction, reprovisioning);
  if (fKeswold) fKeswold->serviceRefresh(userAction, reprovisioning);
}

PhoneServicesControl::ServiceAnswer PhoneServicesPrimary::getServiceStatus(Service service) {
  assertSynchronized();
  if (service == kServiceKeswold && fKeswold) {
    if (fKeswold->copyProvisioningStatus().supported) return fKeswold->isEnabled();
  } else if (service == kServiceWiFiCalling && fWiFiCalling) {
    if (fWiFiCalling->copyServiceInfo().supported) return fWiFiCalling->isEnabled();
  }
  return {};
}

PhoneServicesControl::ServiceAnswer PhoneServicesPrimary::getServiceCanSet(Service service) {
  assertSynchronized();
  if (service == kServiceKeswold && fKeswold && fWiFiCalling) {
    const KeswoldPrimaryControl::ServiceInfo provisioning = fKeswold->copyProvisioningStatus();
    const bool enabled = fKeswold->isEnabled().value;
    const WiFiCallingControl::ServiceInfo wifi = fWiFiCalling->copyServiceInfo();
    // The relay may be switched only while Wi-Fi calling is allowed, or off once it is on.
    if (provisioning.canSet && (wifi.allowed || enabled)) return {true, provisioning.info};
  } else if (service == kServiceWiFiCalling && fWiFiCalling) {
    WiFiCallingControl::ServiceInfo wifi = fWiFiCalling->copyServiceInfo();
    if (wifi.canSet) return {true, wifi.info};
  }
  return {};
}

void PhoneServicesPrimary::setServiceEnabled(Service service, bool enable, TsDictionaryRef) {
  assertSynchronized();
  if (service == kServiceKeswold && fKeswold) fKeswold->setEnabled(enable);
  if (service == kServiceWiFiCalling && fWiFiCalling) fWiFiCalling->setEnabled(enable);
}

bool PhoneServicesPrimary::updateRegisteredLocationStatus_sync(bool force) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("updateRegisteredLocationStatus");
  if (fAwaitingGetPSAS) {
    HVU_LOG(log, kLevel, "call in progress - skip");
    return true;
  }
  const bool forced = force || fInProgressRetries != 0;
  const WiFiCallingControl::ServiceInfo wifi = fWiFiCalling ? fWiFiCalling->copyServiceInfo() : WiFiCallingControl::ServiceInfo{};
  if (!(wifi.canSet && (wifi.allowed || (wifi.supported && forced)))) {
    HVU_LOG(log, kLevel, "service is not allowed - getPSAS ignored (supported:%s, available:%s, allowed:%s, forced:%s)",
            trueFalse(wifi.canSet), trueFalse(wifi.supported), trueFalse(wifi.allowed), trueFalse(forced));
    return false;
  }
  if (!fThrottling.canRequest()) {
    HVU_LOG(log, kLevel, "request blocked by throttle control");
    return false;
  }
  if (isWiFiCallingAllowedWithoutEntitlement()) {
    HVU_LOG(log, kLevel, "service allowed without entitlement check - getPSAS bypassed");
    return false;
  }
  if (!fIMSSIMInfo || fIMSSIMInfo->impi.empty()) {
    HVU_LOG(log, kLevel, "IMPI is not ready yet - skip");
    return false;
  }
  auto controller = entitlements::CarrierEntitlementsControllerCell::getInstance();
  std::string name;
  if (entitlements::getProtocolVersion(controller->getConfigSource(), entitlements::getCarrierBundleDomain(1)) != "1") {
    if (fDisplayName.empty()) {
      HVU_LOG(log, kLevel, "device DisplayName required and is not ready yet - skipped");
      return false;
    }
    name = fDisplayName;
  }
  HVU_LOG(log, kLevel, "================================ Call Update Registered Location %s================================",
          forced ? "paired with getEntitlements " : "");
  controller->subscribeForPushNotificationIfNeeded(entitlements::kEntitlementVoWiFi);
  entitlements::EntitlementTypeSet alsoQuery;
  if (forced) alsoQuery.add(entitlements::kEntitlementVoWiFi).add(entitlements::kEntitlementKeswold);
  controller->getRegisteredLocationStatus(entitlements::RegisteredLocationStatusRequest{name, fIMSSIMInfo->impi}, alsoQuery);
  fAwaitingGetPSAS = true;
  return true;
}

void PhoneServicesPrimary::forceCleanUp_sync() {
  assertSynchronized();
  if (fKeswold) fKeswold->forceCleanUp();
}

void PhoneServicesPrimary::addDevice_sync(Service service, const std::optional<std::string>& accountId,
                                          const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("addDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->addDevice(accountId, hvu::ts::makeTsStringFromStdString(textOf(deviceId)).get());
}

void PhoneServicesPrimary::removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                                             const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("removeDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->removeDevice(accountId, hvu::ts::makeTsStringFromStdString(textOf(deviceId)).get());
}

void PhoneServicesPrimary::enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                             const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("enableDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->enableDevice();
}

void PhoneServicesPrimary::disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                              const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("disableDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->disableDevice();
}

hvu::ts::TsDictionarySharedRef PhoneServicesPrimary::copyAccountDetails(Service service) {
  assertSynchronized();
  if (service != kServiceKeswold || !fKeswold) return {};
  return fKeswold->compileDeviceListInfo();
}

bool PhoneServicesPrimary::checkOnDemandProvisioningIfNeeded(Service service) {
  assertSynchronized();
  if (service == kServiceKeswold && fKeswold) return fKeswold->requestProvisioningURLIfNeeded();
  if (service == kServiceWiFiCalling && fWiFiCalling) return fWiFiCalling->checkOnDemandProvisioningIfNeeded();
  return false;
}

void PhoneServicesPrimary::handleDumpState() {
  assertSynchronized();
  PhoneServicesControl::handleDumpState();
  std::string ims;
  if (fIMSSIMInfo) {
    ims = "impi:" + fIMSSIMInfo->impi + " domain:" + fIMSSIMInfo->domain;
    if (!fIMSSIMInfo->impu.empty()) {
      ims += " impu:";
      for (const std::string& impu : fIMSSIMInfo->impu) ims += impu + " ";
    }
  }
  HVU_LOG(operationLogger("handleDumpState"), kLevel, "fSubscriberId: %s, fIMSSIMInfo: {%s}", fSubscriberId.c_str(),
          ims.c_str());
  if (fWiFiCalling) fWiFiCalling->dumpState();
  if (fKeswold) fKeswold->dumpState();
}

// ---- what the phone alone sees

void PhoneServicesPrimary::handleEntitlementUpdate(const entitlements::EntitlementResults& results) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleEntitlementUpdate"), kLevel,
          "================================ Evaluate Entitlement Update ================================");
  if (fWiFiCalling) fWiFiCalling->handleEntitlementUpdate(results.getResult(entitlements::kEntitlementVoWiFi));
  if (fKeswold) fKeswold->handleEntitlementUpdate(results.getResult(entitlements::kEntitlementKeswold));
}

void PhoneServicesPrimary::handleSetEntitlementResponse(
    entitlements::EventCause cause, const std::shared_ptr<const entitlements::SetEntitlementResults>& results) {
  assertSynchronized();
  HVU_LOG(operationLogger("handleSetEntitlementResponse"), kLevel,
          "================================ Evaluate Set Entitlement Response ================================");
  if (fWiFiCalling) fWiFiCalling->handleSetEntitlementResponse(cause, results);
}

void PhoneServicesPrimary::handleIMSInfoAvailable(const std::shared_ptr<subscriber::t_ims_info>& info) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handleIMSInfoAvailable");
  HVU_LOG(log, kLevel, "%s", info ? asString(*info).c_str() : "not available");
  if (info) {
    const bool sipChanged = fAddr911Status && !fAddr911Status->fSipUserName.empty() &&
                            fAddr911Status->fSipUserName != info->impi;
    const bool impiChanged = fIMSSIMInfo && !fIMSSIMInfo->impi.empty() && fIMSSIMInfo->impi != info->impi;
    if (sipChanged || impiChanged) {
      HVU_LOG(log, kLevel, "IMPI changed, prev: fAddr911Status->fSipUserName = '%s', fIMSSIMInfo->impi = '%s'",
              fAddr911Status ? fAddr911Status->fSipUserName.c_str() : "not present",
              fIMSSIMInfo ? fIMSSIMInfo->impi.c_str() : "not present");
      dropAccountInfo();
      resetAccountStatusRequests();
    }
  }
  fIMSSIMInfo = info;
  serviceRefresh(false, false);
}

void PhoneServicesPrimary::bundleChanged(BundleChangeType type, const char* operation, const char* what) {
  assertSynchronized();
  if (!isRefreshingChange(type)) return;
  HVU_LOG(operationLogger(operation), kLevel, "%s changed, refresh service configuration", what);
  resetAccountStatusRequests();
  if (fWiFiCalling) fWiFiCalling->handleBundleChange();
  if (fKeswold) fKeswold->handleBundleChange();
}

void PhoneServicesPrimary::handleCarrierBundleChange(BundleChangeType type) {
  bundleChanged(type, "handleCarrierBundleChange", "CB");
}

void PhoneServicesPrimary::handleDefaultBundleChange(BundleChangeType type) {
  bundleChanged(type, "handleDefaultBundleChange", "Default bundle");
}

void PhoneServicesPrimary::handleSubscriberChange(const std::string& subscriberId) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("handleSubscriberChange");
  HVU_LOG(log, kLevel, "eid:'%s', fSubscriberId:'%s'", subscriberId.c_str(), fSubscriberId.c_str());
  if (subscriberId.empty()) {
    HVU_LOG(log, kLevel, "No SIM detected");
    if (fKeswold) fKeswold->handleSIMIsGone();
    return;
  }
  if (subscriberId == fSubscriberId) return;
  HVU_LOG(log, kLevel, "Subscriber has been changed - reset and refresh");
  resetAccountStatusRequests();
  dropAccountInfo();
  fSubscriberId = subscriberId;
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kSubscriberIdKey),
                                                hvu::ts::makeTsStringFromStdString(fSubscriberId).get());
  fIMSSIMInfo.reset();
  if (fWiFiCalling) fWiFiCalling->handleSubscriberChange();
  if (fKeswold) fKeswold->resetForNewSubscriber();
}
