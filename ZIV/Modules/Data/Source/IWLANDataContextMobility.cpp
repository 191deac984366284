// Moving a live tunnel between Wi-Fi and the cellular Internet connection by MOBIKE (with one
// revert and one metric per move), the reactions to losing a transport, and the hand-over hooks
// the data layer asks of the context.
#include <algorithm>
#include <limits>

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

namespace {

// Handed with the timeout below to NthIPSecIKEInitiateMOBIKE, for a first move and for a revert
// alike.
constexpr uint32_t kMobikeRetries = 4;
constexpr uint32_t kMobikeRetryTimeoutMsec = 2500;
// Ours: how long a move to cellular waits for the Internet context before it gives up.
constexpr uint32_t kMobikeInternetWaitMsec = 30000;
// Status reason for a tunnel lost with its cellular transport. The user forbidding iWLan over
// cellular ends the session with the same value.
constexpr int32_t kReasonCellularLost = 511;
// More than a text for logs and metrics: endUnstartedMOBIKE_sync compares the reason with it to
// decide whether the session must go down, so a caller reacting to a lost transport has to pass
// exactly this constant.
constexpr const char* kLostTransportReason = "Lost data transport";
constexpr const char* kRevertReason = "Revert back after MOBIKE failure";

// Good for differences only: a request's startMs and the metric's elapsed time both come from
// here.
int64_t monotonicMs() { return dispatch::Time::now().nanos() / 1000000; }

// "ReasonCode" of a MOBIKE answer; -1 when absent or not a number.
int32_t reasonCodeOf(TsDictionaryRef data) {
  TsTypeRef value = data ? TsDictionaryGetValueForKey(data, "ReasonCode") : nullptr;
  int32_t code = -1;
  if (TsGetTypeID(value) != kTsTypeIDNumber || !TsNumberGetInt32(static_cast<TsNumberRef>(value), &code)) return -1;
  return code;
}

// Turns the lost transport into the reason given to handleIKESessionDown_sync. Whatever is not
// kDataContextBB counts as Wi-Fi.
int32_t lossReason(DataContextType lost) {
  return lost == kDataContextBB ? kReasonCellularLost : kNthIPSecNotifyIKEAppStatusWifiUnavailable;
}

}  // namespace

// On the queue the work is finished when this returns; from elsewhere it is only posted. The
// posted block shares ownership of the fAlive flag, so the flag can still be read when the context
// is gone, and the work, which usually holds a bare `this`, is then skipped.
void TechDataContextImpl::onQueue(std::function<void()> work) {
  if (isSynchronized()) {
    work();
    return;
  }
  executeBlock([alive = fAlive, work = std::move(work)] {
    if (*alive) work();
  });
}

// ---- Whether and how to move -------------------------------------------------------------------

// It only reads, so the data layer asks from its own queue.
bool TechDataContextImpl::isMOBIKEPossibleTo(DataContextType target, bool& possible) {
  // Two answers come back. False means no move can be made; true with `possible` set means it can
  // start now; true with `possible` unset means the tunnel is already on the target.
  // handleTransportationLost_sync depends on telling the last two apart.
  const hvu::StaticLogger l = logger("isMOBIKEPossibleTo");
  possible = false;
  auto settings = activeSettings();
  // Refuses both directions: with iWLan over cellular disallowed, a move back to Wi-Fi is turned
  // down here too.
  if ((settings && settings->hasConnectionType(kDataConnectionInternet)) || !fDriver->isIWLanOverCellularAllowed()) {
    l.log(40, "iWLan over Cell is not supported");
    return false;
  }
  // Asked before the session and status checks, so a tunnel already on the target answers true
  // even when it is not connected.
  if (target == fTransportType) {
    l.log(40, "iWLan tunnel is already on %s, no need to handover.", asString(target));
    return true;
  }
  if (settings && !settings->isSwitchOverSupported()) {
    l.log(40, "switch over is not supported on this context");
    return false;
  }
  if (!fSessionRef) {
    l.log(40, "No active iWLan session to do MOBIKE handover");
    return false;
  }
  if (fStatus != kTechStatusConnected) {
    l.log(40, "context is in %s state, cannot do MOBIKE.", techTunnelStatusString(fStatus));
    return false;
  }
  if (!nethrel::NthIPSecIKEIsMobile(fSessionRef)) {
    l.log(40, "MOBIKE is not supported on this session");
    return false;
  }
  if (target == kDataContextTech) {
    if (!fWiFiAvailable) {
      l.log(40, "No Wifi to MOBIKE handover to %s", asString(target));
      return false;
    }
    possible = true;
    return true;
  }
  if (target == kDataContextBB) {
    // Zero is the one state accepted as available. mOBIKEHandoverTo_sync does not make this check;
    // it asks the driver to activate the Internet context and waits if need be.
    if (fDriver->getInternetConnectionState(kDataProtocolFamilyAny) != 0) {
      l.log(40, "Internet Connection not available to MOBIKE handover to %s", asString(target));
      return false;
    }
    possible = true;
    return true;
  }
  return false;
}

