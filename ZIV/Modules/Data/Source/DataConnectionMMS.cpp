#include "ZIV/Modules/Data/Includes/DataConnectionMMS.h"

DataConnectionMMS::DataConnectionMMS(DataConnectionObserver& observer)
    : DataConnection(observer, "MMS", kDataConnectionMMS) {}
