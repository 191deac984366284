// The IMS registration manager's handlers of the registered network, the proxy list, the IMS
// PDN's moves between cellular and Wi-Fi, the service preference of the helpers, Wi-Fi
// availability and the state dump. All run on the manager's queue.

#include "ims/SystemDeterminationManager.h"

#include <algorithm>

#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/LocationEvents.h"
#include "Source/Events/MetricsEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/Events/StateDumpEvents.h"
#include "ZIV/Modules/Data/Includes/DataDefinitions.h"
#include "ZIV/Modules/Data/Includes/HvLocationBasedCountryDetermination.h"
#include "ZIV/Modules/Registration/Includes/Common/RegisteredNetworkInfo.h"
#include "ims/IMSConfig.h"
#include "ims/SDClientEvents.h"

namespace {

// The mask in a proxy update has one bit per connection type, so the type's number is shifted into
// its bit position.
constexpr uint32_t kImsConnectionMask = 1u << kDataConnectionIM;

// The 1x and EV-DO modes, in which a pending notification SMS starts the hysteresis timer.
bool isNotificationSmsMode(DataMode mode) {
  return mode == kCDMA1x || mode == kCDMAEVDORev0 || mode == kCDMAEVDORevA || mode == kCDMAEVDORevB;
}

bool isCellChange(RegisteredNetworkInfoChange change) {
  switch (change) {
    case kGsmCellChanged:
    case kUmtsCellChanged:
    case kTdscdmaCellChanged:
    case kLteCellChanged:
    case kEvdoCellChanged:
      return true;
    default:
      return false;  // a 1x cell alone is no access-network change
  }
}

}  // namespace

void SystemDeterminationManager::subscribeToNetworkEvents_sync() {
  assertSynchronized();
  hvu::connect(*this, event::registeredNetworkInfo, &SystemDeterminationManager::handleRegisteredNetworkInfo_sync);
  std::weak_ptr<SystemDeterminationManager> weak = weak_from_this();
  auto onQueue = [this, weak](auto handler) {
    // Handlers get the manager only if it still exists when the slot runs, and it is held until
    // they return.
    return hvu::makeDispatchSlot(getQueue(), [weak, handler](auto&... args) {
      if (std::shared_ptr<SystemDeterminationManager> self = weak.lock()) {
        hvu::LogTag tag;
        handler(*self, args...);
      }
    });
  };
  std::weak_ptr<void> owner(shared_from_this());
  event::proxyUpdate.connect(onQueue([](SystemDeterminationManager& m, const hvu::ts::TsSharedRef<TsDictionaryRef>& proxies,
                                        int mask, DataContextType type) {
                               // The context type is reduced to a flag: kDataContextTech means the
                               // list came over iWLAN, any other type is treated as cellular.
                               m.handleProxyList_sync(proxyAddresses(proxies.get()), mask, type == kDataContextTech);
                             }),
                             owner);
  event::updateImsPref.connect(onQueue([](SystemDeterminationManager& m, unsigned long long mask, bool fromDeactivation) {
                                 m.handleImsPref(mask, fromDeactivation);
                               }),
                               owner);
  event::dataWifiAvailable.connect(
      onQueue([](SystemDeterminationManager& m, bool available, const std::vector<std::string>&) {
        m.handleWifiAvailable_sync(available);
      }),
      owner);
  hvu::connect(*this, event::dumpState, &SystemDeterminationManager::handleDumpState_sync);
  hvu::connect(*this, event::KmdRegCollection, &SystemDeterminationManager::handleKmdRegCollection_sync);
  event::gCivicCountryAvailable.connect(onQueue([](SystemDeterminationManager& m) {
                                          HVU_LOG(m.fLogger, 50, "handleCountryOfOrigination_available fired");
                                          m.handleCountryOfOrigination_sync();
                                        }),
                                        owner);
}

// ---- The registered network.

