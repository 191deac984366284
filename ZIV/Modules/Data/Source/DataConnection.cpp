#include "ZIV/Modules/Data/Includes/DataConnection.h"

#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "Source/WdVemoServer/HvEvent.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/iWLANPolicyInterface.h"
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

void DataConnection::dropIPPackets(const vemo::array& packets) {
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
// Operations whose rules come with their own work answer neutrally and start nothing until then.
// Deactivation, context-type switches and assertions: DataConnectionDeactivation.cpp; hand-over:
// DataConnectionHandover.cpp.

void DataConnection::handleShutdown() { shutdownTrigger(); }
void DataConnection::dataServiceConfigStateDidChange(bool techDriver) {
  dataServiceConfigStateDidChangeTrigger(techDriver);
}
void DataConnection::availabilityRecalculated() { availabilityRecalculatedTrigger(); }
void DataConnection::handleDataAttachChanged(bool) {}
void DataConnection::updateInactivityTimeout(double) {}
bool DataConnection::getContextIdTrigger(int32_t&) { return false; }
bool DataConnection::getInterfaceNameTrigger(std::string&) { return false; }
void DataConnection::setDeactivateDelay(bool) {}
bool DataConnection::allowsGeneralTraffic() { return true; }
void DataConnection::handleCallInactive() {}
bool DataConnection::resetUnsubscribe() { return false; }
void DataConnection::shutdownTrigger() {}
bool DataConnection::dataPlanQueryTrigger(uint32_t, DataProtocolFamily) { return false; }
void DataConnection::updateCurrentImsPref(const DataSettingsRef&, bool) {}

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

// ---------------------------------------------------------------------------------------------
// Activation, reactivation and fallback.

namespace {
constexpr int32_t kNoContextId = -3;     // no context id, or no settings at all
constexpr int32_t kSettingsVanished = -9;  // the settings of a type went away between checks

uint32_t ownBit(DataConnectionType type) { return type < 32 ? 1u << type : 0u; }
}  // namespace

void DataConnection::requireSettings(const DataSettingsRef& settings) const {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), settings != nullptr, "We should not be called with empty settings");
}

int32_t DataConnection::canActivateDataSettingsForContextType(DataContextType type, bool withState) {
  DataSettingsRef settings = findDataSettings(type);
  if (!settings) {
    logger("canActivateDataSettingsForContextType").log(40, "No settings");
    return kSettingsVanished;
  }
  const bool whileNonProvisioned = canActivateWhileNonProvisionedTrigger(true);
  int32_t roamingError = -2;
  const bool roaming = connectionInternationalDataRoamingTrigger(true, roamingError, false);
  const bool throttling = inThrottlingTrigger(false);
  const bool dataOff = dataOffTrigger();
  const bool bearer = bearerUnavailabilityTrigger();
  return static_cast<int32_t>(
      settings->canActivate(withState, whileNonProvisioned, roaming, throttling, dataOff, bearer));
}

int32_t DataConnection::canActivate(bool withState) {
  int32_t code = 0;
  if (canActivateTrigger(code)) return code;
  int32_t contextId = -1;
  bool active = false;
  DataContextType activeOver = kDataContextUnknown;
  getContextInfo(contextId, active, true, activeOver);
  if (contextId < 0) return kNoContextId;
  const bool haveTech = findDataSettings(kDataContextTech) != nullptr;
  int32_t techCode = kNoContextId;
  if (haveTech) {
    techCode = reviseCanActivateResult(canActivateDataSettingsForContextType(kDataContextTech, withState),
                                       kDataContextTech);
    if (techCode == 0) return 0;
  }
  if (!findDataSettings(kDataContextBB)) return techCode;
  return reviseCanActivateResult(canActivateDataSettingsForContextType(kDataContextBB, withState), kDataContextBB);
}

void DataConnection::startFailed() {
  if (fAgent) fAgent->handleStartFailure();
}

