/*
 * Plays the radio module on a device without baseband. start() builds the trace, call, data and
 * registration parts, then connects two inputs, Wi-Fi availability and airplane mode, whose
 * handlers run on the monitor and turn them into data and radio-state events. Low-power requests
 * also move to the monitor, pass through the data service if there is one, and come back to the
 * monitor to finish. Dumps and trace settings are handed to the trace module, which may be absent.
 * The rest of the interface logs its name and gives a fixed answer.
 */
#include "ZIV/Source/NoBBRadioModule.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "Helper/Shared/Client/WdMobileHelper.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/libhvutil/DispatchSlot.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/DataPathEvents.h"
#include "Source/Events/PacketDataEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/MaxDataRateManager.h"
#include "ZIV/Modules/Registration/Includes/Common/CapabilitiesHandler.h"
#include "ZIV/Modules/SystemObserver/SystemObserver.h"
#include "ZIV/Source/Common/SimToolkitInterface.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/NoBBLogging.h"
#include "ZIV/Source/NoBBRegistrationController.h"
#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"
#include "ZIV/TraceModuleExtreme/TraceNames.h"
#include "ZIV/TraceModuleExtreme/TraceTime.h"

#define NOSUPPORT(operation) NOBB_NOSUPPORT_LINE("NOBB:NoBBRadioModule_NOSUPPORT", operation)
// ENTRY marks operations that do real work, NOSUPPORT the others; the two differ in the logger's
// name. ENTRY(exitLowPower) writes an empty message on "NOBB:NoBBRadioModule:exitLowPower".
#define ENTRY(operation) NOBB_NOSUPPORT_LINE("NOBB:NoBBRadioModule", operation)

namespace {

// Both counters only go up: destroying a module does not lower them.
std::atomic<int> gConstructed{0};
std::atomic<int> gStarted{0};

// The logger of one operation's messages.
hvu::StaticLogger operationLogger(const char* name) { return makeNamedLogger(name); }
hvu::StaticLogger startLogger() { return makeModuleLogger(0); }  // "rm"

const char* yesNo(bool value) { return value ? "true" : "false"; }

// Built once per process, on the first start.
struct Folders {
  std::string fLogs;
  std::string fScratch;
  std::string fCrashReports;
  std::string fTraces;
};
const Folders& folders() {
  // The static initialiser runs once even when threads race to it, so the home folder is looked up
  // a single time.
  static const Folders kFolders = [] {
    const std::string home = _GetWirelessUserDirectory();
    // The two pieces of the logs folder are joined as they stand: a doubled slash.
    return Folders{home + "/Library/" + "/Logs/", home + "/Library/Logs/HalvessaTraceScratch/",
                   home + "/Library/Logs/Wreckfile/Baseband/", home + "/Library/Logs/HalvessaTrace/"};
  }();
  return kFolders;
}

// The client names of the ZIV log's scratch retention reach the ZIV log trace.
void mapTraceProperty(std::string& trace, std::string& key) {
  // Trace and key must both match one of their two spellings. "ZIVLog" with
  // "preserve_scratch_logs_enabled" becomes "ZIVLog" with "KeepScratchLogs"; "ZIVLog" with another
  // key passes through unchanged.
  if ((trace == "ZIVLog" || trace == kTraceNames[10]) && (key == "KeepScratchLogs" || key == "preserve_scratch_logs_enabled")) {
    trace = "ZIVLog";
    key = "KeepScratchLogs";
  }
}

}  // namespace

NoBBRadioModule::NoBBRadioModule(uint32_t, const std::string&)
    : Monitor("NoBBRadioModule"), fQueue(getQueue()), fRestModule(fQueue, "NOBB:NoBBRadioModule") {
  // Both constructor arguments go unused; the device kind, hardware model and product type arrive
  // with start().
  ++gConstructed;
  ENTRY(NoBBRadioModule);
}

