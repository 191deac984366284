/*
 * Runs the controller's life cycle: it makes one instance per variant, starts it on its queue,
 * resets it when a carrier bundle changes, and carries client calls and driver answers onto that
 * queue. A posted block holds a strong reference to the controller and its own hold on the
 * arguments, then works on the queue-only state without a lock. What other threads read is copied
 * into the public fields under fMutex by the publish methods. Events and REST values lead either
 * to a reset, which makes or resets the driver and reloads or forgets stored results, or straight
 * to the drivers. init has to be the first block, since it sets up the subscriptions, the push
 * listener and the first driver.
 */
#include "entitlements/CarrierEntitlementsController.h"

#include <string>
#include <utility>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "Source/Events/SystemObserverEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/LogValueForms.h"
#include "entitlements/CarrierEntitlementsConfig.h"
#include "entitlements/HttpCommandDriver.h"

namespace entitlements {

namespace {

// Allocated on first use and never destroyed, so the lock works during static initialisation and
// during process exit, whatever the order of other static objects. testMaker follows the same
// pattern and is read or written only with this lock held.
std::mutex& makerLock() {
  static auto* m = new std::mutex;
  return *m;
}
CarrierEntitlementsController::DriverMaker& testMaker() {
  static auto* maker = new CarrierEntitlementsController::DriverMaker;
  return *maker;
}

// The facade's maker, bound at static initialisation: the first getInstance makes the controller.
std::shared_ptr<CarrierEntitlementsInterface> makeController(bool forceCell) {
  return CarrierEntitlementsController::getInstance(forceCell);
}
// The comma expression runs bindMaker for its effect and yields true, which lets a plain call
// happen while the globals of this file are initialised. The constant itself is not read.
[[maybe_unused]] const bool kMakerBound = (CarrierEntitlementsInterface::bindMaker(&makeController), true);

const std::string kBannerLine(96, '=');

}  // namespace

// Without a default label the compiler can warn when a new enumerator lacks a case; a value
// outside the enum, such as 9 cast to the type, falls through to the final return.
const char* asString(CheckEntitlementsReason reason) {
  switch (reason) {
    case kClientInitiated: return "CheckEntitlementsReason::kClientInitiated";
    case kSIMCardSwapped: return "CheckEntitlementsReason::kSIMCardSwapped";
    case kBundleChangeTriggered: return "CheckEntitlementsReason::kBundleChangeTriggered";
    case kSelfInitiated: return "CheckEntitlementsReason::kSelfInitiated";
    case kUpdateTimerExpired: return "CheckEntitlementsReason::kUpdateTimerExpired";
    case kProvisioningTimerExpired: return "CheckEntitlementsReason::kProvisioningTimerExpired";
  }
  return "Reason unknown??";
}

// Counts only for drivers made afterwards, because createCommandDriver reads the maker each time
// it builds one; an existing driver stays. Passing an empty function brings the HTTP driver back.
void CarrierEntitlementsController::setDriverMakerForTesting(DriverMaker maker) {
  std::lock_guard<std::mutex> held(makerLock());
  testMaker() = std::move(maker);
}

// Only plain members are set up here. shared_from_this cannot work before a shared_ptr owns the
// object, so everything that needs it waits for init.
CarrierEntitlementsController::CarrierEntitlementsController(const std::string& name, const std::string& loggerName)
    : SharedLoggable(name, loggerName), fRest(getQueue(), name) {
  // The mode a driver is told when it is created before REST has reported one.
  fRadioSimMode.fValue = RadioSimMode::kModeOne;
}

// The event handlers and the REST callbacks capture a bare `this`, so both kinds of connection are
// cut before the members go away.
CarrierEntitlementsController::~CarrierEntitlementsController() {
  for (const event::Connection& c : fConnections) c.disconnect();
  fRest.disconnect();
}

// Takes ownership of `object`. init is posted before the instance is handed to a caller, so a
// caller's own blocks queue up behind it; the strong reference in the block keeps the object alive
// until init has run, even if the caller drops it at once.
template <typename Variant>
std::shared_ptr<Variant> CarrierEntitlementsController::createInstance(Variant* object) {
  std::shared_ptr<Variant> instance = make_shared_ptr(object);
  std::shared_ptr<CarrierEntitlementsController> strong = instance;
  instance->getQueue()->async([strong] { strong->init(); });
  return instance;
}

namespace {
// The process-wide instance of a variant and its lock; never freed.
template <typename Variant>
struct InstanceSlot {
  std::mutex lock;
  std::shared_ptr<Variant> instance;
};
template <typename Variant>
InstanceSlot<Variant>& instanceSlot() {
  static auto* slot = new InstanceSlot<Variant>;
  return *slot;
}
// The variant's instance, made and started by its first caller.
template <typename Variant>
std::shared_ptr<Variant> sharedInstance(std::shared_ptr<Variant> (*make)()) {
  auto& slot = instanceSlot<Variant>();
  std::lock_guard<std::mutex> held(slot.lock);
  // The maker runs with the slot's lock held, so two racing first callers get the same object
  // instead of starting two controllers. It must therefore not ask for the same variant itself:
  // the mutex is not recursive and the call would block for good. init is only posted here, not
  // waited for.
  if (!slot.instance) slot.instance = make();
  return slot.instance;
}
template <typename Variant>
void forgetInstance() {
  std::shared_ptr<Variant> dropped;
  {
    std::lock_guard<std::mutex> held(instanceSlot<Variant>().lock);
    dropped.swap(instanceSlot<Variant>().instance);
  }
  // Released outside the lock: the destructor may run here.
}
}  // namespace

std::shared_ptr<CarrierEntitlementsControllerCell> CarrierEntitlementsControllerCell::getInstance() {
  // The template argument is spelled out because it cannot be deduced from a lambda; the lambda
  // then converts to the plain function pointer. Being written inside a member function, it may
  // use the private constructor.
  return sharedInstance<CarrierEntitlementsControllerCell>(
      [] { return createInstance(new CarrierEntitlementsControllerCell); });
}

std::shared_ptr<CarrierEntitlementsControllerKeswold> CarrierEntitlementsControllerKeswold::getInstance() {
  return sharedInstance<CarrierEntitlementsControllerKeswold>(
      [] { return createInstance(new CarrierEntitlementsControllerKeswold); });
}

void CarrierEntitlementsController::forgetInstancesForTesting() {
  forgetInstance<CarrierEntitlementsControllerCell>();
  forgetInstance<CarrierEntitlementsControllerKeswold>();
}

std::shared_ptr<CarrierEntitlementsController> CarrierEntitlementsController::getInstance(bool forceCell) {
  // On a device that is no secondary both values of `forceCell` give the Cell instance; on a
  // secondary, false gives the relay one and true the Cell one, so both variants can be alive in
  // one process.
  if (forceCell || !getProductConfiguration().fIsSecondaryDevice) return CarrierEntitlementsControllerCell::getInstance();
  return CarrierEntitlementsControllerKeswold::getInstance();
}

// Connects `handler` so that it is delivered through a dispatch slot on the controller's queue,
// with a log tag in scope for the whole call. The connection is given only a weak reference to the
// controller, so a subscription does not keep it alive, and it is remembered in fConnections for
// the destructor. Needs an object already owned by a shared_ptr.
template <typename Event, typename F>
void CarrierEntitlementsController::subscribe(Event& event, F handler) {
  std::shared_ptr<CarrierEntitlementsController> owner = shared_from_this();
  auto call = [handler](auto&... args) {
    hvu::LogTag tag;
    handler(args...);
  };
  fConnections.push_back(
      event.connect(hvu::makeDispatchSlot(getQueue(), std::move(call)), std::weak_ptr<void>(owner)));
}

// Keeps the stored items of the two variants apart: "kSignatureCacheKey" stays as it is on Cell
// and becomes "kw-kSignatureCacheKey" on the relay.
std::string CarrierEntitlementsController::itemName(const char* name) const {
  return isRelay() ? std::string("kw-") + name : std::string(name);
}

void CarrierEntitlementsController::logBanner(const std::string& text) {
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
  HVU_LOG_STREAM(fLogger, 40) << text;
  HVU_LOG_STREAM(fLogger, 40) << kBannerLine;
}

// Order matters here. Subscriptions and REST bindings come first so that a change during start-up
// is not missed, then the push listener, then the reset that builds the driver and loads stored
// results. The reset is called with update false because the last line does the first check
// itself, once the Wi-Fi state is known.
void CarrierEntitlementsController::init() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Initializing Carrier Entitlements Controller");
  const bool multiSim = getProductConfiguration().multiSimInstances();
  subscribe(event::wifiAvailable, [this](bool available) { handleWifiAvailabilityChanged_sync(available); });
  subscribe(event::dataAttached, [this] { handleDataAttached_sync(); });
  subscribe(event::dumpState, [this] { handleDumpState_sync(); });
  subscribe(event::dataServiceConfigRefreshed, [this] { handleDataServiceConfigRefreshed_sync(); });
  // The two variants follow different bundle events: the relay listens for the paired phone's
  // bundle, Cell for the device's own, so a change of one does not reset the other.
  if (isRelay()) {
    subscribe(event::keswold_carrier_bundle_setup, [this](BundleChangeType change, const auto&, auto) {
      handleKeswoldCarrierBundleSetup(change);
    });
  } else {
    subscribe(event::carrier_bundle_setup,
              [this](BundleChangeType change, const auto&, auto) { handleCarrierBundleSetup(change); });
  }
  if (multiSim) {
    subscribe(event::secondary_carrier_bundle_setup,
              [this](BundleChangeType change, const auto&, auto) { handleSecondaryCarrierBundleSetup(change); });
  }
  fRest.connect(restEndpoint());
  fRest.observeProperty("/wd/props/sims",
                        rest::makeSinkBindingCallback(fSims, *this, &CarrierEntitlementsController::handleSimsChanged));
  fRadioSimMode.bind_impl(fRest, this, &CarrierEntitlementsController::handleRadioSimModeChanged);
  fRest.observeProperty(rest::paths::kImei, [this](const vemo::object& value) {
    // A value that is not a string leaves the last known IMEI in place instead of clearing it.
    if (value.isString()) fImei = value.stringValue();
  });
  fPushListener = CarrierEntitlementsPushListener::create(shared_from_this());
  reset(false, kSelfInitiated);
  if (multiSim) resetSecondaryDriver_sync(kSelfInitiated);
  std::shared_ptr<SystemObserver> observer = SystemObserver::instance();
  // The event reports only later changes, so the present state is asked for once. fWifiAvailable
  // starts false, hence a missing observer or absent Wi-Fi makes this call do nothing.
  handleWifiAvailabilityChanged_sync(observer && observer->isWiFiAvailable());
  checkEntitlementsAndScheduleUpdate_sync(kSelfInitiated);
}

