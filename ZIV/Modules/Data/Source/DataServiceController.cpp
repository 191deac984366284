/*
 * Runs a table of data connections, indexed by type, on one dispatch queue and keeps snapshots of
 * their state for other threads. Events and most public requests are moved to that queue, where
 * the _sync methods work on connections, collocations and drivers. A recalculation asks the
 * connections for their activation codes, refreshes the cached rows under fStateCacheLock and
 * announces what changed; the cache getters copy from those rows under the same lock. Work sent
 * through post is dropped once fShuttingDown is set. Tearing down unasserted contexts has its own
 * lock, condition and round number, so that a caller can wait for it off the queue.
 */
#include "ZIV/Modules/Data/Source/DataServiceController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Platform/Vemo/VemoObject.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ClientEventSink.h"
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
#include "Source/Handlers/Halvessa.h"
#include "Source/KmdMetrics/MetricCounters.h"
#include "Source/ProductConfiguration.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/Common/Source/Common/ModuleController.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"
#include "ZIV/Modules/Data/Includes/DataStandIns.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/OstrelPDPConfig.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/Data/Includes/PacketHandlerAPNs.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "ZIV/Source/Common/ZIVAssert.h"

// A missing connection or a type beyond the table is a broken invariant: construction fills all
// 22 slots and callers pass real types.
#define WD_REQUIRE_CONNECTION(c) \
  if (!(c)) ZIV_ASSERT_MSG(fName.c_str(), false, "Connection not found")
#define WD_REQUIRE_TYPE(connectionType) \
  ZIV_ASSERT_MSG(fName.c_str(), connectionType < kDataConnectionTotal, "Wrong connectionType")

// The controller's module controller: its queue is the controller's, its events and switches
// reach the controller.
class DataModuleController final : public SimpleController {
 public:
  // The owner builds this object in its own initializer list and is not yet complete here, so the
  // constructor only binds the reference and calls nothing on it.
  explicit DataModuleController(DataServiceController& owner)
      : SimpleController("DataServiceInterface", WirelessTechnologyList(1)), fOwner(owner) {}

  // The qualified call skips the override below. That override forwards to the owner, whose
  // registerForGlobalEvents_sync calls this method, so a virtual call here would go round without
  // end.
  void baseRegisterForGlobalEvents_sync() {
    assertSynchronized();
    SimpleController::registerForGlobalEvents_sync();
  }
  // The handler needs a dispatch group, but this wrapper neither keeps it nor waits on it. The
  // same holds for switchComplete_sync.
  void switching_sync(WirelessTechnologyList technologies) {
    assertSynchronized();
    handleSwitching_sync(technologies, dispatch::Group::create());
  }
  void switchComplete_sync(WirelessTechnologyList technologies) {
    assertSynchronized();
    handleSwitchComplete_sync(technologies, dispatch::Group::create());
  }

 protected:
  // The technologies and the group are ignored: the controller switches as a whole. The owner's
  // methods assert its queue, so the base class has to call these two there.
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

// Initialising this constant runs the lambda once, which registers createWithParameters as the
// packet data creator. The value true means nothing; the variable exists to have an initializer
// that runs.
const bool kBound = [] {
  bindPacketDataCreator(
      [](const ModuleParameters& parameters) { return DataServiceInterface::createWithParameters(parameters); });
  return true;
}();

}  // namespace

// The caller gets a plain pointer and must not delete it. The shared_ptr made here owns the
// controller, and it is handed to setSelf and to the shutdown service registered with
// ServiceManager.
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
  // The queue is published before the setup, so it is in place when setUp_sync creates the
  // collocations and connections.
  setDataControllerQueue(fQueue);
  // The setup goes through the queue because the methods it uses assert that they run there. With
  // sync the constructor returns only after the tables, subscriptions and drivers exist.
  fQueue->sync([this] { setUp_sync(); });
  HVU_LOG(logger("DataServiceController"), 40, "<%p> created", static_cast<void*>(this));
}

DataServiceController::~DataServiceController() {
  // The slots are bound to a plain this, so each subscription has to end before the object is
  // gone.
  for (const auto& c : fEventConnections) c.disconnect();
}

// The order matters: collocations come first, then the connections in type order, then the event
// subscriptions, the drivers and the caches. The later event handlers use fTechDataDriver without
// a null test, relying on this method having created it.
void DataServiceController::setUp_sync() {
  fQueue->assertCurrent();
  createDataCollocations(*fModule);
  fRest.connect(restEndpoint());
  fRadioSimModeSink.bind_impl(fRest, this, &DataServiceController::handleSimModeChange_Sync);
  fSubscriberDataIdStateSink.bind_impl(fRest, this, &DataServiceController::handleSubscriberDataIdStateChange);
  HVU_LOG(logger("DataServiceController"), 40, "fRadioSimModeSink:%s",
          radio_sim_mode::asString(static_cast<uint32_t>(fRadioSimModeSink.get())));
  // Pushing in type order makes the index equal to the type, which connection() relies on.
  // Skipping a type would make each later lookup return its neighbour.
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    HVU_LOG(logger("DataServiceController"), 40, "created service %s", asString(static_cast<DataConnectionType>(type)));
    fDataConnections.push_back(createDataConnection(*this, static_cast<DataConnectionType>(type)));
  }
  // Every type starts as available with code 0. The first recalculation therefore sees a change
  // only for types that refuse, unless it is forced.
  fConnectionAvailability.assign(kDataConnectionTotal, DataConnectionAvailability{true, 0});

  using C = DataServiceController;
  // The cast picks the overload taking the force flag; the bare member name would be ambiguous.
  // Raising this event with true forces an announcement even when nothing changed.
  connectEvent(event::recalculateConnectionAvailability,
               event::recalculateConnectionAvailability.connect(hvu::bindDispatchSlot(
                   fQueue, static_cast<bool (C::*)(bool, const std::string&)>(&C::recalculateConnectionAvailability),
                   this)));
  connectEvent(event::connectionAvailability,
               event::connectionAvailability.connect(
                   hvu::makeDispatchSlot(fQueue, [](bool, const std::vector<DataConnectionAvailability>&) {})));
  // The event carries the link type as a plain int, so it is turned back into the enum before the
  // handler sees it.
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
  // The slot already targets the queue, yet the work is posted again. It therefore runs as a block
  // of its own and passes the shutting-down test in post.
  connectEvent(event::ImsFeatureChanged,
               event::ImsFeatureChanged.connect(hvu::makeDispatchSlot(fQueue, [this](int cellular, int wifi) {
                 post([this, cellular, wifi] { handleImsFeatureChanged_sync(cellular, wifi); });
               })));

  fTechDataDriver = TechDataDriver::create(*this, *this, *fModule);
  fiRatController = DataiRatControllerInterface::create(*this, fModule.get());
  fPolicyController = iWLANPolicyInterface::getInstance();
  initStateCache_sync();
  // handleCallActive and handleCallInactive report only later changes, so a call already running
  // when the controller is built has to be read here once.
  fIsInCall = callStateIsActive();
  recordControllerStandInCall(std::string("CallState::isActive(") + asString(fIsInCall) + ")");
}

