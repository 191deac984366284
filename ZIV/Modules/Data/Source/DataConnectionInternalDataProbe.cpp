#include "ZIV/Modules/Data/Includes/DataConnectionInternalDataProbe.h"

DataConnectionInternalDataProbe::DataConnectionInternalDataProbe(DataConnectionObserver& observer)
    : DataConnection(observer, "InternalDataProbe", kDataConnectionInternalDataProbe) {
  logLifetime("DataConnectionInternalDataProbe", true);
}
DataConnectionInternalDataProbe::~DataConnectionInternalDataProbe() {
  logLifetime("DataConnectionInternalDataProbe", false);
}

bool DataConnectionInternalDataProbe::connectionMaskTrigger(uint32_t& mask) {
  mask = 0;
  return true;
}
