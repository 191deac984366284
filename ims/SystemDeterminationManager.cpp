/*
 * Drives IMS registration from one serial queue: it gathers SIM, network, feature and timer
 * inputs, hands them to the registration policy, largely as mask bits, and carries out the
 * policy's decisions through the nested Bridge. Calls from other threads are posted to the queue,
 * run on it synchronously, or answered from a small snapshot under fLock that the Bridge
 * refreshes. The _sync methods here must run on the queue and assert it. PDN work goes to the
 * current connectivity helper, cellular or Wi-Fi, if there is one. The client handle and the
 * process-wide manager pointer live outside the object, each under its own lock.
 */
#include "ims/SystemDeterminationManager.h"

#include <strings.h>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Base/TraceFacades.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/RoamingHandler.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ModelMask.h"
#include "Source/PlatformGlue.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/ServiceManager.h"
#include "ZIV/Modules/CallModule/ContextSwitchSeam.h"
#include "ZIV/Modules/CallModule/EmergencyCallManager.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettingsUpdateInterface.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ims/IMSClient.h"
#include "ims/IMSConfig.h"
#include "ims/IMSConnectivityHelperHv.h"
#include "ims/IMSConnectivityHelperWifi.h"
#include "ims/SDClientEvents.h"

namespace {

constexpr const char* kSimsPath = "/wd/props/sims";

// Guards gClient alone: the manager's queue may replace the handle while other threads are copying
// it.
std::mutex gClientLock;
AgentClientSharedRef gClient;

void publishClient(AgentClientRef client) {
  // Declared outside the locked block, so it is destroyed after the guard has been released.
  AgentClientSharedRef old;
  {
    std::lock_guard<std::mutex> held(gClientLock);
    old = std::move(gClient);
    gClient.reset(client);
  }
  // The old one may be the last reference: its finaliser waits for the client's queue, so it runs
  // out of the lock.
}

// The client library's functions on the manager's current client; callbacks run on the caller's
// queue given to IMSClientCreate.
class Facade final : public ImsClientFacade {
 public:
  bool hasIMSClient() override { return SystemDeterminationManager::copyIMSClient() != nullptr; }
  // The copied reference is a temporary that lives until the whole call expression ends, so the
  // client stays alive during the library call even if another one is published meanwhile. The
  // same holds for the calls below.
  void dumpState(const std::string& reason, const std::string& path) override {
    IMSClientDumpState(SystemDeterminationManager::copyIMSClient(), reason, path);
  }
  bool registerForNotification(int32_t event, bool enable, ImsClientEventCallback callback, void* context) override {
    return IMSClientRegisterForNotification(SystemDeterminationManager::copyIMSClient(),
                                            static_cast<IMSClientEvent>(event), enable, callback, context);
  }
  void resetEmergencyState() override { IMSClientResetEmergencyState(SystemDeterminationManager::copyIMSClient()); }
};

// Both answers come from the snapshot under fLock, so a caller on another thread does not wait for
// the manager's queue.
class RegistrationFacade final : public ImsRegistrationFacade {
 public:
  bool isVoLTEFeatureOn() override { return SystemDeterminationManager::instance().isVoLTEFeatureOn(); }
  ::ImsRegistrationState isAPRegistered() override { return SystemDeterminationManager::instance().isAPRegistered(); }
};

// The process-wide manager once made; nothing makes it for the call driver's sake.
std::mutex gProcessWideLock;
// Weak, so that a lookup neither creates the manager nor keeps it alive between questions. Hold
// gProcessWideLock while touching it, because the driver's queue may look it up while make() is
// storing it.
std::weak_ptr<SystemDeterminationManager>& processWideManager() {
  static auto* manager = new std::weak_ptr<SystemDeterminationManager>;  // never destroyed
  return *manager;
}

// The manager's records as the IMS call driver reads them, from the driver's queue.
class ManagerRegistrationInfo final : public IMSCallCommandDriver::RegistrationInfo {
 public:
  using Ask = std::function<void(SystemDeterminationManager&)>;
  using Find = std::function<std::shared_ptr<SystemDeterminationManager>()>;
  // The manager is looked up afresh for each question, not stored, so this object can outlive it.
  // Once the lookup yields null, the methods below return their defaults: empty strings, false or
  // -1.
  explicit ManagerRegistrationInfo(Find manager) : fManager(std::move(manager)) {}

  std::string currentNetworkInterface() override {
    std::string name;
    ask([&](SystemDeterminationManager& m) { name = m.currentNetworkInterface_sync(); });
    return name;
  }
  // Without a manager the result is false and the caller's files are left as they were.
  bool copyIsimFiles(ims::IsimFiles& files) override {
    bool usable = false;
    ask([&](SystemDeterminationManager& m) { usable = m.copyIsimFiles_sync(files); });
    return usable;
  }
  void copyAccessNetwork(std::string& type, std::string& info) override {
    // Cleared first, so that the caller's old strings do not pass for an answer when there is no
    // manager.
    type.clear();
    info.clear();
    ask([&](SystemDeterminationManager& m) { m.copyAccessNetwork_sync(type, info); });
  }
  std::string imsiBasedIdentity() override {
    std::string identity;
    ask([&](SystemDeterminationManager& m) { identity = m.imsiBasedIdentity_sync(); });
    return identity;
  }
  int32_t imsApplicationId() override {
    int32_t id = -1;
    ask([&](SystemDeterminationManager& m) { id = m.imsApplicationId_sync(); });
    return id;
  }