// The event argument is not used; only the connection is stored, for the destructor to disconnect.
template <typename M>
void DataServiceController::connectEvent(M&, event::Connection connection) {
  fEventConnections.push_back(std::move(connection));
}

// Makes one row per PDP context of the product configuration and one per connection type. These
// sizes are the limits that the cache getters check their index against.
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

// The flag is tested when the block runs and not when it is queued, so work already waiting when
// shutdown begins is dropped as well. The block holds a plain this and relies on the controller
// outliving the queued work.
void DataServiceController::post(std::function<void()> work) {
  fQueue->async([this, work = std::move(work)] {
    if (!fShuttingDown) work();
  });
}

// Returns null for a type beyond the table, for example kDataConnectionTotal itself. The table
// keeps ownership, so callers must not store the pointer past the controller's life.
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

// The module's base registration runs first, then the controller adds its own events. Each call
// adds a further set of subscriptions, so after a second call one attach event would be handled
// twice.
void DataServiceController::registerForGlobalEvents_sync() {
  fQueue->assertCurrent();
  fModule->baseRegisterForGlobalEvents_sync();
  connectEvent(event::dataAttached, event::dataAttached.connect(hvu::makeDispatchSlot(fQueue, [this] {
                 handleDataAttachChanged(true);
                 kmd::metrics::MetricCounters::instance();  // its persisted counters load once
               })));
  connectEvent(event::dataNotAttached, event::dataNotAttached.connect(hvu::makeDispatchSlot(
                                           fQueue, [this] { handleDataAttachChanged(false); })));
  // The event's values are ignored. It serves as a trigger for the same work as a change of cell.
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

// Settings are refreshed before the recalculation is raised, so that the connections are asked for
// their codes after the drivers and the policy have reloaded.
void DataServiceController::activateController_sync() {
  fQueue->assertCurrent();
  if (fShuttingDown) return;
  // fQMIDataDriver may be null and is tested before each call through it, while fTechDataDriver
  // exists from setUp_sync on.
  if (fQMIDataDriver) fQMIDataDriver->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
  fTechDataDriver->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
  if (fPolicyController) fPolicyController->settingsRefreshed();
  // recalculateConnectionAvailability gives up while this flag is false. Left unset, the forced
  // recalculation raised below would announce nothing.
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

// Only a VoIP call is reported to the iRat controller; a CS call is just logged. The drivers are
// told in both cases.
void DataServiceController::handleCallActive() {
  fQueue->assertCurrent();
  fIsInCall = true;
  if (callStateIsVoIP()) {
    HVU_LOG(logger("handleCallActive"), 40, " VoIP");
    getiRatController()->reportServiceStatus(1, 1);
  } else {
    HVU_LOG(logger("handleCallActive"), 40, " CS");
  }
  if (fQMIDataDriver) fQMIDataDriver->handleCallActive();
  fTechDataDriver->handleCallActive();
}

// The kind of the ended call is not tested, so the status 0 is reported after a CS call too. The
// connections are told before the drivers.
void DataServiceController::handleCallInactive() {
  fQueue->assertCurrent();
  fIsInCall = false;
  HVU_LOG(logger("handleCallInactive"), 40, "%s", "");
  getiRatController()->reportServiceStatus(1, 0);
  for (const auto& c : fDataConnections) {
    if (c) c->handleCallInactive();
  }
  if (fQMIDataDriver) fQMIDataDriver->handleCallInactive();
  fTechDataDriver->handleCallInactive();
}

// Publishes two separate switches to each PDP manager. With data enabled but blocked, kDataEnabled
// is set to true and kDataDisabledButton to false. Managers that do not exist yet are skipped,
// which is why this runs again when more of the radio side becomes ready. The result covers only
// the enabled switch, not the block.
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

// The flag has to be set before the event is raised, since the recalculation returns early while
// it is false.
void DataServiceController::handleRadioModuleCreated_sync() {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleRadioModuleCreated_sync"), 40, "setting fRadioModuleCreated to true");
  fRadioModuleCreated = true;
  event::recalculateConnectionAvailability(true, "fRadioModuleCreated is true");
  publishDataSwitches_sync();
}

// Managers missing during an earlier publication were skipped, so the switches are sent again now.
void DataServiceController::handleOstrelPdpReady_sync() {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleOstrelPdpReady_sync"), 40, "pdpManager is created");
  publishDataSwitches_sync();
}

void DataServiceController::handleCellularDataBundleUpdated() {
  fQueue->assertCurrent();
  // No subscriber is named: the user's APNs stay with the current SIM.
  OstrelPDPConfig::instance()->refresh(nullptr);
  ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kRadiSimModeSwitch, true, -1, false);
}

// Asserted connections are reactivated by force first, then the state of context 0 is posted, and
// clients are notified last. handlePacketContextCellChanged_sync reactivates once more for each
// collocation, so reactivationRequired is asked several times for one event.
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

// Keeps the order of activateController_sync: the drivers reload their settings before the policy
// controller is told of the refresh.
void DataServiceController::handleAPNSettingsChange_sync(DataSettingsUpdateReason reason) {
  fQueue->assertCurrent();
  HVU_LOG(logger("handleAPNSettingsChange_sync"), 40, " %s", asString(reason));
  if (fQMIDataDriver) fQMIDataDriver->refreshAllDataSettings(reason);
  fTechDataDriver->refreshAllDataSettings(reason);
  if (fPolicyController) fPolicyController->settingsRefreshed();
}

// The sink already holds the new mode when this runs, so the old one comes as the argument. The
// handler only logs, and an unchanged mode is not even logged.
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
    // Reached only when refreshUIStorage returns true. Other identity changes leave the packet
    // handlers' APNs alone, which avoids a reset for each event.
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

// --- availability and the cache ---------------------------------------------------------------

bool DataServiceController::recalculateConnectionAvailability(const std::string& reason) {
  return recalculateConnectionAvailability(false, reason);
}

// Asks each connection whether it could activate, updates the caches and announces the outcome.
// True means that an announcement was made, because something changed or because it was forced.
// False covers an unchanged state as well as a shutdown or a radio module not yet created, so a
// caller cannot tell these apart.
bool DataServiceController::recalculateConnectionAvailability(bool force, const std::string& reason) {
  fQueue->assertCurrent();
  if (fShuttingDown) return false;
  const hvu::StaticLogger log = logger("recalculateConnectionAvailability");
  if (!fRadioModuleCreated) {
    HVU_LOG(log, 40, "fRadioModuleCreated is false, bailing for now (%s)", reason.c_str());
    return false;
  }
  // Held across the calls out: readers on other threads see one consistent refresh.
  QrsMutex::Guard held(fStateCacheLock);
  // A one-time request to force. It is cleared only after both early returns, so a request made
  // before the radio module exists is kept for the first pass that gets this far.
  if (fForceAvailabilityUpdate) {
    fForceAvailabilityUpdate = false;
    force = true;
  }
  // Two flags, because the audiences differ. A code going from -3 to -2 leaves the type
  // unavailable: the internal event is raised, but clients are not told. A code going from -3 to 0
  // sets both flags and reaches both.
  bool codeChanged = false;
  bool availChanged = false;
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    DataConnectionInterface* c = connection(type);
    // A missing connection gets code -3. Availability follows from the code alone, so fAvailable
    // is true exactly when fCode is 0.
    const int32_t code = c ? c->canActivate(false) : -3;
    const bool available = c != nullptr && code == 0;
    DataConnectionAvailability& entry = fConnectionAvailability[type];
    if (entry.fCode != code) {
      entry.fCode = code;
      codeChanged = true;
    }
    if (entry.fAvailable != available) {
      entry.fAvailable = available;
      availChanged = true;
    }
  }
  // The caches are refreshed before the events below, so a listener that reads them gets the state
  // being announced. updateStateCache_sync also passes the availability just stored on to the
  // connections.
  updateStateCache_sync();
  updateDataStatusCache_sync();

  bool result = false;
  if (force || codeChanged || availChanged) {
    // Each type adds its letter, t or f, and its code. Internet available and VVM refused with -3
    // begin the list as It(0), Vf(-3).
    std::string text = "Internal event: ";
    for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
      if (type > 0) text += ", ";
      const DataConnectionAvailability& entry = fConnectionAvailability[type];
      text += connectionTypeLetter(type);
      text += entry.fAvailable ? 't' : 'f';
      text += '(';
      text += std::to_string(entry.fCode);
      text += ')';
    }
    HVU_LOG(log, 40, "%s due to %s", text.c_str(), reason.c_str());
    event::connectionAvailability(false, fConnectionAvailability);
    if (force || availChanged) {
      HVU_LOG(log, 40, "sending Hv event due to %s", reason.c_str());
      // Clients get the service names of the available types only, without codes. When none is
      // available the array is sent empty, which tells them that all services are gone.
      vemo::array services;
      for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
        if (fConnectionAvailability[type].fAvailable) {
          services.append(vemo::makeString(kHvDataConnectionServiceTypeFromIndex(type)));
        }
      }
      vemo::dict payload;
      payload.set_value(kHvRegistrationDataConnectionServices, services);
      clientEventSink().sendEventToClients(kHvEventDataServiceAvailability, payload, vemo::object());
    } else {
      HVU_LOG(log, 40, "availability not changed due to %s", reason.c_str());
    }
    result = true;
  } else {
    HVU_LOG(log, 40, "nothing changed due to %s", reason.c_str());
  }
  // Told on each pass that gets this far, even when nothing changed, and still under the cache
  // lock.
  for (const auto& c : fDataConnections) {
    if (c) c->availabilityRecalculated();
  }
  return result;
}

