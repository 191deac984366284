#include "ZIV/Modules/Data/Includes/DataConnectionProvisioning.h"

DataConnectionProvisioning::DataConnectionProvisioning(DataConnectionObserver& observer)
    : DataConnection(observer, "Provisioning", kDataConnectionCellularDataPlanProvisioning) {
  logLifetime("DataConnectionProvisioning", true);
}
DataConnectionProvisioning::~DataConnectionProvisioning() { logLifetime("DataConnectionProvisioning", false); }

bool DataConnectionProvisioning::skipContextStateTrigger(bool) { return false; }
bool DataConnectionProvisioning::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool activating) {
  return roamingPermissive(allowed, activating);
}
bool DataConnectionProvisioning::inThrottlingTrigger(bool activating) { return throttlingPermissive(activating); }
bool DataConnectionProvisioning::isInternalUseTrigger() { return fActivateOriginator; }
bool DataConnectionProvisioning::canActivateWhileNonProvisionedTrigger(bool) { return true; }
