#pragma once
// The bootstrap connection ("Connection:Bootstrap"): may come up unprovisioned, ignores the
// roaming and throttling blocks for its own activations, counts as internal use when it
// originated the activation, always reads its context's state and reports context 0's
// interface. The roaming-bypass variant shares these rules.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionBootstrap : public DataConnection {
 public:
  explicit DataConnectionBootstrap(DataConnectionObserver& observer);
  ~DataConnectionBootstrap() override;

  bool getInterfaceNameTrigger(std::string& name) override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;
  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool inThrottlingTrigger(bool activating) override;
  bool isInternalUseTrigger() override;
  bool willActivateTrigger(DataProtocolFamily family) override;
  bool allAssertionsRemovedTrigger(bool& flag) override;
  bool canActivateWhileNonProvisionedTrigger(bool provisioned) override;

 protected:
  DataConnectionBootstrap(DataConnectionObserver& observer, const std::string& name, DataConnectionType type,
                          const char* className);

 private:
  const char* fClassName;
};