// Off the queue, true says only that the request was posted. On the queue it is the real result:
// the attempt has started or is waiting for the Internet context.
bool TechDataContextImpl::mOBIKEHandoverTo(DataContextType target, const std::string& reason) {
  if (isSynchronized()) return mOBIKEHandoverTo_sync(target, reason);
  executeBlock([this, alive = fAlive, target, reason] {
    if (*alive) mOBIKEHandoverTo_sync(target, reason);
  });
  return true;
}

bool TechDataContextImpl::mOBIKEHandoverTo_sync(DataContextType target, const std::string& reason) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("mOBIKEHandoverTo");
  if (fStatus != kTechStatusConnected) {
    l.log(40, "context is not in %s state, cannot do MOBIKE.", techTunnelStatusString(kTechStatusConnected));
    return false;
  }
  if (target == fTransportType) {
    l.log(40, "iWLan tunnel is already on %s, no need to handover.", asString(target));
    return false;
  }
  // Set before the Internet context is asked for. Reasserting makes a second request fail the
  // status check above, and makes handleInternetDeactivated_sync leave fWaitingForInternet alone.
  setStatus_sync(kTechStatusReasserting);
  if (target == kDataContextBB) {
    // True means the context is still to come and the move must wait; false falls through to start
    // the move at once.
    fWaitingForInternet = fDriver->activateInternetContextForIWLan();
    if (fWaitingForInternet) {
      // Carries the reason across the wait. The timer and continueMOBIKEToInternet_sync both read
      // it back, so a move begun for a lost transport is still recognised as one if it never
      // starts.
      fActivationReason = reason;
      // An Internet context that never comes would hold the tunnel in Reasserting for good.
      createTimer("Internet wait timer", fInternetWaitTimer, kMobikeInternetWaitMsec, [this] {
        // Deleting the timer destroys this handler: nothing of it is used afterwards.
        TechDataContextImpl* self = this;
        self->deleteTimer(self->fInternetWaitTimer);
        // The wait may already be over when the timer fires, or the tunnel may have left
        // Reasserting; then there is no attempt to end.
        if (!self->fWaitingForInternet || self->fStatus != kTechStatusReasserting) return;
        self->fWaitingForInternet = false;
        self->logger("mOBIKEHandoverTo").log(40, "Internet context did not come up, end the MOBIKE handover");
        self->endUnstartedMOBIKE_sync(self->fActivationReason);
      }, 0);
      return true;
    }
  }
  // Only kNotAsked needs the status put back. After kRefused, startMOBIKE_sync has already taken
  // the session down, and restoring Connected would contradict that.
  switch (startMOBIKE_sync(target, reason, false)) {
    case MobikeStart::kStarted:
      return true;
    case MobikeStart::kNotAsked:
      endUnstartedMOBIKE_sync(reason);
      return false;
    case MobikeStart::kRefused:
      return false;
  }
  return false;
}

void TechDataContextImpl::continueMOBIKEToInternet_sync() {
  assertSynchronized();
  // A copy, so that the start and the clean-up see the same reason even if the member is assigned
  // in between.
  const std::string reason = fActivationReason;
  if (startMOBIKE_sync(kDataContextBB, reason, false) == MobikeStart::kNotAsked) endUnstartedMOBIKE_sync(reason);
}

