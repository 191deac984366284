/*
 * Brings up and watches the cellular data connection used for IMS, and tells the manager when it
 * can be used. Connectivity is a gate computed from three fields: the data service's availability,
 * the absence of a backoff timer, and a non-zero mask of allowed IP families. Events and timers
 * are directed to the helper's queue, where handlers change those fields and the manager hears of
 * the resulting up or down. Bring-up runs through a one-shot timer whose delay grows with the
 * attempt count. An activation error can narrow the mask, fall back to IPv4, start a backoff or
 * schedule another attempt. start() must come before the connection events are heard, and stop()
 * drops them again.
 */
#include "ims/IMSConnectivityHelperHv.h"

#include <algorithm>
#include <atomic>

#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

namespace {

// The same constant serves as a bit position here and as an index into the availability list, so
// 0x20000 corresponds to index 17.
constexpr uint32_t kIMSMask = 1u << kDataConnectionIM;  // 0x20000
// The one context state that is told apart; every other value is handled as not active.
constexpr int kActive = 2;

std::atomic<bool> gLoggingLatches[2];

bool imsConfigBool(const char* section, const char* key, bool defaultValue) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      CopyIMSConfigValue(TsStringGetConstant(section), TsStringGetConstant(key), TsBooleanGet(defaultValue)));
  if (value.get() == kTsBooleanTrue) return true;
  if (value.get() == kTsBooleanFalse) return false;
  return defaultValue;
}

// A missing, non-numeric or negative value gives 0, which the caller takes as no backoff. Large
// values are capped: 5000000000 becomes 4294967295, where a bare cast would wrap to 705032704.
uint32_t imsConfigMilliseconds(const char* section, const char* key) {
  auto value = hvu::ts::TsTypeSharedRef::adopt(
      CopyIMSConfigValue(TsStringGetConstant(section), TsStringGetConstant(key), nullptr));
  int64_t ms = 0;
  TsNumberRef number = hvu::ts::as<TsNumberRef>(value.get());
  if (!number || !TsNumberGetInt64(number, &ms) || ms < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX));
}

}  // namespace

// The exchange returns the earlier value, so exactly one caller per kind gets true, even with
// several threads racing, until the latches are reset.
bool imshelper::takeLoggingLatch(LoggingLatch kind) {
  return !gLoggingLatches[static_cast<int>(kind)].exchange(true);
}

void imshelper::testing::resetLoggingLatches() {
  for (auto& latch : gLoggingLatches) latch.store(false);
}

// Subscribing needs shared_from_this(), which does not work inside the constructor, hence the
// separate step. This T3402 connection is kept apart from fConnections, so stop() leaves it in
// place and the timer value stays current between uses.
std::shared_ptr<IMSConnectivityHelperHv> IMSConnectivityHelperHv::create(dispatch::QueueRef managerQueue,
                                                                         IMSConnHelperManagerInterface* manager) {
  auto helper = make_shared_ptr(new IMSConnectivityHelperHv(std::move(managerQueue), manager));
  helper->fT3402Connection = helper->subscribe(event::T3402TimerChanged, &IMSConnectivityHelperHv::handleT3402Changed);
  return helper;
}

IMSConnectivityHelperHv::IMSConnectivityHelperHv(dispatch::QueueRef queue, IMSConnHelperManagerInterface* manager)
    : IMSConnectivityHelperInterface("IMSConnectivityHelperHv", manager),
      SharedLoggable(std::move(queue), "5wi.hv", "5wi.hv") {}

// Wraps a member function so that it runs on the helper's queue with a log tag in scope. The call
// captures a raw pointer, so a subscription does not keep the helper alive; it relies on the weak
// owner passed to connect.
template <typename Event, typename M>
event::Connection IMSConnectivityHelperHv::subscribe(Event& event, M member) {
  std::shared_ptr<IMSConnectivityHelperHv> owner = shared_from_this();
  IMSConnectivityHelperHv* object = owner.get();
  auto call = [object, member](auto&... args) {
    hvu::LogTag tag;
    (object->*member)(args...);
  };
  return event.connect(hvu::makeDispatchSlot(getQueue(), std::move(call)), std::weak_ptr<void>(owner));
}