// Brings the controller back to a fresh state for `reason`. From init, reset(false,
// kSelfInitiated) runs no check and reloads the cached results and signature; from
// clearPnrSignature_sync, reset(true, kBundleChangeTriggered) deletes both, checks with the server
// when there is a driver, and tells CapabilitiesHandler.
void CarrierEntitlementsController::reset(bool update, CheckEntitlementsReason reason) {
  assertSynchronized();
  logBanner(std::string("Reset called upon with update: ") + (update ? "true" : "false") + " and reason " +
            asString(reason));
  // A driver that exists is kept and reset below; the server address is looked up here only while
  // there is none. A device that started without an address thus gets its driver at the first
  // reset after a bundle supplies one.
  if (!fDriver) {
    HVU_LOG(fLogger, 40, "Potentially instantiating Entitlements Command Driver");
    fDriver = createCommandDriver(1);
  }
  // Short checks begun for the earlier state must not fire into the new one, and their count
  // starts again from zero.
  fShortCheckTimer.reset();
  fShortCheckCount = 0;
  if (fDriver) {
    fDriver->reset(reason);
    HVU_LOG(fLogger, 40, "Carrier Entitlements Driver Initialized");
    // Read afresh at each reset because the bundle may have changed, and published at once so that
    // other threads do not go on with the earlier set.
    fSupportedEntitlements = getSupportedEntitlements(getConfigSource(), getCarrierBundleDomain(1));
    publishSupported_sync();
    createUpdateTimer_sync();
    restoreAuthenticationToken_sync();
    restoreServiceToken_sync();
    restoreSubscriberId_sync();
    updateUniqueId_sync();
  } else {
    HVU_LOG(fLogger, 40, "No Entitlements Driver");
    // With no server to ask, nothing counts as supported: the set is emptied, the copy for other
    // threads follows, and the periodic update stops.
    fSupportedEntitlements.reset();
    publishSupported_sync();
    stopUpdateTimer_sync();
    sendEntitlementChangedEvents_sync(false);
  }
  // Cleared on every path, with or without a driver. When the reason keeps the cache,
  // loadPnrSignature_sync further down is what looks for the stored signature again.
  fPhoneNumber.clear();
  fPnrSignature.clear();
  publishPhoneNumber_sync();
  invalidateEntitlementsState_sync(reason);
  fUpdatePushTokenAcknowledged = false;
  // A SIM swap or a bundle change forgets the old cache before the check below, so that the
  // marked change events never report the old bundle's results as queried.
  const bool forget = reason == kSIMCardSwapped || reason == kBundleChangeTriggered;
  if (forget) {
    clearCachedEntitlements_sync();
    clearCachedPnrSignature_sync();
  }
  if (update && fDriver) {
    if (fPushListener) fPushListener->reset();
    checkEntitlementsAndScheduleUpdate_sync(reason);
  }
  if (forget) {
    if (std::shared_ptr<CapabilitiesHandler> capabilities = CapabilitiesHandler::instance()) {
      capabilities->handleEntitlementsReset();
    }
  } else {
    // Reached only for reasons that leave the stored data valid. After a swap or bundle change
    // both items were deleted above, so there is nothing to load.
    loadCachedEntitlements_sync();
    loadPnrSignature_sync();
  }
  sendEntitlementChangedEvents_sync(false);
}

