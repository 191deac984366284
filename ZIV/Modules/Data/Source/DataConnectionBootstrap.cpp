#include "ZIV/Modules/Data/Includes/DataConnectionBootstrap.h"

DataConnectionBootstrap::DataConnectionBootstrap(DataConnectionObserver& observer)
    : DataConnection(observer, "Bootstrap", kDataConnectionBootstrap) {}
