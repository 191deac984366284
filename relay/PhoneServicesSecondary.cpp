#include "relay/PhoneServicesSecondary.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "entitlements/CarrierEntitlementsController.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/PhoneServicesStorage.h"

namespace {

constexpr hvu::LogLevel kLevel = 40;

hvu::StaticLogger operationLogger(const char* operation) {
  return makeNamedLogger((std::string("ps.scd:") + operation).c_str());
}
std::string textOf(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }

}  // namespace

PhoneServicesSecondary::PhoneServicesSecondary(std::string hardware)
    : PhoneServicesControl(std::move(hardware)), fKeswold(KeswoldSecondaryControl::create(fQueue, this)) {}

PhoneServicesSecondary::~PhoneServicesSecondary() = default;

bool PhoneServicesSecondary::canDialNumber(const std::string& number) {
  if (fKeswold) return PhoneServicesControl::canDialNumber(number);
  HVU_LOG(makeNamedLogger("ps.scd:canDialNumber"), kLevel, "Warning: fKeswold is not valid. Default canDialNumber to true");
  return true;
}

void PhoneServicesSecondary::init_sync() {
  assertSynchronized();
  PhoneServicesControl::init_sync();
  if (fKeswold) fKeswold->init_sync();
  std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
  execute([weak] {
    if (auto self = weak.lock()) self->serviceRefresh(false, false);
  });
  HVU_LOG(fLogger, kLevel, "Created");
}

void PhoneServicesSecondary::resetThrottling() {
  assertSynchronized();
  fThrottling.reset();
  if (auto controller = CarrierEntitlementsInterface::getInstance(false)) controller->resetDriverFailures();
}

void PhoneServicesSecondary::dropAccountInfo() {
  assertSynchronized();
  PhoneServicesControl::dropAccountInfo();
  fSipUsername.clear();
}

void PhoneServicesSecondary::handleRestoredFromBackup_sync() {
  assertSynchronized();
  dropAccountInfo();
  if (fKeswold) fKeswold->handleRestoredFromBackup();
}

void PhoneServicesSecondary::serviceRefresh(bool userAction, bool reprovisioning) {
  assertSynchronized();
  if (fShuttingDown || !fKeswold) return;
  fKeswold->serviceRefresh(userAction, reprovisioning);
}

PhoneServicesControl::ServiceAnswer PhoneServicesSecondary::getServiceStatus(Service service) {
  assertSynchronized();
  if (service != kServiceKeswold || !fKeswold) return {};
  return fKeswold->isEnabled();
}

PhoneServicesControl::ServiceAnswer PhoneServicesSecondary::getServiceCanSet(Service service) {
  assertSynchronized();
  if (service != kServiceKeswold || !fKeswold) return {};
  KeswoldSecondaryControl::ServiceInfo info = fKeswold->copyServiceInfo();
  return {info.canSet, info.info};
}

void PhoneServicesSecondary::setServiceEnabled(Service service, bool enable, TsDictionaryRef info) {
  assertSynchronized();
  if (service != kServiceKeswold || !fKeswold) return;
  fKeswold->setEnabled(enable, info);
}

bool PhoneServicesSecondary::updateRegisteredLocationStatus_sync(bool) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("updateRegisteredLocationStatus");
  if (fAwaitingGetPSAS) {
    HVU_LOG(log, kLevel, "call in progress - skip");
    return false;
  }
  if (fSipUsername.empty()) {
    HVU_LOG(log, kLevel, "request ignored because credentials are not in place");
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
  HVU_LOG(log, kLevel,
          "================================ Call Update Registered Location ================================");
  auto controller = entitlements::CarrierEntitlementsControllerKeswold::getInstance();
  controller->subscribeForPushNotificationIfNeeded(entitlements::kEntitlementVoWiFi);
  controller->getRegisteredLocationStatus(entitlements::RegisteredLocationStatusRequest{fDisplayName, fSipUsername},
                                          entitlements::EntitlementTypeSet());
  fAwaitingGetPSAS = true;
  return true;
}

void PhoneServicesSecondary::setSipUsername(const std::string& name, bool force) {
  assertSynchronized();
  if (!force && fAddr911Status && fAddr911Status->fSipUserName == name && fSipUsername == name) return;
  PhoneServicesStorage::getInstance()->setValue(TSSTR(kOnFileStatusKey), nullptr);
  fSipUsername = name;
  updateRegisteredLocationStatus_sync(true);
}

void PhoneServicesSecondary::forceCleanUp_sync() {
  assertSynchronized();
  if (fKeswold) fKeswold->forceCleanUp();
}

void PhoneServicesSecondary::addDevice_sync(Service service, const std::optional<std::string>& accountId,
                                            const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("addDevice"), kLevel, "[%s] %s, %s -- NOT SUPPORTED", serviceName(service),
          textOf(accountId).c_str(), textOf(deviceId).c_str());
}

void PhoneServicesSecondary::removeDevice_sync(Service service, const std::optional<std::string>& accountId,
                                               const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("removeDevice"), kLevel, "[%s] %s, %s -- NOT SUPPORTED", serviceName(service),
          textOf(accountId).c_str(), textOf(deviceId).c_str());
}

void PhoneServicesSecondary::enableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                               const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("enableDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->enableDevice();
}

void PhoneServicesSecondary::disableDevice_sync(Service service, const std::optional<std::string>& accountId,
                                                const std::optional<std::string>& deviceId) {
  assertSynchronized();
  HVU_LOG(operationLogger("disableDevice"), kLevel, "[%s] %s, %s", serviceName(service), textOf(accountId).c_str(),
          textOf(deviceId).c_str());
  if (fKeswold) fKeswold->disableDevice();
}

hvu::ts::TsDictionarySharedRef PhoneServicesSecondary::copyAccountDetails(Service service) {
  assertSynchronized();
  if (service != kServiceKeswold || !fKeswold) return {};
  return fKeswold->compileDeviceListInfo();
}

void PhoneServicesSecondary::handleDumpState() {
  assertSynchronized();
  PhoneServicesControl::handleDumpState();
  HVU_LOG(operationLogger("handleDumpState"), kLevel, "fSipUsername: '%s'", fSipUsername.c_str());
  if (fKeswold) fKeswold->dumpState();
}

TsDictionaryRef PhoneServicesSecondary::copyTechSettings() { return fKeswold ? fKeswold->copyTechSettings() : nullptr; }

bool PhoneServicesSecondary::copyIMSInfo(IMSInfo& out) { return fKeswold && fKeswold->copyIMSInfo_safe(out); }

TsDictionaryRef PhoneServicesSecondary::copyIMSConfig() { return fKeswold ? fKeswold->copyIMSConfig() : nullptr; }

TsTypeRef PhoneServicesSecondary::copyIMSConfigValue(const std::vector<std::string>& keyPath, TsTypeRef defaultValue) {
  return fKeswold ? fKeswold->copyIMSConfigValue(keyPath, defaultValue) : nullptr;
}

vemo::object PhoneServicesSecondary::copyCBValue(const std::vector<std::string>& keyPath,
                                                 const vemo::object& defaultValue) {
  return fKeswold ? fKeswold->copyCBValue_safe(keyPath, defaultValue) : vemo::object();
}

std::shared_ptr<APNInfo> PhoneServicesSecondary::getIMSAPNSettings(uint32_t typeMask, uint32_t technology,
                                                                   const std::shared_ptr<APNInfo>& carrierAPN) {
  return fKeswold ? fKeswold->getIMSAPNSettings(typeMask, technology, carrierAPN) : nullptr;
}
