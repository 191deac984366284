#pragma once
// The maximum data rate a client may ask the packet-data platform for. Until that subsystem
// installs its manager, the stand-in answers rate 0, no available rates and refuses every set.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"

class MaxDataRateManager {
 public:
  virtual ~MaxDataRateManager() = default;
  virtual int64_t getMaxDataRate() = 0;
  virtual std::vector<int64_t> getAvailableDataRates() = 0;
  // True when the rate was taken.
  virtual bool setMaxDataRate(int64_t rate) = 0;
  // Resets the 3G/LTE switch preferences, holding `hold` until done (the stand-in has none).
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { (void)hold; }

  // The installed manager, or the stand-in.
  static std::shared_ptr<MaxDataRateManager> getInstance();
  // Null restores the stand-in.
  static void install(std::shared_ptr<MaxDataRateManager> manager);
};
