#include "Source/SystemInit.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Hardel/Hardel.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/DaemonUtilities.h"
#include "Source/KmdMetrics/KmdMetrics.h"
#include "Source/ModelMask.h"
#include "Source/NotificationDispatch.h"
#include "Source/PlatformGlue.h"
#include "Source/RadioModuleAccessor.h"
#include "Source/SystemVersion.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"
#include "ZIV/Modules/Data/Includes/DataWifiMonitor.h"
#include "ZIV/Modules/Data/Includes/PDPManagerRegistry.h"
#include "ZIV/Modules/SMS/Source/MessageCenterModel.h"
#include "ZIV/Source/BatteryMeasurementModel.h"
#include "ZIV/Source/ZIVRadioModule.h"

namespace {

constexpr uint32_t kMaskBatteryReports = 0x4;
constexpr uint32_t kMaskSystemSleep = 0x200;
constexpr uint32_t kMaskPowerOffAtShutdown = 0x1000;
constexpr uint32_t kMaskMessageCenter = 0x20000;
constexpr uint32_t kZivModulePwr = 37;
constexpr const char* kDebugUartPath = "/dev/uart.debug";
constexpr auto kSleepRound = std::chrono::milliseconds(500);

hvu::StaticLogger pwrLog() { return makeModuleLogger(kZivModulePwr); }
hvu::StaticLogger miscLog() { return makeModuleLogger(kZivModuleMisc); }

std::atomic<void (*)(int)> gSleepStateSubmitter{nullptr};

void submitSleepState(int state) {
  if (auto submit = gSleepStateSubmitter.load()) {
    submit(state);
  } else {
    kmd::metrics::submitAPSleepState(state);
  }
}

// --- system init ----------------------------------------------------------------------------

// The first character of a string, the first byte of a data value, else 0.
char firstCharacter(TsTypeRef value) {
  if (TsGetTypeID(value) == kTsTypeIDString) {
    const std::string_view text = TsStringGetView(static_cast<TsStringRef>(value));
    return text.empty() ? 0 : text[0];
  }
  if (TsGetTypeID(value) == kTsTypeIDData) {
    auto d = static_cast<TsDataRef>(value);
    return TsDataGetLength(d) > 0 ? static_cast<char>(TsDataGetBytePtr(d)[0]) : 0;
  }
  return 0;
}

char readBatteryId() {
  using namespace hvu::ts;
  auto override = TsSharedRef<TsTypeRef>::adopt(TsPreferencesCopyValue(
      TSSTR("BatteryOverride"), TSSTR(kWendmirePreferencesDomain), kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  if (override) return firstCharacter(override.get());
  std::vector<uint8_t> value;
  if (hardel::copyRegistryProperty("battery-id", &value) != hardel::RegistryLookup::kFound) return 0;
  return value.empty() ? 0 : static_cast<char>(value[0]);
}

// --- power observer -------------------------------------------------------------------------

// The thread's last step takes fLock, clears fStopper and signals fEnded; the start hand-off is
// a semaphore, because the thread, not the starter, says when the stopper exists.
std::mutex gPowerObserverLock;
std::condition_variable gPowerObserverEnded;
RunLoopStopper* gPowerObserverStopper = nullptr;
dispatch::Semaphore gPowerObserverStart(1);

// Only on the power-observer thread.
bool gLowPowerPending = false;
hardel::SystemPowerPort* gPowerPort = nullptr;

void allowPowerChangeWhenDone(int result, uint32_t connection, intptr_t id) {
  if (result == 1) hardel::allowPowerChange(connection, id);
}

void notice(const char* text) {
  systemlog::syslog(LOG_NOTICE, "%s", text);
}

void runWakeSteps(uint32_t connection, intptr_t id) {
  hvu::StaticLogger log = pwrLog();
  notice("Telling ZIV to exit low power.");
  HVU_LOG(log, 40, "Telling ZIV to exit low power");
  if (ZIVRadioModule* radio = getRadioModule()) radio->exitLowPower();
  gLowPowerPending = false;
  wakeUpDataTimers();
  hardel::allowPowerChange(connection, id);
}

void handleSystemWillSleep(uint32_t connection, intptr_t id) {
  hvu::StaticLogger log = pwrLog();
  submitSleepState(0);
  if (gLowPowerPending) return;
  gLowPowerPending = true;
  deactivateDataBeforeSleep();
  const auto began = std::chrono::steady_clock::now();
  notice("Telling ZIV to go low power.");
  HVU_LOG(log, 40, "Telling ZIV to go low power");

  ZIVRadioModule* radio = getRadioModule();
  bool willSleep = false;
  while (gLowPowerPending) {
    if (radio && radio->canEnterLowPower()) {
      HVU_LOG(log, 40, "ZIV can enter low power, so now telling to do so");
      auto done = [connection, id](int result) { allowPowerChangeWhenDone(result, connection, id); };
      if (radio->enterLowPower(done, connection, id)) {
        willSleep = gLowPowerPending;
        break;
      }
      HVU_LOG(log, 40, "ZIV failed to enter low power, so will go back to waiting");
    } else {
      HVU_LOG(log, 40, "ZIV can't enter low power yet, so wait longer");
    }
    // A will-not-sleep that arrives meanwhile clears gLowPowerPending.
    ts::RunLoop::current()->runInMode(kSleepRound, true);
    if (gPowerPort) gPowerPort->deliverPending();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  HVU_LOG(log, 40, "Will%s sleep.  Heard from ZIV in %g seconds", willSleep ? "" : " not", seconds);
}

void handleSystemPowerEvent(uint32_t connection, uint32_t type, intptr_t id) {
  if (!modelMaskContains(kMaskSystemSleep)) {
    hardel::allowPowerChange(connection, id);
    return;
  }
  switch (type) {
    case hardel::kMessageSystemWillPowerOn:
      submitSleepState(1);
      runWakeSteps(connection, id);
      break;
    case hardel::kMessageSystemWillNotSleep:
      submitSleepState(2);
      runWakeSteps(connection, id);
      break;
    case hardel::kMessageSystemWillSleep:
      handleSystemWillSleep(connection, id);
      break;
    default:
      hardel::allowPowerChange(connection, id);
      break;
  }
}

void readPowerSourceDetails(const hardel::PowerSourceService& service) {
  if (!modelMaskContains(kMaskBatteryReports)) return;
  const hardel::PowerSourceProperties p = hardel::readPowerSourceProperties(service);
  const int32_t amperage = p.amperage.value_or(0);
  int32_t state = 0;
  if (amperage > 0 && p.adapterInfo.value_or(0) != 0 && p.cycleCount) state = *p.cycleCount == 0 ? 2 : 1;
  ZIVRadioModule* radio = getRadioModule();
  if (BatteryMeasurementModel* model = radio ? radio->getBatteryMeasurementModel() : nullptr) {
    model->setPowerSourceInfo(state, amperage);
  }
}

void handlePowerSourceInterest(const hardel::PowerSourceService& service, uint32_t message) {
  if (message == hardel::kMessageBatteryStatusChanged) readPowerSourceDetails(service);
}

void handlePowerSourceMatched(hardel::PowerSourcePort* port, const std::vector<hardel::PowerSourceService>& services) {
  for (const auto& service : services) {
    readPowerSourceDetails(service);
    port->addInterest(service, handlePowerSourceInterest);
  }
}

void* powerObserverThread(void*) {
  pthread_setname_np(pthread_self(), "PowerObserver");
  ts::RunLoop* loop = ts::RunLoop::current();
  RunLoopStopper* stopper = RunLoopStopper::create();
  {
    std::lock_guard<std::mutex> lock(gPowerObserverLock);
    gPowerObserverStopper = stopper;
  }
  gPowerObserverStart.signal();
  gLowPowerPending = false;

  hardel::setLogSink([](std::string_view line) {
    HVU_LOG(pwrLog(), 40, "%.*s", static_cast<int>(line.size()), line.data());
  });
  std::shared_ptr<hardel::SystemPowerPort> power;
  if (!standInStepFails("registerForSystemPower")) {
    power = hardel::SystemPowerPort::registerForSystemPower(handleSystemPowerEvent);
  }
  if (!power) {
    HVU_LOG(pwrLog(), 40, "Cannot register for system power notifications");
  } else {
    gPowerPort = power.get();
    loop->addSource(power->runLoopSource());
    std::shared_ptr<hardel::PowerSourcePort> sources = hardel::PowerSourcePort::create();
    if (sources) {
      loop->addSource(sources->runLoopSource());
      hardel::PowerSourcePort* port = sources.get();
      sources->setMatchedHandler([port](const auto& services) { handlePowerSourceMatched(port, services); });
      handlePowerSourceMatched(port, hardel::copyMatchingPowerSources());
    }
    HVU_LOG(pwrLog(), 40, "Power observer registered for system power notifications");
    while (!stopper->isStopRequested()) {
      loop->runInMode(dispatch::Nanos::max(), true);
      power->deliverPending();
      if (sources) sources->deliverPending();
    }
    loop->removeSource(power->runLoopSource());
    if (sources) {
      loop->removeSource(sources->runLoopSource());
      sources->destroy();
    }
    power->deregister();
    gPowerPort = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(gPowerObserverLock);
    RunLoopStopper::destroy(stopper);
    gPowerObserverStopper = nullptr;
  }
  gPowerObserverEnded.notify_all();
  return nullptr;
}

}  // namespace

// --- RunLoopStopper -------------------------------------------------------------------------

RunLoopStopper::RunLoopStopper() : fSource(ts::RunLoopSource::create([] {})), fRunLoop(ts::RunLoop::current()) {
  fRunLoop->addSource(fSource);
}

RunLoopStopper::~RunLoopStopper() { fSource->invalidate(); }

RunLoopStopper* RunLoopStopper::create() { return new RunLoopStopper(); }

void RunLoopStopper::destroy(RunLoopStopper* stopper) { delete stopper; }

void RunLoopStopper::requestStop() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStopRequested = true;
  }
  fSource->signal();
  fRunLoop->wakeUp();
}

bool RunLoopStopper::isStopRequested() {
  std::lock_guard<std::mutex> lock(fLock);
  return fStopRequested;
}

// --- system init ----------------------------------------------------------------------------

bool systemInit(const char* modemPath, const char* layer1TraceArgs, bool disableModemResetDetect) {
  const std::string home = _GetWirelessUserDirectory() ? _GetWirelessUserDirectory() : "";
  const uint32_t uid = _GetWirelessUserUID();
  const uint32_t gid = _GetWirelessUserGID();
  // Errors, existing folders included, are ignored.
  _CreateDirectoriesToPath((home + "/Library/").c_str(), uid, gid, 0755);
  _CreateDirectoriesToPath((home + "/Library/Preferences/").c_str(), uid, gid, 0755);
  _CreateDirectoriesToPath((home + "/Library/Logs/").c_str(), uid, gid, 0775);
  _CreateDirectoriesToPath((home + "/Library/Logs/Baseband/").c_str(), uid, gid, 0775);

  const std::string buildVersion = readSystemVersionValue(kSystemVersionBuildVersion);
  setModemPathAndBuildVersion(modemPath, (home + "/Library/Logs/Baseband/").c_str(), buildVersion.c_str());
  setDebugUartPath(kDebugUartPath);

  setRadioModuleLoaded(true);
  ZIVRadioModule* radio = getRadioModule();  // the first call creates and starts it
  if (!radio) {
    setRadioModuleLoaded(false);
    HVU_LOG(miscLog(), 40, "ZIVRadioModule not started");
  } else {
    setModelMask(radio->getModelMask());
    if (modelMaskContains(kMaskBatteryReports)) {
      if (BatteryMeasurementModel* model = radio->getBatteryMeasurementModel()) model->setBatteryId(readBatteryId());
    }
    createPDPManagersOnce();
    // Made once here, after the module's start, so its "dataWifiAvailable" slot hears the monitor.
    DataWifiMonitor::instance();
    if (layer1TraceArgs) radio->setLowLevelTrace(layer1TraceArgs);
    if (disableModemResetDetect) radio->setDisableModemResetDetect(true);
    if (modelMaskContains(kMaskMessageCenter)) SmsMessageCenterModel::create();
  }
  return startNotificationDispatch();
}


bool startPowerObserver() {
  gPowerObserverStart.wait();  // signalled back by the thread once its stopper exists
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool created =
      !standInStepFails("startPowerObserver") && pthread_create(&thread, &attributes, powerObserverThread, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) gPowerObserverStart.signal();
  return created;
}

bool stopPowerObserver() {
  // A stop never runs before a starting thread has published its stopper.
  gPowerObserverStart.wait();
  gPowerObserverStart.signal();
  std::unique_lock<std::mutex> lock(gPowerObserverLock);
  hvu::StaticLogger log = pwrLog();
  HVU_LOG(log, 40, "Power observer shutting down");
  if (gPowerObserverStopper) {
    gPowerObserverStopper->requestStop();
    gPowerObserverEnded.wait(lock, [] { return gPowerObserverStopper == nullptr; });
  }
  HVU_LOG(log, 40, "Power observer shutdown");
  return true;
}

void powerOffModem() {
  if (modelMaskContains(kMaskPowerOffAtShutdown)) {
    hvu::StaticLogger log = miscLog();
    notice("Powering off the modem");
    HVU_LOG(log, 40, "Powering off the modem");
    if (ZIVRadioModule* radio = getRadioModule(); radio && modelMaskContains(kMaskPowerOffAtShutdown)) {
      radio->powerOff();
    }
    notice("Modem is off");
    HVU_LOG(log, 40, "Modem is off");
  }
  // The contexts' links go with the daemon: the root helper removes what it made for them.
  takePDPManagersOffline();
  stopNotificationDispatch();
}

void deactivateDataBeforeSleep() {
  if (DataServiceInterface* data = getDataServiceInterface()) {
    data->deactivateNonAsserted();
    data->waitForDeactivateNonAsserted(4);
  }
}

void wakeUpDataTimers() {
  if (DataServiceInterface* data = getDataServiceInterface()) data->wakeUpTimers();
}

bool standInStepFails(std::string_view step) {
  const char* fail = std::getenv("WD_STANDIN_FAIL");
  if (!fail) return false;
  std::string_view list(fail);
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == step) return true;
    start = comma + 1;
  }
  return false;
}

void power::testing::setSleepStateSubmitter(void (*submit)(int state)) { gSleepStateSubmitter.store(submit); }
