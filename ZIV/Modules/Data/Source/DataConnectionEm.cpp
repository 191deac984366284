#include "ZIV/Modules/Data/Includes/DataConnectionEm.h"

#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {
constexpr uint32_t kLastUnregisteredStatus = 3;  // Denied
constexpr int32_t kEmergencyRat = 7;
}  // namespace

DataConnectionEm::DataConnectionEm(DataConnectionObserver& observer)
    : DataConnection(observer, "Em", kDataConnectionEm) {}

bool DataConnectionEm::registeredOnCellular() {
  std::shared_ptr<RegistrationInterface> model = registrationModel();
  return model && model->getRegistrationStatus() > kLastUnregisteredStatus;
}

void DataConnectionEm::activateConnection(DataProtocolFamily family, const std::string& reason,
                                          const std::string& requester) {
  if (getCurrentSettings()) {
    DataConnection::activateConnection(family, reason, requester);
    return;
  }
  hvu::StaticLogger log = logger("activateConnection");
  int32_t error = kNoSettings;
  if (getDataSettings(kDataContextBB)) {
    std::shared_ptr<RegistrationInterface> model = registrationModel();
    if (model && model->isEmergencyOverIMSEnabled() &&
        (model->isLteLimitedService() || model->getRadioAccessTechnology() == kEmergencyRat)) {
      log.log(40, "Try activate on %s", asString(kDataContextBB));
      setCurrentDataContextType(kDataContextBB);
      DataConnection::activateConnection(family, reason, requester);
      return;
    }
    error = kCellularNotAllowed;
  }
  if (getDataSettings(kDataContextTech)) {
    if (!registeredOnCellular()) {
      log.log(40, "Try activate on %s", asString(kDataContextTech));
      setCurrentDataContextType(kDataContextTech);
      DataConnection::activateConnection(family, reason, requester);
      return;
    }
    error = kRegisteredOnCellular;
  }
  log.log(40, "Cannot activate Emergency contact as error (%d)", error);
  postActivateFailed(family, error);
}

bool DataConnectionEm::allowsGeneralTraffic() { return false; }

bool DataConnectionEm::handleDataSettingsActivateFailed(const DataSettingsRef& settings, ZIVError error,
                                                        uint64_t imsPrefMask) {
  ZIV_ASSERT_MSG(fLoggerName.c_str(), settings != nullptr, "We should not be called with empty settings");
  assertOnQueue();
  hvu::StaticLogger log = logger("handleDataSettingsActivateFailed");
  if (!isCurrentSettings(settings)) {
    handoverFailedTrigger(settings);
    log.log(40, "handover to %s failed with %d(%s), we are on %s", settings->getName().c_str(),
            static_cast<int>(error), ZIVErrorString(error), settingsName(getCurrentSettings()).c_str());
    return false;
  }
  log.log(40, "from %s with %d(%s)", settings->getName().c_str(), static_cast<int>(error), ZIVErrorString(error));
  if (!activateFailedTrigger(error, imsPrefMask) && settings == fDataSettings[kDataContextBB] &&
      fActivateOriginator && getDataSettings(kDataContextTech) && !registeredOnCellular()) {
    log.log(40, "Emergency over LTE failed, will try on iWLan");
    fFallbackContextType = kDataContextTech;
    fObserver.handleActivateConnectionFailed(fDataConnectionType, error, kDataContextTech);
    return true;
  }
  cleanupFailedConnection();
  return false;
}

bool DataConnectionEm::hasDataAssertionsTrigger(bool& asserted) {
  if (!getCurrentSettings()) return false;
  asserted = true;
  return true;
}

bool DataConnectionEm::allowedWithCellularDataOff(bool, bool) { return true; }
bool DataConnectionEm::dataOffTrigger() { return true; }
bool DataConnectionEm::requiresImsPref() { return true; }
bool DataConnectionEm::allowsReactivation() { return false; }
bool DataConnectionEm::skipsIPv6DataModeCheck() { return true; }
bool DataConnectionEm::isImsService() { return true; }

bool DataConnectionEm::deactivateWithReasonAllowed(DataContextDeactivateReason reason) {
  if (reason == DataContextDeactivateReason::kDataContextDeactivateCellularDataOff ||
      reason == DataContextDeactivateReason::kDataContextDeactivateSwitchInternationalRoaming ||
      reason == DataContextDeactivateReason::kDataContextDeactivateNoData) {
    logger("deactivateWithReasonAllowed").log(40, "Do not deactivate for %s", asString(reason));
    return false;
  }
  return true;
}

DataContextType DataConnectionEm::getPreferredLinkType() {
  logger("getPreferredLinkType").log(40, "Use current data context as preferred link type: %s",
                                     asString(fCurrentDataContextType));
  return fCurrentDataContextType;
}
