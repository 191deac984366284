#pragma once
// The packet-data controller: one connection slot per connection type, the Wi-Fi data driver,
// the inter-RAT and Wi-Fi policy controllers, the availability list and the state cache. It
// follows its named events and REST properties on one serial queue (its module controller's,
// "DataServiceInterface") and answers the DataServiceInterface operations.
//
// Made once by DataServiceInterface::createWithParameters; it keeps an owning reference to itself
// and lives for the whole run. Every method named _sync runs only on its queue.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/libhvutil/Logger.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Platform/libquorse/QrsMutex.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInterface.h"
#include "ZIV/Modules/Data/Includes/DataDriver.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataTimer.h"

class ShutdownStageGroups;
class DataCollocationInterface;
class DataModuleController;
struct ModuleParameters;

class DataServiceController final : public virtual DataServiceInterface,
                                    public DataConnectionObserver,
                                    public virtual DataDriverObserver,
                                    public DataTimerObserver {
 public:
  explicit DataServiceController(const ModuleParameters& parameters);
  ~DataServiceController() override;

  // The shutdown-service adapter's side.
  std::string getName() override { return fName; }
  std::vector<uint8_t> getShutdownStages() const { return {1}; }
  void shutdown(uint8_t stage, ShutdownStageGroups& groups);

  // The owning reference to itself, set by createWithParameters.
  std::weak_ptr<DataServiceController> weakSelf() const { return fSelf; }
  void setSelf(std::shared_ptr<DataServiceController> self) { fSelf = std::move(self); }

  // --- DataServiceInterface ------------------------------------------------------------------
  void start() override;
  const std::string& getModuleName() const override;
  void handleSwitching_sync(WirelessTechnologyList technologies) override;
  void handleSwitchComplete_sync(WirelessTechnologyList technologies) override;
  void activateController_sync() override;
  void deactivateController_sync() override;
  void registerForGlobalEvents_sync() override;
  void dump() override;
  void activateController(dispatch::GroupRef group) override;
  void setConnectionActive(uint32_t connectionMask, bool active, DataProtocolFamily family,
                           const std::string& reason) override;
  void setContextActiveById(int32_t contextIndex, bool active, DataProtocolFamily family,
                            const std::string& reason) override;
  void setConnectionForceContextType(DataConnectionType type, bool set, DataContextType contextType,
                                     bool switchNow) override;
  void setConnectionDeactivateDelay(DataConnectionType type, bool delay) override;
  std::string getNetworkInterfaceByConnection(DataConnectionType type) override;
  bool shouldWaitForBringUpComplete(DataConnectionType type) override;
  void processDataTransferFailure(DataConnectionType type) override;
  void postDataStatusByConnection(DataConnectionType type, const std::string& reason) override;
  void postDataStatusById(const std::string& reason, int32_t contextIndex) override;
  void reactivateAssertedAndPostDataStatus(const std::string& reason, bool force) override;
  void reactivateAsserted(const std::string& reason, bool force) override;
  void deactivateNonAsserted() override;
  void waitForDeactivateNonAsserted(uint32_t seconds) override;
  void setContextInactivityTimeout(int32_t contextIndex, double seconds) override;
  uint32_t getContextFamilyActive(int32_t contextIndex) override;
  uint32_t getContextFamilyAvailable(int32_t contextIndex) override;
  void getActiveAndIdByMask(uint32_t connectionMask, int32_t& contextIndex, bool& active,
                            DataContextType& activeOver) override;
  bool getActiveByMask(uint32_t connectionMask) override;
  int32_t getIdByMask(uint32_t connectionMask) override;
  bool getContextConfiguredByMask(uint32_t connectionMask, DataContextType contextType) override;
  DataContextType getConnectionContextType(DataConnectionType type) override;
  ZIVError getLastInternetActivateError() override;
  bool getActiveById(int32_t contextIndex) override;
  std::vector<uint32_t> getDataDriverStatus() override;
  void deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) override;
  uint32_t getDataStatusById(int32_t contextIndex, DataStatusWords& status) override;
  void reInitThrottleTimer(const std::string& reason, int32_t contextIndex, bool resetCounter) override;
  void resetThrottlingByConnection(uint32_t connectionMask) override;
  void assertionUpdate(uint32_t connectionMask, bool asserted) override;
  void handleAPNSettingsChange(DataSettingsUpdateReason reason) override;
  void handlePacketContextCellChanged(bool cellChanged) override;
  void wakeUpTimers() override;
  bool setNAISelection(const std::string& selection) override;
  void setHighPriorityCellularDataAssertion(bool held) override;
  void setAsserted(DataConnectionType type, bool asserted) override;
  ZIVError requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex) override;
  ZIVError requestQos(uint32_t connectionMask, const vemo::dict& request, int32_t& flowIndex,
                      const vemo::object& owner) override;
  void releaseQos(int32_t flowIndex) override;
  void releaseQos(int32_t flowIndex, const vemo::object& owner) override;
  void QosReleased(int32_t flowIndex) override;
  void resetUnsubscribe() override;
  void setPacketNotificationFilter(uint32_t connectionMask, bool enable, const vemo::dict& filter) override;
  void dropIPPackets(uint32_t connectionMask, const vemo::array& packets) override;
  void setQuality(uint32_t connectionMask, bool isQualityGood, DataProtocolFamily family) override;
  void resetNetworkSettings(dispatch::GroupHold hold) override;
  std::shared_ptr<DataiRatControllerInterface> getiRatController() override;
  std::shared_ptr<TechKeepAliveInterface> getTechKeepAliveController() override;
  void setContextAssertions(int32_t contextIndex, const std::vector<std::string>& holders) override;
  void changeContextAssertions(int32_t contextIndex, const std::string& holder, bool added) override;
  void setTetheringAssertion(bool held) override;
  void setInterfaceAvailabilityForAll(InterfaceAvailabilitySource source, bool available) override;
  void setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource source, bool available) override;
  void enterLowPower(std::function<void(bool)> completion) override;
  void setBlockInCallHandover(bool blocked) override;
  void addiRatSubscription(const std::vector<int32_t>& applicationTypes) override;
  void removeiRatSubscription(const std::vector<int32_t>& applicationTypes) override;
  bool getActiveByMask_sync(uint32_t connectionMask) override;
  int32_t getIdByConnection_sync(DataConnectionType type) override;
  bool isContextConfiguredByConnection_sync(DataConnectionType type, DataContextType contextType) override;
  int32_t handleTetheringSettingsChange_sync(int32_t value) override;
  std::vector<std::string> copyContextAssertions(int32_t contextIndex) override;
  void setLastInternetActivateError(ZIVError error) override;
  bool getTetheringAssertion() override;
  std::vector<DataConnectionAvailability> getDataServiceAvailability() override;
  std::shared_ptr<iWLANPolicyInterface> getPolicyController() override;
  uint32_t getBasebandDriverValue() override;
  bool isCallActive() override;
  bool recalculateConnectionAvailability(const std::string& reason) override;
  bool isInCallHandoverBlocked() override;
  int32_t getHOPreferredMode_sync() override;
  uint64_t queryBasebandDriver() override;
  void assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion) override;
  void releaseConnectionAssertion(DataConnectionType type) override;
  uint32_t getCachedDormancyMask() override;

  // --- DataConnectionObserver ----------------------------------------------------------------
  void handleActivateConnectionFailed(DataConnectionType type, ZIVError error, DataContextType fallbackType) override;
  int32_t handleOTAAPNSettingsChange(int32_t value) override;
  dispatch::QueueRef getQueue() override { return fQueue; }

  // --- DataDriverObserver --------------------------------------------------------------------
  bool setDataSettingsForConnection(DataDriverInterface* driver, DataConnectionType type,
                                    const std::shared_ptr<DataSettings>& settings, bool& changed) override;
  void dataServiceConfigStateDidChange(DataDriverInterface* driver, DataConnectionType type) override;
  void deactivateNonAssertedDone() override;
  void handleDataAttachChanged(bool attached) override;
  void reactivateConnection(DataConnectionType type) override;
  bool isDataServiceController() override { return true; }
  bool isConnectionSupported(DataConnectionType) override { return true; }
  void checkContextsDown() override;
  void createTechKeepAliveController(int32_t contextCount) override;
  int32_t getConnectionAvailabilityCode(DataConnectionType type, bool withState) override;

  // --- DataTimerObserver ---------------------------------------------------------------------
  dispatch::QueueRef getTimerQueue() override { return fQueue; }

  // --- handlers (on the queue) ---------------------------------------------------------------
  bool recalculateConnectionAvailability(bool force, const std::string& reason);
  void iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode);
  void iWLanPolicyChanged(uint32_t typeMask, bool flag);
  void handleCallActive();
  void handleCallInactive();
  void handleRadioModuleCreated_sync();
  void handleOstrelPdpReady_sync();
  void handleCellularDataBundleUpdated();
  void handleNewServingNetwork();
  void handleAPNSettingsChange_sync(DataSettingsUpdateReason reason);
  void handleSimModeChange_Sync(RadioSimMode previous);
  void handleSubscriberDataIdStateChange(SubscriberDataIdState previous);
  void handlePacketContextCellChanged_sync(bool cellChanged);
  void handleImsFeatureChanged_sync(int32_t cellular, int32_t wifi);
  void reactivateAsserted_sync(const std::string& reason, bool force);
  void initStateCache_sync();

  // --- activation, on the queue --------------------------------------------------------------
  void setConnectionActive_sync(DataConnectionType type, bool active, DataProtocolFamily family,
                                const std::string& reason);
  void setContextActiveById_sync(int32_t contextIndex, bool active, DataProtocolFamily family,
                                 const std::string& reason);
  void setAsserted_sync(DataConnectionType type, bool asserted);
  void reInitThrottleTimer_sync(const std::string& reason, int32_t contextIndex, bool resetCounter);

  // --- shutdown, on the queue ----------------------------------------------------------------
  void shutDownDataService_sync(dispatch::GroupHold hold);
  void pdpContextActiveCountChanged_sync();

  // The state-cache update line of a context whose data-status words changed; nothing when
  // they did not.
  void logStateCacheUpdate(int32_t contextIndex, const int32_t* status, uint32_t count, const int32_t* oldStatus,
                           uint32_t oldCount);

  // At most this many QoS flows for one client connection, and for all connections of one user.
  static constexpr int kQosFlowsPerOwner = 4;
  static constexpr int kQosFlowsPerUser = 4;

  // For tests: the connection slots, the drivers, the flags the handlers set.
  const std::vector<std::shared_ptr<DataConnectionInterface>>& connectionsForTesting() const {
    return fDataConnections;
  }
  const std::shared_ptr<DataDriverInterface>& techDataDriverForTesting() const { return fTechDataDriver; }
  bool radioModuleCreatedForTesting() const { return fRadioModuleCreated; }
  bool isInCallForTesting() const { return fIsInCall; }
  void cleariRatControllerForTesting() { fiRatController.reset(); }
  void clearTechDataDriverForTesting() { fTechDataDriver.reset(); }
  void setShuttingDownForTesting() { fShuttingDown = true; }
  bool isShuttingDownForTesting() const { return fShuttingDown; }
  // A baseband data driver, which this device does not have.
  void setBasebandDriverForTesting(std::shared_ptr<DataDriverInterface> driver) { fQMIDataDriver = std::move(driver); }
  void setTechDataDriverForTesting(std::shared_ptr<DataDriverInterface> driver) { fTechDataDriver = std::move(driver); }
  bool holdsShutdownGroupForTesting() const { return static_cast<bool>(fShutdownGroup); }
  bool hasShutdownSafetyTimerForTesting() const { return fShutdownSafetyTimer != nullptr; }

 private:
  struct ContextState {
    uint32_t fFamilyActive = 0;
    uint32_t fFamilyAvailable = 0;
    bool fActive = false;
    std::array<int32_t, 16> fDataStatus{};
    uint32_t fDataStatusCount = 0;
  };
  struct ConnectionState {
    int32_t fIdByMask = -1;
    bool fConfiguredBB = false;
    bool fConfiguredTech = false;
    int32_t fActiveAndIdId = -1;
    bool fActiveAndIdActive = false;
    bool fActiveByMask = false;
    bool fNetworkActive = false;
    DataContextType fActiveOver = kDataContextUnknown;
    std::string fCurrentInterface;
    bool fWaitForBringUpComplete = false;
    DataContextType fTransportType = kDataContextUnknown;
  };
  struct QosFlow {
    bool fUsed = false;
    DataContextType fContextType = kDataContextUnknown;  // written and read on the queue only
    vemo::object fOwner;  // the client connection that asked; null inside the daemon
    uid_t fOwnerUser = 0;  // the kernel's uid of fOwner's peer, when there is an owner
  };

  void setUp_sync();
  // The refresh of the state cache and of the data status cache, under fStateCacheLock.
  void updateStateCache_sync();
  void updateDataStatusCache_sync();
  // A connection's context id; -1 from the connection becomes -2 unless a ready baseband driver
  // exists.
  int32_t contextIdOf(DataConnectionInterface& connection);
  void getActiveAndIdByConnection_sync(DataConnectionType type, int32_t& contextIndex, bool& active,
                                       DataContextType& activeOver);
  bool getActiveByConnection_sync(DataConnectionType type);
  bool getActivePostedByConnection_sync(DataConnectionType type);
  // Every existing collocation, index 0 upward.
  void forEachCollocation(const std::function<void(int32_t, DataCollocationInterface&)>& work) const;
  // The completion of the non-asserted deactivation of `round` (0: the current one), under
  // fDeactivateNonAssertedLock; an older round's completion is dropped.
  void signalDeactivateNonAssertedDone(uint64_t round);
  // Posts `work` unless the controller shuts down by then.
  void post(std::function<void()> work);
  // The forwarding of an allocated flow, on the queue; a flow no context took is freed again.
  void forwardQos_sync(DataConnectionType type, DataProtocolFamily family, DataQosFlowType flowType,
                       const vemo::dict& parameters, int32_t flowIndex);
  // The release of an allocated flow through the driver that took it, on the queue.
  void releaseQosFlow_sync(int32_t flowIndex);
  // Each flow `owner` still holds goes through releaseQos, once its connection closed.
  void releaseQosOfOwner(const vemo::object& owner);
  // Notes `owner` as watched for its end; true when it was not yet. Under fQosLock.
  bool watchQosOwner(const vemo::object& owner);
  // The finish of the shutdown, shared by its three paths.
  void finishShutdown_sync();
  // The sum of the drivers' active contexts.
  int32_t countActiveContexts_sync();
  // "DATA:ServiceController:<operation>".
  hvu::StaticLogger logger(const char* operation) const;
  // The data switches to every PDP manager; the enabled flag.
  bool publishDataSwitches_sync();
  DataConnectionInterface* connection(uint32_t type) const;
  template <typename M>
  void connectEvent(M& event, event::Connection connection);

  const std::string fName = "DATA:ServiceController";
  std::vector<std::shared_ptr<DataConnectionInterface>> fDataConnections;
  std::shared_ptr<DataDriverInterface> fQMIDataDriver;  // none on a device without a cellular modem
  std::shared_ptr<DataDriverInterface> fTechDataDriver;
  std::shared_ptr<DataiRatControllerInterface> fiRatController;
  std::shared_ptr<iWLANPolicyInterface> fPolicyController;
  std::shared_ptr<TechKeepAliveInterface> fTechKeepAliveController;
  QrsMutex fDeactivateNonAssertedLock{"fDeactivateNonAssertedLock"};
  QrsCondition fDeactivateNonAssertedCond{"fDeactivateNonAssertedCond"};
  // The completion signal, latched: a broadcast made before a wait begins still satisfies it.
  // Both under fDeactivateNonAssertedLock.
  bool fDeactivateNonAssertedSignalled = false;
  uint64_t fDeactivateNonAssertedRound = 0;
  QrsMutex fQosLock{"fQosLock"};
  std::array<QosFlow, 10> fQosFlows{};
  std::vector<vemo::object> fQosWatchedOwners;  // under fQosLock
  std::shared_ptr<DataServiceController> fSelf;
  bool fShuttingDown = false;
  std::atomic<bool> fTetheringAssertion{false};  // read off the queue without a lock
  std::vector<event::Connection> fEventConnections;
  std::vector<DataConnectionAvailability> fConnectionAvailability;
  bool fForceAvailabilityUpdate = true;
  bool fIsInCall = false;
  std::atomic<bool> fIsInCallHandoverBlocked{false};  // read off the queue without a lock
  DataTimer* fShutdownSafetyTimer = nullptr;
  dispatch::GroupHold fShutdownGroup;
  int32_t fShutdownLastCount = -1;  // the sum of active contexts last seen while waiting
  bool fRadioModuleCreated = false;
  QrsMutex fStateCacheLock{""};
  std::vector<ContextState> fContextStateCache;
  std::vector<ConnectionState> fConnectionStateCache;
  uint32_t fCachedDormancyMask = 0;
  ZIVError fLastInternetActivationError = kNoError;
  std::shared_ptr<DataModuleController> fModule;
  dispatch::QueueRef fQueue;
  hvu::RestModule fRest;
  rest::property_sink_t<rest::radio_mode> fRadioSimModeSink;
  rest::property_sink_t<rest::subscriber_data_id_state> fSubscriberDataIdStateSink;
};
