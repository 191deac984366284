#include "ZIV/Modules/Data/Source/DataServiceController.h"

#include <algorithm>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Source/ProductConfiguration.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/Common/Source/Common/ModuleController.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataStandIns.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "ZIV/Source/Common/ZIVAssert.h"

// The controller's module controller: its queue is the controller's, its events and switches
// reach the controller.
class DataModuleController final : public SimpleController {
 public:
  explicit DataModuleController(DataServiceController& owner)
      : SimpleController("DataServiceInterface", WirelessTechnologyList(1)), fOwner(owner) {}

  void baseRegisterForGlobalEvents_sync() {
    assertSynchronized();
    SimpleController::registerForGlobalEvents_sync();
  }
  void switching_sync(WirelessTechnologyList technologies) {
    assertSynchronized();
    handleSwitching_sync(technologies, dispatch::Group::create());
  }
  void switchComplete_sync(WirelessTechnologyList technologies) {
    assertSynchronized();
    handleSwitchComplete_sync(technologies, dispatch::Group::create());
  }

 protected:
  void activate(WirelessTechnologyList, dispatch::GroupRef) override { fOwner.activateController_sync(); }
  void deactivate(WirelessTechnologyList, dispatch::GroupRef) override { fOwner.deactivateController_sync(); }
  void registerForGlobalEvents_sync() override {
    assertSynchronized();
    fOwner.registerForGlobalEvents_sync();
  }
  void dumpState() override { fOwner.dump(); }

 private:
  DataServiceController& fOwner;
};

namespace {

const bool kBound = [] {
  bindPacketDataCreator(
      [](const ModuleParameters& parameters) { return DataServiceInterface::createWithParameters(parameters); });
  return true;
}();

}  // namespace

DataServiceInterface* DataServiceInterface::createWithParameters(const ModuleParameters& parameters) {
  (void)kBound;
  HVU_LOG(makeNamedLogger("DATA:"), 40, "%s:%s: creating without transport", "DATA:ServiceInterface",
          "createWithParameters");
  (void)parameters;  // this system passes no transport
  auto* controller = new DataServiceController(parameters);
  std::shared_ptr<DataServiceController> owner(controller);
  controller->setSelf(owner);  // lives for the whole run
  ServiceManager::instance()->registerService(
      std::make_unique<ServiceManager::ShutdownService<DataServiceController>>(owner));
  return controller;
}

// --- construction ------------------------------------------------------------------------------

DataServiceController::DataServiceController(const ModuleParameters&)
    : fConnectionAvailability(kDataConnectionTotal),
      fModule(std::make_shared<DataModuleController>(*this)),
      fQueue(fModule->getQueue()),
      fRest(fQueue, fName) {
  setDataControllerQueue(fQueue);
  fQueue->sync([this] { setUp_sync(); });
  HVU_LOG(logger("DataServiceController"), 40, "<%p> created", static_cast<void*>(this));
}

DataServiceController::~DataServiceController() {
  for (const auto& c : fEventConnections) c.disconnect();
}

