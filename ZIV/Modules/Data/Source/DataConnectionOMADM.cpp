#include "ZIV/Modules/Data/Includes/DataConnectionOMADM.h"

DataConnectionOMADM::DataConnectionOMADM(DataConnectionObserver& observer)
    : DataConnection(observer, "OMADM", kDataConnectionOMADM) {
  logLifetime("DataConnectionOMADM", true);
}
DataConnectionOMADM::~DataConnectionOMADM() { logLifetime("DataConnectionOMADM", false); }

bool DataConnectionOMADM::skipContextStateTrigger(bool) { return false; }
bool DataConnectionOMADM::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
  return roamingPermissive(allowed, activating);
}
bool DataConnectionOMADM::isInternalUseTrigger() { return fActivateOriginator; }
bool DataConnectionOMADM::canActivateWhileNonProvisionedTrigger(bool) { return true; }
