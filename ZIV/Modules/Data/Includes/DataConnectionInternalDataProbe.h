#pragma once
// The internal probe connection ("Connection:InternalDataProbe"): it never counts as a user
// of its PDP context, so it keeps no context in use for others.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionInternalDataProbe : public DataConnection {
 public:
  explicit DataConnectionInternalDataProbe(DataConnectionObserver& observer);
  ~DataConnectionInternalDataProbe() override;

  bool connectionMaskTrigger(uint32_t& mask) override;
};
