// The data service's words of the data status record the collocations post.
#include "Source/CarrierDataGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

// The indicator of a data mode.
int32_t indicatorOf(int32_t dataMode) {
  switch (dataMode) {
    case 1: case 10: return 1;
    case 2: return 2;
    case 3: case 11: case 12: case 13: case 15: return 3;
    case 4: return 4;
    case 5: return 5;
    case 14: return 7;
    default: return 0;  // 6 to 9, no data, LTE over Wi-Fi and unknown modes
  }
}

}  // namespace

uint32_t fillDataServiceStatus(DataStatusWords& status) {
  if (!getProductConfiguration().fHasBaseband) {
    status[6] = 7;
    status[2] = 1;
    status[3] = 7;
    return 9;
  }
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> model = radio ? radio->getRegistrationModel() : nullptr;
  // Without a registration model the device counts as not attached, with no technology.
  status[2] = model && model->isDataAttached() ? 1 : 0;
  status[6] = model ? model->getRadioAccessTechnology() : 0;
  int32_t indicator = 0;
  if (!isCellularDataEnabled()) {
    status[3] = 0;
    status[4] = 0;
  } else {
    indicator = status[2] != 0 && model ? indicatorOf(model->getDataMode()) : 0;
    status[3] = indicator;
  }
  int32_t override = 0;
  if (getDataIndicatorOverride(indicator, &override)) {
    status[9] = override;
    return 10;
  }
  return 9;
}