NoBBRadioModule::~NoBBRadioModule() {
  nobb::writeEmptyLine("NOBB:NoBBRadioModule:~NoBBRadioModule");
  // The order matters: disconnecting first stops new Wi-Fi calls, then waiting for an empty block
  // on the monitor lets the work queued ahead of it finish while the members it uses still exist.
  fWifiSlot.disconnect();
  executeBlockAndWait([] {});
  // The exchange leaves null behind, so getDataServiceInterface() cannot follow the deleted
  // wrapper.
  delete fDataModule.exchange(nullptr);  // not the data service it names
}

int NoBBRadioModule::constructedCount() { return gConstructed.load(); }
int NoBBRadioModule::startedCount() { return gStarted.load(); }

// Brings the module up in dependency order: the product configuration before the parts that are
// given a pointer to it, the data module before the Wi-Fi slot that activates it, and the trace
// module's own start at the very end. Model bits are added to fModelMask as their parts are made,
// so a reader on another thread may see a partly filled mask.
void NoBBRadioModule::start(uint32_t deviceKind, const std::string& hardwareModel, const std::string& productType) {
  ++gStarted;
  const Folders& paths = folders();
  hvu::StaticLogger log = startLogger();
  HVU_LOG(log, 40, "----------------- Starting NoBBRadioModule ----------------");
  // Comes first because the data module and its service below receive the address of this
  // configuration.
  getProductConfiguration().configureForDevice(deviceKind, hardwareModel, productType);
  fModelMask |= 0x40000;  // traces and state dumps

  TraceModuleConfiguration traces;
  traces.fStartArgument = deviceKind;
  traces.fLogsFolder = paths.fLogs;
  traces.fScratchFolder = paths.fScratch;
  traces.fSnapshotFolder = paths.fCrashReports;
  traces.fWorkspaceFolder = paths.fTraces;
  // May give null; the trace operations test for it, and start() goes on without traces.
  fTraceModule.reset(TraceModuleExtreme::create(traces));
  HVU_LOG(log, 40, "----------------- Created traceModule ----------------");

  fCallController = createCallControl();
  fModelMask |= 0x1000000;  // calls

  ModuleParameters parameters;
  parameters.fConfiguration = &getProductConfiguration();
  auto* module = new ModulePrivate<DataServiceInterface>(parameters);  // lives as long as the process
  // The service is created and started before the wrapper is published in fDataModule, so other
  // threads see either no data module or one whose service has already been started.
  module->fInterface = createPacketDataService(parameters);
  if (module->fInterface) module->fInterface->start();
  fDataModule.store(module);

  CarrierEntitlementsInterface::getInstance(true);
  fRegistrationController = std::make_shared<NoBBRegistrationController>();
  // The results of these calls are dropped: they are made for their effect of setting the objects
  // up at this point of the start.
  CapabilitiesHandler::instance();
  createRadioStartService(RadioStartService::kSystemDetermination);
  SystemObserver::instance();
  MaxDataRateManager::getInstance();
  createRadioStartService(RadioStartService::kPhoneNumberRegistration);

  fModelMask |= 0x200;  // packet data
  // The three groups add bits 18, 24 and 9: 0x40000 + 0x1000000 + 0x200 is 0x1040200.
  HVU_LOG(log, 40, "Model Mask is %lX", static_cast<unsigned long>(fModelMask.load()));
  HVU_LOG(log, 40, "----------------- created  models ----------------");

  // The slot delivers on fQueue, which handleWifiAvailable() requires, since it asserts that it
  // runs on the monitor.
  fWifiSlot = event::dataWifiAvailable.connect(
      hvu::bindDispatchSlotWithGroup(fQueue, &NoBBRadioModule::handleWifiAvailable, this, getWorkGroup()));
  // The slot above and the airplane-mode sink below already run on the monitor: the first
  // Wi-Fi value and the first check run there too, so the flags have one writer and the events
  // keep their order. Nothing on the monitor calls the radio-module accessor, so the wait cannot
  // deadlock inside its once-initialisation.
  const bool wifi = SystemObserver::instance()->isWiFiAvailable();
  executeBlockAndWait([this, wifi] { handleWifiAvailable(wifi, {}); });
  fRestModule.connect(restEndpoint());
  // The sink receives the previous value, and the handler reads the current one from the property
  // itself.
  fNoBBAirplaneMode.bind_impl(fRestModule, this, &NoBBRadioModule::handleAirplaneModeChange_sync);
  // Needed although handleWifiAvailable() has a check of its own: that function returns early when
  // the Wi-Fi value equals the flag. With airplane mode already on and no Wi-Fi from the
  // beginning, this is the check that reports the radio as off.
  executeBlockAndWait([this] { checkNoBBRadioDownCondition(); });
  createRadioStartService(RadioStartService::kPhoneServices);

  // The trace module has no trace-start callback of its own: its start's completion serves.
  if (fTraceModule) {
    fTraceModule->start(std::make_unique<TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>>(
        this, &NoBBRadioModule::handleTraceStart));
  }
}