// Rewrites the context rows, then the connection rows. It takes no lock itself:
// recalculateConnectionAvailability holds fStateCacheLock around it, which keeps readers from
// seeing a half-written row.
void DataServiceController::updateStateCache_sync() {
  fQueue->assertCurrent();
  const hvu::StaticLogger log = logger("updateStateCache_sync");
  if (!fRadioModuleCreated) {
    HVU_LOG(log, 40, "fRadioModuleCreated is false, bailing for now");
    return;
  }
  for (size_t i = 0; i < fContextStateCache.size(); ++i) {
    DataCollocationInterface* collocation = getDataCollocation(static_cast<int32_t>(i));
    // A context without a collocation keeps its last row; it is not reset.
    if (!collocation) continue;
    const uint32_t familyActive = collocation->getActiveIPFamilies();
    const uint32_t familyAvailable = collocation->getAvailableProtocolMask();
    const bool active = collocation->isActive();
    ContextState& row = fContextStateCache[i];
    // Compared before writing, so that the log gets a line only for a context that really changed.
    if (row.fFamilyActive != familyActive || row.fFamilyAvailable != familyAvailable || row.fActive != active) {
      row.fFamilyActive = familyActive;
      row.fFamilyAvailable = familyAvailable;
      row.fActive = active;
      HVU_LOG(log, 40, "Context %d: familyActive=%s(%d), familyAvailable=%s(%d), active=%s", static_cast<int>(i),
              asString(static_cast<DataProtocolFamily>(familyActive)), static_cast<int>(familyActive),
              asString(static_cast<DataProtocolFamily>(familyAvailable)), static_cast<int>(familyAvailable),
              asString(active));
    }
  }

  bool configChanged = false;
  for (uint32_t type = 0; type < kDataConnectionTotal; ++type) {
    const auto t = static_cast<DataConnectionType>(type);
    DataConnectionInterface* c = connection(type);
    ConnectionState fresh;
    fresh.fIdByMask = getIdByConnection_sync(t);
    // Both -1 and -2 mean that there is no context, and the connection may then offer an id of its
    // own. A separate variable is passed, so if getContextIdTrigger returns false the negative id
    // stays, whatever was written to the variable.
    if (c && (fresh.fIdByMask == -1 || fresh.fIdByMask == -2)) {
      int32_t supplied = fresh.fIdByMask;
      if (c->getContextIdTrigger(supplied)) fresh.fIdByMask = supplied;
    }
    fresh.fConfiguredBB = isContextConfiguredByConnection_sync(t, kDataContextBB);
    fresh.fConfiguredTech = isContextConfiguredByConnection_sync(t, kDataContextTech);
    // A missing connection keeps the initial values: its queries would stop the process.
    if (c) {
      getActiveAndIdByConnection_sync(t, fresh.fActiveAndIdId, fresh.fActiveAndIdActive, fresh.fActiveOver);
      fresh.fActiveByMask = getActiveByConnection_sync(t);
      fresh.fNetworkActive = getActivePostedByConnection_sync(t);
      fresh.fCurrentInterface = c->getInterfaceName(false);
      fresh.fWaitForBringUpComplete = c->needToWaitForBringUpComplete();
      fresh.fTransportType = c->getTransportType();
    }
    ConnectionState& row = fConnectionStateCache[type];
    // Worked out before the row is overwritten, as it needs the old values. A field added to
    // ConnectionState belongs in this list too; without it the row would still be updated, but its
    // change would not be logged.
    const bool changed = row.fIdByMask != fresh.fIdByMask || row.fConfiguredBB != fresh.fConfiguredBB ||
                         row.fConfiguredTech != fresh.fConfiguredTech || row.fActiveAndIdId != fresh.fActiveAndIdId ||
                         row.fActiveAndIdActive != fresh.fActiveAndIdActive ||
                         row.fActiveByMask != fresh.fActiveByMask || row.fNetworkActive != fresh.fNetworkActive ||
                         row.fActiveOver != fresh.fActiveOver || row.fCurrentInterface != fresh.fCurrentInterface ||
                         row.fWaitForBringUpComplete != fresh.fWaitForBringUpComplete ||
                         row.fTransportType != fresh.fTransportType;
    // Only the two configured flags count as a configuration change. They are gathered over all
    // types, so connectionConfigChanged is raised once after the loop, however many types changed.
    if (row.fConfiguredBB != fresh.fConfiguredBB || row.fConfiguredTech != fresh.fConfiguredTech) configChanged = true;
    row = fresh;
    if (changed) {
      HVU_LOG(log, 40,
              "%s: idByMask=%d, configuredByMask[BB]=%s, configuredByMask[iW]=%s, activeByMask=%s, networkActive=%s, "
              "activeOver=%s",
              asString(t), row.fIdByMask, asString(row.fConfiguredBB), asString(row.fConfiguredTech),
              asString(row.fActiveByMask), asString(row.fNetworkActive), asString(row.fActiveOver));
      HVU_LOG(log, 40, "    activeAndIdByConnection:  id=%d, active=%s, currentInterface=%s, transportType=%s",
              row.fActiveAndIdId, asString(row.fActiveAndIdActive), row.fCurrentInterface.c_str(),
              asString(row.fTransportType));
    }
    // Called on each pass, changed or not. The availability is the one that the recalculation
    // stored just before.
    if (c) c->updateAgentState(row.fNetworkActive, fConnectionAvailability[type].fAvailable);
  }
  // A baseband data driver's dormancy mask would be compared here; none exists on this device.
  if (configChanged) event::connectionConfigChanged();
}

