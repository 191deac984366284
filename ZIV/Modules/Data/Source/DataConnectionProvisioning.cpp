#include "ZIV/Modules/Data/Includes/DataConnectionProvisioning.h"

DataConnectionProvisioning::DataConnectionProvisioning(DataConnectionObserver& observer)
    : DataConnection(observer, "Provisioning", kDataConnectionCellularDataPlanProvisioning) {}
