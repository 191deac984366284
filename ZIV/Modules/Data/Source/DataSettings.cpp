/*
 * Binds one APN record and a set of observers to a data context, and moves them together through
 * grabbing, activating, active and idle. An activation first asks the observers whether it may go
 * on, then grabs the context; the grant calls back and runs the same activation again, which this
 * time reaches the context. The context's reports set the state and are fanned out to the
 * observers, while most other calls are passed to the context or answered from the observers or
 * the APN record. Objects must be owned by a shared pointer, since they hand out references to
 * themselves.
 */
#include "ZIV/Modules/Data/Includes/DataSettings.h"

#include <algorithm>
#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/PacketDataEvents.h"
#include "ZIV/Modules/Data/Includes/DataContextInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/Data/Includes/DataContext.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RadioEnumerations.h"
#include "ZIV/Source/Common/ZIVAssert.h"

// The name carries the context id, the kind and the APN, so it goes stale when the context or APN
// changes. For context 2, kind "K" and no APN it is "Settings:2:K:", with the last field empty.
std::string dataSettingsName(int32_t contextIndex, const std::string& kind, const APNInfo* apn) {
  return "Settings:" + std::to_string(contextIndex) + ":" + kind + ":" + (apn ? apn->fApn : std::string());
}

// Only the context's address is kept, so the context must outlive these settings or be replaced
// through refreshDataSettings. That method also sets the APN record and builds both names again.
DataSettings::DataSettings(DataContextInterface& context, std::string kind, uint32_t priority)
    : fDataContext(&context), fKind(std::move(kind)), fPriority(priority) {
  fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
  fLoggerName = "DATA:" + fName;
}

DataSettings::~DataSettings() { logger("~DataSettings").log(40, ":destroyed"); }

hvu::StaticLogger DataSettings::logger(const char* operation) const {
  return makeLogger(fLoggerName + ":" + operation);
}

// Works only while a shared pointer owns the object, so it must not be reached from the
// constructor or destructor, where shared_from_this has no owner to share.
DataSettingsRef DataSettings::self() { return std::static_pointer_cast<DataSettings>(shared_from_this()); }

// No transition is checked here: the callers decide which moves are legal, and setting the current
// state again is logged like any other change.
void DataSettings::setDataSettingsState(DataSettingsState state) {
  logger("setDataSettingsState").log(40, "%s to %s", asString(fState), asString(state));
  fState = state;
}

std::string DataSettings::getLoggerName() { return fLoggerName; }
std::string DataSettings::getName() { return fName; }
uint32_t DataSettings::getPriority() { return fPriority; }

void DataSettings::setPriority(uint32_t priority) {
  if (priority == fPriority) return;
  logger("setPriority").log(40, "priority changed from %d to %d", fPriority, priority);
  fPriority = priority;
}

// ---------------------------------------------------------------------------------------------
// Observers. A fan-out walks a copy, so an observer may (un)register during it: one that leaves
// still gets this pass's call, one that joins waits for the next.

void DataSettings::registerObserver(DataSettingsObserver* observer) {
  const std::string name = observer->getName();
  // The set holds plain pointers and owns nothing, so an observer must unregister before it is
  // destroyed. A second registration leaves the set as it was and is only logged, so one
  // unregister is enough afterwards.
  if (!fObservers.insert(observer).second) {
    logger("registerObserver").log(40, "ERROR: %s already registered with us", name.c_str());
    return;
  }
  logger("registerObserver").log(40, "%s registered with us", name.c_str());
}

void DataSettings::unregisterObserver(DataSettingsObserver* observer) {
  const std::string name = observer->getName();
  if (fObservers.erase(observer) == 0) {
    logger("unregisterObserver").log(40, "ERROR: %s is not registered with us", name.c_str());
    return;
  }
  logger("unregisterObserver").log(40, "%s unregistered with us", name.c_str());
}

void DataSettings::handleDataContextActivated() {
  // The state changes before the fan-out, so an observer that asks isActive() from its callback
  // already gets true. The other handlers that change the state keep the same order.
  setDataSettingsState(kDataSettingsStateActive);
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsActivated(me); });
}

bool DataSettings::handleDataContextActivateFailed(ZIVError error, uint64_t techError) {
  setDataSettingsState(kDataSettingsStateActivateFailed);
  logger("handleDataContextActivateFailed").log(40, " with %s", ZIVErrorString(error));
  bool handled = false;
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) {
    // The observer is called on the left of the "or", so the remaining observers still hear of the
    // failure after one has handled it. The result is true if at least one did.
    handled = o->handleDataSettingsActivateFailed(me, error, techError) || handled;
  });
  return handled;
}

void DataSettings::handleDataContextDeactivated() {
  setDataSettingsState(kDataSettingsStateIdle);
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsDeactivated(me); });
  // The hook runs last, when the state is idle and the observers have been told.
  onDeactivated();
}

void DataSettings::handleDataContextNetworkDisconnect(uint32_t cause, uint8_t flag, uint16_t code) {
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) {
    o->handleDataSettingsNetworkDisconnect(me, cause, flag, code);
  });
}

void DataSettings::handleDataContextAborted() {
  setDataSettingsState(kDataSettingsStateIdle);
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsAborted(me); });
  onAborted();
}

void DataSettings::handleDataContextNoEffect() {
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsNoEffect(me); });
}

void DataSettings::handleDataContextMOBIKEDone(uint32_t result) {
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsMOBIKEDone(me, result != 0); });
}

void DataSettings::handleDidGetPcoInfo(uint32_t identifier, uint16_t value) {
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) {
    o->handleDataSettingsDidGetPcoInfo(me, identifier, value);
  });
}

void DataSettings::updateCurrentImsPref() {
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->updateCurrentImsPref(me, false); });
}

template <typename Call>
void DataSettings::fanOut(Call call) {
  // The walk needs a copy because an observer leaving the set would invalidate the iterator
  // standing on it. The strong reference beside it keeps these settings alive even if a callback
  // drops the last outside reference.
  const std::set<DataSettingsObserver*> observers = fObservers;
  DataSettingsRef me = self();
  for (DataSettingsObserver* o : observers) call(o, me);
}

