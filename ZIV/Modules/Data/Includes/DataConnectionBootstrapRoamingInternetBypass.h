#pragma once
// The bootstrap connection that bypasses roaming Internet ("Connection:BootstrapRoamingInternetBypass"). So far it runs
// the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionBootstrapRoamingInternetBypass : public DataConnection {
 public:
  explicit DataConnectionBootstrapRoamingInternetBypass(DataConnectionObserver& observer);
};
