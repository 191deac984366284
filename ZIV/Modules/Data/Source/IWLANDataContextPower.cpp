// What the platform around the tunnel tells the context: Wi-Fi and its interfaces coming and
// going, low power without Wake-on-Wi-Fi, the iWLAN policy, data-transfer failures, suspension;
// the dead-peer-detection probe timed by the keep-alive scheduler; and the state dump.
#include <algorithm>

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationInterface.h"
#include "ZIV/Modules/Data/Includes/DataSettings.h"
#include "ZIV/Modules/Data/Includes/TechDataDriverInterface.h"
#include "ZIV/Modules/Data/Includes/TechKeepAliveInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Modules/Data/Source/IWLANDataContext.h"

namespace {

constexpr uint32_t kDefaultKeepAliveRetries = 4;
constexpr uint32_t kDefaultKeepAliveTimeoutMsec = 5000;

// A non-negative whole number of the carrier's tech settings, else the default.
uint32_t carrierNumber(TsDictionaryRef settings, const char* key, uint32_t fallback) {
  TsTypeRef value = settings ? TsDictionaryGetValueForKey(settings, key) : nullptr;
  int64_t n = 0;
  // The value is read as 64 bits so that the range test sees the carrier's real number: 5000
  // passes, while -1 or 4294967296 gives the fallback instead of wrapping round in the cast. Zero
  // is accepted and not replaced by the default.
  if (TsGetTypeID(value) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(value), &n) || n < 0 ||
      n > UINT32_MAX)
    return fallback;
  return static_cast<uint32_t>(n);
}

// Statuses with a tunnel, finished or in the making, that low power or a policy ban has to bring
// down. Reasserting counts as live here, whereas handleWifiAvailable_sync leaves that status
// alone.
bool isLive(uint32_t status) {
  return status == kTechStatusConnecting || status == kTechStatusConnected || status == kTechStatusReasserting;
}

// Null when there is no data service. The callers test the result, and without a controller a
// probe still runs but does not adapt the interval.
std::shared_ptr<TechKeepAliveInterface> keepAliveController() {
  DataServiceInterface* data = getDataServiceInterface();
  return data ? data->getTechKeepAliveController() : nullptr;
}

}  // namespace

// ---- Wi-Fi ---------------------------------------------------------------------------------------

void TechDataContextImpl::handleWifiAvailable(bool available, const std::vector<std::string>& interfaces) {
  // The list is captured by value because the work may run after the caller's vector is gone.
  onQueue([this, available, interfaces] { handleWifiAvailable_sync(available, interfaces); });
}

void TechDataContextImpl::handleWifiAvailable_sync(bool available, const std::vector<std::string>& interfaces) {
  assertSynchronized();
  const hvu::StaticLogger l = logger("handleWifiAvailable");
  // Both fields are stored before the early returns, so they hold the latest report even when the
  // context is not on Wi-Fi or is in a handover. fActiveInterfaceName is left as it was in those
  // cases.
  fWiFiAvailable = available;
  fActiveInterfaces = interfaces;
  if (fTransportType != kDataContextTech) {
    l.log(40, "Not over wifi, ignore wifi changed to %s.", boolToString(available));
    return;
  }
  if (fStatus == kTechStatusReasserting) {
    l.log(40, "in process of MOBIKE handover, ignore wifi changed to %s.", boolToString(available));
    return;
  }
  if ((fStatus == kTechStatusConnecting || fStatus == kTechStatusConnected) && !available) {
    l.log(40, "wifi is gone");
    handleTransportationLost_sync(kDataContextTech);
    fActiveInterfaceName.clear();
  } else if (!fActiveInterfaceName.empty()) {
    // With en0 in use and a new list holding just en1, the transport is reported lost if a session
    // is up, the name is cleared, and the last line of the method picks en1.
    const std::string name = fActiveInterfaceName;
    l.log(40, "Looking for %s in updated interface list", name.c_str());
    if (std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end()) {
      l.log(40, "Interface %s is still present in updated interface list", name.c_str());
    } else {
      if (fSessionRef && (fStatus == kTechStatusConnecting || fStatus == kTechStatusConnected)) {
        l.log(40, "interface %s is gone, treat it as network down", name.c_str());
        handleTransportationLost_sync(kDataContextTech);
      }
      l.log(40, "Interface %s is gone, clear fActiveInterfaceName", name.c_str());
      fActiveInterfaceName.clear();
    }
  }
  // A name that is still listed is kept even if it is no longer first, so a reordered list does
  // not change the interface. An empty list leaves the name empty.
  if (fActiveInterfaceName.empty() && !fActiveInterfaces.empty()) fActiveInterfaceName = fActiveInterfaces.front();
}

// ---- Low power -------------------------------------------------------------------------------------