void DataConnection::activateConnection(DataProtocolFamily family, const std::string& reason,
                                        const std::string& requester) {
  assertOnQueue();
  hvu::StaticLogger log = logger("activateConnection");
  int32_t refused = 0;
  if (refuseActivationTrigger(refused)) {
    startFailed();
    return;
  }
  if (DataSettingsRef current = getCurrentSettings()) {
    log.log(40, "Already on %s, activating", current->getName().c_str());
    fActivatingIpFamily |= family;
    fActivateOriginator = true;
    current->activateDataSettings(family, reason, requester, false);
    return;
  }
  DataContextType type = kDataContextUnknown;
  if (fForceContextType != kDataContextUnknown) {
    log.log(40, "Force Context Type is defined as %s, use it", asString(fForceContextType));
    type = fForceContextType;
  } else if (fFallbackContextType != kDataContextUnknown) {
    log.log(40, "We are under falling back to %s, use it", asString(fFallbackContextType));
    type = fFallbackContextType;
  } else if (!findDataSettings(kDataContextTech)) {
    log.log(40, "No DataSettings for %s, skipping to BB", asString(kDataContextTech));
    type = kDataContextBB;
  } else if (!findDataSettings(kDataContextBB)) {
    type = kDataContextTech;
  } else {
    log.log(40, "DataSettings for %s found, checking iRat for link Type", asString(kDataContextTech));
    std::shared_ptr<DataiRatControllerInterface> iRat = fObserver.getiRatController();
    const DataContextType link =
        iRat ? getiRatAppLinkTypeForConnection(*iRat, fDataConnectionType) : kDataContextUnknown;
    if (link == kDataContextTech) {
      std::shared_ptr<iWLANPolicyInterface> policy = fObserver.getPolicyController();
      if (policy && !policy->isTechConnectionAllowed(fDataConnectionType)) {
        log.log(40, "Policy doesn't allow Tech connection on %s, skipping to BB", asString(fDataConnectionType));
        type = kDataContextBB;
      } else {
        type = kDataContextTech;
      }
    } else if (link == kDataContextBB) {
      type = kDataContextBB;
    } else {
      log.log(40, "No initial Link Type from iRat yet, skipping to BB");
      type = kDataContextBB;
    }
  }
  type = contextSelectionTrigger(type);
  if (type != kDataContextUnknown) {
    if (DataSettingsRef settings = getDataSettings(type)) {
      if (willActivateTrigger(family)) {
        log.log(40, "Bail activation due to will activate trigger");
        return;
      }
      setCurrentDataContextType(type);
      fFallbackContextType = kDataContextUnknown;
      fActivatingIpFamily |= family;
      fActivateOriginator = true;
      setActivateFromIdle(true);
      settings->activateDataSettings(family, reason, requester, false);
      return;
    }
  }
  if (activateWithNoSettingsTrigger()) {
    fActivatingIpFamily |= family;
    fActivateOriginator = true;
    return;
  }
  log.log(40, "No DataSettings for %s, failing", asString(type));
  postActivateFailed(family, kNoContextId);
  startFailed();
}

void DataConnection::postActivateFailed(DataProtocolFamily family, int32_t error) {
  const uint32_t mask = getConnectionMask(nullptr);
  const int32_t kPdpId = -1;
  logger("postActivateFailed")
      .log(40, "activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x) }", kPdpId, error,
           connectionMaskToString(mask).c_str(), mask);
  const int32_t report[6] = {kPdpId, 0, 0, error, static_cast<int32_t>(mask),
                             static_cast<int32_t>(kHvEventRegistrationDataActivateFailed)};
  event::notifyClientsOfZIVEvent(event::ZIVEvent(event::kPassThroughThisEvent, report, 6));
  event::pdpContextActivateError(kPdpId, static_cast<ZIVError>(error), static_cast<int>(mask),
                                 static_cast<IPFamily>(protocolFamilyFromInt(family)));
}

