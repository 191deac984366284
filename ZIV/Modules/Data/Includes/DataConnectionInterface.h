#pragma once
// A data connection (one per connection type) as the data service controller drives it, and the
// controller as a connection sees it (DataConnectionObserver). createDataConnection makes the
// connection of a type (DataConnection or one of its fourteen subclasses); a test may bind its
// own maker instead.
//
//   std::shared_ptr<DataConnectionInterface> c = createDataConnection(observer, kDataConnectionMMS);
//   c->getName();   // "Connection:MMS"

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace vemo {
class dict;
}  // namespace vemo

class DataSettings;
using DataSettingsRef = std::shared_ptr<DataSettings>;
class DataConnectionAssertion;
class DataiRatControllerInterface;
class iWLANPolicyInterface;

// What every connection calls on the controller.
class DataConnectionObserver {
 public:
  virtual ~DataConnectionObserver() = default;
  virtual void handleActivateConnectionFailed(DataConnectionType type, ZIVError error,
                                              DataContextType fallbackType) = 0;
  // The baseband driver's answer to the value (0 without one).
  virtual int32_t handleOTAAPNSettingsChange(int32_t value) = 0;
  virtual std::shared_ptr<DataiRatControllerInterface> getiRatController() = 0;
  virtual std::shared_ptr<iWLANPolicyInterface> getPolicyController() = 0;
  virtual dispatch::QueueRef getQueue() = 0;
  // "DATA:ServiceController".
  virtual std::string getName() = 0;
};