 private:
  // Both branches finish the work before returning, which is why the callers above may capture
  // their locals by reference. The shared pointer held here keeps the manager alive until then.
  void ask(const Ask& work) {
    std::shared_ptr<SystemDeterminationManager> manager = fManager();
    if (!manager) return;
    // A caller already on the queue (the manager itself) must not wait for it.
    if (manager->isSynchronized()) {
      work(*manager);
    } else {
      manager->executeSync([&] { work(*manager); });
    }
  }
  Find fManager;
};

// Initialising this constant installs the hooks through which other modules reach the manager. The
// bound functions call instance() when they are invoked, so the binding itself does not construct
// a manager.
const bool kBound = [] {
  static Facade* facade = new Facade;  // never destroyed
  bindImsClientFacade(facade);
  static RegistrationFacade* registration = new RegistrationFacade;
  bindImsRegistrationFacade(registration);
  bindImsBringDown([] { SystemDeterminationManager::instance().bringDownIms(); });
  bindRadioStartService(RadioStartService::kSystemDetermination, [] { SystemDeterminationManager::instance(); });
  bindSwitchContextType([](bool toIWLan, bool force) {
    SystemDeterminationManager::instance().switchContextType(toIWLan ? kDataContextTech : kDataContextBB, force);
  });
  // Unlike the bindings above, this one does not go through instance(): a question asked before
  // the manager exists gets the default answer and does not start the manager.
  IMSCallCommandDriver::bindRegistrationInfo(std::make_shared<ManagerRegistrationInfo>([] {
    std::lock_guard<std::mutex> held(gProcessWideLock);
    return processWideManager().lock();
  }));
  return true;
}();

// Negative preferences count as unset, because the callers cast the result to uint32_t: a stored
// -1 would otherwise become a timer of 4294967295 seconds. With a default of 100, a stored -5
// gives 100, while a stored 0 stays 0.
int64_t telephonyPrefSeconds(const char* key, int64_t defaultValue) {
  const int64_t value = GetTelephonyPrefInt(key, defaultValue);
  return value < 0 ? defaultValue : value;
}


}  // namespace

// ---- Process-wide handle and instance.

AgentClientRef SystemDeterminationManager::getIMSClient() {
  (void)kBound;
  // The pointer returned is borrowed: once the lock is released, nothing here keeps the client
  // alive. It suits a comparison such as the one in the destructor; to call into the client, use
  // copyIMSClient, which returns a reference of its own.
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient.get();
}

AgentClientSharedRef SystemDeterminationManager::copyIMSClient() {
  (void)kBound;
  std::lock_guard<std::mutex> held(gClientLock);
  return gClient;
}

void SystemDeterminationManager::setIMSClientForTesting(AgentClientRef client) { publishClient(client); }

SystemDeterminationManager& SystemDeterminationManager::instance() {
  (void)kBound;
  // Never released: used from any thread at exit.
  return *hvu::Singleton<SystemDeterminationManager, SystemDeterminationManager,
                         hvu::PthreadMutexGuardPolicy<SystemDeterminationManager>>::instance();
}

std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::create() {
  (void)kBound;
  // Made first, so that it sees the client's "clientReady".
  e911::EmergencyCallManager::instance();
  std::shared_ptr<SystemDeterminationManager> manager = make({}, true);
  // Registered so that the manager's shutdown() takes part in the staged shutdown; managers made
  // by createForTesting are not registered.
  ServiceManager::instance()->registerService(
      std::make_unique<ServiceManager::ShutdownService<SystemDeterminationManager>>(manager));
  return manager;
}

// A manager made this way may be given its own helpers. It does not publish its client to gClient
// and is not the one the call driver's process-wide lookup finds; makeRegistrationInfo gives
// access to it instead.
std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::createForTesting(TestOptions options) {
  return make(std::move(options), false);
}

std::shared_ptr<SystemDeterminationManager> SystemDeterminationManager::make(TestOptions options, bool processWide) {
  std::shared_ptr<SystemDeterminationManager> manager =
      make_shared_ptr(new SystemDeterminationManager(std::move(options), processWide));
  // Queued here instead of being called from the constructor: bootstrap_sync asserts the queue and
  // uses weak_from_this, which works only once a shared_ptr owns the object. The caller may
  // therefore get the manager back before bootstrap has run.
  manager->execute([m = manager.get()] { m->bootstrap_sync(); });
  if (processWide) {
    std::lock_guard<std::mutex> held(gProcessWideLock);
    // Stored after bootstrap has been queued. The queue is serial, so a question from the call
    // driver that finds the manager here waits behind bootstrap and does not see a half-prepared
    // state.
    processWideManager() = manager;
  }
  return manager;
}


// Answers for this particular manager, whether or not it is the process-wide one. The weak capture
// lets a driver keep the object without extending the manager's life.
std::shared_ptr<IMSCallCommandDriver::RegistrationInfo> SystemDeterminationManager::makeRegistrationInfo() {
  return std::make_shared<ManagerRegistrationInfo>(
      [weak = weak_from_this()] { return weak.lock(); });
}

std::string SystemDeterminationManager::currentNetworkInterface_sync() {
  assertSynchronized();
  // Having no helper is an ordinary answer here, so the error log is switched off and the name
  // comes back empty.
  IMSConnectivityHelperInterface* helper = currentHelper_sync(false);
  return helper ? helper->getNetworkInterfaceName() : "";
}

bool SystemDeterminationManager::copyIsimFiles_sync(ims::IsimFiles& files) {
  assertSynchronized();
  // The files are copied even when the result is false, so the caller has to check the result
  // before relying on them.
  files = fIsim.files;
  // The caller adds the proxies of its own PDN.
  files.pcoProxies.clear();
  return ims::isUsable(fIsim);
}

void SystemDeterminationManager::copyAccessNetwork_sync(std::string& type, std::string& info) {
  assertSynchronized();
  // Uses the same inputs as the registration parameters, so the driver's access type and info are
  // derived from the same records as those sent at registration.
  const SDRegistrationInputs in = registrationInputs_sync();
  type = SDCellularAccessType(in);
  info = SDCellularAccessInfo(in);
}

std::string SystemDeterminationManager::imsiBasedIdentity_sync() {
  assertSynchronized();
  // Without an IMSI there is nothing to derive an identity from. Otherwise the first of the
  // derived public identities is the answer.
  if (fUsim.imsi.empty()) return "";
  const SDIdentities ids = SDImsiBasedIdentities(fUsim);
  return ids.publicIdentities.empty() ? "" : ids.publicIdentities.front();
}

int32_t SystemDeterminationManager::imsApplicationId_sync() {
  assertSynchronized();
  return static_cast<int32_t>(fApplicationId);
}

