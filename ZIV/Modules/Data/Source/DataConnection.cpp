#include "ZIV/Modules/Data/Includes/DataConnection.h"

#include "Source/Base/ModuleLoggers.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
hvu::StaticLogger dumpLogger() { return makeNamedLogger("DATA:"); }
}  // namespace

DataConnection::DataConnection(DataConnectionObserver& observer, const std::string& name, DataConnectionType type)
    : fDataConnectionType(type),
      fLoggerName("DATA:Connection:" + name),
      fName("Connection:" + name),
      fObserver(observer) {
  fAgent = DataConnectionAgentInterface::create(fDataConnectionType, fLoggerName, getObserverQueue());
}

DataConnection::~DataConnection() { deleteTimer(fHandoverTimer); }

hvu::StaticLogger DataConnection::logger(const char* operation) const {
  return makeLogger(fLoggerName + ":" + operation);
}

void DataConnection::assertOnQueue() { getObserverQueue()->assertCurrent(); }

std::string DataConnection::settingsName(const DataSettingsRef& settings) {
  return settings ? settings->getName() : std::string("nothing");
}

std::string DataConnection::getLoggerName() { return fLoggerName; }
std::string DataConnection::getName() { return fName; }
dispatch::QueueRef DataConnection::getObserverQueue() { return fObserver.getQueue(); }
dispatch::QueueRef DataConnection::getTimerQueue() { return fObserver.getQueue(); }
DataConnectionType DataConnection::getConnectionType() { return fDataConnectionType; }
DataContextType DataConnection::getForceContextType() { return fForceContextType; }

// ---------------------------------------------------------------------------------------------
// Settings bookkeeping.

DataSettingsRef DataConnection::getDataSettings(DataContextType type) {
  switch (type) {
    case kDataContextBB: return fIsCellEnabled ? fDataSettings[kDataContextBB] : nullptr;
    case kDataContextTech: return fIsIWLanEnabled ? fDataSettings[kDataContextTech] : nullptr;
    default: return nullptr;
  }
}

DataSettingsRef DataConnection::findDataSettings(DataContextType type) { return getDataSettings(type); }

DataSettingsRef DataConnection::getCurrentSettings() const {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), fCurrentDataContextType <= kDataContextUnknown,
                 "fCurrentDataContextType has garbage in it");
  if (fCurrentDataContextType == kDataContextUnknown) return nullptr;
  return fDataSettings[fCurrentDataContextType];
}

DataSettingsRef DataConnection::getCurrentSettings() {
  return static_cast<const DataConnection*>(this)->getCurrentSettings();
}

bool DataConnection::isCurrentSettings(const DataSettingsRef& settings) {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), settings != nullptr, "We should not be called with empty settings");
  DataSettingsRef current = getCurrentSettings();
  return current && current == settings;
}

bool DataConnection::isCurrentOrHandOverSettings(const DataSettingsRef& settings) {
  if (isCurrentSettings(settings)) return true;
  const bool ours = settings == fDataSettings[kDataContextBB] || settings == fDataSettings[kDataContextTech];
  if (!ours) return false;
  DataSettingsRef current = getCurrentSettings();
  return current && current->isActive();
}

void DataConnection::setCurrentDataContextType(DataContextType type) {
  assertOnQueue();
  const std::string from = settingsName(getCurrentSettings());
  fCurrentDataContextType = type;
  const std::string to = settingsName(getCurrentSettings());
  logger("setCurrentDataContextType").log(40, "settings from %s to %s", from.c_str(), to.c_str());
}

void DataConnection::setActivateFromIdle(bool value) {
  assertOnQueue();
  if (value == fActivateFromIdle) return;
  logger("setActivateFromIdle")
      .log(40, "Changing fActivateFromIdle from %s to %s", text(fActivateFromIdle), text(value));
  fActivateFromIdle = value;
}

void DataConnection::clearCurrentDataContextType() {
  assertOnQueue();
  DataSettingsRef current = getCurrentSettings();
  for (DataContextType type : {kDataContextBB, kDataContextTech}) {
    DataSettingsRef settings = getDataSettings(type);
    if (settings && settings != current && !settings->isContextIdle()) {
      logger("clearCurrentDataContextType").log(40, "%s is not idle, set current setting to it", asString(type));
      setCurrentDataContextType(type);
      return;
    }
  }
  setCurrentDataContextType(kDataContextUnknown);
}

