#pragma once
// The cellular data plan provisioning connection ("Connection:Provisioning"): works
// unprovisioned, in roaming and while throttled.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionProvisioning : public DataConnection {
 public:
  explicit DataConnectionProvisioning(DataConnectionObserver& observer);
  ~DataConnectionProvisioning() override;

  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool inThrottlingTrigger(bool activating) override;
  bool isInternalUseTrigger() override;
  bool canActivateWhileNonProvisionedTrigger(bool provisioned) override;
};