void DataServiceController::setUp_sync() {
  fQueue->assertCurrent();
  createDataCollocations(*fModule);
  fRest.connect(restEndpoint());
  fRadioSimModeSink.bind_impl(fRest, this, &DataServiceController::handleSimModeChange_Sync);
  fSubscriberDataIdStateSink.bind_impl(fRest, this, &DataServiceController::handleSubscriberDataIdStateChange);
  HVU_LOG(logger("DataServiceController"), 40, "fRadioSimModeSink:%s",
          radio_sim_mode::asString(static_cast<uint32_t>(fRadioSimModeSink.get())));
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    HVU_LOG(logger("DataServiceController"), 40, "created service %s", asString(static_cast<DataConnectionType>(type)));
    fDataConnections.push_back(createDataConnection(*this, static_cast<DataConnectionType>(type)));
  }
  fConnectionAvailability.assign(kDataConnectionTotal, DataConnectionAvailability{true, 0});

  using C = DataServiceController;
  connectEvent(event::recalculateConnectionAvailability,
               event::recalculateConnectionAvailability.connect(hvu::bindDispatchSlot(
                   fQueue, static_cast<bool (C::*)(bool, const std::string&)>(&C::recalculateConnectionAvailability),
                   this)));
  connectEvent(event::connectionAvailability,
               event::connectionAvailability.connect(
                   hvu::makeDispatchSlot(fQueue, [](bool, const std::vector<DataConnectionAvailability>&) {})));
  connectEvent(event::iRatChange,
               event::iRatChange.connect(hvu::makeDispatchSlot(fQueue, [this](int app, int link, int reason) {
                 iRatChanged(app, static_cast<DataContextType>(link), reason);
               })));
  connectEvent(event::TechPolicyChanged,
               event::TechPolicyChanged.connect(hvu::bindDispatchSlot(fQueue, &C::iWLanPolicyChanged, this)));
  connectEvent(event::active, event::active.connect(hvu::bindDispatchSlot(fQueue, &C::handleCallActive, this)));
  connectEvent(event::inactive, event::inactive.connect(hvu::bindDispatchSlot(fQueue, &C::handleCallInactive, this)));
  connectEvent(event::moduleCreated,
               event::moduleCreated.connect(hvu::bindDispatchSlot(fQueue, &C::handleRadioModuleCreated_sync, this)));
  connectEvent(event::OstrelPdpReady,
               event::OstrelPdpReady.connect(hvu::bindDispatchSlot(fQueue, &C::handleOstrelPdpReady_sync, this)));
  connectEvent(event::cellular_data_bundle_updated,
               event::cellular_data_bundle_updated.connect(
                   hvu::bindDispatchSlot(fQueue, &C::handleCellularDataBundleUpdated, this)));
  connectEvent(event::ImsFeatureChanged,
               event::ImsFeatureChanged.connect(hvu::makeDispatchSlot(fQueue, [this](int cellular, int wifi) {
                 post([this, cellular, wifi] { handleImsFeatureChanged_sync(cellular, wifi); });
               })));

  fTechDataDriver = TechDataDriver::create(*this, *this, *fModule);
  fiRatController = DataiRatControllerInterface::create(*this);
  fPolicyController = iWLANPolicyInterface::getInstance();
  initStateCache_sync();
  fIsInCall = callStateIsActive();
  recordControllerStandInCall(std::string("CallState::isActive(") + asString(fIsInCall) + ")");
}

template <typename M>
void DataServiceController::connectEvent(M&, event::Connection connection) {
  fEventConnections.push_back(std::move(connection));
}

void DataServiceController::initStateCache_sync() {
  fQueue->assertCurrent();
  QrsMutex::Guard held(fStateCacheLock);
  fContextStateCache.assign(getProductConfiguration().pdpContextCount(), ContextState{});
  fConnectionStateCache.assign(kDataConnectionTotal, ConnectionState{});
  // A baseband data driver would give its dormancy mask here; none exists on this device.
}

hvu::StaticLogger DataServiceController::logger(const char* operation) const {
  return makeLogger(fName + ":" + operation);
}

void DataServiceController::post(std::function<void()> work) {
  fQueue->async([this, work = std::move(work)] {
    if (!fShuttingDown) work();
  });
}

DataConnectionInterface* DataServiceController::connection(uint32_t type) const {
  return type < fDataConnections.size() ? fDataConnections[type].get() : nullptr;
}

// --- module controller -------------------------------------------------------------------------

void DataServiceController::start() { fModule->start(); }

const std::string& DataServiceController::getModuleName() const { return fModule->getName(); }

void DataServiceController::handleSwitching_sync(WirelessTechnologyList technologies) {
  fQueue->assertCurrent();
  fModule->switching_sync(technologies);
}

void DataServiceController::handleSwitchComplete_sync(WirelessTechnologyList technologies) {
  fQueue->assertCurrent();
  fModule->switchComplete_sync(technologies);
}

void DataServiceController::registerForGlobalEvents_sync() {
  fQueue->assertCurrent();
  fModule->baseRegisterForGlobalEvents_sync();
  connectEvent(event::dataAttached, event::dataAttached.connect(hvu::makeDispatchSlot(fQueue, [this] {
                 handleDataAttachChanged(true);
                 kmd::metrics::MetricCounters::instance();  // its persisted counters load once
               })));
  connectEvent(event::dataNotAttached, event::dataNotAttached.connect(hvu::makeDispatchSlot(
                                           fQueue, [this] { handleDataAttachChanged(false); })));
  connectEvent(event::inHomeCountryUpdate,
               event::inHomeCountryUpdate.connect(hvu::makeDispatchSlot(
                   fQueue, [this](const std::pair<bool, bool>&, const std::pair<DataMode, DataMode>&) {
                     handlePacketContextCellChanged_sync(true);
                   })));
  connectEvent(event::newServingNetwork,
               event::newServingNetwork.connect(hvu::makeDispatchSlot(
                   fQueue, [this](const MCCAndMNC&, RadioAccessTechnology, bool) { handleNewServingNetwork(); })));
}

