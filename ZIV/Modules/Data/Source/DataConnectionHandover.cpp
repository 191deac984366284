// The data connection moving between its cellular (kDataContextBB) and Wi-Fi tunnel
// (kDataContextTech) settings: by a MOBIKE hand-over of the running tunnel, by activating the
// target settings with the hand-over flag (make before break), or, when neither can happen, by
// letting the current settings go. A hand-over the current settings cannot take yet is pended
// and retried by the back-off timer.
#include <string>

#include "ZIV/Modules/Data/Includes/DataConnection.h"
#include "ZIV/Modules/Data/Includes/DataiRatAppType.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"

DataContextType DataConnection::getPreferredLinkType() {
  DataContextType type = fForceContextType;
  if (type == kDataContextUnknown) {
    std::shared_ptr<DataiRatControllerInterface> iRat = fObserver.getiRatController();
    type = iRat ? getiRatAppLinkTypeForConnection(*iRat, fDataConnectionType) : kDataContextUnknown;
  }
  logger("getPreferredLinkType").log(40, "current preferred context type is %s", asString(type));
  return type;
}

DataContextType DataConnection::handoverPossible(DataContextType target) {
  hvu::StaticLogger log = logger("handoverPossible");
  if (findDataSettings(target)) {
    log.log(40, "have settings to handover to, good to go");
    return target;
  }
  log.log(40, "not enough settings for handover");
  return fCurrentDataContextType;
}

bool DataConnection::isMOBIKEPossibleTo(DataContextType target, bool& possible) {
  possible = false;
  if (fCurrentDataContextType != kDataContextTech || getDataSettings(kDataContextBB)) return false;
  DataSettingsRef current = getCurrentSettings();
  if (!current) return false;
  return current->isMOBIKEPossibleTo(target, possible);
}

bool DataConnection::shouldActOnTransportTypeChangeTo(DataContextType transport) {
  DataSettingsRef current = getCurrentSettings();
  const DataContextType over = current ? current->getContextType() : kDataContextUnknown;
  logger("shouldActOnTransportTypeChangeTo")
      .log(40, "Current context is %s over %s, new transport type is %s.", asString(fCurrentDataContextType),
           asString(over), asString(transport));
  return current && fCurrentDataContextType == kDataContextTech && transport != over;
}

bool DataConnection::discardPendingHandover() {
  if (fHandoverTimer) {
    logger("switchOverTo").log(40, "We have pending handover that is not needed anymore, discarding it");
    deleteTimer(fHandoverTimer);
  }
  return false;
}

bool DataConnection::mobikeHandoverTo(DataContextType target, const std::string& reason) {
  logger("switchOverTo").log(40, "Try to MOBIKE handover to %s", asString(target));
  getCurrentSettings()->mOBIKEHandoverTo(target, reason);
  return true;
}

void DataConnection::giveUpActivation(const std::string& reason) {
  letActivationGo();
  handOverNotPossibleTrigger(kDataProtocolFamilyIPv4v6, reason);
}

void DataConnection::handOverNotPossibleTrigger(DataProtocolFamily family, const std::string& reason) {
  hvu::StaticLogger log = logger("handOverNotPossibleTrigger");
  DataSettingsRef current = getCurrentSettings();
  if (!current) {
    log.log(40, "No settings ?? Do nothing");
    return;
  }
  log.log(40, "%s", "");
  current->deactivateDataSettings(family, reason, kOwnRequester);
}

void DataConnection::deactivateAfterForcedHandoverFailed(const hvu::StaticLogger& log,
                                                         const DataSettingsRef& current) {
  log.log(40, "handover to forced type %s failed, deactivate current context %s", asString(fForceContextType),
          asString(fCurrentDataContextType));
  current->deactivateDataSettings(kDataProtocolFamilyIPv4v6, "Handover to Foced Type Failed.", kOwnRequester);
}

