// Bringing a collocation's interface online, and what follows when a context loses its address,
// fails to activate or is disconnected by the network.
#include <algorithm>
#include <string>
#include <vector>

#include "Source/Events/DataPathEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataCollocationCommon.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {

// Decides what happens to the shared interface when an observer of the collocation gets, loses or
// fails to get an address. bringInterfaceOnline compares a new address with those of the active
// peers, then either keeps the interface and moves the active mark, or sets the interface up for
// the new observer. A lost address takes the interface down only when no observer remains active
// for that family. A failed activation is reported to the peers still active, and a network
// disconnect may start activation on a peer through switchOverTo. All paths rely on the registered
// observer list and the activation flags, so the point at which a flag changes matters.
constexpr int32_t kHandoverConflictError = 506;
// A mask with this single bit set. It is compared for equality later, so a second connection type
// in the mask makes the test fail.
constexpr uint32_t kModemAuthenticationOnlyMask = 1u << kDataConnectionWirelessModemAuthentication;

const char* name(const std::string& text) { return text.c_str(); }

// IPv4 addresses match only when equal; IPv6 ones when in the same network (family, prefix
// length and the bits under it). Other families never match.
bool sameAddress(DataCollocationObserver& a, DataCollocationObserver& b, DataProtocolFamily family) {
  switch (family) {
    case kDataProtocolFamilyIPv4:
      return a.getIPAddress(family) == b.getIPAddress(family);
    case kDataProtocolFamilyIPv6:
      return a.getIPAddress(family).sameNetwork(b.getIPAddress(family));
    default:
      return false;
  }
}

// How a new address relates to those of the active peers. kNone means no active peer was compared,
// kSameAddress that the interface can stay up, kConflict that it must be taken down and brought up
// again.
enum class Outcome { kNone, kSameAddress, kConflict };

// Compares pointers, so an observer with the same name or settings does not pass for a registered
// one.
bool isRegistered(const std::vector<DataCollocationObserver*>& observers, const DataCollocationObserver& observer) {
  return std::find(observers.begin(), observers.end(), &observer) != observers.end();
}

}  // namespace

ZIVError DataCollocationCommon::bringOnline(DataProtocolFamily family, DataCollocationObserver& observer) {
  return bringInterfaceOnline(family, observer, false);
}

// The resume flag is only passed on to goOnline; address comparison, handover and metrics are the
// same as in bringOnline.
ZIVError DataCollocationCommon::bringOnlineOnResume(DataProtocolFamily family, DataCollocationObserver& observer) {
  return bringInterfaceOnline(family, observer, true);
}