void SystemDeterminationManager::handleRegisteredNetworkInfo_sync(NetworkInstance,
                                                                  const std::vector<RegisteredNetworkInfoChange>& changes,
                                                                  const RegisteredNetworkInfo& info) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleRegisteredNetworkInfo_sync: RegisteredNetworkInfo = %s", asString(info).c_str());
  bool rat = false;
  bool dataMode = false;
  bool cell = false;
  // The loop only gathers flags, so several changes of one kind lead to one handler call, in a
  // fixed order. For example, an LTE cell change, a RAT change and a UMTS cell change together
  // give one RAT call and then one cell call.
  for (RegisteredNetworkInfoChange change : changes) {
    HVU_LOG(fLogger, 50, "handleRegisteredNetworkInfo_sync: Change Item : %s", asString(change));
    rat = rat || change == kRatChanged;
    dataMode = dataMode || change == kDataModeChanged;
    cell = cell || isCellChange(change);
    // Runs inside the loop, while fNetwork still holds the previous network, so the new one is
    // passed along.
    if (change == kRegStatusChanged) registrationStatusChanged_sync(info);
  }
  // Stored before the handlers below, so that they find the new network and data mode in place.
  fNetwork = info;
  fPolicy.setCurrentDataMode(info.fDataMode);
  if (rat) handleRatChanged_sync(info.fRadioAccessTechnology);
  if (dataMode) handleDataModeChanged_sync(info.fDataMode);
  if (cell) handleCellChanged_sync();
}

void SystemDeterminationManager::handleRatChanged_sync(RadioAccessTechnology rat) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleRatChanged_sync: RAT:%s", asString(rat));
  // The sample is taken before fRegTimeRat is overwritten, so the time up to now is counted while
  // the old RAT is still recorded.
  addRegistrationTimeSample_sync("RAT changed");
  // Must come before the assignment below, which would make the comparison false every time.
  fRegTimeRatChanged = rat != fRegTimeRat;
  fRegTimeRat = rat;
  // A voice call that is not a CS call is an IMS call, as in the TTY evaluation.
  if (fOnVoiceCall && !fOnCSCall) {
    HVU_LOG(fLogger, 20, "Kmd submit RAT change during IMS Call");
    submitNotificationSmsMetric_sync(0, false, rat);
  }
}

void SystemDeterminationManager::handleDataModeChanged_sync(DataMode mode) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "handleDataModeChanged_sync: %s", asString(mode));
  if (isNotificationSmsMode(mode) && fNotificationSmsPending) startHysteresisTimer_sync();
  addRegistrationTimeSample_sync("data mode changed");
}

// ---- Proxies.

void SystemDeterminationManager::handleProxyList_sync(const std::vector<std::string>& proxies, int connectionMask,
                                                      bool onIWLan) {
  assertSynchronized();
  if (!(static_cast<uint32_t>(connectionMask) & kImsConnectionMask)) return;
  HVU_LOG(fLogger, 50, "Count of Proxy address list = %zu", proxies.size());
  for (const std::string& proxy : proxies) HVU_LOG(fLogger, 50, "Proxy = %s", proxy.c_str());
  // The comparison includes the order: the same two addresses swapped count as a new list.
  if (proxies == fPcoProxies) {
    HVU_LOG(fLogger, 50, "Got a Proxy update but list didn't change. No action needed");
    return;
  }
  // Kept even if its use is deferred below, so the update that finally runs takes the newest list.
  // Until then, a repeat of it ends at the comparison above.
  fPcoProxies = proxies;
  // With no registration there is nothing to disturb, and the list is applied at once. Otherwise a
  // call, or a list from the other access, makes it wait.
  if (fPolicy.current().fRegistered) {
    if (fOnVoiceCall) {
      HVU_LOG(fLogger, 50, "Deferring Proxy update due to an active call");
      fPolicy.setProxyDeferredByCall(true);
    }
    if (onIWLan != fPolicy.onIWLan()) {
      fPolicy.setProxyDeferredByContext(true);
      HVU_LOG(fLogger, 50, "Deferring Proxy update due to context mismatch");
    }
    // Tests the stored flags and not just this update's conditions, so a deferral left by an
    // earlier update still holds this one back.
    if (fPolicy.proxyDeferredByCall() || fPolicy.proxyDeferredByContext()) return;
  }
  handleProxyUpdate_sync();
}

void SystemDeterminationManager::handleProxyUpdate_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "Handle proxy update");
  // Down first: the registration that follows uses the new list.
  if (fPolicy.hasBit(kRegMaskProxy)) {
    bit_sync(kRegMaskProxy, false);
    fPolicy.onRegMaskDown();
  }
  const bool isimProxies = !fIsim.files.simProxies.empty() && !imsconfig::ignoreISIM();
  // If neither source has a proxy, the bit stays clear and no registration follows. For example,
  // when a PCO list of one address becomes empty and the ISIM has none, the mask goes down above
  // and isn't raised again.
  if (isimProxies || !fPcoProxies.empty()) {
    bit_sync(kRegMaskProxy, true);
    fPolicy.onRegMaskUp();
  }
}