// The driver asks on its own queue, which this context's queue targets, and needs the answer at
// once: the tear-down itself is queued so that the answer comes first.
int32_t TechDataContextImpl::handleEnterLowPower() {
  // The answer is 1 while a low-power tear-down is pending, even for a call that does not itself
  // qualify. shouldDoneLowPower_sync later reports the end to the driver and clears the flag.
  auto settings = activeSettings();
  if (!settings || !settings->hasConnectionType(kDataConnectionIM) || !fSessionRef ||
      fTransportType != kDataContextTech)
    return fInHandlingLowPower ? 1 : 0;
  if (!fDriver->isWoWSupported() && isLive(fStatus)) {
    logger("handleEnterLowPower").log(40, "WoW is not supported, treat low power mode as network disconnected");
    // Set before the block is queued, because the return value is read from it and the tear-down
    // has not run by then.
    fInHandlingLowPower = true;
    // The alive flag is copied into the block and tested first, since the context may be destroyed
    // before the block runs. fStatus is read when the block runs, not when the driver asked.
    executeBlock([this, alive = fAlive] {
      if (*alive) handleIKESessionDown_sync(fStatus, kNthIPSecNotifyIKEAppStatusSleepWithNoWoW);
    });
  }
  return fInHandlingLowPower ? 1 : 0;
}

void TechDataContextImpl::handleExitLowPower() {
  onQueue([this] { handleExitLowPower_sync(); });
}

void TechDataContextImpl::handleExitLowPower_sync() {
  assertSynchronized();
  auto settings = activeSettings();
  if (settings && settings->hasConnectionType(kDataConnectionIM)) {
    logger("handleExitLowPower").log(40, "notifify SD to exit low power mode");
    event::controlServiceOnLowPowerModeTransistion(false);
  }
  // Sent for contexts without the IM connection type as well, to find out whether the peer still
  // answers. False marks the probe as unscheduled, so a success does not lengthen the keep-alive
  // interval.
  sendKeepAlive_sync(false);
}

void TechDataContextImpl::shouldDoneLowPower_sync() {
  assertSynchronized();
  // Does nothing unless a low-power tear-down was started, so lowPowerDone is sent at most once
  // for each time the flag is set.
  if (!fInHandlingLowPower) return;
  logger("shouldDoneLowPower").log(40, "Low Power tasks done");
  fDriver->lowPowerDone(getContextId());
  fInHandlingLowPower = false;
}

// ---- Keep-alive ------------------------------------------------------------------------------------

void TechDataContextImpl::sendKeepAlive(bool scheduled) {
  onQueue([this, scheduled] { sendKeepAlive_sync(scheduled); });
}

void TechDataContextImpl::sendKeepAlive_sync(bool scheduled) {
  assertSynchronized();
  // A probe needs a finished tunnel. A call while connecting or reasserting, or without a session,
  // is dropped and not put off.
  if (fStatus != kTechStatusConnected || !fSessionRef) return;
  const hvu::StaticLogger l = logger("sendKeepAlive");
  auto carrier = hvu::ts::TsSharedRef<TsDictionaryRef>::adopt(copyCarrierTechSettings());
  const uint32_t retries = carrierNumber(carrier.get(), "PCKeepAliveMaxRetries", kDefaultKeepAliveRetries);
  const uint32_t timeout =
      carrierNumber(carrier.get(), "PCKeepAliveRetryTimeoutMilliSeconds", kDefaultKeepAliveTimeoutMsec);
  // Marks an unanswered probe. It is cleared below if the send fails, so that later silence is not
  // counted against a probe that was not sent.
  fWaitingForKeepAliveReponse = true;
  l.log(40, "sending keep alive\n.");
  const bool sent = nethrel::NthIPSecIKESendDPD(
      fSessionRef, retries, timeout, 0, getQueue(), [this, alive = fAlive, scheduled](bool success) {
        if (!*alive) return;
        auto keepAlive = keepAliveController();
        // An answered scheduled probe shows that the present interval is short enough, so it may
        // grow. An unscheduled one comes at some other moment and proves nothing about the
        // interval, but a failed probe of either kind can shorten it.
        if (success && scheduled) {
          if (keepAlive) keepAlive->growKeepAliveInterval(getContextId());
        } else if (!success && fWaitingForKeepAliveReponse) {
          // Unless the session's "disconnected" for the same silence told it first.
          if (keepAlive) keepAlive->shrinkKeepAliveInterval(getContextId());
        }
        fWaitingForKeepAliveReponse = false;
      });
  if (!sent) {
    l.log(40, "NthIPSecIKESendDPD failed");
    fWaitingForKeepAliveReponse = false;
  }
}

