#include "Source/DeviceManagement/DMManager.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/CarrierSettings/CarrierSettings.h"

namespace {

hvu::ts::TsDictionarySharedRef copyDeviceManagementDictionary() {
  return hvu::ts::adoptCast<TsDictionaryRef>(CarrierSettingsBase::getShared()
                                                 ->copyValueFromDomain(kCarrierSettingsCarrierDomain,
                                                                       "DeviceManagement", nullptr, false)
                                                 .release());
}

}  // namespace

bool usingOMADM() { return static_cast<bool>(copyDeviceManagementDictionary()); }

bool useAPNValuesFromOMADM() {
  auto dm = copyDeviceManagementDictionary();
  return dm && TsDictionaryGetValueForKey(dm.get(), "UseAPNValuesFromOMADM") == kTsBooleanTrue;
}
