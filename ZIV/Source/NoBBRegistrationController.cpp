#include "ZIV/Source/NoBBRegistrationController.h"

#include "ZIV/Source/NoBBLogging.h"

#define NOSUPPORT(operation) NOBB_NOSUPPORT_LINE("NOBB:NoBBRegistration_NOSUPPORT", operation)

NoBBRegistrationController::NoBBRegistrationController() {
  hvu::StaticLogger log = makeNamedLogger("NOBB:NoBBRegistration_NOSUPPORT:NoBBRegistrationController");
  HVU_LOG(log, nobb::kLevel, "Object constructed <----------");
}

uint32_t NoBBRegistrationController::getRegistrationStatus() {
  NOSUPPORT(getRegistrationStatus);
  return 4;
}

int32_t NoBBRegistrationController::getRegistrationCauseCode() {
  NOSUPPORT(getRegistrationCauseCode);
  return 0;
}

bool NoBBRegistrationController::isDataAttached() {
  NOSUPPORT(isDataAttached);
  return false;
}

bool NoBBRegistrationController::isCSAttached() {
  NOSUPPORT(isCSAttached);
  return false;
}

int32_t NoBBRegistrationController::getDataMode() {
  NOSUPPORT(getDataMode);
  return 14;
}

int32_t NoBBRegistrationController::getRadioAccessTechnology() {
  NOSUPPORT(getRadioAccessTechnology);
  return 7;
}

bool NoBBRegistrationController::setRATSelection(RATSelection&) {
  NOSUPPORT(setRATSelection);
  return true;
}

void NoBBRegistrationController::setRATSelectionNoReturn(RATSelection) {
  NOSUPPORT(setRATSelectionNoReturn);
}

void NoBBRegistrationController::getRATSelection(RATSelection&) {
  NOSUPPORT(getRATSelection);
}

std::string NoBBRegistrationController::getOperatorName() {
  NOSUPPORT(getOperatorName);
  return "WiFiBypass";
}

std::string NoBBRegistrationController::getOperatorShortName() {
  NOSUPPORT(getOperatorShortName);
  return "WiFiB";
}

std::string NoBBRegistrationController::getServiceProviderName() {
  NOSUPPORT(getServiceProviderName);
  return "WiFiBp";
}

void NoBBRegistrationController::fetchNetworkList() {
  NOSUPPORT(fetchNetworkList);
}

uint32_t NoBBRegistrationController::countAvailableNetworks() {
  NOSUPPORT(countAvailableNetworks);
  return 1;
}

bool NoBBRegistrationController::getNetworkInfo(uint32_t, NetworkInfo&) {
  NOSUPPORT(getNetworkInfo);
  return false;
}

void NoBBRegistrationController::selectNetwork(const std::string&) {
  NOSUPPORT(selectNetwork);
}

void NoBBRegistrationController::automaticallySelectNetwork() {
  NOSUPPORT(automaticallySelectNetwork);
}

int32_t NoBBRegistrationController::getNetworkSelectionMode() {
  NOSUPPORT(getNetworkSelectionMode);
  return 0;
}

int32_t NoBBRegistrationController::getNetworkSelectionState() {
  NOSUPPORT(getNetworkSelectionState);
  return 4;
}

int64_t NoBBRegistrationController::getNetworkTime() {
  NOSUPPORT(getNetworkTime);
  return 0;
}

std::string NoBBRegistrationController::getServingPLMN() {
  NOSUPPORT(getServingPLMN);
  return {};
}

uint32_t NoBBRegistrationController::getMobileCountryCode() {
  NOSUPPORT(getMobileCountryCode);
  return 301;
}

std::string NoBBRegistrationController::getNetworkMcc() {
  NOSUPPORT(getNetworkMcc);
  return "301";
}

uint32_t NoBBRegistrationController::getMobileNetworkCode() {
  NOSUPPORT(getMobileNetworkCode);
  return 310;
}

std::string NoBBRegistrationController::getNetworkMnc() {
  NOSUPPORT(getNetworkMnc);
  return "310";
}

uint32_t NoBBRegistrationController::getLastKnownMobileCountryCode() {
  NOSUPPORT(getLastKnownMobileCountryCode);
  return 333;
}

