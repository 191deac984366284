#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemTraffic.h"

DataConnectionWirelessModemTraffic::DataConnectionWirelessModemTraffic(DataConnectionObserver& observer)
    : DataConnection(observer, "WirelessModemTraffic", kDataConnectionWirelessModemTraffic) {}