// The mere existence of a backoff timer closes the gate, whether or not it has fired, so the
// pointer has to be reset and not just cancelled.
bool IMSConnectivityHelperHv::isConnectivityAvailable(bool log) const {
  const bool available = fConnectionAvailable && !fBackoffTimer && fAllowedPdpType != 0;
  if (log) {
    HVU_LOG(fLogger, 40, "Connectivity(%d): [ConnectionAvailable(%d), No BackoffTimer(%d), allowedPdpType(%d)]",
            available, fConnectionAvailable, !fBackoffTimer, fAllowedPdpType);
  }
  return available;
}

// Applies a change to the gate's fields and notifies the manager only if the result flipped. A
// change made outside this function needs its own report, or the manager misses the transition.
// For example, removing a backoff timer while the connection is unavailable goes from false to
// false: no call, and false is returned.
template <typename F>
bool IMSConnectivityHelperHv::updateConnectivity(F&& change) {
  const bool before = isConnectivityAvailable(false);
  change();
  const bool after = isConnectivityAvailable(true);
  if (before == after) return false;
  if (after) {
    fManager->handleConnectivityUp();
  } else {
    fManager->handleConnectivityDown();
  }
  return true;
}

// Reports the present state even if it has not changed, which start() and stop() need because they
// set fields directly.
void IMSConnectivityHelperHv::reportConnectivity() {
  if (isConnectivityAvailable(true)) {
    fManager->handleConnectivityUp();
  } else {
    fManager->handleConnectivityDown();
  }
}

void IMSConnectivityHelperHv::setConnectionAvailable(bool available) {
  HVU_LOG(fLogger, 20, "setConnectionAvailable %d", available);
  updateConnectivity([&] { fConnectionAvailable = available; });
}

// In the mask, 1 stands for IPv4, 2 for IPv6 and 3 for both. Reading it anew from the manager also
// brings back a family that an earlier activation error had removed.
void IMSConnectivityHelperHv::reloadAllowedPdpType_sync() {
  assertSynchronized();
  updateConnectivity([&] {
    const int previous = fAllowedPdpType;
    fAllowedPdpType = fManager->getAllowedPdpTypeMask();
    HVU_LOG(fLogger, 40, "reloadAllowedPdpType_sync: %d -> %d", previous, fAllowedPdpType);
  });
}

// Dropping the backoff timer here can change the gate without notifying the manager, so callers
// must report afterwards.
void IMSConnectivityHelperHv::cancelTimers() {
  if (fBackoffTimer) fBackoffTimer->cancel();
  fBackoffTimer.reset();
  if (fBringUpTimer) fBringUpTimer->cancel();
  fBringUpTimer.reset();
}

void IMSConnectivityHelperHv::start() {
  HVU_LOG(fLogger, 40, "start using IMSConnectivityHelperHv");
  fConnections.push_back(subscribe(event::connectionAvailability, &IMSConnectivityHelperHv::handleConnectionAvailability));
  fConnections.push_back(subscribe(event::pdpDataContextState, &IMSConnectivityHelperHv::handleDataContextStatusChanged_sync));
  fConnections.push_back(
      subscribe(event::pdpContextActivateError, &IMSConnectivityHelperHv::handleDataContextActivateError_sync));
  // The bundle events carry more arguments than the handler wants, so an adapter passes on the
  // change type alone instead of going through subscribe().
  auto bundleSetup = [this](BundleChangeType type, const WirelessTechnologyList&, BundleTechnologyType) {
    handleCarrierBundleSetup(type);
  };
  std::shared_ptr<IMSConnectivityHelperHv> owner = shared_from_this();
  auto slot = hvu::makeDispatchSlot(getQueue(), [bundleSetup](auto&... args) {
    hvu::LogTag tag;
    bundleSetup(args...);
  });
  fConnections.push_back(getProductConfiguration().fIsSecondaryDevice
                             ? event::keswold_carrier_bundle_setup.connect(slot, std::weak_ptr<void>(owner))
                             : event::carrier_bundle_setup.connect(slot, std::weak_ptr<void>(owner)));
  // With availability cleared first, the reload below cannot open the gate, and the report that
  // follows tells the manager that connectivity is down.
  fConnectionAvailable = false;
  cancelTimers();
  reloadAllowedPdpType_sync();
  reportConnectivity();
  std::weak_ptr<IMSConnectivityHelperHv> weak = weak_from_this();
  // The current availability is fetched in a later block on the queue, after the down report, so
  // an available connection then shows up as a normal transition. The weak pointer lets the helper
  // go away before the block runs.
  getQueue()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (DataServiceInterface* data = getDataServiceInterface()) {
      self->handleConnectionAvailability(true, data->getDataServiceAvailability());
    }
  });
}