template <typename Call, typename ErrorOf>
bool DataSettings::failurePass(bool post, Call call, ErrorOf errorOf) {
  // The observers share one mask and add the connections they fail. When observers add 0x1 and
  // 0x4, a single failure is posted for 0x5 after the pass instead of one for each. An untouched
  // mask, or post being false, posts nothing, but the return value still says whether an observer
  // was affected.
  uint32_t mask = 0;
  bool affected = false;
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { affected = call(o, me, mask) || affected; });
  // The error is asked for only now, after the observers have run, because one of the callers lets
  // them change it. The family is whatever request is still recorded, which is
  // kDataProtocolFamilyAny once a grant has been fully processed.
  if (mask != 0 && post)
    postDataSettingsActivateFailed(static_cast<DataProtocolFamily>(fRequestedIpFamily), errorOf(), mask);
  return affected;
}

bool DataSettings::handleDataContextInternationalDataRoaming(bool allowed, int32_t& error, bool post) {
  // The error posted is the code as the observers left it.
  return failurePass(
      post,
      [&](DataSettingsObserver* o, const DataSettingsRef& me, uint32_t& mask) {
        // The error is passed by reference into each observer in turn, so a later one sees what an
        // earlier one wrote, and the caller gets the final value back.
        return o->handleDataSettingsInternationalDataRoaming(me, allowed, error, mask, post);
      },
      [&] { return static_cast<ZIVError>(error); });
}

bool DataSettings::handleDataContextInThrottling(ZIVError error, bool post) {
  return failurePass(
      post,
      [&](DataSettingsObserver* o, const DataSettingsRef& me, uint32_t& mask) {
        return o->handleDataSettingsInThrottling(me, mask, post);
      },
      [&] { return error; });
}

bool DataSettings::handleDataContextDataOff(ZIVError error, bool post) {
  return failurePass(
      post,
      [&](DataSettingsObserver* o, const DataSettingsRef& me, uint32_t& mask) {
        return o->handleDataSettingsDataOff(me, mask, post);
      },
      [&] { return error; });
}

bool DataSettings::handleDataContextBearerUnavailability(ZIVError error, bool post) {
  return failurePass(
      post,
      [&](DataSettingsObserver* o, const DataSettingsRef& me, uint32_t& mask) {
        return o->handleDataSettingsBearerUnavailability(me, mask, post);
      },
      [&] { return error; });
}

// ---------------------------------------------------------------------------------------------
// Queries over the observers.

bool DataSettings::isDeactivationBlocked() {
  // One refusal is enough to block, and with no observers nothing is blocked. Unlike the fan-outs,
  // the queries here walk the live set, so an observer must not unregister itself while answering.
  DataSettingsRef me = self();
  for (DataSettingsObserver* o : fObservers) {
    if (!o->isDeactivationAllowed(me)) return true;
  }
  return false;
}

uint32_t DataSettings::getIRatAppType() {
  uint32_t highest = kiRatAppTypeNone;
  for (DataSettingsObserver* o : fObservers) {
    const uint32_t app = iRatAppTypeForConnection(o->getConnectionType());
    if (app == kiRatAppTypeNone) continue;
    // The "none" value is tested on its own, so the result does not depend on where it sorts among
    // the application types. Connections without an application type were skipped above.
    if (highest == kiRatAppTypeNone || app > highest) highest = app;
  }
  return highest;
}

bool DataSettings::hasConnectionType(DataConnectionType type) {
  for (DataSettingsObserver* o : fObservers) {
    if (o->getConnectionType() == type) return true;
  }
  return false;
}

bool DataSettings::observersHaveDataSettings(DataContextType type) {
  for (DataSettingsObserver* o : fObservers) {
    if (o->hasDataSettings(type)) return true;
  }
  return false;
}

uint32_t DataSettings::getConnectionMask(bool all) {
  // With all set, the observers are given a null reference instead of these settings; otherwise
  // they answer for these settings in particular.
  DataSettingsRef me = all ? nullptr : self();
  uint32_t mask = 0;
  for (DataSettingsObserver* o : fObservers) mask |= o->getConnectionMask(me);
  const uint32_t probe = connectionTypeToMask(kDataConnectionInternalDataProbe);
  const uint32_t internet = connectionTypeToMask(kDataConnectionInternet);
  // A data probe without internet narrows the mask to the probe and entitlement traffic bits. A
  // mask of probe, entitlement and a third type loses the third; if internet is present too, the
  // mask is returned whole.
  if ((mask & probe) && !(mask & internet)) mask &= probe | connectionTypeToMask(kDataConnectionEntitlementTraffic);
  return mask;
}

bool DataSettings::hasDataAssertions() {
  // A need for the IMS preference counts as an assertion by itself. The loop still puts the
  // question to each observer, since the call stands on the left of the "or".
  bool asserted = requiresImsPref();
  DataSettingsRef me = self();
  for (DataSettingsObserver* o : fObservers) asserted = o->hasDataAssertions(me) || asserted;
  return asserted;
}

bool DataSettings::requiresImsPref() {
  for (DataSettingsObserver* o : fObservers) {
    if (o->requiresImsPref()) return true;
  }
  return false;
}

bool DataSettings::skipsIPv6DataModeCheck() {
  for (DataSettingsObserver* o : fObservers) {
    if (o->skipsIPv6DataModeCheck()) return true;
  }
  return false;
}

bool DataSettings::getDeactivateDelay(int32_t& milliseconds) {
  // The first observer to answer true supplies the delay. The set is ordered by address, so which
  // one comes first says nothing about its importance, and the delays are not compared.
  for (DataSettingsObserver* o : fObservers) {
    if (o->getDeactivateDelay(milliseconds)) return true;
  }
  return false;
}

bool DataSettings::deactivateWithReasonAllowed(DataContextDeactivateReason reason) {
  // This needs agreement: a single refusal gives false, while an empty set gives true.
  for (DataSettingsObserver* o : fObservers) {
    if (!o->deactivateWithReasonAllowed(reason)) return false;
  }
  return true;
}