void DataServiceController::updateDataStatusCache_sync() {
  fQueue->assertCurrent();
  // The smaller of the two counts is used, so the index stays inside the cached rows even if the
  // configuration reports more contexts than at setup.
  const auto count = std::min<size_t>(getProductConfiguration().pdpContextCount(), fContextStateCache.size());
  for (size_t i = 0; i < count; ++i) {
    DataCollocationInterface* collocation = getDataCollocation(static_cast<int32_t>(i));
    if (!collocation) continue;
    // Cleared first, so that words the collocation does not write compare as 0 and not as
    // leftovers of the previous context.
    int32_t status[16] = {};
    const uint32_t words = collocation->getDataStatus(status);
    ContextState& row = fContextStateCache[i];
    // The count is compared as well as the words. One word {7} and two words {7, 0} fill the array
    // alike and differ only in the count.
    if (words == row.fDataStatusCount && std::equal(std::begin(status), std::end(status), row.fDataStatus.begin())) {
      continue;
    }
    // Must come before the copy, because it is given both the new words and the old ones.
    logStateCacheUpdate(static_cast<int32_t>(i), status, words, row.fDataStatus.data(), row.fDataStatusCount);
    std::copy(std::begin(status), std::end(status), row.fDataStatus.begin());
    row.fDataStatusCount = words;
  }
}

// Answers from the cache, so the value is as old as the last recalculation but can be read off the
// queue. An index that is negative or past the table gives 0, the same answer as for a context
// with no active family.
uint32_t DataServiceController::getContextFamilyActive(int32_t contextIndex) {
  QrsMutex::Guard held(fStateCacheLock);
  return contextIndex >= 0 && static_cast<size_t>(contextIndex) < fContextStateCache.size()
             ? fContextStateCache[static_cast<size_t>(contextIndex)].fFamilyActive
             : 0;
}

uint32_t DataServiceController::getContextFamilyAvailable(int32_t contextIndex) {
  QrsMutex::Guard held(fStateCacheLock);
  return contextIndex >= 0 && static_cast<size_t>(contextIndex) < fContextStateCache.size()
             ? fContextStateCache[static_cast<size_t>(contextIndex)].fFamilyAvailable
             : 0;
}

bool DataServiceController::getActiveById(int32_t contextIndex) {
  QrsMutex::Guard held(fStateCacheLock);
  return contextIndex >= 0 && static_cast<size_t>(contextIndex) < fContextStateCache.size() &&
         fContextStateCache[static_cast<size_t>(contextIndex)].fActive;
}

// Returns how many words were copied. A bad index returns 0 and leaves status untouched, so
// callers must use only the first words up to the returned count. The cap of 16 keeps the copy
// inside the row, whatever count the collocation reported.
uint32_t DataServiceController::getDataStatusById(int32_t contextIndex, DataStatusWords& status) {
  QrsMutex::Guard held(fStateCacheLock);
  if (contextIndex < 0 || static_cast<size_t>(contextIndex) >= fContextStateCache.size()) return 0;
  const ContextState& row = fContextStateCache[static_cast<size_t>(contextIndex)];
  const uint32_t count = std::min<uint32_t>(row.fDataStatusCount, 16);
  std::copy_n(row.fDataStatus.begin(), count, status);
  return count;
}

// The mask is narrowed to one type: 0x4 reads the row of type 2, and 0 reads the Internet row. If
// the table has no such row, the three outputs keep what the caller put in them, so they should be
// initialised.
void DataServiceController::getActiveAndIdByMask(uint32_t connectionMask, int32_t& contextIndex, bool& active,
                                                 DataContextType& activeOver) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);  // it may log: outside the lock
  QrsMutex::Guard held(fStateCacheLock);
  if (type >= fConnectionStateCache.size()) return;
  const ConnectionState& row = fConnectionStateCache[type];
  contextIndex = row.fActiveAndIdId;
  active = row.fActiveAndIdActive;
  activeOver = row.fActiveOver;
}

bool DataServiceController::getActiveByMask(uint32_t connectionMask) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  QrsMutex::Guard held(fStateCacheLock);
  return type < fConnectionStateCache.size() && fConnectionStateCache[type].fActiveByMask;
}

// A negative answer is not always -1: the cached id may also be -2, which marks a missing context
// while there is no baseband driver. Callers should test for below 0.
int32_t DataServiceController::getIdByMask(uint32_t connectionMask) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  QrsMutex::Guard held(fStateCacheLock);
  return type < fConnectionStateCache.size() ? fConnectionStateCache[type].fIdByMask : -1;
}

// The two transports are cached separately. Any other context type, kDataContextUnknown included,
// counts as not configured.
bool DataServiceController::getContextConfiguredByMask(uint32_t connectionMask, DataContextType contextType) {
  const DataConnectionType type = connectionTypeFromMask(connectionMask);
  QrsMutex::Guard held(fStateCacheLock);
  if (type >= fConnectionStateCache.size()) return false;
  switch (contextType) {
    case kDataContextBB: return fConnectionStateCache[type].fConfiguredBB;
    case kDataContextTech: return fConnectionStateCache[type].fConfiguredTech;
    default: return false;
  }
}

DataContextType DataServiceController::getConnectionContextType(DataConnectionType type) {
  QrsMutex::Guard held(fStateCacheLock);
  return type < fConnectionStateCache.size() ? fConnectionStateCache[type].fTransportType : kDataContextUnknown;
}

// A type outside the enum is logged and gives an empty name. The test is made before the lock is
// taken, which keeps that logging outside it.
std::string DataServiceController::getNetworkInterfaceByConnection(DataConnectionType type) {
  if (type >= kDataConnectionTotal) {
    HVU_LOG(logger("getNetworkInterfaceByConnection"), 40, "Wrong Connection type: %s", asString(type));
    return {};
  }
  QrsMutex::Guard held(fStateCacheLock);
  return type < fConnectionStateCache.size() ? fConnectionStateCache[type].fCurrentInterface : std::string();
}

bool DataServiceController::shouldWaitForBringUpComplete(DataConnectionType type) {
  if (type >= kDataConnectionTotal) {
    HVU_LOG(logger("shouldWaitForBringUpComplete"), 40, "Wrong Connection type: %s", asString(type));
    return false;
  }
  QrsMutex::Guard held(fStateCacheLock);
  return type < fConnectionStateCache.size() && fConnectionStateCache[type].fWaitForBringUpComplete;
}

uint32_t DataServiceController::getCachedDormancyMask() {
  QrsMutex::Guard held(fStateCacheLock);
  return fCachedDormancyMask;
}

