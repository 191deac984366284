#pragma once
// The UT (supplementary services) connection ("Connection:UT"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionUT : public DataConnection {
 public:
  explicit DataConnectionUT(DataConnectionObserver& observer);
};
