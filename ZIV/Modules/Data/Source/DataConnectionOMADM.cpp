#include "ZIV/Modules/Data/Includes/DataConnectionOMADM.h"

DataConnectionOMADM::DataConnectionOMADM(DataConnectionObserver& observer)
    : DataConnection(observer, "OMADM", kDataConnectionOMADM) {}