// Presents Wi-Fi to the rest of the daemon as an LTE data connection. When Wi-Fi comes, the events
// go from radio technology through attach and data mode to the bearer; when it leaves, the same
// four go out in reverse, so listeners see the connection taken down in the opposite order to its
// setup.
void NoBBRadioModule::handleWifiAvailable(bool available, const std::vector<std::string>&) {
  assertSynchronized();
  HVU_LOG(operationLogger("NOBB:NoBBRadioModule:handleWifiAvailable"), 40, "available = %s", yesNo(available));
  // A repeated value ends here, so the attach and bearer events go out on real changes and not
  // once per report.
  if (available == fWiFiAvailable) return;
  // Set before the branches because checkNoBBRadioDownCondition() reads the flag.
  fWiFiAvailable = available;
  if (available) {
    // First on the way up, so that a radio reported as off is reported as on before the attach
    // events; on the way down the check comes last, after the connection has been withdrawn.
    checkNoBBRadioDownCondition();
    event::RATChanged(kRatLTE);
    event::dataAttached();
    event::dataModeChanged(kLTE, kLTE);
    event::bearerAvailable(true, kLTE);
    // Follows the events, so listeners have heard of the bearer before the controller is
    // activated. Without a data service the events are still sent.
    if (DataServiceInterface* data = getDataServiceInterface()) data->activateController(nullptr);
  } else {
    event::bearerAvailable(false, kNoData);
    event::dataModeChanged(kNoData, kNoData);
    event::dataNotAttached();
    event::RATChanged(kRatUnknown);
    checkNoBBRadioDownCondition();
  }
}

void NoBBRadioModule::handleAirplaneModeChange_sync(bool previous) {
  assertSynchronized();
  const bool current = fNoBBAirplaneMode.get();
  // A report that brings no change ends here, before the log line and the check.
  if (previous == current) return;
  HVU_LOG(operationLogger("NOBB:NoBBRadioModule:handleAirplaneModeChange_sync"), 40,
          "Airplane mode changing from %s to %s", yesNo(previous), yesNo(current));
  checkNoBBRadioDownCondition();
}

// Keeps fNoBBWiFiOffInAirplaneMode equal to "airplane mode on and no Wi-Fi" and sends an event
// when that changes. Airplane mode switched on while Wi-Fi is up sends nothing; Wi-Fi then lost
// sends true; Wi-Fi back, or airplane mode off, sends false. Callers can therefore run it after
// any change of either input.
void NoBBRadioModule::checkNoBBRadioDownCondition() {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("NOBB:NoBBRadioModule:checkNoBBRadioDownCondition");
  const bool airplane = fNoBBAirplaneMode.get();
  HVU_LOG(log, 40, "fNoBBWiFiOffInAirplaneMode %s. fNoBBAirplaneMode %s  fWiFiAvailable %s",
          yesNo(fNoBBWiFiOffInAirplaneMode), yesNo(airplane), yesNo(fWiFiAvailable));
  const bool down = airplane && !fWiFiAvailable;
  if (down && !fNoBBWiFiOffInAirplaneMode) {
    fNoBBWiFiOffInAirplaneMode = true;
    HVU_LOG(log, 40, "Pretending that NoBB Radio is off. fNoBBAirplaneMode %s  fWiFiAvailable %s", yesNo(airplane),
            yesNo(fWiFiAvailable));
  } else if (!down && fNoBBWiFiOffInAirplaneMode) {
    fNoBBWiFiOffInAirplaneMode = false;
    HVU_LOG(log, 40, "Pretending that NoBB Radio is on. fNoBBAirplaneMode %s  fWiFiAvailable %s", yesNo(airplane),
            yesNo(fWiFiAvailable));
  } else {
    // The flag already matches the condition, so there is nothing to report.
    return;
  }
  // Sent after the flag is updated, so the event carries the new state.
  event::WiFiOffInAirplaneMode(fNoBBWiFiOffInAirplaneMode);
}

