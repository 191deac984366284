#pragma once
// The radio-module interface: the one process-wide object through which the daemon reaches the
// radio (getRadioModule, Source/RadioModuleAccessor.h). This device's implementation is the
// no-baseband module, which answers radio queries with fixed values.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

class ZIVRadioModule {
 public:
  virtual ~ZIVRadioModule();

  // Called once, right after construction, inside the accessor's once-initialisation: it must
  // not call the accessor itself.
  virtual void start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) = 0;

  // The 25-bit model mask.
  virtual uint32_t getModelMask() const = 0;
  // The packet-data controller's interface; null while that controller does not exist.
  virtual DataServiceInterface* getDataService() = 0;
  virtual std::shared_ptr<SimToolkitInterface> getSimToolkitModel() = 0;
  // The battery model the power observer reports to; null when the module has none.
  virtual BatteryMeasurementModel* getBatteryMeasurementModel() = 0;
  // The settings model; null when the module has none.
  virtual std::shared_ptr<ZIVSettingsModel> getSettingsModel() = 0;
  // Whether the module is in operating mode `mode`; a module without modes answers true.
  virtual bool inOperatingMode(uint32_t mode);
  // The call model (mask bit 0x1000000); null while call control does not exist (no call is
  // active then).
  virtual CallController* getCallModel();
  // The SIM model (mask bit 0x8000); null on a module without one.
  virtual std::shared_ptr<SimModel> getSimModel();
  virtual PhoneBookModel* getPhoneBookModel() { return nullptr; }  // mask bit 0x400; not owned

  virtual bool canEnterLowPower() = 0;
  // Queues the low-power entry; the completion receives 1 on success.
  virtual bool enterLowPower(std::function<void(int)> completion, uint32_t powerConnection,
                             intptr_t notificationId) = 0;
  virtual void exitLowPower() = 0;

  virtual void powerOff() = 0;
  virtual void setLowLevelTrace(const std::string& text) = 0;
  virtual void setDisableModemResetDetect(bool disable) = 0;
  virtual void setEventSender(ZIVEventSender* sender) = 0;
  virtual void reset(const std::string& reason, bool flag) = 0;
  virtual void forceFastDormancyAfterDelay() = 0;
  // Suspends (true) or resumes (false) fast dormancy.
  virtual void suspendFastDormancy(bool suspend) = 0;
  virtual void restartFastDormancyTimer() = 0;
  // Resets the radio's network settings, holding `hold` until done; the base has none.
  virtual void resetNetworkSettings(dispatch::GroupHold hold) { (void)hold; }
  // Allows (true) or stops fast dormancy; `flag` is passed on to the radio.
  virtual void enableFastDormancySupport(bool enable, bool flag) = 0;
  // The registration model; never null. Mask bit 0x2000 says whether it is a real one: the
  // no-baseband module's only logs that it supports nothing.
  virtual std::shared_ptr<RegistrationInterface> getRegistrationModel() = 0;

  // Writes the module's state to its logger (and the request to the system log).
  virtual void dumpState(const std::string& reason) = 0;
  // Asks the trace module for a snapshot; `reason` may be null.
  virtual void requestDumpState(const char* reason, bool terminate, int32_t a, int32_t b) = 0;

  virtual bool setTraceEnabled(const std::string& trace, bool on) = 0;
  virtual bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) = 0;
  virtual bool getTraceProperty(const std::string& trace, const std::string& key, std::string* value) = 0;

  // The SMS test mode and its options (mask bit 0x1000). getTestMode fills both when it knows
  // them and leaves them as they are otherwise.
  virtual void getTestMode(int64_t& mode, int64_t& options) = 0;
  virtual void setTestMode(int64_t mode, int64_t options) = 0;

  // {"kHvMobileEquipmentInfoMEID", "kHvMobileEquipmentInfoIMEI"}, owned by the caller; or null.
  virtual TsDictionaryRef copyMobileEquipmentInfo() = 0;
  virtual std::string getFirmwareVersion() = 0;
  virtual std::string getOsVersion() = 0;
  virtual std::string getDeviceSoftwareVersion() = 0;
};
