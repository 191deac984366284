#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemAuthentication.h"

DataConnectionWirelessModemAuthentication::DataConnectionWirelessModemAuthentication(DataConnectionObserver& observer)
    : DataConnection(observer, "WirelessModemAuthentication", kDataConnectionWirelessModemAuthentication) {}
