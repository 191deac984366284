#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"

DataConnectionOTAActivation::DataConnectionOTAActivation(DataConnectionObserver& observer)
    : DataConnection(observer, "OTAActivation", kDataConnectionOTAActivation) {}