// Builds and starts the driver for instance 1 or 2. Returns null when the instance's bundle names
// no server address or the maker yields nothing; callers must treat null as a normal state, and
// the next reset tries again.
std::shared_ptr<CommandDriver> CarrierEntitlementsController::createCommandDriver(int instance) {
  if (getServerAddress(getConfigSource(), getCarrierBundleDomain(instance)).empty()) {
    HVU_LOG(fLogger, 40, "Entitlement server address missing. Driver is not created");
    return nullptr;
  }
  // Copied out so that the maker is called without the lock; a maker that installs another one
  // would otherwise deadlock.
  DriverMaker maker;
  {
    std::lock_guard<std::mutex> held(makerLock());
    maker = testMaker();
  }
  std::shared_ptr<BaseCommandDriver> driver =
      maker ? maker(getConfigSource(), instance) : HttpCommandDriver::create(getConfigSource(), instance);
  if (!driver) return nullptr;
  std::weak_ptr<CarrierEntitlementsController> weak = weak_from_this();
  // The client is set before start so that the first answer already has a receiver. It holds the
  // controller weakly because the controller owns the driver, and a strong reference back would
  // keep both alive forever.
  driver->setClient(std::make_shared<BaseCommandDriver::CommandDriverClient<CarrierEntitlementsController>>(weak));
  driver->start();
  // The change handlers forward radio mode and SIM state only to drivers that exist at that
  // moment, so a new driver has to be told the current values here.
  driver->radioModeChanged(static_cast<int>(fRadioSimMode.get()));
  driver->simStateChanged(fSims.get());
  return driver;
}