bool DataSettings::isImsService() {
  for (DataSettingsObserver* o : fObservers) {
    if (o->isImsService()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Events.

void DataSettings::updateProxy(TsDictionaryRef proxies) {
  event::proxyUpdate(hvu::ts::TsSharedRef<TsDictionaryRef>(proxies), static_cast<int>(getConnectionMask(true)),
                     getDataContextType());
}

void DataSettings::updateApplicationID(uint32_t value) {
  event::ApplicationIDUpdate(static_cast<int>(value), static_cast<int>(getConnectionMask(true)));
}

// ---------------------------------------------------------------------------------------------
// The APN record.

uint32_t DataSettings::getAllowedProtocolMask(uint32_t home) {
  // Settings without an APN record are IPv4 only, which agrees with isIPv4Allowed below and makes
  // isIPv6Allowed refuse.
  if (!fAPN) return kDataProtocolFamilyIPv4;
  // Only the value 1 means home. Any other value, 0 or 2 for instance, selects the roaming mask.
  return home == 1 ? fAPN->fAllowedProtocolMask : fAPN->fAllowedProtocolMaskInRoaming;
}

bool DataSettings::isIPv4Allowed(DataMode, uint32_t home) {
  if (!fAPN) return true;
  // The data mode plays no part for IPv4; the APN's mask decides alone, unlike in isIPv6Allowed.
  return (getAllowedProtocolMask(home) & kDataProtocolFamilyIPv4) != 0;
}

bool DataSettings::needToWaitForBringUpComplete() { return fAPN && fAPN->fWaitForBringUpComplete; }

bool DataSettings::isSwitchOverSupported() {
  const bool supported = fAPN && fAPN->fSupportSwitchOver;
  logger("isSwitchOverSupported").log(40, "switchover is %ssupported", supported ? "" : "not ");
  return supported;
}

bool DataSettings::isSpecialAPN() { return fAPN && fAPN->fSource == kAPNInfoSourceSpecial; }
std::string DataSettings::getAPN() { return fAPN ? fAPN->fApn : std::string(); }
std::string DataSettings::getUsername() { return fAPN ? fAPN->fUsername : std::string(); }
std::string DataSettings::getPassword() { return fAPN ? fAPN->fPassword : std::string(); }
std::string DataSettings::getAuthType() { return fAPN ? fAPN->fAuthType : std::string(); }
uint16_t DataSettings::getPcoContainerId() { return fAPN ? fAPN->fPcoContainerId : 0; }

// ---------------------------------------------------------------------------------------------
// The context's answers.

void DataSettings::requestDataContext() { fDataContext->grabDataContext(shared_from_this()); }
// This only writes a log line. The binding itself is made by the constructor and changed by
// refreshDataSettings.
void DataSettings::attachToContext() {
  logger("attachToContext").log(40, "to %s", fDataContext->getName().c_str());
}
int32_t DataSettings::getContextId() { return fDataContext->getContextId(); }
bool DataSettings::isContextActive() { return fDataContext->isActiveFor(shared_from_this()); }
bool DataSettings::isContextInUse() { return fDataContext->isUsedBy(shared_from_this()); }
// The first two arguments are ignored; the context decides from the four integers and from which
// settings are asking.
ZIVError DataSettings::canActivate(uint32_t, bool, int32_t a, int32_t b, int32_t c, int32_t d) {
  return fDataContext->canActivate(shared_from_this(), a, b, c, d);
}
DataProtocolFamily DataSettings::getSwitchOverFamily() { return fDataContext->getSwitchOverFamily(); }
bool DataSettings::shouldHandoverBePended() {
  logger("shouldHandoverBePended").log(40, "%s", "");
  return fDataContext->shouldHandoverBePended();
}
void DataSettings::dataSettingsAssertionUpdate(bool asserted) {
  fDataContext->dataContextAssertionUpdate(shared_from_this(), asserted);
}
bool DataSettings::reservedQuery() { return false; }
int32_t DataSettings::requestQos(uint32_t family, uint32_t flowType, const vemo::dict& request, int32_t flowIndex) {
  logger("requestQos").log(40, "%s", "");
  return fDataContext->requestQos(family, flowType, request, flowIndex);
}
void DataSettings::setPacketNotificationFilter(uint32_t enable, const vemo::dict& filter) {
  logger("setPacketNotificationFilter").log(40, "%s", "");
  fDataContext->setPacketNotificationFilter(enable, filter);
}
void DataSettings::dropIPPackets(const vemo::array& packets) {
  logger("dropIPPackets").log(40, "%s", "");
  fDataContext->dropIPPackets(packets);
}
int32_t DataSettings::setQuality(uint32_t isQualityGood, uint32_t value) {
  logger("setQuality").log(40, "%s", "");
  return fDataContext->setQuality(isQualityGood, value);
}
DataContextType DataSettings::getContextType() { return fDataContext->getContextType(); }
bool DataSettings::isContextIdle() { return fDataContext->isIdle(); }
// This is the state these settings have recorded, moved by the context's callbacks.
// isContextActive asks the context itself, so the two can differ until a callback has arrived.
bool DataSettings::isActive() { return fState == kDataSettingsStateActive; }
uint32_t DataSettings::getContextPriority() { return fDataContext->getContextPriority(); }
bool DataSettings::isPolicyAllowed() { return fDataContext->isPolicyAllowed(); }
bool DataSettings::getContextReservedFlag() { return fDataContext->reservedQuery(); }
std::string DataSettings::getInterfaceName() { return fDataContext->getInterfaceName(); }
void DataSettings::processDataTransferFailure() { fDataContext->processDataTransferFailure(); }
bool DataSettings::isMOBIKEPossibleTo(DataContextType target, bool& possible) {
  return fDataContext->isMOBIKEPossibleTo(target, possible);
}
bool DataSettings::mOBIKEHandoverTo(DataContextType target, const std::string& reason) {
  return fDataContext->mOBIKEHandoverTo(target, reason);
}
uint64_t DataSettings::getTechError() { return fDataContext->getTechError(); }
uint64_t DataSettings::getImsPrefMask() {
  // The preference mask belongs to the concrete DataContext, not to the interface, so a context of
  // another class answers 0.
  auto* context = dynamic_cast<DataContext*>(fDataContext);
  return context ? context->getImsPref() : 0;
}
bool DataSettings::reservedCheck() { return reservedCheckHook(); }
bool DataSettings::reservedCheckHook() { return false; }
// The bodies are empty here. onDeactivated and onAborted run after the observers have been told,
// while onGrabbed runs before the state leaves kDataSettingsStateGrabbingContext.
void DataSettings::onDeactivated() {}
void DataSettings::onAborted() {}
void DataSettings::onGrabbed() {}

// ---------------------------------------------------------------------------------------------
// Activation and deactivation.

namespace {
constexpr const char* kOwnRequester = "Wendmire";
constexpr ZIVError kGrabRejected = static_cast<ZIVError>(-9);
constexpr ZIVError kFamilyNotAllowed = static_cast<ZIVError>(-3);
// Bit n-1 stands for data mode n. 12316 is 0x301C, with bits 2, 3, 4, 12 and 13 set, so modes 3,
// 4, 5, 13 and 14 pass.
constexpr uint32_t kDefaultIPv6DataModeMask = 12316;  // kWCDMA, kHSDPA, kHSUPA, keHRPD, kLTE

const char* text(bool value) { return value ? "true" : "false"; }
DataProtocolFamily familyOf(uint32_t bits) { return static_cast<DataProtocolFamily>(bits); }
}  // namespace

// A normal activation passes through here twice: first from idle, where it ends by grabbing the
// context, then from handleDataContextGrabbed in the activating state, where it reaches
// activateDataContext. The observer checks therefore run on both passes.
void DataSettings::activateDataSettings(DataProtocolFamily family, const std::string& reason,
                                        const std::string& requester, bool handover) {
  hvu::StaticLogger log = logger("activateDataSettings");
  log.log(40, "requested %sfor %s", handover ? "handOver " : "", asString(family));
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsActivating(me); });
  uint32_t mask = getConnectionMask(false);
  // A handover goes on even when no connection would become active; any other request with an
  // empty mask ends here with no failure posted.
  if (mask == 0 && !handover) {
    log.log(40, "activation will result in no connections becoming active, no need to check, bailing");
    return;
  }
  log.log(40, "before DataSettings checks mask %s(0x%x)", connectionMaskToString(mask).c_str(), mask);
  bool posted = false;
  const uint32_t failing = handleBeforeActivate(true, posted, family);
  if (failing != 0) {
    log.log(40, "failing activation for %s(0x%x)", connectionMaskToString(failing).c_str(), failing);
    // The flag says that the failure has already been posted during the checks, so posting again
    // would report it twice.
    if (!posted) postDataSettingsActivateFailed(family, kResourcesUnavailable, failing);
    if (fState == kDataSettingsStateIdle) {
      const uint64_t tech = fDataContext->getTechError();
      fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) {
        o->handleDataSettingsActivateFailed(me, kResourcesUnavailable, tech);
      });
      fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsDeactivated(me); });
    }
    return;
  }
  // The mask is read again because the checks just made call into the observers, which may have
  // changed what their connections want.
  mask = getConnectionMask(false);
  if (mask == 0 && !handover) {
    log.log(40, "activation will result in no connections becoming active, bailing");
    return;
  }
  log.log(40, "activating with mask %s(0x%x)", connectionMaskToString(mask).c_str(), mask);
  const std::set<DataSettingsObserver*> observers = fObservers;
  for (DataSettingsObserver* o : observers) {
    // The query gets the recorded families joined with the new one: IPv4 recorded and IPv6
    // requested gives both bits. The first observer to start a data plan check stops this
    // activation; the family is recorded, but the state stays as it is and no context is grabbed.
    if (o->dataPlanQueryTrigger(mask, familyOf(fRequestedIpFamily | family))) {
      fRequestedIpFamily |= family;
      log.log(40, "activation pending data plan check, bailing out");
      return;
    }
  }
  log.log(40, "activation does not require data plan check. Continue activating context");
  switch (fState) {
    case kDataSettingsStateIdle:
      // The state and the whole request are stored before the grab. If the context grants it
      // within that call, handleDataContextGrabbed must already find the grabbing state, or it
      // returns without activating anything.
      setDataSettingsState(kDataSettingsStateGrabbingContext);
      fRequestedIpFamily = family;
      fHandover = handover;
      fActivationReason = reason;
      fDataContext->grabDataContext(shared_from_this());
      break;
    case kDataSettingsStateGrabbingContext:
      // Requests made while the grab is pending are merged instead of grabbing twice. The families
      // add up, while the handover flag and the reason are those of the latest request.
      fRequestedIpFamily |= family;
      fHandover = handover;
      fActivationReason = reason;
      break;
    // After a failed activation a new request is refused until a deactivation or abort report
    // brings the state back to idle. The mask of 0 makes the post cover whichever connections
    // currently use these settings.
    case kDataSettingsStateActivateFailed: postDataSettingsActivateFailed(family, kGrabRejected, 0); break;
    case kDataSettingsStateActivating:
    // The context is already held, so the request goes straight to it, with this call's family
    // alone and not the recorded ones.
    case kDataSettingsStateActive: fDataContext->activateDataContext(family, reason, requester, handover); break;
    default: break;
  }
}

