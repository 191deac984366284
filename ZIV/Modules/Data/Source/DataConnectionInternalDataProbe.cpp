#include "ZIV/Modules/Data/Includes/DataConnectionInternalDataProbe.h"

DataConnectionInternalDataProbe::DataConnectionInternalDataProbe(DataConnectionObserver& observer)
    : DataConnection(observer, "InternalDataProbe", kDataConnectionInternalDataProbe) {}
