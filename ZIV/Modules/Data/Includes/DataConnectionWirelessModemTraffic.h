#pragma once
// The tethering traffic connection ("Connection:WirelessModemTraffic"). Asserted by a PDP
// assertion of the internet-sharing service or by the data service's explicit tethering
// assertion; the tethering manager may hold its activation while authentication runs.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionWirelessModemTraffic : public DataConnection {
 public:
  explicit DataConnectionWirelessModemTraffic(DataConnectionObserver& observer);
  ~DataConnectionWirelessModemTraffic() override;

  void dump() override;
  bool activateConnectionBeforeTrigger(bool internal, bool& posted) override;
  bool hasDataAssertionsTrigger(bool& asserted) override;
  bool deactivatedTrigger() override;
  bool connectionAssertionUpdateTrigger(bool& flag) override;

  bool isTetheringAsserted();

 protected:
  bool fTetheringAsserted = false;
};