// Returns the mask of connections that stop the activation, or 0 to go on. When it is not 0,
// posted tells the caller whether the failure event has already been sent. Originating connections
// decide the outcome; without any, or when an observer needs internet on the same PDP, the answers
// of the whole set count.
uint32_t DataSettings::handleBeforeActivate(bool allowed, bool& posted, DataProtocolFamily family) {
  hvu::StaticLogger log = logger("handleBeforeActivate");
  DataSettingsRef me = self();
  const std::set<DataSettingsObserver*> observers = fObservers;
  bool internal = false;
  bool checkAll = false;
  for (DataSettingsObserver* o : observers) {
    internal = o->isInternalUse(me) || internal;
    checkAll = o->needsInternetIfSamePdp(me) || checkAll;
  }
  log.log(40, internal ? "we have internal connections being activated" : "no internal connections being activated");
  log.log(40, checkAll ? "all connections need to be checked" : "no need to check all connections");
  std::vector<DataSettingsObserver*> originators;
  // When the whole set must be checked, the list is left empty on purpose, which leads into the
  // branch that asks each observer.
  if (!checkAll) {
    for (DataSettingsObserver* o : observers)
      if (o->isOriginator(me)) originators.push_back(o);
  }
  if (originators.empty()) {
    log.log(40, "no originating connections, or need to check all connections");
    uint32_t result = 0;
    // Here a single failing observer is enough to stop the activation, since its bits are joined
    // into the result.
    for (DataSettingsObserver* o : observers) result |= o->handleDataSettingsBeforeActive(me, allowed, posted, internal);
    return result;
  }
  uint32_t good = 0, failing = 0, postedFailing = 0;
  for (DataSettingsObserver* o : originators) {
    const uint32_t mask = o->getConnectionMask(me);
    // A fresh flag for each originator shows which one posted its own failure. A shared flag would
    // credit one connection's post to the next.
    bool flag = false;
    if (o->handleDataSettingsBeforeActive(me, allowed, flag, internal) == 0) {
      good |= mask;
    } else if (flag) {
      postedFailing |= mask;
    } else {
      failing |= mask;
    }
  }
  const std::string f = connectionMaskToString(failing), p = connectionMaskToString(postedFailing),
                    g = connectionMaskToString(good);
  uint32_t result = 0;
  if (good != 0 && failing != 0) {
    log.log(40,
            "some originating connections are failing %s(0x%x)/%s(0x%x), but some are good to go %s(0x%x), "
            "posting/posted failure and keep going",
            f.c_str(), failing, p.c_str(), postedFailing, g.c_str(), good);
    // One good originator is enough to go on. With 0x1 good and 0x2 failing, the failure is posted
    // for 0x2 alone and the result stays 0, so the activation continues for 0x1.
    postDataSettingsActivateFailed(family, kResourcesUnavailable, failing);
  } else if (good != 0) {
    log.log(40, "originating connections are good to go %s(0x%x)", g.c_str(), good);
  } else if (failing != 0) {
    log.log(40, "originating connections are failing %s(0x%x)/%s(0x%x), will post failure", f.c_str(), failing,
            p.c_str(), postedFailing);
    // Nothing is good and some failures are still unposted: with 0x2 unposted and 0x4 already
    // posted, only 0x2 is returned, so the caller does not post 0x4 again.
    posted = false;
    result = failing;
  } else {
    log.log(40, "originating connections are failing %s(0x%x), posted failure", p.c_str(), postedFailing);
    result = postedFailing;
    // Here the failures have been posted by the observers themselves, so the caller must stop
    // without another event. If the originators' masks were 0, postedFailing is 0 as well, and the
    // result lets the activation go on.
    if (postedFailing != 0) posted = true;
  }
  for (DataSettingsObserver* o : observers) {
    if (std::find(originators.begin(), originators.end(), o) != originators.end()) continue;
    // The other observers are asked too, so that they get the call, but their failures only widen
    // a result that already stops the activation. They cannot stop one the originators have
    // cleared.
    const uint32_t r = o->handleDataSettingsBeforeActive(me, allowed, posted, internal);
    if (result != 0) result |= r;
  }
  return result;
}