SystemDeterminationManager::SystemDeterminationManager(TestOptions options, bool processWide)
    : SharedLoggable(dispatch::createSerialQueue("SystemDeterminationManager"), "5wi", "5wi"),
      fProcessWide(processWide),
      fLink(getQueue(), fBridge),
      fPolicy(fLink),
      fThresholdTimer("registration threshold", getQueue(),
                      [this] { fPolicy.handleRegistrationThresholdExpired(fThresholdSeconds); }),
      fHysteresisTimer("notification sms hysteresis", getQueue(), [this] { handleHysteresisExpired_sync(); }),
      fCountryTimer("country lookup", getQueue(),
                    [this] {
                      HVU_LOG(fLogger, 50, "handleCountryOfOrigination_timer fired");
                      handleCountryOfOrigination_sync();
                    }),
      fRestModule(getQueue(), "SystemDeterminationManager") {
  // fPolicy takes fLink in its constructor, so the pointer back to the policy can be set only now
  // that both exist.
  fLink.setPolicy(&fPolicy);
  // A helper supplied in the options takes the place of the platform one, which is then not
  // created. Both platform helpers get the manager's queue and the manager itself to report to.
  fHelpers[HelperHv] = options.cellularHelper ? options.cellularHelper
                                              : IMSConnectivityHelperHv::create(getQueue(), this);
  fHelpers[HelperWifi] = options.wifiHelper ? options.wifiHelper : IMSConnectivityHelperWifi::create(getQueue(), this);
  HVU_LOG(fLogger, 50, "Constructor: fCountrySetFlag set to %d", 0);
}

SystemDeterminationManager::~SystemDeterminationManager() {
  if (fWatchdog) fWatchdog->cancel();
  // The expiry callbacks of these timers capture this, so they are stopped while the members they
  // use are still intact.
  fThresholdTimer.cancel();
  fHysteresisTimer.cancel();
  fCountryTimer.cancel();
  // Dropping the holds keeps a shutdown stage from waiting for a manager that no longer exists.
  fShutdownHold.reset();
  fShutdownPending.reset();
  // Withdraws the handle only if it is still this manager's own client; one published by someone
  // else in the meantime stays in place.
  if (fProcessWide && getIMSClient() == fLink.client()) publishClient(nullptr);
}

// ---- Bootstrap and shutdown.

void SystemDeterminationManager::bootstrap_sync() {
  assertSynchronized();
  // 1.
  subscribeToEvents_sync();
  subscribeToDeviceEvents_sync();
  subscribeToNetworkEvents_sync();
  // 2. REST: both published properties publish at once; the SIM list is observed.
  fRestModule.connect(restEndpoint());
  fRegistrationState.bind(fRestModule);
  fRegistrationState.publish(fRegistrationState.get());
  fRegistrationMode.bind(fRestModule);
  fRegistrationMode.publish(fRegistrationMode.get());
  fRestModule.observeProperty(kSimsPath, [this](const vemo::object& value) {
    rest::sims list;
    rest::from_vemo(list, value);
    handleSimsChanged_sync(list);
  });
  // 3.
  fWifiAvailable = isDataWifiAvailable();
  // 5. The stored helper type.
  uint32_t stored = TypeMax;
  if (ZIVPersistentProperties::instance()->getHexValue(kHelperTypeKey, stored)) {
    // A stored number at or above TypeMax becomes TypeMax, meaning no helper, and is not cast to a
    // type without a slot in fHelpers. TypeMax itself can be in the store, since
    // setCurrentHelperType_sync writes whatever type it is given.
    const auto type = stored < TypeMax ? static_cast<ConnectivityHelperType>(stored) : TypeMax;
    HVU_LOG(fLogger, 50, "Retrieved value for %s with value %s", kHelperTypeKey, asString(type));
    setCurrentHelperType_sync(type);
  } else {
    HVU_LOG(fLogger, 50, "No retrieved value for %s", kHelperTypeKey);
  }
  // 6.
  fVoLTEUserPref = imsconfig::computeVoLTEUserPreference();
  fSmsOverImsNonVoLTE = imsconfig::smsEnableInNonVoLTEMode();
  const ProductConfiguration& product = getProductConfiguration();
  // Example: with the VoLTE preference on but no network support, VoWiFi supported and SMS over
  // IMS off, the first half is false and the second depends on the country: true normally, false
  // once fDisabledCountryFlag is set. With SMS over IMS on, the second half is true in either
  // case.
  const bool offered = (fVoLTEUserPref && fVoLTENetworkSupport) ||
                       (fVoWiFiSupport ? (fSmsOverImsNonVoLTE || !fDisabledCountryFlag) : fSmsOverImsNonVoLTE);
  // An offered feature still needs the product's IMS flag, unless the product has no voice calls
  // at all. If the test fails, the bit is left as it is, not cleared.
  if (offered && (product.fImsFlag || !product.supportsVoiceCall())) bit_sync(kRegMaskEnabled, true);
  // 7.
  bit_sync(kRegMaskAllowed, true);
  // shutdown_sync takes this bit away again.
  bit_sync(kRegMaskPower, true);
  bit_sync(kRegMaskTTY, imsconfig::ttyIMSSupported());
  bit_sync(kRegMaskAllowedWhileOnCSCall, true);
  bit_sync(kRegMaskDCN, true);
  // 8.
  fThresholdSeconds = static_cast<uint32_t>(telephonyPrefSeconds("domainSelectionRegFailureThreshold", 100));
  HVU_LOG(fLogger, 50, "We are about to create Client");
  // Repeated here for managers that did not pass through create(): the call manager has to exist
  // before the client below does.
  e911::EmergencyCallManager::instance();
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  fWatchdog = dispatch::TimerSource::create(getQueue(), "SystemDeterminationManager watchdog");
  fWatchdog->setTimer(dispatch::Time::now(), std::chrono::seconds(kWatchdogSeconds), std::chrono::seconds(1));
  // The manager owns the timer source, so a strong capture would keep both alive in a cycle. With
  // the weak one, a firing that arrives after the manager has gone does nothing.
  fWatchdog->setHandler([weak] {
    if (auto self = weak.lock()) self->handleWatchdog_sync();
  });
  // Like a libdispatch source, the timer delivers nothing until it is resumed, so its schedule and
  // handler are in place before the first firing.
  fWatchdog->resume();
  startRegistrationTimeMetric_sync();
  // Where XCAP is not supported, bootstrap creates no client; this is why users of fLink.client()
  // in this class check it for null before calling the library.
  if (imsconfig::xcapSupported()) fLink.createClient_sync();
  // 9. The attach-APN mode: 1 at home, 0 roaming, 2 not applicable.
  const int32_t roaming = RoamingHandler::getInstance()->getRoamingStatus(0);
  // A status other than 0 or 1 becomes 2, which makes setVoLTEAttachAPN_sync return early.
  fAttachAPNMode = roaming == 0 ? 1 : roaming == 1 ? 0 : 2;
  // 10.
  evaluateTTYMode_sync(isTTYEnabled());
  fCountryLookupSeconds = static_cast<uint32_t>(telephonyPrefSeconds("CountryLookupThreshold", 3));
  registerVoLTESwitchMetric_sync();
}

