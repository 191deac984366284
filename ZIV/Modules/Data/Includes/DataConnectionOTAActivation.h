#pragma once
// The over-the-air activation connection ("Connection:OTAActivation"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionOTAActivation : public DataConnection {
 public:
  explicit DataConnectionOTAActivation(DataConnectionObserver& observer);
};