bool DataConnection::hasDataSettings(DataContextType type) {
  if (type > kDataContextTech) return false;
  return findDataSettings(type) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// State queries.

bool DataConnection::isContextActive() {
  DataSettingsRef current = getCurrentSettings();
  return current ? current->isContextActive() : false;
}

bool DataConnection::isContextInUse() {
  DataSettingsRef current = getCurrentSettings();
  return current ? current->isContextInUse() : false;
}

int32_t DataConnection::getContextId() {
  if (DataSettingsRef current = getCurrentSettings()) return current->getContextId();
  if (DataSettingsRef tech = getDataSettings(kDataContextTech)) return tech->getContextId();
  if (DataSettingsRef bb = getDataSettings(kDataContextBB)) return bb->getContextId();
  return -1;
}

DataContextType DataConnection::getTransportType() {
  DataSettingsRef current = getCurrentSettings();
  return current ? current->getDataContextType() : kDataContextUnknown;
}

bool DataConnection::needToWaitForBringUpComplete() {
  if (DataSettingsRef bb = getDataSettings(kDataContextBB)) return bb->needToWaitForBringUpComplete();
  if (DataSettingsRef tech = getDataSettings(kDataContextTech)) return tech->needToWaitForBringUpComplete();
  return false;
}

void DataConnection::getContextInfo(int32_t& contextId, bool& active, bool withState, DataContextType& activeOver) {
  activeOver = kDataContextUnknown;
  if (!getContextIdOverrideTrigger(contextId)) contextId = getContextId();
  if (skipContextStateTrigger(withState)) return;
  if (DataSettingsRef current = getCurrentSettings()) {
    active = current->isContextActive();
    activeOver = current->getDataContextType();
  }
}

std::string DataConnection::getInterfaceName(bool anySettings) {
  DataSettingsRef settings = getCurrentSettings();
  if (!settings && anySettings) {
    settings = getDataSettings(kDataContextTech);
    if (!settings) settings = getDataSettings(kDataContextBB);
  }
  std::string name;
  if (settings) {
    name = settings->getInterfaceName();
  } else {
    getInterfaceNameTrigger(name);
  }
  return name;
}

void DataConnection::updateAgentState(bool active, bool available) {
  if (fAgent) fAgent->updateAgentState(active, available, getInterfaceName(true));
}

uint32_t DataConnection::getBBConnectionMask() {
  DataSettingsRef bb = getDataSettings(kDataContextBB);
  return bb ? bb->getConnectionMask(true) : 0;
}

// ---------------------------------------------------------------------------------------------
// Pass-through operations; the dictionaries pass on unread.

DataSettingsRef DataConnection::packetSettings() {
  if (DataSettingsRef current = getCurrentSettings()) return current;
  if (DataSettingsRef bb = getDataSettings(kDataContextBB)) return bb;
  return getDataSettings(kDataContextTech);
}

int32_t DataConnection::requestQos(DataProtocolFamily family, DataQosFlowType type, const vemo::dict& request,
                                   int32_t flowIndex) {
  logger("requestQos").log(40, "ipFamily=%s, flowType=%s", asString(family), asString(type));
  DataSettingsRef settings = packetSettings();
  if (!settings) return 0;
  return settings->requestQos(family, type, request, flowIndex);
}

void DataConnection::setPacketNotificationFilter(bool enable, const vemo::dict& filter) {
  logger("setPacketNotificationFilter").log(40, "enable=%s", text(enable));
  if (DataSettingsRef settings = packetSettings()) settings->setPacketNotificationFilter(enable, filter);
}

void DataConnection::dropIPPackets(const vemo::dict& packets) {
  logger("dropIPPackets").log(40, "%s", "");
  if (DataSettingsRef settings = packetSettings()) settings->dropIPPackets(packets);
}

void DataConnection::setQuality(bool isQualityGood, int32_t value) {
  logger("setQuality").log(40, "isQualityGood=%s", text(isQualityGood));
  if (DataSettingsRef settings = packetSettings()) settings->setQuality(isQualityGood, static_cast<uint32_t>(value));
}

void DataConnection::processDataTransferFailure() {
  if (DataSettingsRef current = getCurrentSettings()) current->processDataTransferFailure();
}

// ---------------------------------------------------------------------------------------------
// Dump.

void DataConnection::dump() {
  hvu::StaticLogger out = dumpLogger();
  out.log(40, "%s:", fName.c_str());
  std::string line = std::string("\tfDataConnectionType=") + asString(fDataConnectionType) +
                     ", fCurrentDataContextType=" + asString(fCurrentDataContextType);
  out.log(40, "%s", line.c_str());
  line = std::string("\tfActivatingIpFamily=") + asString(static_cast<DataProtocolFamily>(fActivatingIpFamily)) +
         ", fReactivationFailed=" + text(fReactivationFailed);
  out.log(40, "%s", line.c_str());
  line = std::string("\tfReactivating=") + text(fReactivating) + ", fActivateOriginator=" + text(fActivateOriginator) +
         ", fActivateFromIdle=" + text(fActivateFromIdle) + ", fAsserted=" + text(fAsserted) +
         ", fIsActivatingAccrossSimSwap=" + text(fIsActivatingAccrossSimSwap);
  out.log(40, "%s", line.c_str());
  line = std::string("\tfIsCellEnabled=") + text(fIsCellEnabled) + ", fIsIWLanEnabled=" + text(fIsIWLanEnabled);
  out.log(40, "%s", line.c_str());
  line = "\tfDataSettings (";
  for (DataContextType type : {kDataContextBB, kDataContextTech}) {
    if (type != kDataContextBB) line += ", ";
    line += std::string(asString(type)) + " : " + (fDataSettings[type] ? fDataSettings[type]->getName() : "NULL");
  }
  line += ")";
  out.log(40, "%s", line.c_str());
  line = std::string("\tNqAgent: ") + (fAgent ? fAgent->dumpState() : std::string("null"));
  out.log(40, "%s", line.c_str());
}

// ---------------------------------------------------------------------------------------------
// The rules of activation, following the settings, deactivation and hand-over come with their
// own work; until then these answer neutrally and start nothing.

int32_t DataConnection::canActivate(bool) { return 0; }
void DataConnection::activateConnection(DataProtocolFamily, const std::string&, const std::string&) {}
void DataConnection::deactivateConnection(DataProtocolFamily, const std::string&, const std::string&) {}
void DataConnection::handleShutdown() { shutdownTrigger(); }
bool DataConnection::setDataSettings(DataContextType, const DataSettingsRef&, bool& changed) {
  changed = false;
  return false;
}
void DataConnection::dataServiceConfigStateDidChange(bool techDriver) {
  dataServiceConfigStateDidChangeTrigger(techDriver);
}
void DataConnection::availabilityRecalculated() { availabilityRecalculatedTrigger(); }
bool DataConnection::reactivationRequired(int32_t&, int32_t&, bool) { return false; }
bool DataConnection::prepareToReactivate() { return false; }
void DataConnection::updateAssertionState(bool) {}
void DataConnection::handleDataAttachChanged(bool) {}
void DataConnection::updateInactivityTimeout(double) {}
void DataConnection::reactivateConnection() {}
void DataConnection::setConnectionAsserted(bool) {}
void DataConnection::addAssertion(const std::weak_ptr<DataConnectionAssertion>&) {}
void DataConnection::removeAssertion() {}
bool DataConnection::getContextIdTrigger(int32_t&) { return false; }
bool DataConnection::getInterfaceNameTrigger(std::string&) { return false; }
int32_t DataConnection::setForceContextType(bool, DataContextType, bool) { return 0; }
bool DataConnection::enableBBContext(bool) { return false; }
bool DataConnection::enableiWLanContext(bool) { return false; }
void DataConnection::setDeactivateDelay(bool) {}
void DataConnection::iRatChanged(int32_t, DataContextType, int32_t) {}
bool DataConnection::allowsGeneralTraffic() { return true; }
void DataConnection::fallbackActivate(DataContextType) {}
void DataConnection::handleCallInactive() {}
bool DataConnection::resetUnsubscribe() { return false; }
void DataConnection::shutdownTrigger() {}
void DataConnection::handleDataSettingsActivated(const DataSettingsRef&) {}
void DataConnection::handleDataSettingsActivating(const DataSettingsRef&) {}
bool DataConnection::handleDataSettingsActivateFailed(const DataSettingsRef&, ZIVError, uint64_t) { return false; }
void DataConnection::handleDataSettingsDeactivated(const DataSettingsRef&) {}
void DataConnection::handleDataSettingsNetworkDisconnect(const DataSettingsRef&, uint32_t, uint8_t, uint16_t) {}
void DataConnection::handleDataSettingsAborted(const DataSettingsRef&) {}
void DataConnection::handleDataSettingsNoEffect(const DataSettingsRef&) {}
uint32_t DataConnection::handleDataSettingsBeforeActive(const DataSettingsRef&, bool, bool&, bool) { return 0; }
bool DataConnection::handleDataSettingsInternationalDataRoaming(const DataSettingsRef&, bool, int32_t&, uint32_t&,
                                                                bool) {
  return false;
}
bool DataConnection::isDeactivationAllowed(const DataSettingsRef&) { return true; }
bool DataConnection::handleDataSettingsInThrottling(const DataSettingsRef&, uint32_t&, bool) { return false; }
bool DataConnection::handleDataSettingsDataOff(const DataSettingsRef&, uint32_t&, bool) { return false; }
bool DataConnection::handleDataSettingsBearerUnavailability(const DataSettingsRef&, uint32_t&, bool) { return false; }
void DataConnection::handleDataSettingsMOBIKEDone(const DataSettingsRef&, bool) {}
void DataConnection::handleDataSettingsDidGetPcoInfo(const DataSettingsRef&, uint32_t, uint16_t) {}
uint32_t DataConnection::getConnectionMask(const DataSettingsRef&) { return 0; }
bool DataConnection::hasDataAssertions(const DataSettingsRef&) { return false; }
bool DataConnection::isInternalUse(const DataSettingsRef&) { return false; }
bool DataConnection::isOriginator(const DataSettingsRef&) { return false; }
bool DataConnection::needsInternetIfSamePdp(const DataSettingsRef&) { return false; }
bool DataConnection::dataPlanQueryTrigger(uint32_t, DataProtocolFamily) { return false; }
DataContextType DataConnection::handoverPossible(DataContextType) { return kDataContextUnknown; }
void DataConnection::updateCurrentImsPref(const DataSettingsRef&, bool) {}
bool DataConnection::needToSwitchAPN(const DataSettingsRef&, uint32_t, DataContextType) { return false; }
void DataConnection::handOverNotPossibleTrigger(DataProtocolFamily, const std::string&) {}
DataContextType DataConnection::getPreferredLinkType() { return kDataContextUnknown; }
bool DataConnection::isMOBIKEPossibleTo(DataContextType, bool& possible) {
  possible = false;
  return false;
}
bool DataConnection::shouldActOnTransportTypeChangeTo(DataContextType) { return false; }

// ---------------------------------------------------------------------------------------------
// Hooks with their neutral answers.

bool DataConnection::activateConnectionBeforeTrigger(bool, bool&) { return false; }
bool DataConnection::hasDataAssertionsTrigger(bool&) { return false; }
bool DataConnection::allowedWithCellularDataOff(bool, bool) { return false; }
bool DataConnection::connectionMaskTrigger(uint32_t&) { return false; }
bool DataConnection::activateFailedTrigger(ZIVError, uint64_t) { return false; }
bool DataConnection::activatedTrigger(const DataSettingsRef&) { return false; }
bool DataConnection::otherSettingsActivatedTrigger(const DataSettingsRef&) { return false; }
bool DataConnection::handoverFailedTrigger(const DataSettingsRef&) { return false; }
bool DataConnection::mobikeDoneTrigger(const DataSettingsRef&, bool) { return false; }
bool DataConnection::deactivatedTrigger() { return false; }
void DataConnection::deactivatedOnNetworkDisconnectTrigger(uint32_t, uint8_t, uint16_t) {}
bool DataConnection::activatingTrigger(const DataSettingsRef&) { return false; }
bool DataConnection::getContextIdOverrideTrigger(int32_t&) { return false; }
bool DataConnection::skipContextStateTrigger(bool withState) { return !withState; }
bool DataConnection::connectionInternationalDataRoamingTrigger(bool allowed, int32_t&, bool) { return allowed; }
bool DataConnection::inThrottlingTrigger(bool) { return false; }
bool DataConnection::dataOffTrigger() { return false; }
bool DataConnection::bearerUnavailabilityTrigger() { return true; }
bool DataConnection::isInternalUseTrigger() { return false; }
bool DataConnection::connectionAssertionUpdateTrigger(bool&) { return false; }
bool DataConnection::canActivateTrigger(int32_t&) { return false; }
bool DataConnection::refuseActivationTrigger(int32_t&) { return false; }
bool DataConnection::willActivateTrigger(DataProtocolFamily) { return false; }
DataContextType DataConnection::contextSelectionTrigger(DataContextType chosen) { return chosen; }
bool DataConnection::activateWithNoSettingsTrigger() { return false; }
bool DataConnection::allAssertionsRemovedTrigger(bool&) { return false; }
bool DataConnection::reactivateWithoutSettingsTrigger() { return false; }
bool DataConnection::shouldActivateOnObtainingDataSettingsTrigger() { return false; }
void DataConnection::pcoTrigger(uint32_t, uint16_t) {}
void DataConnection::dataServiceConfigStateDidChangeTrigger(bool) {}
void DataConnection::availabilityRecalculatedTrigger() {}
bool DataConnection::canActivateWhileNonProvisionedTrigger(bool provisioned) {
  if (!provisioned) logger("canActivateWhileNonProvisionedTrigger").log(40, "Can not activate while not provisioned");
  return false;
}
bool DataConnection::requiresImsPref() { return false; }
bool DataConnection::allowsReactivation() { return true; }
bool DataConnection::skipsIPv6DataModeCheck() { return false; }
bool DataConnection::getDeactivateDelay(int32_t& milliseconds) {
  milliseconds = 0;
  return false;
}
bool DataConnection::deactivateWithReasonAllowed(DataContextDeactivateReason) { return true; }
bool DataConnection::isImsService() { return false; }
int32_t DataConnection::reviseCanActivateResult(int32_t code, DataContextType) { return code; }