// Looks for a secondary driver again on each call until the second bundle provides an address,
// then keeps it. A newly made driver is reset as well, so it too receives `reason`.
void CarrierEntitlementsController::resetSecondaryDriver_sync(CheckEntitlementsReason reason) {
  assertSynchronized();
  if (!fSecondaryDriver) {
    HVU_LOG(fLogger, 40, "Instantiating Secondary Entitlements Command Driver");
    fSecondaryDriver = createCommandDriver(2);
    if (!fSecondaryDriver) {
      HVU_LOG(fLogger, 40, "Reset Secondary called but no driver was created because bundle doesn't support one");
      return;
    }
  }
  HVU_LOG(fLogger, 40, "Reset Secondary called (driver exists=true)");
  fSecondaryDriver->reset(reason);
}

namespace {
// True from kBundleChangeTypeUpdate through kBundleChangeTypeOverrideSwitch, both included, and
// for everything above kBundleChangeTypeSetupError. The test relies on the numeric order of the
// enum, so adding or moving an enumerator can silently change which bundle events cause a reset.
bool needsReset(BundleChangeType change) {
  return (change >= kBundleChangeTypeUpdate && change <= kBundleChangeTypeOverrideSwitch) ||
         change > kBundleChangeTypeSetupError;
}
}  // namespace

// Already on the queue, yet the work is posted once more: the reset runs in a later block, behind
// whatever is queued, and not in the middle of event delivery.
void CarrierEntitlementsController::handleCarrierBundleSetup(BundleChangeType change) {
  if (!needsReset(change)) return;
  std::shared_ptr<CarrierEntitlementsController> self = shared_from_this();
  getQueue()->async([self] { self->clearPnrSignature_sync(); });
}

