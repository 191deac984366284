#pragma once
// The cellular/Wi-Fi link selection (inter-RAT controller) as the data side uses it. Until the
// packet-data platform's controller is bound, create makes a stand-in that records each call
// (recordPacketDataStandInCall, marked when it did not run on the controller's queue).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataServiceInterface;
namespace hvu::concurrency {
class Monitor;
}

// (application type, handover algorithm type) pairs the daemon wants link preferences for.
using iRatSubscriptionSet = std::set<std::pair<int32_t, int32_t>>;

class DataiRatControllerInterface {
 public:
  virtual ~DataiRatControllerInterface() = default;
  // The controller made for `service`, its work serialised with `parent` (the data service
  // controller's monitor, whose queue its callers run on); without a parent they run on the
  // controller's own queue.
  static std::shared_ptr<DataiRatControllerInterface> create(DataServiceInterface& service,
                                                             const hvu::concurrency::Monitor* parent = nullptr);
  using Maker = std::shared_ptr<DataiRatControllerInterface> (*)(DataServiceInterface& service,
                                                                 const hvu::concurrency::Monitor* parent);
  static void bindMaker(Maker maker);  // null restores the stand-in
  static Maker boundMaker();           // null: the stand-in

  // Every operation runs on the caller's thread, which must be the data service controller's
  // queue (or one targeting it), so it never overlaps the controller's own work.
  virtual void subscribeLineTypes(const iRatSubscriptionSet& types) = 0;
  // Application type 1 (voice over IMS), state 1 (in a call) or 0. False for a type the
  // controller keeps no state for (only 1 and 2 are critical).
  virtual bool reportServiceStatus(int32_t applicationType, int32_t state) = 0;
  // The link a connection type now uses; false when its application type is not critical.
  virtual bool reportConnStatus(DataConnectionType type, DataContextType contextType, DataContextType transportType,
                                const std::string& identifier) = 0;
  // The link of a critical connection type failed; false when its application type is not critical.
  virtual bool reportConnFailure(DataConnectionType type) = 0;
  // The preferred link type of an application type; kDataContextUnknown while there is none.
  virtual DataContextType getiRatAppLinkType(int32_t applicationType) = 0;
};

// The preferred link type of a connection type's application type, for the activation's choice.
DataContextType getiRatAppLinkTypeForConnection(DataiRatControllerInterface& controller, DataConnectionType type);