bool DataConnection::switchOverTo(DataContextType target, const std::string& reason) {
  assertOnQueue();
  DataSettingsRef current = getCurrentSettings();
  if (target == kDataContextUnknown || !current) return false;
  hvu::StaticLogger log = logger("switchOverTo");
  bool mobike = false;
  if (isMOBIKEPossibleTo(target, mobike)) return mobike ? mobikeHandoverTo(target, reason) : discardPendingHandover();

  if (target == fCurrentDataContextType) {
    if (shouldActOnTransportTypeChangeTo(target)) {
      log.log(40, "iRat transport type is change to %s for %s, deactivating it", asString(target),
              current->getName().c_str());
      giveUpActivation("transport type changed");
    }
    return discardPendingHandover();
  }

  log.log(40, "Currently activated or activating on %s, iRat recommend %s", asString(fCurrentDataContextType),
          asString(target));
  const DataContextType possible = handoverPossible(target);
  if (possible == target) {
    DataSettingsRef to = getDataSettings(target);
    if (!to || !to->isPolicyAllowed()) return discardPendingHandover();
    if (mobike) return mobikeHandoverTo(target, reason);
    if (current->shouldHandoverBePended()) {
      log.log(40, "Can't handover from %s right now, pending switch to %s", asString(fCurrentDataContextType),
              asString(target));
      createTimer(
          "handover back off timer", fHandoverTimer, kHandoverBackOffMsec,
          [this, reason] {
            // Deleting the timer destroys this handler and what it captured: copy them first.
            DataConnection* self = this;
            const std::string kept = reason;
            self->logger("handoverBackOffTimer").log(40, "handover back off timer");
            self->deleteTimer(self->fHandoverTimer);
            self->switchOverTo(self->getPreferredLinkType(), kept);
          },
          kHandoverBackOffLeewayMsec);
      return true;
    }
    log.log(40, "Currently activated or activating on %s, switching over to %s", asString(fCurrentDataContextType),
            asString(target));
    to->activateDataSettings(current->getSwitchOverFamily(), reason, kOwnRequester, true);
    return true;
  }
  if (possible == kDataContextUnknown) {
    log.log(40, "handoverPossible got unknown, deactivating %s", current->getName().c_str());
    giveUpActivation("Should deactivate rather than switchover");
  }
  return discardPendingHandover();
}

void DataConnection::iRatChanged(int32_t applicationType, DataContextType recommended, int32_t reasonCode) {
  assertOnQueue();
  if (recommended == kDataContextUnknown) return;
  if (static_cast<uint32_t>(applicationType) != iRatAppTypeForConnection(fDataConnectionType)) return;
  DataSettingsRef asked = getDataSettings(kDataContextBB);
  if (!asked) asked = getDataSettings(kDataContextTech);
  if (!asked || !asked->isSwitchOverSupported()) return;
  if (fForceContextType != kDataContextUnknown && fForceContextType != recommended) {
    logger("iRatChanged")
        .log(40, "Forced Context Type is %s, forbidden to switch to %s", asString(fForceContextType),
             asString(recommended));
    return;
  }
  switchOverTo(recommended, "iRatReasonCode: " + std::to_string(reasonCode));
}

int32_t DataConnection::setForceContextType(bool set, DataContextType type, bool switchNow) {
  assertOnQueue();
  hvu::StaticLogger log = logger("setForceContextType");
  if (!set) {
    log.log(40, "clear forced type from %s%s, while current context type is %s", asString(fForceContextType),
            switchNow ? " and switch back" : "", asString(fCurrentDataContextType));
    fForceContextType = kDataContextUnknown;
    if (!switchNow) return 0;
    const DataContextType preferred = getPreferredLinkType();
    if (preferred != kDataContextUnknown) switchOverTo(preferred, "Switch back to iRat type when context is not forced");
    return 0;
  }
  log.log(40, "set forced type from %s to %s%s, while current context type is %s", asString(fForceContextType),
          asString(type), switchNow ? " and force switch" : "", asString(fCurrentDataContextType));
  fForceContextType = type;
  if (type == kDataContextUnknown || !switchNow) return 0;
  if (switchOverTo(type, "Switch to forced context type")) return 0;
  if (DataSettingsRef current = getCurrentSettings()) deactivateAfterForcedHandoverFailed(log, current);
  return 0;
}

void DataConnection::handleDataSettingsMOBIKEDone(const DataSettingsRef& settings, bool succeeded) {
  requireSettings(settings);
  mobikeDoneTrigger(settings, succeeded);
  logger("handleDataSettingsMOBIKEDone").log(40, "MOBIKE handover %s.", succeeded ? "succeeded" : "failed");
}