void CarrierEntitlementsController::handleKeswoldCarrierBundleSetup(BundleChangeType change) {
  // Narrower than needsReset: on the relay, only a change of carrier drops the signature and
  // resets.
  if (change != kBundleChangeTypeCarrierChange) return;
  std::shared_ptr<CarrierEntitlementsController> self = shared_from_this();
  getQueue()->async([self] { self->clearPnrSignature_sync(); });
}

// Resets only the second subscription's driver, in place; the primary's results, cache and
// signature are left alone.
void CarrierEntitlementsController::handleSecondaryCarrierBundleSetup(BundleChangeType change) {
  assertSynchronized();
  if (needsReset(change)) {
    HVU_LOG_STREAM(fLogger, 40) << "Resetting secondary command driver due to bundle change: " << asString(change);
    resetSecondaryDriver_sync(kBundleChangeTriggered);
  } else {
    HVU_LOG_STREAM(fLogger, 40) << "Secondary command driver does not need reset; bundle change was: "
                                << asString(change);
  }
}

void CarrierEntitlementsController::handleWifiAvailabilityChanged_sync(bool available) {
  assertSynchronized();
  // Only a real change goes further, so a repeated report of available Wi-Fi does not start
  // another round. Going from true to false just records the new state.
  if (available == fWifiAvailable) return;
  HVU_LOG_STREAM(fLogger, 40) << "Wifi availability is changing from " << (fWifiAvailable ? "true" : "false")
                              << " to " << (available ? "true" : "false");
  fWifiAvailable = available;
  // Wi-Fi stands in for a data attachment only where the bundle lets entitlement traffic use the
  // internet; elsewhere the controller keeps waiting for the carrier's own data connection.
  if (available && isEntitlementTrafficAllowedOnInternet(getConfigSource(), getCarrierBundleDomain(1))) {
    handleDataAttached_sync();
  }
}

void CarrierEntitlementsController::handleDataServiceConfigRefreshed_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 20, "Carrier Entitlements Controller: handleDataServiceConfigRefreshed_sync");
  if (fDriver) fDriver->dataSupportChanged();
  if (fSecondaryDriver) fSecondaryDriver->dataSupportChanged();
}

void CarrierEntitlementsController::handleSimsChanged() {
  if (fDriver) fDriver->simStateChanged(fSims.get());
  if (fSecondaryDriver) fSecondaryDriver->simStateChanged(fSims.get());
}

void CarrierEntitlementsController::handleRadioSimModeChanged() {
  HVU_LOG_STREAM(fLogger, 40) << "SIM mode update to: " << radio_sim_mode::asString(static_cast<int>(fRadioSimMode.get()));
  const int mode = static_cast<int>(fRadioSimMode.get());
  if (fDriver) fDriver->radioModeChanged(mode);
  if (fSecondaryDriver) fSecondaryDriver->radioModeChanged(mode);
}

// The common end of a bundle change and of a client's clearPnrSignature, so both run the full
// reset with the reason kBundleChangeTriggered, not just the deletion of one item.
void CarrierEntitlementsController::clearPnrSignature_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Clearing PNR signature in keychain due to carrier bundle change");
  clearCacheItem("kSignatureCacheKey");
  reset(true, kBundleChangeTriggered);
  // The reset leaves fWifiAvailable as it was, so no Wi-Fi change will come to trigger this step.
  // The permission is looked up again because the new bundle may answer differently from the old
  // one.
  if (fWifiAvailable && isEntitlementTrafficAllowedOnInternet(getConfigSource(), getCarrierBundleDomain(1))) {
    handleDataAttached_sync();
  }
}

void CarrierEntitlementsController::handleDumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 40, "Carrier Entitlements Controller:");
  HVU_LOG_STREAM(fLogger, 40) << "Has driver: " << (fDriver ? "true" : "false")
                              << "; has update timer: " << (fUpdateTimer ? "true" : "false");
  if (fDriver) fDriver->dumpState();
  HVU_LOG_STREAM(fLogger, 40) << "UpdatePushToken acknowledged: " << (fUpdatePushTokenAcknowledged ? "true" : "false");
  HVU_LOG_STREAM(fLogger, 40) << "Supported Entitlements: " << fSupportedEntitlements.to_string();
  HVU_LOG(fLogger, 40, "Results: ");
  // Walks the type numbers from 0 up to, but not including, kEntitlementEnd and prints only
  // supported types with a known result, which keeps the dump short.
  for (int t = 0; t < kEntitlementEnd; ++t) {
    auto type = static_cast<_EntitlementType>(t);
    if (!fSupportedEntitlements.contains(type)) continue;
    EntitlementResult result = fResults.getResult(type);
    if (result == kEntitlementResultUnknown) continue;
    HVU_LOG_STREAM(fLogger, 40) << " - " << asString(type) << " = " << asString(result);
  }
}