void SystemDeterminationManager::shutdown(uint8_t, ShutdownStageGroups& groups) {
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  // The work moves to the manager's queue and carries a hold on the stage's group. If the manager
  // has gone by then, the hold is dropped with the block and the stage can go on.
  groups.dispatchAfterGateWithGroup(getQueue(), [weak](dispatch::GroupHold hold) {
    if (auto self = weak.lock()) self->shutdown_sync(std::move(hold));
  });
}

void SystemDeterminationManager::shutdown_sync(dispatch::GroupHold hold) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "We are shutting down");
  bit_sync(kRegMaskPower, false);
  // An attempt still under way counts as well as a completed registration. If there is neither,
  // the hold goes out of scope on return and shutdown is not delayed.
  if (fPolicy.attempted().fRegistered || fPolicy.current().fRegistered) {
    // The policy takes it over when it holds shutdown off.
    fShutdownPending = std::move(hold);
    // During this call the policy may call Bridge::holdShutdown, which copies the pending hold
    // into fShutdownHold. The pending hold therefore has to be set before the call.
    fPolicy.initiateImsBringDown(false, true);
    // From here only a copy taken by the policy keeps the stage waiting, until
    // Bridge::releaseShutdown drops it. If no copy was taken, this reset lets the stage proceed.
    fShutdownPending.reset();
  }
}

// ---- Helpers.

IMSConnectivityHelperInterface* SystemDeterminationManager::currentHelper_sync(bool log) {
  assertSynchronized();
  // The range test comes first because TypeMax stands for no helper and is not a valid index. A
  // null result is normal, so callers have to check it.
  if (fHelperType < TypeMax && fHelpers[fHelperType]) return fHelpers[fHelperType].get();
  if (log) HVU_LOG(fLogger, 70, "currentConnHelper: no valid Current Connectivity Helper.");
  return nullptr;
}

bool SystemDeterminationManager::setCurrentHelperType_sync(ConnectivityHelperType type) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "setCurrentHelperType from %s to %s", asString(fHelperType), asString(type));
  if (type == fHelperType) return false;
  // The order matters: the old helper is stopped while it is still the current one, and the
  // connectivity bit is cleared because the new helper has not reported a connection yet.
  // fHelperType changes before start(), so anything start() triggers already finds the new helper.
  // The type is stored for the next bootstrap, and the result says whether it changed.
  if (auto* old = currentHelper_sync(false)) old->stop();
  bit_sync(kRegMaskConnectivity, false);
  fHelperType = type;
  ZIVPersistentProperties::instance()->setHexValue(kHelperTypeKey, static_cast<uint32_t>(type));
  if (auto* now = currentHelper_sync()) now->start();
  return true;
}

void SystemDeterminationManager::bit_sync(SDRegMaskBit bit, bool on) {
  assertSynchronized();
  // Passes on real changes only, so a repeated report does not stir the policy: two
  // handleConnectivityUp calls in a row set the bit once.
  if (fPolicy.hasBit(bit) != on) fPolicy.setBit(bit, on);
}

// ---- Snapshot readers.

bool SystemDeterminationManager::isVoLTEFeatureOn() const {
  std::lock_guard<std::mutex> held(fLock);
  return fSnapshotVoLTE;
}

::ImsRegistrationState SystemDeterminationManager::isAPRegistered() const {
  ::ImsRegistrationState state;
  {
    // Only the copy is made under the lock; logging happens after it is released.
    std::lock_guard<std::mutex> held(fLock);
    state = fLastNotified;
  }
  HVU_LOG(fLogger, 40,
          "isAPRegistered Last Notified State = registered %d, services 0x%llx, over Wi-Fi %d, transport %u",
          state.fRegistered, static_cast<unsigned long long>(state.fServiceMask), state.fOverWiFi, state.fTransport);
  return state;
}

void SystemDeterminationManager::isAPRegistered(bool& registered, uint64_t& serviceMask, bool& onIWLan,
                                                uint32_t& transport, bool current) const {
  {
    std::lock_guard<std::mutex> held(fLock);
    // The current flag selects the source of the registered state and service mask only. Wi-Fi use
    // and transport come from the last notified state in both cases.
    registered = current ? fCurrentRegistered : fLastNotified.fRegistered;
    serviceMask = current ? fCurrentServiceMask : fLastNotified.fServiceMask;
    onIWLan = fLastNotified.fOverWiFi;
    transport = fLastNotified.fTransport;
  }
  HVU_LOG(fLogger, 40, "%s = %d", current ? "isAPRegistered Current State" : "isAPRegistered Last Notified State",
          registered);
}

void SystemDeterminationManager::setLastNotifiedStateForTesting(const ::ImsRegistrationState& state) {
  std::lock_guard<std::mutex> held(fLock);
  fLastNotified = state;
}

