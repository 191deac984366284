#pragma once
// The tethering authentication connection ("Connection:WirelessModemAuthentication"). So far it runs the shared rules
// unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionWirelessModemAuthentication : public DataConnection {
 public:
  explicit DataConnectionWirelessModemAuthentication(DataConnectionObserver& observer);
};