// ---- Public entry points.

void CarrierEntitlementsController::setEntitlement(const EntitlementTypeSet& set) {
  // The pattern of the posted entry points: `self` keeps the controller alive until the block has
  // run, and the set is captured by value because the caller's reference may be gone by then.
  auto self = shared_from_this();
  getQueue()->async([self, set] { self->setEntitlement_sync(set); });
}

void CarrierEntitlementsController::checkEntitlements(const EntitlementTypeSet& set) {
  auto self = shared_from_this();
  getQueue()->async([self, set] { self->checkEntitlements_sync(set, kClientInitiated); });
}

void CarrierEntitlementsController::checkEntitlements(TsArrayRef clientKeys) {
  auto self = shared_from_this();
  // Held through a TsSharedRef and not as the bare reference, since the block runs after this call
  // may have returned.
  hvu::ts::TsSharedRef<TsArrayRef> keys(clientKeys);
  getQueue()->async([self, keys] { self->checkEntitlements_sync(keys.get()); });
}

void CarrierEntitlementsController::resetDriverFailures() {
  auto self = shared_from_this();
  getQueue()->async([self] {
    // Tested inside the block, not before posting: fDriver belongs to the queue, and a block
    // posted earlier may still create it.
    if (self->fDriver) self->fDriver->resetFailures();
  });
}

void CarrierEntitlementsController::handleDataSupportChanged() {
  auto self = shared_from_this();
  getQueue()->async([self] {
    if (self->fDriver) self->fDriver->dataSupportChanged();
    if (self->fSecondaryDriver) self->fSecondaryDriver->dataSupportChanged();
  });
}

void CarrierEntitlementsController::handleCellularDataEnabled(bool enabled) {
  // Switching data off needs no action, so it is dropped before anything is posted.
  if (!enabled) return;
  auto self = shared_from_this();
  getQueue()->async([self] {
    HVU_LOG(self->fLogger, 40, "Cellular data enabled, treating like a data attachment");
    self->handleDataAttached_sync();
    if (self->fDriver) self->fDriver->dataAttached();
    if (self->fSecondaryDriver) self->fSecondaryDriver->dataAttached();
  });
}

void CarrierEntitlementsController::clearPnrSignature() {
  auto self = shared_from_this();
  getQueue()->async([self] { self->clearPnrSignature_sync(); });
}

void CarrierEntitlementsController::clearPnrSignatureDeferred() {
  auto self = shared_from_this();
  // Two hops on purpose: this block only posts the real one. With A, this call and B queued in
  // that order, the sequence is A, this block, B, and then the clearing, so work already waiting
  // is finished before the reset.
  getQueue()->async([self] { self->clearPnrSignature(); });
}

void CarrierEntitlementsController::subscribeForPushNotificationIfNeeded(_EntitlementType type) {
  auto self = shared_from_this();
  getQueue()->async([self, type] {
    if (self->fPushListener) self->fPushListener->subscribeForPushNotificationIfNeeded(type);
  });
}

void CarrierEntitlementsController::updatePushToken(const std::string& token) {
  auto self = shared_from_this();
  getQueue()->async([self, token] { self->updatePushToken_sync(token); });
}

// ---- Driver answers: each moves to the controller's queue.

void CarrierEntitlementsController::handleEntitlementQueryResponse(const EntitlementResults& results) {
  auto self = shared_from_this();
  // Copied into the block, because the driver's object need not outlive this call. The handler
  // merges on the controller's queue, where fResults may be touched.
  getQueue()->async([self, results] { self->handleEntitlementQuery_sync(results); });
}

void CarrierEntitlementsController::handleSetEntitlementResponse(EventCause cause,
                                                                 std::shared_ptr<const SetEntitlementResults> results) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, results] { self->handleSetEntitlementResponse_sync(cause, results); });
}

