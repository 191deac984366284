#pragma once
// The packet-data service as the rest of the daemon sees it. The radio module creates it once
// at its start (DataServiceInterface::createWithParameters, library wd_data) and hands it out
// through getDataServiceInterface; callers skip their data steps while that answers null.
//
//   if (DataServiceInterface* data = getDataServiceInterface())
//     data->setConnectionActive(connectionTypeToMask(kDataConnectionMMS), true,
//                               kDataProtocolFamilyAny, "MMS send");
//
// Kinds of operation: "posted" ones copy their arguments onto the controller's queue and return
// at once (nothing happens once the service shuts down); "locked" ones read the controller's
// state cache under its lock on the caller's thread; "_sync" ones run only on the controller's
// queue. Connection masks name one connection type (connectionTypeFromMask).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/GroupHold.h"
#include "ZIV/Modules/Common/Source/Common/WirelessTechnology.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace vemo {
class object;
class dict;
class array;
}  // namespace vemo

class DataiRatControllerInterface;
class TechKeepAliveInterface;
class iWLANPolicyInterface;
class DataConnectionAssertion;
struct ModuleParameters;

// Why every PDP context is deactivated.
enum class DataContextDeactivateReason : uint32_t {
  kDataContextDeactivatePowerOff = 0,
  kDataContextDeactivateEnteringAirplaneMode = 1,
  kDataContextDeactivateRfDisabled = 2,
  kDataContextDeactivateServiceNotProvisioned = 3,
  kDataContextDeactivateCellularDataOff = 4,
  kDataContextDeactivateBefore4GSwitchSetting = 5,
  kDataContextDeactivateSwitchToHomeOnlyNetwork = 6,
  kDataContextDeactivateSwitchInternationalRoaming = 7,
  kDataContextDeactivateResetAPNOnUI = 8,
  kDataContextDeactivateModifyAPNOnUI = 9,
  kDataContextDeactivateRemovedCellularProfile = 10,
  kDataContextDeactivateAddedCellularProfile = 11,
  kDataContextDeactivateResetSettingsByID = 12,
  kDataContextDeactivateRestoredFromBackup = 13,
  kDataContextDeactivateCarrierBundleChange = 14,
  kDataContextDeactivateOperatorBundleChange = 15,
  kDataContextDeactivateSetNAISelection = 16,
  kDataContextDeactivateSimUnreadable = 17,
  kDataContextDeactivateNoData = 18,
  kDataContextDeactivateNoWiFi = 19,
  kDataContextDeactivatePDPIdle = 20,
  kDataContextDeactivateAssertionUpdate = 21,
  kDataContextDeactivateHandover = 22,
  kDataContextDeactivateHandoverConflict = 23,
  kDataContextDeactivateRequestedByOtherSettings = 24,
  kDataContextDeactivateInECBM = 25,
  kDataContextDeactivateDataSettings = 26,
  kDataContextDeactivateEULBOSwitch = 27,
  kDataContextDeactivateKeswoldCfgChange = 28,
  kDataContextDeactivateClearSuspended = 29,
  kDataContextDeactivateAttachAPNConflict = 30,
};
// The enumerator's name; "Unknown DataContextDeactivateReason" for another value.
const char* asString(DataContextDeactivateReason reason);

enum class DataSettingsUpdateReason : uint32_t;

// The data status words of a context (the record clients get as event 54).
using DataStatusWords = int32_t[16];

class DataServiceInterface {
 public:
  virtual ~DataServiceInterface() = default;

  // Builds the controller, registers it for shutdown stage 1 and answers its interface part;
  // it lives for the whole run.
  static DataServiceInterface* createWithParameters(const ModuleParameters& parameters);

  // --- module controller ---------------------------------------------------------------------
  // Posts the module-controller initialisation (registerForGlobalEvents_sync) to the queue.
  virtual void start() = 0;
  // The module controller's name, "DataServiceInterface".
  virtual const std::string& getModuleName() const = 0;
  virtual void handleSwitching_sync(WirelessTechnologyList technologies) = 0;
  virtual void handleSwitchComplete_sync(WirelessTechnologyList technologies) = 0;
  virtual void activateController_sync() = 0;
  virtual void deactivateController_sync() = 0;
  virtual void registerForGlobalEvents_sync() = 0;
  virtual void dump() = 0;
  // Wi-Fi came up: refreshes the settings and recalculates availability (posted).
  virtual void activateController(dispatch::GroupRef group) = 0;

