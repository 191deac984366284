// The data connection letting its context go, reacting to one of its context types being
// switched off, holding assertions, and answering the settings' assertion and APN questions.
#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

void DataConnection::letActivationGo() {
  if (fActivateOriginator) startFailed();
  fActivateOriginator = false;
  fIsActivatingAccrossSimSwap = false;
}

void DataConnection::deactivateConnection(DataProtocolFamily family, const std::string& reason,
                                          const std::string& requester) {
  assertOnQueue();
  hvu::StaticLogger log = logger("deactivateConnection");
  DataSettingsRef current = getCurrentSettings();
  if (!current) {
    log.log(40, "Connection not active, bailing");
    return;
  }
  log.log(40, "deactivating %s", current->getName().c_str());
  // With the originator flag clear, the settings' deactivated report schedules no reactivation.
  letActivationGo();
  current->deactivateDataSettings(family, reason, requester);
}

// ---------------------------------------------------------------------------------------------
// Context-type switches.

bool DataConnection::enableContext(DataContextType type, bool enable, bool& flag, const char* operation,
                                   const char* label) {
  assertOnQueue();
  if (enable == flag) return false;
  flag = enable;
  logger(operation).log(40, "%s context is %s", label, enable ? "enabled" : "disabled");
  // The slot itself: getDataSettings hides the settings of a disabled type.
  DataSettingsRef settings = fDataSettings[type];
  if (!settings) return true;
  if (enable) {
    updateCurrentImsPref(settings, false);
  } else {
    settings->deactivateDataSettings(kDataProtocolFamilyIPv4v6, std::string(label) + " context is disabled.",
                                     kOwnRequester);
  }
  return true;
}

bool DataConnection::enableBBContext(bool enable) {
  return enableContext(kDataContextBB, enable, fIsCellEnabled, "enableBBContext", "Cellular");
}

bool DataConnection::enableiWLanContext(bool enable) {
  return enableContext(kDataContextTech, enable, fIsIWLanEnabled, "enableiWLanContext", "Wifi");
}

// ---------------------------------------------------------------------------------------------
// Assertions.

void DataConnection::setConnectionAsserted(bool asserted) {
  assertOnQueue();
  if (asserted == fAsserted) return;
  logger("setConnectionAsserted").log(40, "from %s to %s", text(fAsserted), text(asserted));
  fAsserted = asserted;
  updateAssertionState(false);
}

void DataConnection::addAssertion(const std::weak_ptr<DataConnectionAssertion>& assertion) {
  assertOnQueue();
  const std::shared_ptr<DataConnectionAssertion> held = assertion.lock();
  const std::string name = held ? held->getName() : std::string();
  logger("addAssertion").log(40, "connection asserted %s", name.c_str());
  fCurrentAssertions.push_back(assertion);
  updateAssertionState(false);
}

void DataConnection::removeAssertion() {
  assertOnQueue();
  hvu::StaticLogger log = logger("removeAssertion");
  std::erase_if(fCurrentAssertions, [](const std::weak_ptr<DataConnectionAssertion>& a) { return a.expired(); });
  log.log(40, "connection assertion removed remaining = %lu", static_cast<unsigned long>(fCurrentAssertions.size()));
  if (!fCurrentAssertions.empty()) return;
  log.log(40, "all assertions went away");
  bool flag = false;
  if (!allAssertionsRemovedTrigger(flag)) flag = false;
  updateAssertionState(flag);
}

void DataConnection::updateAssertionState(bool flag) {
  assertOnQueue();
  DataSettingsRef current = getCurrentSettings();
  if (!current) return;
  if (connectionAssertionUpdateTrigger(flag)) return;
  const DataContextType preferred = getPreferredLinkType();
  if (preferred != kDataContextUnknown && preferred != fCurrentDataContextType) {
    const uint32_t app = iRatAppTypeForConnection(fDataConnectionType);
    // The settings move their connections to the preferred type themselves.
    if (needToSwitchAPN(current, app, preferred) && current->checkSwitchAPN(app, preferred)) return;
  }
  current->dataSettingsAssertionUpdate(flag);
}

bool DataConnection::hasDataAssertions(const DataSettingsRef& settings) {
  requireSettings(settings);
  if (!isCurrentSettings(settings)) return false;
  if (fCurrentDataContextType == kDataContextBB && !isCellularDataEnabled() && !allowedWithCellularDataOff(false, true))
    return false;
  if (fAsserted || !fCurrentAssertions.empty()) {
    logger("hasDataAssertions")
        .log(40, "asserted by fAsserted:%d fCurrentAssertions:%d", fAsserted ? 1 : 0,
             fCurrentAssertions.empty() ? 0 : 1);
    return true;
  }
  bool asserted = false;
  return hasDataAssertionsTrigger(asserted) && asserted;
}

// ---------------------------------------------------------------------------------------------
// The settings' questions.

bool DataConnection::isDeactivationAllowed(const DataSettingsRef& settings) {
  requireSettings(settings);
  if (!isCurrentOrHandOverSettings(settings)) return true;
  int32_t error = -2;
  return connectionInternationalDataRoamingTrigger(true, error, false);
}

bool DataConnection::needToSwitchAPN(const DataSettingsRef& settings, uint32_t appType, DataContextType preferred) {
  if (preferred == kDataContextUnknown || appType != iRatAppTypeForConnection(fDataConnectionType) || !settings ||
      !isCurrentSettings(settings))
    return false;
  DataSettingsRef target = findDataSettings(preferred);
  if (!target) return false;
  // Both on one PDP context: nothing to switch.
  if (settings->getContextId() == target->getContextId()) return false;
  hvu::StaticLogger log = logger("needToSwitchAPN");
  if (settings->getDataContextType() == fForceContextType) {
    log.log(40, "on Forced Context Type %s right now, should not switch APN", asString(fForceContextType));
    return false;
  }
  if (hasDataAssertions(settings)) {
    log.log(40, "has data assertion, should not switch APN");
    return false;
  }
  log.log(40, "need to switch APN from %s to %s", settings->getAPN().c_str(), target->getAPN().c_str());
  return true;
}