void SystemDeterminationManager::setEmergencyAddressReference(const std::string& refId, const std::string& expiry) {
  std::lock_guard<std::mutex> held(fLock);
  fEmergencyAddressRefId = refId;
  fEmergencyAddressRefIdExpiry = expiry;
}

std::string SystemDeterminationManager::getEmergencyAddressRefId() const {
  std::lock_guard<std::mutex> held(fLock);
  return fEmergencyAddressRefId;
}

std::string SystemDeterminationManager::getEmergencyAddressRefIdExpiry() const {
  std::lock_guard<std::mutex> held(fLock);
  return fEmergencyAddressRefIdExpiry;
}

// ---- Entry points of other subsystems.

void SystemDeterminationManager::switchContextType(DataContextType type, bool force) {
  HVU_LOG(fLogger, 40, "SystemDeterminationManager::switchContextType to %s", type == kDataContextBB ? "BB" : "iWLAN");
  // Goes straight to the data service without a hop to the queue, as no manager state is involved.
  // If there is no data service, the request is dropped.
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->setConnectionForceContextType(kDataConnectionIM, force, type, true);
  }
}

void SystemDeterminationManager::bringDownIms() {
  HVU_LOG(fLogger, 40, "bringDownIms requested");
  {
    std::lock_guard<std::mutex> held(fLock);
    // Counted before the work is queued, so the caller can see its request in bringDownImsCount at
    // once, although the bring-down itself runs later.
    ++fBringDownImsCount;
  }
  execute([this] { fPolicy.initiateImsBringDown(false, false); });
}

uint32_t SystemDeterminationManager::bringDownImsCount() const {
  std::lock_guard<std::mutex> held(fLock);
  return fBringDownImsCount;
}

void SystemDeterminationManager::setVoWiFiSupported(bool supported) {
  execute([this, supported] { voWiFiSupportUpdate_sync(supported); });
}

void SystemDeterminationManager::setKeswoldServiceEnabled(bool enabled) {
  execute([this, enabled] { voWiFiSupportUpdate_sync(enabled); });
  // Queued after the VoWiFi update, so the policy has the new feature state before the mask step
  // runs. The mask is touched only when the Keswold flag really changed; setKeswoldFeatureEnabled
  // below updates the flag and the client but leaves the mask alone.
  execute([this, enabled] {
    if (relayFeatureUpdate_sync(enabled)) relayMaskStep_sync();
  });
}

void SystemDeterminationManager::setKeswoldFeatureEnabled(bool enabled) {
  execute([this, enabled] { relayFeatureUpdate_sync(enabled); });
}

void SystemDeterminationManager::evaluateIMSFeature() {
  execute([this] {
    const bool pref = imsconfig::computeVoLTEUserPreference();
    // An unchanged preference ends here, so the policy does not evaluate the features again for
    // nothing.
    if (pref == fVoLTEUserPref) return;
    fVoLTEUserPref = pref;
    applyFeatureState_sync();
  });
}

void SystemDeterminationManager::voWiFiSupportUpdate_sync(bool supported) {
  assertSynchronized();
  if (supported != fVoWiFiSupport) {
    HVU_LOG(fLogger, 40, "VoWiFi support is changing from %d to %d", fVoWiFiSupport, supported);
    fVoWiFiSupport = supported;
    hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->setVoWiFiFeatureEnabled(supported);
  }
  // Runs even when the support flag is unchanged, so each call makes the policy look at the
  // feature inputs again. The country lookup above hears of real changes only.
  applyFeatureState_sync();
}

bool SystemDeterminationManager::relayFeatureUpdate_sync(bool enabled) {
  assertSynchronized();
  if (enabled == fKeswoldFeature) return false;
  fKeswoldFeature = enabled;
  HVU_LOG(fLogger, 40, "Keswold feature is %s", enabled ? "ON" : "OFF");
  // Without a client only the flag is kept. The result tells the caller whether the value changed,
  // not whether a client was told.
  if (AgentClientRef client = fLink.client()) IMSClientSetKeswoldEnabled(client, enabled);
  return true;
}

void SystemDeterminationManager::relayMaskStep_sync() {
  assertSynchronized();
  bit_sync(kRegMaskSimFiles, fKeswoldFeature);
  bit_sync(kRegMaskMSISDNPresent, fKeswoldFeature);
  if (fKeswoldFeature) {
    // Called explicitly because bit_sync is silent for bits that already have the wanted value: if
    // both were set before, this call is the only thing that prompts the policy.
    fPolicy.onRegMaskUp();
  } else {
    fPolicy.onRegMaskDown();
  }
}

void SystemDeterminationManager::applyFeatureState_sync() {
  assertSynchronized();
  // The policy gets all the inputs together and does not read the manager's fields, so a caller
  // has to update its field before calling this, as voWiFiSupportUpdate_sync and
  // Bridge::disableCountry do.
  SDRegistrationPolicy::FeatureInputs inputs;
  inputs.fVoLTEUserPref = fVoLTEUserPref;
  inputs.fVoLTENetworkSupport = fVoLTENetworkSupport;
  inputs.fVoWiFiSupport = fVoWiFiSupport;
  inputs.fDisabledCountry = fDisabledCountryFlag;
  inputs.fSmsOverImsNonVoLTE = fSmsOverImsNonVoLTE;
  inputs.fHasHelper = currentHelper_sync(false) != nullptr;
  fPolicy.applyFeatureState(inputs);
}

void SystemDeterminationManager::setVoLTEAttachAPN_sync() {
  assertSynchronized();
  std::shared_ptr<DataSettingsUpdateInterface> settings = DataSettingsUpdateInterface::instance();
  if (!settings || fAttachAPNMode == 2) {
    HVU_LOG(fLogger, 40, "setVoLTEAttachAPN: VoLTE attach APN is not supported.");
    return;
  }
  const bool enable = fAttachAPNMode == 1 && fAttachAPNFlag;
  HVU_LOG(fLogger, 40, "setVoLTEAttachAPN: VoLTE attach APN is supported, %s using VoLTE attach APN",
          enable ? "enable" : "disable");
  const uint64_t before = settings->getAttachAPNMode();
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  settings->onAttachAPNSettingsPushed([weak, settings, before] {
    auto self = weak.lock();
    if (self && settings->getAttachAPNMode() != before) HVU_LOG(self->fLogger, 40, "setVoLTEAttachAPN: settings were pushed");
  });
}

