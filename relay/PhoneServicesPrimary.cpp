#include "relay/PhoneServicesPrimary.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"

namespace {

void logDeviceOperation(const char* operation, uint32_t service) {
  HVU_LOG(makeNamedLogger("PhoneServices"), 40, "%s for service %u", operation, service);
}

}  // namespace

PhoneServicesPrimary::PhoneServicesPrimary(std::string hardware) : PhoneServicesMockService(std::move(hardware)) {}

void PhoneServicesPrimary::init_sync() {
  assertSynchronized();
  PhoneServicesControl::init_sync();
}

void PhoneServicesPrimary::resetThrottling() {
  assertSynchronized();
  fThrottling.reset();
  if (auto controller = CarrierEntitlementsInterface::getInstance(true)) controller->resetDriverFailures();
}

bool PhoneServicesPrimary::canDialNumber(const std::string&) {
  HVU_LOG(makeNamedLogger("ps.ctl:canDialNumber"), 40, "Warning: fWiFiCalling is not valid. Default canDialNumber to true");
  return true;
}

void PhoneServicesPrimary::addDevice_sync(Service service, const std::optional<std::string>&,
                                        const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("addDevice", service);
}
void PhoneServicesPrimary::removeDevice_sync(Service service, const std::optional<std::string>&,
                                           const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("removeDevice", service);
}
void PhoneServicesPrimary::enableDevice_sync(Service service, const std::optional<std::string>&,
                                           const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("enableDevice", service);
}
void PhoneServicesPrimary::disableDevice_sync(Service service, const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("disableDevice", service);
}
