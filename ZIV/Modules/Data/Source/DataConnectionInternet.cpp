#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"

DataConnectionInternet::DataConnectionInternet(DataConnectionObserver& observer)
    : DataConnection(observer, "Internet", kDataConnectionInternet) {}
