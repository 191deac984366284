#pragma once
// The maximum data rate a client may ask for, and the 3G/LTE switches behind it. The packet-data
// platform binds the maker of its manager; until then (and in programs without it) a stand-in
// answers kDataRateUnknown, no available rates and refuses every set.
//
//   std::shared_ptr<MaxDataRateManager> m = MaxDataRateManager::getInstance();  // made on first use
//   m->setMaxDataRate(dataRateFromRequest(intArg(request, "kRegistrationMaxAllowedDataRate")));

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"

enum class DataRate : uint8_t {
  kDataRateUnknown = 0,
  kDataRate2G = 1,
  kDataRate3G = 2,
  kDataRate4G = 3,
  kDataRate5G = 4,
  kDataRate6G = 5,
  kDataRate7G = 6,
  kDataRate8G = 7,
  kDataRate9G = 8,
};
// A rate outside the table: what a request integer outside 0...8 becomes.
inline constexpr DataRate kDataRateOutOfTable = static_cast<DataRate>(0xFF);
DataRate dataRateFromRequest(int64_t value);
// "kDataRateUnknown" ... "kDataRate9G"; "Data Rate unknown" outside the table.
const char* asString(DataRate rate);
// " 2G", " 3G", "LTE"; "Cannot convert datarate to indicator string" for the others.
const char* indicatorString(DataRate rate);

// Who asks for a rate: a client or the network reset (preferences saved, warnings shown), or the
// manager's own re-evaluation of the switches (nothing saved).
enum class SetMaxRateSource : uint8_t {
  kUser = 1,
  kSwitchEvaluation = 3,
};
// "kUser", "kSwitchEvaluation", "SetMaxRateSource::???".
const char* asString(SetMaxRateSource source);

class MaxDataRateManager {
 public:
  virtual ~MaxDataRateManager() = default;
  virtual DataRate getMaxDataRate() = 0;
  virtual std::vector<DataRate> getAvailableDataRates() = 0;
  // True when the rate was taken.
  virtual bool setMaxDataRate(DataRate rate) = 0;
  // Resets the 3G/LTE switch preferences, holding `hold` until done (the stand-in has none).
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { (void)hold; }

  // The installed manager, else the one the bound maker made on the first call (under the
  // process-wide mutex), else the stand-in.
  static std::shared_ptr<MaxDataRateManager> getInstance();
  // Tests: null goes back to the made one (or the stand-in).
  static void install(std::shared_ptr<MaxDataRateManager> manager);

  using Maker = std::shared_ptr<MaxDataRateManager> (*)();
  // Called at static initialisation by the library that owns the manager.
  static void bindMaker(Maker maker);
};