int SystemDeterminationManager::getAllowedPdpTypeMask() {
  // The sources are tried in order: the preference on internal or carrier builds, the relayed IMS
  // info, then the carrier configuration. The first one that answers wins. In the preference, -1
  // means unset, so that value cannot be forced through it.
  if (_IsInternalOrCarrierBuild()) {
    const int64_t pref = GetTelephonyPrefInt("AllowedPdpTypeMask", -1);
    if (pref != -1) {
      HVU_LOG(fLogger, 40, "Found AllowedPdpTypeMask in the prefs. Value = %lld", static_cast<long long>(pref));
      return static_cast<int>(pref);
    }
  }
  PhoneServicesInterface::IMSInfo relayed;
  if (PhoneServicesInterface::getInstance()->copyIMSInfo(relayed)) return static_cast<int>(relayed.ipVersion);
  auto section = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("Signaling"));
  auto key = hvu::ts::TsStringSharedRef::adopt(TsStringCreateWithCString("AllowedPdpTypeMask"));
  auto value = hvu::ts::TsTypeSharedRef::adopt(CopyIMSConfigValue(section.get(), key.get(), nullptr));
  int64_t number = 2;
  // The type is tested before the cast because a configuration value need not be a number.
  if (!value || TsGetTypeID(value.get()) != TsNumberGetTypeID() ||
      !TsNumberGetInt64(static_cast<TsNumberRef>(value.get()), &number)) {
    // Set again because a failed conversion may already have written to the variable. A missing
    // value, a wrong type and a failed conversion all give 2.
    number = 2;
  }
  return static_cast<int>(number);
}

void SystemDeterminationManager::startRegistrationThresholdTimer_sync(bool force) {
  assertSynchronized();
  // Without force, a running timer keeps its remaining time. With a threshold of 100 seconds and
  // 60 gone, an unforced call leaves 40 to go, while a forced one starts again at 100.
  if (!force && fThresholdTimer.isRunning()) return;
  fThresholdTimer.start(fThresholdSeconds);
  HVU_LOG(fLogger, 40, "Starting registration threshold timer : %u seconds", fThresholdSeconds);
}

void SystemDeterminationManager::handleWatchdog_sync() {
  assertSynchronized();
  // Acts only when the policy is qualified to register yet has no registration on record.
  // Repeating the mask-up then gives it another chance if an earlier attempt came to nothing.
  if (!fPolicy.qualifiedToRegister() || fPolicy.current().fRegistered) return;
  HVU_LOG(fLogger, 70, "Watchdog detected that we should be registered but we are not. Attempt to Register");
  fPolicy.onRegMaskUp();
}

void SystemDeterminationManager::handleCellChanged_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "handleCellChanged_sync: DataMode = %s", asString(fPolicy.currentDataMode()));
  sendAccessNetworkInfoUpdate_sync();
}

void SystemDeterminationManager::sendAccessNetworkInfoUpdate_sync() {
  assertSynchronized();
  auto info = hvu::ts::TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
  // On false nothing is sent, and the client keeps the access information it already has.
  if (!addAccessNetworkInfo_sync(info.get(), "sendAccessNetworkInfoUpdate_sync")) return;
  HVU_LOG(fLogger, 50, "sendAccessNetworkInfoUpdate_sync: info = %s", TsDescription(info.get()).c_str());
  if (AgentClientRef client = fLink.client()) IMSUpdateAccessNetworkInfo(client, info.get());
}

bool SystemDeterminationManager::addAccessNetworkInfo_sync(TsMutableDictionaryRef info, const std::string& context) {
  assertSynchronized();
  return SDAddAccessNetworkInfo(registrationInputs_sync(), info, context);
}

void SystemDeterminationManager::handleUiccProactiveCommandCompletion_sync(int32_t call, int32_t sms) {
  assertSynchronized();
  // A result of 1 flips the recorded status; any other value leaves it. This fits
  // reportUiccStatus_sync, which requests a change only where the record differs from the
  // registration state.
  if (call == 1) fUiccCallEnabled = !fUiccCallEnabled;
  if (sms == 1) fUiccSmsEnabled = !fUiccSmsEnabled;
  HVU_LOG(fLogger, 40, "UICC Full-Function proactive command status - CALL:%s, SMS:%s",
          fUiccCallEnabled ? "Enabled" : "Disabled", fUiccSmsEnabled ? "Enabled" : "Disabled");
}

void SystemDeterminationManager::reportUiccStatus_sync(bool registered) {
  assertSynchronized();
  if (!modelMaskContains(kModelMaskSimToolkit)) return;
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<SimToolkitInterface> stk = radio ? radio->getSimToolkitModel() : nullptr;
  if (!stk) return;
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  // Each flag requests a change only on a mismatch. With call status recorded as off and
  // registration now up, the first argument is true; a completion of 1 flips the record to on, so
  // the next report of a registered state requests no call change.
  stk->updateState(fUiccCallEnabled != registered, fUiccSmsEnabled != registered, [weak](int32_t call, int32_t sms) {
    if (auto self = weak.lock()) {
      // The flip is posted to the manager's queue, because the completion may arrive on another
      // thread.
      self->execute([self = self.get(), call, sms] { self->handleUiccProactiveCommandCompletion_sync(call, sms); });
    }
  });
}

// ---- IMSConnHelperManagerInterface.

void SystemDeterminationManager::handleConnectivityUp() { bit_sync(kRegMaskConnectivity, true); }
void SystemDeterminationManager::handleConnectivityDown() { bit_sync(kRegMaskConnectivity, false); }
void SystemDeterminationManager::OnRegMaskUp() { fPolicy.onRegMaskUp(); }
void SystemDeterminationManager::OnRegMaskDown() { fPolicy.onRegMaskDown(); }

