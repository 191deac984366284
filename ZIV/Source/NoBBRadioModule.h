#pragma once
// The radio module of a device without a cellular baseband. Its start creates the daemon's
// telephony services in their order (trace module, call controller, packet-data service,
// registration controller and the other process-wide controllers); it turns Wi-Fi availability
// into the attach and bearer events a registered radio would give, combines airplane mode and
// Wi-Fi into "WiFiOffInAirplaneMode", and runs the low-power handshake, the state dumps and the
// trace-property requests. Every other operation writes its not-supported line
// ("NOBB:NoBBRadioModule_NOSUPPORT:<operation>") and gives its fixed answer.
//
// State changes run on the module's monitor "NoBBRadioModule"; the public entry points post to
// it and never wait. start runs on its caller's thread.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Platform/libhvutil/Monitor.h"
#include "Platform/libhvutil/Rest/RestModule.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/Events/Signal.h"
#include "Source/Rest/RestBindings.h"
#include "Source/Rest/RestTags.h"
#include "ZIV/Source/Common/ZIVNotificationSender.h"
#include "ZIV/Source/ZIVRadioModule.h"

class NoBBRegistrationController;
class TraceModuleExtreme;

class NoBBRadioModule final : public ZIVRadioModule, public hvu::concurrency::Monitor {
 public:
  // The flag and the OS build version the accessor passes are not used by this module.
  NoBBRadioModule(uint32_t flag, const std::string& buildVersion);
  // The daemon never destroys its module. A test's module leaves "dataWifiAvailable" and lets
  // the work queued so far run first; never on the module's own queue.
  ~NoBBRadioModule() override;