ZIVError DataCollocationCommon::bringInterfaceOnline(DataProtocolFamily family, DataCollocationObserver& observer,
                                                     bool resume) {
  hvu::StaticLogger log = logger("bringOnline");
  const std::string observerName = observer.getName();
  const char* familyName = asString(family);
  if (!isRegistered(fDataCollocationObservers, observer)) {
    HVU_LOG(log, 40, "%s is not registered with us %s", name(observerName), familyName);
    ZIV_ASSERT_MSG(fLoggerName.c_str(), false, "We can not have unregistered observers");
  }
  // Drops the mark of an earlier lost assertion; left set, it could let a later
  // dataCollocationAssertionUpdate tear down contexts that ask for that.
  fAssertionGone = false;
  if (isObserverActive(observer, family)) {
    HVU_LOG(log, 40, "%s trying to activate while already activated %s", name(observerName), familyName);
    return kCommandCannotBeActioned;
  }
  updateInterfaceRank();

  Outcome outcome = Outcome::kNone;
  bool dnsChanged = false;
  // A family above the combined value skips the comparison, so the outcome stays kNone and no peer
  // is handed over.
  if (family <= kDataProtocolFamilyIPv4v6) {
    DataCollocationObserver* ipConflict = nullptr;  // the first observer found in conflict
    auto SameIPAddress = [&](DataCollocationObserver* other) { return sameAddress(*other, observer, family); };
    for (DataCollocationObserver* other : fDataCollocationObservers) {
      if (other == &observer || !isObserverActive(*other, family)) continue;
      if (!SameIPAddress(other)) {
        HVU_LOG(log, 40, "%s %s / %s %s, %s - conflict", name(other->getName()),
                name(other->getIPAddress(family).toString()), name(observerName),
                name(observer.getIPAddress(family).toString()), familyName);
        // Only the first conflicting peer is kept; the assertion below needs it.
        if (!ipConflict) ipConflict = other;
        outcome = Outcome::kConflict;
        continue;
      }
      HVU_LOG(log, 40, "no need to bring online for %s, already online with same IP address for %s on %s",
              name(observerName), name(other->getName()), familyName);
      // This peer has the observer's address. Had an earlier active peer a different one, two
      // active observers would disagree about one interface.
      ZIV_ASSERT_MSG(fLoggerName.c_str(), ( !ipConflict || SameIPAddress(ipConflict) ),
                     "it should not be possible to have multiple activated observers with different IP settings");
      // Equal addresses may still come with other DNS servers. The interface is not brought up
      // again in that case, so the difference is noted here for refreshDNS.
      if (other->getDNS1Address(family) != observer.getDNS1Address(family) ||
          other->getDNS2Address(family) != observer.getDNS2Address(family)) {
        dnsChanged = true;
      }
      outcome = Outcome::kSameAddress;
    }
  }
  setProtocolAvailable("DataCollocationCommon::bringOnline");

  if (outcome != Outcome::kNone) {
    HVU_LOG(log, 40, "Switched to %s, disconnecting others %s", name(observerName), familyName);
    for (DataCollocationObserver* other : fDataCollocationObservers) {
      // A peer active in either family is included and asked to hand over both, even if only one
      // family was compared.
      if (other == &observer || !(other->fIsActivatedV4 || other->fIsActivatedV6)) continue;
      other->handOverToOther(kDataProtocolFamilyIPv4v6, outcome == Outcome::kConflict);
    }
    // The interface is already up with the right address, so goOnline is skipped and only the
    // active mark changes hands.
    if (outcome == Outcome::kSameAddress) {
      markObserverActive(observer, family, true);
      if (family == kDataProtocolFamilyIPv6) {
        // A kDataContextBB observer has the IPv6 service refreshed; for other types the service is
        // announced with the PDP manager's address, or a default IPAddress when there is no
        // manager.
        if (observer.getContextType() == kDataContextBB) {
          HVU_LOG(log, 40, "IPv6 handover to %s, refresh IPv6 service", asString(observer.getContextType()));
          refreshIPv6();
        } else {
          ZIVPDPManager* manager = getPDPManager(fPdpId);
          event::IPv6ServiceUp(fPdpId, manager ? manager->getContextAddress(kDataProtocolFamilyIPv6) : IPAddress());
        }
      }
      if (dnsChanged) refreshDNS(observer, family);
      submitHandoverMetric(observer, observer.getContextMetricInfo(family), true, "", "", 0);
      return kNoError;
    }
    // Reached only on a conflict: the interface with the old address goes down before goOnline.
    // Deleting the timer lets a whole new inactivity period begin, since
    // dataCollocationAssertionUpdate creates a timer only when none exists.
    goOffline(family);
    deleteTimer(fInactivityTimer);
  }

  HVU_LOG(log, 40, "Bringing interface up with IP %s, DNS1 %s, DNS2 %s, ipFamily %s",
          name(observer.getIPAddress(family).toString()), name(observer.getDNS1Address(family).toString()),
          name(observer.getDNS2Address(family).toString()), familyName);
  // On failure the method returns before the observer is marked active and before peers hear of
  // it, so the activation flag is not set for an interface that did not come up.
  if (!goOnline(observer, family, resume)) {
    HVU_LOG(log, 40, "Failed to bring interface up %s", familyName);
    return kProtocolErrorUnspecified;
  }
  // Unlike the handover loop above, this one tells inactive peers too.
  for (DataCollocationObserver* other : fDataCollocationObservers) {
    if (other != &observer) other->handlePeerOnline();
  }
  markObserverActive(observer, family, true);
  HVU_LOG(log, 40, "Interface is up %s", familyName);

  // True only if modem authentication is the sole connection type. With one more bit in the mask,
  // the context is kept and the assertion update runs instead.
  if (getConnectionMask() == kModemAuthenticationOnlyMask) {
    HVU_LOG(log, 40, "Context was activated for ModemAuthentication only, bring it down");
    if (DataServiceInterface* data = getDataServiceInterface()) {
      data->setConnectionActive(kModemAuthenticationOnlyMask, false, family, "ModemAuthentication done");
    }
  } else {
    // With both arguments false this call cannot tear anything down: it refreshes the assertion
    // flags and removes or starts the inactivity timer.
    dataCollocationAssertionUpdate(false, false);
  }

  // kSameAddress has already returned, so what is left is a conflict or a plain activation. A
  // conflict counts as a failed handover although the interface is up, because the address changed
  // on the way.
  if (outcome == Outcome::kConflict) {
    submitHandoverMetric(observer, observer.getContextMetricInfo(family), false, "", "", kHandoverConflictError);
  } else {
    submitPDPContextActEndMetric(observer, family, true, 0);
  }
  return kNoError;
}

