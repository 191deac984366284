#include "ZIV/Modules/Data/Includes/DataConnectionMMS.h"

#include "Source/Base/SettingsServices.h"
#include "ZIV/Source/Common/ZIVError.h"

DataConnectionMMS::DataConnectionMMS(DataConnectionObserver& observer)
    : DataConnection(observer, "MMS", kDataConnectionMMS) {
  logLifetime("DataConnectionMMS", true);
}

DataConnectionMMS::~DataConnectionMMS() { logLifetime("DataConnectionMMS", false); }

bool DataConnectionMMS::allowsGeneralTraffic() { return false; }
bool DataConnectionMMS::activatedTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionMMS::activatingTrigger(const DataSettingsRef&) { return originatorOnly(); }
bool DataConnectionMMS::skipContextStateTrigger(bool) { return false; }

bool DataConnectionMMS::connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) {
  if (allowed) return true;
  if (!fActivateOriginator && activating) return false;
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  if (model && model->isMmsAllowedWhileDataRoaming()) return true;
  if (fActivateOriginator) error = -4;
  return false;
}

bool DataConnectionMMS::dataOffTrigger() {
  std::shared_ptr<MessageCenterModel> model = MessageCenterModel::getInstance();
  return model && model->isMmsAllowedWhileDataOff();
}

int32_t DataConnectionMMS::reviseCanActivateResult(int32_t code, DataContextType type) {
  if (code == 0 || type != kDataContextBB) return code;
  DataSettingsRef cellular = fDataSettings[kDataContextBB];
  if (cellular && cellular->getContextReservedFlag()) {
    constexpr int32_t kChanged = -7;
    logger("reviseCanActivateResult")
        .log(40, "result changed to %d(%s)", kChanged, ZIVErrorString(static_cast<ZIVError>(kChanged)));
    return kChanged;
  }
  return code;
}
