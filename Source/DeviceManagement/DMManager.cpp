/*
 * Decides when a device-management session may run and of which kind, and drives the WdDMHelper
 * client that performs it. Data, call and radio events are posted to one serial queue, where they
 * update fields under fLock and may call checkPendingSession_noLock. A request starts at once or
 * is kept in fPendingSession, with a 60 second timer, until data and an accepted configuration are
 * there. A session ends through sessionComplete_noLock, which announces the result and resets the
 * session state. Methods ending in _noLock expect the caller to hold fLock.
 */
#include "Source/DeviceManagement/DMManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "Helper/Shared/Client/WdDMHelper.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNotify.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Source/Base/ModuleLoggers.h"
#include "Source/Base/SettingsServices.h"
#include "Source/Base/UpwardFacades.h"
#include "Source/CarrierBundles/CarrierBundleInterface.h"
#include "Source/CarrierSettings/CarrierSettings.h"
#include "Source/DaemonUtilities.h"
#include "Source/DeviceManagement/OMADMLocalStore.h"
#include "Source/Events/CallEvents.h"
#include "Source/Events/ClientZIVEvents.h"
#include "Source/Events/ProvisioningEvents.h"
#include "Source/Events/RadioModuleEvents.h"
#include "Source/Events/RegistrationEvents.h"
#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/APNStorage.h"
#include "ZIV/Modules/Registration/Includes/Common/RegistrationInterface.h"
#include "ZIV/Source/ZIVRadioModule.h"
#include "ZIV/Source/Common/AlertNotification.h"
#include "ZIV/Source/Common/ZIVEvent.h"

