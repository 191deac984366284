#include "ZIV/Modules/Data/Includes/DataConnectionEm.h"

DataConnectionEm::DataConnectionEm(DataConnectionObserver& observer)
    : DataConnection(observer, "Em", kDataConnectionEm) {}
