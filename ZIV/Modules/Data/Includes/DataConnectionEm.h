#pragma once
// The emergency connection ("Connection:Em"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionEm : public DataConnection {
 public:
  explicit DataConnectionEm(DataConnectionObserver& observer);
};
