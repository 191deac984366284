#include "relay/PhoneServicesSecondary.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"

namespace {

void logDeviceOperation(const char* operation, uint32_t service) {
  HVU_LOG(makeNamedLogger("PhoneServices"), 40, "%s for service %u", operation, service);
}

}  // namespace

PhoneServicesSecondary::PhoneServicesSecondary(std::string hardware) : PhoneServicesMockService(std::move(hardware)) {}

void PhoneServicesSecondary::init_sync() {
  assertSynchronized();
  PhoneServicesControl::init_sync();
}

void PhoneServicesSecondary::resetThrottling() {
  assertSynchronized();
  fThrottling.reset();
  if (auto controller = CarrierEntitlementsInterface::getInstance(false)) controller->resetDriverFailures();
}

bool PhoneServicesSecondary::canDialNumber(const std::string&) {
  HVU_LOG(makeNamedLogger("ps.ctl:canDialNumber"), 40, "Warning: fKeswold is not valid. Default canDialNumber to true");
  return true;
}

void PhoneServicesSecondary::addDevice_sync(Service service, const std::optional<std::string>&,
                                        const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("addDevice", service);
}
void PhoneServicesSecondary::removeDevice_sync(Service service, const std::optional<std::string>&,
                                           const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("removeDevice", service);
}
void PhoneServicesSecondary::enableDevice_sync(Service service, const std::optional<std::string>&,
                                           const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("enableDevice", service);
}
void PhoneServicesSecondary::disableDevice_sync(Service service, const std::optional<std::string>&,
                                            const std::optional<std::string>&) {
  assertSynchronized();
  logDeviceOperation("disableDevice", service);
}
