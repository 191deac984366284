#pragma once
// The tethering traffic connection ("Connection:WirelessModemTraffic"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionWirelessModemTraffic : public DataConnection {
 public:
  explicit DataConnectionWirelessModemTraffic(DataConnectionObserver& observer);
};
