#include "ZIV/TraceModuleExtreme/TraceModuleExtreme.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Root/PlatformRoot.h"
#include "Source/Base/TraceFacades.h"
#include "Source/DaemonUtilities.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/ProductConfiguration.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Source/Common/ZIVAssert.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/TraceModuleExtreme/TraceFileUtilities.h"
#include "ZIV/TraceModuleExtreme/ZIVLogTrace.h"

namespace {

constexpr const char* kStateNames[] = {"Idle",           "Starting",        "Stopping",        "Snapshotting",
                                       "EnteringLowPower", "ExitingLowPower", "Setting Property"};

ZIVPersistentProperties* storeOr(ZIVPersistentProperties* store) {
  return store ? store : ZIVPersistentProperties::instance();
}

// A decimal unsigned number that converts completely, without a sign and within 32 bits; the
// empty text is 0.
bool parseVerbosity(const std::string& text, uint32_t& value) {
  if (text.find('-') != std::string::npos) return false;
  if (text.empty()) {
    value = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || end == text.c_str() || *end != '\0' || number > UINT32_MAX) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PersistentUInt32Property::PersistentUInt32Property(std::string key, uint32_t defaultValue, bool persist,
                                                   ZIVPersistentProperties* store)
    : fKey(std::move(key)), fValue(defaultValue), fPersist(persist), fStore(store) {
  uint32_t stored = 0;
  if (storeOr(fStore)->getHexValue(fKey, stored)) fValue = stored;
}

void PersistentUInt32Property::set(uint32_t value) {
  fValue = value;
  fDirty = true;
}

void PersistentUInt32Property::flush() {
  if (!fDirty) return;
  if (fPersist) storeOr(fStore)->setHexValue(fKey, fValue);
  fDirty = false;
}

// ---------------------------------------------------------------------------------------------

const char* TraceModuleExtreme::stateName(int32_t state) {
  if (state < 0 || state > kStateSettingProperty) zivAssertFailed("state != state", "ZIV/TraceModuleExtreme/TraceModuleExtreme", __LINE__);
  return kStateNames[state];
}

TraceModuleExtreme* TraceModuleExtreme::create(const TraceModuleConfiguration& configuration,
                                               ZIVPersistentProperties* store) {
  auto* module = new TraceModuleExtremeNoBB(store);
  if (!module->init(configuration)) {
    delete module;
    return nullptr;
  }
  return module;
}

TraceModuleExtreme::TraceModuleExtreme(ZIVPersistentProperties* store)
    : hvu::concurrency::Monitor(kTraceModuleMonitorName),
      fWorkGroup(dispatch::Group::create()),
      fStore(store),
      fSignalStrengthDebugVerbosity(kSignalStrengthVerbosityKey, 0, true, store) {
  // "DIAG" and "Zrk" have names but are not addressed through the module.
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 9}) fTraceNames[traceNameFor(kind)] = kind;
  event::traceSettingSignal(fSignalStrengthDebugVerbosity.fValue);
}

TraceModuleExtreme::~TraceModuleExtreme() {
  {
    std::unique_lock<std::mutex> held(fOutstandingLock);
    dispatch::BlockingWait waiting;
    fOutstandingDone.wait(held, [this] { return fOutstanding == 0; });
  }
  fCompletions.drain();
  for (auto& [kind, trace] : fTraces) trace.reset();
  fTraces.clear();
  fSettings.reset();
}

uint32_t TraceModuleExtreme::getOutstandingOperations() const {
  std::lock_guard<std::mutex> held(fOutstandingLock);
  return fOutstanding;
}

ZIVPersistentProperties* TraceModuleExtreme::getStore() const { return storeOr(fStore); }

