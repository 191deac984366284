#pragma once
// The tethering authentication connection ("Connection:WirelessModemAuthentication"); its
// activation waits while the tethering manager brings the traffic context down.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionWirelessModemAuthentication : public DataConnection {
 public:
  explicit DataConnectionWirelessModemAuthentication(DataConnectionObserver& observer);
  ~DataConnectionWirelessModemAuthentication() override;

  void dump() override;
  bool activateConnectionBeforeTrigger(bool internal, bool& posted) override;

 protected:
  bool fAuthenticationInProgress = false;
};
