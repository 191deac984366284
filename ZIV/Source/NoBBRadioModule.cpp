#include "ZIV/Source/NoBBRadioModule.h"

#include "Platform/SystemLog/SystemLog.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVNotificationSender.h"

namespace {

std::atomic<int> gConstructed{0};
std::atomic<int> gStarted{0};

hvu::StaticLogger moduleLogger() { return makeNamedLogger("NoBBRadioModule"); }

}  // namespace

NoBBRadioModule::NoBBRadioModule(uint32_t, const std::string&)
    : fMonitor(dispatch::createSerialQueue("NoBBRadioModule")),
      fNotificationSender(std::make_unique<ZIVNotificationSender>()) {
  ++gConstructed;
}

NoBBRadioModule::~NoBBRadioModule() = default;

int NoBBRadioModule::constructedCount() { return gConstructed.load(); }
int NoBBRadioModule::startedCount() { return gStarted.load(); }

void NoBBRadioModule::start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) {
  ++gStarted;
  HVU_LOG(moduleLogger(), 40, "Starting NoBBRadioModule");
  getProductConfiguration().configureForDevice(deviceKind, hardwareModel, productType);
  // No baseband: the radio takes part in system sleep (0x200); 0x4 (battery reports) is not set.
  fModelMask = kModelMask;
}

std::shared_ptr<SimToolkitInterface> NoBBRadioModule::getSimToolkitModel() {
  notSupported("getSimToolkitModel");
  return SimToolkitInterface::getInstance();
}

bool NoBBRadioModule::enterLowPower(std::function<void(int)> completion, uint32_t, intptr_t) {
  fMonitor->async([this, completion = std::move(completion)] {
    fInLowPower = true;
    fNotificationSender->sendNotification(ZIVNotificationHandler::kEventEnteringLowPower, 0, 0, nullptr);
    if (completion) completion(1);
  });
  return true;
}

void NoBBRadioModule::exitLowPower() {
  fMonitor->async([this] {
    fInLowPower = false;
    fNotificationSender->sendNotification(ZIVNotificationHandler::kEventExitingLowPower, 0, 0, nullptr);
  });
}

void NoBBRadioModule::powerOff() { notSupported("powerOff"); }
void NoBBRadioModule::setLowLevelTrace(const std::string&) { notSupported("setLowLevelTrace"); }
void NoBBRadioModule::setDisableModemResetDetect(bool) { notSupported("setDisableModemResetDetect"); }
void NoBBRadioModule::setEventSender(ZIVEventSender*) { notSupported("setEventSender"); }
void NoBBRadioModule::reset(const std::string&, bool) { notSupported("reset"); }
void NoBBRadioModule::forceFastDormancyAfterDelay() { notSupported("forceFastDormancyAfterDelay"); }

void NoBBRadioModule::dumpState(const std::string& reason) {
  systemlog::syslog(LOG_NOTICE, "ZIV state dump requested: %s", reason.c_str());
  hvu::StaticLogger log = moduleLogger();
  HVU_LOG(log, 40, "ZIV state dump requested: %s", reason.c_str());
  HVU_LOG(log, 40, "--------------  STATE DUMP --------------------");
  HVU_LOG(log, 40, "Reason: %s", reason.substr(0, 255).c_str());
  HVU_LOG(log, 40, "Low power: %s", fInLowPower ? "yes" : "no");
  if (!zivAssertionInProgress()) {
    fNotificationSender->sendNotification(ZIVNotificationHandler::kEventDumpState, 0, 0, nullptr);
  }
}

void NoBBRadioModule::requestDumpState(const char* reason, bool, int32_t, int32_t) {
  // The snapshot belongs to the trace module, which this module does not have yet.
  HVU_LOG(moduleLogger(), 40, "requestDumpState (%s): no trace module", reason ? reason : "no reason");
}

// Without a trace module a switch has nothing to change; properties are not known.
bool NoBBRadioModule::setTraceEnabled(const std::string&, bool) { return true; }
bool NoBBRadioModule::setTraceProperty(const std::string&, const std::string&, const std::string&) { return false; }
bool NoBBRadioModule::getTraceProperty(const std::string&, const std::string&, std::string*) { return false; }

std::string NoBBRadioModule::getFirmwareVersion() {
  notSupported("getFirmwareVersion");
  return {};
}

std::string NoBBRadioModule::getOsVersion() {
  notSupported("getOsVersion");
  return {};
}

void NoBBRadioModule::notSupported(const char* operation) const {
  HVU_LOG(moduleLogger(), 40, "NoBBRadioModule::%s: not supported", operation);
}
