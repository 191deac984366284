#include "ZIV/Modules/Data/Includes/DataConnectionUT.h"

DataConnectionUT::DataConnectionUT(DataConnectionObserver& observer)
    : DataConnection(observer, "UT", kDataConnectionUT) {}