// ---- low power

bool NoBBRadioModule::canEnterLowPower() {
  // The yes is unconditional: it does not look at fInLowPower, which enterLowPower_sync() tests
  // for itself.
  NOSUPPORT(canEnterLowPower);
  return true;
}

// The true returned says that the request was taken, not that low power was reached; the outcome
// comes through the completion. The lambda is mutable so that the completion can be moved on
// instead of copied.
bool NoBBRadioModule::enterLowPower(std::function<void(int)> completion, uint32_t context1, intptr_t context2) {
  ENTRY(enterLowPower);
  executeBlock([this, completion = std::move(completion), context1, context2]() mutable {
    enterLowPower_sync(std::move(completion), context1, context2);
  });
  return true;
}

void NoBBRadioModule::enterLowPower_sync(std::function<void(int)> completion, uint32_t context1, intptr_t context2) {
  assertSynchronized();
  if (fInLowPower.load()) {
    // The power observer never sends a second entry; one that came would get no completion.
    HVU_LOG(operationLogger("NOBB:NoBBRadioModule:enterLowPower_sync"), 40, "We are already in low power, skipping");
    return;
  }
  // Set before the data service is asked, so that a second entry is turned away and an exit is
  // accepted while the answer is still pending.
  fInLowPower.store(true);
  executeBlock([this] { sendNotification(ZIVNotificationHandler::kEventEnteringLowPower); });
  if (DataServiceInterface* data = getDataServiceInterface()) {
    // The answer goes through finishEnterLowPower(), which returns to the monitor whichever thread
    // the data service calls from.
    data->enterLowPower([this, completion = std::move(completion), context1, context2](bool result) {
      finishEnterLowPower(result, completion, context1, context2);
    });
  } else {
    // With no data service there is nothing to wait for: the entry counts as successful and, being
    // on the monitor already, finishes directly.
    finishEnterLowPower_sync(true, std::move(completion), context1, context2);
  }
}

void NoBBRadioModule::finishEnterLowPower(bool result, std::function<void(int)> completion, uint32_t context1,
                                          intptr_t context2) {
  ENTRY(finishEnterLowPower);
  executeBlock([this, result, completion = std::move(completion), context1, context2]() mutable {
    finishEnterLowPower_sync(result, std::move(completion), context1, context2);
  });
}

// Ends an entry according to what happened meanwhile. If exitLowPower() came first, fInLowPower is
// false and the completion is not called. Otherwise the completion gets 1 and the mode stays on
// until exitLowPower(), or it gets 0 and the mode is dropped again.
void NoBBRadioModule::finishEnterLowPower_sync(bool result, std::function<void(int)> completion, uint32_t,
                                               intptr_t) {
  assertSynchronized();
  hvu::StaticLogger log = operationLogger("NOBB:NoBBRadioModule:finishEnterLowPower_sync");
  if (fInLowPower.load()) {
    // A failed entry takes back the entering notification with an exiting one, so its receivers do
    // not go on believing in low power.
    if (!result) executeBlock([this] { sendNotification(ZIVNotificationHandler::kEventExitingLowPower); });
    if (completion) {
      HVU_LOG(log, 40, "calling low power callback, result is %d", result ? 1 : 0);
      completion(result ? 1 : 0);  // the caller's completion holds its two contexts
    } else {
      HVU_LOG(log, 40, "low power callback is empty, result is %d", result ? 1 : 0);
    }
  } else {
    HVU_LOG(log, 40, "NOT calling low power callback due to the mode change; result is %d", result ? 1 : 0);
  }
  // Lets a later enterLowPower() through after a failure; left set, the flag would make every
  // further entry be skipped.
  if (!result) fInLowPower.store(false);
}

