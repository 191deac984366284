#include "ZIV/Modules/Data/Includes/DataSettings.h"

#include <vector>

#include "Platform/Tessaline/TsSharedRef.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Events/PacketDataEvents.h"
#include "ZIV/Modules/Data/Includes/DataContextInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Source/Common/ZIVAssert.h"

std::string dataSettingsName(int32_t contextIndex, const std::string& kind, const APNInfo* apn) {
  return "Settings:" + std::to_string(contextIndex) + ":" + kind + ":" + (apn ? apn->fApn : std::string());
}

DataSettings::DataSettings(DataContextInterface& context, std::string kind, uint32_t priority)
    : fDataContext(&context), fKind(std::move(kind)), fPriority(priority) {
  fName = dataSettingsName(fDataContext->getContextId(), fKind, fAPN.get());
  fLoggerName = "DATA:" + fName;
}

DataSettings::~DataSettings() { logger("~DataSettings").log(40, ":destroyed"); }

hvu::StaticLogger DataSettings::logger(const char* operation) const {
  return makeLogger(fLoggerName + ":" + operation);
}

DataSettingsRef DataSettings::self() { return std::static_pointer_cast<DataSettings>(shared_from_this()); }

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
  setDataSettingsState(kDataSettingsStateActive);
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsActivated(me); });
}

bool DataSettings::handleDataContextActivateFailed(ZIVError error, uint64_t techError) {
  setDataSettingsState(kDataSettingsStateActivateFailed);
  logger("handleDataContextActivateFailed").log(40, " with %s", ZIVErrorString(error));
  bool handled = false;
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) {
    handled = o->handleDataSettingsActivateFailed(me, error, techError) || handled;
  });
  return handled;
}

void DataSettings::handleDataContextDeactivated() {
  setDataSettingsState(kDataSettingsStateIdle);
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { o->handleDataSettingsDeactivated(me); });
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
  const std::set<DataSettingsObserver*> observers = fObservers;
  DataSettingsRef me = self();
  for (DataSettingsObserver* o : observers) call(o, me);
}

template <typename Call, typename ErrorOf>
bool DataSettings::failurePass(bool post, Call call, ErrorOf errorOf) {
  uint32_t mask = 0;
  bool affected = false;
  fanOut([&](DataSettingsObserver* o, const DataSettingsRef& me) { affected = call(o, me, mask) || affected; });
  if (mask != 0 && post)
    postDataSettingsActivateFailed(static_cast<DataProtocolFamily>(fRequestedIpFamily), errorOf(), mask);
  return affected;
}

bool DataSettings::handleDataContextInternationalDataRoaming(bool allowed, int32_t& error, bool post) {
  // The error posted is the code as the observers left it.
  return failurePass(
      post,
      [&](DataSettingsObserver* o, const DataSettingsRef& me, uint32_t& mask) {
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
  DataSettingsRef me = all ? nullptr : self();
  uint32_t mask = 0;
  for (DataSettingsObserver* o : fObservers) mask |= o->getConnectionMask(me);
  const uint32_t probe = connectionTypeToMask(kDataConnectionInternalDataProbe);
  const uint32_t internet = connectionTypeToMask(kDataConnectionInternet);
  if ((mask & probe) && !(mask & internet)) mask &= probe | connectionTypeToMask(kDataConnectionEntitlementTraffic);
  return mask;
}

bool DataSettings::hasDataAssertions() {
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
  for (DataSettingsObserver* o : fObservers) {
    if (o->getDeactivateDelay(milliseconds)) return true;
  }
  return false;
}

bool DataSettings::deactivateWithReasonAllowed(DataContextDeactivateReason reason) {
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
  if (!fAPN) return kDataProtocolFamilyIPv4;
  return home == 1 ? fAPN->fAllowedProtocolMask : fAPN->fAllowedProtocolMaskInRoaming;
}

bool DataSettings::isIPv4Allowed(DataMode, uint32_t home) {
  if (!fAPN) return true;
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
int32_t DataSettings::getContextId() { return fDataContext->getContextId(); }
bool DataSettings::isContextActive() { return fDataContext->isActiveFor(shared_from_this()); }
bool DataSettings::isContextInUse() { return fDataContext->isUsedBy(shared_from_this()); }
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
void DataSettings::dropIPPackets(const vemo::dict& packets) {
  logger("dropIPPackets").log(40, "%s", "");
  fDataContext->dropIPPackets(packets);
}
int32_t DataSettings::setQuality(uint32_t isQualityGood, uint32_t value) {
  logger("setQuality").log(40, "%s", "");
  return fDataContext->setQuality(isQualityGood, value);
}
DataContextType DataSettings::getContextType() { return fDataContext->getContextType(); }
bool DataSettings::isContextIdle() { return fDataContext->isIdle(); }
bool DataSettings::isActive() { return fState == kDataSettingsStateActive; }
uint32_t DataSettings::getContextPriority() { return fDataContext->getContextPriority(); }
bool DataSettings::isPolicyAllowed() { return fDataContext->isPolicyAllowed(); }
bool DataSettings::getContextReservedFlag() { return fDataContext->reservedQuery(); }
std::string DataSettings::getInterfaceName() { return fDataContext->getInterfaceName(); }
void DataSettings::processDataTransferFailure() { fDataContext->processDataTransferFailure(); }
bool DataSettings::isMOBIKEPossibleTo(uint32_t target, uint32_t value) {
  return fDataContext->isMOBIKEPossibleTo(target, value);
}
bool DataSettings::mOBIKEHandoverTo(uint32_t target, uint32_t value) {
  return fDataContext->mOBIKEHandoverTo(target, value);
}
uint64_t DataSettings::getTechError() { return fDataContext->getTechError(); }
bool DataSettings::reservedCheck() { return reservedCheckHook(); }
bool DataSettings::reservedCheckHook() { return false; }
void DataSettings::onDeactivated() {}
void DataSettings::onAborted() {}
void DataSettings::onGrabbed() {}

// ---------------------------------------------------------------------------------------------
// Activation, deactivation, IP families and the APN refresh come with their own work; until
// then these answer neutrally and start nothing.

DataSettingsState DataSettings::handleDataContextGrabbed(DataContextInterface&) { return fState; }
void DataSettings::handleDataContextGrabRejected(DataContextInterface&) {}
void DataSettings::activateDataSettings(DataProtocolFamily, const std::string&, const std::string&, bool) {}
bool DataSettings::deactivateDataSettings(DataProtocolFamily, const std::string&, const std::string&) { return false; }
void DataSettings::postDataSettingsActivateFailed(DataProtocolFamily, ZIVError, uint32_t) {}
DataContextType DataSettings::getContextTypePreference(bool* forced) {
  if (forced) *forced = false;
  return kDataContextUnknown;
}
DataContextType DataSettings::handoverPossible(DataContextType) { return kDataContextUnknown; }
bool DataSettings::validateIPFamily(DataProtocolFamily&, bool&, bool&, DataMode, uint32_t) { return false; }
bool DataSettings::isIPv6Allowed(DataMode, uint32_t) { return false; }
void DataSettings::refreshDataSettings(const std::shared_ptr<APNInfo>&, DataContextInterface*) {}
ZIVError DataSettings::handleConfigurationSetup() { return kNoError; }
bool DataSettings::checkSwitchAPN(uint32_t, DataContextType) { return false; }
void DataSettings::dump() {}