void IMSConnectivityHelperHv::stop() {
  HVU_LOG(fLogger, 40, "stop using IMSConnectivityHelperHv");
  fBringUpAttempts = 0;
  // Must come before fPdpState is cleared below, because deactivation is requested only while that
  // field says active.
  deactivatePdpContext();
  for (const event::Connection& c : fConnections) c.disconnect();
  fConnections.clear();
  fPdpState = 0;
  fConnectionAvailable = false;
  cancelTimers();
  reportConnectivity();
}

// Starts a new series: the count returns to 0 and any pending timer is replaced, so the first
// entry of the delay table applies.
void IMSConnectivityHelperHv::activatePDN() {
  fBringUpAttempts = 0;
  schedulePdnBringUp(true);
}

void IMSConnectivityHelperHv::deactivatePDN() { deactivatePdpContext(); }

// Returns true only if removing the timer opened the gate; with the connection unavailable or no
// family allowed the result is false.
bool IMSConnectivityHelperHv::clearBackoffTimer() {
  HVU_LOG(fLogger, 20, "clearBackoffTimer");
  return updateConnectivity([&] {
    if (fBackoffTimer) fBackoffTimer->cancel();
    fBackoffTimer.reset();
  });
}

std::string IMSConnectivityHelperHv::getNetworkInterfaceName() {
  std::string name;
  if (DataServiceInterface* data = getDataServiceInterface()) name = data->getNetworkInterfaceByConnection(kDataConnectionIM);
  HVU_LOG(fLogger, 40, "network interface: %s", name.c_str());
  return name;
}

// The result covers the timer alone. If the reload opens the gate, the manager is told, but that
// does not show in the return value.
bool IMSConnectivityHelperHv::resetUnsubscribe() {
  if (DataServiceInterface* data = getDataServiceInterface()) data->resetUnsubscribe();
  reloadAllowedPdpType_sync();
  return clearBackoffTimer();
}

DataContextType IMSConnectivityHelperHv::getTransportType() {
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) {
    HVU_LOG(fLogger, 20, "No DataService interface. Unable to query transport type for IMS connection type");
    return kDataContextUnknown;
  }
  return data->getConnectionContextType(kDataConnectionIM);
}

// Keeps at most one bring-up timer. The immediate flag replaces a pending timer but does not skip
// the delay, which still comes from the table.
void IMSConnectivityHelperHv::schedulePdnBringUp(bool immediate) {
  if (fBringUpTimer) {
    if (!immediate) {
      HVU_LOG(fLogger, 40, "There is already Pdn bring up request on the queue. Do nothing");
      return;
    }
    HVU_LOG(fLogger, 40, "There is already Pdn bring up request on the queue. cancel it and activate right away.");
    fBringUpTimer->cancel();
    fBringUpTimer.reset();
  }
  // The index stops at 7, so the table needs at least eight entries; attempt 9 uses the same delay
  // as attempt 7.
  const uint32_t delay = kBringUpRetryDelays[std::min<uint32_t>(fBringUpAttempts, 7)];
  HVU_LOG(fLogger, 40, "Attempting pdn bring up after %u seconds. Attempt #%u", delay, fBringUpAttempts);
  std::weak_ptr<IMSConnectivityHelperHv> weak = weak_from_this();
  // The timer takes microseconds and the table holds seconds: 2 becomes 2000000.
  fBringUpTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimerImpl(
      "PDP Retry timer", {hvu::TimerService::kMonotonic, static_cast<int64_t>(delay) * 1000000}, getQueue(), [weak] {
        if (auto self = weak.lock()) self->handleBringUpTimer();
      });
  if (fBringUpAttempts >= 3) fManager->updateBasebandStatus();
}