void NoBBRadioModule::exitLowPower() {
  ENTRY(exitLowPower);
  executeBlock([this] { exitLowPower_sync(); });
}

void NoBBRadioModule::exitLowPower_sync() {
  assertSynchronized();
  if (fInLowPower.load()) {
    // Clearing the flag also cancels an entry whose answer is still pending:
    // finishEnterLowPower_sync() sees false and leaves out the completion.
    fInLowPower.store(false);
    executeBlock([this] { sendNotification(ZIVNotificationHandler::kEventExitingLowPower); });
  } else {
    // Reached when no entry is in force, for example after a failed one or on a second exit; no
    // notification goes out.
    HVU_LOG(operationLogger("NOBB:NoBBRadioModule:exitLowPower_sync"), 40,
            "NOT exiting low power mode due to the wrong power mode");
  }
}

void NoBBRadioModule::sendNotification(ZIVNotificationHandler::NotificationType type) {
  fNotificationSender.sendNotification(type, 0, 0, nullptr);
}

// ---- dumps and traces

void NoBBRadioModule::dumpState(const std::string& reason) {
  systemlog::syslog(LOG_NOTICE, "ZIV state dump requested: %s", reason.c_str());
  hvu::StaticLogger log = startLogger();
  HVU_LOG(log, 40, "ZIV state dump requested: %s", reason.c_str());
  // Limits the reason inside the dump block to 255 characters; the request lines above carry it in
  // full.
  const std::string shown = reason.substr(0, 255);
  HVU_LOG(log, 40, "--------------  STATE DUMP --------------------");
  HVU_LOG(log, 40, "Reason: %s", shown.c_str());
  HVU_LOG(log, 40, "LowPowerMode: %d", fInLowPower.load() ? 1 : 0);
  // The notification is left out while an assertion is being handled; the log lines and the wait
  // below happen either way.
  if (!zivAssertionInProgress()) sendNotification(ZIVNotificationHandler::kEventDumpState);
  // Gives the receivers of the dump notification their second; on the dispatch layer's clock.
  dispatch::Semaphore never;
  // Nobody signals this semaphore, so the wait runs to its timeout and blocks the calling thread
  // for the second.
  never.wait(dispatch::Time::after(std::chrono::seconds(1)));
}

void NoBBRadioModule::requestDumpState(const char* reason, bool copyToMobileLogs, int32_t, int32_t) {
  ENTRY(requestDumpState);
  // The dump request without a reason passes an empty one: it reads as none too.
  const std::string text = reason && *reason ? reason : "no reason";
  // The stamp is the moment of the request, not of the snapshot's later work.
  TraceTime now;
  now.setToNow();
  // Without a trace module the request ends here and neither completion handler runs.
  if (!fTraceModule) return;
  using Done = TraceModuleExtreme::DerivedWorkCallback<NoBBRadioModule>;
  // The choice is made now, so the snapshot's completion needs no memory of copyToMobileLogs.
  auto done = std::make_unique<Done>(this, copyToMobileLogs ? &NoBBRadioModule::handleDumpStateCompleteAndCopyToMobileLogs
                                                            : &NoBBRadioModule::handleDumpStateComplete);
  fTraceModule->snapshot(std::move(done), text, true, false, now.getStamp());
}

void NoBBRadioModule::handleDumpStateComplete(bool success) {
  HVU_LOG(operationLogger("NOBB:NoBBRadioModule:handleDumpStateComplete"), 40, "%s", yesNo(success));
}

