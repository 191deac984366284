// The packet-data platform's user, EU local-breakout and OMA-DM storages, the managed cellular
// profile and the APN configuration replace the stand-ins of the base library wherever this
// library is linked.
#include "ZIV/Modules/Data/Source/APNStorage/CellProfile.h"
#include "ZIV/Modules/Data/Source/APNStorage/EULBOAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/OMADMAPNStorage.h"
#include "ZIV/Modules/Data/Source/APNStorage/PDPConfig.h"
#include "ZIV/Modules/Data/Source/APNStorage/UIAPNStorage.h"

namespace {

std::shared_ptr<UI_APN_Storage> makeUI() { return std::make_shared<UI_APN_StorageImpl>(); }
std::shared_ptr<EULBO_APN_Storage> makeEULBO() { return std::make_shared<EULBO_APN_StorageImpl>(); }
std::shared_ptr<OMADM_APN_Storage> makeOMADM() { return std::make_shared<OMADM_APN_StorageImpl>(); }
std::shared_ptr<VIRU_CellProfile> makeCellProfile() { return std::make_shared<VIRU_CellProfileImpl>(); }
std::shared_ptr<OstrelPDPConfig> makeConfig() { return std::make_shared<OstrelPDPConfigImpl>(); }

const bool kBound = [] {
  bindUIAPNStorageMaker(&makeUI);
  bindEULBOAPNStorageMaker(&makeEULBO);
  bindOMADMAPNStorageMaker(&makeOMADM);
  bindCellProfileMaker(&makeCellProfile);
  OstrelPDPConfig::bindMaker(&makeConfig);
  return true;
}();

}  // namespace
