#pragma once
// The radio module of a device without a cellular baseband. This is its first form: it sets the
// product configuration up for the device at start, creates and starts its trace module, and
// answers the daemon core's queries with the fixed no-baseband values. Its start creates the
// packet-data controller, the system-determination manager and the phone-services control of the
// subsystems above it (through the base library's radio-start seam) in their first forms; the
// data service it answers stays null until the packet-data subsystem provides one.

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.h"
#include "Source/ModelMask.h"
#include "ZIV/Source/ZIVRadioModule.h"

class ZIVNotificationSender;
class TraceModuleExtreme;

class NoBBRadioModule final : public ZIVRadioModule {
 public:
  // The flag and the OS build version the accessor passes are not used by this module.
  NoBBRadioModule(uint32_t flag, const std::string& buildVersion);
  ~NoBBRadioModule() override;

  void start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) override;
  uint32_t getModelMask() const override { return fModelMask; }
  DataServiceInterface* getDataService() override { return nullptr; }
  std::shared_ptr<SimToolkitInterface> getSimToolkitModel() override;
  BatteryMeasurementModel* getBatteryMeasurementModel() override { return nullptr; }
  std::shared_ptr<ZIVSettingsModel> getSettingsModel() override { return nullptr; }

  bool canEnterLowPower() override { return true; }
  bool enterLowPower(std::function<void(int)> completion, uint32_t powerConnection, intptr_t notificationId) override;
  void exitLowPower() override;

  void powerOff() override;
  void setLowLevelTrace(const std::string& text) override;
  void setDisableModemResetDetect(bool disable) override;
  void setEventSender(ZIVEventSender* sender) override;
  void reset(const std::string& reason, bool flag) override;
  void forceFastDormancyAfterDelay() override;
  void suspendFastDormancy(bool suspend) override;
  void resetNetworkSettings(dispatch::GroupHold hold) override;
  void restartFastDormancyTimer() override;
  void enableFastDormancySupport(bool enable, bool flag) override;
  std::shared_ptr<RegistrationInterface> getRegistrationModel() override;

  void dumpState(const std::string& reason) override;
  void requestDumpState(const char* reason, bool terminate, int32_t a, int32_t b) override;

  bool setTraceEnabled(const std::string& trace, bool on) override;
  bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override;
  bool getTraceProperty(const std::string& trace, const std::string& key, std::string* value) override;
  void getTestMode(int64_t& mode, int64_t& options) override;
  void setTestMode(int64_t mode, int64_t options) override;

  TsDictionaryRef copyMobileEquipmentInfo() override { return nullptr; }
  std::string getFirmwareVersion() override;
  std::string getOsVersion() override;
  std::string getDeviceSoftwareVersion() override { return {}; }

  // Null until start has made it (or when its init failed).
  TraceModuleExtreme* getTraceModule() const { return fTraceModule.get(); }

  // How many modules this process has made and started (the accessor makes one).
  static int constructedCount();
  static int startedCount();

  static constexpr uint32_t kModelMask = 0x1040200;

 private:
  void notSupported(const char* operation) const;
  void traceModuleStarted(bool success);
  void handleDumpStateComplete(bool success);
  void handleDumpStateCompleteAndCopyToMobileLogs(bool success);

  dispatch::QueueRef fMonitor;  // the module's monitor queue
  std::unique_ptr<ZIVNotificationSender> fNotificationSender;
  std::unique_ptr<TraceModuleExtreme> fTraceModule;
  std::shared_ptr<RegistrationInterface> fRegistration;  // the no-baseband controller, from construction
  uint32_t fModelMask = 0;
  bool fInLowPower = false;  // on fMonitor
};