bool TechDataContextImpl::startMOBIKEHandoverTo_sync(DataContextType target, const std::string& reason,
                                                     bool noMetric) {
  assertSynchronized();
  // Folds kNotAsked and kRefused into false. Unlike mOBIKEHandoverTo_sync, it leaves the status as
  // it is when nothing was asked.
  return startMOBIKE_sync(target, reason, noMetric) == MobikeStart::kStarted;
}

// The result tells the caller what is left to do. kNotAsked: nothing was changed, so the caller
// cleans up. kStarted: the answer arrives later in the handler below. kRefused: the failure has
// been reported and the session taken down.
TechDataContextImpl::MobikeStart TechDataContextImpl::startMOBIKE_sync(DataContextType target,
                                                                        const std::string& reason, bool noMetric) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("startMOBIKEHandoverTo");
  if (!fSessionRef) {
    l.log(40, "No active iWLan session to do MOBIKE handover to %s", asString(target));
    return MobikeStart::kNotAsked;
  }
  const std::string outgoing = outgoingInterfaceFor(target);
  if (outgoing.empty()) {
    l.log(40, "Cannot find outgoing interface for %s", asString(target));
    return MobikeStart::kNotAsked;
  }
  MobikeRequest request;
  request.target = target;
  request.reason = reason;
  // Remembered now because handleMOBIKEDone_sync overwrites fTransportType on success, before the
  // metric is submitted.
  request.before = fTransportType;
  request.startMs = monotonicMs();
  request.noMetric = noMetric;
  // Sampled at the start of the move, not when it is answered. Without a data service the metric
  // gets the defaults, no call and -1.
  if (DataServiceInterface* data = getDataServiceInterface()) {
    request.callActive = data->isCallActive();
    request.basebandValue = data->getBasebandDriverValue();
  }
  l.log(40, "Starting MOBIKE handover to %s", asString(target));
  const int32_t code = nethrel::NthIPSecIKEInitiateMOBIKE(
      fSessionRef, outgoing, 0, kMobikeRetries, kMobikeRetryTimeoutMsec, 0, getQueue(),
      [this, alive = fAlive, request](bool success, TsDictionaryRef data) {
        // The answer comes on the context's queue, perhaps after the context is gone, so this
        // check must precede every use of `this`.
        if (!*alive) return;
        std::string failure;
        if (!success) {
          logger("startMOBIKEHandoverTo")
              .log(40, "MOBIKE handover response data: %s", data ? TsDescription(data).c_str() : "(null)");
          failure = ikeStatusReasonString(reasonCodeOf(data));
        }
        // On failure this may already start the revert. The metric below still describes this
        // attempt, since `request` is the handler's own copy.
        handleMOBIKEDone_sync(success, request.target);
        if (!request.noMetric) submitMOBIKEHandoverMetric(request, success, failure);
      });
  // Zero means only that the session accepted the request; success or failure is known when the
  // handler runs.
  if (code == 0) return MobikeStart::kStarted;
  l.log(40, "NthIPSecIKEInitiateMOBIKE to %s failed, session got disconnected.", asString(target));
  if (!noMetric) submitMOBIKEHandoverMetric(request, false, ikeStatusReasonString(code));
  handleIKESessionDown_sync(fStatus, code);
  return MobikeStart::kRefused;
}

void TechDataContextImpl::endUnstartedMOBIKE_sync(const std::string& reason) {
  assertSynchronized();
  logger("mOBIKEHandoverTo").log(40, "MOBIKE handover to the other transport did not start, stay on %s",
                                 asString(fTransportType));
  // Connected is restored before a lost transport is dealt with, so that handleIKESessionDown_sync
  // below gets the restored status as the previous one, not the passing Reasserting.
  setStatus_sync(kTechStatusConnected);
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextMOBIKEDone(0);
  // The tunnel never moved, so fTransportType still names the lost transport. Example: Wi-Fi is
  // lost and the move to cellular cannot start; fTransportType is kDataContextTech and the reason
  // becomes Wi-Fi unavailable.
  if (reason == kLostTransportReason) handleIKESessionDown_sync(fStatus, lossReason(fTransportType));
}