// Returns a copy made under the lock, so a later recalculation does not alter the list in the
// caller's hands.
std::vector<DataConnectionAvailability> DataServiceController::getDataServiceAvailability() {
  QrsMutex::Guard held(fStateCacheLock);
  return fConnectionAvailability;
}

int32_t DataServiceController::contextIdOf(DataConnectionInterface& c) {
  const int32_t id = c.getContextId();
  // No ready baseband driver: "no context" is told apart from "baseband not ready".
  const bool basebandReady = fQMIDataDriver != nullptr;
  // Without the driver an id of -1 becomes -2, while a real id such as 0 passes unchanged.
  return id == -1 && !basebandReady ? -2 : id;
}

// A missing connection gives -1 even without a baseband driver; only an existing connection can
// yield -2 here.
int32_t DataServiceController::getIdByConnection_sync(DataConnectionType type) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  if (!c) {
    HVU_LOG(logger("getIdByConnection_sync"), 40, "no connection %s", asString(type));
    return -1;
  }
  return contextIdOf(*c);
}

bool DataServiceController::isContextConfiguredByConnection_sync(DataConnectionType type, DataContextType contextType) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  if (!c) {
    HVU_LOG(logger("isContextConfiguredByConnection_sync"), 40, "no connection %s", asString(type));
    return false;
  }
  return c->hasDataSettings(contextType);
}

void DataServiceController::getActiveAndIdByConnection_sync(DataConnectionType type, int32_t& contextIndex,
                                                            bool& active, DataContextType& activeOver) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  WD_REQUIRE_CONNECTION(c);
  c->getContextInfo(contextIndex, active, isCellularDataEnabled(), activeOver);
  // Applies the same rule as contextIdOf, so the id from this query and the one from
  // getIdByConnection_sync use the same negative codes.
  if (contextIndex == -1 && fQMIDataDriver == nullptr) contextIndex = -2;
}

bool DataServiceController::getActiveByConnection_sync(DataConnectionType type) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  WD_REQUIRE_CONNECTION(c);
  return c->isContextActive();
}

// Asks isContextInUse and not isContextActive, so the answer can differ from
// getActiveByConnection_sync. The cache keeps both, as fNetworkActive and fActiveByMask.
bool DataServiceController::getActivePostedByConnection_sync(DataConnectionType type) {
  fQueue->assertCurrent();
  DataConnectionInterface* c = connection(type);
  WD_REQUIRE_CONNECTION(c);
  return c->isContextInUse();
}

// Asks the connection itself and so needs the queue, whereas getActiveByMask reads the cached
// answer.
bool DataServiceController::getActiveByMask_sync(uint32_t connectionMask) {
  fQueue->assertCurrent();
  return getActiveByConnection_sync(connectionTypeFromMask(connectionMask));
}

std::vector<uint32_t> DataServiceController::getDataDriverStatus() { return {0, 0, 0}; }

// --- observer operations -----------------------------------------------------------------------

std::shared_ptr<DataiRatControllerInterface> DataServiceController::getiRatController() {
  // Callers use the result without a null test, which is why a missing controller is caught here.
  ZIV_ASSERT_MSG("ASSERT fiRatController", fiRatController, "We should alwasy have a valid iRatController Reference");
  return fiRatController;
}

std::shared_ptr<iWLANPolicyInterface> DataServiceController::getPolicyController() {
  ZIV_ASSERT_MSG("ASSERT fPolicyController", fPolicyController,
                 "We should alwasy have a valid fPolicyController Reference");
  return fPolicyController;
}

std::shared_ptr<TechKeepAliveInterface> DataServiceController::getTechKeepAliveController() {
  return fTechKeepAliveController;
}

// The first call decides: once the controller exists, a later call with another count changes
// nothing. Until then getTechKeepAliveController returns null.
void DataServiceController::createTechKeepAliveController(int32_t contextCount) {
  if (!fTechKeepAliveController) fTechKeepAliveController = TechKeepAliveInterface::create(contextCount);
}

// Asks the connection now instead of reading the cached code, and lets the caller choose
// withState, where the recalculation passes false. The -3 for a missing connection matches the
// recalculation.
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

// --- activation, reactivation and deactivation ------------------------------------------------

void DataServiceController::forEachCollocation(
    const std::function<void(int32_t, DataCollocationInterface&)>& work) const {
  // Indexes without a collocation are skipped, so the work always gets a valid reference. It runs
  // on the calling thread, one context after the other.
  const int32_t count = getDataCollocationCount();
  for (int32_t i = 0; i < count; ++i) {
    if (DataCollocationInterface* collocation = getDataCollocation(i)) work(i, *collocation);
  }
}

namespace {

// A family above IPv4v6 is not one: it becomes Any, with a line.
DataProtocolFamily fixedFamily(const hvu::StaticLogger& log, DataProtocolFamily family) {
  if (family <= kDataProtocolFamilyIPv4v6) return family;
  HVU_LOG(log, 40, "Fixing Protocol family from 0x%x to %s", static_cast<unsigned>(family),
          asString(kDataProtocolFamilyAny));
  return kDataProtocolFamilyAny;
}

// Passed as the last argument of activateConnection by reactivateAsserted_sync, where
// setConnectionActive_sync passes the connection's own logger name.
const char* const kRequester = "Wendmire";

}  // namespace

// One call acts on one connection, even if the mask has several bits: 0x6 reaches only type 1. The
// arguments are copied into the block, so the caller's string need not outlive the call.
void DataServiceController::setConnectionActive(uint32_t connectionMask, bool active, DataProtocolFamily family,
                                                const std::string& reason) {
  post([this, connectionMask, active, family, reason] {
    setConnectionActive_sync(connectionTypeFromMask(connectionMask), active, family, reason);
  });
}

void DataServiceController::setConnectionActive_sync(DataConnectionType type, bool active, DataProtocolFamily family,
                                                     const std::string& reason) {
  fQueue->assertCurrent();
  const hvu::StaticLogger log = logger("setConnectionActive_sync");
  HVU_LOG(log, 40, "%sactivating %s(%s) reason %s", active ? "" : "de", asString(type), asString(family),
          reason.c_str());
  // Corrected after the log line above, so that line shows the family as it was requested.
  family = fixedFamily(log, family);
  // Clears the cached status of all collocations, not just the one behind this connection, before
  // the activation or deactivation begins.
  forEachCollocation([](int32_t, DataCollocationInterface& c) { c.zapDataStatusCache(); });
  DataConnectionInterface* c = connection(type);
  WD_REQUIRE_CONNECTION(c);
  if (active) {
    c->activateConnection(family, reason, c->getLoggerName());
  } else {
    c->deactivateConnection(family, reason, c->getLoggerName());
  }
}

void DataServiceController::setContextActiveById(int32_t contextIndex, bool active, DataProtocolFamily family,
                                                 const std::string& reason) {
  post([this, contextIndex, active, family, reason] { setContextActiveById_sync(contextIndex, active, family, reason); });
}