namespace {

using hvu::ts::TsArraySharedRef;
using hvu::ts::TsDictionarySharedRef;
using hvu::ts::TsTypeSharedRef;

constexpr uint32_t kDMModule = 35;   // "dm"
constexpr uint32_t kSetModule = 15;  // "set"
constexpr int32_t kZIVEventDMSessionFailed = 170;

hvu::StaticLogger logger() { return makeModuleLogger(kDMModule); }

// The value's ownership passes through release() into adoptCast, so the returned reference is the
// one that frees it. usingOMADM() is nothing more than a test of whether this reference is filled.
TsDictionarySharedRef copyDeviceManagementDictionary() {
  return hvu::ts::adoptCast<TsDictionaryRef>(CarrierSettingsBase::getShared()
                                                 ->copyValueFromDomain(kCarrierSettingsCarrierDomain,
                                                                       "DeviceManagement", nullptr, false)
                                                 .release());
}

// Stand-in state.
std::mutex gStandInLock;
std::optional<dm::RegistrationDataState> gRegistration;  // a test's override
// Guarded by gStandInLock, like gRegistration. That lock is separate from fLock, so a test can
// change the answers without touching the manager.
bool gProvisioned = false;
std::atomic<void (*)()> gBeforeInstance{nullptr};

// Synchronizes the preference domain before each read instead of caching the answer. Only the
// boolean true keeps the files; a missing value or one of another type counts as no.
bool readPreserveGeneratedFiles() {
  TsStringRef domain = TSSTR("com.vorlane.wendmire");
  TsPreferencesSynchronize(domain, kTsPreferencesCurrentUser, kTsPreferencesAnyHost);
  auto value = TsTypeSharedRef::adopt(TsPreferencesCopyValue(TSSTR("DMManagerPreserveGeneratedFiles"), domain,
                                                             kTsPreferencesCurrentUser, kTsPreferencesAnyHost));
  return value.get() == kTsBooleanTrue;
}

// *exists tells an empty file from one that could not be opened, since both return an empty
// string. updateTreeFromBundle depends on that difference.
std::string readFileBytes(const std::string& device, bool* exists) {
  std::string out;
  *exists = false;
  int fd = ::open(plat::path(device).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  *exists = true;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Success needs
// one write that takes all bytes and a close without error; the close stands first in the return
// expression so that it runs after a failed write too.
bool writeFileBytes(const std::string& device, const std::string& bytes) {
  int fd = ::open(plat::path(device).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

// Only carriers whose "RequiresHeartbeatForNAI0" is the boolean true get the heartbeat.
// stopOTAHeartbeat makes no such test, so a session end sends the switch-off even when nothing was
// switched on.
void startOTAHeartbeat() {
  TsTypeSharedRef wanted =
      CarrierSettingsBase::getShared()->copyValue(kCarrierSettingsCarrierDomain, "RequiresHeartbeatForNAI0", nullptr, false);
  if (wanted.get() != kTsBooleanTrue) return;
  // The switch makes its own mobile helper client; false when none could be made.
  if (!switchHeartbeatInactivityTimer(true, kDMOTAHeartbeatSeconds)) {
    logger().log(40, "Starting OTA heartbeat - could not create WdMobileHelper!");
    return;
  }
  logger().log(40, "Starting OTA heartbeat");
}

void stopOTAHeartbeat() {
  if (!switchHeartbeatInactivityTimer(false, 0)) {
    logger().log(40, "Stopping OTA heartbeat - could not create WdMobileHelper!");
    return;
  }
  logger().log(40, "Stopping OTA heartbeat");
}

// Asks the registration model at the moment of the call. checkPendingSession_noLock instead looks
// at the fields that events fill, so a pending session has to pass both views before it starts.
bool networkReachableByCell() {
  dm::RegistrationDataState state = dm::registrationDataState();
  const bool yes = state.attached && state.mode > 0;
  logger().log(40, "networkReachableByCell: %s", yes ? "yes" : "no");
  return yes;
}

bool networkReachableByWiFi() {
  const bool yes = (dm::hostReachabilityFlags(kDMReachabilityHost) & 2u) != 0;
  logger().log(40, "networkReachableByWiFi: %s", yes ? "yes" : "no");
  return yes;
}

// True when the carrier wants its APNs from OMA-DM but none are stored yet. startDMSession_noLock
// then picks session type 1 even for a provisioned subscription.
bool isReprovisioningRequired() { return useAPNValuesFromOMADM() && getOMADMAPNStorage()->getAPNCount() == 0; }

void showUpdateStatusUI(bool success) {
  logger().log(40, "DMManager::showUpdateStatusUI(%s)", success ? "success" : "fail");
  TsUserNotificationRef alert =
      createAlertNotification(kDMUpdateStatusSeconds,
                              success ? TSSTR("Service Update Complete") : TSSTR("Service Update Failed"), TSSTR(""),
                              TSSTR("OK"));
  // Only the reference is given up here; nothing cancels this alert, unlike the one kept in
  // fServiceUpdateNotification.
  if (alert) TsUserNotificationRelease(alert);
}

// The name of a direct child of the engine's folder, or empty.
std::string engineFileName(const std::string& path) {
  const std::string folder = DMManager::engineFolder();
  // The folder ends in "/", so the prefix test cannot match a sibling folder with a longer name.
  // With the folder "/var/wireless/Library/omadm/", the path
  // "/var/wireless/Library/omadm/tree.xml" gives "tree.xml", while the folder itself or
  // "/var/wireless/Library/omadm/a/b" gives an empty name.
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return {};
  std::string name = path.substr(folder.size());
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free functions.

bool usingOMADM() { return static_cast<bool>(copyDeviceManagementDictionary()); }

bool useAPNValuesFromOMADM() {
  auto dmDict = copyDeviceManagementDictionary();
  return dmDict && TsDictionaryGetValueForKey(dmDict.get(), "UseAPNValuesFromOMADM") == kTsBooleanTrue;
}

const char* asString(FileType type) {
  switch (type) {
    case FileType::FILETYPE_DM: return "FileType::FILETYPE_DM";
    case FileType::FILETYPE_PRL: return "FileType::FILETYPE_PRL";
    case FileType::FILETYPE_CSIM_PROVOBJ: return "FileType::FILETYPE_CSIM_PROVOBJ";
    case FileType::FILETYPE_CSIM_COVERAGEOBJ: return "FileType::FILETYPE_CSIM_COVERAGEOBJ";
  }
  // Reached for values outside the four enumerators, which a cast from an integer can produce: 7
  // gives "FileType" and 14 gives "Unknown file type".
  return static_cast<int32_t>(type) > 13 ? "Unknown file type" : "FileType";
}

// ---------------------------------------------------------------------------------------------
// Stand-ins.

namespace dm {
// A test's override wins. Its lock covers only the copy and is released before the radio module is
// asked, so gStandInLock is not held during calls into other subsystems.
RegistrationDataState registrationDataState() {
  {
    std::lock_guard<std::mutex> held(gStandInLock);
    if (gRegistration) return *gRegistration;
  }
  ZIVRadioModule* radio = getRadioModule();
  std::shared_ptr<RegistrationInterface> model = radio ? radio->getRegistrationModel() : nullptr;
  if (!model) return {false, static_cast<DataMode>(0)};
  const bool attached = model->isDataAttached();
  return {attached, static_cast<DataMode>(model->getDataMode())};
}
// Stays false until a test sets it, and with false every session that startDMSession_noLock starts
// is of type 1.
bool isServiceProvisioned() {
  std::lock_guard<std::mutex> held(gStandInLock);
  return gProvisioned;
}
// The host name is not used. The registration is made only to read the notification's state once
// and is cancelled at once; a failed registration returns 0, which networkReachableByWiFi reads as
// not reachable.
uint32_t hostReachabilityFlags(const std::string&) {
  int32_t token = 0;
  if (TsNotifyRegisterCheck(kReachabilityNotification, &token) != kTsNotifyStatusOK) return 0;
  uint64_t state = 0;
  TsNotifyGetState(token, &state);
  TsNotifyCancel(token);
  return static_cast<uint32_t>(state);
}
}  // namespace dm

// ---------------------------------------------------------------------------------------------
// The manager.

DMManager& DMManager::instance() {
  // The exchange takes the hook out before it is called, so it runs once, even when two threads
  // arrive together or the hook itself calls instance().
  if (auto hook = gBeforeInstance.exchange(nullptr)) hook();
  // Made whatever the carrier says now: the carrier file may have changed since the caller
  // looked, and an entry point answers for itself.
  static DMManager* sInstance = [] {
    // The object is not deleted, so the queued jobs, event slots and timer callbacks that capture
    // a plain this pointer stay valid. Events are connected after the constructor has finished, so
    // no slot sees a half-built manager.
    auto* manager = new DMManager();
    manager->registerEvents();
    return manager;
  }();
  return *sInstance;
}

DMManager::DMManager() : fDispatchQueue(dispatch::createSerialQueue("DMManager Job Queue")) {
  QrsMutex::Guard held(fLock);
  reset_noLock();
}

// The trailing slash is part of the contract: callers append file names directly, and
// engineFileName relies on it for its prefix test.
std::string DMManager::engineFolder() {
  const char* home = _GetWirelessUserDirectory();
  return std::string(home ? home : "/var/wireless") + "/Library/omadm/";
}

void DMManager::registerEvents() {
  QrsMutex::Guard held(fLock);
  if (fRegistered) return;
  fRegistered = true;
  logger().log(40, "Registering for Data Status notifications");
  // Wraps a body into a slot that only posts to the queue. The thread that raises the event
  // therefore neither waits for fLock nor runs session code, and the serial queue keeps the bodies
  // in the order in which they were posted.
  auto onQueue = [this](auto body) {
    return [this, body] {
      fDispatchQueue->async([this, body] {
        QrsMutex::Guard inner(fLock);
        body();
      });
    };
  };
  fConnections.push_back(event::dataAttached.connect(onQueue([this] {
    fDataAttached = true;
    checkPendingSession_noLock();
  })));
  fConnections.push_back(event::dataNotAttached.connect(onQueue([this] { fDataAttached = false; })));
  // Written out because onQueue makes slots without arguments. Both modes are captured by value
  // and stored under one lock, so checkPendingSession_noLock sees them as a pair.
  fConnections.push_back(event::dataModeChanged.connect([this](DataMode adjusted, DataMode actual) {
    fDispatchQueue->async([this, adjusted, actual] {
      QrsMutex::Guard inner(fLock);
      fAdjustedDataMode = adjusted;
      fActualDataMode = actual;
      checkPendingSession_noLock();
    });
  }));
  // While a call is active Wi-Fi does not count as a way to reach the server, see
  // reachable_noLock. The end of a call can thus make a waiting session possible, which is why the
  // inactive slot checks again.
  fConnections.push_back(event::active.connect(onQueue([this] { fCallActive = true; })));
  fConnections.push_back(event::inactive.connect(onQueue([this] {
    fCallActive = false;
    checkPendingSession_noLock();
  })));
  fConnections.push_back(event::reset.connect(onQueue([this] {
    fCallActive = false;
    checkPendingSession_noLock();
  })));
}

// Clears what belongs to one session. fConfigured, fConfiguration and the alert queue survive, so
// the next session needs no new configuration. The attach flag and the modes are forgotten too, so
// checkPendingSession_noLock does nothing until new events have filled them in.
void DMManager::reset_noLock() {
  logger().log(40, "DMManager::reset()");
  fDMHelper.reset();
  stopDataAttachWaitTimer_noLock();
  fPendingSession = 0;
  fDataAttached = false;
  fCallActive = false;
  fSessionType = 0;
  fProcessingNIAlerts = false;
  fAdjustedDataMode = kDataModeUnknown;
  fActualDataMode = kDataModeUnknown;
  std::vector<int32_t> types;
  for (const auto& [type, path] : fExpectedFiles) types.push_back(type);
  for (int32_t type : types) removeExpectedFile_noLock(static_cast<FileType>(type));
  // The records go even when the files stay on disk because the preserve preference is set.
  fExpectedFiles.clear();
}

// Creates the connection on first need and keeps an existing one. It can return false with
// fDMHelper still set, when the client has no server port; startDMSession_noLock and
// copyOMADMAPNList drop such a helper when no session is active.
bool DMManager::ensureHelper_noLock() {
  if (!fDMHelper) fDMHelper = WdDMHelperCreate(&DMManager::helperInvalidated, this);
  return fDMHelper && WdHelperGetServerMachPort(fDMHelper.get());
}

// Cellular data is enough by itself; Wi-Fi counts only outside a call.
bool DMManager::reachable_noLock() { return networkReachableByCell() || (!fCallActive && networkReachableByWiFi()); }

bool DMManager::startDMSession(bool userInitiated, bool forceHFA) {
  QrsMutex::Guard held(fLock);
  return startDMSession_noLock(userInitiated, forceHFA);
}

// Returns true when a session was started, is already active or was put aside as pending. False
// means that the carrier does not use OMA-DM or that no working helper could be made, and in both
// cases nothing is left pending.
bool DMManager::startDMSession_noLock(bool userInitiated, bool forceHFA) {
  logger().log(40, "DMManager::startDMSession_noLock(%suser initiated), forceHFA:%s", userInitiated ? "" : "not ",
               forceHFA ? "true" : "false");
  // Drops the helper on every return path that leaves no session active, so that a failed or
  // delayed start keeps no idle connection. It must run under fLock, which the caller holds until
  // after this function returns.
  struct ReleaseUnusedHelper {
    DMManager* self;
    ~ReleaseUnusedHelper() {
      if (self->fDMHelper && self->fSessionType == 0) self->fDMHelper.reset();
    }
  } releaseUnused{this};

  // One session at a time: a second request changes neither the type nor the wait timer and still
  // reports true.
  if (fSessionType != 0 || fPendingSession != 0) {
    logger().log(40, "Already in active DM session (type:%d || pending:%d). Ignoring new request", fSessionType,
                 fPendingSession);
    return true;
  }
  const bool provisioned = dm::isServiceProvisioned();
  if (fConfigured && reachable_noLock()) {
    if (!usingOMADM()) return false;
    if (!ensureHelper_noLock()) return false;
    const bool reprovision = isReprovisioningRequired();
    logger().log(40, "Performing DM Session (baseband is %sprovisioned, reprovisioning is %srequired)",
                 provisioned ? "" : "NOT ", reprovision ? "" : "NOT ");
    if (userInitiated) showServiceUpdateUI_noLock();
    startOTAHeartbeat();
    std::vector<std::pair<int32_t, int32_t>> steps;
    // The first match decides. Unprovisioned, forced or without stored APNs gives type 1, even for
    // a user's request. A provisioned subscription with nothing forced gives type 2 when the user
    // asked and type 3 otherwise. Type 3 sends the single pair (3, 2), where the other two send
    // three pairs.
    if (!provisioned || forceHFA || reprovision) {
      fSessionType = 1;
      logger().log(40, "Session type: HFA");
      steps = {{1, 3}, {2, 3}, {3, 3}};
    } else if (userInitiated) {
      fSessionType = 2;
      logger().log(40, "Session type: CI DC");
      steps = {{1, 1}, {2, 1}, {3, 1}};
    } else {
      fSessionType = 3;
      logger().log(40, "Session type: Software Update (FUMO only)");
      steps = {{3, 2}};
    }
    for (const auto& [a, b] : steps) {
      bool started = false;
      WdDMHelperStartSession(fDMHelper.get(), a, b, &started);  // the answer is not examined
    }
    return true;
  }
  logger().log(40, fConfigured ? "Delaying DM session waiting for data attached"
                               : "Delaying DM session waiting for DM to be configured");
  // The code remembers the request for checkPendingSession_noLock, which turns 2 into
  // startDMSession_noLock(true, false), 1 into (false, true) and 3 into (false, false). The
  // session type is then chosen anew from the conditions at that time.
  if (userInitiated) {
    fPendingSession = 2;
  } else if (provisioned && !forceHFA && !isReprovisioningRequired()) {
    fPendingSession = 3;
  } else {
    fPendingSession = 1;
  }
  startDataAttachWaitTimer_noLock();
  return true;
}

void DMManager::sessionComplete(bool success) {
  QrsMutex::Guard held(fLock);
  logger().log(40, "DMManager::sessionComplete(%d)", success ? 1 : 0);
  sessionComplete_noLock(success);
}

// The order matters: fSessionType and the open alert are still needed here, so reset_noLock comes
// last. A request that only waited ends here as well, with fSessionType 0.
void DMManager::sessionComplete_noLock(bool success) {
  logger().log(40, "DMManager::sessionComplete_noLock(%s)", success ? "success" : "failure");
  cancelServiceUpdateUI_noLock();
  stopOTAHeartbeat();
  // Only type 2 shows a result. A user's request that ran as type 1 had its starting alert, but
  // gets no closing one.
  if (fSessionType == 2) showUpdateStatusUI(success);
  event::omadmComplete(success);
  if (!success) event::notifyClientsOfZIVEvent(event::ZIVEvent(kZIVEventDMSessionFailed));
  reset_noLock();
}

void DMManager::checkPendingSession_noLock() {
  logger().log(40, "checkPendingSession: pending %u, %zu queued alert(s), data %sattached, modes %s / %s, %s",
               fPendingSession, fNIAlertQueue.size(), fDataAttached ? "" : "not ", asString(fAdjustedDataMode),
               asString(fActualDataMode), fConfigured ? "configured" : "not configured yet");
  // All four conditions hold back both the pending session and the queued alerts. Each slot that
  // may fulfil one of them calls this method again, as does applyDMConfig once a configuration is
  // accepted.
  if (!fDataAttached || fActualDataMode <= 0 || fAdjustedDataMode <= 0 || !fConfigured) return;
  if (fPendingSession != 0) {
    logger().log(40, "Starting pending session");
    stopDataAttachWaitTimer_noLock();
    const uint8_t code = fPendingSession;
    // Must be cleared before the call, because startDMSession_noLock ignores requests while
    // fPendingSession is not 0. If the network turns out to be unreachable, that call stores a
    // pending code again and starts a new 60 second wait.
    fPendingSession = 0;
    startDMSession_noLock(code == 2, code == 1);
  }
  processNIAlertQueue_noLock();
}

void DMManager::processNIAlertQueue_noLock() {
  if (fNIAlertQueue.empty() || !reachable_noLock()) return;
  // A connection of its own, created without the invalidation callback, so its loss does not end a
  // session held on fDMHelper. It is released on return. When it cannot be made the queue is left
  // as it is for the next check.
  WdHelperRef helper = WdDMHelperCreate();
  if (!helper || !WdHelperGetServerMachPort(helper.get())) {
    logger().log(40, "ERROR: Unable to create DMHelper while processing NI Alert Queue!");
    return;
  }
  // Lets addExpectedFileType_noLock record files although fSessionType may be 0. It stays set
  // until reset_noLock.
  fProcessingNIAlerts = true;
  while (!fNIAlertQueue.empty()) {
    const std::string payload = std::move(fNIAlertQueue.front());
    // Each alert is taken off before it is sent and the answer is not looked at, so it is sent at
    // most once.
    fNIAlertQueue.pop_front();
    logger().log(40, "Starting NI session from queue (payload length: %u)", static_cast<unsigned>(payload.size()));
    bool started = false;
    WdDMHelperStartNetworkInitiatedSession(helper.get(), payload.data(), static_cast<uint32_t>(payload.size()),
                                           &started);
  }
  logger().log(40, "Processing NI Alert Queue completed");
}

// Takes the configuration and the configured state as they are at the call, then does the helper
// work on the queue. A null argument means the configuration accepted earlier; with none stored,
// the job does nothing. The job also does nothing when the manager was already configured at the
// call.
void DMManager::applyDMConfig(TsDictionaryRef configuration) {
  TsDictionarySharedRef config;
  bool wasConfigured;
  {
    QrsMutex::Guard held(fLock);
    config = configuration ? TsDictionarySharedRef(configuration) : fConfiguration;
    wasConfigured = fConfigured;
  }
  fDispatchQueue->async([this, config, wasConfigured] {
    if (wasConfigured || !config) return;
    logger().log(40, "Setting DM engine configuration");
    WdHelperRef helper = WdDMHelperCreate();
    if (!helper || !WdHelperGetServerMachPort(helper.get())) {
      logger().log(40, "applyDMConfig, failed to created helper");
      return;
    }
    bool accepted = false;
    WdDMHelperSetAccountDetails(helper.get(), config.get(), &accepted);
    // Taken only now, so that other threads are not held up while the helper works. The state may
    // have changed meanwhile, hence the second look at fConfigured.
    QrsMutex::Guard held(fLock);
    if (!fConfigured && accepted) {
      fConfigured = true;
      fConfiguration = config;
      logger().log(40, "Check Pending after initial configuration");
      checkPendingSession_noLock();
    }
  });
}

void DMManager::helperInvalidated(void* context, WdHelper* helper) {
  if (!context) {
    logger().log(40, "Warning: DMHelperInvalidationCallback called with NULL context!");
    return;
  }
  auto* self = static_cast<DMManager*>(context);
  logger().log(40, "DMHelper appears to have crashed!  Resetting DMManager");
  // Not on the helper client's thread: the end releases that very connection. A connection
  // that a reset already replaced ends nothing: a later session has its own.
  self->fDispatchQueue->async([self, helper] {
    {
      QrsMutex::Guard held(self->fLock);
      // The pointer is only compared, not followed, so it does not matter that the connection may
      // already be gone.
      if (self->fDMHelper.get() != helper) {
        logger().log(40, "DMHelper connection %p was already released; nothing to end", static_cast<void*>(helper));
        return;
      }
    }
    // Outside the block above because sessionComplete takes fLock itself.
    self->sessionComplete(false);
  });
}

// ---- wait timer, alerts, files

void DMManager::startDataAttachWaitTimer_noLock() {
  stopDataAttachWaitTimer_noLock();
  logger().log(40, "Starting data attach wait timer for %d seconds", kDMDataAttachWaitSeconds);
  fPowerAssertion.reset();
  // The assertion lasts 65 seconds against the timer's 60, so it still holds when the timer fires
  // and the session is aborted.
  fPowerAssertion = helvar::PowerAssertion::create(kDMPowerAssertionName, std::chrono::seconds(kDMPowerAssertionSeconds));
  fDataAttachWaitTimer = ts::RunLoopTimer::create(
      dispatch::Time::after(std::chrono::seconds(kDMDataAttachWaitSeconds)), dispatch::Nanos(0),
      [this](ts::RunLoopTimer&) {
        logger().log(40, "Data attach wait timer expired, aborting pending session");
        sessionComplete(false);
      });
  // The callback runs on the main run loop and takes fLock through sessionComplete. The reset at
  // its end invalidates this same timer and releases the power assertion.
  ts::RunLoop::main()->addTimer(fDataAttachWaitTimer);
}

// The power assertion lives as long as the timer: both are dropped together, when a pending
// session starts or the state is reset.
void DMManager::stopDataAttachWaitTimer_noLock() {
  if (!fDataAttachWaitTimer) return;
  logger().log(40, "Stopping data attach wait timer");
  fDataAttachWaitTimer->invalidate();
  fDataAttachWaitTimer.reset();
  fPowerAssertion.reset();
}

void DMManager::showServiceUpdateUI_noLock() {
  // One alert at a time; the pointer is owned until cancelServiceUpdateUI_noLock cancels, releases
  // and clears it.
  if (fServiceUpdateNotification) return;
  fServiceUpdateNotification = createAlertNotification(0, TSSTR("Starting Service Update"), TSSTR(""), TSSTR("OK"));
}

void DMManager::cancelServiceUpdateUI_noLock() {
  if (!fServiceUpdateNotification) return;
  TsUserNotificationCancel(fServiceUpdateNotification);
  TsUserNotificationRelease(fServiceUpdateNotification);
  fServiceUpdateNotification = nullptr;
}

void DMManager::addExpectedFileType(FileType type, const std::string& path) {
  QrsMutex::Guard held(fLock);
  addExpectedFileType_noLock(type, path);
}

void DMManager::addExpectedFileType_noLock(FileType type, const std::string& path) {
  if (fSessionType == 0 && !fProcessingNIAlerts) return;
  // Reset deletes what is recorded, and the path comes from a client: only a plain name in the
  // engine's own folder is taken.
  if (engineFileName(path).empty()) {
    logger().log(40, "DMManager::addExpectedFileType_noLock(%s): path not in %s, not recorded", asString(type),
                 engineFolder().c_str());
    return;
  }
  logger().log(40, "DMManager::addExpectedFileType_noLock(%s, %s)", asString(type), path.c_str());
  // emplace keeps the first path for a type. A second path for the same type is ignored until the
  // reset clears the map.
  fExpectedFiles.emplace(static_cast<int32_t>(type), path);
}

// Deletes the file but leaves the map entry to the caller. The stored path is checked against the
// engine's folder again, since that folder is worked out anew on each call.
void DMManager::removeExpectedFile_noLock(FileType type) {
  auto it = fExpectedFiles.find(static_cast<int32_t>(type));
  if (it == fExpectedFiles.end() || readPreserveGeneratedFiles()) return;
  const std::string name = engineFileName(it->second);
  if (name.empty()) return;
  logger().log(40, "Removing DM file: %s", it->second.c_str());
  // The file is examined and deleted relative to this descriptor, so both steps act on the same
  // folder even if its path is changed in between. Links are not followed, and anything but a
  // regular file is left alone.
  int folder = ::open(plat::path(engineFolder()).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    ::unlinkat(folder, name.c_str(), 0);
  }
  ::close(folder);
}

// ---- APNs, credentials, tree, CSIM

bool DMManager::handleOMADMAPNArray(TsArrayRef apns) {
  // An unwanted array counts as handled, so false is left to mean that storing failed.
  if (!useAPNValuesFromOMADM()) {
    logger().log(40, "OMA APN array arrived while we do not support OMADM APNs");
    return true;
  }
  return getOMADMAPNStorage()->setAPNs(apns);
}

TsDictionarySharedRef DMManager::copyOMADMAttachAPN() {
  if (!useAPNValuesFromOMADM()) return {};
  return getOMADMAPNStorage()->copyAttachAPN();
}

TsArraySharedRef DMManager::copyOMADMAPNList() {
  if (!useAPNValuesFromOMADM()) return {};
  QrsMutex::Guard held(fLock);
  TsArraySharedRef result;
  if (ensureHelper_noLock()) {
    TsPropertyListRef value = nullptr;
    WdHelperResult r = WdDMHelperCopyAPNList(fDMHelper.get(), TSSTR("kHvDeviceManagementAPNList"), &value);
    if (r.code != 0) {
      logger().log(40, "failed = %ld", static_cast<long>(r.code));
      // On failure the value was not adopted, so it has to be released by hand; on success
      // adoptCast takes over the reference.
      if (value) TsRelease(value);
    } else {
      result = hvu::ts::adoptCast<TsArrayRef>(value);
    }
  }
  // During a session the call borrows the session's helper and must leave it in place. Otherwise
  // the helper was needed for this question only.
  if (fSessionType == 0) fDMHelper.reset();
  return result;
}

// Counts payload lines without parsing them, so true does not promise that
// copyOMADMVoWiFiCredentials finds a usable entry.
bool DMManager::hasOMADMVoWiFiCredentials() {
  auto lines = hvu::ts::adoptCast<TsArrayRef>(
      OMADMLocalStore::instance()->copyValue(TSSTR(kOMADMIMSCredentialsKey)).release());
  return TsArrayGetCount(lines.get()) > 0;
}

// Each line is a slot number followed by up to five fields, separated by commas. With two lines,
// "2,a,b,c,d,e" puts a to e into the second slot. The result is null only when there are no lines;
// if no line is usable it is an empty list.
std::shared_ptr<OmadmVoWiFiCredentialsList> DMManager::copyOMADMVoWiFiCredentials() {
  auto lines = hvu::ts::adoptCast<TsArrayRef>(
      OMADMLocalStore::instance()->copyValue(TSSTR(kOMADMIMSCredentialsKey)).release());
  const TsIndex count = TsArrayGetCount(lines.get());
  if (count == 0) return nullptr;
  OmadmVoWiFiCredentialsList slots(static_cast<size_t>(count));
  for (TsIndex i = 0; i < count; ++i) {
    const std::string line = hvu::ts::asStdString(TsArrayGetValueAtIndex(lines.get(), i));
    std::vector<std::string> tokens;
    // Empty pieces yield no token, so "1,a,,b" becomes 1, a and b. The last piece sets start to
    // size + 1, which ends the loop.
    for (size_t start = 0; start <= line.size();) {
      size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) tokens.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    const std::string slotText = tokens.empty() ? std::string() : tokens[0];
    auto credentials = std::make_shared<OmadmVoWiFiCredentials>();
    // Fields beyond the fifth are ignored and missing ones stay empty strings.
    for (size_t f = 0; f < 5 && f + 1 < tokens.size(); ++f) credentials->fields[f] = tokens[f + 1];
    logger().log(40, "VoWiFi %s credentials parsed", slotText.c_str());
    char* end = nullptr;
    long slot = std::strtol(slotText.c_str(), &end, 10);
    // Text that is not a number to its very end, such as "3x", becomes 0 and the line is skipped,
    // as for a written 0.
    if (slotText.empty() || *end != '\0') slot = 0;
    if (slot == 0) continue;
    // Valid slots run from 1 to the number of lines, which keeps slot - 1 inside the vector. With
    // three lines, slot 4 is ignored.
    if (slot < 0 || slot > count) {
      logger().log(40, "OMADM VoWiFi payload has %d ID on line %d of payload - ignored", static_cast<int>(slot),
                   static_cast<int>(i));
      continue;
    }
    logger().log(40, "OMADM VoWiFi slot %d found", static_cast<int>(slot));
    // A later line with the same slot number replaces the earlier one.
    slots[static_cast<size_t>(slot - 1)] = credentials;
  }
  // Gaps are closed: slots 1 and 3 give a list of two, in slot order, so a position in the result
  // is not a slot number.
  auto result = std::make_shared<OmadmVoWiFiCredentialsList>();
  for (auto& entry : slots) {
    if (entry) result->push_back(entry);
  }
  return result;
}

// tree.xml.proto is a copy of the bundle tree last seen, and comparing with it shows whether the
// bundle changed. An equal copy ends the work. Without a bundle tree an old copy is deleted and
// the engine's tree stays. On a first run the copy is only written, and an existing engine tree is
// kept.
void DMManager::updateTreeFromBundle() {
  // The linked carrier bundle's tree; none while no bundle is linked.
  const std::string bundleFolder = CarrierBundleInterface::getCarrierBundlePath();
  const std::string bundleTree = bundleFolder.empty() ? std::string() : bundleFolder + "/tree.xml";
  const std::string engineTree = engineFolder() + "tree.xml";
  const std::string prototype = engineFolder() + "tree.xml.proto";
  bool bundleExists = false, protoExists = false, engineExists = false;
  const std::string bundleBytes = bundleTree.empty() ? std::string() : readFileBytes(bundleTree, &bundleExists);
  const std::string protoBytes = readFileBytes(prototype, &protoExists);
  if (bundleExists && protoExists && bundleBytes == protoBytes) return;
  if (protoExists) ::unlink(plat::path(prototype).c_str());
  if (bundleExists) {
    ::mkdir(plat::path(engineFolder()).c_str(), 0755);
    writeFileBytes(prototype, bundleBytes);
  }
  readFileBytes(engineTree, &engineExists);
  // protoExists still tells how things were before the copy was rewritten above. Only a change
  // from a known earlier bundle tree removes the engine's tree.
  if (bundleExists && protoExists && engineExists) {
    ::unlink(plat::path(engineTree).c_str());
    bool resend = false;
    {
      QrsMutex::Guard held(fLock);
      if (fConfigured) {
        // applyDMConfig skips its work while the manager counts as configured, so the flag must be
        // cleared first. New sessions are then delayed until the helper accepts the configuration
        // again.
        fConfigured = false;
        resend = true;
      }
    }
    // Called after the guard is gone, because applyDMConfig takes fLock itself. Null sends the
    // stored configuration again.
    if (resend) applyDMConfig(nullptr);
  }
}

void DMManager::resetCSIM() {
  // Set while a reset was asked for and its completion has not come: a caller does not ask (or
  // wait) again meanwhile, so waits queued on one thread cannot add up.
  static std::atomic<bool> outstanding{false};
  struct Wait {
    dispatch::Semaphore done;
  };
  makeModuleLogger(kSetModule).log(40, "CSIM reset required");
  std::shared_ptr<SubscriberInterface> subscriber = getSubscriberInterface();
  if (!subscriber) {
    // No subscriber interface (none on this system): the reset cannot be asked for.
    makeModuleLogger(kSetModule).log(40, "CSIM reset failed");
    return;
  }
  // Testing and setting in one step lets only one of several simultaneous callers go on.
  if (outstanding.exchange(true)) {
    makeModuleLogger(kSetModule).log(70, "CSIM reset: an earlier reset has not completed; not asking again");
    return;
  }
  auto wait = std::make_shared<Wait>();  // the completion may come after this call returned
  const bool asked = subscriber::resetCsim(*subscriber, [wait](bool succeeded) {
    makeModuleLogger(kSetModule).log(40, "CSIM reset %s", succeeded ? "complete" : "failed");
    // Cleared before the signal, so that a caller released from the wait can ask for a new reset
    // at once.
    outstanding.store(false);
    wait->done.signal();
  });
  if (!asked) {
    outstanding.store(false);
    makeModuleLogger(kSetModule).log(40, "CSIM reset failed");
    return;
  }
  // After a timeout the flag stays set until the completion comes, and calls made before then
  // return without asking.
  if (!wait->done.wait(dispatch::Time::after(std::chrono::seconds(kCSIMResetWaitSeconds)))) {
    makeModuleLogger(kSetModule).log(70, "CSIM reset: no completion within %d s; going on", kCSIMResetWaitSeconds);
  }
}

// ---------------------------------------------------------------------------------------------
// Test seams.

void DMManager::Testing::setRegistrationDataState(bool attached, DataMode mode) {
  std::lock_guard<std::mutex> held(gStandInLock);
  gRegistration = {attached, mode};
}
void DMManager::Testing::setProvisioned(bool provisioned) {
  std::lock_guard<std::mutex> held(gStandInLock);
  gProvisioned = provisioned;
}
void DMManager::Testing::queueNIAlert(const std::string& payload) {
  DMManager& m = instance();
  QrsMutex::Guard held(m.fLock);
  m.fNIAlertQueue.push_back(payload);
}
void DMManager::Testing::setBeforeInstanceHook(void (*hook)()) { gBeforeInstance.store(hook); }
// Runs the reader under fLock and returns its result by value, so what a test gets is a copy that
// later changes do not touch.
template <typename F>
auto DMManager::Testing::locked(F read) {
  DMManager& m = instance();
  QrsMutex::Guard held(m.fLock);
  return read(m);
}
uint8_t DMManager::Testing::sessionType() { return locked([](DMManager& m) { return m.fSessionType; }); }
uint8_t DMManager::Testing::pendingSession() { return locked([](DMManager& m) { return m.fPendingSession; }); }
bool DMManager::Testing::configured() { return locked([](DMManager& m) { return m.fConfigured; }); }
size_t DMManager::Testing::alertQueueSize() { return locked([](DMManager& m) { return m.fNIAlertQueue.size(); }); }
bool DMManager::Testing::hasPowerAssertion() {
  return locked([](DMManager& m) { return static_cast<bool>(m.fPowerAssertion); });
}
std::map<int32_t, std::string> DMManager::Testing::expectedFiles() {
  return locked([](DMManager& m) { return m.fExpectedFiles; });
}
// Only posts the work, as a real invalidation would; a test has to call drain() before it looks at
// the outcome.
void DMManager::Testing::invalidateHelper(WdHelper* helper) { helperInvalidated(&instance(), helper); }
WdHelper* DMManager::Testing::currentHelper() { return locked([](DMManager& m) { return m.fDMHelper.get(); }); }
// An empty synchronous job on the serial queue returns only after the jobs posted before it have
// run.
void DMManager::Testing::drain() { instance().fDispatchQueue->sync([] {}); }
void DMManager::Testing::reset() {
  DMManager& m = instance();
  // Has to come before the guard: queued jobs take fLock, so waiting for them with the lock held
  // could block forever.
  m.fDispatchQueue->sync([] {});
  QrsMutex::Guard held(m.fLock);
  m.cancelServiceUpdateUI_noLock();
  m.reset_noLock();
  // These three survive reset_noLock and are cleared here so that a test starts unconfigured and
  // with an empty queue. The answers set through setRegistrationDataState and setProvisioned
  // remain.
  m.fConfigured = false;
  m.fConfiguration = {};
  m.fNIAlertQueue.clear();
}
