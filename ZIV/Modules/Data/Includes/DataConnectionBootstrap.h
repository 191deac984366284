#pragma once
// The bootstrap connection ("Connection:Bootstrap"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionBootstrap : public DataConnection {
 public:
  explicit DataConnectionBootstrap(DataConnectionObserver& observer);
};