bool SystemDeterminationManager::isQualifiedToBringupPDN() { return fPolicy.qualifiedToBringupPDN(); }
void SystemDeterminationManager::requestImsBringDown() { fPolicy.initiateImsBringDown(false, false); }

void SystemDeterminationManager::checkAndSwitchToCSCallMode() {
  assertSynchronized();
  // There is something to switch only while voice is registered, and a voice call in progress is
  // left undisturbed.
  if (!fPolicy.current().fRegistered || !(fPolicy.current().fServiceMask & kServiceVoice) || fOnVoiceCall) return;
  HVU_LOG(fLogger, 50, "checkAndSwitchToCSCallMode: Switching transports to CS immediately as connection is unavailable ");
  // Only the services are told that registration is gone; nothing here changes the policy's
  // current record. notifyServicesOfRegistrationState below can therefore announce the real state
  // again from that record.
  fPolicy.notifyServicesOfRegistrationState(false, 0);
}

void SystemDeterminationManager::notifyServicesOfRegistrationState() {
  fPolicy.notifyServicesOfRegistrationState(fPolicy.current().fRegistered, fPolicy.current().fServiceMask);
}

void SystemDeterminationManager::updateBasebandStatus() {
  // Reports the data mode of the last attempt with an empty service mask.
  fPolicy.updateBasebandStatus(fPolicy.attempted().fDataMode, 0);
}

void SystemDeterminationManager::resetBasebandStatus() { fPolicy.resetAttempted(); }
void SystemDeterminationManager::setImsPref(uint64_t serviceMask) { fPolicy.setImsPref(serviceMask, true); }

// ---- Tests.

void SystemDeterminationManager::setRegMaskBitForTesting(SDRegMaskBit bit, bool on) {
  // Runs synchronously, so the test sees the effect as soon as the call returns.
  executeSync([&] { bit_sync(bit, on); });
}

void SystemDeterminationManager::setVoLTENetworkSupportForTesting(bool supported) {
  // Changes the input only. The policy does not learn of it until something calls
  // applyFeatureState_sync, for example evaluateIMSFeature after a changed preference.
  executeSync([&] { fVoLTENetworkSupport = supported; });
}

void SystemDeterminationManager::setAttachAPNFlagForTesting(bool flag) {
  executeSync([&] { fAttachAPNFlag = flag; });
}

void SystemDeterminationManager::setDataModeForTesting(DataMode mode) {
  executeSync([&] { fPolicy.setCurrentDataMode(mode); });
}

void SystemDeterminationManager::setIdentityRecordsForTesting(const ims::IsimFilesState& isim,
                                                              const ims::UsimIdentity& usim,
                                                              const RegisteredNetworkInfo& network) {
  executeSync([&] {
    fIsim = isim;
    fUsim = usim;
    fNetwork = network;
    // The policy needs the mode as well, since registrationInputs_sync replaces the mode in the
    // network record with the policy's own.
    fPolicy.setCurrentDataMode(network.fDataMode);
  });
}

SDRegistrationInputs SystemDeterminationManager::registrationInputs_sync() {
  assertSynchronized();
  SDRegistrationInputs in;
  in.isim = fIsim;
  in.usim = fUsim;
  in.pcoProxies = fPcoProxies;
  in.applicationId = fApplicationId;
  in.imsPref = fPolicy.imsPref();
  in.onIWLan = fPolicy.onIWLan();
  in.campedAccess = fCampedAccess;
  in.countryOfOrigination = fCountryOfOrigination;
  if (auto* helper = currentHelper_sync(false)) in.networkInterface = helper->getNetworkInterfaceName();
  // Without a radio module the device ID and software version keep their default values.
  if (ZIVRadioModule* radio = getRadioModule()) {
    in.deviceId = radio->getDeviceId();
    in.deviceSvn = radio->getDeviceSoftwareVersion();
  }
  in.network = fNetwork;
  // The policy's data mode takes precedence over the one stored with the network record, so this
  // has to follow the copy of fNetwork.
  in.network.fDataMode = fPolicy.currentDataMode();
  in.rfBandType = fRfBandType;
  return in;
}

void SystemDeterminationManager::setOnIWLanForTesting(bool onIWLan, bool countrySet) {
  executeSync([&] {
    fPolicy.setOnIWLan(onIWLan);
    fPolicy.setCountrySet(countrySet);
  });
}

// ---- The policy's actions.

void SystemDeterminationManager::Bridge::activatePDN() {
  // With no current helper the request is logged and dropped. The same goes for deactivatePDN.
  if (auto* helper = m.currentHelper_sync()) helper->activatePDN();
}

void SystemDeterminationManager::Bridge::deactivatePDN() {
  if (auto* helper = m.currentHelper_sync()) helper->deactivatePDN();
}

void SystemDeterminationManager::Bridge::updateImsStatus(DataMode mode, uint64_t services) {
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
  if (registration) {
    registration->updateImsStatus(registration->getRadioAccessTechnology(), mode, services);
  }
}

void SystemDeterminationManager::Bridge::publishRegistrationState(bool registered, uint64_t services, bool onIWLan) {
  // The event and the REST publication come before the lock is taken: std::mutex is not recursive,
  // so a listener calling isAPRegistered from within them would deadlock. The transport is not
  // updated here; publishRegistrationMode does that.
  event::registrationStateChanged(registered, services, onIWLan);
  m.fRegistrationState.publish({registered, services, onIWLan});
  std::lock_guard<std::mutex> held(m.fLock);
  m.fLastNotified.fRegistered = registered;
  m.fLastNotified.fServiceMask = services;
  m.fLastNotified.fOverWiFi = onIWLan;
}

void SystemDeterminationManager::Bridge::setDeactivateDelay(bool enable) {
  if (DataServiceInterface* data = getDataServiceInterface()) data->setConnectionDeactivateDelay(kDataConnectionIM, enable);
}

void SystemDeterminationManager::Bridge::cancelThresholdTimer() { m.fThresholdTimer.cancel(); }
void SystemDeterminationManager::Bridge::dropImsPackets() { event::dropIMSPackets(); }

