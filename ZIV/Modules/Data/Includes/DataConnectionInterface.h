#pragma once
// A data connection (one per connection type) as the data service controller drives it, and the
// controller as a connection sees it (DataConnectionObserver). The connections themselves, and
// the factory that makes them, come with the connection classes; until a factory is bound,
// createDataConnection makes none and the controller's slots stay empty.

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace vemo {
class dict;
}  // namespace vemo

class DataSettings;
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

// The operations the controller calls on a connection, in their order; the connection class adds
// those its settings call.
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
  virtual void dropIPPackets(const vemo::dict& packets) = 0;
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
};

// Makes the connection of `type` for `observer`, or none.
using DataConnectionFactory = std::shared_ptr<DataConnectionInterface> (*)(DataConnectionObserver& observer,
                                                                             DataConnectionType type);
// Bound by the connection classes at static initialisation (a test may bind its own; null unbinds).
void bindDataConnectionFactory(DataConnectionFactory factory);
std::shared_ptr<DataConnectionInterface> createDataConnection(DataConnectionObserver& observer,
                                                              DataConnectionType type);
