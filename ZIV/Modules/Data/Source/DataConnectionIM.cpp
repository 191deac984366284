#include "ZIV/Modules/Data/Includes/DataConnectionIM.h"

#include "Platform/Tessaline/TsNumber.h"
#include "Source/Base/RegistrationFacades.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/Events/PacketDataEvents.h"
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataiRatControllerInterface.h"
#include "ZIV/Modules/Data/Includes/TechSettings.h"
#include "ZIV/Source/Common/ZIVError.h"

namespace {
const char* text(bool value) { return value ? "true" : "false"; }
}  // namespace

DataConnectionIM::DataConnectionIM(DataConnectionObserver& observer)
    : DataConnection(observer, "iw5", kDataConnectionIM) {}

uint64_t DataConnectionIM::imsPrefOf(DataContextType type) {
  DataSettingsRef settings = getDataSettings(type);
  return settings ? settings->getImsPrefMask() : 0;
}

bool DataConnectionIM::callHoldsTheConnection() {
  return callStateIsActive() && !TechSettings::isInCallHandoverAllowed();
}

void DataConnectionIM::setDeactivateDelay(bool delay) { fDeactivateDelay = delay; }
bool DataConnectionIM::allowsGeneralTraffic() { return false; }

void DataConnectionIM::handleCallInactive() {
  DataSettingsRef cellular = getDataSettings(kDataContextBB);
  DataSettingsRef wifi = getDataSettings(kDataContextTech);
  const bool switches = cellular ? cellular->isSwitchOverSupported() : wifi && wifi->isSwitchOverSupported();
  // An inter-RAT change the call held back is applied now.
  if (switches) switchOverTo(getPreferredLinkType(), "Check if need to switch to delayed iRat type after call finish");
}

bool DataConnectionIM::resetUnsubscribe() {
  const bool was = fUnsubscribed;
  if (was) {
    fUnsubscribed = false;
    logger("resetUnsubscribe").log(40, "change unsubscribed flag: %d -> %d", 1, 0);
  }
  return was;
}

DataContextType DataConnectionIM::handoverPossible(DataContextType target) {
  hvu::StaticLogger log = logger("handoverPossible");
  DataSettingsRef settings = getDataSettings(target);
  const bool inCall = callStateIsActive();
  if (!settings) {
    if (fCurrentDataContextType != kDataContextTech || inCall) return DataConnection::handoverPossible(target);
    log.log(40, "No context %s to switch over to, we should deactivate context %s", asString(target),
            asString(fCurrentDataContextType));
    return kDataContextUnknown;
  }
  const uint64_t mask = settings->getImsPrefMask();
  if (!inCall) {
    if (mask != 0) return target;
    if (target == kDataContextBB) {
      log.log(40, "No IMS Pref in context %s at all, we should deactivate context %s", asString(kDataContextBB),
              asString(fCurrentDataContextType));
      return kDataContextUnknown;
    }
    log.log(40, "No IMS Pref in context %s at all, we should stay in context %s", asString(target),
            asString(fCurrentDataContextType));
    return fCurrentDataContextType;
  }
  if (!TechSettings::isInCallHandoverAllowed()) {
    log.log(40, "call handover is not supported, shouldn't do handover");
    return fCurrentDataContextType;
  }
  if (mask & 1u) {
    log.log(40, "call handover is supported, handover to context %s is good to go", asString(target));
    return target;
  }
  log.log(40, "We shouldn't handover if call cannot be maintained in context %s", asString(target));
  return fCurrentDataContextType;
}

void DataConnectionIM::updateCurrentImsPref(const DataSettingsRef& settings, bool value) {
  hvu::StaticLogger log = logger("updateCurrentImsPref");
  if (settings && fCurrentDataContextType != kDataContextUnknown) {
    const unsigned long long mask = settings->getImsPrefMask();
    DataSettingsRef same = getDataSettings(settings->getDataContextType());
    if (!same) {
      log.log(40, "from disabled settings, ignoring mask %llu", mask);
    } else if (isCurrentSettings(same)) {
      log.log(40, "from active settings, firing event with mask %llu", mask);
      event::updateImsPref(mask, value);
    } else {
      log.log(40, "from inactive settings, ignoring mask %llu", mask);
    }
  } else {
    const unsigned long long wifi = imsPrefOf(kDataContextTech);
    const unsigned long long cellular = imsPrefOf(kDataContextBB);
    if (cellular < wifi) {
      log.log(40, "firing event with tech mask %llu", wifi);
      event::updateImsPref(wifi, value);
    } else {
      log.log(40, "firing event with bb mask %llu", cellular);
      event::updateImsPref(cellular, value);
    }
  }
  event::recalculateConnectionAvailability(false, "IM IMS preferences changed");
}

bool DataConnectionIM::hasDataAssertionsTrigger(bool& asserted) {
  if (!getCurrentSettings()) return false;
  asserted = true;
  return true;
}

bool DataConnectionIM::allowedWithCellularDataOff(bool, bool value) { return value; }

bool DataConnectionIM::activateFailedTrigger(ZIVError error, uint64_t imsPrefMask) {
  if (imsPrefMask != 0 && (error == kGprsServiceOptionNotSubscribed || error == kGprsUnknownPdpAddressOrPdpType)) {
    logger("activateFailedTrigger")
        .log(40, "code=%s, imsPref=%llu: set unsubscribed flag to true", ZIVErrorString(error),
             static_cast<unsigned long long>(imsPrefMask));
    fUnsubscribed = true;
  }
  return false;
}