bool TraceModuleExtreme::init(const TraceModuleConfiguration& configuration) {
  fLogsFolder = configuration.fLogsFolder;
  fScratchFolder = TraceFolderPath(configuration.fScratchFolder);
  fSnapshotFolder = TraceFolderPath(configuration.fSnapshotFolder);
  fWorkspaceFolder = TraceFolderPath(configuration.fWorkspaceFolder);
  fSettings = std::make_unique<PersistentPropertyTraceSettings>(fStore);
  const std::string workspace = fWorkspaceFolder.substr(0, fWorkspaceFolder.size() - 1);
  const size_t slash = workspace.rfind('/');
  fLeftoversFolder = (slash == std::string::npos ? std::string() : workspace.substr(0, slash + 1)) +
                     kTraceLeftoversFolderName;
  fOmadmFolder = std::string(_GetWirelessUserDirectory()) + kOmadmLogsFolder;
  // Only when there is one: its absence is the ordinary case, not a failure to log.
  struct stat status {};
  if (::lstat(plat::path(kTraceDumpMarkerPath).c_str(), &status) == 0) TraceRemovePath(kTraceDumpMarkerPath);
  // Leftovers of snapshots of an earlier run are not kept past a restart.
  if (::lstat(plat::path(fLeftoversFolder).c_str(), &status) == 0) TraceRemoveTree(fLeftoversFolder);
  // Folders made by an earlier version (or by hand) with a wider mode become the daemon's own.
  for (const std::string& folder : {fScratchFolder, fSnapshotFolder, fWorkspaceFolder}) {
    if (::lstat(plat::path(folder).c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & 027) != 0) {
      TraceChmodPath(folder, status.st_mode & kTraceFolderMode);
    }
  }
  return true;
}

bool TraceModuleExtremeNoBB::init(const TraceModuleConfiguration& configuration) {
  if (!TraceModuleExtreme::init(configuration)) return false;
  std::string keep;
  getStore()->getString(std::string(kTraceSettingsPrefix) + "ZIVLog:KeepScratchLogs", keep);
  backupScratchContents(keep == "true");
  for (int32_t kind : {kZIVLogTraceKind, kTelephonyLogTraceKind}) {
    std::unique_ptr<Trace> trace(Trace::create(kind, configuration, this));
    if (!trace) zivAssertFailed("trace", "ZIV/TraceModuleExtreme/TraceModuleExtreme", __LINE__);
    addTrace(std::move(trace));
  }
  return true;
}

Trace* TraceModuleExtreme::findTrace(const std::string& name) const {
  auto kind = fTraceNames.find(name);
  if (kind == fTraceNames.end()) return nullptr;
  auto trace = fTraces.find(kind->second);
  return trace == fTraces.end() ? nullptr : trace->second.get();
}

bool TraceModuleExtreme::hasTrace(const std::string& name) const { return findTrace(name) != nullptr; }

bool TraceModuleExtreme::addTrace(std::unique_ptr<Trace> trace) {
  const int32_t kind = trace->getKind();
  return fTraces.emplace(kind, std::move(trace)).second;
}

void TraceModuleExtreme::assertionHook(const std::string&) {}

uint32_t TraceModuleExtreme::getSignalStrengthDebugVerbosity() const {
  std::lock_guard<std::mutex> held(fVerbosityLock);
  return fSignalStrengthDebugVerbosity.fValue;
}

// ---------------------------------------------------------------------------------------------
// Queued work.

void TraceModuleExtreme::setState(State state) {
  const State old = fState.exchange(state);
  HVU_LOG(traceLogger(), 40, "Module: changes state from %s to %s\n", stateName(old), stateName(state));
}

void TraceModuleExtreme::queueWork(State state, std::shared_ptr<WorkCallback> callback, std::shared_ptr<Body> body) {
  {
    std::lock_guard<std::mutex> held(fOutstandingLock);
    ++fOutstanding;
  }
  notifyOnCompletion(fWorkGroup, dispatch::Priority::kDefault,
                     [this, state, callback, body]() mutable { gate(state, std::move(callback), std::move(body)); });
}

void TraceModuleExtreme::gate(State state, std::shared_ptr<WorkCallback> callback, std::shared_ptr<Body> body) {
  assertSynchronized();
  if (fState.load() != kStateIdle) {
    HVU_LOG(traceLogger(), 40, "Module: waiting for state change from %s to %s\n", stateName(fState.load()),
            stateName(kStateIdle));
    notifyOnCompletion(fWorkGroup, dispatch::Priority::kDefault,
                       [this, state, callback, body]() mutable { gate(state, std::move(callback), std::move(body)); });
    return;
  }
  setState(state);
  fWorkGroup->enter();
  (*body)(*callback);
  notifyOnCompletion(fWorkGroup, dispatch::Priority::kDefault,
                     [this, callback]() mutable { complete(std::move(callback)); });
  fWorkGroup->leave();
}