// ---- The connectivity helpers' callbacks.

void SystemDeterminationManager::handleImsPdpActive(bool overIWLan) {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "%s", overIWLan ? "handleImsPdpActive: Pdp is active on iWLAN" : "handleImsPdpActive: Pdp is active");
  fPolicy.setOnIWLan(overIWLan);
  IMSConnectivityHelperInterface* helper = currentHelper_sync();
  // No helper means no known transport, which the policy receives as nullopt.
  fPolicy.updateTransportType(helper ? std::optional<DataContextType>(helper->getTransportType()) : std::nullopt);
  if (overIWLan && fOnCSCall) {
    HVU_LOG(fLogger, 50, "handleImsPdpActive: On a CS call. Don't initiate register");
    // Only registration is blocked by the CS call: clients are still told of the connection, and
    // the data context bit is still set.
    bit_sync(kRegMaskAllowedWhileOnCSCall, false);
  }
  SDSendImsConnectionChanged(true, overIWLan, fPolicy.transport());
  bit_sync(kRegMaskDataContext, true);
  if (overIWLan) {
    // Over iWLAN the registration isn't started here. handleCountryOfOrigination_sync raises the
    // mask when the answer arrives; on cellular it is raised at once.
    requestCountryOfOrigination_sync();
  } else {
    HVU_LOG(fLogger, 50, "Not in iWLAN mode. Country Of Origination not required (2)");
    fPolicy.onRegMaskUp();
  }
}

void SystemDeterminationManager::handleImsPdpInactive() {
  assertSynchronized();
  // Cleared before the transport is updated and the clients are told, so both already see the
  // connection as off iWLAN.
  fPolicy.setOnIWLan(false);
  IMSConnectivityHelperInterface* helper = currentHelper_sync();
  fPolicy.updateTransportType(helper ? std::optional<DataContextType>(helper->getTransportType()) : std::nullopt);
  SDSendImsConnectionChanged(false, false, fPolicy.transport());
  fPolicy.letShutdownContinue();
  HVU_LOG(fLogger, 50, "Aborting registration threshold timer");
  fThresholdTimer.cancel();
  markNotificationSmsPending_sync(nullptr);
  // The bit falls only after the threshold timer is cancelled, so the timer can't fire for a
  // connection that is gone.
  bit_sync(kRegMaskDataContext, false);
  fPolicy.onRegMaskDown();
  HVU_LOG(fLogger, 50, "handleImsPdpInactive: fCountrySetFlag set from %d to 0", fPolicy.countrySet());
  // The next answer then counts as a change even if the country is the same, because
  // handleCountryOfOrigination_sync also treats a country that was not set as changed. Without
  // this, a new connection in the same country could get no registration from it.
  fPolicy.setCountrySet(false);
  fPolicy.announceWaitingFeatureChange();
}

