#include "ZIV/Modules/Data/Includes/DataConnectionIM.h"

DataConnectionIM::DataConnectionIM(DataConnectionObserver& observer)
    : DataConnection(observer, "iw5", kDataConnectionIM) {}
