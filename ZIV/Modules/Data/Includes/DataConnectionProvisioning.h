#pragma once
// The cellular data plan provisioning connection ("Connection:Provisioning"). So far it runs the shared rules
// unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionProvisioning : public DataConnection {
 public:
  explicit DataConnectionProvisioning(DataConnectionObserver& observer);
};