// Continues the activation that asked for the context. The state returned is the current one if
// the grab was no longer wanted, and idle once the grant has been processed, whatever fState has
// become by then.
DataSettingsState DataSettings::handleDataContextGrabbed(DataContextInterface& context) {
  logger("handleDataContextGrabbed").log(40, "%s", "");
  const DataContextInterface* dataContext = &context;
  ZIV_ASSERT_MSG(fLoggerName.c_str(), dataContext == fDataContext, "called from wrong context");
  if (fState != kDataSettingsStateGrabbingContext) return fState;
  onGrabbed();
  // The state must leave grabbing before the activation runs again; otherwise its switch would
  // only merge the request once more and the context would never be activated.
  setDataSettingsState(kDataSettingsStateActivating);
  // The activation takes its reason by reference and can lead to callbacks that clear or replace
  // fActivationReason, so it is given a copy.
  const std::string reason = fActivationReason;
  activateDataSettings(familyOf(fRequestedIpFamily), reason, kOwnRequester, fHandover);
  fRequestedIpFamily = kDataProtocolFamilyAny;
  fHandover = false;
  fActivationReason.clear();
  return kDataSettingsStateIdle;
}

void DataSettings::handleDataContextGrabRejected(DataContextInterface& context) {
  hvu::StaticLogger log = logger("handleDataContextGrabRejected");
  log.log(40, "%s", "");
  const DataContextInterface* dataContext = &context;
  ZIV_ASSERT_MSG(fLoggerName.c_str(), dataContext == fDataContext, "called from wrong context");
  switch (fState) {
    case kDataSettingsStateGrabbingContext:
    case kDataSettingsStateActivating:
      // Going idle first matters: postDataSettingsActivateFailed calls the observers itself only
      // in the idle state. Those with a current connection then hear of the failure, of the
      // deactivation and, from handleDataContextAborted, of the abort, in that order.
      setDataSettingsState(kDataSettingsStateIdle);
      fRequestedIpFamily = kDataProtocolFamilyAny;
      fHandover = false;
      fActivationReason.clear();
      postDataSettingsActivateFailed(kDataProtocolFamilyAny, kGrabRejected, 0);
      handleDataContextAborted();
      break;
    // Settings that were already active have lost their context, so this is reported as a
    // deactivation and no activation failure is posted.
    case kDataSettingsStateActive: handleDataContextDeactivated(); break;
    default: log.log(40, "ERR: At wrong state %s", asString(fState)); break;
  }
}