void DataServiceController::activateController(dispatch::GroupRef) {
  // The shutting-down test is inside activateController_sync.
  fQueue->async([this] { activateController_sync(); });
}

void DataServiceController::activateController_sync() {
  fQueue->assertCurrent();
  if (fShuttingDown) return;
  if (fQMIDataDriver) fQMIDataDriver->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
  fTechDataDriver->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
  if (fPolicyController) fPolicyController->settingsRefreshed();
  if (!fRadioModuleCreated) {
    HVU_LOG(logger("activateController_sync"), 40,
            "ERRR: Forcing fRadioModuleCreated to be true. Looks like we missed it somehow");
    fRadioModuleCreated = true;
  }
  event::recalculateConnectionAvailability(true, "DataServiceController activation");
}

void DataServiceController::deactivateController_sync() { fQueue->assertCurrent(); }

// --- event handlers ----------------------------------------------------------------------------

void DataServiceController::iRatChanged(int32_t applicationType, DataContextType linkType, int32_t reasonCode) {
  fQueue->assertCurrent();
  HVU_LOG(logger("iRatChanged"), 40, "Got iRat Change event with appType %d and linkType %s with reasonCode %d",
          applicationType, asString(linkType), reasonCode);
  event::recalculateConnectionAvailability(false, "iRat Changed");
  if (fQMIDataDriver) fQMIDataDriver->iRatChanged(applicationType, linkType, reasonCode);
  fTechDataDriver->iRatChanged(applicationType, linkType, reasonCode);
  for (const auto& c : fDataConnections) {
    if (c) c->iRatChanged(applicationType, linkType, reasonCode);
  }
}

void DataServiceController::iWLanPolicyChanged(uint32_t typeMask, bool flag) {
  fQueue->assertCurrent();
  HVU_LOG(logger("iWLanPolicyChanged"), 40, "Got Tech Policy Change event with typeMask %d and %s", typeMask,
          asString(flag));
  fTechDataDriver->iWLanPolicyChanged(typeMask, flag);
  event::recalculateConnectionAvailability(false, "Tech Policy Changed");
}

void DataServiceController::handleCallActive() {
  fQueue->assertCurrent();
  fIsInCall = true;
  if (callStateIsVoIP()) {
    HVU_LOG(logger("handleCallActive"), 40, " VoIP");
    getiRatController()->reportServiceStatus_sync(1, 1);
  } else {
    HVU_LOG(logger("handleCallActive"), 40, " CS");
  }
  if (fQMIDataDriver) fQMIDataDriver->handleCallActive();
  fTechDataDriver->handleCallActive();
}

void DataServiceController::handleCallInactive() {
  fQueue->assertCurrent();
  fIsInCall = false;
  HVU_LOG(logger("handleCallInactive"), 40, "%s", "");
  getiRatController()->reportServiceStatus_sync(1, 0);
  for (const auto& c : fDataConnections) {
    if (c) c->handleCallInactive();
  }
  if (fQMIDataDriver) fQMIDataDriver->handleCallInactive();
  fTechDataDriver->handleCallInactive();
}

bool DataServiceController::publishDataSwitches_sync() {
  fQueue->assertCurrent();
  const bool enabled = isCellularDataEnabled();
  const bool blocked = DataBlocked();
  const auto count = static_cast<int32_t>(getProductConfiguration().pdpContextCount());
  for (int32_t i = 0; i < count; ++i) {
    if (ZIVPDPManager* manager = getPDPManager(i)) {
      manager->setInterfaceAvailability(enabled, InterfaceAvailabilitySource::kDataEnabled);
      manager->setInterfaceAvailability(!blocked, InterfaceAvailabilitySource::kDataDisabledButton);
    }
  }
  return enabled;
}

void DataServiceController::handleRadioModuleCreated_sync() {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleRadioModuleCreated_sync"), 40, "setting fRadioModuleCreated to true");
  fRadioModuleCreated = true;
  event::recalculateConnectionAvailability(true, "fRadioModuleCreated is true");
  publishDataSwitches_sync();
}