  // --- activation (posted unless noted) --------------------------------------------------------
  virtual void setConnectionActive(uint32_t connectionMask, bool active, DataProtocolFamily family,
                                   const std::string& reason) = 0;
  virtual void setContextActiveById(int32_t contextIndex, bool active, DataProtocolFamily family,
                                    const std::string& reason) = 0;
  virtual void setConnectionForceContextType(DataConnectionType type, bool set, DataContextType contextType,
                                             bool switchNow) = 0;
  virtual void setConnectionDeactivateDelay(DataConnectionType type, bool delay) = 0;
  virtual std::string getNetworkInterfaceByConnection(DataConnectionType type) = 0;  // locked
  virtual bool shouldWaitForBringUpComplete(DataConnectionType type) = 0;           // locked
  virtual void processDataTransferFailure(DataConnectionType type) = 0;
  virtual void postDataStatusByConnection(DataConnectionType type, const std::string& reason) = 0;
  virtual void postDataStatusById(const std::string& reason, int32_t contextIndex) = 0;
  virtual void reactivateAssertedAndPostDataStatus(const std::string& reason, bool force) = 0;
  virtual void reactivateAsserted(const std::string& reason, bool force) = 0;
  // Deactivates every connection no client assertion holds (clears the completion first).
  virtual void deactivateNonAsserted() = 0;
  // Blocks the caller (never the controller's queue) for at most `seconds` until that is done.
  virtual void waitForDeactivateNonAsserted(uint32_t seconds) = 0;
  virtual void setContextInactivityTimeout(int32_t contextIndex, double seconds) = 0;

