#pragma once
// The data drivers (the Wi-Fi one, TechDataDriver; no baseband driver exists on this device) as
// the data service controller drives them, and the controller as a driver sees it
// (DataDriverObserver).
//
// TechDataDriver::create makes the driver that the Wi-Fi data path binds (wd_wifi); without it,
// a stand-in: its monitor is a child of the controller's, it holds no contexts, and it records
// each call (recordPacketDataStandInCall, marked when it did not run on the controller's queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Monitor.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataServiceInterface;
class DataSettings;
class DataiRatControllerInterface;
class iWLANPolicyInterface;
class TechKeepAliveInterface;
class DataDriverInterface;
enum class DataSettingsUpdateReason : uint32_t;
enum class DataContextDeactivateReason : uint32_t;

// What a data driver calls on the controller.
class DataDriverObserver {
 public:
  virtual ~DataDriverObserver() = default;
  virtual bool setDataSettingsForConnection(DataDriverInterface* driver, DataConnectionType type,
                                            const std::shared_ptr<DataSettings>& settings, bool& changed) = 0;
  virtual void dataServiceConfigStateDidChange(DataDriverInterface* driver, DataConnectionType type) = 0;
  virtual void deactivateNonAssertedDone() = 0;
  virtual void handleDataAttachChanged(bool attached) = 0;
  virtual void reactivateConnection(DataConnectionType type) = 0;
  virtual bool recalculateConnectionAvailability(const std::string& reason) = 0;
  virtual bool isDataServiceController() = 0;
  virtual std::shared_ptr<DataiRatControllerInterface> getiRatController() = 0;
  virtual std::shared_ptr<iWLANPolicyInterface> getPolicyController() = 0;
  // The keep-alive controller; empty until createTechKeepAliveController made it.
  virtual std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() = 0;
  // Makes it once (TechKeepAliveInterface::create) for `contextCount` contexts; later calls keep it.
  virtual void createTechKeepAliveController(int32_t contextCount) = 0;
  virtual bool isContextConfiguredByConnection_sync(DataConnectionType type, DataContextType contextType) = 0;
  // The connection's canActivate(withState) code; -3 without the connection.
  virtual int32_t getConnectionAvailabilityCode(DataConnectionType type, bool withState) = 0;
  virtual std::string getNetworkInterfaceByConnection(DataConnectionType type) = 0;
  virtual void setConnectionActive(uint32_t connectionMask, bool active, DataProtocolFamily family,
                                   const std::string& reason) = 0;
  virtual void setAsserted(DataConnectionType type, bool asserted) = 0;
  // Whether the data service serves connections of `type`.
  virtual bool isConnectionSupported(DataConnectionType type) = 0;
  // A context went down: the controller's shutdown wait looks whether any is still up.
  virtual void checkContextsDown() = 0;
};

// The driver operations the controller calls.
class DataDriverInterface {
 public:
  virtual ~DataDriverInterface() = default;
  virtual hvu::concurrency::Monitor& getMonitor() = 0;
  virtual void refreshAllDataSettings(DataSettingsUpdateReason reason) = 0;
  virtual void iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode) = 0;
  virtual void iWLanPolicyChanged(uint32_t typeMask, bool flag) = 0;
  virtual void handleCallActive() = 0;
  virtual void handleCallInactive() = 0;
  virtual void deactivateAllDataContexts(DataContextDeactivateReason reason) = 0;
  virtual int32_t countActiveContexts() = 0;
  virtual void shutDownDriver() = 0;
  virtual void releaseQos(int32_t flowIndex) = 0;
  virtual void enterLowPower(std::function<void(bool)> completion) = 0;
  virtual void addiRatSubscription(const std::vector<int32_t>& applicationTypes) = 0;
  virtual void removeiRatSubscription(const std::vector<int32_t>& applicationTypes) = 0;
  virtual int32_t getHOPreferredMode() = 0;
  virtual void dump() = 0;
  // Only a baseband driver acts on these; the Wi-Fi driver keeps the neutral answers.
  virtual void setHighPriorityCellularDataAssertion(bool held) { (void)held; }
  virtual uint64_t queryBasebandDriver() { return 0; }
};

namespace TechDataDriver {
// The Wi-Fi data driver of the controller, its monitor a child of `parent` (the controller's).
std::shared_ptr<DataDriverInterface> create(DataDriverObserver& observer, DataServiceInterface& service,
                                            const hvu::concurrency::Monitor& parent);
using Maker = std::shared_ptr<DataDriverInterface> (*)(DataDriverObserver& observer, DataServiceInterface& service,
                                                         const hvu::concurrency::Monitor& parent);
// Bound by the Wi-Fi data path (or a test); null restores the stand-in.
void bindMaker(Maker maker);
// The stand-in itself, for a bound driver that keeps its answers where it has none of its own.
std::shared_ptr<DataDriverInterface> createStandIn(const hvu::concurrency::Monitor& parent);
namespace testing {
// What the stand-in answers to getHOPreferredMode (0 until set).
void setHOPreferredMode(int32_t mode);
// The stand-in's count of active contexts (0 at start), which it announces each time it counts.
void setActiveContextCount(int32_t count);
}  // namespace testing
}  // namespace TechDataDriver