void DataServiceController::handleOstrelPdpReady_sync() {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleOstrelPdpReady_sync"), 40, "pdpManager is created");
  publishDataSwitches_sync();
}

void DataServiceController::handleCellularDataBundleUpdated() {
  fQueue->assertCurrent();
  OstrelPDPConfig::instance()->refresh(fName.empty() ? nullptr : fName.c_str());
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kRadiSimModeSwitch, true, -1, false);
}

void DataServiceController::handleNewServingNetwork() {
  fQueue->assertCurrent();
  reactivateAsserted_sync("kNewServingNetwork", true);
  if (DataCollocationInterface* collocation = getDataCollocation(0)) {
    collocation->postPdpContextStateChangeNotification("kNewServingNetwork", true, false);
  }
  handlePacketContextCellChanged_sync(true);
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kNewServingNetworkNotifyObservers));
}

void DataServiceController::handleAPNSettingsChange(DataSettingsUpdateReason reason) {
  post([this, reason] { handleAPNSettingsChange_sync(reason); });
}

void DataServiceController::handleAPNSettingsChange_sync(DataSettingsUpdateReason reason) {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleAPNSettingsChange_sync"), 40, " %s", asString(reason));
  if (fQMIDataDriver) fQMIDataDriver->refreshAllDataSettings(reason);
  fTechDataDriver->refreshAllDataSettings(reason);
  if (fPolicyController) fPolicyController->settingsRefreshed();
}

void DataServiceController::handleSimModeChange_Sync(RadioSimMode previous) {
  fQueue->assertCurrent();
  const RadioSimMode current = fRadioSimModeSink.get();
  if (previous == current) return;
  HVU_LOG(logger("handleSimModeChange_Sync"), 40, "%s->%s\n", radio_sim_mode::asString(static_cast<uint32_t>(previous)),
          radio_sim_mode::asString(static_cast<uint32_t>(current)));
}

void DataServiceController::handleSubscriberDataIdStateChange(SubscriberDataIdState) {
  fQueue->assertCurrent();
  // The real identity's text, as the data service has always read it (not the effective one).
  if (OstrelPDPConfig::instance()->refreshUIStorage(fSubscriberDataIdStateSink.get().fReal.fSubscriberId)) {
    OstrelPDPConfig::instance()->refresh(nullptr);
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kRadiSimModeSwitch, true, -1, false);
  }
}

void DataServiceController::handleDataAttachChanged(bool attached) {
  fQueue->assertCurrent();
  for (const auto& c : fDataConnections) {
    if (c) c->handleDataAttachChanged(attached);
  }
}

// --- availability and the cache (the recalculation and its queries come with the activation
// engine; until then they answer from the initial cache) ----------------------------------------

bool DataServiceController::recalculateConnectionAvailability(const std::string& reason) {
  return recalculateConnectionAvailability(false, reason);
}

bool DataServiceController::recalculateConnectionAvailability(bool force, const std::string& reason) {
  fQueue->assertCurrent();
  recordControllerStandInCall(std::string("recalculateConnectionAvailability(") + asString(force) + ", " + reason +
                              ")");
  return false;
}

uint32_t DataServiceController::getContextFamilyActive(int32_t) { return 0; }
uint32_t DataServiceController::getContextFamilyAvailable(int32_t) { return 0; }
void DataServiceController::getActiveAndIdByMask(uint32_t, int32_t& contextIndex, bool& active,
                                                 DataContextType& activeOver) {
  contextIndex = -1;
  active = false;
  activeOver = kDataContextUnknown;
}
bool DataServiceController::getActiveByMask(uint32_t) { return false; }
int32_t DataServiceController::getIdByMask(uint32_t) { return -1; }
bool DataServiceController::getContextConfiguredByMask(uint32_t, DataContextType) { return false; }
DataContextType DataServiceController::getConnectionContextType(DataConnectionType) { return kDataContextUnknown; }
bool DataServiceController::getActiveById(int32_t) { return false; }
uint32_t DataServiceController::getDataStatusById(int32_t, DataStatusWords&) { return 0; }
std::string DataServiceController::getNetworkInterfaceByConnection(DataConnectionType) { return {}; }
bool DataServiceController::shouldWaitForBringUpComplete(DataConnectionType) { return false; }
uint32_t DataServiceController::getCachedDormancyMask() {
  QrsMutex::Guard held(fStateCacheLock);
  return fCachedDormancyMask;
}
std::vector<DataConnectionAvailability> DataServiceController::getDataServiceAvailability() {
  QrsMutex::Guard held(fStateCacheLock);
  return fConnectionAvailability;
}
bool DataServiceController::getActiveByMask_sync(uint32_t) {
  fQueue->assertCurrent();
  return false;
}
int32_t DataServiceController::getIdByConnection_sync(DataConnectionType) {
  fQueue->assertCurrent();
  return -1;
}
bool DataServiceController::isContextConfiguredByConnection_sync(DataConnectionType, DataContextType) {
  fQueue->assertCurrent();
  return false;
}
std::vector<uint32_t> DataServiceController::getDataDriverStatus() { return {0, 0, 0}; }

