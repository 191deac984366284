#include "Source/Assertions/ClientAssertionTypes.h"

#include <mutex>

NamedVemoAssertion::NamedVemoAssertion(const std::string& name) : WdVemoAssertion(name, "vemo") {}

std::shared_ptr<NamedVemoAssertion> NamedVemoAssertion::create(const std::string& name) { return makeShared(name); }

std::shared_ptr<WdVemoAssertionBase> PDPAssertion::create(uint32_t contextIndex) {
  return NamedVemoAssertion::create("pdp " + std::to_string(contextIndex));
}
std::shared_ptr<WdVemoAssertionBase> DataActivationPopupAssertion::create() {
  return NamedVemoAssertion::create("popup-suppression");
}
std::shared_ptr<WdVemoAssertionBase> SuspendDormancyAssertion::create() {
  return NamedVemoAssertion::create("suspend dormancy");
}
std::shared_ptr<WdVemoAssertionBase> TetheringAssertion::create() { return NamedVemoAssertion::create("tethering"); }
std::shared_ptr<WdVemoAssertionBase> OTAActivationAssertion::create() {
  return NamedVemoAssertion::create("ota activation");
}
std::shared_ptr<WdVemoAssertionBase> RegNotificationAssertion::create() { return NamedVemoAssertion::create("reg"); }
std::shared_ptr<WdVemoAssertionBase> HighSpeedCellularDataAssertion::create() {
  return NamedVemoAssertion::create("high speed cellular data");
}
std::shared_ptr<WdVemoAssertionBase> HighPriorityCellularDataAssertion::create() {
  return NamedVemoAssertion::create("high priority cellular data");
}
std::shared_ptr<WdVemoAssertionBase> VVMAssertion::getInstance() {
  static std::shared_ptr<WdVemoAssertionBase>* instance =
      new std::shared_ptr<WdVemoAssertionBase>(NamedVemoAssertion::create("VVMAssertion"));
  return *instance;
}