bool DataConnection::setDataSettings(DataContextType type, const DataSettingsRef& settings, bool& changed) {
  assertOnQueue();
  if (type > kDataContextTech) return false;
  DataSettingsRef& slot = fDataSettings[type];
  if (slot == settings) return false;
  if (slot) {
    if (type == fCurrentDataContextType && slot->isContextInUse()) {
      logger("setDataSettings")
          .log(40, "Can not abandon settings for which we posted active status already. Have to wait till it goes "
                   "down");
      return false;
    }
    slot->unregisterObserver(this);
  }
  slot = settings;
  changed = true;
  if (!settings) return false;
  fReactivationFailed = false;
  settings->registerObserver(this);
  hvu::StaticLogger log = logger("setDataSettings");
  log.log(40, "contextType = %d, current = %d, fActiveOriginator = %d, fIsActivatingAccrossSimSwap = %d by %s",
          static_cast<int>(type), static_cast<int>(fCurrentDataContextType), fActivateOriginator ? 1 : 0,
          fIsActivatingAccrossSimSwap ? 1 : 0, settings->getName().c_str());
  if (type == fCurrentDataContextType && fActivateOriginator) {
    log.log(40, "Connection was in activating state, need to activate with new settings");
    return true;
  }
  if (shouldActivateOnObtainingDataSettingsTrigger()) {
    log.log(40, "activating due to data settings trigger");
    return true;
  }
  updateCurrentImsPref(getCurrentSettings(), false);
  return false;
}

bool DataConnection::reactivationRequired(int32_t& contextId, int32_t& priority, bool ignorePreviousFailure) {
  bool asserted = false;
  if (!allowsReactivation() || !hasDataAssertionsTrigger(asserted) || !asserted) return false;
  hvu::StaticLogger log = logger("reactivationRequired");
  if (fReactivationFailed && !ignorePreviousFailure) {
    log.log(40, "reactivation might be required but have previous failure");
    return false;
  }
  if (DataSettingsRef tech = findDataSettings(kDataContextTech)) {
    contextId = tech->getContextId();
    priority = static_cast<int32_t>(tech->getPriority());
    log.log(40, "reactivation might be required, id=%d, priority=%d", contextId, priority);
    return true;
  }
  if (DataSettingsRef bb = findDataSettings(kDataContextBB)) {
    contextId = bb->getContextId();
    priority = static_cast<int32_t>(bb->getPriority());
    log.log(40, "reactivation might be required BB, id=%d, priority=%d", contextId, priority);
    return true;
  }
  return false;
}

bool DataConnection::prepareToReactivate() {
  hvu::StaticLogger log = logger("prepareToReactivate");
  if (canActivate(false) != 0) {
    log.log(40, "can not reactivate");
    return false;
  }
  log.log(40, "can reactivate");
  fReactivating = true;
  return true;
}

void DataConnection::reactivateConnection() {
  assertOnQueue();
  hvu::StaticLogger log = logger("reactivateConnection");
  DataSettingsRef current = getCurrentSettings();
  log.log(40, "%d, fActivateOriginator: %d, fIsActivatingAccrossSimSwap: %d", current ? 1 : 0,
          fActivateOriginator ? 1 : 0, fIsActivatingAccrossSimSwap ? 1 : 0);
  const auto family = static_cast<DataProtocolFamily>(fActivatingIpFamily);
  if (current && fActivateOriginator && !fIsActivatingAccrossSimSwap) {
    current->activateDataSettings(family, "reactivate", kOwnRequester, false);
  } else if (reactivateWithoutSettingsTrigger()) {
    activateConnection(family, "reactivate", kOwnRequester);
  } else {
    log.log(40, "can not reactivate");
  }
}

void DataConnection::fallbackActivate(DataContextType type) {
  assertOnQueue();
  hvu::StaticLogger log = logger("fallbackActivate");
  log.log(40, "%s", "");
  fFallbackContextType = kDataContextUnknown;
  if (DataSettingsRef current = getCurrentSettings()) {
    log.log(40, "Activation is already going on on %s?, abort falling back to %s.", current->getName().c_str(),
            asString(type));
    return;
  }
  if (!fActivateOriginator) return;
  DataSettingsRef settings = getDataSettings(type);
  if (!settings) return;
  log.log(40, "fallback to activate %s", asString(type));
  setCurrentDataContextType(type);
  setActivateFromIdle(true);
  settings->activateDataSettings(static_cast<DataProtocolFamily>(fActivatingIpFamily), "fallback Activation",
                                 kOwnRequester, false);
}

// ---------------------------------------------------------------------------------------------
// Following the settings' reports.

void DataConnection::logIgnored(const hvu::StaticLogger& log, const DataSettingsRef& settings) {
  log.log(40, "ignoring from %s, we are on %s", settings->getName().c_str(),
          settingsName(getCurrentSettings()).c_str());
}

