#pragma once
// The device-management connection ("Connection:OMADM"): works unprovisioned and in roaming.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionOMADM : public DataConnection {
 public:
  explicit DataConnectionOMADM(DataConnectionObserver& observer);
  ~DataConnectionOMADM() override;

  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool isInternalUseTrigger() override;
  bool canActivateWhileNonProvisionedTrigger(bool provisioned) override;
};
