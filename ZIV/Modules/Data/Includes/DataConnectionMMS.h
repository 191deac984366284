#pragma once
// The MMS connection ("Connection:MMS"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionMMS : public DataConnection {
 public:
  explicit DataConnectionMMS(DataConnectionObserver& observer);
};