  // --- state cache (locked) ------------------------------------------------------------------
  virtual uint32_t getContextFamilyActive(int32_t contextIndex) = 0;
  virtual uint32_t getContextFamilyAvailable(int32_t contextIndex) = 0;
  // Leaves the outputs as they were when the type has no record.
  virtual void getActiveAndIdByMask(uint32_t connectionMask, int32_t& contextIndex, bool& active,
                                    DataContextType& activeOver) = 0;
  virtual bool getActiveByMask(uint32_t connectionMask) = 0;
  virtual int32_t getIdByMask(uint32_t connectionMask) = 0;
  virtual bool getContextConfiguredByMask(uint32_t connectionMask, DataContextType contextType) = 0;
  virtual DataContextType getConnectionContextType(DataConnectionType type) = 0;
  virtual ZIVError getLastInternetActivateError() = 0;
  virtual bool getActiveById(int32_t contextIndex) = 0;
  // The baseband driver's three status words (zeros without one).
  virtual std::vector<uint32_t> getDataDriverStatus() = 0;
  virtual void deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) = 0;
  // Copies the cached status words of a context; the number copied (0 outside the cache).
  virtual uint32_t getDataStatusById(int32_t contextIndex, DataStatusWords& status) = 0;

  // --- throttling, assertions, settings (posted unless noted) ----------------------------------
  // A negative index means every context.
  virtual void reInitThrottleTimer(const std::string& reason, int32_t contextIndex, bool resetCounter) = 0;
  virtual void resetThrottlingByConnection(uint32_t connectionMask) = 0;
  virtual void assertionUpdate(uint32_t connectionMask, bool asserted) = 0;
  virtual void handleAPNSettingsChange(DataSettingsUpdateReason reason) = 0;
  virtual void handlePacketContextCellChanged(bool cellChanged) = 0;
  virtual void wakeUpTimers() = 0;
  virtual bool setNAISelection(const std::string& selection) = 0;  // synchronous
  virtual void setHighPriorityCellularDataAssertion(bool held) = 0;
  virtual void setAsserted(DataConnectionType type, bool asserted) = 0;

  // --- QoS and packet controls ----------------------------------------------------------------
  virtual ZIVError requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex) = 0;
  // The same for a client: `owner` (its connection) holds the flow until it releases it or goes.
  virtual ZIVError requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex,
                              const vemo::object& owner) {
    (void)owner;
    return requestQos(connectionMask, request, flowIndex);
  }
  virtual void releaseQos(int32_t flowIndex) = 0;
  // The same for a client: only a flow `owner` holds is released; another's is refused.
  virtual void releaseQos(int32_t flowIndex, const vemo::object& owner) {
    (void)owner;
    releaseQos(flowIndex);
  }
  virtual void QosReleased(int32_t flowIndex) = 0;
  virtual void resetUnsubscribe() = 0;
  virtual void setPacketNotificationFilter(uint32_t connectionMask, bool enable, const vemo::dict& filter) = 0;
  virtual void dropIPPackets(uint32_t connectionMask, const vemo::array& packets) = 0;
  virtual void setQuality(uint32_t connectionMask, bool isQualityGood, DataProtocolFamily family) = 0;
  // Resets the data side's network settings, holding `hold` until done (synchronous).
  virtual void resetNetworkSettings(dispatch::GroupHold hold) = 0;

  // --- controllers, assertions, interface availability -----------------------------------------
  virtual std::shared_ptr<DataiRatControllerInterface> getiRatController() = 0;
  virtual std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() = 0;
  // The client names holding the context's assertion, as they stand after the latest change.
  virtual void setContextAssertions(int32_t contextIndex, const std::vector<std::string>& holders) = 0;
  // One holder more (`added`) or one fewer (the first entry of that name) on the context's
  // assertion: each change costs its own name only, however many hold the context.
  virtual void changeContextAssertions(int32_t contextIndex, const std::string& holder, bool added) = 0;
  virtual void setTetheringAssertion(bool held) = 0;
  // The source's availability vote on every PDP manager (on the primary one only).
  virtual void setInterfaceAvailabilityForAll(InterfaceAvailabilitySource source, bool available) = 0;
  virtual void setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource source, bool available) = 0;
  // Prepares the packet data for low power; the completion receives whether it is ready.
  virtual void enterLowPower(std::function<void(bool)> completion) = 0;
  virtual void setBlockInCallHandover(bool blocked) = 0;
  virtual void addiRatSubscription(const std::vector<int32_t>& applicationTypes) = 0;
  virtual void removeiRatSubscription(const std::vector<int32_t>& applicationTypes) = 0;

  // --- on the controller's queue ---------------------------------------------------------------
  virtual bool getActiveByMask_sync(uint32_t connectionMask) = 0;
  virtual int32_t getIdByConnection_sync(DataConnectionType type) = 0;
  virtual bool isContextConfiguredByConnection_sync(DataConnectionType type, DataContextType contextType) = 0;
  virtual int32_t handleTetheringSettingsChange_sync(int32_t value) = 0;

  // --- the rest (synchronous unless noted) -----------------------------------------------------
  virtual std::vector<std::string> copyContextAssertions(int32_t contextIndex) = 0;
  virtual void setLastInternetActivateError(ZIVError error) = 0;
  virtual bool getTetheringAssertion() = 0;
  virtual std::vector<DataConnectionAvailability> getDataServiceAvailability() = 0;  // locked
  virtual std::shared_ptr<iWLANPolicyInterface> getPolicyController() = 0;
  virtual uint32_t getBasebandDriverValue() = 0;
  virtual bool isCallActive() = 0;
  virtual bool recalculateConnectionAvailability(const std::string& reason) = 0;  // queue
  virtual bool isInCallHandoverBlocked() = 0;
  virtual int32_t getHOPreferredMode_sync() = 0;
  virtual uint64_t queryBasebandDriver() = 0;
  virtual void assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion) = 0;
  virtual void releaseConnectionAssertion(DataConnectionType type) = 0;
  virtual uint32_t getCachedDormancyMask() = 0;  // locked
};

// Completes the data status record a collocation built (words 2, 3, 4, 6 and 9); the number of
// words it defines (9, or 10 with a data-indicator override in word 9).
uint32_t fillDataServiceStatus(DataStatusWords& status);
