#pragma once
// The MMS connection ("Connection:MMS"): follows the user's MMS permissions in roaming and with
// cellular data off, and never carries general traffic.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionMMS : public DataConnection {
 public:
  explicit DataConnectionMMS(DataConnectionObserver& observer);
  ~DataConnectionMMS() override;

  bool allowsGeneralTraffic() override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;
  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool dataOffTrigger() override;
  int32_t reviseCanActivateResult(int32_t code, DataContextType type) override;
};