void DataConnection::clearActivation() {
  fActivatingIpFamily = kDataProtocolFamilyAny;
  setActivateFromIdle(false);
  fReactivationFailed = false;
  fReactivating = false;
  fActivateOriginator = false;
  fIsActivatingAccrossSimSwap = false;
}

void DataConnection::cleanupFailedConnection() {
  hvu::StaticLogger log = logger("cleanupFailedConnection");
  if (fReactivating) {
    log.log(40, "failed to reactivate");
    fReactivationFailed = true;
    fReactivating = false;
  } else {
    log.log(40, "failed to activate");
  }
  setActivateFromIdle(false);
  fActivateOriginator = false;
  fIsActivatingAccrossSimSwap = false;
}

void DataConnection::handleDataSettingsActivating(const DataSettingsRef& settings) {
  requireSettings(settings);
  assertOnQueue();
  if (activatingTrigger(settings)) return;
  hvu::StaticLogger log = logger("handleDataSettingsActivating");
  if (DataSettingsRef current = getCurrentSettings()) {
    if (current != settings) logIgnored(log, settings);
    return;
  }
  if (settings == fDataSettings[kDataContextTech]) {
    setCurrentDataContextType(kDataContextTech);
  } else if (settings == fDataSettings[kDataContextBB]) {
    setCurrentDataContextType(kDataContextBB);
  } else {
    log.log(40, "Connection activating from wrong settings %s", settings->getName().c_str());
    ZIV_ASSERT_MSG(fLoggerName.c_str(), false, "Connection activating from wrong settings");
    return;
  }
  setActivateFromIdle(true);
  log.log(40, "from %s", settings->getName().c_str());
}

void DataConnection::handleDataSettingsActivated(const DataSettingsRef& settings) {
  requireSettings(settings);
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsActivated");
  if (isCurrentSettings(settings)) {
    if (activatedTrigger(settings)) return;
    log.log(40, "from %s", settings->getName().c_str());
    clearActivation();
    return;
  }
  DataSettingsRef current = getCurrentSettings();
  if (!current || otherSettingsActivatedTrigger(settings)) return;
  log.log(40, "%s is preferred, we are on %s, switch", settings->getName().c_str(), current->getName().c_str());
  setCurrentDataContextType(settings->getDataContextType());
  clearActivation();
}

void DataConnection::handleDataSettingsNoEffect(const DataSettingsRef& settings) {
  requireSettings(settings);
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsNoEffect");
  if (isCurrentSettings(settings)) {
    log.log(40, "from %s", settings->getName().c_str());
    if (fActivateFromIdle) {
      handleDataSettingsActivated(settings);
      fReactivationFailed = false;
      fReactivating = false;
    } else {
      fReactivationFailed = false;
      fReactivating = false;
      fActivateOriginator = false;
    }
    return;
  }
  DataSettingsRef current = getCurrentSettings();
  if (!current || otherSettingsActivatedTrigger(settings)) return;
  log.log(40, "%s is preferred, we are on %s, switching", settings->getName().c_str(), current->getName().c_str());
  setCurrentDataContextType(settings->getDataContextType());
  fActivatingIpFamily = kDataProtocolFamilyAny;
  setActivateFromIdle(false);
  fReactivationFailed = false;
  fReactivating = false;
  fActivateOriginator = false;
}

bool DataConnection::handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error,
                                                      uint64_t imsPrefMask) {
  requireSettings(settings);
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsActivateFailed");
  DataSettingsRef current = getCurrentSettings();
  if (!isCurrentSettings(settings)) {
    handoverFailedTrigger(settings);
    log.log(40, "handover to %s failed with %d(%s), we are on %s", settings->getName().c_str(),
            static_cast<int>(error), ZIVErrorString(error), settingsName(current).c_str());
    if (settings->getDataContextType() == fForceContextType && current)
      deactivateAfterForcedHandoverFailed(log, current);
    return false;
  }
  log.log(40, "from %s with %d(%s)", settings->getName().c_str(), static_cast<int>(error), ZIVErrorString(error));
  if (activateFailedTrigger(error, imsPrefMask)) return false;
  if (settings == fDataSettings[kDataContextTech] && fActivateOriginator && findDataSettings(kDataContextBB) &&
      (fForceContextType == kDataContextBB || fForceContextType == kDataContextUnknown)) {
    log.log(40, "Tech failed, will try on BB");
    clearCurrentDataContextType();
    fFallbackContextType = kDataContextBB;
    fObserver.handleActivateConnectionFailed(fDataConnectionType, error, kDataContextBB);
    return true;
  }
  if (fActivateOriginator) startFailed();
  cleanupFailedConnection();
  return false;
}