void IMSConnectivityHelperHv::handleBringUpTimer() {
  // Cleared first, because activatePdpContext may schedule a retry, and schedulePdnBringUp would
  // take the fired timer for a pending request and do nothing.
  fBringUpTimer.reset();
  if (fManager->isQualifiedToBringupPDN()) {
    activatePdpContext();
  } else {
    // The series ends here without a new timer; a later one begins again with the shortest index.
    fBringUpAttempts = 0;
  }
}

void IMSConnectivityHelperHv::activatePdpContext() {
  // Counted before any check, so an attempt that finds no context id also moves on to the next
  // delay.
  ++fBringUpAttempts;
  fManager->resetBasebandStatus();
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) return;
  const int32_t id = data->getIdByMask(kIMSMask);
  HVU_LOG(fLogger, 40, "activatePdpContext: Pdp ID = %d", id);
  if (id < 0) {
    schedulePdnBringUp(false);
    return;
  }
  if (fPdpState == kActive) {
    HVU_LOG(fLogger, 40, "Pdp is already active");
    return;
  }
  if (fAllowedPdpType == 0) {
    HVU_LOG(fLogger, 40, "activatePdpContext: Invalid allowed PDP type %d on Pdp ID = %d", fAllowedPdpType, id);
    return;
  }
  DataProtocolFamily family;
  // If the data service waits for the complete bring-up, both families can be requested at once:
  // mask 3 asks for any, while 1 or 2 is cast directly and so relies on the enum using the same
  // values. Otherwise mask 3 asks for IPv6, and IPv4 follows from the activation error handler.
  if (data->shouldWaitForBringUpComplete(kDataConnectionIM)) {
    family = fAllowedPdpType == 3 ? kDataProtocolFamilyAny : static_cast<DataProtocolFamily>(fAllowedPdpType & 3);
  } else {
    // One family at a time, IPv6 first.
    family = (fAllowedPdpType & 2) ? kDataProtocolFamilyIPv6 : kDataProtocolFamilyIPv4;
  }
  HVU_LOG(fLogger, 40, "Attempting to activate Pdp (ID = %d) for %s", id, asString(family));
  data->setConnectionActive(kIMSMask, true, family, "Activating an Apn");
}

void IMSConnectivityHelperHv::deactivatePdpContext() {
  DataServiceInterface* data = getDataServiceInterface();
  if (!data) return;
  const int32_t id = data->getIdByMask(kIMSMask);
  HVU_LOG(fLogger, 40, "deactivatePdpContext: Pdp ID = %d", id);
  if (id < 0) return;
  if (fPdpState == kActive) {
    HVU_LOG(fLogger, 40, "Attempting to deactivate Pdp (ID = %d)", id);
    data->setConnectionActive(kIMSMask, false, kDataProtocolFamilyAny, "Deactivating an Apn");
  } else {
    HVU_LOG(fLogger, 40, "Pdp is already inactive");
  }
}

void IMSConnectivityHelperHv::handleT3402Changed(unsigned int milliseconds) {
  HVU_LOG(fLogger, 40, "Changed T3402 timer value from %u to %u", fT3402Value, milliseconds);
  fT3402Value = milliseconds;
}

// The list is indexed by connection type, so it needs at least 18 entries to cover index 17; a
// shorter one is ignored and the old state kept.
void IMSConnectivityHelperHv::handleConnectionAvailability(bool, const std::vector<DataConnectionAvailability>& list) {
  if (list.size() <= kDataConnectionIM) {
    HVU_LOG(fLogger, 80,
            "handleConnectionAvailability: Connection vector doesn't contain information for IM data connection");
    return;
  }
  const bool available = list[kDataConnectionIM].fCode == 0;
  HVU_LOG(fLogger, 40, "handleConnectionAvailability: available ? %d", available);
  if (available == fConnectionAvailable) return;
  // The field is updated before the manager calls below, so anything they ask of the helper sees
  // the new availability. Those calls follow the data service's availability, not the gate: they
  // are made even while a backoff timer keeps it closed.
  setConnectionAvailable(available);
  if (available) {
    fManager->OnRegMaskUp();
    fManager->notifyServicesOfRegistrationState();
  } else {
    fManager->checkAndSwitchToCSCallMode();
  }
}

