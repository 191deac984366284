#pragma once
// The radio module's registration model (ZIVRadioModule::getRegistrationModel), as the rest of
// the daemon reads and changes it: network registration, the serving network and its codes,
// signal, network and radio-technology selection, emergency callback mode, IMS status and
// frequency and band reporting. On this device the model is the no-baseband controller
// (ZIV/Source/NoBBRegistrationController.h), which answers every query with a fixed value.
// The bodies here answer as a model that knows nothing; only tests' doubles rely on them.

#include <cstdint>
#include <string>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

// ZIV/Modules/Data/Includes/MaxDataRateManager.h
enum class SetMaxRateSource : uint8_t;

class RegistrationInterface {
 public:
  // The radio-technology selection; a caller fills it with its defaults before a query and the
  // model overwrites what it knows.
  struct RATSelection {
    uint32_t fSelection = 0;  // up to 0x1313 ("Automatic")
    uint8_t fPreferred = 0;
    uint32_t fBands = 15;
  };
  // One available network of the last scan.
  struct NetworkInfo {
    std::string fName;
    std::string fCode;
    int32_t fRat = 0;
  };

  // An MCC or MNC the model does not know.
  static constexpr uint32_t kUnknownCode = 0xFFFF;

  virtual uint32_t getRegistrationStatus() { return 0; }
  // What the user is shown; by default the registration status.
  virtual uint32_t getRegistrationDisplayStatus() { return getRegistrationStatus(); }
  virtual int32_t getRegistrationCauseCode() { return 0; }
  virtual bool isDataAttached() { return false; }
  virtual bool isCSAttached() { return false; }
  virtual int32_t getDataMode() { return 0; }
  virtual int32_t getRadioAccessTechnology() { return 0; }
  // Whether the model took the selection.
  virtual bool setRATSelection(RATSelection& selection) {
    (void)selection;
    return false;
  }
  virtual void setRATSelectionNoReturn(RATSelection selection) { (void)selection; }
  virtual void getRATSelection(RATSelection&) {}
  virtual std::string getOperatorName() { return {}; }
  virtual std::string getOperatorShortName() { return {}; }
  virtual std::string getServiceProviderName() { return {}; }
  // Starts a scan; the list arrives later through registration events.
  virtual void fetchNetworkList() {}
  virtual uint32_t countAvailableNetworks() { return 0; }
  // False when the model has no network at `index` (and `info` is left as it was); the index
  // equal to the count is the current selection.
  virtual bool getNetworkInfo(uint32_t, NetworkInfo&) { return false; }
  virtual void selectNetwork(const std::string&) {}
  virtual void automaticallySelectNetwork() {}
  virtual int32_t getNetworkSelectionMode() { return 0; }
  virtual int32_t getNetworkSelectionState() { return 0; }
  virtual int64_t getNetworkTime() { return 0; }
  virtual std::string getServingPLMN() { return {}; }
  virtual uint32_t getMobileCountryCode() { return kUnknownCode; }
  virtual std::string getNetworkMcc() { return {}; }
  virtual uint32_t getMobileNetworkCode() { return kUnknownCode; }
  virtual std::string getNetworkMnc() { return {}; }
  virtual bool isForcedRegisteredHome() { return false; }
  virtual uint32_t getLastKnownMobileCountryCode() { return kUnknownCode; }
  virtual int32_t getERIVersion() { return 0; }
  // Keeps registration notifications on (true) while the device is in low power.
  virtual void setRegNotificationStatus(bool) {}
  virtual void enableEmergencyCallBackMode(bool) {}
  virtual bool isEmergencyCallBackMode() { return false; }
  virtual void setEnableOnlyHomeNetwork(bool) {}
  virtual bool getEnableOnlyHomeNetwork() { return false; }
  virtual bool isNetworkSelectionMenuEnabled() { return false; }
  virtual void toggleProvisioningMode() {}
  virtual void forceToggleProvisioningMode() {}
  virtual void prepareForServiceProvisioning() {}
  // The maximum data rate's switches, for the source that asked.
  virtual void sendLTEEnabledSetting(SetMaxRateSource) {}
  virtual void send3GEnabledSetting(SetMaxRateSource) {}
  virtual void sendPSRegistrationRequest() {}
  virtual void needNextNetworkTimeUpdate() {}
  virtual void setServiceProvisioned() {}
  virtual bool getServiceProvisioned() { return false; }
  // Resets the registration preferences, holding `hold` until done.
  virtual void resetNetworkSettings(dispatch::GroupHold) {}
  // The caller's IMS status, the data mode and the IMS services (bit 0 voice, bit 1 SMS).
  virtual void updateImsStatus(int32_t status, int32_t dataMode, uint64_t services) {
    (void)status, (void)dataMode, (void)services;
  }
  virtual void getImsPrefStatus() {}
  virtual bool isEmergencyOverIMSEnabled() { return false; }
  virtual bool isLteLimitedService() { return false; }
  virtual void triggerClosedSubscriberGroupSearch() {}
  virtual void setCdmaRoamingSwitchSetting() {}
  virtual ~RegistrationInterface() = default;
  virtual void setMaxTransmitPower() {}
  virtual void setMaxTransmitPower(int32_t band, int32_t power) { (void)band, (void)power; }
  virtual void enableTransmitPowerLimitPerBand() {}
  virtual int32_t getSignalStrengthRaw() { return 0; }
  virtual int32_t getSignalStrengthBars() { return 0; }
  virtual void useEcn0Bars() {}
  virtual void clockUpdated() {}
  virtual int32_t getAreaCode() { return 0; }
  virtual int32_t getCellId() { return 0; }
  virtual int32_t getBaseId() { return 0; }
  virtual void getHDRSectorID() {}
  virtual int32_t getHDRSubnetLength() { return 0; }
  virtual void exitNoServiceState() {}
  virtual void enableRssiSmoothing() {}
  virtual void enableStateDurationTracking() {}
  virtual void requestStateDurationReport() {}
  virtual void enterMonitorMode() {}
  virtual void cellularDataPlanSetUpFailed() {}
  virtual void sendRegistrationHint() {}
  virtual void sendBulkRegistrationHint() {}
  virtual void setRegistrationHintStatus() {}
  virtual int32_t getRegistrationHintStatus() { return 0; }
  virtual void setMaxXAACOPSCommands() {}
  virtual void sendBulkHints() {}
  virtual void setEmergencyNumbers() {}
  virtual void setPreferredEmergencyNumber() {}
  virtual void setCregNotificationStatus() {}
  virtual void setEmergencyCallBackModeTimer() {}
  // Owned by the caller; null when there is none.
  virtual TsDictionaryRef copyServingCellInfo() { return nullptr; }
  virtual void clearFrequencyList() {}
  virtual void enableFrequencyReporting() {}
  virtual void disableFrequencyReporting() {}
  virtual void addFrequencyToList() {}
  virtual void removeFrequencyFromList() {}
  virtual std::string getFreqList() { return {}; }
  virtual void blockBBFreqReport() {}
  virtual void getUplinkFreq() {}
  // An owning reference; empty when there is none.
  virtual hvu::ts::TsSharedRef<TsDictionaryRef> copySupportedAndActiveBands() { return {}; }
  virtual void setActiveBands() {}
  virtual int32_t getLTEWithCDRXState() { return 0; }
};