// --- observer operations -----------------------------------------------------------------------

std::shared_ptr<DataiRatControllerInterface> DataServiceController::getiRatController() {
  ZIV_ASSERT_MSG("ASSERT fiRatController", fiRatController, "We should alwasy have a valid iRatController Reference");
  return fiRatController;
}

std::shared_ptr<iWLANPolicyInterface> DataServiceController::getPolicyController() {
  ZIV_ASSERT_MSG("ASSERT fPolicyController", fPolicyController,
                 "We should alwasy have a valid fPolicyController Reference");
  return fPolicyController;
}

std::shared_ptr<TechKeepAliveController> DataServiceController::getTechKeepAliveController() {
  return fTechKeepAliveController;
}

void DataServiceController::createTechKeepAliveController(int32_t argument) {
  if (!fTechKeepAliveController) fTechKeepAliveController = std::make_shared<TechKeepAliveController>(argument);
}

int32_t DataServiceController::getConnectionAvailabilityCode(DataConnectionType type, bool withState) {
  DataConnectionInterface* c = connection(type);
  return c ? c->canActivate(withState) : -3;
}

int32_t DataServiceController::handleOTAAPNSettingsChange(int32_t value) {
  HVU_LOG(logger("handleOTAAPNSettingsChange"), 40, "%d", value);
  return 0;  // the baseband driver's answer; none on this device
}

int32_t DataServiceController::handleTetheringSettingsChange_sync(int32_t value) {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleTetheringSettingsChange_sync"), 40, "%d", value);
  return 0;
}

// --- activation (the engine comes later: the posted operations still post) ---------------------

void DataServiceController::reactivateAsserted_sync(const std::string&, bool) { fQueue->assertCurrent(); }
void DataServiceController::handlePacketContextCellChanged_sync(bool) { fQueue->assertCurrent(); }
void DataServiceController::handleImsFeatureChanged_sync(int32_t, int32_t) { fQueue->assertCurrent(); }

void DataServiceController::setConnectionActive(uint32_t, bool, DataProtocolFamily, const std::string&) {
  post([] {});
}
void DataServiceController::setContextActiveById(int32_t, bool, DataProtocolFamily, const std::string&) {
  post([] {});
}
void DataServiceController::setConnectionForceContextType(DataConnectionType, bool, DataContextType, bool) {
  post([] {});
}
void DataServiceController::setConnectionDeactivateDelay(DataConnectionType, bool) { post([] {}); }
void DataServiceController::processDataTransferFailure(DataConnectionType) { post([] {}); }
void DataServiceController::postDataStatusByConnection(DataConnectionType, const std::string&) { post([] {}); }
void DataServiceController::postDataStatusById(const std::string&, int32_t) { post([] {}); }
void DataServiceController::reactivateAssertedAndPostDataStatus(const std::string&, bool) { post([] {}); }
void DataServiceController::reactivateAsserted(const std::string& reason, bool force) {
  post([this, reason, force] { reactivateAsserted_sync(reason, force); });
}
void DataServiceController::deactivateNonAsserted() { post([] {}); }
void DataServiceController::waitForDeactivateNonAsserted(uint32_t) {}
void DataServiceController::setContextInactivityTimeout(int32_t, double) { post([] {}); }
void DataServiceController::deactivateAllContexts(DataContextDeactivateReason, bool) { post([] {}); }
void DataServiceController::reInitThrottleTimer(const std::string&, int32_t, bool) { post([] {}); }
void DataServiceController::resetThrottlingByConnection(uint32_t) { post([] {}); }
void DataServiceController::assertionUpdate(uint32_t, bool) { post([] {}); }
void DataServiceController::handlePacketContextCellChanged(bool cellChanged) {
  post([this, cellChanged] { handlePacketContextCellChanged_sync(cellChanged); });
}
void DataServiceController::setAsserted(DataConnectionType, bool) { post([] {}); }
void DataServiceController::resetUnsubscribe() { post([] {}); }
void DataServiceController::handleActivateConnectionFailed(DataConnectionType, ZIVError, DataContextType) {}
bool DataServiceController::setDataSettingsForConnection(DataDriverInterface*, DataConnectionType,
                                                         const std::shared_ptr<DataSettings>&, bool&) {
  return false;
}
void DataServiceController::dataServiceConfigStateDidChange(DataDriverInterface*, DataConnectionType) {}
void DataServiceController::deactivateNonAssertedDone() {}
void DataServiceController::reactivateConnection(DataConnectionType) {}