void IMSConnectivityHelperHv::handleDataContextStatusChanged_sync(int, packet::State state, int mask,
                                                                  const std::vector<DataModeConnectionMask>& modes,
                                                                  unsigned long long serviceMask) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kIMSMask) == 0) {
    HVU_LOG(fLogger, 20, "handleDataContextStatusChanged_sync:Type mask is not for IMS");
    return;
  }
  const int newState = static_cast<int>(state);
  if (newState == kActive) {
    HVU_LOG(fLogger, 40, "handleDataContextStatusChanged_sync: serviceMask = %llu", serviceMask);
    // Done for every active report, including repeated ones, since the service mask may differ
    // while the state stays the same.
    fManager->setImsPref(serviceMask);
    // Active to active means the connection stayed up but may have moved to another data mode, so
    // each mode carrying IMS is reported as a handover.
    if (fPdpState == kActive) {
      HVU_LOG(fLogger, 40, "handleDataContextStatusChanged_sync: Going from kActive to kActive");
      for (const DataModeConnectionMask& m : modes) {
        if (m.fConnectionMask & kIMSMask) fManager->handleHandover(m.fDataMode == kLTEiTech, m.fDataMode);
      }
    }
  }
  // Placed ahead of the early return so that the first IMS report applies the logging settings
  // even if the state is unchanged.
  if (imshelper::takeLoggingLatch(imshelper::LoggingLatch::kCellular)) fManager->applyLoggingSettings();
  if (newState == fPdpState) return;
  const int previous = fPdpState;
  // Stored before the manager is called, so an activation or deactivation it requests in turn is
  // judged against the new state.
  fPdpState = newState;
  if (newState == kActive) {
    // The first mode that carries IMS decides; with none in the list the connection counts as not
    // over IWLAN.
    bool overIWLan = false;
    for (const DataModeConnectionMask& m : modes) {
      if (m.fConnectionMask & kIMSMask) {
        overIWLan = m.fDataMode == kLTEiTech;
        break;
      }
    }
    fBringUpAttempts = 0;
    fManager->handleImsPdpActive(overIWLan);
  } else if (previous == kActive) {
    // Reached only when leaving the active state; a change between two other states skips both
    // manager notifications.
    HVU_LOG(fLogger, 40, "Pdp became inactive");
    fManager->handleImsPdpInactive();
  }
  fManager->getDefaultLoggingState();
}

// Gives milliseconds, with 0 for no backoff. The first group uses the last T3402 value, but only
// if the carrier enables it; the prefix error has its own carrier setting.
uint32_t IMSConnectivityHelperHv::backoffTimerForError(ZIVError error) const {
  switch (error) {
    case kNetworkFailure:
    case kSemanticallyIncorrectMessage:
    case kResourcesUnavailable:
    case kOperatorDeterminedBarring:
    case kGprsMissingorUnknownAPN:
    case kGprsServiceOptionNotSupported:
    case kGprsPdpAuthenticationFailure:
    case kGprsUnspecified:
    case kGprsGgsnReject:
    case kGprsPdpConnDoesNotExist:
    case kGprsOptionTempOOO:
    case kGprsEsmProcTimeOut:
      return imsConfigBool("Signaling", "UseT3402ForPdpBackoff", false) ? fT3402Value : 0;
    case kGprsPrefixUnavailable:
      return imsConfigMilliseconds("Signaling", "PdpBackOffTimerforRA");
    default:
      return 0;
  }
}