// Asks the helper to copy the snapshot folder, whatever `success` says. fTraceModule is used
// without a test because this handler is passed only to that module's own snapshot().
void NoBBRadioModule::handleDumpStateCompleteAndCopyToMobileLogs(bool success) {
  hvu::StaticLogger log = operationLogger("NOBB:NoBBRadioModule:handleDumpStateCompleteAndCopyToMobileLogs");
  HVU_LOG(log, 40, "%s", yesNo(success));
  WdHelperRef helper = WdMobileHelperCreate();
  bool copied = false;
  if (helper) {
    bool confirmed = false;
    const WdHelperResult result = WdHelperSendPathRequest(helper.get(), fTraceModule->getSnapshotFolder().c_str(), &confirmed);
    // Code 0 alone is not enough: a reply without confirmation counts as not copied, as does a
    // missing helper.
    copied = confirmed && result.code == 0;
  }
  if (!copied) HVU_LOG(log, 40, "Failed to copy logs to mobile log path");
}

void NoBBRadioModule::handleTraceStart(bool) { ENTRY(handleTraceStart); }

bool NoBBRadioModule::setTraceEnabled(const std::string& trace, bool on) {
  // Without a trace module a switch has nothing to change.
  if (!fTraceModule) return true;
  // Goes through setTraceProperty(), so the switch is the property "enabled" with the text "true"
  // or "false".
  return setTraceProperty(trace, "enabled", on ? "true" : "false");
}

bool NoBBRadioModule::setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) {
  ENTRY(setTraceProperty);
  // Copies, because the mapping rewrites both names in place and the arguments are const.
  std::string name = trace;
  std::string property = key;
  mapTraceProperty(name, property);
  // No trace module gives false here, whereas setTraceEnabled() answers true in that case.
  return fTraceModule && fTraceModule->setProperty(name, property, value, true);
}

bool NoBBRadioModule::getTraceProperty(const std::string& trace, const std::string& key, std::string* value) {
  ENTRY(getTraceProperty);
  std::string name = trace;
  std::string property = key;
  // The same mapping as in setTraceProperty(), so a value set under one spelling can be read under
  // the other.
  mapTraceProperty(name, property);
  // A null `value` gives false without asking the trace module.
  return fTraceModule && value && fTraceModule->getProperty(name, property, *value);
}

// ---- models and queries

std::shared_ptr<RegistrationInterface> NoBBRadioModule::getRegistrationModel() {
  ENTRY(getRegistrationModel);
  // Empty until start() has made the controller.
  return fRegistrationController;
}

DataServiceInterface* NoBBRadioModule::getDataServiceInterface() {
  // Null before start() has published the module, so callers test the result. The pointer is not
  // owned by the caller.
  ModulePrivate<DataServiceInterface>* module = fDataModule.load();
  return module ? module->fInterface : nullptr;
}

uint32_t NoBBRadioModule::getModelMask() const {
  const uint32_t mask = fModelMask.load();
  char bits[26];
  // Writes bit 24 leftmost and bit 0 rightmost, 25 digits in all: 0x1040200 is shown as
  // 1000001000000001000000000. Higher bits would be missing from the text but not from the
  // returned mask.
  for (int bit = 24; bit >= 0; --bit) bits[24 - bit] = (mask >> bit) & 1u ? '1' : '0';
  bits[25] = '\0';
  HVU_LOG(operationLogger("NOBB:NoBBRadioModule:getModelMask"), 40, "returning %s", bits);
  return mask;
}

std::shared_ptr<AudioRoutingModel> NoBBRadioModule::getAudioRoutingModel() {
  NOSUPPORT(getAudioRoutingModel);
  // Hands out the member as it stands, even though the call is logged as unsupported.
  return fAudioRoutingModel;
}

std::shared_ptr<SimToolkitInterface> NoBBRadioModule::getSimToolkitModel() {
  NOSUPPORT(getSimToolkitModel);
  // Also logged as unsupported, yet it passes on the shared instance and not a fixed null.
  return SimToolkitInterface::getInstance();
}

std::shared_ptr<ZIVSettingsModel> NoBBRadioModule::getSettingsModel() {
  NOSUPPORT(getSettingsModel);
  return nullptr;  // nothing fills the process-wide settings model on this device
}

