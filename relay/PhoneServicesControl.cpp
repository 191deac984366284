#include "relay/PhoneServicesControl.h"

#include <mutex>

#include "Source/Base/RadioStartServices.h"
#include "Source/ServiceManager.h"

namespace {

const bool kBound = [] {
  bindRadioStartService(RadioStartService::kPhoneServices, [] { PhoneServicesControl::create(); });
  return true;
}();

}  // namespace

std::shared_ptr<PhoneServicesControl> PhoneServicesControl::create() {
  (void)kBound;
  static std::mutex lock;
  static auto* control = new std::shared_ptr<PhoneServicesControl>;  // never destroyed
  std::lock_guard<std::mutex> held(lock);
  if (!*control) {
    *control = std::shared_ptr<PhoneServicesControl>(new PhoneServicesControl);
    PhoneServicesInterface::bind(*control);
    ServiceManager::instance()->registerService(
        std::make_unique<ServiceManager::ShutdownService<PhoneServicesControl>>(*control));
  }
  return *control;
}
