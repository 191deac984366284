#include "ZIV/Modules/Data/Includes/DataConnectionBootstrapRoamingInternetBypass.h"

DataConnectionBootstrapRoamingInternetBypass::DataConnectionBootstrapRoamingInternetBypass(
    DataConnectionObserver& observer)
    : DataConnection(observer, "BootstrapRoamingInternetBypass", kDataConnectionBootstrapRoamingInternetBypass) {}