// The operations of a connection, in their order: what the controller calls, what its settings
// call (the DataSettingsObserver twins), and the hooks of the subclasses. Operations whose names
// end in "Trigger" have a neutral base answer; an answer of true ends the calling rule.
class DataConnectionInterface {
 public:
  virtual ~DataConnectionInterface() = default;
  virtual std::string getLoggerName() = 0;
  virtual std::string getName() = 0;
  // 0 when the connection may activate now.
  virtual int32_t canActivate(bool withState) = 0;
  virtual void activateConnection(DataProtocolFamily family, const std::string& reason,
                                  const std::string& requester) = 0;
  virtual void deactivateConnection(DataProtocolFamily family, const std::string& reason,
                                    const std::string& requester) = 0;
  virtual void handleShutdown() = 0;
  // True when the connection should activate now.
  virtual bool setDataSettings(DataContextType type, const std::shared_ptr<DataSettings>& settings,
                               bool& changed) = 0;
  virtual void dataServiceConfigStateDidChange(bool techDriver) = 0;
  virtual void availabilityRecalculated() = 0;
  virtual void getContextInfo(int32_t& contextId, bool& active, bool withState, DataContextType& activeOver) = 0;
  virtual bool isContextActive() = 0;
  virtual bool isContextInUse() = 0;
  virtual int32_t getContextId() = 0;
  virtual bool hasDataSettings(DataContextType type) = 0;
  virtual bool reactivationRequired(int32_t& contextId, int32_t& priority, bool ignorePreviousFailure) = 0;
  virtual bool prepareToReactivate() = 0;
  virtual void updateAssertionState(bool flag) = 0;
  virtual void handleDataAttachChanged(bool attached) = 0;
  virtual void updateInactivityTimeout(double seconds) = 0;
  virtual void reactivateConnection() = 0;
  virtual void setConnectionAsserted(bool asserted) = 0;
  virtual void addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion) = 0;
  virtual void removeAssertion() = 0;
  virtual int32_t requestQos(DataProtocolFamily family, DataQosFlowType type, const vemo::dict& request,
                             int32_t flowIndex) = 0;
  virtual bool getContextIdTrigger(int32_t& contextId) = 0;
  virtual bool getInterfaceNameTrigger(std::string& name) = 0;
  virtual void setPacketNotificationFilter(bool enable, const vemo::dict& filter) = 0;
  virtual void dropIPPackets(const vemo::array& packets) = 0;
  virtual void setQuality(bool isQualityGood, int32_t value) = 0;
  virtual int32_t setForceContextType(bool set, DataContextType type, bool switchNow) = 0;
  virtual bool enableBBContext(bool enable) = 0;
  virtual bool enableiWLanContext(bool enable) = 0;
  virtual void setDeactivateDelay(bool delay) = 0;
  virtual void iRatChanged(int32_t applicationType, DataContextType recommended, int32_t reasonCode) = 0;
  virtual bool allowsGeneralTraffic() = 0;
  virtual void fallbackActivate(DataContextType type) = 0;
  virtual void dump() = 0;
  virtual void handleCallInactive() = 0;
  virtual void updateAgentState(bool active, bool available) = 0;
  virtual std::string getInterfaceName(bool anySettings) = 0;
  virtual bool needToWaitForBringUpComplete() = 0;
  virtual void processDataTransferFailure() = 0;
  virtual bool resetUnsubscribe() = 0;
  virtual DataConnectionType getConnectionType() = 0;
  virtual DataContextType getTransportType() = 0;
  virtual dispatch::QueueRef getObserverQueue() = 0;
  virtual void shutdownTrigger() = 0;
  virtual void handleDataSettingsActivated(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsActivating(const DataSettingsRef& settings) = 0;
  virtual bool handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error,
                                                uint64_t imsPrefMask) = 0;
  virtual void handleDataSettingsDeactivated(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsNetworkDisconnect(const DataSettingsRef& settings, uint32_t cause,
                                                   uint8_t flag, uint16_t code) = 0;
  virtual void handleDataSettingsAborted(const DataSettingsRef& settings) = 0;
  virtual void handleDataSettingsNoEffect(const DataSettingsRef& settings) = 0;
  virtual uint32_t handleDataSettingsBeforeActive(const DataSettingsRef& settings, bool allowed,
                                                  bool& posted, bool internal) = 0;
  virtual bool handleDataSettingsInternationalDataRoaming(const DataSettingsRef& settings, bool allowed,
                                                          int32_t& error, uint32_t& mask,
                                                          bool activating) = 0;
  virtual bool isDeactivationAllowed(const DataSettingsRef& settings) = 0;
  virtual bool handleDataSettingsInThrottling(const DataSettingsRef& settings, uint32_t& mask,
                                              bool activating) = 0;
  virtual bool handleDataSettingsDataOff(const DataSettingsRef& settings, uint32_t& mask,
                                         bool activating) = 0;
  virtual bool handleDataSettingsBearerUnavailability(const DataSettingsRef& settings, uint32_t& mask,
                                                      bool activating) = 0;
  virtual void handleDataSettingsMOBIKEDone(const DataSettingsRef& settings, bool succeeded) = 0;
  virtual void handleDataSettingsDidGetPcoInfo(const DataSettingsRef& settings, uint32_t identifier,
                                               uint16_t value) = 0;
  virtual uint32_t getConnectionMask(const DataSettingsRef& settings) = 0;
  virtual bool hasDataAssertions(const DataSettingsRef& settings) = 0;
  virtual bool isInternalUse(const DataSettingsRef& settings) = 0;
  virtual bool isOriginator(const DataSettingsRef& settings) = 0;
  virtual bool needsInternetIfSamePdp(const DataSettingsRef& settings) = 0;
  virtual bool dataPlanQueryTrigger(uint32_t mask, DataProtocolFamily family) = 0;
  virtual DataContextType handoverPossible(DataContextType target) = 0;
  virtual void updateCurrentImsPref(const DataSettingsRef& settings, bool value) = 0;
  virtual DataContextType getForceContextType() = 0;
  virtual bool needToSwitchAPN(const DataSettingsRef& settings, uint32_t appType,
                               DataContextType preferred) = 0;
  virtual bool isCurrentSettings(const DataSettingsRef& settings) = 0;
  virtual bool activateConnectionBeforeTrigger(bool internal, bool& posted) = 0;
  virtual bool hasDataAssertionsTrigger(bool& asserted) = 0;
  virtual bool allowedWithCellularDataOff(bool first, bool second) = 0;
  virtual bool connectionMaskTrigger(uint32_t& mask) = 0;
  virtual bool activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) = 0;
  virtual bool activatedTrigger(const DataSettingsRef& settings) = 0;
  virtual bool otherSettingsActivatedTrigger(const DataSettingsRef& settings) = 0;
  virtual bool handoverFailedTrigger(const DataSettingsRef& settings) = 0;
  virtual bool mobikeDoneTrigger(const DataSettingsRef& settings, bool succeeded) = 0;
  virtual bool deactivatedTrigger() = 0;
  virtual void deactivatedOnNetworkDisconnectTrigger(uint32_t cause, uint8_t flag, uint16_t code) = 0;
  virtual bool activatingTrigger(const DataSettingsRef& settings) = 0;
  virtual bool getContextIdOverrideTrigger(int32_t& contextId) = 0;
  virtual bool skipContextStateTrigger(bool withState) = 0;
  virtual bool connectionInternationalDataRoamingTrigger(bool allowed, int32_t& error, bool activating) = 0;
  virtual bool inThrottlingTrigger(bool activating) = 0;
  virtual bool dataOffTrigger() = 0;
  virtual bool bearerUnavailabilityTrigger() = 0;
  virtual bool isInternalUseTrigger() = 0;
  virtual bool connectionAssertionUpdateTrigger(bool& flag) = 0;
  virtual bool canActivateTrigger(int32_t& code) = 0;
  virtual bool refuseActivationTrigger(int32_t& code) = 0;
  virtual bool willActivateTrigger(DataProtocolFamily family) = 0;
  virtual DataContextType contextSelectionTrigger(DataContextType chosen) = 0;
  virtual bool activateWithNoSettingsTrigger() = 0;
  virtual bool allAssertionsRemovedTrigger(bool& flag) = 0;
  virtual bool reactivateWithoutSettingsTrigger() = 0;
  virtual bool shouldActivateOnObtainingDataSettingsTrigger() = 0;
  virtual void pcoTrigger(uint32_t identifier, uint16_t value) = 0;
  virtual void dataServiceConfigStateDidChangeTrigger(bool techDriver) = 0;
  virtual void availabilityRecalculatedTrigger() = 0;
  virtual bool canActivateWhileNonProvisionedTrigger(bool provisioned) = 0;
  virtual void handOverNotPossibleTrigger(DataProtocolFamily family, const std::string& reason) = 0;
  virtual bool requiresImsPref() = 0;
  virtual bool allowsReactivation() = 0;
  virtual bool skipsIPv6DataModeCheck() = 0;
  virtual bool getDeactivateDelay(int32_t& milliseconds) = 0;
  virtual bool deactivateWithReasonAllowed(DataContextDeactivateReason reason) = 0;
  virtual bool isImsService() = 0;
  virtual DataSettingsRef getDataSettings(DataContextType type) = 0;
  virtual DataSettingsRef findDataSettings(DataContextType type) = 0;
  virtual int32_t reviseCanActivateResult(int32_t code, DataContextType type) = 0;
  virtual DataContextType getPreferredLinkType() = 0;
  virtual bool isMOBIKEPossibleTo(DataContextType type, bool& possible) = 0;
  virtual bool shouldActOnTransportTypeChangeTo(DataContextType type) = 0;

};

// Makes the connection of `type` for `observer`, or none.
using DataConnectionFactory = std::shared_ptr<DataConnectionInterface> (*)(DataConnectionObserver& observer,
                                                                             DataConnectionType type);
// Bound by the connection classes at static initialisation (a test may bind its own; null unbinds).
void bindDataConnectionFactory(DataConnectionFactory factory);
// The bound maker's connection, else the factory's: null above kDataConnectionTotal, and
// kDataConnectionTotal itself stops the process ("Wrong Connection type").
std::shared_ptr<DataConnectionInterface> createDataConnection(DataConnectionObserver& observer,
                                                              DataConnectionType type);
// The factory's own connection of `type`, whatever is bound (for a bound maker that changes a few).
std::shared_ptr<DataConnectionInterface> makeDataConnection(DataConnectionObserver& observer, DataConnectionType type);
// The connection's getName as C text ("" for none), valid until its next call on this thread.
const char* getNameCString(DataConnectionInterface* connection);
