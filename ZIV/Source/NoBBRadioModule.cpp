#include "ZIV/Source/NoBBRadioModule.h"

#include <cerrno>

#include "Platform/SystemLog/SystemLog.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/RadioStartServices.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Source/DaemonUtilities.h"
#include "ZIV/Source/Common/ZIVNotificationSender.h"
#include "ZIV/Source/NoBBRegistrationController.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceTime.h"

namespace {

std::atomic<int> gConstructed{0};
std::atomic<int> gStarted{0};

hvu::StaticLogger moduleLogger() { return makeNamedLogger("NoBBRadioModule"); }

}  // namespace

NoBBRadioModule::NoBBRadioModule(uint32_t, const std::string&)
    : fMonitor(dispatch::createSerialQueue("NoBBRadioModule")),
      fNotificationSender(std::make_unique<ZIVNotificationSender>()),
      fRegistration(std::make_shared<NoBBRegistrationController>()) {
  ++gConstructed;
}

NoBBRadioModule::~NoBBRadioModule() = default;

namespace {

// The client names of the ZIV log's scratch-retention switch reach the ZIV log trace.
void mapTraceProperty(std::string& trace, std::string& key) {
  if ((trace == "Zrk" || trace == "ZIVLog") && (key == "KeepScratchLogs" || key == "preserve_scratch_logs_enabled")) {
    trace = "ZIVLog";
    key = "KeepScratchLogs";
  }
}

}  // namespace

int NoBBRadioModule::constructedCount() { return gConstructed.load(); }
int NoBBRadioModule::startedCount() { return gStarted.load(); }

void NoBBRadioModule::start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) {
  ++gStarted;
  HVU_LOG(moduleLogger(), 40, "Starting NoBBRadioModule");
  getProductConfiguration().configureForDevice(deviceKind, hardwareModel, productType);
  // No baseband: the radio takes part in system sleep (0x200); 0x4 (battery reports) is not set.
  fModelMask = kModelMask;

  TraceModuleConfiguration traces;
  traces.fStartArgument = deviceKind;
  const std::string home = _GetWirelessUserDirectory();
  traces.fLogsFolder = home + "/Library/Logs/";
  traces.fScratchFolder = home + "/Library/Logs/HalvessaTraceScratch/";
  traces.fSnapshotFolder = home + "/Library/Logs/Wreckfile/Baseband/";
  traces.fWorkspaceFolder = home + "/Library/Logs/HalvessaTrace/";
  fTraceModule.reset(TraceModuleExtreme::create(traces));
  HVU_LOG(moduleLogger(), 40, "----------------- Created traceModule ----------------");
  fModelMask |= kModelMaskTraceModule;

  // The services of the subsystems above this module, in their order of creation; each
  // registers itself with the service manager.
  createRadioStartService(RadioStartService::kPacketData);
  createRadioStartService(RadioStartService::kSystemDetermination);
  // The system observer counts this start since boot.
  SystemObserver::instance();
  createRadioStartService(RadioStartService::kPhoneServices);

  if (fTraceModule) {
    fTraceModule->start(std::make_unique<TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>>(
        this, &NoBBRadioModule::traceModuleStarted));
  }
}

void NoBBRadioModule::traceModuleStarted(bool success) {
  HVU_LOG(moduleLogger(), 40, "Trace module started: %s", success ? "success" : "failure");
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
void NoBBRadioModule::suspendFastDormancy(bool) { notSupported("suspendFastDormancy"); }
void NoBBRadioModule::resetNetworkSettings(dispatch::GroupHold) { notSupported("resetNetworkSettings"); }
void NoBBRadioModule::restartFastDormancyTimer() { notSupported("restartFastDormancyTimer"); }
void NoBBRadioModule::enableFastDormancySupport(bool, bool) { notSupported("enableFastDormancySupport"); }
void NoBBRadioModule::getTestMode(int64_t&, int64_t&) { notSupported("getTestMode"); }
void NoBBRadioModule::setTestMode(int64_t, int64_t) { notSupported("setTestMode"); }

std::shared_ptr<RegistrationInterface> NoBBRadioModule::getRegistrationModel() { return fRegistration; }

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

void NoBBRadioModule::requestDumpState(const char* reason, bool terminate, int32_t, int32_t) {
  HVU_LOG(moduleLogger(), 40, "requestDumpState (%s)", reason ? reason : "");
  if (!fTraceModule) return;
  const std::string text = reason && *reason ? reason : "no reason";
  TraceTime now;
  now.setToNow();
  using Done = TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>;
  auto done = std::make_unique<Done>(this, terminate ? &NoBBRadioModule::handleDumpStateCompleteAndCopyToMobileLogs
                                                     : &NoBBRadioModule::handleDumpStateComplete);
  fTraceModule->snapshot(std::move(done), text, true, false, now.getStamp());
}

void NoBBRadioModule::handleDumpStateComplete(bool success) {
  HVU_LOG(moduleLogger(), 40, "Dump state complete: %s", success ? "success" : "failure");
}

void NoBBRadioModule::handleDumpStateCompleteAndCopyToMobileLogs(bool success) {
  handleDumpStateComplete(success);
  const std::string folder = fTraceModule->getSnapshotFolder();
  WdHelperRef helper = WdMobileHelperCreate();
  bool confirmed = false;
  WdHelperResult result = helper ? WdHelperSendPathRequest(helper.get(), folder.c_str(), &confirmed)
                                 : WdHelperResult{kWdHelperDomainPosix, ENOMEM};
  HVU_LOG(moduleLogger(), 40, "Copying %s to the mobile logs: result %d/%d, confirmed %s", folder.c_str(),
          result.domain, result.code, confirmed ? "yes" : "no");
}

bool NoBBRadioModule::setTraceEnabled(const std::string& trace, bool on) {
  // Without a trace module a switch has nothing to change.
  if (!fTraceModule) return true;
  return setTraceProperty(trace, "enabled", on ? "true" : "false");
}

bool NoBBRadioModule::setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) {
  if (!fTraceModule) return false;
  std::string name = trace;
  std::string property = key;
  mapTraceProperty(name, property);
  return fTraceModule->setProperty(name, property, value, true);
}

bool NoBBRadioModule::getTraceProperty(const std::string& trace, const std::string& key, std::string* value) {
  if (!fTraceModule || !value) return false;
  std::string name = trace;
  std::string property = key;
  mapTraceProperty(name, property);
  return fTraceModule->getProperty(name, property, *value);
}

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