void TechDataContextImpl::handleMOBIKEDone_sync(bool success, DataContextType target) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleMOBIKEDone");
  if (success) {
    // A move leaves fTransportType untouched until it succeeds, so an answer for the current
    // transport belongs to a revert.
    if (target == fTransportType) {
      l.log(40, "Recovered from MOBIKE failure, back to %s now", asString(target));
    } else {
      l.log(40, "MOBIKE handover from %s to %s succeeded.", asString(fTransportType), asString(target));
      fTransportType = target;
      const std::string outgoing = outgoingInterfaceFor(target);
      // The virtual interface has to follow the tunnel to its new outgoing interface. A failure
      // here is only logged, and the move still counts as done.
      if (outgoing.empty())
        l.log(40, "Cannot find outgoing interface for %s", asString(target));
      else if (!nethrel::NthVirtualInterfaceSetDelegateInterface(fIPSecInterface, outgoing))
        l.log(40, "NthVirtualInterfaceSetDelegateInterface failed");
    }
    // A successful revert reports 1 as well. Example: Wi-Fi to cellular fails and the settings get
    // 0; the revert to Wi-Fi succeeds and they get 1.
    if (fActiveDataSettings) fActiveDataSettings->handleDataContextMOBIKEDone(1);
    fCollocation->postPdpContextStateChangeNotification(std::string("MOBIKE handover to ") + asString(target), false,
                                                        false);
    return;
  }
  // This ends the chain after one revert. Example: on Wi-Fi, a move to cellular fails, so a revert
  // to Wi-Fi is started; if that fails too, its target equals fTransportType and the session goes
  // down instead of trying again.
  if (target == fTransportType) {
    l.log(40, "Trying to revert back to %s from MOBIKE failure, but still failed, disconnect", asString(target));
    handleIKESessionDown_sync(fStatus, kNthIPSecNotifyIKEAppStatusSetupFailure);
    return;
  }
  l.log(40, "MOBIKE handover from %s to %s failed, MOBIKE back to %s.", asString(fTransportType), asString(target),
        asString(fTransportType));
  if (fActiveDataSettings) fActiveDataSettings->handleDataContextMOBIKEDone(0);
  // A revert that cannot even start is a failed revert.
  if (startMOBIKE_sync(fTransportType, kRevertReason, true) == MobikeStart::kNotAsked) {
    // kRefused needs nothing here, because startMOBIKE_sync has already brought the session down
    // in that case.
    l.log(40, "Trying to revert back to %s from MOBIKE failure, but still failed, disconnect",
          asString(fTransportType));
    handleIKESessionDown_sync(fStatus, kNthIPSecNotifyIKEAppStatusSetupFailure);
  }
}

void TechDataContextImpl::submitMOBIKEHandoverMetric(const MobikeRequest& request, bool success,
                                                     const std::string& failure) {
  auto submitter = kmd::metrics::getMetricsSubmitter();
  if (!submitter) return;
  const int64_t elapsed = std::max<int64_t>(0, monotonicMs() - request.startMs);
  // The record's duration is a 32-bit field.
  const int duration = static_cast<int>(std::min<int64_t>(elapsed, std::numeric_limits<int32_t>::max()));
  // The id and the logger name are read here and captured by value, so the block does not read
  // them from the context on the submitter's queue.
  const int index = getContextId();
  const std::string name = fLoggerName + ":submitMOBIKEHandoverMetric";
  submitter->getQueue()->async([=] {
    // The unset baseband value, 4294967295 as unsigned, reaches the record as -1.
    kmd::metrics::submitMobikeResult(index, request.reason, static_cast<int>(request.before),
                                     static_cast<int>(request.target), success ? 1 : 0, failure, duration,
                                     request.callActive, static_cast<int>(request.basebandValue));
    makeLogger(name).log(40, "Mobike handover result metric submitted. success: %d", success ? 1 : 0);
  });
}