// Ends in the same failure report for any index, and for a deactivation as much as for an
// activation, since there are no data settings to act on. Clients get it as an event with six
// integers, and listeners inside the process get pdpContextActivateError.
void DataServiceController::setContextActiveById_sync(int32_t contextIndex, bool active, DataProtocolFamily family,
                                                      const std::string& reason) {
  fQueue->assertCurrent();
  const hvu::StaticLogger log = logger("setContextActiveById_sync");
  HVU_LOG(log, 40, "%sactivating pdp%d with %s reason %s", active ? "" : "de", contextIndex, asString(family),
          reason.c_str());
  const DataProtocolFamily fixed = fixedFamily(log, family);
  (void)fixed;  // a baseband driver's settings would take it; none exists on this device
  HVU_LOG(log, 40, "No DataSettings for %d, failing", contextIndex);
  const int32_t kPdpId = -1;
  const int32_t kErrorCode = -3;
  const uint32_t kMask = 0;
  // The order of the six values is fixed by whoever reads the event: the id, two zeros, the error
  // code, the connection mask and last the event code.
  const int32_t report[6] = {kPdpId, 0, 0, kErrorCode, static_cast<int32_t>(kMask),
                             static_cast<int32_t>(kHvEventRegistrationDataActivateFailed)};
  HVU_LOG(log, 40, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x) }", kPdpId, kErrorCode,
          connectionMaskToString(kMask).c_str(), kMask);
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kPassThroughThisEvent, report, 6));
  // protocolFamilyFromInt turns a family outside 0 to 3 into Any, so the uncorrected argument can
  // be passed here.
  event::pdpContextActivateError(kPdpId, static_cast<ZIVError>(kErrorCode), 0,
                                 static_cast<IPFamily>(protocolFamilyFromInt(family)));
}

void DataServiceController::setAsserted(DataConnectionType type, bool asserted) {
  post([this, type, asserted] { setAsserted_sync(type, asserted); });
}

void DataServiceController::setAsserted_sync(DataConnectionType type, bool asserted) {
  fQueue->assertCurrent();
  HVU_LOG(logger("setAsserted_sync"), 40, " %s asserted to %s", asString(type), asString(asserted));
  DataConnectionInterface* c = connection(type);
  WD_REQUIRE_CONNECTION(c);
  c->setConnectionAsserted(asserted);
}

void DataServiceController::reactivateAsserted(const std::string& reason, bool force) {
  post([this, reason, force] { reactivateAsserted_sync(reason, force); });
}

// Works in three passes: ask each connection whether it needs reactivation, pick the winners per
// context, then activate them. Activating within the first pass could change the answers of
// connections not yet asked.
void DataServiceController::reactivateAsserted_sync(const std::string& reason, bool force) {
  fQueue->assertCurrent();
  const hvu::StaticLogger log = logger("reactivateAsserted_sync");
  HVU_LOG(log, 40, " due to %s force=%s", reason.c_str(), asString(force));
  struct Candidate {
    DataConnectionInterface* connection = nullptr;
    bool required = false;
    int32_t contextId = -1;
    int32_t priority = 0;
  };
  std::vector<Candidate> candidates;
  for (const auto& c : fDataConnections) {
    Candidate candidate;
    candidate.connection = c.get();
    // Fills contextId and priority through references. A missing connection keeps required false
    // and is passed over later.
    if (c) candidate.required = c->reactivationRequired(candidate.contextId, candidate.priority, force);
    candidates.push_back(candidate);
  }
  std::vector<DataConnectionInterface*> reactivate;
  // Connections compete only within one context. Say A and B share context 0 with priorities 5 and
  // -1, and C is alone on context 1 with 2: B beats A, because -1 reads as 0xFFFFFFFF, so B and C
  // remain. Equal priorities do not outrank each other, so both would remain.
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& mine = candidates[i];
    if (!mine.required) continue;
    bool outranked = false;
    for (size_t j = 0; j < candidates.size() && !outranked; ++j) {
      const Candidate& other = candidates[j];
      // Priorities compare unsigned: -1 outranks every other.
      outranked = j != i && other.required && other.contextId == mine.contextId &&
                  static_cast<uint32_t>(other.priority) > static_cast<uint32_t>(mine.priority);
    }
    // prepareToReactivate is called only for a connection that was not outranked, and it can still
    // decline by returning false. A runner-up does not take the place of a winner that declines.
    if (!outranked && mine.connection->prepareToReactivate()) reactivate.push_back(mine.connection);
  }
  for (DataConnectionInterface* c : reactivate) {
    HVU_LOG(log, 40, "trying to reactivate %s", c->getName().c_str());
    c->activateConnection(kDataProtocolFamilyAny, "reactivate asserted", kRequester);
  }
}

// Both steps share one block, so the notifications go out after the reactivation was started.
void DataServiceController::reactivateAssertedAndPostDataStatus(const std::string& reason, bool force) {
  post([this, reason, force] {
    reactivateAsserted_sync(reason, force);
    forEachCollocation([&](int32_t, DataCollocationInterface& c) {
      c.postPdpContextStateChangeNotification(reason, false, false);
    });
  });
}

void DataServiceController::postDataStatusByConnection(DataConnectionType type, const std::string& reason) {
  post([this, type, reason] {
    const int32_t id = getIdByConnection_sync(type);
    // Covers -1 and -2 alike: without a context there is no status to post.
    if (id < 0) return;
    if (DataCollocationInterface* c = getDataCollocation(id)) c->postPdpContextStateChangeNotification(reason, true, false);
  });
}

void DataServiceController::postDataStatusById(const std::string& reason, int32_t contextIndex) {
  post([reason, contextIndex] {
    if (contextIndex < 0) return;
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) {
      c->postPdpContextStateChangeNotification(reason, true, false);
    }
  });
}

// Called directly and not through post, so the connection has acted before this returns and the
// shutting-down flag is not consulted.
void DataServiceController::reactivateConnection(DataConnectionType connectionType) {
  WD_REQUIRE_TYPE(connectionType);
  DataConnectionInterface* c = connection(connectionType);
  WD_REQUIRE_CONNECTION(c);
  c->reactivateConnection();
}

namespace {

// A driver that is not the controller's: logged, the process goes on.
void logWrongDriver(const hvu::StaticLogger& log) {
  HVU_LOG(log, 40, "\n**********\n   ASSERT\n %s\n**********", "Wrong DataDirver");
}

}  // namespace

bool DataServiceController::setDataSettingsForConnection(DataDriverInterface* driver, DataConnectionType connectionType,
                                                         const std::shared_ptr<DataSettings>& settings, bool& changed) {
  WD_REQUIRE_TYPE(connectionType);
  // The null test has to come first. fQMIDataDriver can be null itself, and a null driver would
  // then compare equal and be taken for the baseband driver.
  const bool baseband = driver != nullptr && driver == fQMIDataDriver.get();
  // The driver's identity decides which of the two settings slots is written. A pointer that
  // matches neither driver changes nothing: false is returned and changed is left as the caller
  // set it.
  if (!baseband && (driver == nullptr || driver != fTechDataDriver.get())) {
    logWrongDriver(logger("setDataSettingsForConnection"));
    return false;
  }
  DataConnectionInterface* c = connection(connectionType);
  WD_REQUIRE_CONNECTION(c);
  return c->setDataSettings(baseband ? kDataContextBB : kDataContextTech, settings, changed);
}

