#pragma once
// The Internet connection ("Connection:Internet"): asserted by any PDP assertion whose holder is
// not the internet-sharing service, or permanently by an infinite inactivity timeout; it keeps
// its last activation error and hands it to the data service.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionInternet : public DataConnection {
 public:
  explicit DataConnectionInternet(DataConnectionObserver& observer);
  ~DataConnectionInternet() override;

  void updateInactivityTimeout(double seconds) override;
  void dump() override;
  bool hasDataAssertionsTrigger(bool& asserted) override;
  bool activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) override;
  bool activatingTrigger(const DataSettingsRef& settings) override;

  // A holder name containing it marks a tethering assertion, not an Internet one.
  static constexpr const char* kSharingServiceName = "Sharvane";

 protected:
  int32_t fLastActivateError = 0;
  bool fPermanentlyAsserted = false;
};