bool DataSettings::deactivateDataSettings(DataProtocolFamily family, const std::string& reason,
                                          const std::string& requester) {
  hvu::StaticLogger log = logger("deactivateDataSettings");
  log.log(40, "requested for %s, because of '%s'", asString(family), reason.c_str());
  switch (fState) {
    case kDataSettingsStateActivating:
    case kDataSettingsStateActive:
      // The state is not changed here; it goes idle when the context reports back through
      // handleDataContextDeactivated. The return value is the context's own answer.
      return fDataContext->deactivateDataContext(family, DataContextDeactivateReason::kDataContextDeactivateDataSettings,
                                                 requester);
    case kDataSettingsStateIdle: log.log(40, "nothing to deactivate %s", asString(family)); return false;
    case kDataSettingsStateGrabbingContext:
      // A pending grab has no active context behind it to report an end, so the request is
      // withdrawn and the observers are told directly. False means that no deactivation was handed
      // to the context.
      fDataContext->cancelGrabDataContext(shared_from_this());
      handleDataContextDeactivated();
      fRequestedIpFamily = kDataProtocolFamilyAny;
      fHandover = false;
      fActivationReason.clear();
      return false;
    default: return false;
  }
}

// Posts one failed activation as a client event and as an internal event. In the idle state it
// also calls the affected observers: the failure before the events, the deactivation after them. A
// mask of 0 stands for the connections using these settings now.
void DataSettings::postDataSettingsActivateFailed(DataProtocolFamily family, ZIVError error, uint32_t mask) {
  const bool given = mask != 0;
  if (!given) mask = getConnectionMask(false);
  // The state is read once, so the closing loop matches the opening one even if a callback changes
  // fState in between.
  const bool idle = fState == kDataSettingsStateIdle;
  DataSettingsRef me = self();
  const std::set<DataSettingsObserver*> observers = fObservers;
  if (idle) {
    const uint64_t tech = fDataContext->getTechError();
    for (DataSettingsObserver* o : observers)
      if (o->getConnectionMask(me) & mask) o->handleDataSettingsActivateFailed(me, error, tech);
  }
  const int32_t index = given ? fDataContext->getContextId() : -1;
  const uint32_t word = given ? mask : 0;
  // With mask 0x4 on context 2, the words are 2, 0, 0, the error, 0x4, the family and the event
  // kind. With no mask given, the index is -1 and the mask word 0, although the internal event
  // below still gets the mask that was filled in. The count passed with the record must match its
  // length.
  const int32_t record[7] = {index, 0, 0, static_cast<int32_t>(error), static_cast<int32_t>(word),
                             static_cast<int32_t>(family),
                             static_cast<int32_t>(kHvEventRegistrationDataActivateFailed)};
  logger("postDataSettingsActivateFailed")
      .log(40, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x), ipFamily=%s }", index,
           static_cast<int>(error), connectionMaskToString(word).c_str(), word, asString(family));
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kPassThroughThisEvent, record, 7));
  event::pdpContextActivateError(index, error, static_cast<int>(mask),
                                 static_cast<IPFamily>(protocolFamilyFromInt(family)));
  if (idle) {
    for (DataSettingsObserver* o : observers)
      if (o->getConnectionMask(me) & mask) o->handleDataSettingsDeactivated(me);
  }
}

DataContextType DataSettings::getContextTypePreference(bool* forced) {
  DataServiceInterface* service = getDataServiceInterface();
  std::shared_ptr<DataiRatControllerInterface> iRat = service ? service->getiRatController() : nullptr;
  // Cleared before the first return, so the caller never reads a stale value; a null pointer is
  // accepted.
  if (forced) *forced = false;
  uint32_t highest = kiRatAppTypeNone;
  for (DataSettingsObserver* o : fObservers) {
    const DataContextType type = o->getForceContextType();
    // The first observer that forces a type decides at once, ahead of any application type
    // collected so far.
    if (type != kDataContextUnknown) {
      if (forced) *forced = true;
      return type;
    }
    const uint32_t app = iRatAppTypeForConnection(o->getConnectionType());
    if (app == kiRatAppTypeNone) continue;
    if (highest == kiRatAppTypeNone || app > highest) highest = app;
  }
  // Without an application type or a controller to ask there is no preference, and
  // kDataContextUnknown says so.
  if (highest == kiRatAppTypeNone || !iRat) return kDataContextUnknown;
  return iRat->getiRatAppLinkType(static_cast<int32_t>(highest));
}

DataContextType DataSettings::handoverPossible(DataContextType candidate) {
  if (fObservers.empty()) return kDataContextUnknown;
  DataContextType result = candidate;
  const DataContextType own = getDataContextType();
  for (DataSettingsObserver* o : fObservers) {
    const DataContextType r = o->handoverPossible(candidate);
    if (r == candidate) continue;
    // An observer that insists on the present type wins immediately. Any other disagreement makes
    // the result unknown, but the loop goes on, since a later observer may still name the present
    // type: answers of candidate, unknown and present type give the present type.
    if (r == own) return r;
    result = kDataContextUnknown;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// IP families.

bool DataSettings::isIPv6Allowed(DataMode dataMode, uint32_t home) {
  const bool allowed = (getAllowedProtocolMask(home) & kDataProtocolFamilyIPv6) != 0;
  // Observers that skip the mode check leave the decision to the APN's mask alone, and neither the
  // data mode nor the carrier value is looked at.
  if (skipsIPv6DataModeCheck()) return allowed;
  if (dataMode < 1) return false;
  hvu::StaticLogger log = logger("isIPv6Allowed");
  uint32_t mask = kDefaultIPv6DataModeMask;
  TsTypeRef value =
      carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), TSSTR("IPv6SupportedDataModeMask"), nullptr, false);
  if (value) {
    int64_t number = 0;
    // A carrier value of the wrong type becomes mask 0 and so refuses IPv6 in every mode that gets
    // this far. The built-in default applies only when the key is absent.
    if (TsGetTypeID(value) != kTsTypeIDNumber || !TsNumberGetInt64(static_cast<TsNumberRef>(value), &number))
      number = 0;
    mask = static_cast<uint32_t>(number);
    log.log(40, "Read Carrier Bundle value of v6SupportedDataModeMask = %d", static_cast<int>(mask));
    fCBv6SupportedDataModeMaskPresent = true;
    fCBv6SupportedDataModeMask = static_cast<int32_t>(mask);
    TsRelease(value);
  } else {
    fCBv6SupportedDataModeMaskPresent = false;
    fCBv6SupportedDataModeMask = -1;
    log.log(40, "Failed to get value of v6SupportedDataModeMask from bundle, using %d",
            static_cast<int>(kDefaultIPv6DataModeMask));
  }
  // Mode 14 gives shift 13 and bit 0x2000, which is in the default 0x301C, so it passes; mode 1
  // gives bit 0x1, which is not. Modes above 32 get no bit and are refused, since shifting a
  // 32-bit value that far is undefined.
  const int32_t shift = static_cast<int32_t>(dataMode) - 1;
  const uint32_t modeBit = shift >= 0 && shift <= 31 ? 1u << shift : 0u;
  if (allowed && (mask & modeBit) == 0) {
    log.log(40, "IPv6 is allowed but can not be supported in current DataMode %s", asString(dataMode));
    return false;
  }
  return allowed && (mask & modeBit) != 0;
}