void DataServiceController::dataServiceConfigStateDidChange(DataDriverInterface* driver,
                                                            DataConnectionType connectionType) {
  WD_REQUIRE_TYPE(connectionType);
  const bool baseband = driver != nullptr && driver == fQMIDataDriver.get();
  if (!baseband && (driver == nullptr || driver != fTechDataDriver.get())) {
    logWrongDriver(logger("dataServiceConfigStateDidChange"));
    return;
  }
  DataConnectionInterface* c = connection(connectionType);
  WD_REQUIRE_CONNECTION(c);
  // The flag is true for the Tech driver and false for the baseband one.
  c->dataServiceConfigStateDidChange(!baseband);
}

void DataServiceController::handleActivateConnectionFailed(DataConnectionType type, ZIVError error,
                                                           DataContextType fallbackType) {
  HVU_LOG(logger("handleActivateConnectionFailed"), 40, " %s with %s, fallbackType %s", asString(type),
          ZIVErrorString(error), asString(fallbackType));
  // Only the two real transports can serve as a fallback. kDataContextUnknown means that there is
  // none, and the failure ends with the log line.
  if (fallbackType != kDataContextBB && fallbackType != kDataContextTech) return;
  post([this, type, fallbackType] {
    // The local variable hides the method of the same name, hence the explicit this.
    DataConnectionInterface* connection = this->connection(type);
    ZIV_ASSERT_MSG(fName.c_str(), connection, "Connection not found");
    connection->fallbackActivate(fallbackType);
  });
}

void DataServiceController::processDataTransferFailure(DataConnectionType type) {
  post([this, type] {
    DataConnectionInterface* c = connection(type);
    if (!c) return;
    HVU_LOG(logger("processDataTransferFailure"), 40, "Connection check initiated by %s", asString(type));
    c->processDataTransferFailure();
  });
}

void DataServiceController::setConnectionForceContextType(DataConnectionType type, bool set,
                                                          DataContextType contextType, bool switchNow) {
  post([this, type, set, contextType, switchNow] {
    DataConnectionInterface* c = connection(type);
    WD_REQUIRE_CONNECTION(c);
    c->setForceContextType(set, contextType, switchNow);
  });
}

void DataServiceController::setConnectionDeactivateDelay(DataConnectionType type, bool delay) {
  post([this, type, delay] {
    DataConnectionInterface* c = connection(type);
    WD_REQUIRE_CONNECTION(c);
    c->setDeactivateDelay(delay);
  });
}

// Applies the two feature switches to the IM connection, one per transport. A recalculation is
// raised only if at least one connection reports a change.
void DataServiceController::handleImsFeatureChanged_sync(int32_t cellular, int32_t wifi) {
  fQueue->assertCurrent();
  DataConnectionInterface* ims = connection(kDataConnectionIM);
  WD_REQUIRE_CONNECTION(ims);
  // Both are told, whatever the first answers.
  bool changed = ims->enableBBContext(cellular != 0);
  // The call stands left of the || on purpose: with changed first, a true from the baseband side
  // would skip it. If the first call gave true and this one gives false, changed stays true.
  changed = ims->enableiWLanContext(wifi != 0) || changed;
  if (TechSettings::wifiCallingControlsAllIWLanServices()) {
    for (const auto& c : fDataConnections) {
      // The IM connection has already had this value above, so it is left out. As before, the call
      // comes first so that each remaining connection is told.
      if (c && c->getConnectionType() != kDataConnectionIM) changed = c->enableiWLanContext(wifi != 0) || changed;
    }
  }
  if (changed) event::recalculateConnectionAvailability(false, "Connection Context Preference Changed.");
}

void DataServiceController::resetUnsubscribe() {
  post([this] {
    bool changed = false;
    for (const auto& c : fDataConnections) {
      // The call is evaluated before the old flag, so no connection is skipped once one has
      // changed.
      if (c) changed = c->resetUnsubscribe() || changed;
    }
    HVU_LOG(logger("resetUnsubscribe"), 40, "changed: %d", changed ? 1 : 0);
    if (changed) recalculateConnectionAvailability(false, "resetUnsubscribe");
  });
}

// A type without a connection is ignored here, unlike in setAsserted_sync, which treats it as a
// broken invariant.
void DataServiceController::assertionUpdate(uint32_t connectionMask, bool asserted) {
  post([this, connectionMask, asserted] {
    if (DataConnectionInterface* c = connection(connectionTypeFromMask(connectionMask))) c->updateAssertionState(asserted);
  });
}

void DataServiceController::handlePacketContextCellChanged(bool cellChanged) {
  post([this, cellChanged] { handlePacketContextCellChanged_sync(cellChanged); });
}

void DataServiceController::handlePacketContextCellChanged_sync(bool cellChanged) {
  fQueue->assertCurrent();
  // Without a cell change the data switches are published to all PDP managers. With one they are
  // left alone, and only the roaming switch of context 0 and the entitlements are updated below.
  const bool enabled = cellChanged ? isCellularDataEnabled() : publishDataSwitches_sync();
  (void)enabled;  // a baseband data driver would be told it; none exists on this device
  const bool roamingAllowed = true;  // no provider here could forbid it
  if (cellChanged) {
    HVU_LOG(logger("handlePacketContextCellChanged_sync"), 40, "isInHomeCountry = %s isDataRoamingAllowed = %s dataMode = %s",
            asString(true), asString(roamingAllowed), asString(kDataModeUnknown));
    if (ZIVPDPManager* manager = getPDPManager(0)) {
      manager->setInterfaceAvailability(roamingAllowed, InterfaceAvailabilitySource::kRoaming);
    }
    if (auto entitlements = CarrierEntitlementsInterface::getInstance()) entitlements->handleDataSupportChanged();
  }
  // The forced reactivation sits inside the loop, so it runs once per collocation, each time
  // before that collocation posts its state. With no collocation it does not run at all.
  forEachCollocation([this](int32_t, DataCollocationInterface& c) {
    reactivateAsserted_sync("DataServiceController::handlePacketContextCellChanged", true);
    c.postPdpContextStateChangeNotification("cell changed", false, false);
  });
  event::recalculateConnectionAvailability(false, "Packet context change");
}

// --- non-asserted deactivation -----------------------------------------------------------------

void DataServiceController::signalDeactivateNonAssertedDone(uint64_t round) {
  // Round 0 skips the comparison and completes whichever round is current. Any other number must
  // match: if round 4 reports after round 5 began, it is ignored and the waiter of round 5 goes on
  // waiting. The flag is set under the lock, so a waiter cannot miss it between its test and its
  // wait.
  QrsMutex::Guard held(fDeactivateNonAssertedLock);
  if (round != 0 && round != fDeactivateNonAssertedRound) return;  // a newer round began
  fDeactivateNonAssertedSignalled = true;
  fDeactivateNonAssertedCond.broadcast();
}

