#pragma once
// The registration model of a device without a cellular baseband: it keeps no state and does
// no work. Every operation writes its line ("NOBB:NoBBRegistration_NOSUPPORT:<operation>", one
// empty message at level 40) and gives the fixed answer of a device registered at home on LTE;
// the request handlers and the data, call and IMS code rely on those answers. Any queue may
// call it.

#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"

class NoBBRegistrationController final : public RegistrationInterface {
 public:
  // Writes "Object constructed <----------".
  NoBBRegistrationController();
  ~NoBBRegistrationController() override = default;

  // No line; false.
  bool isForcedRegisteredHome() override { return false; }
  uint32_t getRegistrationStatus() override;
  int32_t getRegistrationCauseCode() override;
  bool isDataAttached() override;
  bool isCSAttached() override;
  int32_t getDataMode() override;
  int32_t getRadioAccessTechnology() override;
  bool setRATSelection(RATSelection&) override;
  void setRATSelectionNoReturn(RATSelection) override;
  void getRATSelection(RATSelection&) override;
  std::string getOperatorName() override;
  std::string getOperatorShortName() override;
  std::string getServiceProviderName() override;
  void fetchNetworkList() override;
  uint32_t countAvailableNetworks() override;
  bool getNetworkInfo(uint32_t, NetworkInfo&) override;
  void selectNetwork(const std::string&) override;
  void automaticallySelectNetwork() override;
  int32_t getNetworkSelectionMode() override;
  int32_t getNetworkSelectionState() override;
  int64_t getNetworkTime() override;
  std::string getServingPLMN() override;
  uint32_t getMobileCountryCode() override;
  std::string getNetworkMcc() override;
  uint32_t getMobileNetworkCode() override;
  std::string getNetworkMnc() override;
  uint32_t getLastKnownMobileCountryCode() override;
  int32_t getERIVersion() override;
  void setRegNotificationStatus(bool) override;
  void enableEmergencyCallBackMode(bool) override;
  bool isEmergencyCallBackMode() override;
  void setEnableOnlyHomeNetwork(bool) override;
  bool getEnableOnlyHomeNetwork() override;
  bool isNetworkSelectionMenuEnabled() override;
  void toggleProvisioningMode() override;
  void forceToggleProvisioningMode() override;
  void prepareForServiceProvisioning() override;
  void sendLTEEnabledSetting(SetMaxRateSource) override;
  void send3GEnabledSetting(SetMaxRateSource) override;
  void sendPSRegistrationRequest() override;
  void needNextNetworkTimeUpdate() override;
  void setServiceProvisioned() override;
  bool getServiceProvisioned() override;
  void resetNetworkSettings(dispatch::GroupHold) override;
  void updateImsStatus(int32_t, int32_t, uint64_t) override;
  void getImsPrefStatus() override;
  bool isEmergencyOverIMSEnabled() override;
  bool isLteLimitedService() override;
  void triggerClosedSubscriberGroupSearch() override;
  void setCdmaRoamingSwitchSetting() override;
  void setMaxTransmitPower() override;
  void setMaxTransmitPower(int32_t, int32_t) override;
  void enableTransmitPowerLimitPerBand() override;
  int32_t getSignalStrengthRaw() override;
  int32_t getSignalStrengthBars() override;
  void useEcn0Bars() override;
  void clockUpdated() override;
  int32_t getAreaCode() override;
  int32_t getCellId() override;
  int32_t getBaseId() override;
  void getHDRSectorID() override;
  int32_t getHDRSubnetLength() override;
  void exitNoServiceState() override;
  void enableRssiSmoothing() override;
  void enableStateDurationTracking() override;
  void requestStateDurationReport() override;
  void enterMonitorMode() override;
  void cellularDataPlanSetUpFailed() override;
  void sendRegistrationHint() override;
  void sendBulkRegistrationHint() override;
  void setRegistrationHintStatus() override;
  int32_t getRegistrationHintStatus() override;
  void setMaxXAACOPSCommands() override;
  void sendBulkHints() override;
  void setEmergencyNumbers() override;
  void setPreferredEmergencyNumber() override;
  void setCregNotificationStatus() override;
  void setEmergencyCallBackModeTimer() override;
  TsDictionaryRef copyServingCellInfo() override;
  void clearFrequencyList() override;
  void enableFrequencyReporting() override;
  void disableFrequencyReporting() override;
  void addFrequencyToList() override;
  void removeFrequencyFromList() override;
  std::string getFreqList() override;
  void blockBBFreqReport() override;
  void getUplinkFreq() override;
  hvu::ts::TsSharedRef<TsDictionaryRef> copySupportedAndActiveBands() override;
  void setActiveBands() override;
  int32_t getLTEWithCDRXState() override;
};