void DataCollocationCommon::updateInterfaceRank() {
  // Only context 0 has its rank set, according to whether the internet bit is in the connection
  // mask. For other contexts this does nothing.
  if (fPdpId != 0) return;
  if (ZIVPDPManager* manager = getPDPManager(0)) {
    manager->setInterfaceRank((getConnectionMask() & (1u << kDataConnectionInternet)) != 0);
  }
}

// Returns true when the observer was active and has now been marked inactive, whether or not the
// interface went down. With two observers active on IPv4, the first loss returns true and keeps
// the interface; the second returns true and brings it down.
bool DataCollocationCommon::handleDataContextIPOffline(DataProtocolFamily family, DataCollocationObserver& observer) {
  hvu::StaticLogger log = logger("handleDataContextIPOffline");
  const std::string observerName = observer.getName();
  const char* familyName = asString(family);
  if (!isRegistered(fDataCollocationObservers, observer)) {
    HVU_LOG(log, 40, "%s is not registered with us %s", name(observerName), familyName);
    ZIV_ASSERT_MSG(fLoggerName.c_str(), false, "We can not have unregistered observers");
  }
  if (family > kDataProtocolFamilyIPv4v6 || !isObserverActive(observer, family)) {
    HVU_LOG(log, 40, "%s already not active, bailing %s", name(observerName), familyName);
    return false;
  }
  HVU_LOG(log, 40, "%s marking as not activated %s", name(observerName), familyName);
  // This must come before the loop, which also visits this observer: still marked active, it would
  // find itself and the interface would never go down.
  markObserverActive(observer, family, false);
  for (DataCollocationObserver* other : fDataCollocationObservers) {
    if (isObserverActive(*other, family)) {
      HVU_LOG(log, 40, "still have active observers (such as %s), not bringing interface down %s",
              name(other->getName()), familyName);
      return true;
    }
  }
  HVU_LOG(log, 40, "Bringing interface down %s", familyName);
  fAssertionGone = false;
  goOffline(family);
  // With the interface down there is no traffic left to watch for idleness.
  deleteTimer(fInactivityTimer);
  const DataContextMetricInfo info = observer.getContextMetricInfo(family);
  // A record is sent only if there is something to tell: a second or sixth text, or a non-zero
  // status code.
  if (!(info.fText2.empty() && info.fText6.empty() && info.fStatusCode == 0)) {
    submitPDPContextDeactivateMetric(observer, info);
  }
  return true;
}