// The operations this module does not support: their line and their fixed answer.
#define NOSUPPORT_RETURN(type, operation, params, answer) \
  NOBB_NOSUPPORT_RETURN(NoBBRadioModule, "NOBB:NoBBRadioModule_NOSUPPORT", type, operation, params, answer)
// The parameter list is passed in its own parentheses, so that its commas do not split it into
// several macro arguments.
#define NOSUPPORT_VOID(operation, params) \
  NOBB_NOSUPPORT_VOID(NoBBRadioModule, "NOBB:NoBBRadioModule_NOSUPPORT", operation, params)

// A fixed answer is not a sign of a working feature: getCellularDataIsEnabled() says true whatever
// setCellularDataIsEnabled() was given. Operations with output parameters leave them untouched, so
// callers of getTestMode() and HandleManufacturerMMI() must set their variables beforehand. The
// copy operations that return a reference give null. getOsVersion() and getFirmwareVersion() are
// empty, so a statistics header filled from this module reads "AP=;BB=;". flushStats() writes its
// log line and does not touch the statistics buffer.
NOSUPPORT_VOID(setEventSender, (ZIVEventSender*))
NOSUPPORT_RETURN(std::shared_ptr<TxPowerModel>, getTxPowerModel, (), nullptr)
NOSUPPORT_RETURN(BatteryMeasurementModel*, getBatteryMeasurementModel, (), nullptr)
NOSUPPORT_RETURN(PhoneBookModel*, getPhoneBookModel, (), nullptr)
NOSUPPORT_RETURN(std::shared_ptr<CellMonitorModel>, getCellMonitorModel, (), nullptr)
NOSUPPORT_RETURN(std::shared_ptr<SimModel>, getSimModel, (), nullptr)
NOSUPPORT_RETURN(SubscriberOverrideModel*, getSubscriberOverrideModel, (), nullptr)
NOSUPPORT_RETURN(std::shared_ptr<KmdModel>, getKmdModel, (), nullptr)
NOSUPPORT_VOID(enterAirplaneMode, ())
NOSUPPORT_VOID(exitAirplaneMode, ())
NOSUPPORT_RETURN(bool, inAirplaneMode, (), false)
NOSUPPORT_RETURN(int32_t, disableRadio, (), 1)
NOSUPPORT_RETURN(int32_t, enableRadio, (), 1)
NOSUPPORT_VOID(setCellularDataIsEnabled, (bool, bool))
NOSUPPORT_RETURN(bool, getCellularDataIsEnabled, (), true)
NOSUPPORT_RETURN(bool, getCellularDataIsEnabledByUser, (), true)
NOSUPPORT_VOID(resetNetworkSettings, (dispatch::GroupHold))
NOSUPPORT_RETURN(bool, inResetState, (), false)
NOSUPPORT_RETURN(std::string, getLastCrashReason, (), {})
NOSUPPORT_RETURN(std::string, getFirmwareVersion, (), {})
NOSUPPORT_RETURN(std::string, getFirmwareBaselineVersion, (), {})
NOSUPPORT_RETURN(std::string, getBootloaderVersion, (), {})
NOSUPPORT_VOID(getFirmwareNonce, ())
NOSUPPORT_RETURN(std::string, getDeviceId, (), {})
NOSUPPORT_RETURN(std::string, getDeviceSoftwareVersion, (), {})
NOSUPPORT_RETURN(std::string, getOsVersion, (), {})
NOSUPPORT_VOID(getFirmwareSecurityInfo, ())
NOSUPPORT_VOID(getFirmwarePreflightInfo, ())
NOSUPPORT_VOID(getFirmwareManifestStatus, ())
NOSUPPORT_VOID(getFirmwareManifestData, ())
NOSUPPORT_VOID(reset, (const std::string&, bool))
NOSUPPORT_VOID(requestReset, ())
NOSUPPORT_VOID(powerOff, ())
NOSUPPORT_VOID(setActiveBands, (uint32_t))
NOSUPPORT_RETURN(uint32_t, getActiveBands, (), 0)
NOSUPPORT_RETURN(uint32_t, getSupportedBands, (), 0)
NOSUPPORT_VOID(requestCoreDump, ())
NOSUPPORT_VOID(addReasonToLastDump, (const std::string&))
NOSUPPORT_VOID(flushStats, ())
NOSUPPORT_RETURN(int32_t, runBasebandDiagnostics, (), 1)
NOSUPPORT_RETURN(int32_t, abortBasebandDiagnostics, (), 1)
NOSUPPORT_RETURN(int32_t, setTEMSProperty, (), 1)
NOSUPPORT_RETURN(int32_t, getTEMSProperty, (), 0)
NOSUPPORT_RETURN(bool, isTraceEnabled, (), true)
NOSUPPORT_RETURN(std::string, queryTraceFullStatus, (), {})
NOSUPPORT_RETURN(std::vector<uint8_t>, getDeviceThumbprint, (), {})
NOSUPPORT_RETURN(std::vector<uint8_t>, getDeviceMasterKeyHash, (), {})
NOSUPPORT_VOID(enablePeripheralPowerBlocking, ())
NOSUPPORT_VOID(setLowLevelTrace, (const std::string&))
NOSUPPORT_VOID(requestFastDormancy, ())
NOSUPPORT_VOID(forceFastDormancyAfterDelay, ())
NOSUPPORT_VOID(setFastDormancyTimeouts, ())
NOSUPPORT_VOID(enableFastDormancySupport, (bool, bool))
NOSUPPORT_VOID(suspendFastDormancy, (bool))
NOSUPPORT_RETURN(bool, isFastDormancySupportEnabled, (), true)
NOSUPPORT_RETURN(bool, hasCellularDataBeenUsedForSubscriberIDs, (const std::string&), true)
NOSUPPORT_VOID(setCellularDataUsedForSubscriberIDs, ())
NOSUPPORT_RETURN(std::string, getSubscriberID, (), {})
NOSUPPORT_VOID(setDisableModemResetDetect, (bool))
NOSUPPORT_RETURN(std::vector<uint8_t>, copyWakeCommand, (), {})
NOSUPPORT_VOID(activateChannelBypass, ())
NOSUPPORT_VOID(deactivateChannelBypass, ())
NOSUPPORT_VOID(initProxSensor, ())
NOSUPPORT_VOID(destroyProxSensor, ())
NOSUPPORT_VOID(proximityEvent, ())
NOSUPPORT_RETURN(int32_t, setProxProperty, (), 1)
NOSUPPORT_RETURN(int32_t, getProxProperty, (), 1)
NOSUPPORT_RETURN(int32_t, HandleManufacturerMMI, (const std::string&, int32_t, int32_t, int32_t*), 1)
NOSUPPORT_VOID(setPingParameters, ())
NOSUPPORT_VOID(unblockReset, ())
NOSUPPORT_VOID(getTestMode, (int64_t&, int64_t&))
NOSUPPORT_RETURN(TsDictionaryRef, copyMobileEquipmentInfo, (), nullptr)
NOSUPPORT_VOID(setTestMode, (int64_t, int64_t))
NOSUPPORT_RETURN(std::string, getLastTraceFileNamePrefix, (), {})
NOSUPPORT_RETURN(bool, isDeviceProvisioned, (), true)
NOSUPPORT_VOID(provisionDevice, ())
NOSUPPORT_RETURN(TsPropertyListRef, copyCellularDataPlanDeviceInfo, (), nullptr)
NOSUPPORT_VOID(restartFastDormancyTimer, ())
NOSUPPORT_VOID(setRadioLinkQualityMetric, ())
NOSUPPORT_VOID(setTrafficCategoryLimit, ())
NOSUPPORT_RETURN(int32_t, setCampOnlyMode, (), 0)
NOSUPPORT_RETURN(bool, inOperatingMode, (uint32_t), true)
NOSUPPORT_VOID(sendTestCommand, ())
NOSUPPORT_VOID(resetStoredLogs, ())