int32_t NoBBRegistrationController::getERIVersion() {
  NOSUPPORT(getERIVersion);
  return 1;
}

void NoBBRegistrationController::setRegNotificationStatus(bool) {
  NOSUPPORT(setRegNotificationStatus);
}

void NoBBRegistrationController::enableEmergencyCallBackMode(bool) {
  NOSUPPORT(enableEmergencyCallBackMode);
}

bool NoBBRegistrationController::isEmergencyCallBackMode() {
  NOSUPPORT(isEmergencyCallBackMode);
  return false;
}

void NoBBRegistrationController::setEnableOnlyHomeNetwork(bool) {
  NOSUPPORT(setEnableOnlyHomeNetwork);
}

bool NoBBRegistrationController::getEnableOnlyHomeNetwork() {
  NOSUPPORT(getEnableOnlyHomeNetwork);
  return false;
}

bool NoBBRegistrationController::isNetworkSelectionMenuEnabled() {
  NOSUPPORT(isNetworkSelectionMenuEnabled);
  return false;
}

void NoBBRegistrationController::toggleProvisioningMode() {
  NOSUPPORT(toggleProvisioningMode);
}

void NoBBRegistrationController::forceToggleProvisioningMode() {
  NOSUPPORT(forceToggleProvisioningMode);
}

void NoBBRegistrationController::prepareForServiceProvisioning() {
  NOSUPPORT(prepareForServiceProvisioning);
}

void NoBBRegistrationController::sendLTEEnabledSetting(bool) {
  NOSUPPORT(sendLTEEnabledSetting);
}

void NoBBRegistrationController::send3GEnabledSetting(bool) {
  NOSUPPORT(send3GEnabledSetting);
}

void NoBBRegistrationController::sendPSRegistrationRequest() {
  NOSUPPORT(sendPSRegistrationRequest);
}

void NoBBRegistrationController::needNextNetworkTimeUpdate() {
  NOSUPPORT(needNextNetworkTimeUpdate);
}

void NoBBRegistrationController::setServiceProvisioned() {
  NOSUPPORT(setServiceProvisioned);
}

bool NoBBRegistrationController::getServiceProvisioned() {
  NOSUPPORT(getServiceProvisioned);
  return true;
}

void NoBBRegistrationController::resetNetworkSettings(dispatch::GroupHold) {
  NOSUPPORT(resetNetworkSettings);
}

void NoBBRegistrationController::updateImsStatus(int32_t, int32_t, uint64_t) {
  NOSUPPORT(updateImsStatus);
}

void NoBBRegistrationController::getImsPrefStatus() {
  NOSUPPORT(getImsPrefStatus);
}

bool NoBBRegistrationController::isEmergencyOverIMSEnabled() {
  NOSUPPORT(isEmergencyOverIMSEnabled);
  return true;
}

bool NoBBRegistrationController::isLteLimitedService() {
  NOSUPPORT(isLteLimitedService);
  return false;
}

void NoBBRegistrationController::triggerClosedSubscriberGroupSearch() {
  NOSUPPORT(triggerClosedSubscriberGroupSearch);
}

void NoBBRegistrationController::setCdmaRoamingSwitchSetting() {
  NOSUPPORT(setCdmaRoamingSwitchSetting);
}

void NoBBRegistrationController::setMaxTransmitPower() {
  NOSUPPORT(setMaxTransmitPower);
}

void NoBBRegistrationController::setMaxTransmitPower(int32_t, int32_t) {
  NOSUPPORT(setMaxTransmitPower);
}

void NoBBRegistrationController::enableTransmitPowerLimitPerBand() {
  NOSUPPORT(enableTransmitPowerLimitPerBand);
}

int32_t NoBBRegistrationController::getSignalStrengthRaw() {
  NOSUPPORT(getSignalStrengthRaw);
  return 10;
}

int32_t NoBBRegistrationController::getSignalStrengthBars() {
  NOSUPPORT(getSignalStrengthBars);
  return 5;
}

void NoBBRegistrationController::useEcn0Bars() {
  NOSUPPORT(useEcn0Bars);
}

void NoBBRegistrationController::clockUpdated() {
  NOSUPPORT(clockUpdated);
}