// Returns whether some active peer was told. False means no handover was under way, only a plain
// activation failure. Neither the flags nor the interface are touched here.
bool DataCollocationCommon::handleDataContextActivateFailed(DataProtocolFamily family,
                                                            DataCollocationObserver& observer) {
  hvu::StaticLogger log = logger("handleDataContextActivateFailed");
  const std::string observerName = observer.getName();
  const char* familyName = asString(family);
  HVU_LOG(log, 40, "%s failed to activated on %s", name(observerName), familyName);
  bool told = false;
  for (DataCollocationObserver* other : fDataCollocationObservers) {
    // Being active in either family is enough, so a peer up on IPv4 alone also hears of an IPv6
    // failure.
    if (other == &observer || !(other->fIsActivatedV4 || other->fIsActivatedV6)) continue;
    HVU_LOG(log, 40, "Handover failed from %s to %s on %s", name(other->getName()), name(observerName), familyName);
    const DataContextMetricInfo info = observer.getContextMetricInfo(family);
    // One record goes out per peer told. The subject is the observer that failed, and its own
    // texts and status code explain why.
    submitHandoverMetric(observer, info, false, info.fText4, info.fText5, info.fStatusCode);
    other->handOverToOtherFailed(family);
    told = true;
  }
  return told;
}

// Returns true only if activation was requested on a peer. The loop looks for two things at once:
// a peer already active for the family, which ends the matter, and the first idle or activating
// peer as a candidate.
bool DataCollocationCommon::handleDataContextNetworkDisconnect(DataProtocolFamily family,
                                                               DataCollocationObserver& observer) {
  hvu::StaticLogger log = logger("handleDataContextNetworkDisconnect");
  const std::string observerName = observer.getName();
  const char* familyName = asString(family);
  HVU_LOG(log, 40, "%s disconnected by network on %s", name(observerName), familyName);
  DataCollocationObserver* candidate = nullptr;
  for (DataCollocationObserver* other : fDataCollocationObservers) {
    if (other == &observer) continue;
    if (family <= kDataProtocolFamilyIPv4v6 && isObserverActive(*other, family)) {
      HVU_LOG(log, 40, "Have been handed over from %s to %s on %s and up", name(observerName),
              name(other->getName()), familyName);
      // Ends the search even if a candidate was found earlier in the list, since the family is
      // already served.
      return false;
    }
    if (!candidate) {
      const DataContextState state = other->getContextState(family);
      if (state == kDataContextStateIdle || state == kDataContextStateActivating) candidate = other;
    }
  }
  if (!candidate || !observer.isHandoverAllowed()) return false;
  const DataContextType candidateType = candidate->getContextType();
  // The observer is asked for its preference given the candidate's type; any answer other than
  // that type stops the handover.
  if (observer.getPreferredContextType(candidateType) != candidateType) return false;
  HVU_LOG(log, 40, "hand over from %s to %s on %s", name(observerName), name(candidate->getName()), familyName);
  return switchOverTo(&observer, *candidate, family);
}

// True means activation was requested, not that it succeeded. A refusal from checkCanActivate
// returns false and leaves the target alone.
bool DataCollocationCommon::switchOverTo(DataCollocationObserver* from, DataCollocationObserver& to,
                                         DataProtocolFamily family) {
  const ZIVError refusal = to.checkCanActivate();
  if (refusal != kNoError) {
    HVU_LOG(logger("switchOverTo"), 40, "%s cannot be activated as error code %s.", name(to.getName()),
            ZIVErrorString(refusal));
    return false;
  }
  // Stands when there is no previous observer or its type has no case below.
  std::string reason = "disconnection";
  if (from) {
    const DataContextMetricInfo info = from->getContextMetricInfo(family);
    // The cause sits in a different field for each type: a status code turned into its name for
    // kDataContextTech, the fifth text for kDataContextBB.
    switch (from->getContextType()) {
      case kDataContextTech:
        reason = asString(static_cast<iWLanStatus>(info.fStatusCode));
        break;
      case kDataContextBB:
        reason = info.fText5;
        break;
      default:
        break;
    }
  }
  to.activateDataContext(family, "Hand over because of " + reason, "Wendmire", true);
  return true;
}