// ---- Losing a transport ------------------------------------------------------------------------

void TechDataContextImpl::handleTransportationLost_sync(DataContextType lost) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleTransportationLost");
  l.log(40, "Lost data transport on %s", asString(lost));
  const DataContextType other = lost == kDataContextBB ? kDataContextTech : kDataContextBB;
  auto settings = activeSettings();
  bool possible = false;
  // Moving is tried only for a connected tunnel with settings whose observers have none for
  // cellular; otherwise the session goes down below. Example: Wi-Fi is lost while the tunnel is on
  // cellular. `other` is then cellular, the call returns true with `possible` false, and the
  // tunnel is left alone.
  if (fStatus == kTechStatusConnected && settings && !settings->observersHaveDataSettings(kDataContextBB) &&
      isMOBIKEPossibleTo(other, possible)) {
    if (possible)
      mOBIKEHandoverTo_sync(other, kLostTransportReason);
    else
      l.log(40, "Lost data transport on %s, but already on transport type %s.", asString(lost),
            asString(fTransportType));
    return;
  }
  handleIKESessionDown_sync(fStatus, lossReason(lost));
}

void TechDataContextImpl::handleInternetDeactivated() {
  onQueue([this] { handleInternetDeactivated_sync(); });
}

void TechDataContextImpl::handleInternetDeactivated_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleInternetDeactivated");
  // A move to cellular keeps waiting: its timer bounds the wait.
  if (fStatus != kTechStatusReasserting) fWaitingForInternet = false;
  // A tunnel waiting to move to cellular is still on Wi-Fi, so it leaves here with its wait
  // intact.
  if (fTransportType == kDataContextTech) {
    l.log(40, "Not over Cellular, ignore Internet deactivated event.");
    return;
  }
  // Connecting is passed on too, but handleTransportationLost_sync moves only a connected tunnel,
  // so a connecting one goes down with kReasonCellularLost.
  if (fStatus == kTechStatusConnecting || fStatus == kTechStatusConnected) {
    l.log(40, "Internet Context down");
    handleTransportationLost_sync(kDataContextBB);
  } else if (fStatus == kTechStatusReasserting) {
    l.log(40, "in process of MOBIKE handover, ignore Internet deactivated event.");
  }
}

void TechDataContextImpl::handleUserAllowsIWLanOverCellularChanged(bool allowed) {
  onQueue([this, allowed] { handleUserAllowsIWLanOverCellularChanged_sync(allowed); });
}

void TechDataContextImpl::handleUserAllowsIWLanOverCellularChanged_sync(bool allowed) {
  assertSynchronized();
  if (allowed) return;
  const hvu::StaticLogger l = logger("handleUserAllowsIWLanOverCellularChanged");
  auto settings = activeSettings();
  if (fTransportType == kDataContextTech) {
    l.log(40, "Not over cellular, ignore iWLan disallowed over cellular data event");
  } else if (!settings || !settings->hasConnectionType(kDataConnectionIM)) {
    l.log(40, "Not for IMS, ignore iWLan disallowed over cellular data event");
  } else if (!fSessionRef) {
    l.log(40, "No active iWLan session, ignore iWLan disallowed over cellular data event");
  } else if (fStatus == kTechStatusConnecting || fStatus == kTechStatusConnected ||
             fStatus == kTechStatusReasserting) {
    l.log(40, "User disallows iWLan over cellular data");
    // The session ends without trying Wi-Fi first.
    handleIKESessionDown_sync(fStatus, kReasonCellularLost);
  }
}

// ---- Hand-over to another context --------------------------------------------------------------

bool TechDataContextImpl::handoverFlagSet(DataProtocolFamily family) const {
  switch (family) {
    case kDataProtocolFamilyIPv4:
      return fIsActivatedV4;
    case kDataProtocolFamilyIPv6:
      return fIsActivatedV6;
    case kDataProtocolFamilyAny:
    case kDataProtocolFamilyIPv4v6:
      // For a combined family one active half is enough.
      return fIsActivatedV4 || fIsActivatedV6;
    default:
      return false;
  }
}

