#pragma once
// The over-the-air service activation connection ("Connection:OTAActivation"). After a failure
// that means "not subscribed" it asks the data service to activate over the OTA APN; it runs the
// mobile helper's heart-beat while active when the carrier asks ("RequiresHeartbeatForNAI0"), and
// asks for a baseband reset when data stays detached while it is on the OTA APN.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionOTAActivation : public DataConnection {
 public:
  explicit DataConnectionOTAActivation(DataConnectionObserver& observer);
  ~DataConnectionOTAActivation() override;

  void handleDataAttachChanged(bool attached) override;
  void dump() override;
  bool activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool deactivatedTrigger() override;
  bool isInternalUseTrigger() override;
  bool canActivateWhileNonProvisionedTrigger(bool provisioned) override;

  // The heart-beat inactivity timer of the mobile helper, in seconds.
  static constexpr unsigned kHeartbeatSeconds = 240;

 protected:
  bool fActivatingOverOTAAPN = false;
  bool fHeartbeatRunning = false;
};