  void start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) override;
  void setEventSender(ZIVEventSender* sender) override;
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override;
  std::shared_ptr<CallController> getCallModel() override { return fCallController; }
  std::shared_ptr<TxPowerModel> getTxPowerModel() override;
  std::shared_ptr<AudioRoutingModel> getAudioRoutingModel() override;
  BatteryMeasurementModel* getBatteryMeasurementModel() override;
  PhoneBookModel* getPhoneBookModel() override;
  std::shared_ptr<SimToolkitInterface> getSimToolkitModel() override;
  std::shared_ptr<ZIVSettingsModel> getSettingsModel() override;
  std::shared_ptr<CellMonitorModel> getCellMonitorModel() override;
  std::shared_ptr<SimModel> getSimModel() override;
  SubscriberOverrideModel* getSubscriberOverrideModel() override;
  std::shared_ptr<KmdModel> getKmdModel() override;

  bool canEnterLowPower() override;
  bool enterLowPower(std::function<void(int)> completion, uint32_t powerConnection, intptr_t notificationId) override;
  void exitLowPower() override;
  void enterAirplaneMode() override;
  void exitAirplaneMode() override;
  bool inAirplaneMode() override;
  int32_t disableRadio() override;
  int32_t enableRadio() override;
  void setCellularDataIsEnabled(bool enabled, bool flag) override;
  bool getCellularDataIsEnabled() override;
  bool getCellularDataIsEnabledByUser() override;
  void resetNetworkSettings(dispatch::GroupHold hold) override;
  bool inResetState() override;
  std::string getLastCrashReason() override;
  std::string getFirmwareVersion() override;
  std::string getFirmwareBaselineVersion() override;
  std::string getBootloaderVersion() override;
  void getFirmwareNonce() override;
  std::string getDeviceId() override;
  std::string getDeviceSoftwareVersion() override;
  std::string getOsVersion() override;
  void getFirmwareSecurityInfo() override;
  void getFirmwarePreflightInfo() override;
  void getFirmwareManifestStatus() override;
  void getFirmwareManifestData() override;
  void reset(const std::string& reason, bool flag) override;
  void requestReset() override;
  void powerOff() override;
  void setActiveBands(uint32_t bands) override;
  uint32_t getActiveBands() override;
  uint32_t getSupportedBands() override;

  void dumpState(const std::string& reason) override;
  void requestDumpState(const char* reason, bool copyToMobileLogs, int32_t a, int32_t b) override;
  void requestCoreDump() override;
  void addReasonToLastDump(const std::string& reason) override;
  void flushStats() override;

  bool setTraceEnabled(const std::string& trace, bool on) override;
  bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override;
  bool getTraceProperty(const std::string& trace, const std::string& key, std::string* value) override;
  int32_t runBasebandDiagnostics() override;
  int32_t abortBasebandDiagnostics() override;
  int32_t setTEMSProperty() override;
  int32_t getTEMSProperty() override;
  bool isTraceEnabled() override;
  std::string queryTraceFullStatus() override;
  std::vector<uint8_t> getDeviceThumbprint() override;
  std::vector<uint8_t> getDeviceMasterKeyHash() override;
  void enablePeripheralPowerBlocking() override;
  void setLowLevelTrace(const std::string& text) override;
  void requestFastDormancy() override;
  void forceFastDormancyAfterDelay() override;
  void setFastDormancyTimeouts() override;
  void enableFastDormancySupport(bool enable, bool flag) override;
  void suspendFastDormancy(bool suspend) override;
  bool isFastDormancySupportEnabled() override;
  bool hasCellularDataBeenUsedForSubscriberIDs(const std::string& subscriberId) override;
  void setCellularDataUsedForSubscriberIDs() override;
  std::string getSubscriberID() override;
  void setDisableModemResetDetect(bool disable) override;
  std::vector<uint8_t> copyWakeCommand() override;
  void activateChannelBypass() override;
  void deactivateChannelBypass() override;
  void initProxSensor() override;
  void destroyProxSensor() override;
  void proximityEvent() override;
  int32_t setProxProperty() override;
  int32_t getProxProperty() override;
  int32_t HandleManufacturerMMI(const std::string& dialled, int32_t count, int32_t offset, int32_t* out) override;
  void setPingParameters() override;
  void unblockReset() override;
  // 0x1040200 after start; writes "returning" and the 25 bits, bit 24 first.
  uint32_t getModelMask() const override;
  void getTestMode(int64_t& mode, int64_t& options) override;
  TsDictionaryRef copyMobileEquipmentInfo() override;
  void setTestMode(int64_t mode, int64_t options) override;
  std::string getLastTraceFileNamePrefix() override;
  bool isDeviceProvisioned() override;
  void provisionDevice() override;
  TsPropertyListRef copyCellularDataPlanDeviceInfo() override;
  void restartFastDormancyTimer() override;
  void setRadioLinkQualityMetric() override;
  int32_t queryIntegerDefault() override { return -1; }
  std::string queryStringDefault() override { return {}; }
  void setTrafficCategoryLimit() override;
  DataServiceInterface* getDataServiceInterface() override;
  int32_t setCampOnlyMode() override;
  bool inOperatingMode(uint32_t mode) override;
  void sendTestCommand() override;
  void resetStoredLogs() override;

  // Null until start has made it (or when its init failed).
  TraceModuleExtreme* getTraceModule() const { return fTraceModule.get(); }

  // How many modules this process has made and started (the accessor makes one).
  static int constructedCount();
  static int startedCount();

  static constexpr uint32_t kModelMask = 0x1040200;

 private:
  void handleWifiAvailable(bool available, const std::vector<std::string>& interfaces);
  void handleAirplaneModeChange_sync(bool previous);
  void checkNoBBRadioDownCondition();
  void enterLowPower_sync(std::function<void(int)> completion, uint32_t context1, intptr_t context2);
  void finishEnterLowPower(bool result, std::function<void(int)> completion, uint32_t context1, intptr_t context2);
  void finishEnterLowPower_sync(bool result, std::function<void(int)> completion, uint32_t context1,
                                intptr_t context2);
  void exitLowPower_sync();
  void sendNotification(ZIVNotificationHandler::NotificationType type);
  void handleTraceStart(bool success);
  void handleDumpStateComplete(bool success);
  void handleDumpStateCompleteAndCopyToMobileLogs(bool success);

  std::atomic<uint32_t> fModelMask{0};
  std::atomic<ModulePrivate<DataServiceInterface>*> fDataModule{nullptr};  // freed with the module
  std::shared_ptr<CallController> fCallController;
  ZIVNotificationSender fNotificationSender;
  std::shared_ptr<NoBBRegistrationController> fRegistrationController;
  std::shared_ptr<AudioRoutingModel> fAudioRoutingModel;
  bool fWiFiAvailable = false;  // on the monitor
  std::unique_ptr<TraceModuleExtreme> fTraceModule;
  dispatch::QueueRef fQueue;
  hvu::RestModule fRestModule;
  rest::property_sink_t<rest::airplane_mode> fNoBBAirplaneMode;  // on the monitor
  bool fNoBBWiFiOffInAirplaneMode = true;                        // on the monitor
  std::atomic<bool> fInLowPower{false};                          // changed on the monitor
  event::Connection fWifiSlot;
};
