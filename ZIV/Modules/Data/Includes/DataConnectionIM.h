#pragma once
// The IMS connection ("Connection:iw5"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionIM : public DataConnection {
 public:
  explicit DataConnectionIM(DataConnectionObserver& observer);
};