void TraceModuleExtreme::complete(std::shared_ptr<WorkCallback> callback) {
  assertSynchronized();
  setState(kStateIdle);
  fCompletions.enqueue([this, callback] {
    callback->run();
    std::lock_guard<std::mutex> held(fOutstandingLock);
    if (--fOutstanding == 0) fOutstandingDone.notify_all();
  });
}

void TraceModuleExtreme::start(Callback callback) {
  queueWork(kStateStarting, std::move(callback), std::make_shared<Body>([this](WorkCallback& done) {
              enableExternalUsbTracing();
              workStart(fWorkGroup);
              done.setSuccess(true);
            }));
}

void TraceModuleExtreme::stop(Callback callback) {
  queueWork(kStateStopping, std::move(callback), std::make_shared<Body>([this](WorkCallback& done) {
              workStop();
              done.setSuccess(true);
            }));
}

void TraceModuleExtreme::enterLowPower(Callback callback) {
  queueWork(kStateEnteringLowPower, std::move(callback), std::make_shared<Body>([this](WorkCallback& done) {
              workEnterLowPower();
              done.setSuccess(true);
            }));
}

void TraceModuleExtreme::exitLowPower(Callback callback) {
  queueWork(kStateExitingLowPower, std::move(callback), std::make_shared<Body>([this](WorkCallback& done) {
              workExitLowPower(fWorkGroup);
              done.setSuccess(true);
            }));
}

void TraceModuleExtreme::startTraces(const dispatch::GroupRef& group) {
  HVU_LOG(traceLogger(), 40, "Starting\n");
  forEachTrace([&](Trace& trace) { trace.start(group); });
}

void TraceModuleExtreme::stopTraces() {
  HVU_LOG(traceLogger(), 40, "Stopping\n");
  forEachTrace([](Trace& trace) { trace.stop(true); });
}

void TraceModuleExtreme::workStart(const dispatch::GroupRef& group) {
  HVU_LOG(traceLogger(), 40, "Work Start\n");
  startTraces(group);
}

bool TraceModuleExtreme::workStop() {
  HVU_LOG(traceLogger(), 40, "Work Stop\n");
  stopTraces();
  return true;
}

bool TraceModuleExtreme::workEnterLowPower() {
  HVU_LOG(traceLogger(), 40, "Work Enter Low Power\n");
  forEachTrace([](Trace& trace) { trace.enterLowPower(); });
  return true;
}

void TraceModuleExtreme::workExitLowPower(const dispatch::GroupRef& group) {
  HVU_LOG(traceLogger(), 40, "Work Exit Low Power\n");
  forEachTrace([&](Trace& trace) { trace.exitLowPower(group); });
}

bool TraceModuleExtreme::enableExternalUsbTracing() {
  if (!getProductConfiguration().fSupportsExternalUsbTracing) return false;
  uint32_t stored = 0;
  if (fSettings->getUInt(kExternalUsbTracingKey, stored)) {
    fExternalUSBTracing = stored != 0;
    HVU_LOG(traceLogger(), 40, "Found the property kExternalUSBTracing %u\n", fExternalUSBTracing ? 1u : 0u);
    if (!fExternalUSBTracing) return false;
    HVU_LOG(traceLogger(), 40, "Start the VBUS for external tracing\n");
    return startVbusForExternalTracing();
  }
  HVU_LOG(traceLogger(), 40, "Not Found the property kExternalUSBTracing\n");
  fSettings->setUInt(kExternalUsbTracingKey, fExternalUSBTracing ? 1 : 0);
  return false;
}

void TraceModuleExtreme::captureXlog() { HVU_LOG(traceLogger(), 40, "Capturing Xlog\n"); }