namespace {
// "DualIPBringUp" of the daemon's preferences, read afresh: the settings model writes it.
bool dualIPBringUp() {
  _SynchronizeWendmirePreferences();
  TsStringRef domain = TsStringGetConstant(kWendmirePreferencesDomain);
  TsTypeRef value =
      TsPreferencesCopyValue(TSSTR("DualIPBringUp"), domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  // The type is checked before the value is read, so a number or a string under this key counts as
  // off, as does a missing key.
  const bool on = value && TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  if (value) TsRelease(value);
  return on;
}
}  // namespace

// Narrows the requested family in place to what the APN and the data mode allow. It returns false
// only when nothing is left; the required flags are cleared for a family whose failure has been
// posted.
bool DataSettings::validateIPFamily(DataProtocolFamily& family, bool& ipv4Required, bool& ipv6Required,
                                    DataMode dataMode, uint32_t home) {
  hvu::StaticLogger log = logger("validateIPFamily");
  const bool v4Before = ipv4Required, v6Before = ipv6Required;
  DataProtocolFamily shown = family;
  if (dualIPBringUp()) {
    log.log(40, "The Key DualIPBringUp found and TRUE bringing up both IPv4 and IPv6");
    // The preference overrides everything: neither the APN's masks nor the data mode is consulted,
    // and both families become required.
    family = kDataProtocolFamilyIPv4v6;
    ipv4Required = ipv6Required = true;
  } else {
    const bool v4ok = isIPv4Allowed(dataMode, home);
    const bool v6ok = isIPv6Allowed(dataMode, home);
    ZIV_ASSERT_MSG(fLoggerName.c_str(), family != kDataProtocolFamilyAny, "Bad protocol family");
    uint32_t requested = family;
    // Both families with neither required means that any will do, so the APN's default mask
    // replaces the request. Resetting requested as well matters: with a default of IPv4, the
    // missing IPv6 is not counted as removed and no failure is posted for it.
    if (family == kDataProtocolFamilyIPv4v6 && !ipv4Required && !ipv6Required) {
      family = fAPN ? familyOf(fAPN->fDefaultProtocolMask) : kDataProtocolFamilyIPv4;
      requested = family;
      shown = kDataProtocolFamilyAny;
      log.log(40, "Trying to activate Any with default mask %s", asString(family));
    }
    uint32_t bits = family;
    if ((bits & kDataProtocolFamilyIPv4) && !v4ok) {
      log.log(40, "Trying to activate %s but IPv4 is not allowed", asString(shown));
      bits &= ~static_cast<uint32_t>(kDataProtocolFamilyIPv4);
    }
    if ((bits & kDataProtocolFamilyIPv6) && !v6ok) {
      log.log(40, "Trying to activate %s but IPv6 is not allowed", asString(shown));
      bits &= ~static_cast<uint32_t>(kDataProtocolFamilyIPv6);
    }
    family = familyOf(bits);
    // If both are requested and IPv6 is refused, bits keeps IPv4 and removed holds IPv6. That is
    // posted as a failure only if IPv6 was required; otherwise the activation quietly goes on with
    // IPv4. When nothing remains, each removed family is posted, required or not.
    const uint32_t removed = requested & ~bits;
    if ((removed & kDataProtocolFamilyIPv4) && (bits == 0 || ipv4Required)) {
      log.log(40, "IPv4 was required or no protocol found, posting error");
      postDataSettingsActivateFailed(kDataProtocolFamilyIPv4, kFamilyNotAllowed, 0);
      ipv4Required = false;
    }
    if ((removed & kDataProtocolFamilyIPv6) && (ipv6Required || bits == 0)) {
      log.log(40, "IPv6 was required or no protocol found, posting error");
      postDataSettingsActivateFailed(kDataProtocolFamilyIPv6, kFamilyNotAllowed, 0);
      ipv6Required = false;
    }
    // A default mask of 0 also ends here, with no failure posted, because no family was removed.
    if (bits == 0) {
      log.log(40, "No protocol available - validation failed");
      return false;
    }
  }
  log.log(40, "ipFamily = %s->%s currentMode=%s, v4Required %s->%s, v6Required %s->%s", asString(shown),
          asString(family), asString(dataMode), text(v4Before), text(ipv4Required), text(v6Before),
          text(ipv6Required));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The APN refresh, APN switching and the dump.

void DataSettings::refreshDataSettings(const std::shared_ptr<APNInfo>& apn, DataContextInterface* context) {
  hvu::StaticLogger log = logger("refreshDataSettings");
  log.log(40, "doing refresh");
  // The settings keep a copy of their own, so later changes to the caller's record do not reach
  // them. A null record becomes an empty one, which means fAPN is set after any refresh.
  auto copy = std::make_shared<APNInfo>(apn ? *apn : APNInfo());
  // Filled in before the comparison, so a record that leaves the type blank does not look
  // different from the stored copy, which already has "PAP".
  if (copy->fAuthType.empty()) copy->fAuthType = "PAP";
  // The first record counts as a change. The comparison is also told whether these settings belong
  // to a kDataContextTech context.
  const bool changed = !fAPN || !isSameAPN(*copy, *fAPN, getDataContextType() == kDataContextTech, true);
  // Contexts are compared by id, so another object with the same id does not cause a move. A null
  // context keeps the present one.
  if (context && context->getContextId() != fDataContext->getContextId()) {
    fDataContext->releaseDataContext(shared_from_this());
    fDataContext = context;
    if (fState == kDataSettingsStateActivating || fState == kDataSettingsStateActive) {
      // The release already took the old context down, and it will not report back to us; the
      // new context may carry other settings, so it is not asked to deactivate for us.
      logger("deactivateDataSettings")
          .log(40, "requested for %s, because of '%s'", asString(kDataProtocolFamilyAny), "APN has been changed");
      handleDataContextDeactivated();
    } else {
      deactivateDataSettings(kDataProtocolFamilyAny, "APN has been changed", kOwnRequester);
    }
  } else if (changed) {
    // On the same context only a real change takes the connection down; refreshing with an equal
    // record leaves it running. This runs while fAPN still holds the old record.
    deactivateDataSettings(kDataProtocolFamilyAny, "APN has been changed", kOwnRequester);
  }
  fAPN = copy;
  // Both names contain the APN and the context id, so they are rebuilt once both are final; the
  // log lines above still carry the old name.
  fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
  fLoggerName = "DATA:" + fName;
  const uint32_t typeMask = getTypeMask();
  logger("refreshDataSettings")
      .log(40, "apn=%s, username=%s, authType=%s, typeMask=%s(0x%x), allowed=%s, allowedInRoaming=%s, default=%s",
           fAPN->fApn.c_str(), fAPN->fUsername.c_str(), fAPN->fAuthType.c_str(),
           connectionMaskToString(typeMask).c_str(), typeMask, asString(familyOf(fAPN->fAllowedProtocolMask)),
           asString(familyOf(fAPN->fAllowedProtocolMaskInRoaming)), asString(familyOf(fAPN->fDefaultProtocolMask)));
}

ZIVError DataSettings::handleConfigurationSetup() {
  // Settings that no connection uses any more but that are not idle would keep their context for
  // nobody, so they are deactivated. The result is kNoError in either case.
  if (getConnectionMask(false) != 0 || fState == kDataSettingsStateIdle) return kNoError;
  logger("handleConfigurationSetup").log(40, "Abandoned DataSettings detected at %s, deactivating", asString(fState));
  deactivateDataSettings(kDataProtocolFamilyAny, "abandoned DataSettings detected", kOwnRequester);
  return kNoError;
}

bool DataSettings::checkSwitchAPN(uint32_t appType, DataContextType target) {
  if (fState != kDataSettingsStateActive || target == getDataContextType()) return false;
  DataSettingsRef me = self();
  const std::set<DataSettingsObserver*> observers = fObservers;
  size_t counted = 0;
  std::vector<DataSettingsObserver*> switching;
  std::string names = "(";
  for (DataSettingsObserver* o : observers) {
    // Observers now using other settings are left out of the count, so they cannot prevent the
    // "all are switching" case below.
    if (!o->isCurrentSettings(me)) continue;
    ++counted;
    if (o->needToSwitchAPN(me, appType, target)) {
      switching.push_back(o);
      names += o->getName() + ", ";
    }
  }
  names += ")";
  if (switching.empty()) return false;
  hvu::StaticLogger log = logger("checkSwitchAPN");
  log.log(40, "%s", names.c_str());
  switch (fState) {
    case kDataSettingsStateActivating:
      log.log(40, "APN needs to switch, cancele activating");
      deactivateDataSettings(kDataProtocolFamilyAny, "switching APN, cancele activating", kOwnRequester);
      return true;
    case kDataSettingsStateActive:
      // When the counted observers are all leaving, nobody needs the context and it is taken down
      // through the usual deactivation.
      if (switching.size() == counted) {
        log.log(40, "All connections are going to switch to other APN, deactiavte context");
        deactivateDataSettings(kDataProtocolFamilyAny, "All Connections switched to other APN", kOwnRequester);
        return true;
      }
      // With one of three switching, the context must stay up for the other two. Only the leaving
      // observer is told that its settings are deactivated, between suspend and resume, and fState
      // stays active.
      fDataContext->suspendDataContext();
      for (DataSettingsObserver* o : switching) o->handleDataSettingsDeactivated(me);
      fDataContext->resumeDataContext();
      return true;
    default: return false;
  }
}

void DataSettings::dump() {
  hvu::StaticLogger out = makeNamedLogger("DATA:");
  out.log(40, "%s:", fName.c_str());
  out.log(40, "\t%s", fAPN ? fAPN->toString().c_str() : "No APN configured");
  out.log(40, "\tfPriority=%u", fPriority);
  out.log(40, "\tfDataContext=%s", fDataContext ? fDataContext->getName().c_str() : "NULL");
  out.log(40, "\tfState=%s, fRequestedIpFamily=%s", asString(fState), asString(familyOf(fRequestedIpFamily)));
  // These are the results of the last isIPv6Allowed call that read the carrier value; calls that
  // returned before reading it leave them unchanged. A mask of -1 beside "false" means that the
  // default was used.
  out.log(40, "\tfCBv6SupportedDataModeMaskPresent=%s, fCBv6SupportedDataModeMask=%d",
          text(fCBv6SupportedDataModeMaskPresent), fCBv6SupportedDataModeMask);
  std::string line = "\tfObservers( ";
  bool first = true;
  for (DataSettingsObserver* o : fObservers) {
    if (!first) line += ", ";
    first = false;
    line += o ? o->getName() : std::string("NULL");
  }
  line += ")";
  out.log(40, "%s", line.c_str());
}