// Starts a round; waitForDeactivateNonAsserted then waits for it. The flag is cleared on the
// calling thread before the block is queued, so a wait that follows at once cannot see an old
// completion, nor can a fast block be undone by a late reset.
void DataServiceController::deactivateNonAsserted() {
  uint64_t round = 0;
  {
    // A completion of an earlier round must not satisfy the coming wait.
    QrsMutex::Guard held(fDeactivateNonAssertedLock);
    fDeactivateNonAssertedSignalled = false;
    round = ++fDeactivateNonAssertedRound;
  }
  // Queued directly, because post would drop the block during shutdown and the waiter would run
  // into its timeout. When shutting down the count stays 0, so the round is completed at once.
  fQueue->async([this, round] {
    int32_t count = 0;
    if (!fShuttingDown) {
      forEachCollocation([&](int32_t, DataCollocationInterface& c) { count += c.tearDownUnasserted(); });
    }
    const hvu::StaticLogger log = logger("deactivateNonAsserted");
    if (count == 0) {
      HVU_LOG(log, 40, "nothing to wait for");
      signalDeactivateNonAssertedDone(round);
    } else {
      // No signal is sent here. It comes from deactivateNonAssertedDone once no active context
      // without an assertion is left.
      HVU_LOG(log, 40, "wait for %d contexts", count);
    }
  });
}

void DataServiceController::waitForDeactivateNonAsserted(uint32_t seconds) {
  // The queue would wait for its own completion.
  if (fQueue->isCurrent()) dispatch::fatal("waitForDeactivateNonAsserted called on the controller's queue");
  // Fixed once before the loop, so that early or spurious wake-ups do not lengthen the total wait.
  const dispatch::Time deadline = dispatch::Time::after(std::chrono::seconds(seconds));
  dispatch::BlockingWait blocking;  // a pool worker: the controller's queue must go on to signal
  dispatch::VirtualTimeWait counted;
  const bool virtualTime = dispatch::TestClock::isInstalled();
  int result = 0;
  {
    QrsMutex::Guard held(fDeactivateNonAssertedLock);
    // The flag is tested before waiting, so a round that finished earlier returns at once with
    // result 0. A timeout is only logged: the caller gets no value and has to check the contexts
    // if it matters.
    while (!fDeactivateNonAssertedSignalled) {
      const int64_t left = deadline.remaining();
      if (left <= 0) {
        result = ETIMEDOUT;
        break;
      }
      // Virtual time moves only when a test advances it: look again each millisecond.
      const int64_t ms = virtualTime ? 1 : (left + 999'999) / 1'000'000;
      // The remaining nanoseconds were rounded up: 1,500,000 become 2 ms and 1 becomes 1 ms, where
      // rounding down would give waits of 0 and a busy loop. One wait lasts at most 1,000 ms, so a
      // longer timeout is served in several turns.
      fDeactivateNonAssertedCond.wait(fDeactivateNonAssertedLock, static_cast<uint32_t>(std::min<int64_t>(ms, 1'000)));
    }
  }
  HVU_LOG(logger("waitForDeactivateNonAsserted"), 40, "result code %d", result);
}

// Counts the contexts that are active without an assertion and completes the current round when
// there are none. While some remain it does nothing, so it has to be called again as they go down.
void DataServiceController::deactivateNonAssertedDone() {
  int32_t left = 0;
  forEachCollocation([&](int32_t, DataCollocationInterface& c) {
    if (c.isActive() && !c.isAsserted()) ++left;
  });
  if (left == 0) signalDeactivateNonAssertedDone(0);
}

void DataServiceController::deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) {
  post([this, reason, basebandOnly] {
    HVU_LOG(logger("deactivateAllContexts"), 40, "%s", asString(reason));
    if (fQMIDataDriver) fQMIDataDriver->deactivateAllDataContexts(reason);
    // With basebandOnly the Tech contexts stay up.
    if (!basebandOnly) fTechDataDriver->deactivateAllDataContexts(reason);
  });
}

// --- throttling and inactivity -----------------------------------------------------------------

void DataServiceController::reInitThrottleTimer(const std::string& reason, int32_t contextIndex, bool resetCounter) {
  post([this, reason, contextIndex, resetCounter] { reInitThrottleTimer_sync(reason, contextIndex, resetCounter); });
}

void DataServiceController::reInitThrottleTimer_sync(const std::string& reason, int32_t contextIndex,
                                                     bool resetCounter) {
  fQueue->assertCurrent();
  HVU_LOG(logger("reInitThrottleTimer_sync"), 40, "which=%d %s resetThrottleCounter=%s", contextIndex, reason.c_str(),
          asString(resetCounter));
  if (contextIndex >= 0) {
    // The counter is kept for a single context.
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) c->clearThrottling(false);
    return;
  }
  // A negative index means all contexts, and only here does resetCounter take effect. A request
  // for context 2 with resetCounter true still calls clearThrottling(false).
  forEachCollocation([resetCounter](int32_t, DataCollocationInterface& c) { c.clearThrottling(resetCounter); });
}

void DataServiceController::resetThrottlingByConnection(uint32_t connectionMask) {
  post([this, connectionMask] {
    DataConnectionInterface* c = connection(connectionTypeFromMask(connectionMask));
    if (!c) return;
    const int32_t id = c->getContextId();
    // A connection without a context has nothing to clear.
    if (id < 0) return;
    if (DataCollocationInterface* collocation = getDataCollocation(id)) collocation->clearThrottling(false);
  });
}

void DataServiceController::setContextInactivityTimeout(int32_t contextIndex, double seconds) {
  post([this, contextIndex, seconds] {
    // For context 0 the Internet connection gets the timeout as well as the collocation. The two
    // are independent: a missing collocation does not keep the connection from being updated.
    if (contextIndex == 0) {
      if (DataConnectionInterface* internet = connection(kDataConnectionInternet)) internet->updateInactivityTimeout(seconds);
    }
    if (DataCollocationInterface* c = getDataCollocation(contextIndex)) c->setInactivityTimeout(seconds);
  });
}

// --- timers --------------------------------------------------------------------------------------

void DataServiceController::wakeUpTimers() {
  post([] { DataTimer::wakeUpAll(); });
}

// No baseband data driver answers one on a device without a cellular modem.
uint32_t DataServiceController::getBasebandDriverValue() { return static_cast<uint32_t>(-1); }
bool DataServiceController::isCallActive() { return fIsInCall; }
int32_t DataServiceController::getHOPreferredMode_sync() {
  fQueue->assertCurrent();
  ZIV_ASSERT_MSG(fName.c_str(), fTechDataDriver, "No TechDataDriver");
  return fTechDataDriver->getHOPreferredMode();
}
// --- connection assertions ---------------------------------------------------------------------
// Tokens still act while the service shuts down: these blocks skip post()'s test. A type above
// the last connection finds none.

void DataServiceController::assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion) {
  // Rejected before queueing, because the block reads the type from the token without a further
  // test.
  if (!assertion) {
    HVU_LOG(logger("assertConnection"), 40, "Invalid Data Connection Assertion Source");
    return;
  }
  // The block's copy keeps a token dropped at once alive until its connection saw it.
  fQueue->async([this, assertion] {
    if (DataConnectionInterface* c = connection(assertion->getConnectionType())) c->addAssertion(assertion);
  });
}

// Passes on only the type, not the token, so the connection is not told which assertion ended.
void DataServiceController::releaseConnectionAssertion(DataConnectionType type) {
  fQueue->async([this, type] {
    if (DataConnectionInterface* c = connection(type)) c->removeAssertion();
  });
}
