#pragma once
// What a data settings object calls on the data connections registered with it: the connection's
// view of one APN's progress. Every operation here is also an operation of
// DataConnectionInterface with the same name and signature, so the one definition in
// DataConnection serves both and a subclass cannot override one twin without the other.
//
//   settings->registerObserver(connection);               // a DataConnection is the observer
//   observer->handleDataSettingsActivated(settings);      // the settings report, with themselves

#include <cstdint>
#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/ZIVError.h"

class DataSettings;
using DataSettingsRef = std::shared_ptr<DataSettings>;

class DataSettingsObserver {
 public:
  virtual std::string getName() = 0;
  // The connection types this observer brings up with `settings` (all of them when empty).
  virtual uint32_t getConnectionMask(const DataSettingsRef& settings) = 0;
  virtual bool hasDataAssertions(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsActivating(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsActivated(const DataSettingsRef& settings) = 0;
  virtual bool handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error,
                                                uint64_t imsPrefMask) = 0;
  virtual void handleDataSettingsDeactivated(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsNetworkDisconnect(const DataSettingsRef& settings, uint32_t cause, uint8_t flag,
                                                   uint16_t code) = 0;
  virtual void handleDataSettingsAborted(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsNoEffect(const DataSettingsRef& settings) = 0;
  // The mask of this observer's connections that may not go ahead; `posted` says the failure
  // was already posted, `internal` that internal connections are being activated.
  virtual uint32_t handleDataSettingsBeforeActive(const DataSettingsRef& settings, bool allowed, bool& posted,
                                                  bool internal) = 0;
  virtual bool handleDataSettingsInternationalDataRoaming(const DataSettingsRef& settings, bool allowed, int32_t& error,
                                                          uint32_t& mask, bool activating) = 0;
  virtual bool isDeactivationAllowed(const DataSettingsRef& settings) = 0;
  virtual bool handleDataSettingsInThrottling(const DataSettingsRef& settings, uint32_t& mask, bool activating) = 0;
  virtual bool handleDataSettingsDataOff(const DataSettingsRef& settings, uint32_t& mask, bool activating) = 0;
  virtual bool handleDataSettingsBearerUnavailability(const DataSettingsRef& settings, uint32_t& mask,
                                                      bool activating) = 0;
  virtual void handleDataSettingsMOBIKEDone(const DataSettingsRef& settings, bool succeeded) = 0;
  virtual void handleDataSettingsDidGetPcoInfo(const DataSettingsRef& settings, uint32_t identifier,
                                               uint16_t value) = 0;
  virtual bool isInternalUse(const DataSettingsRef& settings) = 0;
  virtual bool isOriginator(const DataSettingsRef& settings) = 0;
  virtual bool needsInternetIfSamePdp(const DataSettingsRef& settings) = 0;
  virtual bool requiresImsPref() = 0;
  virtual bool allowsReactivation() = 0;
  virtual bool skipsIPv6DataModeCheck() = 0;
  virtual bool getDeactivateDelay(int32_t& milliseconds) = 0;
  virtual DataContextType handoverPossible(DataContextType target) = 0;
  virtual bool dataPlanQueryTrigger(uint32_t mask, DataProtocolFamily family) = 0;
  virtual DataConnectionType getConnectionType() = 0;
  virtual DataContextType getForceContextType() = 0;
  virtual void updateCurrentImsPref(const DataSettingsRef& settings, bool value) = 0;
  virtual bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) = 0;
  virtual bool isImsService() = 0;
  virtual bool needToSwitchAPN(const DataSettingsRef& settings, uint32_t appType, DataContextType preferred) = 0;
  virtual bool isCurrentSettings(const DataSettingsRef& settings) = 0;
  virtual bool hasDataSettings(DataContextType type) = 0;

 protected:
  ~DataSettingsObserver() = default;
};