void SystemDeterminationManager::Bridge::resetBaseband(const std::string& reason) {
  if (ZIVRadioModule* radio = getRadioModule()) radio->reset(reason, true);
}

void SystemDeterminationManager::Bridge::disableCountry() {
  // Set before the features are applied, since the policy reads the flag from the inputs built
  // there. The country's name is kept separately, as a record of where the flag was raised.
  m.fDisabledCountryFlag = true;
  m.applyFeatureState_sync();
  m.fDisabledCountry = m.fCountryOfOrigination;
  HVU_LOG(m.fLogger, 50, "fDisabledCountry set to %s", m.fDisabledCountry.c_str());
}

void SystemDeterminationManager::Bridge::imsFeatureChanged(int64_t cellular, int64_t wifi) {
  event::ImsFeatureChanged(static_cast<int>(cellular), static_cast<int>(wifi));
}

void SystemDeterminationManager::Bridge::resetHelperServiceMasks() {
  if (auto* helper = m.currentHelper_sync()) helper->resetServiceMasks();
}

void SystemDeterminationManager::Bridge::voLTEFeatureChanged(bool on) {
  m.setVoLTEAttachAPN_sync();
  std::lock_guard<std::mutex> held(m.fLock);
  // This copy is what isVoLTEFeatureOn returns to other threads. The lock is taken only after the
  // attach APN step, so it is not held across calls into the data settings.
  m.fSnapshotVoLTE = on;
}

void SystemDeterminationManager::Bridge::imsFeatureSwitched(bool on, bool voLTE) {
  ZIVPersistentProperties::instance()->setPersistentHexByte(kFeatureEnableKey, on ? 1 : 0);
  m.applyLoggingSettings();
  SDSendCallCapabilitiesChanged(voLTE);
}

void SystemDeterminationManager::Bridge::publishRegistrationMode(bool onIWLan, DataContextType transport) {
  m.fRegistrationMode.publish({onIWLan, static_cast<uint32_t>(transport)});
  std::lock_guard<std::mutex> held(m.fLock);
  // Only the path changes here; the registered flag and service mask stay as last notified.
  m.fLastNotified.fOverWiFi = onIWLan;
  m.fLastNotified.fTransport = static_cast<uint32_t>(transport);
}

void SystemDeterminationManager::Bridge::transportChanged(bool onIWLan, DataContextType transport) {
  // The client is given the new access information before the connection change is announced.
  m.sendAccessNetworkInfoUpdate_sync();
  SDSendImsConnectionChanged(true, onIWLan, transport);
}

void SystemDeterminationManager::Bridge::proceedWithSubscriptionChange() { event::ProceedWithSubscriptionChange(); }

void SystemDeterminationManager::Bridge::holdShutdown() {
  // Without a stage's hold (a bring-down outside shutdown) there is nothing to keep.
  if (m.fShutdownPending) m.fShutdownHold = m.fShutdownPending;
}

// This drops the copy taken by holdShutdown and so lets the waiting stage finish. It does nothing
// when no hold was taken.
void SystemDeterminationManager::Bridge::releaseShutdown() { m.fShutdownHold.reset(); }

void SystemDeterminationManager::Bridge::currentStateRecorded(const SDRegistrationPolicy::Record& current) {
  std::lock_guard<std::mutex> held(m.fLock);
  // Kept apart from the last notified state because the two can differ: after
  // checkAndSwitchToCSCallMode the services have been told false while the policy's record still
  // says registered.
  m.fCurrentRegistered = current.fRegistered;
  m.fCurrentServiceMask = current.fServiceMask;
}

void SystemDeterminationManager::Bridge::currentStateChanged(bool registered) {
  m.addRegistrationTimeSample_sync("registration state changed");
  // Once registered, a notification SMS left pending by an earlier termination is no longer
  // wanted.
  if (registered) m.clearPendingNotificationSms_sync();
  m.reportUiccStatus_sync(registered);
}

void SystemDeterminationManager::Bridge::clientCreated(AgentClientRef client) {
  // Only the process-wide manager exposes its client; a test manager keeps its own inside fLink.
  if (m.fProcessWide) publishClient(client);
}

void SystemDeterminationManager::Bridge::daemonBecameReady() {
  // The client gets the logging state before the ready events go out, so it is already set when
  // listeners start to use the client.
  if (AgentClientRef client = m.fLink.client()) IMSClientSetLoggingEnabled(client, m.fLoggingState);
  event::daemonReady();
  event::clientReady();
}

void SystemDeterminationManager::Bridge::daemonReadyDone() { m.sendTTYMode_sync(); }
void SystemDeterminationManager::Bridge::daemonCrashed() { event::daemonCrashed(); }

TsMutableDictionaryRef SystemDeterminationManager::Bridge::createRegistrationParams(Request request, uint64_t,
                                                                                   bool) {
  // The inputs are gathered anew for each request, so the parameters reflect the records at that
  // moment. The service mask and flag passed by the policy are not used.
  const SDRegistrationInputs in = m.registrationInputs_sync();
  switch (request) {
    case Request::kInitial: return SDCreateInitialRegParams(in);
    case Request::kUpdated: return SDCreateUpdatedRegParams(in);
    case Request::kLimitedAccess: return SDCreateLimitedAccessRegParams(in);
  }
  // Reached only for a value outside the three cases above, which is then treated as an update.
  return SDCreateUpdatedRegParams(in);
}

void SystemDeterminationManager::Bridge::registrationTerminated(bool networkAware) {
  if (networkAware) {
    m.clearPendingNotificationSms_sync();
  } else {
    // If the network does not know of the termination, a notification SMS is marked as pending. A
    // later successful registration clears it again through currentStateChanged.
    m.markNotificationSmsPending_sync("handleRegistrationTerminated: Pending Notification SMS");
  }
}

void SystemDeterminationManager::Bridge::authenticationChallenge(TsDictionaryRef challenge) {
  // Whether the ISIM files are usable is judged when the challenge arrives, so files read since
  // the registration began are taken into account.
  m.fAuthentication->handleAuthChallenge(m.fLink.client(), challenge, ims::isUsable(m.fIsim));
}