void TechDataContextImpl::processDataTransferFailure() {
  onQueue([this] {
    // The base class is called inside the block so that both steps run in order on the context's
    // queue. The probe then asks the peer whether the tunnel still works.
    DataContext::processDataTransferFailure();
    sendKeepAlive_sync(false);
  });
}

// ---- Policy ----------------------------------------------------------------------------------------

void TechDataContextImpl::iWLanPolicyChanged(uint32_t typeMask, bool allowed) {
  onQueue([this, typeMask, allowed] { iWLanPolicyChanged_sync(typeMask, allowed); });
}

void TechDataContextImpl::iWLanPolicyChanged_sync(uint32_t typeMask, bool allowed) {
  assertSynchronized();
  if (allowed) return;
  // The mask has to share a bit with this context's connections: a typeMask of 0x6 hits a context
  // with 0x2 but not one with 0x1.
  if ((typeMask & getConnectionMask()) == 0 || !fSessionRef || !isLive(fStatus)) return;
  logger("iWLanPolicyChanged").log(40, "iWLan policy changed to not allowed, treat it as network disconnected");
  handleIKESessionDown_sync(fStatus, kNthIPSecNotifyIKEAppStatusPolicyNotAllowed);
}

// ---- Suspend and resume ----------------------------------------------------------------------------

void TechDataContextImpl::suspendDataContext() {
  onQueue([this] { suspendDataContext_sync(); });
}

void TechDataContextImpl::suspendDataContext_sync() {
  assertSynchronized();
  logger("suspendDataContext").log(40, "in %s", techTunnelStatusString(fStatus));
  if (fStatus != kTechStatusConnected && fStatus != kTechStatusReasserting) return;
  // Suspension goes by the families that are connected, while resumption goes by those requested.
  // The session is not torn down here.
  for (DataProtocolFamily f : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6})
    if (fIPFamilyConnected & f) fCollocation->handleDataContextIPOffline(f, *this);
  fCollocation->postPdpContextStateChangeNotification("iwlan suspend", false, false);
}

void TechDataContextImpl::resumeDataContext() {
  onQueue([this] { resumeDataContext_sync(); });
}

void TechDataContextImpl::resumeDataContext_sync() {
  assertSynchronized();
  const hvu::StaticLogger l = logger("resumeDataContext");
  l.log(40, "for %s", asString(static_cast<DataProtocolFamily>(fIPFamilyRequested)));
  for (DataProtocolFamily f : {kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv6}) {
    if (!(fIPFamilyRequested & f)) continue;
    const ZIVError error = fCollocation->bringOnlineOnResume(f, *this);
    if (error == kNoError) continue;
    l.log(40, "Error bringing interface online for %s err %s(%d)", asString(f), ZIVErrorString(error),
          static_cast<int>(error));
    // One family's failure gives up the whole context: if IPv4 came online and IPv6 fails, both
    // are deactivated. The return keeps the loop from bringing up another family afterwards.
    deactivateDataContext_sync(kDataProtocolFamilyAny,
                               DataContextDeactivateReason::kDataContextDeactivateRequestedByOtherSettings, "Wendmire");
    return;
  }
}

// ---- State dump ------------------------------------------------------------------------------------

void TechDataContextImpl::dump() {
  DataContext::dump();
  hvu::StaticLogger out = makeNamedLogger("DATA:");
  out.log(40, "%s", (std::string("\tfStatus=") + techTunnelStatusString(fStatus)).c_str());
  out.log(40, "%s", (std::string("\tfInDNSResolving=") + boolToString(fInDNSResolving)).c_str());
  auto addresses = [&](const char* v, const IPAddress& address, const IPAddress& mask, const IPAddress (&dns)[2]) {
    const std::string line = std::string("\tfIP") + v + "Address=" + address.toString() + ", fIP" + v +
                             "NetMask=" + mask.toString() + ", fIP" + v + "Dns[0]=" + dns[0].toString() + ", fIP" +
                             v + "Dns[1]=" + dns[1].toString();
    out.log(40, "%s", line.c_str());
  };
  addresses("V4", fIPV4Address, fIPV4NetMask, fIPV4Dns);
  addresses("V6", fIPV6Address, fIPV6NetMask, fIPV6Dns);
  out.log(40, "%s",
          (std::string("\tfWiFiAvailable=") + boolToString(fWiFiAvailable) +
           ", fWaitingForKeepAliveReponse=" + boolToString(fWaitingForKeepAliveReponse) +
           ", fInDisconnectingHandover=" + boolToString(fInDisconnectingHandover) +
           ", fInHandlingLowPower=" + boolToString(fInHandlingLowPower))
              .c_str());
  std::string names;
  for (const auto& name : fActiveInterfaces) names += (names.empty() ? "" : ",") + name;
  out.log(40, "%s", ("\tfActiveInterfaceName=" + fActiveInterfaceName + ", fActiveInterfaces={" + names + "}").c_str());
}
