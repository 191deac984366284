#pragma once
// The device-management connection ("Connection:OMADM"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionOMADM : public DataConnection {
 public:
  explicit DataConnectionOMADM(DataConnectionObserver& observer);
};