void DataConnectionIM::reportLink(const DataSettingsRef& settings) {
  requireSettings(settings);
  if (std::shared_ptr<DataiRatControllerInterface> iRat = fObserver.getiRatController()) {
    iRat->reportConnStatus(fDataConnectionType, settings->getDataContextType(), settings->getContextType(),
                           settings->getAPN());
  }
}

bool DataConnectionIM::activatedTrigger(const DataSettingsRef& settings) {
  reportLink(settings);
  return false;
}
bool DataConnectionIM::otherSettingsActivatedTrigger(const DataSettingsRef& settings) {
  reportLink(settings);
  return false;
}
bool DataConnectionIM::mobikeDoneTrigger(const DataSettingsRef& settings, bool) {
  reportLink(settings);
  return false;
}

bool DataConnectionIM::handoverFailedTrigger(const DataSettingsRef&) {
  if (std::shared_ptr<DataiRatControllerInterface> iRat = fObserver.getiRatController()) {
    iRat->reportConnFailure(fDataConnectionType);
  }
  return false;
}

bool DataConnectionIM::deactivatedTrigger() {
  if (fCurrentDataContextType == kDataContextUnknown) {
    if (std::shared_ptr<DataiRatControllerInterface> iRat = fObserver.getiRatController()) {
      iRat->reportConnStatus(fDataConnectionType, kDataContextUnknown, kDataContextUnknown, "");
    }
    updateCurrentImsPref(nullptr, true);
  }
  return false;
}

bool DataConnectionIM::connectionInternationalDataRoamingTrigger(bool, int32_t&, bool activating) {
  if (!fActivateOriginator && activating) return false;
  TsTypeRef value = CopyIMSConfigValue(TSSTR("Signaling"), TSSTR("IgnoresIntlDataRoaming"), kTsBooleanFalse);
  const bool ignores = value && TsGetTypeID(value) == kTsTypeIDBoolean && TsBooleanGetValue(static_cast<TsBooleanRef>(value));
  TsRelease(value);
  logger("connectionInternationalDataRoamingTrigger").log(40, "got IgnoresIntlDataRoaming value as %s", text(ignores));
  return ignores;
}

bool DataConnectionIM::dataOffTrigger() { return true; }
bool DataConnectionIM::bearerUnavailabilityTrigger() { return false; }

bool DataConnectionIM::canActivateTrigger(int32_t& code) {
  if (!fUnsubscribed) return false;
  logger("canActivateTrigger").log(40, "fUnsubscribed=%d", 1);
  code = kGprsServiceOptionNotSubscribed;
  return true;
}
bool DataConnectionIM::refuseActivationTrigger(int32_t& code) { return canActivateTrigger(code); }

DataContextType DataConnectionIM::contextSelectionTrigger(DataContextType proposed) {
  if (fForceContextType != kDataContextUnknown) return fForceContextType;
  hvu::StaticLogger log = logger("contextSelectionTrigger");
  const uint64_t wifi = imsPrefOf(kDataContextTech);
  const uint64_t cellular = imsPrefOf(kDataContextBB);
  if (proposed == kDataContextTech && wifi == 0) {
    log.log(40, "service mask in iTech is 0, going over BB");
    proposed = kDataContextBB;
  }
  if (cellular != 0 || proposed != kDataContextBB) return proposed;
  if (wifi != 0 && TechSettings::isSupportOverCell()) {
    log.log(40, "service mask in BB is 0, MOBIKE is supported, try over iWLAN");
    return kDataContextTech;
  }
  log.log(40, "service mask in BB is 0, we have nowhere to go");
  return kDataContextUnknown;
}

void DataConnectionIM::handOverNotPossibleTrigger(DataProtocolFamily, const std::string&) {
  hvu::StaticLogger log = logger("handOverNotPossibleTrigger");
  if (!getCurrentSettings()) {
    log.log(40, "No settings ?? Do nothing");
    return;
  }
  log.log(40, "%s", "");
  // IMS comes down through its registration; the connection follows from there.
  bringDownIms();
}

bool DataConnectionIM::requiresImsPref() { return true; }
bool DataConnectionIM::allowsReactivation() { return false; }

bool DataConnectionIM::getDeactivateDelay(int32_t& milliseconds) {
  milliseconds = fDeactivateDelay ? kDeactivateDelayMsec : 0;
  return fDeactivateDelay;
}

bool DataConnectionIM::deactivateWithReasonAllowed(DataContextDeactivateReason reason) {
  if (reason == DataContextDeactivateReason::kDataContextDeactivateCellularDataOff) {
    logger("deactivateWithReasonAllowed").log(40, "Do not deactivate for %s", asString(reason));
    return false;
  }
  return true;
}

bool DataConnectionIM::isImsService() { return true; }

int32_t DataConnectionIM::reviseCanActivateResult(int32_t code, DataContextType type) {
  if (code != 0) return code;
  DataSettingsRef settings = getDataSettings(type);
  if (!settings || settings->getImsPrefMask() != 0) return 0;
  logger("reviseCanActivateResult")
      .log(40, "service mask for %s is 0, result changed to %d(%s)", asString(type), kImsPrefUnavailable,
           ZIVErrorString(kImsPrefUnavailable));
  return kImsPrefUnavailable;
}

bool DataConnectionIM::isMOBIKEPossibleTo(DataContextType type, bool& possible) {
  if (callHoldsTheConnection()) {
    possible = false;
    return false;
  }
  return DataConnection::isMOBIKEPossibleTo(type, possible);
}

bool DataConnectionIM::shouldActOnTransportTypeChangeTo(DataContextType type) {
  if (callStateIsActive()) {
    logger("shouldActOnTransportTypeChangeTo").log(40, "In a call, don't do anything.");
    return false;
  }
  return DataConnection::shouldActOnTransportTypeChangeTo(type);
}