void TraceModuleExtreme::dumpState(const std::string& reason) {
  if (ZIVRadioModule* radio = getRadioModule()) radio->dumpState(reason);
  dumpAlternateCallList();
  forEachTrace([](Trace& trace) { trace.dumpState(); });
}

void TraceModuleExtreme::handleNotification(NotificationType type, int, int, void*) {
  executeBlock([this, type] {
    switch (type) {
      case kEventRadioOff:
        forEachTrace([](Trace& trace) { trace.radioOff(); });
        break;
      case kEventRadioOn:
        forEachTrace([](Trace& trace) { trace.radioStateChanged(true); });
        break;
      case kEventRfDisabled:
        forEachTrace([](Trace& trace) { trace.radioStateChanged(false); });
        break;
      default:
        break;
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Properties.

void TraceModuleExtreme::propertySet(bool) {}

bool TraceModuleExtreme::setProperty(const std::string& traceName, const std::string& key, const std::string& value,
                                     bool wait) {
  struct Outcome {
    std::atomic<bool> answer{false};
  };
  auto outcome = std::make_shared<Outcome>();
  dispatch::GroupRef done = dispatch::Group::create();
  done->enter();
  auto callback = std::make_shared<DerivedWorkCallback<TraceModuleExtreme>>(this, &TraceModuleExtreme::propertySet);
  queueWork(kStateSettingProperty, callback,
            std::make_shared<Body>([this, traceName, key, value, outcome, done](WorkCallback& finished) {
              outcome->answer = workSetProperty(traceName, key, value);
              finished.setSuccess(true);
              done->leave();
            }));
  if (!wait) return false;
  done->wait(dispatch::Time::forever());
  return outcome->answer.load();
}

bool TraceModuleExtreme::workSetProperty(const std::string& traceName, const std::string& key,
                                         const std::string& value) {
  HVU_LOG(traceLogger(), 40, "Work Setting property of '%s', key '%s', value '%s'\n", traceName.c_str(), key.c_str(),
          makePrintableCopy(value).c_str());
  bool answer;
  if (Trace* trace = findTrace(traceName)) {
    answer = trace->setProperty(key, value);
  } else {
    answer = setModuleProperty(traceName, key, value);
  }
  setState(kStateIdle);
  return answer;
}

bool TraceModuleExtreme::getProperty(const std::string& traceName, const std::string& key, std::string& value) {
  if (Trace* trace = findTrace(traceName)) {
    if (!trace->getProperty(key, value)) return false;
    HVU_LOG(traceLogger(), 40, "Get property of '%s', key '%s', value '%s'\n", traceName.c_str(), key.c_str(),
            makePrintableCopy(value).c_str());
    return true;
  }
  return getModuleProperty(traceName, key, value);
}

bool TraceModuleExtreme::setModuleProperty(const std::string& traceName, const std::string& key,
                                           const std::string& value) {
  if (traceName == "Pelloran" && key == "enabled") {
    fSettings->setUInt(traceName + "::fEnabled", value == "true" ? 1 : 0);
    return true;
  }
  if (traceName == "signalstrength" && key == "verbosity") {
    uint32_t verbosity = 0;
    if (parseVerbosity(value, verbosity)) {
      {
        std::lock_guard<std::mutex> held(fVerbosityLock);
        fSignalStrengthDebugVerbosity.set(verbosity);
        fSignalStrengthDebugVerbosity.flush();
      }
      event::traceSettingSignal(verbosity);
      return true;
    }
  }
  HVU_LOG(traceLogger(), 40, "Unrecognized trace %s or property %s\n", traceName.c_str(), key.c_str());
  return false;
}

bool TraceModuleExtreme::getModuleProperty(const std::string& traceName, const std::string& key, std::string& value) {
  if (traceName == "Pelloran" && key == "enabled") {
    uint32_t stored = 0;
    fSettings->getUInt(traceName + "::fEnabled", stored);
    value = std::to_string(stored);
    return true;
  }
  if (traceName == "signalstrength" && key == "verbosity") {
    value = std::to_string(getSignalStrengthDebugVerbosity());
    return true;
  }
  HVU_LOG(traceLogger(), 40, "Unrecognized trace %s or property %s\n", traceName.c_str(), key.c_str());
  return false;
}
