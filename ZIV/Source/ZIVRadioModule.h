#pragma once
// The radio-module interface: the one process-wide object through which the daemon reaches the
// radio (getRadioModule, Source/RadioModuleAccessor.h). This device's implementation is the
// no-baseband module, which answers radio queries with fixed values.
//
// Operations that tests' doubles need not record have neutral bodies here (null, empty, 0,
// false, nothing); the no-baseband module overrides every one with its own answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/GroupHold.h"
#include "Platform/Tessaline/TsDictionary.h"

class BatteryMeasurementModel;
class DataServiceInterface;
class RegistrationInterface;
class CallController;
class PhoneBookModel;
class SimModel;
class SimToolkitInterface;
class ZIVSettingsModel;
class ZIVEventSender;
// Models that have no implementation in this system: opaque.
class TxPowerModel;
class AudioRoutingModel;
class CellMonitorModel;
class FileTransferModel;
class SubscriberOverrideModel;
class KmdModel;

class ZIVRadioModule {
 public:
  virtual ~ZIVRadioModule();

  // Called once, right after construction, inside the accessor's once-initialisation: it must
  // not call the accessor itself.
  virtual void start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) = 0;
  virtual void setEventSender(ZIVEventSender* sender) = 0;
  // The registration model; never null on the no-baseband module.
  virtual std::shared_ptr<RegistrationInterface> getRegistrationModel() = 0;
  // The call model (mask bit 0x1000000); empty while call control does not exist.
  virtual std::shared_ptr<CallController> getCallModel();
  virtual std::shared_ptr<TxPowerModel> getTxPowerModel();
  virtual std::shared_ptr<AudioRoutingModel> getAudioRoutingModel();
  // The battery model the power observer reports to; null when the module has none.
  virtual BatteryMeasurementModel* getBatteryMeasurementModel() = 0;
  // The phone-book model (mask bit 0x400); null on a module without one.
  virtual PhoneBookModel* getPhoneBookModel();
  virtual std::shared_ptr<SimToolkitInterface> getSimToolkitModel() = 0;
  // The settings model; null when the module has none.
  virtual std::shared_ptr<ZIVSettingsModel> getSettingsModel() = 0;
  virtual std::shared_ptr<CellMonitorModel> getCellMonitorModel();
  // The SIM model (mask bit 0x8000); null on a module without one.
  virtual std::shared_ptr<SimModel> getSimModel();
  virtual FileTransferModel* getFileTransferModel();
  virtual SubscriberOverrideModel* getSubscriberOverrideModel();
  virtual std::shared_ptr<KmdModel> getKmdModel();

  virtual bool canEnterLowPower() = 0;
  // Queues the low-power entry; the completion receives 1 on success, 0 on failure.
  virtual bool enterLowPower(std::function<void(int)> completion, uint32_t powerConnection,
                             intptr_t notificationId) = 0;
  virtual void exitLowPower() = 0;
  virtual void enterAirplaneMode() {}
  virtual void exitAirplaneMode() {}
  virtual bool inAirplaneMode() { return false; }
  virtual int32_t disableRadio() { return 0; }
  virtual int32_t enableRadio() { return 0; }
  virtual void setCellularDataIsEnabled(bool enabled, bool flag) { (void)enabled, (void)flag; }
  virtual bool getCellularDataIsEnabled() { return false; }
  virtual bool getCellularDataIsEnabledByUser() { return false; }
  // Resets the radio's network settings, holding `hold` until done; the base has none.
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { (void)hold; }
  virtual bool inResetState() { return false; }
  virtual std::string getLastCrashReason() { return {}; }
  virtual std::string getFirmwareVersion() = 0;
  virtual std::string getFirmwareBaselineVersion() { return {}; }
  virtual std::string getBootloaderVersion() { return {}; }
  virtual void getFirmwareNonce() {}
  virtual std::string getDeviceId() { return {}; }
  virtual std::string getDeviceSoftwareVersion() = 0;
  virtual std::string getOsVersion() = 0;
  virtual void getFirmwareSecurityInfo() {}
  virtual void getFirmwarePreflightInfo() {}
  virtual void getFirmwareManifestStatus() {}
  virtual void getFirmwareManifestData() {}
  virtual void reset(const std::string& reason, bool flag) = 0;
  virtual void requestReset() {}
  virtual void powerOff() = 0;
  virtual void setActiveBands(uint32_t bands) { (void)bands; }
  virtual uint32_t getActiveBands() { return 0; }
  virtual uint32_t getSupportedBands() { return 0; }

  // Writes the module's state to its logger (and the request to the system log).
  virtual void dumpState(const std::string& reason) = 0;
  // Asks the trace module for a snapshot; `reason` may be null. `copyToMobileLogs` also hands
  // the crash-report folder to the mobile helper once the snapshot is done.
  virtual void requestDumpState(const char* reason, bool copyToMobileLogs, int32_t a, int32_t b) = 0;
  virtual void requestCoreDump() {}
  virtual void addReasonToLastDump(const std::string& reason) { (void)reason; }
  virtual void flushStats() {}

  virtual bool setTraceEnabled(const std::string& trace, bool on) = 0;
  virtual bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) = 0;
  virtual bool getTraceProperty(const std::string& trace, const std::string& key, std::string* value) = 0;
  virtual int32_t runBasebandDiagnostics() { return 0; }
  virtual int32_t abortBasebandDiagnostics() { return 0; }
  virtual int32_t setTEMSProperty() { return 0; }
  virtual int32_t getTEMSProperty() { return 0; }
  virtual bool isTraceEnabled() { return false; }
  virtual std::string queryTraceFullStatus() { return {}; }
  virtual std::vector<uint8_t> getDeviceThumbprint() { return {}; }
  virtual std::vector<uint8_t> getDeviceMasterKeyHash() { return {}; }
  virtual void enablePeripheralPowerBlocking() {}
  virtual void setLowLevelTrace(const std::string& text) = 0;
  virtual void requestFastDormancy() {}
  virtual void forceFastDormancyAfterDelay() = 0;
  virtual void setFastDormancyTimeouts() {}
  // Allows (true) or stops fast dormancy; `flag` is passed on to the radio.
  virtual void enableFastDormancySupport(bool enable, bool flag) = 0;
  // Suspends (true) or resumes (false) fast dormancy.
  virtual void suspendFastDormancy(bool suspend) = 0;
  virtual bool isFastDormancySupportEnabled() { return false; }
  virtual bool hasCellularDataBeenUsedForSubscriberIDs(const std::string& subscriberId) {
    (void)subscriberId;
    return false;
  }
  virtual void setCellularDataUsedForSubscriberIDs() {}
  virtual std::string getSubscriberID() { return {}; }
  virtual void setDisableModemResetDetect(bool disable) = 0;
  virtual std::vector<uint8_t> copyWakeCommand() { return {}; }
  virtual void activateChannelBypass() {}
  virtual void deactivateChannelBypass() {}
  virtual void initProxSensor() {}
  virtual void destroyProxSensor() {}
  virtual void proximityEvent() {}
  virtual int32_t setProxProperty() { return 0; }
  virtual int32_t getProxProperty() { return 0; }
  // 1 when the dialled string was handled.
  virtual int32_t HandleManufacturerMMI(const std::string& dialled, int32_t count, int32_t offset, int32_t* out) {
    (void)dialled, (void)count, (void)offset, (void)out;
    return 0;
  }
  virtual void setPingParameters() {}
  virtual void unblockReset() {}
  // The 25-bit model mask.
  virtual uint32_t getModelMask() const = 0;
  virtual void testModeChanged();
  virtual void auxiliaryHookA();
  virtual void auxiliaryHookB();
  // The SMS test mode and its options (mask bit 0x1000). getTestMode fills both when it knows
  // them and leaves them as they are otherwise.
  virtual void getTestMode(int64_t& mode, int64_t& options) = 0;
  // {"kHvMobileEquipmentInfoMEID", "kHvMobileEquipmentInfoIMEI"}, owned by the caller; or null.
  virtual TsDictionaryRef copyMobileEquipmentInfo() = 0;
  virtual void setTestMode(int64_t mode, int64_t options) = 0;
  virtual std::string getLastTraceFileNamePrefix() { return {}; }
  virtual bool isDeviceProvisioned() { return false; }
  virtual void provisionDevice() {}
  // The data plan's device information (a dictionary; callers check), owned by the caller;
  // null when there is none.
  virtual TsPropertyListRef copyCellularDataPlanDeviceInfo() { return nullptr; }
  virtual void restartFastDormancyTimer() = 0;
  virtual void setRadioLinkQualityMetric() {}
  virtual int32_t queryIntegerDefault() { return -1; }
  virtual std::string queryStringDefault() { return {}; }
  virtual void setTrafficCategoryLimit() {}
  // The packet-data controller's interface; null while that controller does not exist.
  virtual DataServiceInterface* getDataServiceInterface() = 0;
  virtual int32_t setCampOnlyMode() { return 0; }
  // Whether the module is in operating mode `mode`; a module without modes answers true.
  virtual bool inOperatingMode(uint32_t mode);
  virtual void sendTestCommand() {}
  virtual void resetStoredLogs() {}
};
