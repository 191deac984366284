#pragma once
// The visual voicemail connection ("Connection:VVM"); the carrier may let it ignore international
// data roaming ("VVMIgnoresIntlDataRoaming").

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionVVM : public DataConnection {
 public:
  explicit DataConnectionVVM(DataConnectionObserver& observer);
  ~DataConnectionVVM() override;

  bool allowsGeneralTraffic() override;
  bool activatedTrigger(const DataSettingsRef& settings) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;
  bool skipContextStateTrigger(bool withState) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
};
