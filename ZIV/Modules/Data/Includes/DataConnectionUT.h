#pragma once
// The supplementary-service configuration connection over XCAP ("Connection:UT"); the IMS
// configuration may exempt it from the cellular data switch.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionUT : public DataConnection {
 public:
  explicit DataConnectionUT(DataConnectionObserver& observer);
  ~DataConnectionUT() override;

  bool allowsGeneralTraffic() override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool dataOffTrigger() override;
};
