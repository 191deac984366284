#pragma once
// The internal data probe connection ("Connection:InternalDataProbe"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionInternalDataProbe : public DataConnection {
 public:
  explicit DataConnectionInternalDataProbe(DataConnectionObserver& observer);
};