void DataConnection::handleDataSettingsDeactivated(const DataSettingsRef& settings) {
  requireSettings(settings);
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsDeactivated");
  if (!isCurrentSettings(settings)) {
    logIgnored(log, settings);
    return;
  }
  log.log(40, "from %s", settings->getName().c_str());
  if (fActivateOriginator) {
    log.log(40, "connection was requested but disconnected without error, scheduling reactivate");
    if (DataServiceInterface* service = dataService())
      service->setConnectionActive(ownBit(fDataConnectionType), true,
                                   static_cast<DataProtocolFamily>(fActivatingIpFamily), "connection reactivating");
  }
  leaveSettings();
}

void DataConnection::leaveSettings() {
  setActivateFromIdle(false);
  fActivateOriginator = false;
  clearCurrentDataContextType();
  deactivatedTrigger();
  fActivatingIpFamily = kDataProtocolFamilyAny;
}

void DataConnection::handleDataSettingsAborted(const DataSettingsRef& settings) {
  requireSettings(settings);
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsAborted");
  if (!isCurrentSettings(settings)) {
    logIgnored(log, settings);
    return;
  }
  log.log(40, "from %s", settings->getName().c_str());
  if (fActivateOriginator) startFailed();
  leaveSettings();
}

void DataConnection::handleDataSettingsNetworkDisconnect(const DataSettingsRef& settings, uint32_t cause,
                                                         uint8_t flag, uint16_t code) {
  requireSettings(settings);
  if (isCurrentSettings(settings)) deactivatedOnNetworkDisconnectTrigger(cause, flag, code);
}

void DataConnection::handleDataSettingsDidGetPcoInfo(const DataSettingsRef& settings, uint32_t identifier,
                                                     uint16_t value) {
  requireSettings(settings);
  if (!isCurrentSettings(settings)) return;
  logger("handleDataSettingsDidGetPcoInfo").log(40, "handling %s", settings->getName().c_str());
  pcoTrigger(identifier, value);
}

bool DataConnection::blockedReport(const DataSettingsRef& settings, bool letGo,
                                   ZIVError error, uint32_t& mask, bool activating) {
  if (letGo) return true;
  if (!isCurrentSettings(settings) || !activating) return false;
  if (fActivateFromIdle) {
    if (fActivateOriginator) mask |= getConnectionMask(nullptr);
    handleDataSettingsActivateFailed(settings, error, settings->getImsPrefMask());
    handleDataSettingsDeactivated(settings);
  }
  return false;
}

bool DataConnection::ignoredReport(const char* operation, const DataSettingsRef& settings) {
  requireSettings(settings);
  if (isCurrentOrHandOverSettings(settings)) return false;
  logIgnored(logger(operation), settings);
  return true;
}

bool DataConnection::handleDataSettingsInternationalDataRoaming(const DataSettingsRef& settings, bool allowed,
                                                                int32_t& error, uint32_t& mask, bool activating) {
  const char* operation = "handleDataSettingsInternationalDataRoaming";
  if (ignoredReport(operation, settings)) return false;
  logger(operation).log(40, "handling %s activating=%s", settings->getName().c_str(), text(activating));
  const bool letGo = connectionInternationalDataRoamingTrigger(allowed, error, activating);
  return blockedReport(settings, letGo, static_cast<ZIVError>(error), mask, activating);
}

bool DataConnection::handleDataSettingsInThrottling(const DataSettingsRef& settings, uint32_t& mask,
                                                    bool activating) {
  const char* operation = "handleDataSettingsInThrottling";
  if (ignoredReport(operation, settings)) return false;
  logger(operation).log(40, "handling %s", settings->getName().c_str());
  return blockedReport(settings, inThrottlingTrigger(activating), kResourcesUnavailable, mask, activating);
}