// Removes the refused family: mask 3 with IPv6 disallowed becomes 1, and a later IPv4 refusal
// makes it 0, which closes the gate. The narrowed mask lasts until the next reload.
void IMSConnectivityHelperHv::handleActivateErrorCode_sync(int mask, ZIVError error) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kIMSMask) == 0) return;
  int allowed = fAllowedPdpType;
  if (error == kGprsIpv6Disallowed) {
    allowed &= ~2;
    HVU_LOG(fLogger, 40, "Remove IPv6 from allowed PDP type. Current allowedPdpType: %d", allowed);
  } else if (error == kGprsIpv4Disallowed) {
    allowed &= ~1;
    HVU_LOG(fLogger, 40, "Remove IPv4 from allowed PDP type. Current allowedPdpType: %d", allowed);
  }
  if (allowed != fAllowedPdpType) updateConnectivity([&] { fAllowedPdpType = allowed; });
}

void IMSConnectivityHelperHv::handleDataContextActivateError_sync(int, ZIVError error, int mask, IPFamily family) {
  assertSynchronized();
  if ((static_cast<uint32_t>(mask) & kIMSMask) == 0) return;
  HVU_LOG(fLogger, 40, "Activate error for 5wi Pdn =%s", ZIVErrorString(error));
  // Runs first so that the IPv4 test below sees the narrowed mask: an IPv4 refusal turns 3 into 2
  // and thereby rules out the fallback.
  handleActivateErrorCode_sync(mask, error);
  DataServiceInterface* data = getDataServiceInterface();
  // Second half of the one-family-at-a-time scheme. It returns before any backoff or retry; an
  // error for the IPv4 attempt, reported without the IPv6 bit, gets past this test to the steps
  // below.
  if ((family & kIPFamilyIPv6) && data && !data->shouldWaitForBringUpComplete(kDataConnectionIM) &&
      (fAllowedPdpType & 1)) {
    HVU_LOG(fLogger, 40, "handleDataContextActivateError_sync: Attempting to activate Pdp for ipv4");
    data->setConnectionActive(kIMSMask, true, kDataProtocolFamilyIPv4, "Activating an Apn for ipv4 since ipv6 failed");
    return;
  }
  const uint32_t backoff = backoffTimerForError(error);
  HVU_LOG(fLogger, 40, "PdpActivateError: %s requires backoff timer = %u", ZIVErrorString(error), backoff);
  if (backoff != 0) {
    HVU_LOG(fLogger, 40, "Unseting the service Option mask with backoff timer = %u", backoff);
    fBringUpAttempts = 0;
    // The backoff closes the gate before the manager is asked whether to retry, so its answer can
    // take the closed gate into account.
    createBackoffTimer(backoff);
  }
  if (fManager->isQualifiedToBringupPDN()) {
    HVU_LOG(fLogger, 40, "Potential PDN bring up failure. Retry?");
    schedulePdnBringUp(false);
  }
}

// The timer is installed inside updateConnectivity because its presence closes the gate and the
// manager must hear of it. Milliseconds become microseconds: 720000 gives 720000000.
void IMSConnectivityHelperHv::createBackoffTimer(uint32_t milliseconds) {
  HVU_LOG(fLogger, 20, "CreateBackoffTimer %u ms.", milliseconds);
  updateConnectivity([&] {
    std::weak_ptr<IMSConnectivityHelperHv> weak = weak_from_this();
    fBackoffTimer = hvu::Singleton<HvTimerService>::instance()->createOneShotTimerImpl(
        "PDP BringUp BackOff timer", {hvu::TimerService::kMonotonic, static_cast<int64_t>(milliseconds) * 1000},
        getQueue(), [weak] {
          if (auto self = weak.lock()) self->handleBackoffTimerExpired();
        });
  });
}

void IMSConnectivityHelperHv::handleBackoffTimerExpired() {
  HVU_LOG(fLogger, 40, "PdpBringUpBackOffTimer expired");
  // The fired timer still holds the gate shut until it is removed. The manager gets the extra call
  // only if that opened the gate, not when the connection or the allowed families still block it.
  if (clearBackoffTimer()) fManager->OnRegMaskUp();
}

// Reloads the mask for these three change types, as a new bundle may allow other families; other
// types leave it alone.
void IMSConnectivityHelperHv::handleCarrierBundleSetup(BundleChangeType type) {
  if (type == kBundleChangeTypeUpdate || type == kBundleChangeTypeCarrierChange || type == kBundleChangeTypeInitialSetUp) {
    reloadAllowedPdpType_sync();
  }
}