bool TechDataContextImpl::handOverToOther(DataProtocolFamily family, bool withConflict) {
  onQueue([this, family, withConflict] { handOverToOther_sync(family, withConflict); });
  return true;
}

bool TechDataContextImpl::handOverToOther_sync(DataProtocolFamily family, bool withConflict) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handOverToOther");
  l.log(40, "Handover is done on %s%s", asString(family), withConflict ? " with conflict" : "");
  // A family that is not active has nothing to hand over, and that counts as done.
  if (!handoverFlagSet(family)) return true;
  // Without a tear-down waiting on the hand-over, only the policies go and the base class does the
  // rest; the session is not invalidated here. Otherwise the held-back deactivation is finished
  // below.
  if (!fInDisconnectingHandover) {
    removeFirstChildSAPolicies_sync();
    DataContext::handOverToOther(family, withConflict);
    return true;
  }
  invalidateSession_sync(true);
  // The flags follow the connected families, not the `family` argument: with both bits set, a
  // hand-over of IPv4 clears IPv6 too. They are lowered before the deactivation is reported.
  if (fIPFamilyConnected & kDataProtocolFamilyIPv4) fIsActivatedV4 = false;
  if (fIPFamilyConnected & kDataProtocolFamilyIPv6) fIsActivatedV6 = false;
  l.log(40, "Finish the deactivation on %s", asString(family));
  handleDataContextIPDeactivated_sync();
  if (withConflict) fCollocation->postPdpContextStateChangeNotification("context switch over", false, true);
  // Comes last, so the low-power check sees the context after its deactivation.
  shouldDoneLowPower_sync();
  return true;
}

bool TechDataContextImpl::handOverToOtherFailed(DataProtocolFamily family) {
  onQueue([this, family] { handOverToOtherFailed_sync(family); });
  return true;
}

bool TechDataContextImpl::handOverToOtherFailed_sync(DataProtocolFamily family) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handOverToOtherFailed");
  l.log(40, "Handover to BB Context failed on %s", asString(family));
  // A failed hand-over matters only when a tear-down was waiting for it; otherwise the tunnel
  // simply stays up.
  if (!handoverFlagSet(family) || !fInDisconnectingHandover) return true;
  // In low power the session is kept for now, so that the service can de-register. Outside it, the
  // waiting tear-down goes ahead despite the failure.
  if (fInHandlingLowPower) {
    l.log(40, "Handover failed, tell SD to de-register");
    event::controlServiceOnLowPowerModeTransistion(true);
    return true;
  }
  invalidateSession_sync(true);
  l.log(40, "Finish the deactivation on %s", asString(family));
  handleDataContextIPDeactivated_sync();
  return true;
}

uint32_t TechDataContextImpl::getContextPriority() {
  // Wi-Fi comes before any preference: a context forced to this type still gets 1 without Wi-Fi.
  // With it, the result is 10, 11 when the type is preferred and 12 when it is forced.
  if (!fWiFiAvailable) return 1;
  auto settings = activeSettings();
  bool forced = false;
  if (settings && settings->getContextTypePreference(&forced) == kDataContextTech) {
    logger("getContextPriority").log(40, "Same as %s link type, high priority", forced ? "forced" : "preferred");
    return forced ? 12 : 11;
  }
  return 10;
}

bool TechDataContextImpl::shouldHandoverBePended() {
  const hvu::StaticLogger l = logger("shouldHandoverBePended");
  if (getContextState(kDataProtocolFamilyIPv4v6) == kDataContextStateActivating) {
    l.log(40, "Can't handover while in kDataContextStateActivating");
    return true;
  }
  if (isTransitionalState()) {
    l.log(40, "Can't handover while in transitional state");
    return true;
  }
  return false;
}

bool TechDataContextImpl::isTransitionalState() {
  // The timer pointer itself is the flag, so whatever ends the IPv6 configuration must also clear
  // it, or shouldHandoverBePended keeps holding hand-overs back.
  const bool pending = fIPv6ConfigTimer != nullptr;
  logger("isTransitionalState").log(40, "IPv6 configuration %s", pending ? "pending" : "not pending");
  return pending;
}
