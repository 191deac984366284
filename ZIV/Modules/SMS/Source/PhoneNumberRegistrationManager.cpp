#include "ZIV/Modules/SMS/Source/PhoneNumberRegistrationManager.h"

#include "Source/Base/RadioStartServices.h"

namespace {

const bool kBound = [] {
  bindRadioStartService(RadioStartService::kPhoneNumberRegistration,
                        [] { hvu::Singleton<PhoneNumberRegistrationManager>::instance(); });
  return true;
}();

}  // namespace

std::shared_ptr<PhoneNumberRegistrationManager> PhoneNumberRegistrationManager::create() {
  (void)kBound;
  return std::make_shared<PhoneNumberRegistrationManager>();
}
