#pragma once
// The cellular/Wi-Fi link selection (inter-RAT controller) as the data service uses it. Until the
// packet-data platform exists, create makes a stand-in that records each call
// (recordPacketDataStandInCall, marked when it did not run on the controller's queue).

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataServiceInterface;

class DataiRatControllerInterface {
 public:
  virtual ~DataiRatControllerInterface() = default;
  // The controller made for `service`.
  static std::shared_ptr<DataiRatControllerInterface> create(DataServiceInterface& service);
  using Maker = std::shared_ptr<DataiRatControllerInterface> (*)(DataServiceInterface& service);
  static void bindMaker(Maker maker);  // null restores the stand-in

  // Service 1 (voice over IMS), state 1 (in a call) or 0.
  virtual void reportServiceStatus_sync(int32_t service, int32_t state) = 0;
  virtual void reportConnFailure(DataConnectionType type) = 0;
  virtual void reportConnStatus(DataConnectionType type, DataContextType contextType, DataContextType transportType,
                                const std::string& identifier) = 0;
  // kDataContextUnknown while the controller has no link type for the application type.
  virtual DataContextType getiRatAppLinkType_sync(int32_t applicationType) = 0;
  // The link type of a connection type's inter-RAT application type, for the activation's
  // choice; the same for an application type. Without a controller's answer: kDataContextUnknown.
  virtual DataContextType getiRatAppLinkTypeForConnection(DataConnectionType) { return kDataContextUnknown; }
  virtual DataContextType getiRatAppLinkType(uint32_t) { return kDataContextUnknown; }
};