int32_t NoBBRegistrationController::getAreaCode() {
  NOSUPPORT(getAreaCode);
  return 650;
}

int32_t NoBBRegistrationController::getCellId() {
  NOSUPPORT(getCellId);
  return 1;
}

int32_t NoBBRegistrationController::getBaseId() {
  NOSUPPORT(getBaseId);
  return 1;
}

void NoBBRegistrationController::getHDRSectorID() {
  NOSUPPORT(getHDRSectorID);
}

int32_t NoBBRegistrationController::getHDRSubnetLength() {
  NOSUPPORT(getHDRSubnetLength);
  return 0;
}

void NoBBRegistrationController::exitNoServiceState() {
  NOSUPPORT(exitNoServiceState);
}

void NoBBRegistrationController::enableRssiSmoothing() {
  NOSUPPORT(enableRssiSmoothing);
}

void NoBBRegistrationController::enableStateDurationTracking() {
  NOSUPPORT(enableStateDurationTracking);
}

void NoBBRegistrationController::requestStateDurationReport() {
  NOSUPPORT(requestStateDurationReport);
}

void NoBBRegistrationController::enterMonitorMode() {
  NOSUPPORT(enterMonitorMode);
}

void NoBBRegistrationController::cellularDataPlanSetUpFailed() {
  NOSUPPORT(cellularDataPlanSetUpFailed);
}

void NoBBRegistrationController::sendRegistrationHint() {
  NOSUPPORT(sendRegistrationHint);
}

void NoBBRegistrationController::sendBulkRegistrationHint() {
  NOSUPPORT(sendBulkRegistrationHint);
}

void NoBBRegistrationController::setRegistrationHintStatus() {
  NOSUPPORT(setRegistrationHintStatus);
}

int32_t NoBBRegistrationController::getRegistrationHintStatus() {
  NOSUPPORT(getRegistrationHintStatus);
  return 0;
}

void NoBBRegistrationController::setMaxXAACOPSCommands() {
  NOSUPPORT(setMaxXAACOPSCommands);
}

void NoBBRegistrationController::sendBulkHints() {
  NOSUPPORT(sendBulkHints);
}

void NoBBRegistrationController::setEmergencyNumbers() {
  NOSUPPORT(setEmergencyNumbers);
}

void NoBBRegistrationController::setPreferredEmergencyNumber() {
  NOSUPPORT(setPreferredEmergencyNumber);
}

void NoBBRegistrationController::setCregNotificationStatus() {
  NOSUPPORT(setCregNotificationStatus);
}

void NoBBRegistrationController::setEmergencyCallBackModeTimer() {
  NOSUPPORT(setEmergencyCallBackModeTimer);
}

TsDictionaryRef NoBBRegistrationController::copyServingCellInfo() {
  NOSUPPORT(copyServingCellInfo);
  return nullptr;
}

void NoBBRegistrationController::clearFrequencyList() {
  NOSUPPORT(clearFrequencyList);
}

void NoBBRegistrationController::enableFrequencyReporting() {
  NOSUPPORT(enableFrequencyReporting);
}

void NoBBRegistrationController::disableFrequencyReporting() {
  NOSUPPORT(disableFrequencyReporting);
}

void NoBBRegistrationController::addFrequencyToList() {
  NOSUPPORT(addFrequencyToList);
}

void NoBBRegistrationController::removeFrequencyFromList() {
  NOSUPPORT(removeFrequencyFromList);
}

std::string NoBBRegistrationController::getFreqList() {
  NOSUPPORT(getFreqList);
  return {};
}

void NoBBRegistrationController::blockBBFreqReport() {
  NOSUPPORT(blockBBFreqReport);
}

void NoBBRegistrationController::getUplinkFreq() {
  NOSUPPORT(getUplinkFreq);
}

hvu::ts::TsSharedRef<TsDictionaryRef> NoBBRegistrationController::copySupportedAndActiveBands() {
  NOSUPPORT(copySupportedAndActiveBands);
  return {};
}

void NoBBRegistrationController::setActiveBands() {
  NOSUPPORT(setActiveBands);
}

int32_t NoBBRegistrationController::getLTEWithCDRXState() {
  NOSUPPORT(getLTEWithCDRXState);
  return 0;
}