void SystemDeterminationManager::handleHandover(bool overIWLan, DataMode) {
  assertSynchronized();
  IMSConnectivityHelperInterface* helper = currentHelper_sync();
  const std::optional<DataContextType> transport =
      helper ? std::optional<DataContextType>(helper->getTransportType()) : std::nullopt;
  // Staying on the same access can still change the transport, so that is refreshed, but no client
  // event is sent and no registration is touched.
  if (overIWLan == fPolicy.onIWLan()) {
    HVU_LOG(fLogger, 50, "%s", overIWLan ? "handleHandover: Pdp is already active on iWLAN"
                                         : "handleHandover: Pdp is already active on Cellular");
    fPolicy.updateTransportType(transport);
    return;
  }
  HVU_LOG(fLogger, 50, "%s", overIWLan ? "handleHandover: Pdp is now active on iWLAN"
                                       : "handleHandover: Pdp is now active on Cellular");
  fPolicy.setOnIWLan(overIWLan);
  fPolicy.updateTransportType(transport);
  SDSendImsConnectionChanged(true, overIWLan, fPolicy.transport());
  event::TransportModeChanged(overIWLan);
  // Only the access changes here: the registered flag and services are those last announced,
  // because the handover itself doesn't alter them.
  fRegistrationState.publish({fPolicy.notified().fRegistered, fPolicy.notified().fServiceMask, overIWLan});
  {
    // fLastNotified is guarded by fLock, not by the queue alone. The lock is released before the
    // policy is called again.
    std::lock_guard<std::mutex> held(fLock);
    fLastNotified.fOverWiFi = overIWLan;
  }
  const bool registered = fPolicy.current().fRegistered;
  if (overIWLan) {
    // The waiting list belonged to the other access, which is now the current one. The country is
    // requested as for any move to iWLAN, and the list is applied now unless a call still holds it
    // back.
    if (registered && fPolicy.proxyDeferredByContext()) {
      fPolicy.setProxyDeferredByContext(false);
      requestCountryOfOrigination_sync();
      if (!fPolicy.proxyDeferredByCall()) handleProxyUpdate_sync();
    } else if (!registered && fOnCSCall) {
      HVU_LOG(fLogger, 50, "handleHandover: On a CS call. Don't initiate register");
      bit_sync(kRegMaskAllowedWhileOnCSCall, false);
    } else {
      // The answer decides what follows: an existing registration is renewed over iWLAN, a missing
      // one is started.
      requestCountryOfOrigination_sync();
    }
    return;
  }
  // Cellular needs no country, so the policy acts at once instead of waiting for an answer.
  if (!registered) {
    fPolicy.registerNow();
    return;
  }
  // Read before it is cleared, since the choice below needs the old value. If both deferrals were
  // set, only the one for the access is lifted: the registration is renewed now and the list goes
  // on waiting for the call.
  const bool contextDeferred = fPolicy.proxyDeferredByContext();
  fPolicy.setProxyDeferredByContext(false);
  if (contextDeferred && !fPolicy.proxyDeferredByCall()) {
    handleProxyUpdate_sync();
  } else {
    fPolicy.reRegister();
  }
}

void SystemDeterminationManager::handleImsPref(uint64_t serviceMask, bool fromDeactivation) {
  assertSynchronized();
  const uint64_t old = fPolicy.imsPref();
  HVU_LOG(fLogger, 50, "handleImsPref: serviceMask%s changed from %llu To %llu", fromDeactivation ? " from deactivation" : "",
          static_cast<unsigned long long>(old), static_cast<unsigned long long>(serviceMask));
  // A deactivation that repeats the current mask is no news. The same mask from elsewhere still
  // goes on and prompts the policy again.
  if (fromDeactivation && serviceMask == old) return;
  // Going from no services to some clears the helper's backoff, so that a wait from earlier
  // attempts doesn't hold up the newly wanted services. A change from one non-zero mask to another
  // leaves it running.
  if (old == 0 && serviceMask != 0) {
    if (IMSConnectivityHelperInterface* helper = currentHelper_sync()) helper->clearBackoffTimer();
  }
  fPolicy.setImsPref(serviceMask, false);
  // An empty mask means no service is wanted over IMS, so the registration is taken down instead
  // of renewed.
  if (serviceMask != 0) {
    fPolicy.onRegMaskUp();
  } else {
    fPolicy.initiateImsBringDown(false, false);
  }
}

// ---- Wi-Fi.

void SystemDeterminationManager::handleWifiAvailable_sync(bool available) {
  assertSynchronized();
  if (available == fWifiAvailable) return;
  HVU_LOG(fLogger, 50, "handleWifiAvailable_sync : currently available=%d, new value=%d", fWifiAvailable, available);
  fWifiAvailable = available;
  // Losing Wi-Fi is only recorded here.
  if (!available || !fVoWiFiSupport) return;
  // This variant leaves the country-set flag alone, so a country already confirmed stays valid
  // while the new look-up runs.
  requestCountryOfOriginationIfNeeded_sync();
  // While the country is one where Wi-Fi calling was refused, the attempt is left to the country's
  // answer, which lifts the flag if the country has changed.
  if (!fDisabledCountryFlag) fPolicy.onRegMaskUp();
}

// ---- The state dump.

void SystemDeterminationManager::handleDumpState_sync() {
  assertSynchronized();
  HVU_LOG(fLogger, 50, "initialized=%d currentState=%s", fPolicy.resetNeeded(), fPolicy.current().snapshot().c_str());
  hvu::Singleton<HvLocationBasedCountryDetermination>::instance()->dumpState();
}
