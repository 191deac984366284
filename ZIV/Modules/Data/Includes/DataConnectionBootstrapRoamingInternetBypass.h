#pragma once
// The bootstrap PDN in place of the Internet connection while the device roams with data
// roaming off ("Connection:BootstrapRoamingInternetBypass"); always on context 0.

#include "ZIV/Modules/Data/Includes/DataConnectionBootstrap.h"

class DataConnectionBootstrapRoamingInternetBypass : public DataConnectionBootstrap {
 public:
  explicit DataConnectionBootstrapRoamingInternetBypass(DataConnectionObserver& observer);

  bool getContextIdTrigger(int32_t& contextId) override;
  bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) override;
  bool canActivateTrigger(int32_t& code) override;
  bool willActivateTrigger(DataProtocolFamily family) override;
  bool allAssertionsRemovedTrigger(bool& flag) override;

 private:
  // Roaming status 1 of the first subscription.
  static bool isRoaming();
};