void CarrierEntitlementsController::handleGetProvisioningResponse(EventCause cause,
                                                                  std::shared_ptr<const GetProvisioningResults> results) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, results] {
    // Nothing is kept here: the answer goes straight to the subscribers of this variant's event,
    // with the pointer passed on unchecked, null included.
    self->pick(event::get_provisioning_update, event::get_provisioning_update_kw)(cause, results);
  });
}

void CarrierEntitlementsController::handleSetProvisioningResponse(EventCause cause,
                                                                  std::shared_ptr<const SetProvisioningResults> results) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, results] {
    // pick takes the Cell event first, so despite its name set_keswold_provisioning_update is the
    // one fired for the device's own SIM; the relay fires the "_kw" event.
    self->pick(event::set_keswold_provisioning_update, event::set_keswold_provisioning_update_kw)(cause, results);
  });
}

void CarrierEntitlementsController::handleRegisteredLocationStatusResponse(EventCause cause,
                                                                           std::shared_ptr<const GetPSASResult> result) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, result] {
    self->pick(event::registered_location_status_update, event::registered_location_status_update_kw)(cause, result);
  });
}

void CarrierEntitlementsController::handleEnablePushNotificationResponse(EventCause cause,
                                                                         const EnablePushNotificationResult& result) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, result] {
    self->pick(event::enable_push_notification_result, event::enable_push_notification_result_kw)(cause, result);
  });
}

void CarrierEntitlementsController::handleDisablePushNotificationResponse(EventCause cause,
                                                                          const DisablePushNotificationResult& result) {
  auto self = shared_from_this();
  getQueue()->async([self, cause, result] {
    self->pick(event::disable_push_notification_result, event::disable_push_notification_result_kw)(cause, result);
  });
}

void CarrierEntitlementsController::handlePhoneNumberResponse(const PhoneNumberInfo& info) {
  auto self = shared_from_this();
  getQueue()->async([self, info] { self->storePnrSignature_sync(info); });
}

// The optionals travel unchanged, so the handler can still tell a token that was not delivered
// from one delivered with no bytes.
void CarrierEntitlementsController::handleAuthenticationResponse(const std::optional<std::vector<uint8_t>>& token,
                                                                 const std::optional<std::vector<uint8_t>>& userToken,
                                                                 const std::optional<AuthenticationResponseData>& data) {
  auto self = shared_from_this();
  getQueue()->async(
      [self, token, userToken, data] { self->handleAuthenticationResponse_sync(token, userToken, data); });
}

void CarrierEntitlementsController::handleSubscriptionAndUsageStatusResponse(const SubscriptionAndUsageStatus& status,
                                                                             int success) {
  auto self = shared_from_this();
  // One shared copy of the answer is made here; copying the block afterwards copies only the
  // pointer.
  auto copy = std::make_shared<SubscriptionAndUsageStatus>(status);
  getQueue()->async([self, copy, success] { self->handleSubscriptionAndUsageStatus_sync(*copy, success); });
}

void CarrierEntitlementsController::handleUpdatePushTokenResponse(int acknowledged) {
  auto self = shared_from_this();
  // The driver's integer becomes a flag: 0 means not acknowledged, and any other value, negative
  // ones too, means acknowledged.
  getQueue()->async([self, acknowledged] { self->setUpdatePushTokenAcknowledged_sync(acknowledged != 0); });
}

void CarrierEntitlementsController::handleVVMAccountStatusResponse(const VVMAccountStatus& status) {
  // Nothing reads the voicemail account status yet; the block only releases its copy.
  auto self = shared_from_this();
  getQueue()->async([self, status] {});
}

// ---- Public copies.

void CarrierEntitlementsController::publishResults_sync() {
  // fResults is changed on the queue without a lock, so other threads may read only this copy. A
  // change to fResults stays invisible to them until this has been called.
  assertSynchronized();
  std::lock_guard<std::mutex> held(fMutex);
  fPublicResults = fResults;
}

void CarrierEntitlementsController::publishSupported_sync() {
  assertSynchronized();
  std::lock_guard<std::mutex> held(fMutex);
  fPublicSupportedEntitlements = fSupportedEntitlements;
}

// Number and signature are copied under one hold of the lock, so a reader that takes both under
// fMutex does not pair a new number with an old signature.
void CarrierEntitlementsController::publishPhoneNumber_sync() {
  assertSynchronized();
  std::lock_guard<std::mutex> held(fMutex);
  fPublicPhoneNumber = fPhoneNumber;
  fPublicPnrSignature = fPnrSignature;
}

}  // namespace entitlements