bool DataConnection::handleDataSettingsDataOff(const DataSettingsRef& settings, uint32_t& mask, bool activating) {
  const char* operation = "handleDataSettingsDataOff";
  if (ignoredReport(operation, settings)) return false;
  logger(operation).log(40, "handling %s", settings->getName().c_str());
  return blockedReport(settings, dataOffTrigger(), static_cast<ZIVError>(-1), mask, activating);
}

bool DataConnection::handleDataSettingsBearerUnavailability(const DataSettingsRef& settings, uint32_t& mask,
                                                            bool activating) {
  const char* operation = "handleDataSettingsBearerUnavailability";
  if (ignoredReport(operation, settings)) return false;
  logger(operation).log(40, "handling %s", settings->getName().c_str());
  return blockedReport(settings, bearerUnavailabilityTrigger(), static_cast<ZIVError>(-6), mask,
                       activating);
}

uint32_t DataConnection::handleDataSettingsBeforeActive(const DataSettingsRef& settings, bool provisioned,
                                                        bool& posted, bool internal) {
  requireSettings(settings);
  hvu::StaticLogger log = logger("handleDataSettingsBeforeActive");
  if (!isCurrentSettings(settings)) {
    logIgnored(log, settings);
    return 0;
  }
  log.log(40, "handling %s", settings->getName().c_str());
  const bool killed = activateConnectionBeforeTrigger(internal, posted) ||
                      !(provisioned || canActivateWhileNonProvisionedTrigger(false) || settings->isSpecialAPN());
  if (!killed) return 0;
  if (fActivateFromIdle) {
    handleDataSettingsActivateFailed(settings, kResourcesUnavailable, settings->getImsPrefMask());
    handleDataSettingsDeactivated(settings);
  }
  return ownBit(fDataConnectionType);
}

// ---------------------------------------------------------------------------------------------
// The settings' questions.

uint32_t DataConnection::getConnectionMask(const DataSettingsRef& settings) {
  if (settings && !isCurrentSettings(settings)) return 0;
  uint32_t mask = 0;
  if (connectionMaskTrigger(mask)) return mask;
  return ownBit(fDataConnectionType);
}

bool DataConnection::isOriginator(const DataSettingsRef& settings) {
  requireSettings(settings);
  return isCurrentSettings(settings) && fActivateOriginator;
}

bool DataConnection::isInternalUse(const DataSettingsRef& settings) {
  requireSettings(settings);
  if (!isCurrentSettings(settings) || !isInternalUseTrigger()) return false;
  logger("isInternalUse").log(40, "is for internal use");
  return true;
}

bool DataConnection::needsInternetIfSamePdp(const DataSettingsRef& settings) {
  requireSettings(settings);
  hvu::StaticLogger log = logger("needsInternetIfSamePdp");
  if (isCurrentSettings(settings)) {
    log.log(40, "from %s %s", settings->getName().c_str(), "false");
  } else {
    logIgnored(log, settings);
  }
  return false;
}

bool DataConnection::carrierBool(const char* key, bool absent, bool notBoolean) {
  TsStringRef name = TsStringCreateWithCString(key);
  TsTypeRef value = carrierSettings().copyValue(TSSTR("com.vorlane.carrier"), name, nullptr, false);
  TsRelease(name);
  bool answer = absent;
  if (value) {
    answer = TsGetTypeID(value) == kTsTypeIDBoolean ? TsBooleanGetValue(static_cast<TsBooleanRef>(value)) : notBoolean;
    TsRelease(value);
  }
  return answer;
}

std::shared_ptr<RegistrationInterface> DataConnection::registrationModel() {
  ZIVRadioModule* radio = getRadioModule();
  return radio ? radio->getRegistrationModel() : nullptr;
}

void DataConnection::logLifetime(const char* className, bool created) const {
  const std::string name = fLoggerName + (created ? ":" : ":~") + className;
  makeLogger(name).log(40, created ? "created <%p>" : "destroyed <%p>", static_cast<const void*>(this));
}

DataServiceInterface* DataConnection::dataService() {
  if (auto* service = dynamic_cast<DataServiceInterface*>(&fObserver)) return service;
  return getDataServiceInterface();
}