// --- timers --------------------------------------------------------------------------------------

void DataServiceController::wakeUpTimers() {
  post([] { DataTimer::wakeUpAll(); });
}

// --- shutdown, settings, QoS and the dump (placeholders until they are built, but for the dump) --

void DataServiceController::shutdown(uint8_t, ShutdownStageGroups&) {}
// So far the connections' part of the dump: each connection in type order.
void DataServiceController::dump() {
  if (fShuttingDown) return;
  for (const auto& connection : fDataConnections) {
    if (connection) {
      connection->dump();
    } else {
      HVU_LOG(makeNamedLogger("DATA:"), 40, "**Null DataConnection**");
    }
  }
}
bool DataServiceController::setNAISelection(const std::string&) { return false; }
void DataServiceController::setHighPriorityCellularDataAssertion(bool) { post([] {}); }
ZIVError DataServiceController::requestQos(uint32_t, const vemo::dict&, int32_t& flowIndex) {
  flowIndex = -1;
  return kUnknownError;
}
void DataServiceController::releaseQos(int32_t) { post([] {}); }
void DataServiceController::QosReleased(int32_t) {}
void DataServiceController::setPacketNotificationFilter(uint32_t, bool, const vemo::dict&) { post([] {}); }
void DataServiceController::dropIPPackets(uint32_t, const vemo::array&) { post([] {}); }
void DataServiceController::setQuality(uint32_t, bool, DataProtocolFamily) { post([] {}); }
void DataServiceController::resetNetworkSettings(dispatch::GroupHold) {}
void DataServiceController::setContextAssertions(int32_t, const std::vector<std::string>&) { post([] {}); }
void DataServiceController::setTetheringAssertion(bool) { post([] {}); }
void DataServiceController::setInterfaceAvailabilityForAll(InterfaceAvailabilitySource, bool) {}
void DataServiceController::setInterfaceAvailabilityForPrimary(InterfaceAvailabilitySource, bool) {}
void DataServiceController::enterLowPower(std::function<void(bool)> completion) {
  if (completion) completion(true);  // ready at once until low power is built
}
void DataServiceController::setBlockInCallHandover(bool) { fQueue->async([] {}); }
void DataServiceController::addiRatSubscription(const std::vector<int32_t>&) { fQueue->async([] {}); }
void DataServiceController::removeiRatSubscription(const std::vector<int32_t>&) { fQueue->async([] {}); }
std::vector<std::string> DataServiceController::copyContextAssertions(int32_t) { return {}; }
void DataServiceController::setLastInternetActivateError(ZIVError) {}
ZIVError DataServiceController::getLastInternetActivateError() {
  QrsMutex::Guard held(fStateCacheLock);
  return fLastInternetActivationError;
}
bool DataServiceController::getTetheringAssertion() { return fTetheringAssertion; }
uint32_t DataServiceController::getBasebandDriverValue() { return 0; }
bool DataServiceController::isCallActive() { return fIsInCall; }
bool DataServiceController::isInCallHandoverBlocked() { return fIsInCallHandoverBlocked; }
int32_t DataServiceController::getHOPreferredMode_sync() {
  fQueue->assertCurrent();
  return 0;
}
uint64_t DataServiceController::queryBasebandDriver() { return 0; }
void DataServiceController::assertConnection(const std::shared_ptr<DataConnectionAssertion>&) {}
void DataServiceController::releaseConnectionAssertion(DataConnectionType) {}
